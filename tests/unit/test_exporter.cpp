#include "core/base/MyFunction.h"
#include "core/mainwin/exporter.h"
#include "core/store/DBlite.h"
#include "core/store/extrasTable.h"
#include "core/store/recordReader.h"
#include "core/store/sqliteDb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <optional>

using Exporter::Kind;

namespace {

struct Input
{
    QString title, phone, url, address, xlabel;
};

// Records as intake would store them: Chinese text, quotes, commas, line breaks inside values,
// text that a spreadsheet would take for a formula, and two records sharing a website (and so,
// after the e-mail pass, its addresses).
const std::vector<Input> inputs = {
    {QStringLiteral("北京华联超市有限公司"), QStringLiteral("+86 10 6500 1234"), QStringLiteral("http://hualian.example"),
     QStringLiteral("北京市朝阳区建国路1号, 2层"), QStringLiteral("超市")},
    {QStringLiteral("He said \"hi\", then left"), QString(), QString(), QStringLiteral("Line one\nLine two"),
     QStringLiteral("Cafe, Bar")},
    {QStringLiteral("=HYPERLINK(\"http://evil.example\",\"点我\")"), QStringLiteral("-5551234"),
     QStringLiteral("@home.example"), QStringLiteral("\tTabbed street"), QStringLiteral("+label")},
    {QStringLiteral("华联二店"), QStringLiteral(" +86 10 6500 1234 "), QStringLiteral("http://hualian.example"),
     QStringLiteral("上海市\r\n南京路"), QStringLiteral("超市")},
    {QStringLiteral("Control\x01 char"), QStringLiteral("021-555"), QStringLiteral("www.plain.example"),
     QStringLiteral("Plain road 5"), QString()},
};
// After the e-mail pass: the shared website's records get one list, with a repeat in another case.
const QString sharedEmails = QStringLiteral("info@hualian.example ; sales@hualian.example ; INFO@hualian.example");
const QString plainEmails = QStringLiteral(" boss@plain.example ;  ; info@hualian.example");

// What each stored record reads back as, in id order (email as the store keeps it).
struct Expected
{
    QString title, xlabel, phone, url, address, email;
};
const std::vector<Expected> expected = {
    {inputs[0].title, inputs[0].xlabel, inputs[0].phone, inputs[0].url, inputs[0].address, sharedEmails},
    {inputs[1].title, inputs[1].xlabel, inputs[1].phone, inputs[1].url, inputs[1].address, QString()},
    {inputs[2].title, inputs[2].xlabel, inputs[2].phone, inputs[2].url, inputs[2].address, QString()},
    {inputs[3].title, inputs[3].xlabel, inputs[3].phone, inputs[3].url, inputs[3].address, sharedEmails},
    {inputs[4].title, inputs[4].xlabel, inputs[4].phone, inputs[4].url, inputs[4].address, plainEmails},
};

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// RFC 4180 reader: quoted fields may hold commas, doubled quotes and line breaks; rows end in CR LF.
std::vector<QStringList> parseCsv(const QString& text)
{
    std::vector<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"') && field.isEmpty()) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            row << field;
            field.clear();
        } else if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) {
            row << field;
            field.clear();
            rows.push_back(row);
            row.clear();
            ++i;
        } else {
            field += c; // a bare CR or LF outside quotes would be a writer fault; the row check shows it
        }
    }
    EXPECT_FALSE(quoted) << "unterminated quoted field";
    EXPECT_TRUE(field.isEmpty() && row.isEmpty()) << "last row without CR LF";
    return rows;
}

// Opens the workbook again with Python's zipfile and ElementTree (both would fail on a broken zip
// or malformed XML) and describes every sheet: cells with their column (from 0), type ("n" a number, "s",
// "str" or "inlineStr" text) and text, whether a formula is present, the frozen pane, the autofilter range,
// column widths and whether the header is bold.
const char* readXlsxScript = R"PY(
import json, re, sys, zipfile, xml.etree.ElementTree as ET
def unescape(text):  # Excel's own escape of control characters: _xHHHH_
    return re.sub(r'_x([0-9A-Fa-f]{4})_', lambda m: chr(int(m.group(1), 16)), text)
