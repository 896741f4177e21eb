/*
 * Implements Browser on QtWebEngine, with one BrowserPage shown in a view that belongs to the
 * window. The page sends its events back: console lines go to onConsoleLine and on to the page
 * bridge, load starts and ends are emitted again as loadStarted and loadEnded, and each load end
 * first refreshes the profile's cookie mirror. Script results and page source arrive later and are
 * dropped if the browser has been deleted by then. layOutHiddenWindow gives a window that is never
 * shown the layout that showing would give it.
 */
#include "gui/browser/WebEngineBrowser.h"

#include "core/collect/pageBridge.h"
#include "gui/browser/profileCookies.h"

#include <QCoreApplication>
#include <QFile>
#include <QLayout>
#include <QPointer>
#include <QResizeEvent>
#include <QWebEngineCertificateError>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

class BrowserPage : public QWebEnginePage
{
public:
    BrowserPage(QWebEngineProfile* profile, WebEngineBrowser* owner)
        : QWebEnginePage(profile, owner)
        , m_owner(owner)
    {
    }

protected:
    // Pages may open dialogs; none is ever shown and none blocks the browser.
    void javaScriptAlert(const QUrl&, const QString&) override {}
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }

    // Console output is the page bridge's channel, so every message goes to the owner whatever its
    // level, and the owner keeps only the lines the bridge can decode.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&) override
    {
        m_owner->onConsoleLine(message);
    }

private:
    WebEngineBrowser* m_owner;
};

// Installed only when needed. It puts the fixed Accept-Language on each request the page makes,
// and when report is set it emits requestSeen through the owner for each one.
class RequestObserver : public QWebEngineUrlRequestInterceptor
{
public:
    RequestObserver(WebEngineBrowser* owner, QByteArray acceptLanguage, bool report)
        : QWebEngineUrlRequestInterceptor(owner)
        , m_owner(owner)
        , m_acceptLanguage(std::move(acceptLanguage))
        , m_report(report)
    {
    }

    // Page-level interceptors run on the main thread.
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        if (!m_acceptLanguage.isEmpty())
            info.setHttpHeader(QByteArrayLiteral("Accept-Language"), m_acceptLanguage);
        if (m_report)
            Q_EMIT m_owner->requestSeen(info.requestUrl());
    }

private:
    WebEngineBrowser* m_owner;
    QByteArray m_acceptLanguage;
    bool m_report;
};

// The view's parent is the window, which deletes it and lays it out. The page's parent is this
// browser, and the view only shows it.
WebEngineBrowser::WebEngineBrowser(QWebEngineProfile* profile, const BrowserOptions& options, QWidget* parentWidget)
    : Browser(parentWidget)
    , m_view(new QWebEngineView(parentWidget))
    , m_page(new BrowserPage(profile, this))
{
    // A browser whose requests are fetched again keeps a mirror of its profile's cookies for those fetches.
    if (options.observeRequests)
        m_cookies = ProfileCookies::of(profile);
    if (options.observeRequests || !options.acceptLanguage.isEmpty()) {
        m_observer = new RequestObserver(this, options.acceptLanguage, options.observeRequests);
        m_page->setUrlRequestInterceptor(m_observer);
    }
    // The flag is copied into the handler because options is a reference that the handler would
    // outlive.
    const bool acceptCertificates = options.acceptCertificateErrors;
    connect(m_page, &QWebEnginePage::certificateError, this, [acceptCertificates](QWebEngineCertificateError error) {
        if (acceptCertificates)
            error.acceptCertificate();
        else
            error.rejectCertificate();
    });
    // The loading information carries the address being loaded; requestedUrl() may still be the previous one.
    connect(m_page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus)
            Q_EMIT loadStarted(info.url());
    });
    // refreshCookies only starts a store reload and a document.cookie read, whose results come
    // back later. loadEnded is emitted at once, with ok false for a failed load.
    connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        refreshCookies([] {});
        Q_EMIT loadEnded(m_page->url(), ok);
    });
    m_view->setPage(m_page);
    // This first load also ends in loadEnded with about:blank, so listeners connected after
    // construction see one load end before any address they load.
    m_page->load(QUrl(QStringLiteral("about:blank")));
}

