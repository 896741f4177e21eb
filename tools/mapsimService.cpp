/*
 * Serves the simulated service through cpp-httplib. The constructor registers routes whose
 * handlers capture `this`, so the `Service` has to outlive the server's listening. The map page
 * and `/search` pass through `hasConsent` in the today page; unconsented requests are sent to the
 * consent host's `/m`, whose forms go through `/save` and `/consent/return` to set the SOCS cookie
 * on the map host. Every served answer raises `m_answers`, which is what `checkNow` uses to start
 * the traffic-check window. Handlers run on pool threads, so every counter is changed under
 * `m_mutex`, and the accessors return copies taken under it.
 */
#include "mapsimService.h"

#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <cstdio>
#include <thread>

namespace mapsim {

namespace {

// The content type of every HTML answer below.
constexpr const char* kHtml = "text/html; charset=utf-8";

// Today's map page: the search box as before, and the results in a scrolling feed that asks for the next 20
// places when it is scrolled to its end; after the last page the feed ends with a text.
QByteArray todayPage()
{
    // The feed loads again when scrolled to within 40 pixels of its end. It sends `offset` as !8i
    // and the page size 20 as !7i in pb, which `search` reads back through `pbValue`. `generation`
    // makes replies to an earlier search get dropped. The end text appears after a short page or
    // once 120 places are shown.
    return QByteArrayLiteral(R"HTML(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>Map (simulated, today)</title>
<style>
body { font-family: sans-serif; margin: 0; display: flex; height: 100vh; }
#side { width: 420px; border-right: 1px solid #ccc; display: flex; flex-direction: column; }
#searchform { padding: 12px; }
#pane { flex: 1; min-height: 0; display: flex; }
div[role="feed"] { flex: 1; overflow-y: auto; }
div[role="article"] { height: 72px; padding: 6px 12px; border-bottom: 1px solid #eee; box-sizing: border-box; }
.spinner { height: 40px; background: #f4f4f4; }
.end { padding: 16px; color: #666; text-align: center; }
#map { flex: 1; background: repeating-linear-gradient(45deg, #e8f0e0, #e8f0e0 20px, #dde8d4 20px, #dde8d4 40px); }
</style></head>
<body><div id="side">
<form id="searchform"><input id="searchboxinput" name="q" aria-label="搜索地图" autocomplete="off">
<button id="searchbox-searchbutton" type="submit" aria-label="搜索">搜索</button></form>
<div id="pane"></div>
</div><div id="map"></div>
<script>
var query = '', offset = 0, loading = false, ended = false, feed = null, generation = 0;
function readReply(body) {
  body = body.split('/*""*/').join('');
  var text = body.indexOf(")]}'") === 0 ? body : JSON.parse(body).d;
  var r = JSON.parse(text.substring(4));
  if (r[0] && r[0][1]) { return r[0][1].map(function (e) { return e[14]; }); }
  return (r[64] || []).map(function (e) { return e[1]; });
}
// The map's place and zoom from the address (/maps/@<lat>,<lng>,<zoom>z), else the city's middle; the viewport
// is the whole window, as the map lies under the side panel; !1d is the height it shows, in metres.
function viewport(off) {
  var at = /@(-?[0-9.]+),(-?[0-9.]+),([0-9.]+)z/.exec(location.pathname);
  var lat = at ? parseFloat(at[1]) : 37.9838, lng = at ? parseFloat(at[2]) : 23.7275, zoom = at ? parseFloat(at[3]) : 13.1;
  var w = window.innerWidth, h = window.innerHeight;
  var metres = 156543.03392 * Math.cos(lat * Math.PI / 180) / Math.pow(2, zoom) * h;
  return '!4m12!1m3!1d' + metres.toFixed(1) + '!2d' + lng + '!3d' + lat + '!3m2!1i' + w + '!2i' + h +
         '!4f13.1!7i20!8i' + off;
}
function load() {
  loading = true;
  var gen = generation;
  var spinner = document.createElement('div');
  spinner.className = 'spinner';
  spinner.setAttribute('role', 'progressbar');
  feed.appendChild(spinner);
  var url = '/search?tbm=map&authuser=0&hl=zh-CN&gl=gr&pb=' + viewport(offset) + '&q=' + encodeURIComponent(query);
  fetch(url, {credentials: 'include'}).then(function (res) {
    if (!res.ok) { throw new Error('HTTP ' + res.status); }
    return res.text();
  }).then(function (body) {
    if (gen !== generation) { return; }
    spinner.remove();
    var places = readReply(body);
    places.forEach(function (p) {
      var wrap = document.createElement('div');
      var a = document.createElement('div');
      a.setAttribute('role', 'article');
      a.setAttribute('aria-label', p[11]);
      a.textContent = p[11] + ' \u2014 ' + (p[39] || '');
      wrap.appendChild(a);
      feed.appendChild(wrap);
    });
    offset += places.length;
    loading = false;
    if (places.length < 20 || offset >= 120) { // the service shows at most 120 places of a search
      ended = true;
      var end = document.createElement('div');
      end.className = 'end';
      end.innerHTML = '<span>\u60a8\u5df2\u770b\u5b8c\u5168\u90e8\u7ed3\u679c\u3002</span>';
      feed.appendChild(end);
    }
  }).catch(function () { spinner.remove(); loading = false; });
}
document.getElementById('searchform').addEventListener('submit', function (ev) {
  ev.preventDefault();
  query = document.getElementById('searchboxinput').value;
  offset = 0; ended = false; ++generation;
  var pane = document.getElementById('pane');
  pane.innerHTML = '';
  feed = document.createElement('div');
  feed.setAttribute('role', 'feed');
  feed.setAttribute('aria-label', '\u201c' + query + '\u201d\u7684\u641c\u7d22\u7ed3\u679c');
  feed.addEventListener('scroll', function () {
    if (!loading && !ended && feed.scrollTop + feed.clientHeight >= feed.scrollHeight - 40) { load(); }
  });
  pane.appendChild(feed);
  load();
});
</script></body></html>)HTML");
}

// HTML-escapes the text so that the continue address can sit inside a value="" attribute.
QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

// The wall a new profile meets first: forms posting to /save with hidden inputs, reject first.
QByteArray consentPage(const QString& consentHost, const QString& continueUrl)
{
    // The same hidden fields go into both forms, so reject and accept differ only in `set_eom`.
    const QString hidden = QStringLiteral(
        "<input type=\"hidden\" name=\"gl\" value=\"GR\"><input type=\"hidden\" name=\"m\" value=\"0\">"
        "<input type=\"hidden\" name=\"app\" value=\"0\"><input type=\"hidden\" name=\"pc\" value=\"m\">"
        "<input type=\"hidden\" name=\"continue\" value=\"%1\"><input type=\"hidden\" name=\"x\" value=\"6\">"
        "<input type=\"hidden\" name=\"bl\" value=\"boq_identityfrontenduiserver_20240521.08_p0\">"
        "<input type=\"hidden\" name=\"hl\" value=\"zh-CN\"><input type=\"hidden\" name=\"src\" value=\"1\">"
        "<input type=\"hidden\" name=\"cm\" value=\"2\"><input type=\"hidden\" name=\"set_sc\" value=\"true\">"
        "<input type=\"hidden\" name=\"set_aps\" value=\"true\">")
                               .arg(escaped(continueUrl));
    const QString action = QStringLiteral("http://%1/save").arg(consentHost);
    // The multi-argument `arg` fills %1 to %4 in one pass, so a '%' inside the hidden fields or
    // the continue address is never substituted again.
    return QStringLiteral(
               "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>在继续之前</title></head>"
               "<body><h1>在您继续使用地图服务之前</h1><p>我们使用 Cookie 和数据来提供和维护服务……</p>"
               "<form action=\"%1\" method=\"POST\">%2<input type=\"hidden\" name=\"set_eom\" value=\"true\">"
               "<button type=\"submit\" aria-label=\"全部拒绝\">全部拒绝</button></form>"
               "<form action=\"%1\" method=\"POST\">%2<input type=\"hidden\" name=\"set_eom\" value=\"false\">"
               "<button type=\"submit\" aria-label=\"全部接受\">全部接受</button></form>"
               "<form action=\"http://%3/d\" method=\"GET\"><input type=\"hidden\" name=\"continue\" value=\"%4\">"
               "<button type=\"submit\">更多选项</button></form></body></html>")
        .arg(action, hidden, consentHost, escaped(continueUrl))
        .toUtf8();
}

QByteArray sorryPage()
{
    // The callers send this with status 429.
    return QByteArrayLiteral(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Sorry...</title></head><body>"
        "<div id=\"captcha-form\"><p>Our systems have detected unusual traffic from your computer network.</p>"
        "<div class=\"g-recaptcha\" data-sitekey=\"simulated\">(a check for a person, not solvable here)</div>"
        "</div></body></html>");
}

// The pb parameter's value for `key` ("!8i20" → 20 for "8i"); `fallback` when it is not there.
int pbValue(const std::string& pb, const char* key, int fallback)
{
    // Takes the first "!<key><digits>": for pb "…!7i20!8i40", the key "8i" gives 40. A key with no
    // digits after it gives `fallback`.
    const QRegularExpression re(QStringLiteral("!%1(\\d+)").arg(QLatin1String(key)));
    const QRegularExpressionMatch m = re.match(QString::fromStdString(pb));
    return m.hasMatch() ? m.captured(1).toInt() : fallback;
}

bool fromBrowser(const httplib::Request& req)
{
    // Only user agents carrying one of these two markers count as browsers. Every other request is
    // treated as the program's own fetch, and `search` counts those.
    const std::string agent = req.get_header_value("User-Agent");
    return agent.find("QtWebEngine") != std::string::npos || agent.find("Chrome/") != std::string::npos;
}

} // namespace

PageKind pageFromName(const QString& name)
{
    // Only "today" picks the today page; anything else gives Classic.
    return name == QLatin1String("today") ? PageKind::Today : PageKind::Classic;
}

// In the today page the map answers on its own host name, separate from the consent host, so the
// cookie set on the map host stays there. The classic page uses the plain address.
Service::Service(httplib::Server& server, int port, ServiceOptions options)
    : m_options(std::move(options))
    , m_port(port)
    , m_mapHost(m_options.page == PageKind::Today ? QStringLiteral("maps.localhost:%1").arg(port)
                                                  : QStringLiteral("127.0.0.1:%1").arg(port))
    , m_consentHost(QStringLiteral("consent.localhost:%1").arg(port))
{
    const bool today = m_options.page == PageKind::Today;
    // Matches /maps and /maps/@lat,lng,zoomz. Only a consented browser can meet the check. An
    // unconsented one goes to the wall even while the check runs.
    server.Get(R"(/maps(/@[-0-9.,z]+)?)", [this, today](const httplib::Request& req, httplib::Response& res) {
        if (today && hasConsent(req) && checkNow()) {
            // The redirect's continue value is the whole map address of this request,
            // percent-encoded so that it stays one query value.
            res.set_redirect(QStringLiteral("/sorry/index?continue=%1")
                                 .arg(QString::fromUtf8(QUrl::toPercentEncoding(QStringLiteral("http://%1%2").arg(
                                     m_mapHost, QString::fromStdString(req.target)))))
                                 .toStdString());
            return;
        }
        if (today && !hasConsent(req)) {
            sendToWall(req, res);
            return;
        }
        // Only pages actually served are counted toward `checkAfter`.
        countAnswer();
        res.set_content((today ? todayPage() : mapPage()).toStdString(), kHtml);
    });
    server.Get("/search", [this](const httplib::Request& req, httplib::Response& res) { search(req, res); });
    // A place's reply, as the page asks for it when a place is opened, and the place's own page.
    server.Get("/maps/preview/place", [this](const httplib::Request& req, httplib::Response& res) { place(req, res, false); });
    server.Get(R"(/maps/place/.*)", [this](const httplib::Request& req, httplib::Response& res) { place(req, res, true); });
    // Served with 429 even when reached by the redirect from the map page.
    server.Get("/sorry/index", [](const httplib::Request&, httplib::Response& res) {
        res.status = 429;
        res.set_content(sorryPage().toStdString(), kHtml);
    });
    // The wall, on its own host name.
    server.Get("/m", [this](const httplib::Request& req, httplib::Response& res) {
        res.set_content(consentPage(m_consentHost, QString::fromStdString(req.get_param_value("continue"))).toStdString(),
                        kHtml);
    });
    // The choice: back through the map host, which keeps it as a cookie of its own.
    server.Post("/save", [this](const httplib::Request& req, httplib::Response& res) {
        // The first form on the wall sends set_eom=true, so true means reject.
        const bool reject = req.get_param_value("set_eom") == "true";
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Counted by the names "reject" and "accept", which `consentChoices` looks up.
            ++m_choices[reject ? "reject" : "accept"];
        }
        // Fixed cookie values, one per choice. `hasConsent` only checks that a SOCS cookie exists,
        // so either value passes.
        const QString value = reject ? QStringLiteral("CAESEwgDEgk2MjQ5NzQ0NjIaAnpoIAEaBgiA_reject")
                                     : QStringLiteral("CAISEwgDEgk2MjQ5NzQ0NjIaAnpoIAEaBgiA_accept");
        QUrlQuery back;
        back.addQueryItem(QStringLiteral("socs"), value);
        back.addQueryItem(QStringLiteral("continue"), QString::fromStdString(req.get_param_value("continue")));
        // 303 makes the browser follow with a GET to the map host, and that host's
        // `/consent/return` sets the cookie under its own name.
        res.set_redirect(
            QStringLiteral("http://%1/consent/return?%2").arg(m_mapHost, back.toString(QUrl::FullyEncoded)).toStdString(),
            303);
    });
    server.Get("/consent/return", [](const httplib::Request& req, httplib::Response& res) {
        // Path=/ makes the cookie go with every map-host path, including /search and the place
        // routes.
        res.set_header("Set-Cookie", "SOCS=" + req.get_param_value("socs") + "; Path=/; Max-Age=34190000; SameSite=Lax");
        const QUrl next(QString::fromStdString(req.get_param_value("continue")));
        // Falls back to /maps when the continue value does not form a valid URL.
        res.set_redirect(next.isValid() ? next.toString(QUrl::FullyEncoded).toStdString() : std::string("/maps"));
    });
    // The world's truth, for tests and benchmarks only: every place of the query's category and where it lies.
    server.Get("/test-only/truth", [this](const httplib::Request& req, httplib::Response& res) {
        // Without a world there is nothing to tell.
        if (!m_options.world) {
            res.status = 404;
            return;
        }
        QJsonArray places;
        // Each entry is [place id, latitude, longitude, title], in the order the world returns
        // them.
        for (const WorldPlace* p : m_options.world->truth(QString::fromStdString(req.get_param_value("q")))) {
            const Listing l = m_options.world->listing(*p, siteBase());
            places.append(QJsonArray{l.extras.placeId, p->lat, p->lng, l.title});
        }
        res.set_content(QJsonDocument(places).toJson(QJsonDocument::Compact).toStdString(), "application/json");
    });
    // The digits name the farm site. The optional trailing slash serves the same home page that
    // the redirect-wrapped websites point at.
    server.Get(R"(/site/(\d+)/?)", [this](const httplib::Request& req, httplib::Response& res) {
        res.set_content(sitePage(std::stoi(req.matches[1]), siteBase(), false).toStdString(), kHtml);
    });
    server.Get(R"(/site/(\d+)/contact)", [this](const httplib::Request& req, httplib::Response& res) {
        res.set_content(sitePage(std::stoi(req.matches[1]), siteBase(), true).toStdString(), kHtml);
    });
}

// In the today page an unconsented request goes to the wall first. Its fetch is not counted in
// `m_placeFetches`.
void Service::place(const httplib::Request& req, httplib::Response& res, bool page)
{
    const bool today = m_options.page == PageKind::Today;
    if (today && !hasConsent(req)) {
        sendToWall(req, res);
        return;
    }
    // The feature id: "!1s0x…:0x…" in pb (or in the place page's data).
    static const QRegularExpression featureId(QStringLiteral("!1s(0x[0-9a-fA-F]+:0x[0-9a-fA-F]+)"));
    // Decoded first, because the '!' and ':' of the id may arrive percent-encoded.
    const QString target = QUrl::fromPercentEncoding(QByteArray::fromStdString(req.target));
    const QRegularExpressionMatch m = featureId.match(target);
    if (!m.hasMatch()) {
        res.status = 400;
        return;
    }
    const QString dataId = m.captured(1);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counted before the delay and the faults, so failed fetches are counted too.
        ++m_placeFetches[dataId.toStdString()];
    }
    if (m_options.placeDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(m_options.placeDelayMs));
    // Only the Cut fault is chosen when `placeFault` gives it: placeReplyFor is built in full and
    // then cut.
    switch (placeFault(dataId)) {
    case PlaceFault::WallPage:
        // The wall page comes with status 200, so a fetcher has to spot it by its content.
        res.set_content(consentPage(m_consentHost, QString()).toStdString(), kHtml);
        return;
    case PlaceFault::Cut: {
        const QByteArray reply = placeReplyFor(dataId);
        // Half the reply bytes: a 1000-byte reply is cut to its first 500, which leaves the JSON
        // unfinished.
        res.set_content(reply.left(reply.size() / 2).toStdString(), "application/json; charset=UTF-8");
        return;
    }
    case PlaceFault::None:
        break;
    }
    const QByteArray reply = placeReplyFor(dataId);
    // The place page wraps the same reply in HTML. The preview route sends it as JSON.
    if (page)
        res.set_content(placePage(reply).toStdString(), kHtml);
    else
        res.set_content(reply.toStdString(), "application/json; charset=UTF-8");
}

// A copy taken under the lock, so the caller can read it while handlers keep counting.
std::map<std::string, int> Service::placeFetches() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_placeFetches;
}

QString Service::mapUrl() const
{
    return QStringLiteral("http://%1/maps").arg(m_mapHost);
}

// The host and path without a scheme, for matching request addresses.
QString Service::searchMatch() const
{
    return m_mapHost + QStringLiteral("/search");
}

QString Service::siteBase() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

// Keyed by "query@start" for each search the program made.
std::map<std::string, int> Service::refetches() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_refetches;
}