ns = {'m': 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'}
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
shared = []
if 'xl/sharedStrings.xml' in z.namelist():
    for si in ET.fromstring(z.read('xl/sharedStrings.xml')).findall('m:si', ns):
        shared.append(unescape(''.join(t.text or '' for t in si.iter('{%s}t' % ns['m']))))
styles = ET.fromstring(z.read('xl/styles.xml'))
fonts = styles.findall('m:fonts/m:font', ns)
xfs = styles.findall('m:cellXfs/m:xf', ns)
def bold(s):
    font = fonts[int(xfs[int(s)].get('fontId', 0))]
    return font.find('m:b', ns) is not None
wb = ET.fromstring(z.read('xl/workbook.xml'))
sheets = []
for i, sh in enumerate(wb.findall('m:sheets/m:sheet', ns)):
    root = ET.fromstring(z.read('xl/worksheets/sheet%d.xml' % (i + 1)))
    rows = []
    for r in root.findall('m:sheetData/m:row', ns):
        cells = []
        for c in r.findall('m:c', ns):
            t = c.get('t', 'n')
            if t == 'inlineStr':
                text = unescape(''.join(x.text or '' for x in c.iter('{%s}t' % ns['m'])))
            elif t == 's':
                text = shared[int(c.find('m:v', ns).text)]
            else:
                v = c.find('m:v', ns)
                text = v.text if v is not None else ''
            letters = re.match(r'[A-Z]+', c.get('r')).group(0)
            col = 0
            for ch in letters:
                col = col * 26 + ord(ch) - 64
            cells.append({'ref': c.get('r'), 'col': col - 1, 'type': t, 'text': text,
                          'formula': c.find('m:f', ns) is not None, 'bold': bold(c.get('s', 0))})
        rows.append(cells)
    pane = root.find('m:sheetViews/m:sheetView/m:pane', ns)
    af = root.find('m:autoFilter', ns)
    cols = [float(c.get('width')) for c in root.findall('m:cols/m:col', ns)]
    sheets.append({'name': sh.get('name'), 'rows': rows,
                   'frozen': pane is not None and pane.get('state') == 'frozen' and pane.get('ySplit') == '1',
                   'autofilter': af.get('ref') if af is not None else '', 'widths': cols})
print(json.dumps(sheets))
)PY";

QJsonArray readXlsx(const QString& path)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(readXlsxScript), path});
    EXPECT_TRUE(python.waitForFinished(30000));
    const QByteArray out = python.readAllStandardOutput();
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().constData();
    return QJsonDocument::fromJson(out).array();
}

QStringList lines(const QByteArray& bytes)
{
    QString text = QString::fromUtf8(bytes);
    EXPECT_TRUE(text.isEmpty() || text.endsWith(QLatin1Char('\n'))) << "last line without its end";
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

QStringList fieldsOf(const Expected& e)
{
    return {e.title, e.xlabel, e.phone, e.url, e.address, e.email};
}

// Excel and CSV: the record's columns, then the place's.
QStringList allCaptions()
{
    return {"编号", "客户公司名称", "标签", "电话", "网址 (双击打开)", "地址",   "邮箱",     "评分",   "评论数",
            "纬度", "经度",         "类别", "价格", "营业状态",        "地点ID", "地图链接", "搜索词", "采集时间"};
}

class Export : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        dbPath = dir.filePath(QStringLiteral("dwz.db"));
        DBconn store(dbPath);
        store.initDB();
        for (const Input& in : inputs)
            store.addRow(in.title, in.phone, in.url, in.address, in.xlabel, DedupeRule::SameTitleAndAddress);
        store.updateEmail(sharedEmails, inputs[0].url);
        store.updateEmail(plainEmails, inputs[4].url);
        out = dir.filePath(QStringLiteral("out"));
        ASSERT_TRUE(QDir().mkpath(out));
    }

    QString target(const QString& name) const { return QDir(out).filePath(name); }
    QStringList leftovers() const { return QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }

    QTemporaryDir dir;
    QString dbPath;
    QString out;
};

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
    store.addRow(QStringLiteral("后来的"), {}, {}, {}, {}, DedupeRule::SameTitleAndAddress);
    ASSERT_EQ(store.getTotalCountDitudata(), static_cast<int>(expected.size()) + 1);
    StoredRecord r;
    qint64 seen = 0;
    while (reader.next(r))
        ++seen;
    EXPECT_EQ(seen, reader.count());
    EXPECT_EQ(seen, static_cast<qint64>(expected.size()));
}