namespace {

// What showing does to a widget and its children, parents first: a widget's resize event and layout give
// its children their geometry.
void applyPendingLayout(QWidget* widget)
{
    // A widget that was never shown still has a pending resize event. Sending it now with an
    // invalid old size does what show() would, and clearing the flag stops Qt from sending it
    // again.
    if (widget->testAttribute(Qt::WA_PendingResizeEvent)) {
        QResizeEvent resize(widget->size(), QSize());
        QCoreApplication::sendEvent(widget, &resize);
        widget->setAttribute(Qt::WA_PendingResizeEvent, false);
    }
    if (QLayout* layout = widget->layout())
        layout->activate();
    // Child windows are skipped because they keep their own geometry.
    for (QObject* child : widget->children())
        if (auto* childWidget = qobject_cast<QWidget*>(child); childWidget && !childWidget->isWindow())
            applyPendingLayout(childWidget);
}

} // namespace

void layOutHiddenWindow(QWidget* window)
{
    applyPendingLayout(window);
}

void WebEngineBrowser::loadUrl(const QUrl& url)
{
    m_page->load(url);
}

void WebEngineBrowser::executeScript(const QString& script)
{
    m_page->runJavaScript(script, QWebEngineScript::MainWorld);
}

void WebEngineBrowser::evaluateScript(const QString& script, ResultVisitor visitor)
{
    // The callback can run after this browser is deleted. The QPointer is then null and visitor
    // never runs.
    QPointer<WebEngineBrowser> self(this);
    m_page->runJavaScript(script, QWebEngineScript::MainWorld, [self, visitor = std::move(visitor)](const QVariant& v) {
        if (self)
            visitor(v);
    });
}

void WebEngineBrowser::requestSource(SourceVisitor visitor)
{
    QPointer<WebEngineBrowser> self(this);
    m_page->toHtml([self, visitor = std::move(visitor)](const QString& html) {
        if (self)
            visitor(html);
    });
}

void WebEngineBrowser::goBack()
{
    m_page->triggerAction(QWebEnginePage::Back);
}

void WebEngineBrowser::goForward()
{
    m_page->triggerAction(QWebEnginePage::Forward);
}

void WebEngineBrowser::reload()
{
    m_page->triggerAction(QWebEnginePage::Reload);
}

QUrl WebEngineBrowser::currentUrl() const
{
    return m_page->url();
}

void WebEngineBrowser::stopLoading()
{
    m_page->triggerAction(QWebEnginePage::Stop);
}

Browser::ProcessMemory WebEngineBrowser::pageMemory() const
{
    // The renderer's anonymous resident memory: its heaps, the documents and the resources it holds. Read from
    // /proc/<pid>/status, which costs no walk over the process's pages.
    ProcessMemory memory;
    // A pid of 0 or less means there is no renderer process to read, so an empty result is
    // returned.
    memory.pid = m_page->renderProcessPid();
    if (memory.pid <= 0)
        return {};
    QFile status(QStringLiteral("/proc/%1/status").arg(memory.pid));
    if (!status.open(QIODevice::ReadOnly))
        return {};
    // For a line "RssAnon:   12345 kB", dropping the 8-character tag, trimming and taking the
    // first space-separated field gives 12345. Without such a line, kb keeps its default.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("RssAnon:"))
            memory.kb = line.mid(8).trimmed().split(' ').value(0).toLongLong();
    return memory;
}

QByteArray WebEngineBrowser::cookieHeader(const QUrl& url) const
{
    return m_cookies ? m_cookies->headerFor(url) : QByteArray();
}

void WebEngineBrowser::refreshCookies(std::function<void()> done)
{
    const QUrl url = m_page->url();
    // The "http" prefix covers https too. For about:blank and other schemes, or with no mirror,
    // done runs at once.
    if (!m_cookies || !url.scheme().startsWith(QLatin1String("http"))) {
        done();
        return;
    }
    // Cookies from reload arrive later through the store's signals, while the page's readable
    // cookies are filed here under its host. If the mirror has gone with its profile, done still
    // runs.
    m_cookies->reload();
    m_page->runJavaScript(QStringLiteral("document.cookie"),
                          [cookies = m_cookies, host = url.host(), done = std::move(done)](const QVariant& v) {
                              if (cookies)
                                  cookies->setPageCookies(host, v.toString());
                              done();
                          });
}

void WebEngineBrowser::onConsoleLine(const QString& line)
{
    // Lines the bridge cannot decode are ordinary console output and are dropped.
    if (auto message = pageBridge::decodeConsoleLine(line))
        deliverMessage(*message);
}

WebEngineBrowser* createChromium1(QWebEngineProfile* profile, const BrowserOptions& options,
                                  Browser::MessageHandler bridgeHandler, QWidget* window)
{
    auto* browser = new WebEngineBrowser(profile, options, window);
    browser->setObjectName(QStringLiteral("Chromium1"));
    browser->view()->setObjectName(QStringLiteral("Chromium1View"));
    browser->setMessageHandler(std::move(bridgeHandler));
    return browser;
}
