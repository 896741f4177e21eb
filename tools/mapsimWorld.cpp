/*
 * Builds a deterministic world of places from a seed and answers searches from it. The constructor
 * asks centresOf for cluster centres, scatters each place around one centre with a normal offset
 * in metres converted to degrees (or uniformly over the area when no centre is picked), gives it a
 * weighted category and a random prominence, then indexes places by category, best first. search
 * walks one category's index and keeps places inside a viewport; truth searches the whole globe.
 * listing derives every shown field from a place's id. viewportFromPb turns pb text into a GeoBox.
 */
#include "mapsimWorld.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <random>

namespace mapsim {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Metres in one degree of latitude, and of longitude at the equator; longitude is scaled by the
// cosine of latitude where used.
constexpr double kMetresPerDegree = 111319.49079327357;

struct Centre
{
    double x, y;  // 0..1 across the area
    double sigma; // metres
    double share; // of all places
};

// The shares sum below one (City 0.66, Centres 0.70, Uniform 0.1), so the remaining fraction of
// places is spread uniformly. For Centres, (inner - 0.5) * 0.1 moves each spot by up to ±0.03 of
// the area. These draws come first from the seeded generator, so they are part of the world's
// determinism.
std::vector<Centre> centresOf(WorldShape shape, std::mt19937_64& random)
{
    std::uniform_real_distribution<double> inner(0.2, 0.8);
    switch (shape) {
    case WorldShape::City:
        return {{0.5, 0.5, 900, 0.42}, {0.22, 0.7, 600, 0.12}, {0.75, 0.25, 700, 0.12}};
    case WorldShape::Centres: {
        std::vector<Centre> out;
        const double spots[][2] = {{0.25, 0.25}, {0.75, 0.25}, {0.5, 0.5}, {0.25, 0.75}, {0.75, 0.75}};
        for (const auto& s : spots)
            out.push_back({s[0] + (inner(random) - 0.5) * 0.1, s[1] + (inner(random) - 0.5) * 0.1, 1100, 0.14});
        return out;
    }
    case WorldShape::Uniform:
        // A faint unevenness, as no real land is flat.
        return {{0.4, 0.6, 4000, 0.1}};
    }
    return {};
}

} // namespace

WorldShape worldShapeFromName(const QString& name)
{
    if (name == QLatin1String("centres"))
        return WorldShape::Centres;
    if (name == QLatin1String("uniform"))
        return WorldShape::Uniform;
    return WorldShape::City;
}

const QStringList& World::categories()
{
    // The first is about a third of all places; the others share the rest.
    static const QStringList names = {QStringLiteral("cafe"),    QStringLiteral("dentist"), QStringLiteral("bakery"),
                                      QStringLiteral("pharmacy"), QStringLiteral("florist"), QStringLiteral("lawyer")};
    return names;
}

int World::categoryOf(const QString& query)
{
    // Splitting on non-word characters makes "Cafe, near me" give cafe, near and me. Only whole
    // words match, so "cafes" finds nothing. The first category in list order wins.
    const QStringList words = query.toLower().split(QRegularExpression(QStringLiteral("\\W+")), Qt::SkipEmptyParts);
    for (int i = 0; i < categories().size(); ++i)
        if (words.contains(categories().at(i)))
            return i;
    return -1;
}

World::World(int places, quint64 seed, const GeoBox& area, WorldShape shape)
    : m_area(area)
{
    std::mt19937_64 random(seed);
    const std::vector<Centre> centres = centresOf(shape, random);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> normal(0.0, 1.0);
    const double midLat = (area.minLat + area.maxLat) / 2;
    // Metres per degree of longitude at the area's middle latitude, used for every place.
    const double lngMetres = kMetresPerDegree * std::cos(midLat * kPi / 180);
    // Category weights: a third cafes, the rest spread.
    const double weights[] = {0.33, 0.17, 0.15, 0.13, 0.12, 0.10};
    std::discrete_distribution<int> category(std::begin(weights), std::end(weights));
    m_places.reserve(size_t(std::max(0, places)));
    for (int i = 0; i < places; ++i) {
        WorldPlace p;
        p.id = i;
        // The loop subtracts shares until pick falls below one. For City, pick 0.5 passes 0.42 and
        // leaves 0.08, which is below 0.12, so the place goes to the second centre. With pick ≥
        // 0.66 no centre is chosen.
        double pick = unit(random);
        const Centre* centre = nullptr;
        for (const Centre& c : centres) {
            if (pick < c.share) {
                centre = &c;
                break;
            }
            pick -= c.share;
        }
        if (centre) {
            // Normal offsets are not clamped, so clustered places can lie outside the area.
            p.lat = area.minLat + centre->y * (area.maxLat - area.minLat) + normal(random) * centre->sigma / kMetresPerDegree;
            p.lng = area.minLng + centre->x * (area.maxLng - area.minLng) + normal(random) * centre->sigma / lngMetres;
        } else {
            p.lat = area.minLat + unit(random) * (area.maxLat - area.minLat);
            p.lng = area.minLng + unit(random) * (area.maxLng - area.minLng);
        }
        p.category = category(random);
        p.prominence = unit(random);
        m_places.push_back(p);
    }
    m_byCategory.assign(size_t(categories().size()), {});
    for (const WorldPlace& p : m_places)
        m_byCategory[size_t(p.category)].push_back(p.id);
    for (auto& list : m_byCategory)
        std::sort(list.begin(), list.end(), [this](int a, int b) {
            return m_places[size_t(a)].prominence > m_places[size_t(b)].prominence;
        });
}