TEST_F(Export, ReaderOfAFileWithoutTheTableReadsNothingAndAMissingFileFails)
{
    const QString empty = dir.filePath(QStringLiteral("empty.db"));
    sqlite::Database(empty).exec(QStringLiteral("CREATE TABLE other(x)"));
    RecordReader reader(empty);
    StoredRecord r;
    EXPECT_EQ(reader.count(), 0);
    EXPECT_FALSE(reader.next(r));
    EXPECT_THROW(RecordReader(dir.filePath(QStringLiteral("missing.db"))), StoreError);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("missing.db")))) << "reading must not create the file";
}

TEST_F(Export, ExcelWorkbookHoldsEveryRecordAsTextCellsUnderABoldFrozenFilteredHeader)
{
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
    EXPECT_EQ(sheet.value(QStringLiteral("autofilter")).toString(), QStringLiteral("A1:R6"));
    const QJsonArray widths = sheet.value(QStringLiteral("widths")).toArray();
    ASSERT_EQ(widths.size(), 18);
    for (const QJsonValue w : widths)
        EXPECT_GE(w.toDouble(), 8.0);
    // The record's own columns keep their widths.
    const double ownWidths[] = {8, 36, 16, 18, 32, 48, 36};
    for (int c = 0; c < 7; ++c)
        EXPECT_NEAR(widths.at(c).toDouble(), ownWidths[c], 1.0) << c;

    const QJsonArray rows = sheet.value(QStringLiteral("rows")).toArray();
    ASSERT_EQ(rows.size(), 6);
    const QJsonArray header = rows.at(0).toArray();
    ASSERT_EQ(header.size(), 18);
    for (int c = 0; c < 18; ++c) {
        EXPECT_EQ(header.at(c)[QStringLiteral("text")].toString(), allCaptions().at(c));
        EXPECT_TRUE(header.at(c)[QStringLiteral("bold")].toBool());
    }
    for (int i = 0; i < 5; ++i) {
        const QJsonArray cells = rows.at(i + 1).toArray();
        const QStringList want = fieldsOf(expected[static_cast<size_t>(i)]);
        // The running number is a number cell; empty texts leave their cell out.
        EXPECT_EQ(cells.at(0)[QStringLiteral("type")].toString(), QStringLiteral("n"));
        EXPECT_EQ(cells.at(0)[QStringLiteral("text")].toString(), QString::number(i + 1));
        QStringList got(6);
        for (const QJsonValue cell : cells) {
            const QString ref = cell[QStringLiteral("ref")].toString();
            const int column = cell[QStringLiteral("col")].toInt();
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
            cell.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
            EXPECT_EQ(got[f], cell) << "record " << i + 1 << " column " << f + 1;
        }
    }
}

