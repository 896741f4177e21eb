/*
 * Exercises the main window and the settings dialog over temporary program and working folders. It
 * covers restoring records from the store into the grid, clearing, the dedupe and filter controls,
 * opening websites by double click, saving settings, and refusing to collect from a damaged store.
 * Tests that need records write them through DBconn before calling makeWindow, since the window
 * reads the store when it starts. makeWindow builds a new Domain over the fixture's shared
 * AppState each time, so a second window restores from the same files. SetUp routes URL opening
 * into the opened list, so no browser starts.
 */
#include "core/base/AppState.h"
#include "core/base/Paths.h"
#include "core/Domain.h"
#include "core/collect/recordIntake.h"
#include "core/store/recordGridModel.h"
#include "core/store/sqliteDb.h"
#include "gui/widgets/Boxes.h"
#include "gui/mainwin/settingsDialog.h"
#include "gui/mainwin/mainWindow.h"
#include "gui/widgets/urlOpener.h"
#include "support/waitFor.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>

namespace {

class MainWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Program and working folders are separate subfolders of one temporary folder, created
        // before any window or dialog runs.
        paths = {dir.filePath(QStringLiteral("program")), dir.filePath(QStringLiteral("work"))};
        QDir().mkpath(paths.programDir);
        QDir().mkpath(paths.workingDir);
        // The hook captures this; TearDown clears it so it cannot be called after the fixture is
        // gone.
        urlOpener::setOpenerForTests([this](const QUrl& url) { opened.append(url); });
        Boxes::clearRecords();
    }
    void TearDown() override { urlOpener::setOpenerForTests({}); }

    // The domain the application object would own, and the window over it.
    std::unique_ptr<TForm2> makeWindow()
    {
        // Assigning here destroys the previous Domain, so a window made by an earlier call must
        // already be gone, as in the rating test's inner block.
        domain = std::make_unique<Domain>(state, paths);
        auto form = std::make_unique<TForm2>(*domain);
        form->show();
        return form;
    }
    template <typename W>
    W* child(QWidget* w, const char* name)
    {
        auto* found = w->findChild<W*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    void fillStore(int n)
    {
        // The DBconn goes out of scope when this function returns, before any window opens the
        // file.
        DBconn store(paths.database());
        store.initDB();
        // Titles, websites and streets all carry the index, so no two records are duplicates under
        // the title-and-address rule.
        for (int i = 1; i <= n; ++i)
            store.addRow(QStringLiteral("Company %1").arg(i), QStringLiteral("1"), QStringLiteral("http://c%1.example").arg(i),
                         QStringLiteral("Street %1").arg(i), QStringLiteral("L"), DedupeRule::SameTitleAndAddress);
    }

    QTemporaryDir dir;
    Paths paths;
    // Kept across makeWindow calls; tests read shownRowCount from it.
    AppState state;
    std::unique_ptr<Domain> domain;
    QList<QUrl> opened;
};

TEST_F(MainWindow, StartsWithEmptyStore)
{
    auto form = makeWindow();
    EXPECT_EQ(form->windowTitle(), QStringLiteral("鸦鸣地图客户采集系统 V1.1.0.3"));
    // gridRowCount includes the header row and one blank record row, so an empty store gives 2.
    EXPECT_EQ(domain->grid().gridRowCount(), 2);
    EXPECT_EQ(child<QLabel>(form.get(), "resultCountLabel")->text(), QStringLiteral("0"));
    EXPECT_EQ(child<QLabel>(form.get(), "statusLabel")->text(), QStringLiteral("  "));
    auto* grid = child<QTableView>(form.get(), "StringGrid1");
    // Column 0 is hidden, and widths are checked for columns 1 to 7; the table's first entry only
    // fills index 0.
    EXPECT_TRUE(grid->isColumnHidden(0));
    const int widths[] = {0, 50, 180, 100, 120, 150, 180, 180};
    for (int column = 1; column < 8; ++column)
        EXPECT_EQ(grid->columnWidth(column), widths[column]) << column;
    EXPECT_EQ(domain->grid().headerData(5, Qt::Horizontal).toString(), QStringLiteral("网址 (双击打开)"));
    // At start there is no current cell and no selection, and cells cannot be edited.
    EXPECT_FALSE(grid->currentIndex().isValid());
    EXPECT_TRUE(grid->selectionModel()->selectedIndexes().isEmpty());
    EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_TRUE(child<QRadioButton>(form.get(), "RadioButton2")->isChecked());
    EXPECT_EQ(child<QPushButton>(form.get(), "Button6")->text(), QStringLiteral("采集邮箱"));
    EXPECT_TRUE(child<QLabel>(form.get(), "Label5")->isVisible());
    EXPECT_FALSE(child<QLabel>(form.get(), "Label1")->isVisible());
}

