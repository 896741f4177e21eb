/*
 * Tests for the export path: reading stored records through RecordReader, writing them with
 * Exporter::exportRecords as a workbook, CSV, tab-separated text or single-value lists, and the
 * ZipWriter archive beneath the workbook. Most tests use the Export fixture, whose store at dbPath
 * holds the five records in `expected`; `target()` names a file in the output folder and
 * `leftovers()` lists what is left there. Workbooks are checked through readXlsx's JSON view of
 * sheets, rows and cells, and CSV through parseCsv. The failure and cancellation tests require
 * that a failed or cancelled export leaves no partial file, no temporary file, and no change to an
 * existing file.
 */
#include "core/export/zipWriter.h"
#include "core/store/storedText.h"
#include "exportTestKit.h"

#include <QCryptographicHash>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace exportTests;

// Walks the fixture store start to end. count() must match the expected records before any next().
// Ids must rise strictly; lastId starts at 0, so the first id must be at least 1. The six text
// fields come back decoded, in the order fieldsOf gives them, and after the last record next()
// returns false.
TEST_F(Export, ReaderGivesEveryRecordInIdOrderDecoded)
{
    RecordReader reader(dbPath);
    EXPECT_EQ(reader.count(), static_cast<qint64>(expected.size()));
    StoredRecord r;
    qint64 lastId = 0;
    for (const Expected& e : expected) {
        ASSERT_TRUE(reader.next(r));
        EXPECT_GT(r.id, lastId);
        lastId = r.id;
        EXPECT_EQ(QStringList({r.title, r.xlabel, r.phone, r.url, r.address, r.email}), fieldsOf(e));
    }
    EXPECT_FALSE(reader.next(r));
}

TEST_F(Export, ReaderReadsOneSnapshotWhileTheStoreGoesOnWriting)
{
    RecordReader reader(dbPath);
    DBconn store(dbPath);
    // The title is new, so this row is really added, as the next assert confirms with
    // expected.size() + 1.
    store.addRow(QStringLiteral("后来的"), {}, {}, {}, {}, DedupeRule::SameTitleAndAddress);
    ASSERT_EQ(store.getTotalCountDitudata(), static_cast<int>(expected.size()) + 1);
    StoredRecord r;
    qint64 seen = 0;
    // The reader was opened before the row was added, so its walk and its count() must both stay
    // at the original size while the store already reports one more.
    while (reader.next(r))
        ++seen;
    EXPECT_EQ(seen, reader.count());
    EXPECT_EQ(seen, static_cast<qint64>(expected.size()));
}

TEST_F(Export, ReaderOfAFileWithoutTheTableReadsNothingAndAMissingFileFails)
{
    const QString empty = dir.filePath(QStringLiteral("empty.db"));
    // The temporary Database ends with this statement, so the file holds a table other than
    // ditudata before the reader opens it.
    sqlite::Database(empty).exec(QStringLiteral("CREATE TABLE other(x)"));
    RecordReader reader(empty);
    StoredRecord r;
    // A file without the records' table reads as empty instead of failing; only a file that does
    // not exist throws.
    EXPECT_EQ(reader.count(), 0);
    EXPECT_FALSE(reader.next(r));
    EXPECT_THROW(RecordReader(dir.filePath(QStringLiteral("missing.db"))), StoreError);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("missing.db")))) << "reading must not create the file";
}