TEST_F(Export, ExcelStartsANewSheetWithItsOwnHeaderWhenOneIsFull)
{
    Exporter::Options options;
    options.rowsPerSheet = 2;
    Exporter::exportRecords(dbPath, Kind::Excel, target(QStringLiteral("b.xlsx")), options);
    const QJsonArray sheets = readXlsx(target(QStringLiteral("b.xlsx")));
    ASSERT_EQ(sheets.size(), 3);
    QStringList numbers;
    for (const QJsonValue sheet : sheets) {
        const QJsonArray rows = sheet[QStringLiteral("rows")].toArray();
        EXPECT_EQ(rows.at(0).toArray().at(1)[QStringLiteral("text")].toString(), QStringLiteral("客户公司名称"));
        EXPECT_TRUE(sheet[QStringLiteral("frozen")].toBool());
        EXPECT_EQ(sheet[QStringLiteral("autofilter")].toString(), QStringLiteral("A1:R%1").arg(rows.size()));
        for (int r = 1; r < rows.size(); ++r)
            numbers << rows.at(r).toArray().at(0)[QStringLiteral("text")].toString();
    }
    EXPECT_EQ(numbers, QStringList({"1", "2", "3", "4", "5"}));
}

TEST_F(Export, CsvParsesBackWithBomHeaderQuotingAndFormulaGuard)
{
    const Exporter::Result result = Exporter::exportRecords(dbPath, Kind::Csv, target(QStringLiteral("a.csv")));
    EXPECT_EQ(result.written, 5);
    const QByteArray bytes = readAll(target(QStringLiteral("a.csv")));
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    const std::vector<QStringList> rows = parseCsv(QString::fromUtf8(bytes.mid(3)));
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0], allCaptions());
    for (size_t i = 0; i < expected.size(); ++i) {
        QStringList want{QString::number(i + 1)};
        for (const QString& f : fieldsOf(expected[i]))
            want << f;
        EXPECT_EQ(rows[i + 1].size(), 18);
        for (int c = 1; c < 7; ++c) {
            const QString& text = want[c];
            const bool numberLike =
                QRegularExpression(QStringLiteral("^[-+][0-9 ()+\\-./]*$")).match(text).hasMatch();
            const bool formulaLike =
                !text.isEmpty() && QStringLiteral("=+-@\t\r").contains(text.front()) && !numberLike;
            EXPECT_EQ(rows[i + 1].value(c), formulaLike ? QLatin1Char('\'') + text : text)
                << "record " << i + 1 << " column " << c;
        }
        EXPECT_EQ(rows[i + 1].value(0), want[0]);
    }
    // The formula-looking title, an "@" website, a "+" label and a tab-led address got the guard; the phone
    // numbers, international or led by "-", did not.
    EXPECT_TRUE(rows[3].value(1).startsWith(QStringLiteral("'=HYPERLINK")));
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
        EXPECT_EQ(result.written, c.want.size());
        EXPECT_EQ(lines(readAll(file)), c.want) << Exporter::kindLabel(c.kind).toStdString();
    }
}

TEST_F(Export, AnExistingFileIsReplacedWhole)
{
    for (const Kind kind : {Kind::Excel, Kind::Csv, Kind::Phones}) {
        const QString file = target(QStringLiteral("old.") + Exporter::fileSuffix(kind));
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(100000, 'x'));
        old.close();
        Exporter::exportRecords(dbPath, kind, file);
        EXPECT_FALSE(readAll(file).contains(QByteArray(1000, 'x')));
        EXPECT_LT(QFileInfo(file).size(), 100000);
    }
    EXPECT_EQ(leftovers().size(), 3);
}