TEST_F(MainWindow, RestoresFirstFiveThousandAndCountsAll)
{
    fillStore(6000);
    auto form = makeWindow();
    // 6000 stored records restore only the first 5000: 5000 rows plus the header give 5001, while
    // the counter shows all 6000.
    EXPECT_EQ(domain->grid().gridRowCount(), 5001);
    EXPECT_EQ(domain->grid().cell(1, RecordGridModel::Number), QStringLiteral("1"));
    EXPECT_EQ(domain->grid().cell(5000, RecordGridModel::Number), QStringLiteral("5000"));
    EXPECT_EQ(domain->grid().cell(5000, RecordGridModel::Title), QStringLiteral("Company 5000"));
    EXPECT_EQ(child<QLabel>(form.get(), "resultCountLabel")->text(), QStringLiteral("6000"));
    // shownRowCount counts grid rows, not stored records.
    EXPECT_EQ(state.shownRowCount, 5000);

    // Clearing empties grid, counter and store, and leaves the e-mail pass's lines alone.
    form->setStatus(QStringLiteral("去重：x"));
    // setLaneStatus(1, …) writes statusLabel2, which the clear must keep.
    form->setLaneStatus(1, QStringLiteral("lane 1"));
    child<QPushButton>(form.get(), "clearBtn")->click();
    EXPECT_EQ(domain->grid().gridRowCount(), 2);
    EXPECT_EQ(domain->grid().cell(1, RecordGridModel::Title), QString());
    EXPECT_EQ(state.shownRowCount, 0);
    EXPECT_EQ(child<QLabel>(form.get(), "resultCountLabel")->text(), QStringLiteral("0"));
    EXPECT_EQ(child<QLabel>(form.get(), "statusLabel")->text(), QStringLiteral("  "));
    EXPECT_EQ(child<QLabel>(form.get(), "statusLabel2")->text(), QStringLiteral("lane 1"));
    // Clearing deletes the records from the store itself, not only from the grid.
    EXPECT_EQ(domain->dbconn().getTotalCountDitudata(), 0);

    // The next record goes into row 1 with number 1.
    form->addRowToTable(QStringLiteral("Fresh"), QStringLiteral("1"), QStringLiteral("http://f.example"),
                        QStringLiteral("Road"), QStringLiteral("L"));
    // After the clear, numbering restarts at 1 and the record fills the blank row, so the row
    // count stays 2.
    EXPECT_EQ(domain->grid().cell(1, RecordGridModel::Number), QStringLiteral("1"));
    EXPECT_EQ(domain->grid().gridRowCount(), 2);
    EXPECT_EQ(child<QLabel>(form.get(), "resultCountLabel")->text(), QStringLiteral("1"));
}

TEST_F(MainWindow, WebsiteRuleTicksNoWebsiteFilter)
{
    auto form = makeWindow();
    auto* checkBox2 = child<QCheckBox>(form.get(), "CheckBox2");
    auto* radio1 = child<QRadioButton>(form.get(), "RadioButton1");
    auto* radio2 = child<QRadioButton>(form.get(), "RadioButton2");
    EXPECT_FALSE(checkBox2->isChecked());
    // Picking the website rule ticks CheckBox2, and picking the other rule leaves it ticked. The
    // user can still untick it by hand.
    QTest::mouseClick(radio1, Qt::LeftButton);
    EXPECT_TRUE(radio1->isChecked());
    EXPECT_TRUE(checkBox2->isChecked());
    QTest::mouseClick(radio2, Qt::LeftButton);
    EXPECT_TRUE(checkBox2->isChecked());
    QTest::mouseClick(checkBox2, Qt::LeftButton);
    EXPECT_FALSE(checkBox2->isChecked());
}