// Keyed by the query, the viewport's four edges at six decimals, and the start.
std::map<std::string, int> Service::viewportRefetches() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_viewportSearches;
}

int Service::refetchesSentToWall() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sentToWall;
}

int Service::refetchesChecked() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_checked;
}

// 0 for a choice never made.
int Service::consentChoices(const std::string& choice) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_choices.find(choice);
    return it == m_choices.end() ? 0 : it->second;
}

// Reports the check window without starting it, unlike `checkNow`.
bool Service::checking() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_checkStarted && std::chrono::steady_clock::now() - m_checkStart < std::chrono::seconds(m_options.checkForSeconds);
}

// Starts a window at once, whatever `checkAfter` and the answer count are.
void Service::startCheck()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_checkStarted = true;
    m_checkStart = std::chrono::steady_clock::now();
}

bool Service::hasConsent(const httplib::Request& req) const
{
    // With the wall off, every request counts as consented. With it on, any cookie header
    // containing "SOCS=" passes, whatever its value.
    return !m_options.consentWall || req.get_header_value("Cookie").find("SOCS=") != std::string::npos;
}

// Starts the window once the answer count reaches `checkAfter`. With --check-after 5 --check-for
// 60, the first call after the fifth answer opens a 60-second window. Answers refused during the
// window are not counted. `m_checkStarted` stays set, so no second window opens afterwards.
bool Service::checkNow()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_checkStarted && m_options.checkAfter > 0 && m_answers >= m_options.checkAfter) {
        m_checkStarted = true;
        m_checkStart = std::chrono::steady_clock::now();
    }
    return m_checkStarted && std::chrono::steady_clock::now() - m_checkStart < std::chrono::seconds(m_options.checkForSeconds);
}