TEST_F(Export, AnEmptyStoreGivesTheHeaderOnlyOrAnEmptyList)
{
    DBconn(dbPath).clearData();
    Exporter::exportRecords(dbPath, Kind::Csv, target(QStringLiteral("e.csv")));
    EXPECT_EQ(parseCsv(QString::fromUtf8(readAll(target(QStringLiteral("e.csv"))).mid(3))).size(), 1u);
    const Exporter::Result emails = Exporter::exportRecords(dbPath, Kind::Emails, target(QStringLiteral("e.txt")));
    EXPECT_EQ(emails.written, 0);
    EXPECT_TRUE(QFile::exists(target(QStringLiteral("e.txt"))));
    EXPECT_TRUE(readAll(target(QStringLiteral("e.txt"))).isEmpty());
    Exporter::exportRecords(dbPath, Kind::Excel, target(QStringLiteral("e.xlsx")));
    const QJsonArray sheets = readXlsx(target(QStringLiteral("e.xlsx")));
    ASSERT_EQ(sheets.size(), 1);
    EXPECT_EQ(sheets.at(0)[QStringLiteral("rows")].toArray().size(), 1);
}

const Kind allKinds[] = {Kind::Excel, Kind::Csv, Kind::Text, Kind::Emails, Kind::Websites, Kind::Phones};

TEST_F(Export, AFailureNamesTheFileAndLeavesNothingBehind)
{
    struct Case
    {
        const char* what;
        QString file;
    };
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
                EXPECT_TRUE(message.contains(QDir::toNativeSeparators(c.file))) << message.toStdString();
                EXPECT_TRUE(message.startsWith(QStringLiteral("导出失败"))) << message.toStdString();
            }
            EXPECT_EQ(leftovers(), QStringList{QStringLiteral("taken.out")}) << c.what;
            EXPECT_TRUE(QFileInfo(QDir(out).filePath(QStringLiteral("taken.out"))).isDir());
        }
    }
}

