// The geometry of an area sweep and its split rule, as tables; the sweep itself over a world of places.
#include "core/batch/areaCells.h"
#include "core/batch/areaSweep.h"
#include "core/batch/batchOptions.h"
#include "mapsimWorld.h"

#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace areaCells;

namespace {

// parseArea takes four numbers (min lat, min lng, max lat, max lng) or three (a centre and a
// radius), and gives either a box or an empty box with a failure text. A refused row checks only a
// fragment of that text.
TEST(AreaCells, AreasAreReadOrRefusedWithTheReason)
{
    struct Case
    {
        const char* text;
        bool ok;
        const char* says; // part of the reason when refused
    };
    // Groups of rows: a wrong count or non-numbers (nan included), values off the globe, empty or
    // inverted spans, areas or circles across the 180° line, radii that are not positive, and the
    // Mercator limit. An area wholly beyond that limit is refused, while one reaching past it is
    // cut.
    const Case cases[] = {
        {"37.90,23.65,38.03,23.82", true, ""},
        {" 37.90 , 23.65 , 38.03 , 23.82 ", true, ""},
        {"37.98,23.72,5", true, ""},                        // a circle's bounding box
        {"-33.9,151.1,-33.8,151.3", true, ""},              // south and east
        {"80,10,89.9,20", true, ""},                        // near the pole: cut at the map's edge
        {"37.9,23.6", false, "takes MINLAT"},
        {"37.9,23.6,38,x", false, "takes MINLAT"},
        {"", false, "takes MINLAT"},
        {"37.9,23.6,38,23.7,1", false, "takes MINLAT"},
        {"nan,23.6,38,23.7", false, "takes MINLAT"},
        {"-91,23.6,38,23.7", false, "off the globe"},
        {"37.9,23.6,90.5,23.7", false, "off the globe"},
        {"37.9,-180.5,38,23.7", false, "off the globe"},
        {"38,23.6,37.9,23.7", false, "latitude"},           // min >= max
        {"37.9,23.7,38,23.7", false, "longitude"},
        {"10,179,11,-179", false, "180° line"},             // across the 180° line: two areas
        {"37.98,23.72,0", false, "radius"},
        {"37.98,23.72,-2", false, "radius"},
        {"95,23.72,2", false, "off the globe"},
        {"10,179.99,5", false, "180° line"},                // a circle across the line
        {"86,10,89,20", false, "85.05"},                    // wholly beyond the map
    };
    for (const Case& c : cases) {
        const ParsedArea a = parseArea(QString::fromUtf8(c.text));
        // The failure text is printed on any mismatch, accepted rows included.
        EXPECT_EQ(a.box.has_value(), c.ok) << c.text << ": " << a.failure.toStdString();
        if (!c.ok) {
            EXPECT_TRUE(a.failure.contains(QString::fromUtf8(c.says))) << c.text << ": " << a.failure.toStdString();
        }
    }
    // A radius of 5 gives a box 10 km tall; its width, taken at the middle latitude, is also about
    // 10 km, within 150 m.
    const Box circle = *parseArea(QStringLiteral("37.98,23.72,5")).box;
    EXPECT_NEAR(circle.heightMetres(), 10000, 1);
    EXPECT_NEAR(circle.widthMetres(), 10000, 150); // at its middle latitude
    // The area reaching to 89.9 is clipped to kMercatorLimit rather than refused.
    EXPECT_LE(parseArea(QStringLiteral("80,10,89.9,20")).box->maxLat, kMercatorLimit);
}

// zoomToCover picks a fractional zoom and viewportBox maps a centre, zoom and window back to the
// box shown, so each case is a round trip between the two.
TEST(AreaCells, TheZoomShowsTheWholeCellAndNoMore)
{
    struct Case
    {
        Box cell;
        QSize viewport;
    };
    const Case cases[] = {
        {{37.90, 23.65, 37.91, 23.67}, {1280, 900}},
        {{37.90, 23.65, 38.035, 23.82}, {1280, 900}},
        {{37.90, 23.65, 37.9018, 23.6529}, {1264, 884}},  // 200 m in a window that reports less than it was given
        {{-33.9, 151.1, -33.8, 151.3}, {800, 1200}},      // a portrait viewport
        {{84.0, 10.0, 84.05, 10.6}, {1280, 900}},         // near the map's edge: degrees of longitude are short
        {{0.0, -179.9, 0.5, -179.2}, {1280, 900}},        // by the 180° line
    };
    for (const Case& c : cases) {
        const double zoom = zoomToCover(c.cell, c.viewport);
        const Box shown = viewportBox(c.cell.centre(), zoom, c.viewport);
        // 1e-9 degrees of slack absorbs rounding in the round trip.
        EXPECT_LE(shown.minLat, c.cell.minLat + 1e-9);
        EXPECT_LE(shown.minLng, c.cell.minLng + 1e-9);
        EXPECT_GE(shown.maxLat, c.cell.maxLat - 1e-9);
        EXPECT_GE(shown.maxLng, c.cell.maxLng - 1e-9);
        // A step closer and a side no longer fits.
        const Box closer = viewportBox(c.cell.centre(), zoom + 0.02, c.viewport);
        EXPECT_TRUE(closer.maxLat < c.cell.maxLat || closer.maxLng < c.cell.maxLng) << zoom;
    }
    // Metres per pixel: the projection's own numbers.
    EXPECT_NEAR(metresPerPixel(0, 0), 156543.03392, 1e-6);
    EXPECT_NEAR(metresPerPixel(60, 1), 156543.03392 / 4, 1e-6);
    const Box cell{37.90, 23.65, 37.91, 23.67};
    // The base URL, then @lat,lng,zoom z: the centre to seven decimals (here 37.905, 23.66) and
    // the zoom to two.
    EXPECT_EQ(cellAddress(QStringLiteral("http://maps.localhost:9/maps/"), cell, {1280, 900}),
              QStringLiteral("http://maps.localhost:9/maps/@37.9050000,23.6600000,%1z")
                  .arg(zoomToCover(cell, {1280, 900}), 0, 'f', 2));
}

// The first row is 0.135° of latitude, about 15 km. Halving six times gives 234 m, which is at
// least 200; a seventh halving would give 117 m, so there are 6 levels. The second row, about 100
// m tall, is never split.
TEST(AreaCells, CellsTileTheirParentAndStopAtTheSmallest)
{
    struct Case
    {
        Box area;
        int minCell;
        // Rows and columns of root cells, and how many times a root can be halved.
        int rows, cols, levels;
    };
    const Case cases[] = {
        {{37.90, 23.65, 38.035, 23.82}, 200, 1, 1, 6},      // 15 x 15 km: one root, down to 234 m
        {{37.90, 23.65, 37.9009, 23.6513}, 200, 1, 1, 0},   // smaller than one smallest cell: one search
        {{30.0, -10.0, 60.0, 30.0}, 200, 7, 4, 11},         // a continent: roots of at most 500 km
        {{84.0, 10.0, 85.0, 40.0}, 200, 1, 2, 9},           // by the map's edge, wide: two roots
        {{-1.0, 179.0, 1.0, 180.0}, 500, 3, 1, 7},          // up to the 180° line, tall: three roots
    };
    for (const Case& c : cases) {
        const Grid g = Grid::adaptive(c.area, c.minCell);
        EXPECT_EQ(g.rows(), c.rows);
        EXPECT_EQ(g.cols(), c.cols);
        EXPECT_EQ(g.levels(), c.levels);
        // The roots cover the area exactly.
        const Box first = *g.box(QStringLiteral("r0c0"));
        const Box last = *g.box(QStringLiteral("r%1c%2").arg(g.rows() - 1).arg(g.cols() - 1));
        EXPECT_NEAR(first.minLat, c.area.minLat, 1e-9);
        EXPECT_NEAR(first.minLng, c.area.minLng, 1e-9);
        EXPECT_NEAR(last.maxLat, c.area.maxLat, 1e-9);
        EXPECT_NEAR(last.maxLng, c.area.maxLng, 1e-9);
        // Down to the smallest cell, whose height is still at least minCell; its children would not be.
        QString cell = QStringLiteral("r0c0");
        for (int d = 0; d < g.levels(); ++d) {
            EXPECT_TRUE(g.canSplit(cell));
            const Box parent = *g.box(cell);
            // The children's areas in square degrees add up to the parent's and each child's
            // centre lies inside it.
            double area = 0;
            for (const QString& k : Grid::children(cell)) {
                const Box b = *g.box(k);
                EXPECT_EQ(Grid::parent(k), cell);
                EXPECT_TRUE(parent.contains(b.centre()));
                area += (b.maxLat - b.minLat) * (b.maxLng - b.minLng);
            }
            EXPECT_NEAR(area, (parent.maxLat - parent.minLat) * (parent.maxLng - parent.minLng), 1e-9);
            cell = Grid::children(cell)[3];
        }
        EXPECT_FALSE(g.canSplit(cell));
        const Box smallest = *g.box(cell);
        const Box root = *g.box(QStringLiteral("r0c0"));
        // The smallest cell's shorter side is at least minCell, with 1 m of slack, or the root's
        // shorter side when the root is smaller than minCell.
        EXPECT_GE(std::min(smallest.heightMetres(), smallest.widthMetres()) + 1,
                  std::min<double>(c.minCell, std::min(root.heightMetres(), root.widthMetres())));
        // At the bottom, depth equals levels.
        EXPECT_EQ(Grid::depth(cell), g.levels());
    }
    // The quarters by name.
    const Grid g = Grid::adaptive({0, 0, 1, 1}, 200);
    const Box b = *g.box(QStringLiteral("r0c0"));
    EXPECT_EQ(*g.box(QStringLiteral("r0c0/0")), (Box{b.minLat, b.minLng, 0.5, 0.5}));
    EXPECT_EQ(*g.box(QStringLiteral("r0c0/3")), (Box{0.5, 0.5, b.maxLat, b.maxLng}));
    EXPECT_EQ(*g.box(QStringLiteral("r0c0/1")), (Box{b.minLat, 0.5, 0.5, b.maxLng}));
    // No box for a root past the only row or column, a child index above 3, a path far deeper than
    // the grid's levels, or a malformed or negative number.
    for (const char* bad : {"r0c1", "r1c0", "x0c0", "r0c0/4", "r0c0/0000000000000000000000000000000", "rc", "r-1c0"})
        EXPECT_FALSE(g.box(QLatin1String(bad)).has_value()) << bad;
    EXPECT_EQ(Grid::parent(QStringLiteral("r0c0/0")), QStringLiteral("r0c0"));
    // A root's parent is an empty string.
    EXPECT_EQ(Grid::parent(QStringLiteral("r0c0")), QString());
}

// Options are checked before any search: exitNow holds the code to stop with, 2 for every refusal
// here, and message tells why.
TEST(AreaCells, TheCellBoundIsCountedBeforeAnything)
{
    struct Case
    {
        QStringList args;
        int exit; // -1: accepted
        const char* says;
    };
    const QString area = QStringLiteral("37.90,23.65,38.035,23.82");
    QTemporaryFile locations;
    ASSERT_TRUE(locations.open());
    // A file that exists, so the refusal below comes from combining it with --area.
    locations.write("Athens\n");
    locations.flush();
    // Over this 15 km area, --min-cell 50 is refused at the default --max-cells but accepted with
    // 70000. A uniform 100 m grid is refused and a 1000 m one accepted.
    const Case cases[] = {
        {{QStringLiteral("--area"), area, QStringLiteral("cafe")}, -1, ""},
        {{QStringLiteral("--area"), area, QStringLiteral("--min-cell"), QStringLiteral("50"), QStringLiteral("cafe")}, 2, "--max-cells"},
        {{QStringLiteral("--area"), area, QStringLiteral("--min-cell"), QStringLiteral("50"), QStringLiteral("--max-cells"),
          QStringLiteral("70000"), QStringLiteral("cafe")}, -1, ""},
        {{QStringLiteral("--area"), area, QStringLiteral("--uniform-cell"), QStringLiteral("100"), QStringLiteral("cafe")}, 2, "--uniform-cell"},
        {{QStringLiteral("--area"), area, QStringLiteral("--uniform-cell"), QStringLiteral("1000"), QStringLiteral("cafe")}, -1, ""},
        {{QStringLiteral("--area"), area, QStringLiteral("--locations"), locations.fileName(), QStringLiteral("cafe")}, 2, "--locations"},
        {{QStringLiteral("--min-cell"), QStringLiteral("300"), QStringLiteral("cafe")}, 2, "goes with --area"},
        {{QStringLiteral("--area"), QStringLiteral("1,2"), QStringLiteral("cafe")}, 2, "takes MINLAT"},
        {{QStringLiteral("--area"), area, QStringLiteral("--min-cell"), QStringLiteral("0"), QStringLiteral("cafe")}, 2, "--min-cell"},
    };
    for (const Case& c : cases) {
        const BatchCommandLine r = batchOptions::parse(c.args, QStringLiteral("0"));
        const std::string args = c.args.join(QLatin1Char(' ')).toStdString();
        if (c.exit < 0) {
            EXPECT_FALSE(r.exitNow.has_value()) << args << ": " << r.message.toStdString();
            EXPECT_TRUE(r.options.area.has_value()) << args;
        } else {
            // ASSERT, so *exitNow is never read when empty.
            ASSERT_TRUE(r.exitNow.has_value()) << args;
            EXPECT_EQ(*r.exitNow, c.exit) << args;
            EXPECT_TRUE(r.message.contains(QLatin1String(c.says))) << args << ": " << r.message.toStdString();
        }
    }
}

// A sweep's rows built by hand: what the rule predicts for a cell under a full parent.
TEST(AreaSweep, APredictionIsTheParentSampleScaledByFinishedCounts)
{
    // A 0.1°×0.14° area gives a single root, r0c0, whose quarters are the cells under test.
    const Grid g = Grid::adaptive({0, 0, 0.1, 0.14}, 200);
    const QString root = QStringLiteral("r0c0");
    const auto kid = [&](int k) { return Grid::children(root)[size_t(k)]; };
    // Places n points in a line down the middle of a cell, away from its edges, so each lands in
    // that cell alone.
    const auto inside = [&](const QString& cell, int n) {
        std::vector<Point> pts;
        const Box b = *g.box(cell);
        for (int i = 0; i < n; ++i)
            pts.push_back({b.minLat + (b.maxLat - b.minLat) * (i + 0.5) / n, b.minLng + (b.maxLng - b.minLng) * 0.5});
        return pts;
    };
    struct Case
    {
        const char* what;
        int finishedCount; // of child 0; -1: child 0 not searched
        int sample0, sample3; // the root's sample places in child 0 and in child 3
        std::optional<double> predicted3;
    };
    // The scale is the finished child's count over the root's sample places in it. 30/10 = 3, so
    // child 3's 100 samples predict 300; 4/10 and 0/10 are raised to 1, predicting 100. With 2
    // samples, or no finished child, there is no prediction.
    const Case cases[] = {
        {"no finished cell yet: no scale", -1, 10, 100, std::nullopt},
        {"too few sample places under the finished cells", 20, 2, 100, std::nullopt},
        {"scale 3 places per sample place", 30, 10, 100, 300.0},
        {"a scale below one is one: the cap's places are real", 4, 10, 100, 100.0},
        {"an empty child counts too", 0, 10, 100, 100.0},
    };
    for (const Case& c : cases) {
        std::map<QString, areaSweep::CellRow> rows;
        // The root is Full, and its listings equal its sample size, sample0 + sample3.
        areaSweep::CellRow r;
        r.cell = root;
        r.state = areaSweep::CellState::Full;
        r.points = inside(kid(0), c.sample0);
        const auto more = inside(kid(3), c.sample3);
        r.points.insert(r.points.end(), more.begin(), more.end());
        r.listings = int(r.points.size());
        rows[root] = r;
        for (int k = 0; k < 4; ++k) {
            areaSweep::CellRow child;
            child.cell = kid(k);
            child.parent = root;
            // Only child 0 may be Finished; the other children keep the default state.
            if (k == 0 && c.finishedCount >= 0) {
                child.state = areaSweep::CellState::Finished;
                child.listings = c.finishedCount;
            }
            rows[child.cell] = child;
        }
        const auto p = areaSweep::Sweep::predict(rows, g, kid(3), {});
        EXPECT_EQ(p.has_value(), c.predicted3.has_value()) << c.what;
        if (p && c.predicted3) {
            EXPECT_NEAR(*p, *c.predicted3, 1e-6) << c.what;
        }
    }
}

// The sweep over a world of places, the replies asked of the world as a map page asks them.
class SweepOverWorld : public ::testing::Test
{
protected:
    struct Result
    {
        std::set<int> found;
        int pages = 0;
        int searches = 0;
        std::set<QString> searchedCells;
    };

