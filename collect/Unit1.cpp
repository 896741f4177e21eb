/*
 * Builds the collector window: a WebEngineBrowser on the shared profile that observes every
 * request, asks for Chinese pages, sends bridge messages to pageBridge's collector handler, fills
 * the window without margins and is centred at 1296 by 805.
 */
#include "collect/Unit1.h"

#include "collect/WebEngineBrowser.h"
#include "collect/pageBridge.h"
#include "mainwin/windowPlacement.h"

#include <QVBoxLayout>
#include <QWebEngineView>

TForm1::TForm1(AppState& state, QWebEngineProfile* profile, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Corvid浏览器 (请确保你的电脑能访问谷歌地图)"));

    BrowserOptions options;
    options.observeRequests = true;
    options.acceptLanguage = QByteArrayLiteral("zh-CN,zh;q=0.8");
    m_browser = new WebEngineBrowser(profile, options, this);
    m_browser->setObjectName(QStringLiteral("Chromium1"));
    m_browser->view()->setObjectName(QStringLiteral("Chromium1View"));
    m_browser->setMessageHandler(&pageBridge::handleCollectorMessage);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_browser->view());

    placeCentred(this, 1296, 805);
}
