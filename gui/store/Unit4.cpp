/*
 * Hosts a hidden browser window for lane 4 of the e-mail pass. The constructor builds a view that
 * accepts certificate errors, sends page messages to pageBridge::handleLoaderMessage and hands the
 * window to layOutHiddenWindow. Each finished load is reported to the e-mail pass, if one is
 * attached. Then the page script library is read from the working directory and run in the page.
 */
#include "gui/store/Unit4.h"

#include "gui/collect/WebEngineBrowser.h"
#include "core/collect/pageBridge.h"
#include "core/base/MyFunction.h"
#include "core/base/Paths.h"
#include "gui/mainwin/Unit2.h"
#include "core/store/emailHarvester.h"

#include <QDir>
#include <QVBoxLayout>
#include <QWebEngineView>

TForm4::TForm4(const Paths& paths, QWebEngineProfile* profile, TForm2& mainWindow, QWidget* parent)
    : QWidget(parent)
    , m_paths(paths)
    , m_mainWindow(mainWindow)
{
    setObjectName(QStringLiteral("Form4"));

    BrowserOptions options;
    options.acceptCertificateErrors = true; // company websites with broken certificates are still read
    m_browser = new WebEngineBrowser(profile, options, this);
    m_browser->setObjectName(QStringLiteral("Chromium1"));
    m_browser->view()->setObjectName(QStringLiteral("Chromium1View"));
    m_browser->setMessageHandler(&pageBridge::handleLoaderMessage);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(m_browser->view());

    // Only the success flag is passed on; the loaded URL is not used.
    connect(m_browser, &Browser::loadEnded, this, [this](const QUrl&, bool ok) { Chromium1LoadEnd(ok); });

    resize(1740, 1122);
    layOutHiddenWindow(this);
}

void TForm4::Chromium1LoadEnd(bool ok)
{
    m_mainWindow.log(QStringLiteral("Form4 Chromium1LoadEnd"));
    // The lane is told first, so the pass sees the load result even when the script library turns
    // out to be missing below.
    if (m_emailPass)
        m_emailPass->laneLoadEnded(4, ok);
    QString library;
    try {
        // A missing library throws; the status line then names the expected libs/jqlite path in
        // native separators, and no script runs on this page.
        library = MyFunction::loadPageScript(m_paths.workingDir);
    } catch (const std::exception&) {
        m_mainWindow.setStatus(
            QStringLiteral("缺少页面脚本库：找不到 %1")
                .arg(QDir::toNativeSeparators(QDir(m_paths.workingDir).filePath(QStringLiteral("libs/jqlite")))));
        return;
    }
    m_browser->executeScript(library);
}
