/*
 * Drives the export panel through its own widgets against a temporary store of two records. SetUp
 * seeds the store, clears the recorded message boxes and shows a fresh panel, and each test then
 * clicks a radio button and the execute button. The save dialog is replaced by a hook that keeps
 * the path the panel offers and answers with the test's choice. That lets a test check both the
 * proposed name and the file written at the chosen path. The boxes the panel shows are read back
 * through Boxes::records().
 */
#include "core/store/DBconn.h"
#include "gui/widgets/Boxes.h"
#include "gui/mainwin/exportPanel.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class ExportPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        dbPath = dir.filePath(QStringLiteral("dwz.db"));
        DBconn store(dbPath);
        store.initDB();
        // The first title starts with '=' and holds a comma and double quotes. The CSV test
        // expects it written as one quoted field, with an apostrophe in front and each inner quote
        // doubled.
        store.addRow(QStringLiteral("=北京华联, \"超市\""), QStringLiteral("010-1234"), QStringLiteral("http://a.example"),
                     QStringLiteral("建国路1号"), QStringLiteral("超市"), DedupeRule::SameTitleAndAddress);
        store.addRow(QStringLiteral("上海二店"), QStringLiteral("021-5678"), QStringLiteral("http://b.example"),
                     QStringLiteral("南京路"), QStringLiteral("超市"), DedupeRule::SameTitleAndAddress);
        // Both addresses sit in one field separated by ' ; ' and are given with the first record's
        // website. The e-mail export expects them as two separate lines.
        store.updateEmail(QStringLiteral("a@a.example ; b@a.example"), QStringLiteral("http://a.example"));
        // Cleared after seeding and before the panel is built, so each test sees only the boxes
        // the panel shows from here on.
        Boxes::clearRecords();
        panel = std::make_unique<ExportPanel>(dbPath);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    }

    // clickExport's hook captures that call's locals by reference, so it is removed after each
    // test.
    void TearDown() override { ExportPanel::setSaveFileNameForTests(nullptr); }

    template <typename T>
    T* child(const char* name)
    {
        // A missing child fails the test with its name as a non-fatal check, and null is returned.
        T* found = panel->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Clicks "执行" with the save dialog answered by `chosen`; answers the path the dialog proposed.
    QString clickExport(const QString& chosen)
    {
        QString proposed;
        // The hook keeps the offered path and returns chosen; an empty chosen string acts as a
        // cancelled dialog, which the last test relies on.
        ExportPanel::setSaveFileNameForTests([&](const QString& offered) {
            proposed = offered;
            return chosen;
        });
        QTest::mouseClick(child<QPushButton>("exportBtn"), Qt::LeftButton);
        return proposed;
    }

    QTemporaryDir dir;
    QString dbPath;
    std::unique_ptr<ExportPanel> panel;
};

TEST_F(ExportPanelTest, LayoutCaptionsAndOneChoiceAtATime)
{
    EXPECT_EQ(panel->objectName(), QStringLiteral("exportBox"));
    EXPECT_EQ(panel->title(), QStringLiteral("导出文件"));
    EXPECT_EQ(panel->size(), QSize(337, 120));
    struct Choice
    {
        const char* name;
        QString caption;
        bool left;
    };
    // The three whole-record exports sit in the left half and the three single-value kinds in the
    // right half.
    const Choice choices[] = {
        {"ExcelRaBtn", QStringLiteral("导出到Excel(全部)"), true}, {"CSVRaBtn", QStringLiteral("导出到CSV(全部)"), true},
        {"txtRaBtn", QStringLiteral("导出到txt(全部)"), true},     {"emailRaBtn", QStringLiteral("导出邮箱到txt"), false},
        {"WebsiteRaBtn", QStringLiteral("导出网址到txt"), false},  {"PhoneRaBtn", QStringLiteral("导出电话到txt"), false},
    };
    auto* button = child<QPushButton>("exportBtn");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("执行"));
    EXPECT_EQ(button->size(), QSize(68, 25));
    EXPECT_TRUE(panel->rect().contains(button->geometry()));
    // Together with the next check, this puts the execute button in the lower right quarter of the
    // panel.
    EXPECT_GT(button->geometry().left(), panel->width() / 2);
    EXPECT_GT(button->geometry().top(), panel->height() / 2);

    QList<QRadioButton*> radios;
    for (const Choice& c : choices) {
        auto* radio = child<QRadioButton>(c.name);
        ASSERT_NE(radio, nullptr);
        radios << radio;
        EXPECT_EQ(radio->text(), c.caption);
        EXPECT_EQ(radio->geometry().center().x() < panel->width() / 2, c.left) << c.name;
        EXPECT_TRUE(panel->rect().contains(radio->geometry())) << c.name;
        EXPECT_FALSE(radio->geometry().intersects(button->geometry())) << c.name;
        // The whole caption fits in the button.
        EXPECT_LE(radio->sizeHint().width(), radio->width()) << c.name;
    }
    EXPECT_TRUE(radios[0]->isChecked());
    // After each click exactly the clicked button is checked and the other five are clear, so the
    // six act as one exclusive group.
    for (QRadioButton* clicked : radios) {
        QTest::mouseClick(clicked, Qt::LeftButton, {}, QPoint(8, clicked->height() / 2));
        for (QRadioButton* other : radios)
            EXPECT_EQ(other->isChecked(), other == clicked) << other->objectName().toStdString();
    }
}

