/*
 * Turns an area text into a Box and does the sweep's geometry: metre sizes at the middle latitude,
 * Web-Mercator zoom for a viewport, a cell's map address and cell counts. Grid keeps the area,
 * root rows and columns, a root's span in degrees and the level count; box() rebuilds a cell from
 * its root and halves it once per quarter digit. depth, parent and children work on the name
 * alone.
 */
#include "core/batch/areaCells.h"

#include <QStringList>

#include <cmath>

namespace areaCells {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMercatorMetresPerPixel = 156543.03392; // at the equator, zoom 0
// Roots no larger than this: the map's zoom stays meaningful and a cell's metres are those of its middle.
constexpr double kLargestRootMetres = 500000.0;

double radians(double degrees)
{
    return degrees * kPi / 180.0;
}

// Every comma-separated part must read as a finite number; "1,,2" fails on its empty part.
bool readNumbers(const QString& text, std::vector<double>& out)
{
    for (const QString& part : text.split(QLatin1Char(','))) {
        bool ok = false;
        const double v = part.trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(v))
            return false;
        out.push_back(v);
    }
    return true;
}

QString failed(const QString& why)
{
    return QStringLiteral("--area %1").arg(why);
}

} // namespace

double Box::widthMetres() const
{
    // E.g. one degree of longitude at 60° is 111319.49 · 0.5 ≈ 55660 m.
    return (maxLng - minLng) * kMetresPerDegree * std::cos(radians(centre().lat));
}

double Box::heightMetres() const
{
    return (maxLat - minLat) * kMetresPerDegree;
}

ParsedArea parseArea(const QString& text)
{
    ParsedArea result;
    std::vector<double> v;
    if (!readNumbers(text, v) || (v.size() != 4 && v.size() != 3)) {
        result.failure = failed(QStringLiteral("takes MINLAT,MINLNG,MAXLAT,MAXLNG or LAT,LNG,RADIUS_KM, not '%1'").arg(text));
        return result;
    }
    const auto badLat = [](double lat) { return lat < -90 || lat > 90; };
    const auto badLng = [](double lng) { return lng < -180 || lng > 180; };
    Box box;
    if (v.size() == 3) {
        const double lat = v[0], lng = v[1], radiusKm = v[2];
        if (badLat(lat) || badLng(lng)) {
            result.failure = failed(QStringLiteral("centre %1,%2 is off the globe: latitude goes from -90 to 90, "
                                                   "longitude from -180 to 180").arg(lat).arg(lng));
            return result;
        }
        if (radiusKm <= 0) {
            result.failure = failed(QStringLiteral("radius must be more than 0 km, not %1").arg(radiusKm));
            return result;
        }
        // E.g. radius 10 km at latitude 60: dLat = 10000 / 111319.49 ≈ 0.0898°.
        const double dLat = radiusKm * 1000.0 / kMetresPerDegree;
        box.minLat = std::max(-90.0, lat - dLat);
        box.maxLat = std::min(90.0, lat + dLat);
        // The cosine is taken at the box's edge nearer the pole, where a degree is shortest, so
        // the box spans the circle's widest longitude: cos(60.0898°) ≈ 0.4986 gives dLng ≈
        // 0.1802°. Reaching a pole gives 360°, which the check below refuses.
        const double c = std::cos(radians(std::min(std::abs(lat) + dLat, 90.0)));
        const double dLng = c > 1e-9 ? radiusKm * 1000.0 / (kMetresPerDegree * c) : 360.0;
        box.minLng = lng - dLng;
        box.maxLng = lng + dLng;
        if (box.minLng < -180 || box.maxLng > 180) {
            result.failure = failed(QStringLiteral("circle crosses the 180° line (or reaches a pole); give the two "
                                                   "sides as two areas"));
            return result;
        }
    } else {
        box = {v[0], v[1], v[2], v[3]};
        if (badLat(box.minLat) || badLat(box.maxLat) || badLng(box.minLng) || badLng(box.maxLng)) {
            result.failure = failed(QStringLiteral("%1 is off the globe: latitude goes from -90 to 90, longitude from "
                                                   "-180 to 180").arg(text));
            return result;
        }
        if (box.minLat >= box.maxLat) {
            result.failure = failed(QStringLiteral("minimum latitude %1 is not below the maximum %2").arg(box.minLat).arg(box.maxLat));
            return result;
        }
        if (box.minLng >= box.maxLng) {
            result.failure = failed(QStringLiteral("minimum longitude %1 is not below the maximum %2 (an area across "
                                                   "the 180° line is given as two areas)")
                                        .arg(box.minLng)
                                        .arg(box.maxLng));
            return result;
        }
    }
    // Only a box wholly beyond ±85.05 is refused; one partly beyond is clamped below.
    if (box.minLat >= kMercatorLimit || box.maxLat <= -kMercatorLimit) {
        result.failure = failed(QStringLiteral("lies beyond latitude ±85.05, where the map shows nothing"));
        return result;
    }
    // The map ends at ±85.05: the part beyond has nothing to search.
    box.minLat = std::max(box.minLat, -kMercatorLimit);
    box.maxLat = std::min(box.maxLat, kMercatorLimit);
    result.box = box;
    return result;
}

