#pragma once

#include "core/base/Browser.h"

#include <QByteArray>
#include <QPointer>
#include <QWebEngineView>

class QWebEngineProfile;
class QWidget;
class BrowserPage;
class ProfileCookies;
class RequestObserver;

struct BrowserOptions
{
    // Report every request the page makes through requestSeen.
    bool observeRequests = false;
    // Continue past certificate errors instead of refusing the page.
    bool acceptCertificateErrors = false;
    // Accept-Language sent with this browser's requests; empty keeps the engine's.
    QByteArray acceptLanguage;
};

// The embedded browser on QtWebEngine: one view with one page in the profile it is given.
// JavaScript dialogs are never shown.
class WebEngineBrowser : public Browser
{
    Q_OBJECT
public:
    WebEngineBrowser(QWebEngineProfile* profile, const BrowserOptions& options, QWidget* parentWidget);

    QWebEngineView* view() const { return m_view.data(); }

    void loadUrl(const QUrl& url) override;
    void executeScript(const QString& script) override;
    void evaluateScript(const QString& script, ResultVisitor visitor) override;
    void requestSource(SourceVisitor visitor) override;
    void goBack() override;
    void goForward() override;
    void reload() override;
    QUrl currentUrl() const override;
    void stopLoading() override;
    ProcessMemory pageMemory() const override;
    QByteArray cookieHeader(const QUrl& url) const override;
    void refreshCookies(std::function<void()> done) override;

private:
    friend class BrowserPage;
    friend class RequestObserver;
    void onConsoleLine(const QString& line);

    QPointer<QWebEngineView> m_view; // owned by the window
    BrowserPage* m_page;
    RequestObserver* m_observer = nullptr;
    QPointer<ProfileCookies> m_cookies;
};

// The browser of a window: named Chromium1 (its view Chromium1View) and answering the page bridge with the
// window's handler, the same in the collector and in the hidden loader. The window lays the view out.
WebEngineBrowser* createChromium1(QWebEngineProfile* profile, const BrowserOptions& options,
                                  Browser::MessageHandler bridgeHandler, QWidget* window);

// A window that has not been shown applies neither its size nor its layouts to its children, so a browser
// in it would lay pages out at a new widget's 100 × 30 pixels. Hands the window's size down through its
// layouts now, as showing it would, and leaves it hidden. Call it once the window has its designed size.
void layOutHiddenWindow(QWidget* window);
