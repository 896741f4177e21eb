#pragma once

#include "mapsimData.h"

#include <QString>
#include <QStringList>

#include <vector>

// A world of places for the simulated map service: places with coordinates over an area, in several
// categories, clustered as towns are. A search is answered with the places of its category inside the
// viewport it carries, ranked by a fixed prominence (that does not depend on where a place lies), at most
// kTodayMost of them, as today's service answers. Its truth (every place of a category and where it lies)
// is for the tests and the benchmark only. Deterministic: the same size, seed, area and shape give the same
// world.
namespace mapsim {

struct GeoBox
{
    double minLat = 0, minLng = 0, maxLat = 0, maxLng = 0;
    bool contains(double lat, double lng) const
    {
        return lat >= minLat && lat <= maxLat && lng >= minLng && lng <= maxLng;
    }
};

enum class WorldShape {
    City,    // a dense centre, two smaller centres and a sparse rest
    Centres, // several equal centres over a sparse rest
    Uniform, // nearly uniform
};
WorldShape worldShapeFromName(const QString& name); // "city", "centres", "uniform"; City for anything else

struct WorldPlace
{
    int id = 0;
    double lat = 0, lng = 0;
    int category = 0;
    double prominence = 0; // higher first
};

class World
{
public:
    World(int places, quint64 seed, const GeoBox& area, WorldShape shape);

    static const QStringList& categories();
    const GeoBox& area() const { return m_area; }
    const std::vector<WorldPlace>& places() const { return m_places; }
    // The category a search text asks for (its words matched against the names, case aside); -1 for none.
    static int categoryOf(const QString& query);

    // The places a search of `query` finds in the viewport, best first, at most `most`.
    std::vector<const WorldPlace*> search(const QString& query, const GeoBox& viewport, int most) const;
    // The listing the service shows for a place; its websites live on `siteBase`.
    Listing listing(const WorldPlace& place, const QString& siteBase) const;
    // Every place of the query's category: the truth.
    std::vector<const WorldPlace*> truth(const QString& query) const;

private:
    GeoBox m_area;
    std::vector<WorldPlace> m_places;
    std::vector<std::vector<int>> m_byCategory; // place indices, best first
};

// The viewport a today's page search asks about, read from its pb ("!1d<metres>!2d<lng>!3d<lat>" and
// "!3m2!1i<width px>!2i<height px>"; !1d is the height the viewport shows, in metres); false when pb lacks it.
bool viewportFromPb(const std::string& pb, GeoBox& box);

} // namespace mapsim