TEST_F(Export, ExcelWorkbookHoldsEveryRecordAsTextCellsUnderABoldFrozenFilteredHeader)
{
    // Default Excel export of the five fixture records: all five are read and written, the export
    // is not cancelled, and only the workbook is left in the output folder.
    const Exporter::Result result = Exporter::exportRecords(dbPath, Kind::Excel, target(QStringLiteral("a.xlsx")));
    EXPECT_EQ(result.records, 5);
    EXPECT_EQ(result.written, 5);
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(leftovers(), QStringList{QStringLiteral("a.xlsx")});
    // Readable like any saved file, not private like the temporary file it was written to.
    EXPECT_TRUE(QFileInfo(target(QStringLiteral("a.xlsx"))).permissions().testFlag(QFileDevice::ReadOther));

    const QJsonArray sheets = readXlsx(target(QStringLiteral("a.xlsx")));
    ASSERT_EQ(sheets.size(), 1);
    const QJsonObject sheet = sheets.at(0).toObject();
    EXPECT_TRUE(sheet.value(QStringLiteral("frozen")).toBool());
    // The filter covers all 43 columns and six rows: AQ is column 26 + 17 = 43, and row 6 is the
    // header plus five records.
    EXPECT_EQ(sheet.value(QStringLiteral("autofilter")).toString(), QStringLiteral("A1:AQ6"));
    const QJsonArray widths = sheet.value(QStringLiteral("widths")).toArray();
    ASSERT_EQ(widths.size(), 43);
    for (const QJsonValue w : widths)
        EXPECT_GE(w.toDouble(), 8.0);
    // The record's own columns keep their widths.
    const double ownWidths[] = {8, 36, 16, 18, 32, 48, 36};
    // The first seven columns are the running number and the six record fields; the other 36 only
    // need the minimum width of 8 checked above.
    for (int c = 0; c < 7; ++c)
        EXPECT_NEAR(widths.at(c).toDouble(), ownWidths[c], 1.0) << c;

    const QJsonArray rows = sheet.value(QStringLiteral("rows")).toArray();
    ASSERT_EQ(rows.size(), 6);
    const QJsonArray header = rows.at(0).toArray();
    ASSERT_EQ(header.size(), 43);
    for (int c = 0; c < 43; ++c) {
        // The header row has exactly allCaptions(), in order, and every caption cell is bold.
        EXPECT_EQ(header.at(c)[QStringLiteral("text")].toString(), allCaptions().at(c));
        EXPECT_TRUE(header.at(c)[QStringLiteral("bold")].toBool());
    }
    for (int i = 0; i < 5; ++i) {
        const QJsonArray cells = rows.at(i + 1).toArray();
        const QStringList want = fieldsOf(expected[static_cast<size_t>(i)]);
        // The running number is a number cell; empty texts leave their cell out.
        EXPECT_EQ(cells.at(0)[QStringLiteral("type")].toString(), QStringLiteral("n"));
        EXPECT_EQ(cells.at(0)[QStringLiteral("text")].toString(), QString::number(i + 1));
        // Indexed by column - 1 for columns 1 to 6. A cell left out for empty text keeps its empty
        // string, which then equals the empty expected field.
        QStringList got(6);
        for (const QJsonValue cell : cells) {
            const QString ref = cell[QStringLiteral("ref")].toString();
            const int column = cell[QStringLiteral("col")].toInt();
            // Records start at row 2, below the header, so record i is on sheet row i + 2.
            EXPECT_TRUE(ref.endsWith(QString::number(i + 2))) << ref.toStdString();
            EXPECT_FALSE(cell[QStringLiteral("formula")].toBool()) << ref.toStdString();
            EXPECT_FALSE(cell[QStringLiteral("bold")].toBool()) << ref.toStdString();
            if (column == 0 || column > 6)
                continue; // the place's columns have a test of their own
            EXPECT_NE(cell[QStringLiteral("type")].toString(), QStringLiteral("n")) << ref.toStdString();
            got[column - 1] = cell[QStringLiteral("text")].toString();
        }
        for (int f = 0; f < 6; ++f) {
            // A cell breaks its lines with LF alone.
            QString cell = want[f];
            // CR LF is replaced before lone CR; the other order would turn each CR LF into two
            // line breaks.
            cell.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
            EXPECT_EQ(got[f], cell) << "record " << i + 1 << " column " << f + 1;
        }
    }
}

TEST_F(Export, ExcelStartsANewSheetWithItsOwnHeaderWhenOneIsFull)
{
    Exporter::Options options;
    options.rowsPerSheet = 2;
    // With two records per sheet, the five records fill sheets of 2, 2 and 1 rows, each under its
    // own header.
    Exporter::exportRecords(dbPath, Kind::Excel, target(QStringLiteral("b.xlsx")), options);
    const QJsonArray sheets = readXlsx(target(QStringLiteral("b.xlsx")));
    ASSERT_EQ(sheets.size(), 3);
    QStringList numbers;
    for (const QJsonValue sheet : sheets) {
        const QJsonArray rows = sheet[QStringLiteral("rows")].toArray();
        EXPECT_EQ(rows.at(0).toArray().at(1)[QStringLiteral("text")].toString(), QStringLiteral("客户公司名称"));
        EXPECT_TRUE(sheet[QStringLiteral("frozen")].toBool());
        // The filter ends at each sheet's own last row, for example A1:AQ3 for a full sheet and
        // A1:AQ2 for the last one.
        EXPECT_EQ(sheet[QStringLiteral("autofilter")].toString(), QStringLiteral("A1:AQ%1").arg(rows.size()));
        for (int r = 1; r < rows.size(); ++r)
            numbers << rows.at(r).toArray().at(0)[QStringLiteral("text")].toString();
    }
    // The running number continues across sheets instead of starting again at 1 on each.
    EXPECT_EQ(numbers, QStringList({"1", "2", "3", "4", "5"}));
}