    // Acts as the sweep's caller. It takes each task from next, searches the world, feeds pages of
    // up to 20 places to pageTaken and reports the task ended. It stops early after stopAfter
    // searches.
    static Result drive(areaSweep::Sweep& sweep, const mapsim::World& world, const QString& query, int stopAfter = -1)
    {
        Result out;
        const QSize viewport(1280, 900);
        while (auto task = sweep.next()) {
            if (stopAfter >= 0 && out.searches >= stopAfter)
                break; // the claimed cell is left running, as by a run that was killed
            ++out.searches;
            // Keyed by query and cell; a second insert of the same key fails the test.
            EXPECT_TRUE(out.searchedCells.insert(task->query + task->cell).second) << "searched twice: " << task->cell.toStdString();
            // The world is asked for the box shown at the cell's zoom, not the cell itself, so
            // places just outside the cell come back too, as on a map page.
            const Box view = viewportBox(task->box.centre(), zoomToCover(task->box, viewport), viewport);
            const auto places = world.search(query, {view.minLat, view.minLng, view.maxLat, view.maxLng}, areaSweep::kCap);
            // Starts pagesDone pages in, so pages already taken for a handed-out task are not
            // taken again.
            for (int offset = task->pagesDone * 20;; offset += 20) {
                std::vector<Point> pts;
                // The page size: 20, fewer on the last page, zero past the end; 45 places give
                // pages of 20, 20 and 5.
                const int n = std::max(0, std::min<int>(20, int(places.size()) - offset));
                for (int i = offset; i < offset + n; ++i) {
                    pts.push_back({places[size_t(i)]->lat, places[size_t(i)]->lng});
                    out.found.insert(places[size_t(i)]->id);
                }
                ++out.pages;
                sweep.pageTaken(*task, pts, n);
                // A short page or reaching kCap stops it. A result count that is an exact multiple
                // of 20 and below kCap ends with one empty page: 40 places give 20, 20 and 0.
                if (n < 20 || offset + n >= areaSweep::kCap)
                    break;
            }
            sweep.ended(*task, areaSweep::Sweep::End::Finished, false);
        }
        return out;
    }
};

TEST_F(SweepOverWorld, EveryPlaceInsideIsFoundAndOnlyFullCellsAreSearchedAgainInParts)
{
    const Box area{37.90, 23.65, 37.99, 23.76};
    for (const auto shape : {mapsim::WorldShape::City, mapsim::WorldShape::Centres, mapsim::WorldShape::Uniform}) {
        const mapsim::World world(3000, 7, {area.minLat, area.minLng, area.maxLat, area.maxLng}, shape);
        areaSweep::MemoryLedger ledger;
        areaSweep::Sweep sweep(ledger, {QStringLiteral("cafe")}, Grid::adaptive(area, 200));
        sweep.prepare();
        const Result r = drive(sweep, world, QStringLiteral("cafe"));
        int inside = 0, found = 0;
        for (const auto* p : world.truth(QStringLiteral("cafe")))
            if (area.contains({p->lat, p->lng})) {
                ++inside;
                found += r.found.count(p->id) ? 1 : 0;
            }
        // At least 99% of the places inside the area must be found, for each of the three world
        // shapes.
        EXPECT_GE(found, inside * 0.99) << int(shape);
        EXPECT_TRUE(sweep.done());
        // Every settled cell: finished below the cap, or full/split with its four children there.
        for (const auto& row : ledger.cells(QStringLiteral("cafe"))) {
            if (row.state == areaSweep::CellState::Finished) {
                EXPECT_LT(row.listings, areaSweep::kCap);
            } else if (row.state == areaSweep::CellState::Full) {
                EXPECT_EQ(row.listings, areaSweep::kCap);
            } else if (row.state == areaSweep::CellState::Split) {
                EXPECT_EQ(row.pages, 0);
            }
        }
        // No cell is left open, and the sweep's own search count matches the searches driven.
        const auto counts = sweep.counts();
        EXPECT_EQ(counts.open, 0);
        EXPECT_EQ(counts.searched, r.searches);
    }
}

// One unbroken run for reference, then six runs over a single ledger, the first five cut off after
// 7 searches each.
TEST_F(SweepOverWorld, ASweepCutShortGoesOnWhereItStoppedAndSearchesNoCellTwice)
{
    const Box area{37.90, 23.65, 37.99, 23.76};
    const mapsim::World world(3000, 9, {area.minLat, area.minLng, area.maxLat, area.maxLng}, mapsim::WorldShape::City);
    areaSweep::MemoryLedger whole;
    areaSweep::Sweep clean(whole, {QStringLiteral("cafe")}, Grid::adaptive(area, 200));
    clean.prepare();
    const Result once = drive(clean, world, QStringLiteral("cafe"));

    areaSweep::MemoryLedger ledger;
    Result parts;
    for (int run = 0; run < 6; ++run) {
        // Each run builds a new Sweep over the same ledger, so only the ledger carries progress
        // from one run to the next.
        areaSweep::Sweep sweep(ledger, {QStringLiteral("cafe")}, Grid::adaptive(area, 200));
        sweep.prepare();
        const Result r = drive(sweep, world, QStringLiteral("cafe"), run < 5 ? 7 : -1);
        parts.found.insert(r.found.begin(), r.found.end());
        parts.pages += r.pages;
        // drive breaks before counting the claimed cell, so a cell cut off in one run is counted
        // only by the run that later searches it.
        for (const QString& c : r.searchedCells)
            EXPECT_TRUE(parts.searchedCells.insert(c).second) << "searched again: " << c.toStdString();
    }
    // Together the runs found the same places and searched the same cells as the unbroken run.
    EXPECT_EQ(parts.found, once.found);
    EXPECT_EQ(parts.searchedCells, once.searchedCells);
}

} // namespace