std::vector<const WorldPlace*> World::search(const QString& query, const GeoBox& viewport, int most) const
{
    std::vector<const WorldPlace*> out;
    const int c = categoryOf(query);
    if (c < 0)
        return out;
    // The index is best first, so stopping once `most` places are kept returns the most prominent
    // places inside the viewport.
    for (const int i : m_byCategory[size_t(c)]) {
        const WorldPlace& p = m_places[size_t(i)];
        if (viewport.contains(p.lat, p.lng)) {
            out.push_back(&p);
            if (int(out.size()) >= most)
                break;
        }
    }
    return out;
}

std::vector<const WorldPlace*> World::truth(const QString& query) const
{
    // A box spanning all coordinates and a limit of every place returns the whole category.
    return search(query, GeoBox{-90, -180, 90, 180}, int(m_places.size()));
}

Listing World::listing(const WorldPlace& place, const QString& siteBase) const
{
    Listing l;
    const QString name = categories().at(place.category);
    // For example, "cafe" with id 42 gives "Cafe 00042".
    l.title = QStringLiteral("%1 %2").arg(name.at(0).toUpper() + name.mid(1)).arg(place.id, 5, 10, QLatin1Char('0'));
    l.address = QStringLiteral("%1 Grid Street, block %2").arg(place.id % 97 + 1).arg(place.id);
    // The id decides which fields are missing. Id 13 has 13 % 5 == 3 and 13 % 4 == 1, so it gets
    // neither a phone nor a website.
    if (place.id % 5 != 3)
        l.phone = QStringLiteral("+30 21 %1").arg(1000000 + place.id);
    if (place.id % 4 != 1) {
        l.siteUrl = QStringLiteral("%1/site/%2").arg(siteBase).arg(900000 + place.id);
        l.website = l.siteUrl;
    }
    l.labels = QStringList{name};
    l.extras.latitude = place.lat;
    l.extras.longitude = place.lng;
    l.extras.placeId = QStringLiteral("ChIJworld%1").arg(place.id, 8, 10, QLatin1Char('0'));
    l.extras.dataId = QStringLiteral("0x%1:0x%2").arg(place.id, 16, 16, QLatin1Char('0')).arg(place.category, 16, 16, QLatin1Char('0'));
    l.extras.categories = l.labels;
    // Ratings run from 3.0 to 5.0 in steps of 0.1. Id 42 gives 42 % 21 == 0, so 3.0.
    l.extras.rating = 3.0 + (place.id % 21) / 10.0;
    l.extras.reviewCount = place.id % 300;
    return l;
}

bool viewportFromPb(const std::string& pb, GeoBox& box)
{
    const QString text = QString::fromStdString(pb);
    const auto value = [&](const char* key, bool& ok) {
        const QRegularExpression re(QStringLiteral("!%1(-?[0-9.eE+-]+)").arg(QLatin1String(key)));
        const QRegularExpressionMatch m = re.match(text);
        // ok turns false as soon as any key is missing, and stays false.
        ok = ok && m.hasMatch();
        return m.hasMatch() ? m.captured(1).toDouble() : 0.0;
    };
    bool ok = true;
    const double metres = value("1d", ok), lng = value("2d", ok), lat = value("3d", ok);
    const double width = value("1i", ok), height = value("2i", ok);
    if (!ok || metres <= 0 || width <= 0 || height <= 0)
        return false;
    // The box is `metres` tall and wide in proportion to width/height. For 1000 m at lat 0 and an
    // 800×600 viewport, halfLat is about 0.00449° and halfLng is about 0.00599°. The max keeps the
    // cosine from reaching zero near the poles.
    const double halfLat = metres / 2 / kMetresPerDegree;
    const double halfLng = metres * width / height / 2 / (kMetresPerDegree * std::max(1e-12, std::cos(lat * kPi / 180)));
    box = {lat - halfLat, lng - halfLng, lat + halfLat, lng + halfLng};
    return true;
}

} // namespace mapsim