// What a text cell shows for a stored value: the label column holds it as written (the title and address are
// cleaned when stored). The workbook's reader decodes the spreadsheet's _xHHHH_ escape as the spreadsheet does.
TEST_F(Export, ExcelTextCellsShowTheStoredTextWithinWhatACellHolds)
{
    // `what` is stored as the title, so a failure names the case; `stored` goes into the label
    // column; `shown` is the text the cell must read back as.
    struct Case
    {
        const char* what;
        QString stored;
        QString shown;
    };
    const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two UTF-16 units
    QString crlf;
    // 20000 copies of "x\r\n" are 60000 UTF-16 units, but only 40000 once each CR LF becomes one
    // LF. The limit of 32767 is applied after that, so the cell ends in a final "x" without its
    // LF, because 32767 = 2 × 16383 + 1.
    for (int i = 0; i < 20000; ++i)
        crlf += QStringLiteral("x\r\n");
    QString crlfShown;
    for (int i = 0; i < 20000; ++i)
        crlfShown += QStringLiteral("x\n");
    // The cell limit is 32767 UTF-16 units. Forty thousand b's are cut to 32767. 32766 a's plus a
    // two-unit pair would reach 32768, so the whole pair is dropped rather than split. NUL
    // disappears, while other control characters and noncharacters survive. The 33000 control
    // characters are counted as characters, not by the length of their escaped form.
    const Case cases[] = {
        {"markup characters", QStringLiteral("a & b <c> \"q\" 'x' ]]>"), QStringLiteral("a & b <c> \"q\" 'x' ]]>")},
        {"blanks at both ends", QStringLiteral("  two blanks  "), QStringLiteral("  two blanks  ")},
        {"a tab first", QStringLiteral("\tTab first"), QStringLiteral("\tTab first")},
        {"a line break last", QStringLiteral("ends with a break\n"), QStringLiteral("ends with a break\n")},
        {"CR LF and a lone CR", QStringLiteral("one\r\ntwo\rthree\r"), QStringLiteral("one\ntwo\nthree\n")},
        {"control characters", QStringLiteral("bell\x07 vt\x0b esc\x1b"), QStringLiteral("bell\x07 vt\x0b esc\x1b")},
        {"text that reads as the escape", QStringLiteral("_x0041_ and _x00e9_, _x12_ _"),
         QStringLiteral("_x0041_ and _x00e9_, _x12_ _")},
        {"noncharacters", QString(QChar(0xFFFE)) + QStringLiteral(" and ") + QChar(0xFFFF),
         QString(QChar(0xFFFE)) + QStringLiteral(" and ") + QChar(0xFFFF)},
        {"NUL", QStringLiteral("nul") + QChar(0) + QStringLiteral("gone"), QStringLiteral("nulgone")},
        {"a pair and Chinese", pair + QStringLiteral(" 北京 é"), pair + QStringLiteral(" 北京 é")},
        {"a formula", QStringLiteral("=SUM(A1:A2)"), QStringLiteral("=SUM(A1:A2)")},
        {"longer than a cell holds", QString(40000, QLatin1Char('b')), QString(32767, QLatin1Char('b'))},
        {"a pair across the limit", QString(32766, QLatin1Char('a')) + pair, QString(32766, QLatin1Char('a'))},
        {"the limit counts a CR LF once", crlf, crlfShown.left(32767)},
        {"a long text of escapes", QString(33000, QChar(0x01)), QString(32767, QChar(0x01))},
    };
    // Rows are inserted with plain SQL, not through DBconn, so the label keeps exactly the text of
    // each case. The reader loop below confirms that reading back does not change it.
    DBconn(dbPath).clearData();
    {
        sqlite::Database db(dbPath);
        sqlite::Statement insert = db.prepare(QStringLiteral("INSERT INTO ditudata(title,xlabel) VALUES(?1,?2)"));
        for (const Case& c : cases) {
            // reset() lets the one prepared statement be bound and run again for each case.
            insert.reset();
            insert.bind(1, storedText::toBase64Text(QLatin1String(c.what))).bind(2, c.stored);
            insert.run();
        }
    }
    {
        RecordReader reader(dbPath);
        StoredRecord r;
        for (const Case& c : cases) {
            ASSERT_TRUE(reader.next(r));
            ASSERT_EQ(r.xlabel, c.stored) << c.what << ": the store changed it";
        }
    }
    Exporter::exportRecords(dbPath, Kind::Excel, target(QStringLiteral("t.xlsx")));
    // One header row plus one row per case, all on the first sheet.
    const QJsonArray rows = readXlsx(target(QStringLiteral("t.xlsx"))).at(0)[QStringLiteral("rows")].toArray();
    ASSERT_EQ(rows.size(), static_cast<int>(std::size(cases)) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        std::optional<QJsonObject> cell;
        // Column 2 is the label, the second of the six record fields after the running number.
        for (const QJsonValue v : rows.at(static_cast<int>(i) + 1).toArray())
            if (v[QStringLiteral("col")].toInt() == 2)
                cell = v.toObject();
        ASSERT_TRUE(cell) << c.what;
        // Every label is an inline string and never a formula, including "=SUM(A1:A2)".
        EXPECT_EQ(cell->value(QStringLiteral("type")).toString(), QStringLiteral("inlineStr")) << c.what;
        EXPECT_FALSE(cell->value(QStringLiteral("formula")).toBool()) << c.what;
        const QString got = cell->value(QStringLiteral("text")).toString();
        // Sizes are compared first, so a cut at the wrong place shows as a count; the full
        // comparison prints only the first 80 characters.
        EXPECT_EQ(got.size(), c.shown.size()) << c.what;
        EXPECT_TRUE(got == c.shown) << c.what << ": " << got.left(80).toStdString();
    }
}

