/*
 * Hands the e-mail pass a factory of hidden browsers that share this object's private profile.
 * Each call builds a window that is never shown and is laid out at 1740 × 1122, with a browser
 * that accepts certificate errors.
 */
#include "gui/email/fastPassLanes.h"

#include "gui/browser/WebEngineBrowser.h"

#include <QPointer>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineView>

HiddenBrowserLanes::HiddenBrowserLanes(QObject* parent) : QObject(parent), m_profile(new QWebEngineProfile(this)) {}

HiddenBrowserLanes::~HiddenBrowserLanes() = default;

BrowserFactory HiddenBrowserLanes::factory()
{
    QPointer<QWebEngineProfile> profile(m_profile);
    return [profile]() -> std::unique_ptr<Browser> {
        // Once the profile is gone, the factory returns null.
        if (!profile)
            return nullptr;
        auto* window = new QWidget;
        window->setObjectName(QStringLiteral("FastPassLane"));
        BrowserOptions options;
        options.acceptCertificateErrors = true; // company websites with broken certificates are still read
        auto* browser = new WebEngineBrowser(profile, options, window);
        // The lane owns the browser; its window goes with it.
        browser->setParent(nullptr);
        QObject::connect(browser, &QObject::destroyed, window, [window] { window->deleteLater(); });
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(2, 2, 2, 2);
        layout->addWidget(browser->view());
        window->resize(1740, 1122);
        layOutHiddenWindow(window);
        return std::unique_ptr<Browser>(browser);
    };
}
