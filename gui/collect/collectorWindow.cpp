/*
 * Builds the collector window: a bar of buttons and two check boxes above a browser that sends a
 * Chinese Accept-Language and reports each request its page makes. The start button resolves the
 * fetch proxy and loads the map page, and each load end injects the page library. While
 * auto-collect is ticked, each reported place or search address is handed to the coordinator to
 * fetch again, together with the fetch proxy and the browser's cookies for that address. The
 * coordinator's refusals become status lines, and the auto-paging box is passed on to it.
 */
#include "gui/collect/collectorWindow.h"

#include "core/base/AppState.h"
#include "core/base/MyFunction.h"
#include "core/base/Paths.h"
#include "core/collect/dituGoogle.h"
#include "core/collect/mapService.h"
#include "core/collect/placeReply.h"
#include "core/collect/pageBridge.h"
#include "core/collect/pageLibrary.h"
#include "core/base/appSettings.h"
#include "gui/browser/WebEngineBrowser.h"
#include "gui/widgets/Boxes.h"
#include "gui/widgets/widgetHelpers.h"
#include "gui/widgets/windowPlacement.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWebEngineView>

TForm1::TForm1(AppState& state, const Paths& paths, QWebEngineProfile* profile, TOBJGoogle& tobjGoogle,
               QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_paths(paths)
    , m_tobjGoogle(tobjGoogle)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QCoreApplication::translate("TForm1", "Corvid浏览器 (请确保你的电脑能访问谷歌地图)"));

    auto* panel1 = named(new QWidget(this), "Panel1");
    panel1->setFixedHeight(41);
    auto* bitBtn1 = named(new QPushButton(QCoreApplication::translate("TForm1", "进入map"), panel1), "BitBtn1");
    bitBtn1->setFixedSize(widthFor(bitBtn1, bitBtn1->text(), 75), 25);
    bitBtn1->setStyleSheet(QStringLiteral("color: red;"));
    m_caijiCheckBox =
        named(new QCheckBox(QCoreApplication::translate("TForm1", "自动采集数据"), panel1), "caijiCheckBox");
    m_caijiCheckBox->setChecked(true);
    m_fanyeCheckBox = named(new QCheckBox(QCoreApplication::translate("TForm1", "自动翻页"), panel1), "fanyeCheckBox");
    m_fanyeCheckBox->setChecked(true);
    auto* forward = named(new QPushButton(QCoreApplication::translate("TForm1", "前进"), panel1), "Button5");
    auto* back = named(new QPushButton(QCoreApplication::translate("TForm1", "后退"), panel1), "Button2");
    auto* reload = named(new QPushButton(QCoreApplication::translate("TForm1", "刷新"), panel1), "Button6");
    for (QPushButton* b : {forward, back, reload})
        b->setFixedSize(widthFor(b, b->text(), 75), 25);
    // This hidden line edit holds the map page address that the start button loads.
    m_edit1 = named(new QLineEdit(mapService::mapPageUrl(), panel1), "Edit1");
    m_edit1->hide();

    auto* bar = new QHBoxLayout(panel1);
    bar->setContentsMargins(8, 8, 8, 8);
    bar->setSpacing(12);
    bar->addWidget(bitBtn1);
    bar->addWidget(m_caijiCheckBox);
    bar->addWidget(m_fanyeCheckBox);
    bar->addWidget(forward);
    bar->addWidget(back);
    bar->addWidget(reload);
    bar->addStretch(1);

    // observeRequests also gives the browser the profile's cookie mirror, which cookieHeader reads
    // when requests are handed on.
    BrowserOptions options;
    options.observeRequests = true;
    options.acceptLanguage = QByteArrayLiteral("zh-CN,zh;q=0.8");
    m_browser = createChromium1(profile, options, &pageBridge::handleCollectorMessage, this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(panel1);
    layout->addWidget(m_browser->view(), 1);

    connect(bitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(back, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(forward, &QPushButton::clicked, this, [this] { Button5Click(); });
    connect(reload, &QPushButton::clicked, this, [this] { Button6Click(); });
    connect(m_browser, &Browser::loadEnded, this, [this] { Chromium1LoadEnd(); });
    connect(m_browser, &Browser::requestSeen, this, [this](const QUrl& url) { Chromium1ResourceResponse(url); });
    connect(&m_tobjGoogle, &TOBJGoogle::serviceRefused, this,
            [this](const QString&, ServiceRefusal refusal, const QString& reason) { serviceRefused(refusal, reason); });
    // The coordinator's paging clock clicks on with the choice as it stands.
    m_tobjGoogle.setAutoPaging(m_fanyeCheckBox->isChecked());
    connect(m_fanyeCheckBox, &QCheckBox::toggled, this, [this](bool on) { m_tobjGoogle.setAutoPaging(on); });

    // The designed size is set before layOutHiddenWindow, which hands exactly this size down to
    // the browser view.
    placeCentred(this, 1296, 805);
    layOutHiddenWindow(this);
    // FormCreate runs last so that an edition title replaces the translated title set above.
    FormCreate();
}

void TForm1::FormCreate()
{
    if (MyFunction::editionId() != QLatin1String("corvid"))
        setWindowTitle(MyFunction::productTitle());
}

bool TForm1::autoCollect() const
{
    return m_caijiCheckBox->isChecked();
}

bool TForm1::autoPaging() const
{
    return m_fanyeCheckBox->isChecked();
}

void TForm1::BitBtn1Click()
{
    guarded(this, [this] {
        Q_EMIT collectionStarting();
        // collectionStarting and the work mode come first, so they stand even when resolving the
        // proxy stops the click before loading.
        m_state.workMode = AppState::MapCollection;
        // A port that is no number stops here, before the map is loaded.
        resolveFetchProxy(m_state, m_paths, &readSystemProxy);
        m_browser->loadUrl(QUrl(m_edit1->text()));
    });
}

void TForm1::Button2Click()
{
    m_browser->goBack();
}

void TForm1::Button5Click()
{
    m_browser->goForward();
}

void TForm1::Button6Click()
{
    m_browser->reload();
}

void TForm1::Chromium1LoadEnd()
{
    // Every load end gets the page library, about:blank included. A non-empty result is shown as
    // status text.
    const QString missing = injectPageLibrary(*m_browser, m_paths.pageLibrary());
    if (!missing.isEmpty())
        Q_EMIT statusText(missing);
}

void TForm1::serviceRefused(ServiceRefusal refusal, const QString& reason)
{
    // Nothing of that answer was stored; the user answers the service in this window, as a person must.
    switch (refusal) {
    case ServiceRefusal::TrafficCheck:
        Q_EMIT statusText(
            QCoreApplication::translate(
                "TForm1", "traffic check：地图服务要求在采集浏览器中完成验证，自动翻页等新的搜索结果到来再继续（%1）")
                .arg(reason));
        break;
    case ServiceRefusal::ConsentWall:
        Q_EMIT statusText(QCoreApplication::translate(
                              "TForm1", "consent wall：地图服务要求先在采集浏览器中做出选择，这一页没有保存（%1）")
                              .arg(reason));
        break;
    // OtherPage and None both get the plain not-saved line with the reason.
    case ServiceRefusal::OtherPage:
    case ServiceRefusal::None:
        Q_EMIT statusText(QCoreApplication::translate("TForm1", "这一页没有保存：%1").arg(reason));
        break;
    }
}

void TForm1::Chromium1ResourceResponse(const QUrl& url)
{
    // With auto-collect off the page still loads, but nothing is fetched again.
    if (!autoCollect())
        return;
    // A place the user opened: its place reply, captured like a search reply.
    if (placeReply::isPlaceAddress(url.toString())) {
        // FullyEncoded passes the address on as it was requested. The cookie header is the mirror
        // as it was last refreshed.
        m_tobjGoogle.processPlaceUrl(url.toString(QUrl::FullyEncoded), {m_state.fetchProxyHost, m_state.fetchProxyPort},
                                     m_browser->cookieHeader(url));
        return;
    }
    if (!mapService::isSearchAddress(url))
        return;
    m_tobjGoogle.processUrl(url.toString(QUrl::FullyEncoded), {m_state.fetchProxyHost, m_state.fetchProxyPort},
                            m_browser->cookieHeader(url));
}