// The archive under the workbook, read back by Python's zipfile: names, contents and CRCs, entries written
// small or ready for ZIP64 sizes, and the ZIP64 directory records a workbook past 4 GB gets.
TEST(ZipArchive, EveryEntryReadsBackWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A linear congruential step fills the buffer with the top byte of each state, which gives
    // bytes that hardly compress.
    QByteArray noise(3 * 1024 * 1024 + 17, '\0');
    quint32 seed = 12345;
    for (char& b : noise) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<char>(seed >> 24);
    }
    QByteArray rows;
    // Grows in whole rows until it reaches at least 5 MB of repetitive XML, which deflates well.
    for (int i = 0; rows.size() < 5 * 1024 * 1024; ++i)
        rows +=
            "<row r=\"" + QByteArray::number(i) + "\"><c r=\"A1\"><v>" + QByteArray::number(i * 7) + "</v></c></row>";
    struct Entry
    {
        QByteArray name;
        QByteArray data;
        bool large;
    };
    // The `large` flag asks for an entry ready for ZIP64 sizes. Such entries, or every entry when
    // zip64Everywhere is set, must report extract version 45; the others report 20.
    const Entry entries[] = {
        {"empty.txt", QByteArray(), false}, {"folder/small.xml", "<a>&amp;</a>", false},
        {"noise.bin", noise, true}, // does not compress: deflate's output outgrows the write buffer
        {"rows.xml", rows, true},           {"after/the/large.txt", "tail", false},
    };
    // The same five entries are written twice: once with ZIP64 only where asked for, once with it
    // everywhere.
    for (const bool zip64Everywhere : {false, true}) {
        const QString path = dir.filePath(zip64Everywhere ? QStringLiteral("z64.zip") : QStringLiteral("z.zip"));
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            Exporter::ZipWriter::Settings settings;
            settings.zip64Everywhere = zip64Everywhere;
            Exporter::ZipWriter zip(file, path, settings);
            for (const Entry& e : entries) {
                // The empty entry still gets begin and end; its write loop never runs.
                zip.begin(e.name, e.large);
                // In uneven pieces, as the sheets arrive.
                for (qsizetype at = 0; at < e.data.size(); at += 70001)
                    zip.write(e.data.constData() + at,
                              static_cast<size_t>(std::min<qsizetype>(70001, e.data.size() - at)));
                zip.end();
            }
            // finish() follows the last end(). The QFile closes at the end of this scope, before
            // Python opens the archive.
            zip.finish();
        }
        QProcess python;
        // testzip() returns None only when every entry's CRC checks. Each entry is then printed as
        // name, size, method, extract version and SHA-256 of its contents.
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import hashlib, json, sys, zipfile\n"
                                     "z = zipfile.ZipFile(sys.argv[1])\n"
                                     "assert z.testzip() is None\n"
                                     "print(json.dumps([[i.filename, i.file_size, i.compress_type, i.extract_version,"
                                     " hashlib.sha256(z.read(i)).hexdigest()] for i in z.infolist()]))\n"),
                      path});
        ASSERT_TRUE(python.waitForFinished(60000));
        ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().constData();
        const QJsonArray got = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
        ASSERT_EQ(got.size(), static_cast<int>(std::size(entries)));
        for (size_t i = 0; i < std::size(entries); ++i) {
            const Entry& e = entries[i];
            const QJsonArray info = got.at(static_cast<int>(i)).toArray();
            EXPECT_EQ(info.at(0).toString(), QString::fromLatin1(e.name));
            EXPECT_EQ(info.at(1).toInteger(), e.data.size()) << e.name.constData();
            // Method 8 is deflate in the ZIP format.
            EXPECT_EQ(info.at(2).toInt(), 8) << e.name.constData() << ": deflated";
            EXPECT_EQ(info.at(3).toInt(), e.large || zip64Everywhere ? 45 : 20) << e.name.constData();
            EXPECT_EQ(info.at(4).toString(),
                      QString::fromLatin1(QCryptographicHash::hash(e.data, QCryptographicHash::Sha256).toHex()))
                << e.name.constData();
        }
        const QByteArray bytes = readAll(path);
        // This signature must appear only in the zip64Everywhere pass; large entries alone do not
        // bring the ZIP64 end record.
        EXPECT_EQ(bytes.contains(QByteArray("PK\x06\x06", 4)), zip64Everywhere) << "the ZIP64 end record";
        // Noise cannot shrink, so the total stays under this bound only if the rows deflate to
        // below a quarter of their size.
        EXPECT_LT(bytes.size(), noise.size() + rows.size() / 4) << "the rows compress";
    }
}

