// The interface in its two languages: every window, its controls and the boxes the program shows, walked in
// Chinese (the program's own texts, unchanged) and in English (no Chinese left); the language choice of the
// settings and of --lang.
#include "app/Corvid.h"
#include "app/language.h"
#include "core/base/appSettings.h"
#include "gui/collect/collectorWindow.h"
#include "gui/email/hiddenLoaderWindow.h"
#include "gui/mainwin/mainWindow.h"
#include "gui/mainwin/settingsDialog.h"
#include "gui/updater/updaterWindow.h"
#include "gui/widgets/Boxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Looks for any character from U+3400 to U+9FFF or among the compatibility ideographs U+F900 to
// U+FAFF. Greek, accented Latin and full-width punctuation fall outside these ranges and do not
// count.
bool hasHan(const QString& text)
{
    // Static, so the pattern is built once for all calls.
    static const QRegularExpression han(QStringLiteral("[\\x{3400}-\\x{9fff}\\x{f900}-\\x{faff}]"));
    return han.match(text).hasMatch();
}

// One text a person can read, and where it is.
struct Seen
{
    // Window name, a slash and the widget name, with a suffix such as ' tooltip' or ' header'; it
    // only labels failure messages.
    QString where;
    QString text;
};

// What a window shows: its title, and of every control its text, tooltip, group title, list items and the table
// headers; hidden controls too, since the program shows them when their time comes (the updater's buttons).
void collect(QWidget* window, std::vector<Seen>& seen)
{
    const QString name = window->objectName();
    seen.push_back({name + QStringLiteral(" title"), window->windowTitle()});
    // findChildren returns all descendants however deeply nested, not just direct children.
    const auto widgets = window->findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        const QString where = name + QLatin1Char('/') + w->objectName();
        // Any widget's tooltip counts, in addition to the one text its type gives below.
        if (!w->toolTip().isEmpty())
            seen.push_back({where + QStringLiteral(" tooltip"), w->toolTip()});
        // The casts are tried in this order and at most one branch runs, so a widget matching none
        // of the types adds only its tooltip.
        if (auto* label = qobject_cast<QLabel*>(w))
            seen.push_back({where, label->text()});
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            seen.push_back({where, button->text()});
        else if (auto* group = qobject_cast<QGroupBox*>(w))
            seen.push_back({where, group->title()});
        else if (auto* combo = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < combo->count(); ++i)
                seen.push_back({where + QStringLiteral(" item"), combo->itemText(i)});
        else if (auto* table = qobject_cast<QTableView*>(w))
            for (int c = 0; c < table->model()->columnCount(); ++c)
                seen.push_back(
                    {where + QStringLiteral(" header"), table->model()->headerData(c, Qt::Horizontal).toString()});
    }
}

class Language : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test gets its own empty program and working folders.
        ASSERT_TRUE(programDir.isValid() && workingDir.isValid());
        Boxes::clearRecords();
    }
    void TearDown() override
    {
        // The application object and its windows go before the installed translation is removed,
        // so the next test starts with the source texts.
        corvid.reset();
        translations.remove();
        Boxes::clearRecords();
    }

    // The program started in `language`, every window shown, then the boxes it shows on the way: the e-mail
    // button on an empty store, the update offer and the package manager's note.
    std::vector<Seen> walk(const char* language)
    {
        // The translation is installed before the application object builds its windows, so they
        // are created in the chosen language. A missing file fails the test without stopping the
        // walk.
        const bool found = translations.install(QLatin1String(language), {QStringLiteral(CORVID_TRANSLATIONS_DIR)});
        EXPECT_TRUE(found) << language;
        corvid = std::make_unique<Corvid>(Paths{programDir.path(), workingDir.path()});
        std::vector<Seen> seen;
        // Form4 is collected here but, unlike the other four, is not photographed below.
        const std::vector<QWidget*> windows{corvid->Form2(), corvid->Form5(), corvid->Form1(), corvid->Form4(),
                                            corvid->FrmMain()};
        for (QWidget* w : windows) {
            w->show();
            collect(w, seen);
        }
        // Setting CORVID_TEST_SHOTS to a folder saves pictures of four windows per language, named
        // with the language code. processEvents first runs pending layout and paint so the
        // pictures show the finished windows.
        if (!qEnvironmentVariableIsEmpty("CORVID_TEST_SHOTS")) {
            const QDir shots(qEnvironmentVariable("CORVID_TEST_SHOTS"));
            QApplication::processEvents();
            corvid->Form2()->grab().save(shots.filePath(QStringLiteral("main-%1.png").arg(QLatin1String(language))));
            corvid->Form5()->grab().save(
                shots.filePath(QStringLiteral("settings-%1.png").arg(QLatin1String(language))));
            corvid->Form1()->grab().save(
                shots.filePath(QStringLiteral("collector-%1.png").arg(QLatin1String(language))));
            corvid->FrmMain()->grab().save(
                shots.filePath(QStringLiteral("updater-%1.png").arg(QLatin1String(language))));
        }
        // On an empty store the e-mail button shows a box instead of starting.
        corvid->Form2()->findChild<QAbstractButton*>(QStringLiteral("Button6"))->click();
        // Port 1 on the loopback address keeps the update check on this machine.
        askToUpdate(*corvid->FrmMain(), QStringLiteral("http://127.0.0.1:1/UpdateInfo.xml")); // answered No
        tellToUpdateByPackageManager(corvid->Form2(), QStringLiteral("1.2.0.0"));
        // Throwing a plain int rather than an exception object produces the box for an error of
        // unknown kind.
        guarded(corvid->Form2(), [] { throw 0; });
        const QList<Boxes::Record> boxes = Boxes::records();
        // One box per call above; each box adds its caption and its text to what is checked.
        EXPECT_EQ(boxes.size(), 4);
        for (const Boxes::Record& box : boxes) {
            seen.push_back({QStringLiteral("box caption"), box.caption});
            seen.push_back({QStringLiteral("box"), box.text});
        }
        return seen;
    }

    QTemporaryDir programDir;
    QTemporaryDir workingDir;
    language::Translations translations;
    std::unique_ptr<Corvid> corvid;
};