TEST_F(MainWindow, DoubleClickOpensOnlyWebsiteCellsAsWebAddresses)
{
    DBconn store(paths.database());
    store.initDB();
    // The four websites are one padded with spaces, a file URL, an empty string and a bare program
    // path; only the first may be opened.
    for (const char* site : {" http://padded.example ", "file:///etc/passwd", "", "/usr/bin/xterm"})
        store.addRow(QString::fromUtf8(site) + QStringLiteral("t"), {}, QString::fromUtf8(site), QStringLiteral("a"), {},
                     DedupeRule::SameTitleAndAddress);
    auto form = makeWindow();
    auto* grid = child<QTableView>(form.get(), "StringGrid1");
    auto doubleClick = [&](int gridRow, int column) {
        // Grid row 0 is the header while the model's row 0 is the first record, hence gridRow - 1.
        const QRect cell = grid->visualRect(domain->grid().index(gridRow - 1, column));
        // A view acts on a double click only after the press that begins it.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    };
    // The store keeps websites as given; the grid shows them as restored.
    doubleClick(1, RecordGridModel::Website);
    ASSERT_EQ(opened.size(), 1);
    // The address is opened trimmed, without the spaces it was stored with.
    EXPECT_EQ(opened.first(), QUrl(QStringLiteral("http://padded.example")));
    doubleClick(1, RecordGridModel::Title);     // another column
    doubleClick(2, RecordGridModel::Website);   // a file address
    doubleClick(3, RecordGridModel::Website);   // blank
    doubleClick(4, RecordGridModel::Website);   // a program path
    // Called directly because the header row has no cell to click.
    form->StringGrid1DblClickCell(0, RecordGridModel::Website); // the header row
    // None of the five attempts above reached the opener.
    EXPECT_EQ(opened.size(), 1);

    QTest::mouseClick(child<QLabel>(form.get(), "Label6"), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 2);
    // Label6 opens a fixed web address carrying the version as a query value.
    EXPECT_EQ(opened.last(), QUrl(QStringLiteral("http://www.corvid-soft.example?p5=1.1.0.3")));
}

TEST_F(MainWindow, ActivationHidesCollector)
{
    auto form = makeWindow();
    QWidget collector;
    // Any QWidget can serve as the collector; the window only shows and hides it.
    form->setCollectorWindow(&collector);
    child<QPushButton>(form.get(), "Button2")->click();
    EXPECT_TRUE(collector.isVisible());
    QEvent activate(QEvent::WindowActivate);
    // sendEvent delivers the activation synchronously, so the collector is hidden by the next
    // line.
    QCoreApplication::sendEvent(form.get(), &activate);
    EXPECT_FALSE(collector.isVisible());
}

TEST_F(MainWindow, SettingsDialogFirstRunSaveAndWriteFailure)
{
    // Building the dialog alone creates the app folder under the working folder. With no settings
    // file, the proxy field is empty, the second radio is chosen and Label4 shows.
    TForm5 dialog(paths);
    EXPECT_TRUE(QDir(paths.workingDir + QStringLiteral("/app")).exists());
    EXPECT_EQ(child<QLineEdit>(&dialog, "Edit1")->text(), QString());
    EXPECT_TRUE(child<QRadioButton>(&dialog, "RadioButton2")->isChecked());
    EXPECT_TRUE(child<QLabel>(&dialog, "Label4")->isVisibleTo(&dialog));

    dialog.show();
    // Spaces around the address are dropped on save, as the second dialog shows.
    child<QLineEdit>(&dialog, "Edit1")->setText(QStringLiteral(" 10.0.0.9 "));
    child<QLineEdit>(&dialog, "Edit2")->setText(QStringLiteral("3128"));
    child<QRadioButton>(&dialog, "RadioButton1")->setChecked(true);
    child<QPushButton>(&dialog, "saveBtn")->click();
    // A successful save closes the dialog without showing a box.
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(Boxes::records().isEmpty());
    TForm5 again(paths);
    EXPECT_EQ(child<QLineEdit>(&again, "Edit1")->text(), QStringLiteral("10.0.0.9"));
    EXPECT_TRUE(child<QRadioButton>(&again, "RadioButton1")->isChecked());

    // A file that cannot be written: the error is shown and the dialog stays open.
    ASSERT_TRUE(QFile::remove(paths.appSettings()));
    // A folder with the settings file's name makes the next save fail.
    ASSERT_TRUE(QDir().mkdir(paths.appSettings()));
    dialog.show();
    child<QPushButton>(&dialog, "saveBtn")->click();
    // On failure the dialog stays open and shows one box naming app.ini.
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_EQ(Boxes::records().size(), 1);
    EXPECT_EQ(Boxes::records().first().caption, QStringLiteral("提示"));
    EXPECT_TRUE(Boxes::records().first().text.contains(QStringLiteral("app.ini")));
}

TEST_F(MainWindow, HandWrittenFlagSelectsSystemProxyChoice)
{
    QDir().mkpath(paths.workingDir + QStringLiteral("/app"));
    QFile ini(paths.appSettings());
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // A hand-written file with flag=3: the dialog picks RadioButton2 for it yet still loads
    // proxyIP.
    ini.write("[A]\nflag=3\nproxyIP=h\n");
    ini.close();
    TForm5 dialog(paths);
    EXPECT_TRUE(child<QRadioButton>(&dialog, "RadioButton2")->isChecked());
    EXPECT_EQ(child<QLineEdit>(&dialog, "Edit1")->text(), QStringLiteral("h"));
}

// A store file that is not a database: the window still opens and says what is wrong and where, the
// file is left exactly as it was, and the browser and the e-mail pass stay off until the store opens.
TEST_F(MainWindow, DamagedStoreIsReportedLeftAloneAndBlocksCollectionUntilRepaired)
{
    // 4096 bytes from a fixed formula, so the file is not a database and its exact bytes can be
    // compared at the end.
    QByteArray garbage(4096, '\0');
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>((i * 7919 + 13) % 251);
    {
        QFile file(paths.database());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }
    QWidget collector;
    auto form = makeWindow();
    form->setCollectorWindow(&collector);
    QSignalSpy emailStarts(form.get(), &TForm2::emailButtonClicked);
    // The box can come after makeWindow returns, so the test waits until exactly one is recorded.
    ASSERT_TRUE(waitFor([] { return Boxes::records().size() == 1; }));
    const Boxes::Record box = Boxes::records().front();
    EXPECT_EQ(box.caption, QStringLiteral("提示"));
    EXPECT_TRUE(box.text.contains(QDir::toNativeSeparators(paths.database()))) << box.text.toStdString();
    // The text holds the store's path with native separators and SQLite's 'not a database'
    // wording.
    EXPECT_TRUE(box.text.contains(QStringLiteral("not a database"))) << box.text.toStdString();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(child<QLabel>(form.get(), "resultCountLabel")->text(), QStringLiteral("0"));

    Boxes::clearRecords();
    // Both the browser button and the e-mail button are refused: the collector stays hidden and
    // emailButtonClicked is never emitted.
    QTest::mouseClick(child<QPushButton>(form.get(), "Button2"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(form.get(), "Button6"), Qt::LeftButton);
    EXPECT_FALSE(collector.isVisible());
    EXPECT_EQ(emailStarts.count(), 0);
    EXPECT_EQ(Boxes::records().size(), 2) << "each refused click says why";
    QFile file(paths.database());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The damaged file is left byte for byte as it was written.
    EXPECT_EQ(file.readAll(), garbage);
    file.close();

    // The user puts a good store in its place: the next click opens it, restores the grid and goes on.
    ASSERT_TRUE(QFile::remove(paths.database()));
    fillStore(3);
    Boxes::clearRecords();
    // The next browser click opens the store, restores three rows and shows the collector with no
    // box.
    QTest::mouseClick(child<QPushButton>(form.get(), "Button2"), Qt::LeftButton);
    EXPECT_TRUE(collector.isVisible());
    EXPECT_TRUE(Boxes::records().isEmpty());
    EXPECT_EQ(child<QLabel>(form.get(), "resultCountLabel")->text(), QStringLiteral("3"));
    EXPECT_EQ(domain->grid().cell(3, RecordGridModel::Title), QStringLiteral("Company 3"));
    QTest::mouseClick(child<QPushButton>(form.get(), "Button6"), Qt::LeftButton);
    // With the store open, the e-mail button now emits its signal.
    EXPECT_EQ(emailStarts.count(), 1);
}

// A store that opens but has garbage over one of its pages: the window says so at start, naming the file, writes
// nothing into it (nor makes a file beside it) and keeps collection off, wherever the page is among what it reads
// at start (its records, older than the grid shows too, their index, their side values).
TEST_F(MainWindow, AStoreWithAPageOverwrittenIsReportedAndLeftAlone)
{
    struct Case
    {
        const char* what;
        const char* pageSql;
    };
    // Each query asks SQLite's dbstat table for one leaf page number. The pages are from the
    // records table, from the title index (its second leaf page, through OFFSET 1) and from the
    // side-values table.
    const Case cases[] = {
        {"a page of records older than the window shows",
         "SELECT pageno FROM dbstat WHERE name = 'ditudata' AND pagetype = 'leaf' LIMIT 1"},
        {"a page of an older version's title index",
         "SELECT pageno FROM dbstat WHERE name = 'ditudata_title' AND pagetype = 'leaf' LIMIT 1 OFFSET 1"},
        {"a page of the records' side values",
         "SELECT pageno FROM dbstat WHERE name = 'ditudata_extra' AND pagetype = 'leaf' LIMIT 1"},
    };
    const QFileInfo store(paths.database());
    const auto storeFiles = [&] {
        std::map<QString, QByteArray> files;
        // Matches the store and any file whose name begins with it, such as the write-ahead log,
        // and reads each one's bytes.
        for (const QString& name : store.dir().entryList({store.fileName() + QLatin1Char('*')}, QDir::Files)) {
            QFile f(store.dir().filePath(name));
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            files[name] = f.readAll();
        }
        return files;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Boxes::clearRecords();
        // Each case deletes every store file first, so the previous case's damage is gone.
        for (const auto& [name, bytes] : storeFiles())
            ASSERT_TRUE(store.dir().remove(name));
        fillStore(6000); // more than the window shows of them
        qint64 page = 0, pageSize = 0;
        {
            // The database handle lives only for this block, so it is gone before the file is
            // written by hand.
            sqlite::Database db(paths.database());
            // The title index that stores of older versions hold (new ones test duplicates from memory).
            db.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS ditudata_title ON ditudata(title)"));
            // TRUNCATE checkpoints every page from the write-ahead log into the main file and
            // empties the log, so the page overwritten below is the copy the store reads.
            db.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
            sqlite::Statement q = db.prepare(QString::fromLatin1(c.pageSql));
            ASSERT_TRUE(q.step());
            page = q.integer(0);
            sqlite::Statement size = db.prepare(QStringLiteral("PRAGMA page_size"));
            ASSERT_TRUE(size.step());
            pageSize = size.integer(0);
        }
        {
            QFile f(paths.database());
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            // Pages are numbered from 1, so page n starts at byte (n - 1) × pageSize; for example,
            // page 3 of 4096-byte pages starts at byte 8192.
            ASSERT_TRUE(f.seek((page - 1) * pageSize));
            f.write(QByteArray(static_cast<int>(pageSize), '\x5a'));
        }
        // Snapshot taken after the damage: the window must leave every store file exactly like
        // this.
        const std::map<QString, QByteArray> before = storeFiles();
        QWidget collector;
        auto form = makeWindow();
        form->setCollectorWindow(&collector);
        ASSERT_TRUE(waitFor([] { return Boxes::records().size() == 1; }, std::chrono::seconds(5)));
        const Boxes::Record box = Boxes::records().front();
        EXPECT_EQ(box.caption, QStringLiteral("提示"));
        EXPECT_TRUE(box.text.contains(QDir::toNativeSeparators(paths.database()))) << box.text.toStdString();
        // SQLite reports such damage as malformed, and the text must also name the file.
        EXPECT_TRUE(box.text.contains(QStringLiteral("malformed"))) << box.text.toStdString();
        // The browser click is refused, so the collector stays hidden.
        QTest::mouseClick(child<QPushButton>(form.get(), "Button2"), Qt::LeftButton);
        EXPECT_FALSE(collector.isVisible());
        EXPECT_EQ(storeFiles(), before);
    }
}

// A place's rating and review count stand in their own columns after 邮箱, and its other values in the title's
// tooltip: for a listing taken in now and for the records restored at the next start.
TEST_F(MainWindow, RatingReviewsAndPlaceTooltipInTheGrid)
{
    PlaceExtras place;
    place.rating = 4.7;
    place.reviewCount = 312;
    place.latitude = 37.9838096;
    place.longitude = 23.7275388;
    // The place id is what makes the second listing below a duplicate. The Greek and Chinese
    // categories are checked later in the tooltip, joined with ', '.
    place.placeId = QStringLiteral("ChIJ8UNwBh-9oRQR3Y1mdkU1Nic");
    place.categories = QStringList{QStringLiteral("Οδοντίατρος"), QStringLiteral("牙医")};
    place.query = QStringLiteral("dentist Athens");
    {
        auto form = makeWindow();
        auto* view = child<QTableView>(form.get(), "StringGrid1");
        // Widths for Number through Reviews, indexed from Number, hence column - 1. Rating and
        // Reviews follow the seven record columns at widths 50 and 60.
        const int widths[] = {50, 180, 100, 120, 150, 180, 180, 50, 60};
        for (int column = RecordGridModel::Number; column <= RecordGridModel::Reviews; ++column)
            EXPECT_EQ(view->columnWidth(column), widths[column - 1]) << column;
        EXPECT_EQ(view->model()->headerData(RecordGridModel::Rating, Qt::Horizontal).toString(), QStringLiteral("评分"));
        EXPECT_EQ(view->model()->headerData(RecordGridModel::Reviews, Qt::Horizontal).toString(),
                  QStringLiteral("评论数"));
        // The first listing is taken in, so addRowToTable returns true.
        ASSERT_TRUE(domain->intake().addRowToTable(QStringLiteral("Smile Athens"), QStringLiteral("1"),
                                                   QStringLiteral("http://smile.example"), QStringLiteral("Ermou 1"),
                                                   QStringLiteral("L"), place));
        // Found again under another title: the place id makes it a duplicate.
        EXPECT_FALSE(domain->intake().addRowToTable(QStringLiteral("Smile Dental"), QStringLiteral("2"),
                                                    QStringLiteral("http://other.example"), QStringLiteral("Ermou 3"),
                                                    QStringLiteral("L"), place));
        // The refused title shows in the status line after the dedupe prefix.
        EXPECT_EQ(child<QLabel>(form.get(), "statusLabel")->text(), QStringLiteral("去重：Smile Dental"));
    }
    // Next start: restored from the store.
    auto form = makeWindow();
    // Model row 0 is the first restored record.
    auto* model = child<QTableView>(form.get(), "StringGrid1")->model();
    // The rating and review count come back from the store as the texts 4.7 and 312.
    EXPECT_EQ(model->index(0, RecordGridModel::Rating).data().toString(), QStringLiteral("4.7"));
    EXPECT_EQ(model->index(0, RecordGridModel::Reviews).data().toString(), QStringLiteral("312"));
    const QString tip = model->index(0, RecordGridModel::Title).data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains(QStringLiteral("类别：Οδοντίατρος, 牙医"))) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QStringLiteral("坐标：37.9838096, 23.7275388"))) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QStringLiteral("搜索词：dentist Athens"))) << tip.toStdString();
    // Only one record was stored, since the duplicate was refused.
    EXPECT_EQ(child<QLabel>(form.get(), "resultCountLabel")->text(), QStringLiteral("1"));
}

} // namespace