// A disk that fills while the file is written (the file size limit stands in for it, in a child process): the
// export fails naming the file, and neither a cut file nor its temporary stays behind.
TEST_F(Export, AFullDiskFailsTheExportAndLeavesNothing)
{
    {
        sqlite::Database db(dbPath);
        // One transaction for the 12000 inserts.
        db.exec(QStringLiteral("BEGIN"));
        sqlite::Statement insert =
            db.prepare(QStringLiteral("INSERT INTO ditudata(title,phone,url,address,xlabel) VALUES(?1,?2,?3,?4,'')"));
        // Titles with a code that hardly compresses: the workbook outgrows its 1 MB write buffer while rows are made.
        quint32 seed = 7;
        for (int i = 0; i < 12000; ++i) {
            QString code;
            for (int n = 0; n < 25; ++n) {
                // 25 states as eight hex digits each give a 200-character code per title.
                seed = seed * 1103515245u + 12345u;
                code += QString::number(seed, 16).rightJustified(8, QLatin1Char('0'));
            }
            insert.reset();
            insert.bind(1, storedText::toBase64Text(QStringLiteral("公司 %1 有限公司 ").arg(i) + code))
                .bind(2, QString::number(1000000 + i))
                .bind(3, QStringLiteral("http://s%1.example").arg(i))
                .bind(4, storedText::toBase64Text(QStringLiteral("路 %1 号").arg(i * 7919)));
            insert.run();
        }
        db.exec(QStringLiteral("COMMIT"));
    }
    // Each export kind runs in its own child. A kind that throws nothing exits 0, the wrong
    // message exits 11, and the right one exits 10.
    for (const Kind kind : {Kind::Excel, Kind::Csv, Kind::Phones}) {
        const QString file = target(QStringLiteral("full.") + Exporter::fileSuffix(kind));
        // The file size limit and the ignored signal apply only to the child, so the parent can
        // run the same export whole afterwards.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with EFBIG instead of ending
            // the process, so the exporter sees an ordinary write error.
            std::signal(SIGXFSZ, SIG_IGN);
            // Room for the store's shared-memory file (32 KB), not for any of the three exports.
            const rlimit limit{64 * 1024, 64 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            try {
                Exporter::exportRecords(dbPath, kind, file);
            } catch (const std::exception& e) {
                // Only std::exception is caught. Any other exception ends the child without a
                // normal exit, and WIFEXITED below fails.
                const QString message = QString::fromUtf8(e.what());
                std::fprintf(stderr, "%s\n", e.what());
                // The message names the file and the system's reason.
                _exit(message.startsWith(QStringLiteral("导出失败")) &&
                              message.contains(QDir::toNativeSeparators(file)) &&
                              message.endsWith(QString::fromLocal8Bit(std::strerror(EFBIG)))
                          ? 10
                          : 11);
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 10) << file.toStdString();
        // Checked in the parent after the child has exited: the failed export left no cut file and
        // no temporary.
        EXPECT_EQ(leftovers(), QStringList()) << file.toStdString();
        // Without the limit the same export is whole.
        EXPECT_EQ(Exporter::exportRecords(dbPath, kind, file).records, 12005);
        // The export just run without the limit counts 12005 records, the fixture's five plus the
        // 12000 inserted here. Its file is larger than 64 KB for phones and 1.5 MB for the others,
        // so the limit really cut each export.
        EXPECT_GT(QFileInfo(file).size(), kind == Kind::Phones ? 64 * 1024 : 3 * 512 * 1024)
            << "the limit was below the whole file";
        QFile::remove(file);
    }
}

TEST_F(Export, CsvParsesBackWithBomHeaderQuotingAndFormulaGuard)
{
    const Exporter::Result result = Exporter::exportRecords(dbPath, Kind::Csv, target(QStringLiteral("a.csv")));
    EXPECT_EQ(result.written, 5);
    const QByteArray bytes = readAll(target(QStringLiteral("a.csv")));
    // The file starts with the UTF-8 byte order mark, which is skipped before parsing.
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    const std::vector<QStringList> rows = parseCsv(QString::fromUtf8(bytes.mid(3)));
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0], allCaptions());
    for (size_t i = 0; i < expected.size(); ++i) {
        QStringList want{QString::number(i + 1)};
        for (const QString& f : fieldsOf(expected[i]))
            want << f;
        EXPECT_EQ(rows[i + 1].size(), 43);
        for (int c = 1; c < 7; ++c) {
            const QString& text = want[c];
            // A sign followed only by digits, spaces, parentheses, plus, minus, dot or slash
            // counts as a number and keeps its text. Any other text starting with =, +, -, @, tab
            // or CR gets a leading apostrophe. For example "-5551234" stays as it is, while
            // "=HYPERLINK(...)" becomes "'=HYPERLINK(...)".
            const bool numberLike =
                QRegularExpression(QStringLiteral("^[-+][0-9 ()+\\-./]*$")).match(text).hasMatch();
            const bool formulaLike =
                !text.isEmpty() && QStringLiteral("=+-@\t\r").contains(text.front()) && !numberLike;
            EXPECT_EQ(rows[i + 1].value(c), formulaLike ? QLatin1Char('\'') + text : text)
                << "record " << i + 1 << " column " << c;
        }
        // The running number never gets the guard.
        EXPECT_EQ(rows[i + 1].value(0), want[0]);
    }
    // The formula-looking title, an "@" website, a "+" label and a tab-led address got the guard; the phone
    // numbers, international or led by "-", did not.
    EXPECT_TRUE(rows[3].value(1).startsWith(QStringLiteral("'=HYPERLINK")));
    // rows[0] is the header, so rows[3] is the third record and rows[1] the first.
    EXPECT_EQ(rows[3].value(5), QStringLiteral("'\tTabbed street"));
    EXPECT_EQ(rows[3].value(3), QStringLiteral("-5551234"));
    EXPECT_EQ(rows[1].value(3), QStringLiteral("+86 10 6500 1234"));
}