TEST_F(Language, EnglishLeavesNoChineseInAnyWindowOrBox)
{
    const std::vector<Seen> seen = walk(language::kEnglish);
    QStringList texts;
    for (const Seen& s : seen) {
        // Every collected text, empty ones included, must be free of Han characters, and a failure
        // names where the text was.
        EXPECT_FALSE(hasHan(s.text)) << qPrintable(s.where) << ": " << qPrintable(s.text);
        texts << s.text;
    }
    // A few of the translations, where they are shown.
    for (const char* text :
         {"Open browser", "Collect e-mails", "Settings", "Company", "E-mail", "Software update", "Language", "Chinese",
          "English", "Open map", "Open the browser and collect some records first, then collect e-mails"})
        EXPECT_TRUE(texts.contains(QLatin1String(text))) << text;
}

TEST_F(Language, ChineseIsTheProgramsOwnTexts)
{
    const std::vector<Seen> seen = walk(language::kChinese);
    QStringList texts;
    for (const Seen& s : seen)
        texts << s.text;
    // The texts as the program has always shown them.
    const char* const expected[] = {
        "过滤",
        "不要没有电话的数据",
        "不要没有网址的数据",
        "网址相同去重",
        "标题和地址相同去重",
        "打开浏览器",
        "参数设置",
        "采集邮箱",
        "清空数据",
        "成功采集条数：",
        "鸦鸣软件有限公司",
        "服务热线：010-0000-0000",
        "鸦鸣软件",
        "邮箱：sales@corvid-soft.example",
        "鸦鸣地图客户采集系统 V1.1.0.3",
        "编号",
        "客户公司名称",
        "标签",
        "电话",
        "网址 (双击打开)",
        "地址",
        "邮箱",
        "评分",
        "评论数",
        "导出文件",
        "导出到Excel(全部)",
        "导出到CSV(全部)",
        "导出到txt(全部)",
        "导出邮箱到txt",
        "导出网址到txt",
        "导出电话到txt",
        "执行",
        "设置代理",
        "代理服务器(或IP)",
        "端口",
        "使用以上设置",
        "不使用以上设置",
        "注：翻墙之后如果软件能打开谷歌地图，仍然采集不到数据，则需要设置代理服务器（或IP）和端口",
        "如何知道IP和端口",
        "软件使用手册",
        "快速采集邮箱",
        "保存",
        "界面语言",
        "中文",
        "English",
        "更改界面语言后，重新启动程序才会生效",
        "Corvid浏览器 (请确保你的电脑能访问谷歌地图)",
        "进入map",
        "自动采集数据",
        "自动翻页",
        "前进",
        "后退",
        "刷新",
        "软件升级",
        "下载进度",
        "检查更新",
        "强制更新",
        "配置",
        "请先打开浏览器采集数据，完了再采集邮箱",
        "服务器有新版软件,是否更新？",
        "系统提示",
        "发现新版本 1.2.0.0，请通过系统的软件包管理器更新。",
        "提示",
        "未知错误",
    };
    // QStringList::contains compares whole entries, so each expected text must equal a collected
    // one in full, not just appear inside it.
    for (const char* text : expected)
        EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
    // Nothing English crept in where Chinese was.
    for (const Seen& s : seen)
        EXPECT_FALSE(s.text.contains(QLatin1String("e-mail"), Qt::CaseInsensitive)) << qPrintable(s.where);
}

