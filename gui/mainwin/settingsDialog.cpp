/*
 * Builds the fixed-size settings window. It holds the proxy host, port and a use-or-not choice,
 * two e-mail switches and the interface language, plus two help links shown only in one edition.
 * FormCreate prepares the settings folder and fills the fields from the stored settings;
 * saveBtnClick writes them back and hides the window. The three proxy values go through
 * loadAppSettings and saveAppSettings as one unit, while each other choice is read and written as
 * a separate key.
 */
#include "gui/mainwin/settingsDialog.h"

#include "core/base/MyFunction.h"
#include "core/base/Paths.h"
#include "core/base/appSettings.h"
#include "gui/widgets/Boxes.h"
#include "gui/widgets/urlOpener.h"
#include "gui/widgets/widgetHelpers.h"
#include "gui/widgets/windowPlacement.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>


namespace {

const QString kProxyHelpPage = QStringLiteral("https://www.corvid-soft.example/help/proxy.html");
const QString kManualPage = QStringLiteral("https://www.corvid-soft.example/help/manual.html");

} // namespace

// These flags give a title bar with system menu, minimize and close buttons but no maximize
// button.
TForm5::TForm5(const Paths& paths, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , m_paths(paths)
{
    setObjectName(QStringLiteral("Form5"));
    setWindowTitle(QCoreApplication::translate("TForm5", "参数设置"));

    auto* group = named(new QGroupBox(QCoreApplication::translate("TForm5", "设置代理"), this), "chaorenGroup");
    group->setGeometry(8, 8, 611, 177);
    auto* label1 = named(new QLabel(QCoreApplication::translate("TForm5", "代理服务器(或IP)"), group), "Label1");
    label1->setGeometry(16, 30, 120, 24);
    m_edit1 = named(new QLineEdit(group), "Edit1");
    m_edit1->setGeometry(136, 30, 121, 24);
    auto* label2 = named(new QLabel(QCoreApplication::translate("TForm5", "端口"), group), "Label2");
    label2->setGeometry(280, 30, 36, 24);
    m_edit2 = named(new QLineEdit(group), "Edit2");
    m_edit2->setGeometry(318, 30, 121, 24);
    m_radioButton1 =
        named(new QRadioButton(QCoreApplication::translate("TForm5", "使用以上设置"), group), "RadioButton1");
    m_radioButton1->setGeometry(16, 68, 140, 22);
    m_radioButton2 =
        named(new QRadioButton(QCoreApplication::translate("TForm5", "不使用以上设置"), group), "RadioButton2");
    m_radioButton2->setGeometry(170, 68, 160, 22);
    // Not using the proxy is the starting choice; FormCreate then applies the stored one.
    m_radioButton2->setChecked(true);
    auto* label3 = named(
        new QLabel(
            QCoreApplication::translate(
                "TForm5", "注：翻墙之后如果软件能打开谷歌地图，仍然采集不到数据，则需要设置代理服务器（或IP）和端口"),
            group),
        "Label3");
    label3->setWordWrap(true);
    label3->setGeometry(16, 100, 580, 40);
    m_label4 = linkLabel(group, "Label4", QCoreApplication::translate("TForm5", "如何知道IP和端口"));
    // Both help links start hidden; FormCreate shows them only for one edition.
    m_label4->hide();
    m_label4->move(16, 146);
    m_label5 = linkLabel(this, "Label5", QCoreApplication::translate("TForm5", "软件使用手册"), 13);
    m_label5->hide();
    m_label5->move(16, 196);

    m_fastEmailBox = named(new QCheckBox(QCoreApplication::translate("TForm5", "快速采集邮箱"), this), "fastEmailBox");
    m_fastEmailBox->setGeometry(16, 230, 300, 24);
    m_checkDomainsBox = named(new QCheckBox(tr("检查邮箱域名（只查询DNS，不发送邮件）"), this), "checkDomainsBox");
    m_checkDomainsBox->setGeometry(16, 260, 400, 24);

    // The interface language; the program reads it when it starts.
    auto* languageLabel = named(new QLabel(tr("界面语言"), this), "languageLabel");
    languageLabel->setGeometry(16, 300, 90, 24);
    m_languageBox = named(new QComboBox(this), "languageBox");
    // Each item's data holds a language code, which FormCreate matches with findData and
    // saveBtnClick writes.
    m_languageBox->addItem(tr("中文"), QStringLiteral("zh"));
    m_languageBox->addItem(QStringLiteral("English"), QStringLiteral("en"));
    m_languageBox->setGeometry(110, 300, 140, 24);
    auto* restartNote = named(new QLabel(tr("更改界面语言后，重新启动程序才会生效"), this), "languageNote");
    restartNote->setGeometry(16, 330, 590, 24);

    m_saveBtn = named(new QPushButton(QCoreApplication::translate("TForm5", "保存"), this), "saveBtn");
    QFont big = m_saveBtn->font();
    big.setPixelSize(16);
    m_saveBtn->setFont(big);
    m_saveBtn->setGeometry(265, 425, 97, 41);

    connect(m_saveBtn, &QPushButton::clicked, this, [this] { saveBtnClick(); });
    onClick(m_label4, [this] { Label4Click(); });
    onClick(m_label5, [this] { Label5Click(); });

    // The size is fixed right after centring, so the absolutely placed children keep their
    // positions.
    placeCentred(this, 627, 490);
    setFixedSize(size());
    FormCreate();
}

void TForm5::FormCreate()
{
    // Runs before any read, so the settings folder is prepared before loading.
    prepareSettingsFolder(m_paths);
    const AppSettings s = loadAppSettings(m_paths);
    m_edit1->setText(s.proxyIP);
    m_edit2->setText(s.proxyPort);
    (s.flag == QLatin1String("1") ? m_radioButton1 : m_radioButton2)->setChecked(true);
    m_fastEmailBox->setChecked(readAppSetting(m_paths, appSetting::fastEmail));
    m_checkDomainsBox->setChecked(readAppSetting(m_paths, appSetting::checkEmailDomains));
    // The stored code is trimmed and then looked up by item data. An unknown or empty code makes
    // findData return −1, which falls back to index 0, the Chinese item.
    const int stored = m_languageBox->findData(readAppSetting(m_paths, appSetting::uiLanguage).trimmed());
    m_languageBox->setCurrentIndex(stored < 0 ? 0 : stored);
    if (MyFunction::editionId() == QLatin1String("corvid")) {
        m_label4->show();
        m_label5->show();
    }
}

void TForm5::saveBtnClick()
{
    guarded(this, [this] {
        // The proxy choice is saved as "1" or "2", and the host and port are saved without
        // surrounding spaces.
        saveAppSettings(m_paths, {m_edit1->text().trimmed(), m_edit2->text().trimmed(),
                                  m_radioButton1->isChecked() ? QStringLiteral("1") : QStringLiteral("2")});
        // Fast e-mail is written on every save, unlike the two choices below.
        writeAppSetting(m_paths, appSetting::fastEmail, m_fastEmailBox->isChecked());
        // Written only when changed, so a settings file the user never chose this for stays as it was.
        if (m_checkDomainsBox->isChecked() != readAppSetting(m_paths, appSetting::checkEmailDomains))
            writeAppSetting(m_paths, appSetting::checkEmailDomains, m_checkDomainsBox->isChecked());
        // Only a changed choice is written, so the file of a user who never chose stays as it was.
        const QString languageChoice = m_languageBox->currentData().toString();
        // Compared only by whether each value is English: any stored value other than "en" counts
        // as Chinese. So choosing Chinese when nothing or "zh" is stored writes nothing.
        const bool storedEnglish = readAppSetting(m_paths, appSetting::uiLanguage).trimmed() == QLatin1String("en");
        if ((languageChoice == QLatin1String("en")) != storedEnglish)
            writeAppSetting(m_paths, appSetting::uiLanguage, languageChoice);
        // Hides only after all the writes; if any write throws, this line is not reached and the
        // window stays open.
        hide();
    });
}

void TForm5::Label4Click()
{
    urlOpener::open(QUrl(kProxyHelpPage));
}

void TForm5::Label5Click()
{
    urlOpener::open(QUrl(kManualPage));
}