TEST_F(Export, TextOfAllColumnsIsTabSeparatedOneRecordPerLine)
{
    Exporter::exportRecords(dbPath, Kind::Text, target(QStringLiteral("a.txt")));
    const QStringList got = lines(readAll(target(QStringLiteral("a.txt"))));
    ASSERT_EQ(got.size(), 6);
    EXPECT_EQ(got[0], Exporter::columnCaptions().join(QLatin1Char('\t')));
    for (size_t i = 0; i < expected.size(); ++i) {
        QStringList want{QString::number(i + 1)};
        // Each tab, CR or LF becomes one space, so a CR LF turns into two spaces.
        for (QString f : fieldsOf(expected[i])) {
            // Tabs and line breaks inside a value become spaces, so rows and columns stay whole.
            f.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
            want << f.replace(QLatin1Char('\n'), QLatin1Char(' '));
        }
        EXPECT_EQ(got[static_cast<int>(i) + 1], want.join(QLatin1Char('\t')));
    }
}

TEST_F(Export, SingleValueListsAreTrimmedWithoutEmptiesOrRepeats)
{
    struct Case
    {
        Kind kind;
        QStringList want;
    };
    // Each list comes from the five records. The expected lines show trimmed values in record
    // order, with no empty line and no value twice.
    const Case cases[] = {
        {Kind::Emails,
         {"info@hualian.example", "sales@hualian.example", "boss@plain.example"}},
        {Kind::Websites, {"http://hualian.example", "@home.example", "www.plain.example"}},
        {Kind::Phones, {"+86 10 6500 1234", "-5551234", "021-555"}},
    };
    for (const Case& c : cases) {
        const QString file = target(Exporter::kindLabel(c.kind) + QStringLiteral(".txt"));
        const Exporter::Result result = Exporter::exportRecords(dbPath, c.kind, file);
        EXPECT_EQ(result.records, 5);
        // `written` counts the lines of the list, not the records read.
        EXPECT_EQ(result.written, c.want.size());
        EXPECT_EQ(lines(readAll(file)), c.want) << Exporter::kindLabel(c.kind).toStdString();
    }
}

TEST_F(Export, AnExistingFileIsReplacedWhole)
{
    for (const Kind kind : {Kind::Excel, Kind::Csv, Kind::Phones}) {
        // The existing file is 100000 'x' bytes. Afterwards no run of 1000 of them may remain and
        // the file must be smaller, so it was replaced, not written over in place.
        const QString file = target(QStringLiteral("old.") + Exporter::fileSuffix(kind));
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(100000, 'x'));
        old.close();
        Exporter::exportRecords(dbPath, kind, file);
        EXPECT_FALSE(readAll(file).contains(QByteArray(1000, 'x')));
        EXPECT_LT(QFileInfo(file).size(), 100000);
    }
    // Three exports leave exactly their three files and no temporaries.
    EXPECT_EQ(leftovers().size(), 3);
}