TEST_F(Language, TheSettingsWriteTheChoiceOnlyWhenItChanges)
{
    const Paths paths{programDir.path(), workingDir.path()};
    TForm5 form(paths);
    auto* box = form.findChild<QComboBox*>(QStringLiteral("languageBox"));
    ASSERT_NE(box, nullptr);
    // With nothing stored, the box starts on Chinese, whose code is zh.
    EXPECT_EQ(box->currentData().toString(), QLatin1String("zh"));
    form.saveBtnClick();
    QFile ini(paths.appSettings());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    // The raw file is searched, so any key or value holding the word would fail this check.
    EXPECT_FALSE(ini.readAll().contains("language")) << "an unchanged choice was written";
    ini.close();
    // forStart with no argument gives the stored choice, and zh when none is stored.
    EXPECT_EQ(language::forStart(std::nullopt, paths), QLatin1String("zh"));

    box->setCurrentIndex(box->findData(QStringLiteral("en")));
    form.saveBtnClick();
    // A changed choice is written under uiLanguage and read back by forStart.
    EXPECT_EQ(readAppSetting(paths, appSetting::uiLanguage), QLatin1String("en"));
    EXPECT_EQ(language::forStart(std::nullopt, paths), QLatin1String("en"));
    // A new dialog shows the stored choice; back to Chinese is written too.
    TForm5 again(paths);
    auto* againBox = again.findChild<QComboBox*>(QStringLiteral("languageBox"));
    EXPECT_EQ(againBox->currentData().toString(), QLatin1String("en"));
    // Going back to zh is a change from the stored en, so it is written rather than skipped as
    // unchanged.
    againBox->setCurrentIndex(againBox->findData(QStringLiteral("zh")));
    again.saveBtnClick();
    EXPECT_EQ(readAppSetting(paths, appSetting::uiLanguage), QLatin1String("zh"));
}

TEST_F(Language, LangArgumentOverridesTheSettingAndTheEnvironmentIsNotAsked)
{
    const Paths paths{programDir.path(), workingDir.path()};
    prepareSettingsFolder(paths);
    // Both locale variables ask for English, yet with nothing stored the start language is zh, so
    // the environment is not read.
    qputenv("LANGUAGE", "en_US");
    qputenv("LANG", "en_US.UTF-8");
    EXPECT_EQ(language::forStart(std::nullopt, paths), QLatin1String("zh"));
    // From here the setting says en, which every case without a valid --lang must yield.
    writeAppSetting(paths, appSetting::uiLanguage, QStringLiteral("en"));

    struct Case
    {
        QStringList arguments;
        std::optional<QString> language;
        bool error;
    };
    // The value may follow as the next argument or after '='. An unknown code, a missing value and
    // an empty value each give no language and a non-empty error.
    const Case cases[] = {
        {{"corvid"}, std::nullopt, false},
        {{"corvid", "--lang", "zh"}, QStringLiteral("zh"), false},
        {{"corvid", "--lang=en"}, QStringLiteral("en"), false},
        {{"corvid", "--lang", "fr"}, std::nullopt, true},
        {{"corvid", "--lang"}, std::nullopt, true},
        {{"corvid", "--lang="}, std::nullopt, true},
    };
    for (const Case& c : cases) {
        QString error;
        const std::optional<QString> got = language::fromArguments(c.arguments, &error);
        EXPECT_EQ(got, c.language) << qPrintable(c.arguments.join(QLatin1Char(' ')));
        EXPECT_EQ(!error.isEmpty(), c.error) << qPrintable(c.arguments.join(QLatin1Char(' ')));
        if (!c.error) {
            // A valid argument wins over the stored en, and no argument falls back to it. For
            // example, --lang zh gives zh, while the bare program name gives en.
            EXPECT_EQ(language::forStart(got, paths), got.value_or(QStringLiteral("en")));
        }
    }
    // The variables belong to the whole process and would otherwise reach later tests.
    qunsetenv("LANGUAGE");
    qunsetenv("LANG");
}

TEST_F(Language, AMissingEnglishFileKeepsChinese)
{
    // Only the empty working folder is searched, so no English file is found and install returns
    // false.
    EXPECT_FALSE(translations.install(QLatin1String(language::kEnglish), {workingDir.path()}));
    // With no translation installed, translate returns the source text unchanged.
    EXPECT_EQ(QCoreApplication::translate("TForm2", "打开浏览器"), QStringLiteral("打开浏览器"));
}

} // namespace