void Service::countAnswer()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_answers;
}

void Service::sendToWall(const httplib::Request& req, httplib::Response& res) const
{
    QUrlQuery wall;
    // The continue value is this request's full map-host address, so the choice leads back to it.
    wall.addQueryItem(QStringLiteral("continue"), QStringLiteral("http://%1%2").arg(m_mapHost, QString::fromStdString(req.target)));
    for (const auto& [key, value] : {std::pair{"gl", "GR"}, {"m", "0"}, {"pc", "m"}, {"uxe", "eomtm"}, {"hl", "zh-CN"}, {"src", "1"}})
        wall.addQueryItem(QLatin1String(key), QLatin1String(value));
    // QUrlQuery leaves '&' and '=' of the continue address alone unless told.
    QString query = wall.toString(QUrl::FullyEncoded);
    // An ordinary redirect to the wall on the consent host.
    res.set_redirect(QStringLiteral("http://%1/m?%2").arg(m_consentHost, query).toStdString());
}

void Service::search(const httplib::Request& req, httplib::Response& res)
{
    const bool today = m_options.page == PageKind::Today;
    const bool ours = !fromBrowser(req);
    const std::string q = req.get_param_value("q");
    // The today page reads the offset from !8i in pb, and the classic page from `start`. A missing
    // value gives 0.
    const int start = today ? pbValue(req.get_param_value("pb"), "8i", 0)
                            : QString::fromStdString(req.get_param_value("start")).toInt();
    // The page size from !7i, held between 1 and 20: !7i50 gives 20 and !7i0 gives 1.
    const int size = today ? qBound(1, pbValue(req.get_param_value("pb"), "7i", kPageSize), kPageSize) : kPageSize;
    // The wall comes before the check, so an unconsented fetch never meets the 429.
    if (today && !hasConsent(req)) {
        if (ours) {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_sentToWall;
        }
        sendToWall(req, res);
        return;
    }
    // The check answer and its count come before the delay, so a checked search is answered at
    // once.
    if (today && checkNow()) {
        if (ours) {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_checked;
        }
        res.status = 429;
        res.set_content(sorryPage().toStdString(), kHtml);
        return;
    }
    // bounded(n) gives 0 to n − 1, so the +1 includes the maximum: 200-500 sleeps 200 to 500 ms.
    // The sleep holds the worker thread.
    if (m_options.delayMaxMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(
            m_options.delayMinMs +
            static_cast<int>(QRandomGenerator::global()->bounded(m_options.delayMaxMs - m_options.delayMinMs + 1))));
    const QString query = QString::fromStdString(q);
    GeoBox view;
    // Used only in the today page, with a world, and only when pb yields a viewport. Otherwise the
    // search falls through to the generated listings.
    if (today && m_options.world && viewportFromPb(req.get_param_value("pb"), view)) {
        // The world's places inside the viewport, best first, at most the service's cap.
        std::vector<Listing> found;
        for (const WorldPlace* p : m_options.world->search(query, view, kTodayMost))
            found.push_back(m_options.world->listing(*p, siteBase()));
        if (ours) {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The same "query@start" key as the generated-listings path below, so `refetches`
            // counts both kinds of search.
            ++m_refetches[q + "@" + std::to_string(start)];
            char where[96];
            std::snprintf(where, sizeof where, "%.6f,%.6f,%.6f,%.6f@%d", view.minLat, view.minLng, view.maxLat, view.maxLng, start);
            ++m_viewportSearches[q + " " + where];
        }
        countAnswer();
        res.set_content(reply(found, start, size, m_options.form).toStdString(), "application/json; charset=UTF-8");
        return;
    }
    int total = m_options.totalFor ? m_options.totalFor(query) : m_options.total;
    // The today page shows at most `kTodayMost` places of a search.
    if (today)
        total = qMin(total, kTodayMost);
    // The listings are rebuilt for every request. Because `listingsFor` is deterministic,
    // successive pages of one search still fit together.
    const auto all = listingsFor(query, siteBase(), total);
    if (ours) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_refetches[q + "@" + std::to_string(start)];
    }
    countAnswer();
    res.set_content(reply(all, start, size, m_options.form).toStdString(), "application/json; charset=UTF-8");
}

} // namespace mapsim