TEST_F(Export, AnEmptyStoreGivesTheHeaderOnlyOrAnEmptyList)
{
    DBconn(dbPath).clearData();
    Exporter::exportRecords(dbPath, Kind::Csv, target(QStringLiteral("e.csv")));
    // After the three-byte mark, the CSV holds only the header row.
    EXPECT_EQ(parseCsv(QString::fromUtf8(readAll(target(QStringLiteral("e.csv"))).mid(3))).size(), 1u);
    const Exporter::Result emails = Exporter::exportRecords(dbPath, Kind::Emails, target(QStringLiteral("e.txt")));
    EXPECT_EQ(emails.written, 0);
    // An empty list still creates its file, with zero bytes.
    EXPECT_TRUE(QFile::exists(target(QStringLiteral("e.txt"))));
    EXPECT_TRUE(readAll(target(QStringLiteral("e.txt"))).isEmpty());
    Exporter::exportRecords(dbPath, Kind::Excel, target(QStringLiteral("e.xlsx")));
    const QJsonArray sheets = readXlsx(target(QStringLiteral("e.xlsx")));
    ASSERT_EQ(sheets.size(), 1);
    // The workbook keeps one sheet with just its header row.
    EXPECT_EQ(sheets.at(0)[QStringLiteral("rows")].toArray().size(), 1);
}

// All six export kinds, for the tests that must hold for every one.
const Kind allKinds[] = {Kind::Excel, Kind::Csv, Kind::Text, Kind::Emails, Kind::Websites, Kind::Phones};

TEST_F(Export, AFailureNamesTheFileAndLeavesNothingBehind)
{
    struct Case
    {
        const char* what;
        QString file;
    };
    // The folder named taken.out stands where the export wants to write a file.
    ASSERT_TRUE(QDir(out).mkdir(QStringLiteral("taken.out")));
    const Case cases[] = {
        {"folder missing", QDir(out).filePath(QStringLiteral("no/such/folder/x.out"))},
        {"a folder in place of the file", QDir(out).filePath(QStringLiteral("taken.out"))},
    };
    for (const Case& c : cases) {
        for (const Kind kind : allKinds) {
            try {
                Exporter::exportRecords(dbPath, kind, c.file);
                ADD_FAILURE() << c.what << ": no error for kind " << static_cast<int>(kind);
            } catch (const std::runtime_error& e) {
                const QString message = QString::fromUtf8(e.what());
                // The message names the target in native separators and starts with the fixed
                // prefix the exporter gives every failure.
                EXPECT_TRUE(message.contains(QDir::toNativeSeparators(c.file))) << message.toStdString();
                EXPECT_TRUE(message.startsWith(QStringLiteral("导出失败"))) << message.toStdString();
            }
            // Nothing new is left behind, and the blocking folder is neither removed nor replaced.
            EXPECT_EQ(leftovers(), QStringList{QStringLiteral("taken.out")}) << c.what;
            EXPECT_TRUE(QFileInfo(QDir(out).filePath(QStringLiteral("taken.out"))).isDir());
        }
    }
}

TEST_F(Export, TheStoreItselfIsNeverOverwritten)
{
    for (const Kind kind : allKinds) {
        // Naming the store itself as the target must throw for every kind, and the store keeps all
        // its records.
        EXPECT_THROW(Exporter::exportRecords(dbPath, kind, dbPath), std::runtime_error);
        EXPECT_EQ(DBconn(dbPath).getTotalCountDitudata(), static_cast<int>(expected.size()));
    }
}

TEST_F(Export, AMissingStoreIsReportedByName)
{
    const QString missing = dir.filePath(QStringLiteral("gone.db"));
    try {
        Exporter::exportRecords(missing, Kind::Csv, target(QStringLiteral("x.csv")));
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        // The missing store's path appears in the message, and no output file is made.
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(missing)) << e.what();
    }
    EXPECT_TRUE(leftovers().isEmpty());
}