double metresPerPixel(double lat, double zoom)
{
    // E.g. latitude 0, zoom 15: 156543.03392 / 32768 ≈ 4.78 m per pixel.
    return kMercatorMetresPerPixel * std::cos(radians(lat)) / std::pow(2.0, zoom);
}

double zoomToCover(const Box& box, const QSize& viewport)
{
    const double lat = box.centre().lat;
    // The larger metres-per-pixel of the two directions, so that both width and height fit; a
    // viewport side of 0 counts as 1.
    const double need = std::max(box.widthMetres() / std::max(1, viewport.width()),
                                 box.heightMetres() / std::max(1, viewport.height()));
    if (need <= 0)
        return 21;
    const double zoom = std::log2(kMercatorMetresPerPixel * std::cos(radians(lat)) / need);
    // Rounding down to two decimals keeps the zoom at or below the one that covers. E.g. a box
    // 1400 × 1000 m at the equator in a 1400 × 1000 viewport needs 1 m/px: log2(156543.03392) ≈
    // 17.256, so 17.25.
    return std::clamp(std::floor(zoom * 100.0) / 100.0, 1.0, 21.0);
}

Box viewportBox(const Point& centre, double zoom, const QSize& viewport)
{
    const double mpp = metresPerPixel(centre.lat, zoom);
    const double halfLat = mpp * viewport.height() / 2 / kMetresPerDegree;
    const double c = std::max(1e-12, std::cos(radians(centre.lat)));
    const double halfLng = mpp * viewport.width() / 2 / (kMetresPerDegree * c);
    return {centre.lat - halfLat, centre.lng - halfLng, centre.lat + halfLat, centre.lng + halfLng};
}

QString cellAddress(const QString& mapAddress, const Box& cell, const QSize& viewport)
{
    QString base = mapAddress;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const Point c = cell.centre();
    return QStringLiteral("%1/@%2,%3,%4z")
        .arg(base)
        .arg(c.lat, 0, 'f', 7)
        .arg(c.lng, 0, 'f', 7)
        .arg(zoomToCover(cell, viewport), 0, 'f', 2);
}

qint64 smallestCellsFor(const Box& area, int minCellMetres)
{
    const double h = std::max(1, minCellMetres);
    // The −1e-9 keeps an exact fit from gaining a row or column by rounding error: an area 1000 m
    // high and 1400 m wide at 200 m gives 5 rows and 1400 / 280 = 5 columns, 25 cells.
    return qint64(std::ceil(area.heightMetres() / h - 1e-9)) * qint64(std::ceil(area.widthMetres() / (h * kAspect) - 1e-9));
}

qint64 uniformCellsFor(const Box& area, int cellMetres)
{
    const double s = std::max(1, cellMetres);
    return qint64(std::ceil(area.heightMetres() / s - 1e-9)) * qint64(std::ceil(area.widthMetres() / s - 1e-9));
}

Grid Grid::adaptive(const Box& area, int minCellMetres)
{
    Grid g;
    g.m_area = area;
    const double h = area.heightMetres(), w = area.widthMetres();
    const double minCell = std::max(1, minCellMetres);
    // As few roots as cover the area, each about kAspect times as wide as high: a sparse area costs one search,
    // and the first searches' places show where the dense parts are.
    const double rootHeight = std::min(kLargestRootMetres, std::min(h, w / kAspect));
    g.m_rows = std::max(1, int(std::lround(h / rootHeight)));
    g.m_cols = std::max(1, int(std::lround(w / (rootHeight * kAspect))));
    g.m_rootLat = (area.maxLat - area.minLat) / g.m_rows;
    g.m_rootLng = (area.maxLng - area.minLng) / g.m_cols;
    // A cell is split while its children's shorter side stays at least minCell.
    const double rootSide = std::min(h / g.m_rows, w / g.m_cols);
    g.m_levels = 0;
    // For that area and minCell 200: rootSide = min(10000, 14000) = 10000; 10000/32 = 312.5 still
    // passes, 10000/64 = 156.25 does not, so 5 levels. The cap of 30 bounds the shift in
    // smallestCells.
    while (rootSide / std::pow(2.0, g.m_levels + 1) >= minCell - 1e-6 && g.m_levels < 30)
        ++g.m_levels;
    return g;
}