TEST_F(ExportPanelTest, ExecuteWritesTheChosenFileAndSaysHowManyRecordsWentWhere)
{
    QTest::mouseClick(child<QRadioButton>("CSVRaBtn"), Qt::LeftButton, {}, QPoint(8, 11));
    const QString target = dir.filePath(QStringLiteral("客户.csv"));
    const QString proposed = clickExport(target);

    // The offer: the kind and the time in the name, in the documents folder (or home without one).
    const QFileInfo offered(proposed);
    EXPECT_EQ(offered.suffix(), QStringLiteral("csv"));
    EXPECT_TRUE(offered.fileName().contains(QStringLiteral("全部数据")));
    // Before the dot, the name ends with an underscore, eight digits, an underscore and six
    // digits.
    EXPECT_TRUE(offered.fileName().contains(QRegularExpression(QStringLiteral("_\\d{8}_\\d{6}\\."))));
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    EXPECT_TRUE(offered.absolutePath() == documents || offered.absolutePath() == QDir::homePath());

    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // Row 1's columns run number, title, label, phone, website. The title became a quoted field
    // with a leading apostrophe and doubled quotes, so its comma stays inside one field.
    EXPECT_TRUE(text.contains(QStringLiteral("1,\"'=北京华联, \"\"超市\"\"\",超市,010-1234,http://a.example,")));
    // The record's columns (no e-mail yet), then the eleven place columns, the six profile columns and the
    // seventeen of search and place replies' further values.
    EXPECT_TRUE(text.contains(QRegularExpression(
        QStringLiteral("\r\n2,上海二店,超市,021-5678,http://b.example,南京路,(,[^,\r\n]*){36}\r\n"))))
        << text.toStdString();

    const QList<Boxes::Record> boxes = Boxes::records();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("提示"));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Information);
    // One information box reports the record count, 2 here, and the chosen path with native
    // separators.
    EXPECT_EQ(boxes[0].text, QStringLiteral("已导出 2 条记录到：\n") + QDir::toNativeSeparators(target));
}

TEST_F(ExportPanelTest, SingleValueKindsCountValuesAndAMissingSuffixIsAdded)
{
    QTest::mouseClick(child<QRadioButton>("emailRaBtn"), Qt::LeftButton, {}, QPoint(8, 11));
    // Chosen without a suffix: the offered path already ends in .txt, and the file is written at
    // the chosen path with .txt added.
    const QString chosen = dir.filePath(QStringLiteral("邮箱"));
    EXPECT_TRUE(clickExport(chosen).endsWith(QStringLiteral(".txt")));
    QFile file(chosen + QStringLiteral(".txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The one field holding two addresses yields two lines, each ending in a bare newline; the
    // record without an e-mail adds nothing.
    EXPECT_EQ(file.readAll(), QByteArray("a@a.example\nb@a.example\n"));
    ASSERT_EQ(Boxes::records().size(), 1);
    EXPECT_EQ(Boxes::records()[0].text, QStringLiteral("已从 2 条记录中导出 2 个邮箱（已去除空值和重复）到：\n") +
                                            QDir::toNativeSeparators(chosen + QStringLiteral(".txt")));
}

TEST_F(ExportPanelTest, AFailureSaysWhyAndACancelledDialogDoesNothing)
{
    // An empty answer is a cancelled dialog, so no file is written and no box is shown.
    clickExport(QString());
    EXPECT_TRUE(Boxes::records().isEmpty());

    // The folder does not exist, so writing fails; the default Excel choice explains the .xlsx
    // suffix.
    const QString target = dir.filePath(QStringLiteral("missing/a.xlsx"));
    clickExport(target);
    const QList<Boxes::Record> boxes = Boxes::records();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("提示"));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("导出失败"))) << boxes[0].text.toStdString();
    EXPECT_TRUE(boxes[0].text.contains(QDir::toNativeSeparators(target))) << boxes[0].text.toStdString();
    // The failed export must not create the missing folder.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("missing"))));
}

} // namespace