// Many records, so the export is cancelled while it runs, not only at its end.
TEST_F(Export, CancellingLeavesNoFileAndKeepsAnOlderOne)
{
    {
        sqlite::Database db(dbPath);
        db.exec(QStringLiteral("BEGIN"));
        sqlite::Statement insert = db.prepare(
            QStringLiteral("INSERT INTO ditudata(title,phone,url,address,xlabel,email) VALUES(?1,?2,?3,?4,'',?5)"));
        // 3000 added records bring the total the progress callback reports to 3005.
        for (int i = 0; i < 3000; ++i) {
            insert.reset();
            insert.bind(1, storedText::toBase64Text(QStringLiteral("公司 %1").arg(i)))
                .bind(2, QString::number(i))
                .bind(3, QStringLiteral("http://s%1.example").arg(i))
                .bind(4, storedText::toBase64Text(QStringLiteral("路 %1").arg(i)))
                .bind(5, QStringLiteral("m%1@s.example").arg(i));
            insert.run();
        }
        db.exec(QStringLiteral("COMMIT"));
    }
    const QString older = target(QStringLiteral("older.csv"));
    QFile file(older);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keep me");
    file.close();

    for (const Kind kind : allKinds) {
        // The flag is set from inside the progress callback once 1000 records are done, so the
        // export stops mid-run. Fewer than 3005 records may be read, and no c.* file remains.
        std::atomic_bool cancel{false};
        qint64 lastDone = 0;
        Exporter::Options options;
        options.cancel = &cancel;
        options.progress = [&](qint64 done, qint64 total) {
            EXPECT_EQ(total, 3005);
            lastDone = done;
            if (done >= 1000)
                cancel = true;
        };
        const QString fresh = target(QStringLiteral("c.") + Exporter::fileSuffix(kind));
        const Exporter::Result result = Exporter::exportRecords(dbPath, kind, fresh, options);
        EXPECT_TRUE(result.cancelled);
        EXPECT_GE(lastDone, 1000);
        EXPECT_LT(result.records, 3005) << "stopped while running";
        EXPECT_EQ(leftovers(), QStringList{QStringLiteral("older.csv")});

        // Cancelled before it began writing: the same; and an older file of that name stays.
        cancel = true;
        // The flag is already set before this export starts. The call only has to report cancelled
        // and leave "keep me" untouched.
        options.progress = nullptr;
        EXPECT_TRUE(Exporter::exportRecords(dbPath, kind, older, options).cancelled);
        EXPECT_EQ(readAll(older), QByteArray("keep me"));
        EXPECT_EQ(leftovers(), QStringList{QStringLiteral("older.csv")});
    }
}

TEST(ExportFields, SpreadsheetGuardAndCsvQuoting)
{
    struct Case
    {
        QString in, safe, field;
    };
    // Each case runs through spreadsheetSafe and then csvField, so the guard's apostrophe lands
    // inside the quotes, as in the HYPERLINK cases. csvField quotes a field holding a comma, a
    // quote, LF or CR and doubles its quotes; a full-width comma is not quoted. A phone number
    // with letters, such as "ext 5", or with digits of another script no longer counts as a number
    // and gets the guard.
    const Case cases[] = {
        {"plain", "plain", "plain"},
        // Phone numbers as the map service writes them stay as they are.
        {"+86 10 6500 1234", "+86 10 6500 1234", "+86 10 6500 1234"},
        {"+49 30 1234567", "+49 30 1234567", "+49 30 1234567"},
        {"+1 (212) 555-0100", "+1 (212) 555-0100", "+1 (212) 555-0100"},
        {"+33 1.23.45.67.89", "+33 1.23.45.67.89", "+33 1.23.45.67.89"},
        {"+81-3-1234-5678", "+81-3-1234-5678", "+81-3-1234-5678"},
        {"+44 20 7946 0958", "+44 20 7946 0958", "+44 20 7946 0958"},
        {"-5551234", "-5551234", "-5551234"},
        {"-3", "-3", "-3"},
        {"+", "+", "+"},
        // Formulas, functions and DDE calls get the guard.
        {"=1+1", "'=1+1", "'=1+1"},
        {"=HYPERLINK(\"http://evil.example\",\"x\")", "'=HYPERLINK(\"http://evil.example\",\"x\")",
         "\"'=HYPERLINK(\"\"http://evil.example\"\",\"\"x\"\")\""},
        {"+HYPERLINK(\"http://e.example\")", "'+HYPERLINK(\"http://e.example\")",
         "\"'+HYPERLINK(\"\"http://e.example\"\")\""},
        {"@SUM(A1)", "'@SUM(A1)", "'@SUM(A1)"},
        {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
        {"-2+3+cmd|' /C calc'!A0", "'-2+3+cmd|' /C calc'!A0", "'-2+3+cmd|' /C calc'!A0"},
        {"+1 212 555 0100 ext 5", "'+1 212 555 0100 ext 5", "'+1 212 555 0100 ext 5"},
        {"+٣٣", "'+٣٣", "'+٣٣"}, // digits of another script are not what a spreadsheet reads as a number
        {"\tx", "'\tx", "'\tx"},
        {"\t123", "'\t123", "'\t123"},
        {"\rx", "'\rx", "\"'\rx\""},
        {"a=b", "a=b", "a=b"},
        {"", "", ""},
        {"a,b", "a,b", "\"a,b\""},
        {"say \"hi\"", "say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "two\nlines", "\"two\nlines\""},
        {"中文，全角逗号", "中文，全角逗号", "中文，全角逗号"},
    };
    // For each case, the guard alone must give `safe`, and the guard followed by CSV quoting must
    // give `field`.
    for (const Case& c : cases) {
        EXPECT_EQ(Exporter::spreadsheetSafe(c.in), c.safe) << c.in.toStdString();
        EXPECT_EQ(Exporter::csvField(Exporter::spreadsheetSafe(c.in)), c.field) << c.in.toStdString();
    }
}

} // namespace