TEST_F(Export, TheStoreItselfIsNeverOverwritten)
{
    for (const Kind kind : allKinds) {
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
        for (int i = 0; i < 3000; ++i) {
            insert.reset();
            insert.bind(1, MyFunction::toBase64Text(QStringLiteral("公司 %1").arg(i)))
                .bind(2, QString::number(i))
                .bind(3, QStringLiteral("http://s%1.example").arg(i))
                .bind(4, MyFunction::toBase64Text(QStringLiteral("路 %1").arg(i)))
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
        options.progress = nullptr;
        EXPECT_TRUE(Exporter::exportRecords(dbPath, kind, older, options).cancelled);
        EXPECT_EQ(readAll(older), QByteArray("keep me"));
        EXPECT_EQ(leftovers(), QStringList{QStringLiteral("older.csv")});
    }
}

// Local time for the first-stored column, fixed for the test: UTC+8 all year (a POSIX rule, no zone files needed).
class LocalTimeZone
{
public:
    explicit LocalTimeZone(const char* rule)
    {
        if (const char* old = std::getenv("TZ"))
            m_old = QByteArray(old);
        qputenv("TZ", rule);
        tzset();
    }
    ~LocalTimeZone()
    {
        if (m_old)
            qputenv("TZ", *m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    std::optional<QByteArray> m_old;
};

QDateTime utc(int y, int mo, int d, int h, int mi)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC);
}

// One record's row in the side table (the SQL values after the id; empty: the record has no row), what the
// reader makes of it and the place's eleven columns as both Excel and CSV show them. In the workbook the first
// four are number cells, a missing one no cell at all; the rest text cells.
struct PlaceCase
{
    const char* what;
    QString sideRow;
    PlaceExtras read;
    QStringList columns;
};

std::vector<PlaceCase> placeCases()
{
    PlaceExtras full;
    full.rating = 4.5;
    full.reviewCount = 1234;
    full.latitude = 39.9087243123456;
    full.longitude = 116.39748;
    full.dataId = QStringLiteral("0x35f052e5e7d2e1c3:0x9e2d4f1b6a0b7c11");
    full.placeId = QStringLiteral("ChIJAbc-123_xyz");
    full.categories = QStringList{QStringLiteral("超市"), QStringLiteral("便利店")};
    full.priceRange = QStringLiteral("¥50–100");
    full.openStatus = QStringLiteral("营业中 ⋅ 22:00 关门");
    full.timeZone = QStringLiteral("Asia/Shanghai");
    full.phoneInternational = QStringLiteral("+861065001234");
    full.query = QStringLiteral("北京 超市");
    full.firstStored = utc(2026, 12, 13, 5, 10);

    PlaceExtras greek;
    greek.latitude = -37.8136276;
    greek.longitude = -0.0001234;
    greek.categories = QStringList{QStringLiteral("Καφετέρια"), QStringLiteral("Ζαχαροπλαστείο")};
    greek.openStatus = QStringLiteral("Ανοιχτό ⋅ Κλείνει 23:00");
    greek.timeZone = QStringLiteral("Europe/Athens");
    greek.query = QStringLiteral("καφές Αθήνα");
    greek.firstStored = utc(2026, 12, 31, 16, 0);

    PlaceExtras zeros;
    zeros.rating = 3;
    zeros.reviewCount = 0;
    zeros.latitude = 0;
    zeros.longitude = 0;
    zeros.placeId = QStringLiteral("ChIJ0");
    zeros.categories = QStringList{QStringLiteral("Bar \"Zur Post\""), QStringLiteral("Café")};
    zeros.priceRange = QStringLiteral("$$");
    zeros.query = QStringLiteral("=SUM(A1)");

    const QString link = QStringLiteral("https://www.google.com/maps/place/?q=place_id:");
    return {
        {"every value, Chinese texts, a coordinate with many digits",
         QStringLiteral(
             "4.5, 1234, 39.9087243123456, 116.39748, '0x35f052e5e7d2e1c3:0x9e2d4f1b6a0b7c11', "
             "'ChIJAbc-123_xyz', '[\"超市\",\"便利店\"]', '¥50–100', '营业中 ⋅ 22:00 关门', 'Asia/Shanghai', "
             "'+861065001234', '北京 超市', '2026-12-13T05:10:00Z'"),
         full,
         {"4.5", "1234", "39.9087243123456", "116.39748", "超市, 便利店", "¥50–100", "营业中 ⋅ 22:00 关门",
          "ChIJAbc-123_xyz", link + "ChIJAbc-123_xyz", "北京 超市", "2026-12-13 13:10:00"}},
        {"Greek texts; no rating, no review count, no place id and so no map link; small negative coordinates; "
         "a first-stored time with an offset",
         QStringLiteral("NULL, NULL, -37.8136276, -0.0001234, NULL, '', '[\"Καφετέρια\",\"Ζαχαροπλαστείο\"]', NULL, "
                        "'Ανοιχτό ⋅ Κλείνει 23:00', 'Europe/Athens', NULL, 'καφές Αθήνα', '2026-12-31T18:00:00+02:00'"),
         greek,
         {"", "", "-37.8136276", "-0.0001234", "Καφετέρια, Ζαχαροπλαστείο", "", "Ανοιχτό ⋅ Κλείνει 23:00", "", "",
          "καφές Αθήνα", "2027-01-01 00:00:00"}},
        {"zero reviews and zero coordinates are values, not missing ones; categories with quotes",
         QStringLiteral(
             "3, 0, 0.0, 0.0, NULL, 'ChIJ0', '[\"Bar \\\"Zur Post\\\"\", \"Café\"]', '$$', NULL, NULL, NULL, "
             "'=SUM(A1)', NULL"),
         zeros,
         {"3", "0", "0", "0", "Bar \"Zur Post\", Café", "$$", "", "ChIJ0", link + "ChIJ0", "=SUM(A1)", ""}},
        {"a record stored before the side table had a row for it", QString(), PlaceExtras(),
         QStringList(11, QString())},
        {"values stored in a form we do not expect read as missing",
         QStringLiteral("'abc', 'many', 'north', X'00', NULL, NULL, 'not json', NULL, NULL, NULL, NULL, NULL, "
                        "'yesterday'"),
         PlaceExtras(), QStringList(11, QString())},
    };
}

// Gives the fixture's records their side rows: the records in id order take the cases in order.
void storePlaceRows(const QString& dbPath, const std::vector<PlaceCase>& cases)
{
    sqlite::Database db(dbPath);
    for (const QString& statement : extrasTable::createStatements())
        db.exec(statement);
    sqlite::Statement ids = db.prepare(QStringLiteral("SELECT id FROM ditudata ORDER BY id"));
    std::vector<qint64> recordIds;
    while (ids.step())
        recordIds.push_back(ids.integer(0));
    ASSERT_EQ(recordIds.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const QString id = QString::number(recordIds[i]);
        // The store may have written a row of its own for the record; the case's row replaces it.
        db.exec(QStringLiteral("DELETE FROM ditudata_extra WHERE id=") + id);
        if (!cases[i].sideRow.isEmpty())
            db.exec(QStringLiteral("INSERT INTO ditudata_extra(id, rating, review_count, latitude, longitude, data_id, "
                                   "place_id, categories, price_range, open_status, time_zone, phone_intl, query, "
                                   "first_stored) VALUES(%1, %2)")
                        .arg(id, cases[i].sideRow));
    }
}

TEST_F(Export, PlaceValuesAreReadFromTheSideTableAndExportedAfterTheRecordsColumns)
{
    const LocalTimeZone zone("CST-8");
    const std::vector<PlaceCase> cases = placeCases();
    storePlaceRows(dbPath, cases);

    {
        RecordReader reader(dbPath);
        StoredRecord r;
        for (size_t i = 0; i < cases.size(); ++i) {
            ASSERT_TRUE(reader.next(r));
            EXPECT_EQ(r.title, expected[i].title) << cases[i].what;
            EXPECT_TRUE(r.extras == cases[i].read) << cases[i].what;
            EXPECT_EQ(r.extras.categories, cases[i].read.categories) << cases[i].what;
            EXPECT_EQ(r.extras.firstStored, cases[i].read.firstStored) << cases[i].what;
        }
        EXPECT_FALSE(reader.next(r));
    }

    Exporter::exportRecords(dbPath, Kind::Csv, target(QStringLiteral("p.csv")));
    const std::vector<QStringList> csv = parseCsv(QString::fromUtf8(readAll(target(QStringLiteral("p.csv"))).mid(3)));
    ASSERT_EQ(csv.size(), cases.size() + 1);
    EXPECT_EQ(csv[0], allCaptions());

    Exporter::exportRecords(dbPath, Kind::Excel, target(QStringLiteral("p.xlsx")));
    const QJsonArray sheets = readXlsx(target(QStringLiteral("p.xlsx")));
    ASSERT_EQ(sheets.size(), 1);
    const QJsonArray rows = sheets.at(0)[QStringLiteral("rows")].toArray();
    ASSERT_EQ(rows.size(), static_cast<int>(cases.size()) + 1);

    for (size_t i = 0; i < cases.size(); ++i) {
        const PlaceCase& c = cases[i];
        // CSV: every value as text; a search text that reads as a formula gets the guard like any other field.
        QStringList csvWant = c.columns;
        if (csvWant[9].startsWith(QLatin1Char('=')))
            csvWant[9].prepend(QLatin1Char('\''));
        ASSERT_EQ(csv[i + 1].size(), 18) << c.what;
        EXPECT_EQ(csv[i + 1].mid(7), csvWant) << c.what;
        EXPECT_EQ(csv[i + 1].value(0), QString::number(i + 1)) << c.what;

        std::vector<std::optional<QJsonObject>> cells(18);
        for (const QJsonValue cell : rows.at(static_cast<int>(i) + 1).toArray())
            cells.at(static_cast<size_t>(cell[QStringLiteral("col")].toInt())) = cell.toObject();
        for (int p = 0; p < 11; ++p) {
            const std::optional<QJsonObject>& cell = cells.at(static_cast<size_t>(7 + p));
            const QString want = c.columns[p];
            const std::string where = std::string(c.what) + " / " + allCaptions().at(7 + p).toStdString();
            if (want.isEmpty()) {
                EXPECT_FALSE(cell) << where << ": a missing value is an empty cell";
                continue;
            }
            ASSERT_TRUE(cell) << where;
            const QString type = cell->value(QStringLiteral("type")).toString();
            const QString text = cell->value(QStringLiteral("text")).toString();
            EXPECT_FALSE(cell->value(QStringLiteral("formula")).toBool()) << where;
            if (p < 4) {
                EXPECT_EQ(type, QStringLiteral("n")) << where;
                EXPECT_EQ(text.toDouble(), want.toDouble()) << where << " " << text.toStdString();
            } else {
                EXPECT_NE(type, QStringLiteral("n")) << where;
                EXPECT_EQ(text, want) << where;
            }
        }
    }
}

TEST_F(Export, AStoreWithoutTheSideTableStillExportsWithEmptyPlaceColumns)
{
    {
        // A store as older versions left it: no side table, no trigger.
        sqlite::Database db(dbPath);
        db.exec(QStringLiteral("DROP TRIGGER IF EXISTS ditudata_extra_follows"));
        db.exec(QStringLiteral("DROP TABLE IF EXISTS ditudata_extra"));
    }
    // Read-only on disk as well: the export must not need to add the table.
    ASSERT_TRUE(QFile::setPermissions(dbPath, QFileDevice::ReadOwner));

    {
        RecordReader reader(dbPath);
        EXPECT_EQ(reader.count(), static_cast<qint64>(expected.size()));
        StoredRecord r;
        r.extras.placeId = QStringLiteral("left over from an earlier read");
        while (reader.next(r)) {
            EXPECT_FALSE(r.title.isEmpty());
            EXPECT_TRUE(r.extras == PlaceExtras()) << r.id;
        }
    }

    const Exporter::Result csvResult = Exporter::exportRecords(dbPath, Kind::Csv, target(QStringLiteral("o.csv")));
    EXPECT_EQ(csvResult.written, 5);
    const std::vector<QStringList> csv = parseCsv(QString::fromUtf8(readAll(target(QStringLiteral("o.csv"))).mid(3)));
    ASSERT_EQ(csv.size(), 6u);
    EXPECT_EQ(csv[0], allCaptions());
    for (size_t i = 1; i < csv.size(); ++i) {
        ASSERT_EQ(csv[i].size(), 18);
        EXPECT_EQ(csv[i].mid(7), QStringList(11, QString())) << i;
    }

    const Exporter::Result xlsxResult = Exporter::exportRecords(dbPath, Kind::Excel, target(QStringLiteral("o.xlsx")));
    EXPECT_EQ(xlsxResult.written, 5);
    const QJsonArray rows = readXlsx(target(QStringLiteral("o.xlsx"))).at(0)[QStringLiteral("rows")].toArray();
    ASSERT_EQ(rows.size(), 6);
    EXPECT_EQ(rows.at(0).toArray().size(), 18);
    for (int i = 1; i < rows.size(); ++i)
        for (const QJsonValue cell : rows.at(i).toArray())
            EXPECT_LT(cell[QStringLiteral("col")].toInt(), 7) << cell[QStringLiteral("ref")].toString().toStdString();

    QFile::setPermissions(dbPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_FALSE(sqlite::Database(dbPath).tableExists(QStringLiteral("ditudata_extra"))) << "the export added it";
}

TEST(ExportFields, SpreadsheetGuardAndCsvQuoting)
{
    struct Case
    {
        QString in, safe, field;
    };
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
    for (const Case& c : cases) {
        EXPECT_EQ(Exporter::spreadsheetSafe(c.in), c.safe) << c.in.toStdString();
        EXPECT_EQ(Exporter::csvField(Exporter::spreadsheetSafe(c.in)), c.field) << c.in.toStdString();
    }
}

} // namespace