Grid Grid::uniform(const Box& area, int cellMetres)
{
    Grid g;
    g.m_area = area;
    const double s = std::max(1, cellMetres);
    g.m_rows = std::max(1, int(std::ceil(area.heightMetres() / s - 1e-9)));
    g.m_cols = std::max(1, int(std::ceil(area.widthMetres() / s - 1e-9)));
    // Squares of the given size from the south-west corner; the last row and column reach past the area.
    g.m_rootLat = s / kMetresPerDegree;
    g.m_rootLng = s / (kMetresPerDegree * std::max(1e-12, std::cos(radians(area.centre().lat))));
    g.m_levels = 0;
    return g;
}

qint64 Grid::smallestCells() const
{
    // Each level quarters a cell: the example grid gives 1 · 2 · 4^5 = 2048.
    return qint64(m_rows) * m_cols * (qint64(1) << (2 * std::min(m_levels, 30)));
}

std::vector<QString> Grid::roots() const
{
    std::vector<QString> out;
    // Row 0 lies at minLat and column 0 at minLng; names go row by row.
    for (int r = 0; r < m_rows; ++r)
        for (int c = 0; c < m_cols; ++c)
            out.push_back(QStringLiteral("r%1c%2").arg(r).arg(c));
    return out;
}

std::optional<Box> Grid::box(const QString& cell) const
{
    const QString root = cell.section(QLatin1Char('/'), 0, 0);
    const QString path = cell.section(QLatin1Char('/'), 1);
    const qsizetype c = root.indexOf(QLatin1Char('c'));
    // c < 2 demands at least one digit between 'r' and 'c', so "rc1" is refused.
    if (!root.startsWith(QLatin1Char('r')) || c < 2)
        return std::nullopt;
    bool okRow = false, okCol = false;
    const int row = root.mid(1, c - 1).toInt(&okRow);
    const int col = root.mid(c + 1).toInt(&okCol);
    // A name with more quarter digits than the grid has levels is not a cell of it.
    if (!okRow || !okCol || row < 0 || col < 0 || row >= m_rows || col >= m_cols || path.size() > m_levels)
        return std::nullopt;
    Box b{m_area.minLat + row * m_rootLat, m_area.minLng + col * m_rootLng, m_area.minLat + (row + 1) * m_rootLat,
          m_area.minLng + (col + 1) * m_rootLng};
    // Each digit keeps one quarter: bit 1 picks the east half, bit 2 the north; "0" moves maxLng
    // and maxLat to the middle, leaving the south-west.
    for (const QChar q : path) {
        if (q < QLatin1Char('0') || q > QLatin1Char('3'))
            return std::nullopt;
        const int k = q.digitValue();
        const Point mid = b.centre();
        (k & 1 ? b.minLng : b.maxLng) = mid.lng;
        (k & 2 ? b.minLat : b.maxLat) = mid.lat;
    }
    return b;
}

int Grid::depth(const QString& cell)
{
    const qsizetype slash = cell.indexOf(QLatin1Char('/'));
    // The count of quarter digits after the slash: "r0c1/31" is 2, a root 0.
    return slash < 0 ? 0 : int(cell.size() - slash - 1);
}

QString Grid::parent(const QString& cell)
{
    if (depth(cell) == 0)
        return {};
    // E.g. "r0c1/3" loses its digit and then the bare slash, giving "r0c1".
    QString p = cell.left(cell.size() - 1);
    if (p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

std::vector<QString> Grid::children(const QString& cell)
{
    // A root gets the slash before its first digit: "r0c1" gives "r0c1/0" to "r0c1/3".
    const QString base = depth(cell) == 0 ? cell + QLatin1Char('/') : cell;
    return {base + QLatin1Char('0'), base + QLatin1Char('1'), base + QLatin1Char('2'), base + QLatin1Char('3')};
}

} // namespace areaCells
