#pragma once

#include <QSize>
#include <QString>

#include <optional>
#include <vector>

// The geometry of an area sweep: the area a user gives, the cells it is cut into, the zoom at which a map page
// of a given viewport shows a cell whole. Pure functions, no store and no page.
//
// Distances are ground metres on the sphere the map projection uses (radius 6378137 m), taken at a cell's
// middle latitude; over the few kilometres of a cell that is what the map shows. Cells are rectangles in
// latitude and longitude, kAspect times as wide as high in metres (a landscape map page shows about that), cut
// into four equal children. Areas that cross the 180° line are refused: the user gives the two sides as two
// areas.
namespace areaCells {

constexpr double kEarthRadius = 6378137.0;
constexpr double kMetresPerDegree = 111319.49079327357; // kEarthRadius · π / 180
// The map's Web-Mercator projection shows no land beyond this latitude.
constexpr double kMercatorLimit = 85.05112878;
constexpr double kAspect = 1.4; // width / height of every adaptive cell, in metres
constexpr int kDefaultMinCell = 200;
constexpr int kDefaultMaxCells = 20000;

struct Point
{
    double lat = 0;
    double lng = 0;
};

struct Box
{
    double minLat = 0, minLng = 0, maxLat = 0, maxLng = 0;

    Point centre() const { return {(minLat + maxLat) / 2, (minLng + maxLng) / 2}; }
    bool contains(const Point& p) const
    {
        return p.lat >= minLat && p.lat <= maxLat && p.lng >= minLng && p.lng <= maxLng;
    }
    // Ground size in metres, at the middle latitude.
    double widthMetres() const;
    double heightMetres() const;
    bool operator==(const Box& o) const
    {
        return minLat == o.minLat && minLng == o.minLng && maxLat == o.maxLat && maxLng == o.maxLng;
    }
};

// An area as given on the command line: "MINLAT,MINLNG,MAXLAT,MAXLNG", or "LAT,LNG,RADIUS_KM" (the circle's
// bounding box). The failure says what is wrong; nothing else is answered then.
struct ParsedArea
{
    std::optional<Box> box;
    QString failure;
};
ParsedArea parseArea(const QString& text);

// Web-Mercator metres per pixel at a latitude and zoom: 156543.03392 · cos(lat) / 2^zoom.
double metresPerPixel(double lat, double zoom);
// The largest zoom (to two decimals, rounded down) at which a viewport of this many pixels shows the whole box
// around its centre; from 1 to 21.
double zoomToCover(const Box& box, const QSize& viewport);
// The box a viewport of this size shows around a centre at a zoom (what the service answers for).
Box viewportBox(const Point& centre, double zoom, const QSize& viewport);
// "<map address>/@<lat>,<lng>,<zoom>z" for the cell's centre at the zoom that covers it.
QString cellAddress(const QString& mapAddress, const Box& cell, const QSize& viewport);

// The cells of a sweep: a grid of root cells over the area, each split into four children at need. A cell is
// named by its root ("r<row>c<col>") and the quarters taken from it ("/0" south-west, "/1" south-east,
// "/2" north-west, "/3" north-east): "r0c1/31".
class Grid
{
public:
    // Adaptive cells: roots as few as cover the area, split while the children's shorter side stays at least
    // minCell metres (an area smaller than that is one cell).
    static Grid adaptive(const Box& area, int minCellMetres);
    // Square cells of this many metres, never split (the comparison mode).
    static Grid uniform(const Box& area, int cellMetres);

    const Box& area() const { return m_area; }
    int rows() const { return m_rows; }
    int cols() const { return m_cols; }
    bool splits() const { return m_levels > 0; }
    // How many times a root may be quartered.
    int levels() const { return m_levels; }
    // How many smallest cells the area holds: the bound of the whole sweep.
    qint64 smallestCells() const;

    std::vector<QString> roots() const;
    // The cell's box; nothing for a name that is not a cell of this grid.
    std::optional<Box> box(const QString& cell) const;
    static int depth(const QString& cell);
    static QString parent(const QString& cell); // empty for a root
    bool canSplit(const QString& cell) const { return depth(cell) < m_levels; }
    static std::vector<QString> children(const QString& cell);

private:
    Box m_area;
    int m_rows = 1, m_cols = 1;
    double m_rootLat = 0, m_rootLng = 0; // a root's span in degrees
    int m_levels = 0;
};

// How many cells of minCell metres high (and kAspect times as wide) cover the area; the bound --max-cells keeps.
qint64 smallestCellsFor(const Box& area, int minCellMetres);
// How many squares of this many metres cover the area.
qint64 uniformCellsFor(const Box& area, int cellMetres);

} // namespace areaCells
