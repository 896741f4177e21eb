#pragma once

// What the export tests share: records as intake would store them, readers for what the exports wrote, and a
// store in a temporary folder with an output folder beside it.
#include "core/base/MyFunction.h"
#include "core/export/exporter.h"
#include "core/store/DBconn.h"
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

namespace exportTests {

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

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// RFC 4180 reader: quoted fields may hold commas, doubled quotes and line breaks; rows end in CR LF.
inline std::vector<QStringList> parseCsv(const QString& text)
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

// Opens the workbook again with Python's zipfile and ElementTree (both would fail on a broken zip, a wrong CRC
// or malformed XML), checks the package holds together (every part well-formed XML with a content type, every
// content type's part present, every relationship's target present, the workbook's sheets found through its
// relationships) and describes every sheet: cells with their column (from 0), type ("n" a number, "s", "str" or
// "inlineStr" text) and text, whether a formula is present, the frozen pane, the autofilter range, column widths
// and whether the header is bold.
inline const char* readXlsxScript = R"PY(
import json, re, sys, zipfile, xml.etree.ElementTree as ET
def unescape(text):  # Excel's own escape of control characters: _xHHHH_
    return re.sub(r'_x([0-9A-Fa-f]{4})_', lambda m: chr(int(m.group(1), 16)), text)
def kept(t):  # blanks at either end of a text stay only where it asks for it, as a spreadsheet reads it
    text = t.text or ''
    return text if t.get('{http://www.w3.org/XML/1998/namespace}space') == 'preserve' else text.strip(' \t\n')
ns = {'m': 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'}
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
names = set(z.namelist())
for name in names:
    ET.fromstring(z.read(name))
ctns = {'ct': 'http://schemas.openxmlformats.org/package/2006/content-types'}
types = ET.fromstring(z.read('[Content_Types].xml'))
defaults = {d.get('Extension').lower() for d in types.findall('ct:Default', ctns)}
overrides = {o.get('PartName'): o.get('ContentType') for o in types.findall('ct:Override', ctns)}
for part in overrides:
    assert part.startswith('/') and part[1:] in names, 'content type of a missing part ' + part
for name in names - {'[Content_Types].xml'}:
    assert '/' + name in overrides or name.rsplit('.', 1)[-1].lower() in defaults, 'no content type: ' + name
import posixpath
def rels(source):
    folder, base = posixpath.split(source)
    relsName = posixpath.join(folder, '_rels', base + '.rels')
    found = {}
    for r in ET.fromstring(z.read(relsName)):
        target = posixpath.normpath(posixpath.join(folder, r.get('Target')))
        assert target in names, relsName + ' points to a missing ' + target
        found[r.get('Id')] = (r.get('Type').rsplit('/', 1)[-1], target)
    return found
main = [t for kind, t in rels('').values() if kind == 'officeDocument']
assert main == ['xl/workbook.xml'], main
bookRels = rels('xl/workbook.xml')
shared = []
if 'xl/sharedStrings.xml' in z.namelist():
    for si in ET.fromstring(z.read('xl/sharedStrings.xml')).findall('m:si', ns):
        shared.append(unescape(''.join(kept(t) for t in si.iter('{%s}t' % ns['m']))))
styles = ET.fromstring(z.read([t for kind, t in bookRels.values() if kind == 'styles'][0]))
fonts = styles.findall('m:fonts/m:font', ns)
xfs = styles.findall('m:cellXfs/m:xf', ns)
def bold(s):
    font = fonts[int(xfs[int(s)].get('fontId', 0))]
    return font.find('m:b', ns) is not None
wb = ET.fromstring(z.read('xl/workbook.xml'))
sheets = []
for i, sh in enumerate(wb.findall('m:sheets/m:sheet', ns)):
    kind, part = bookRels[sh.get('{http://schemas.openxmlformats.org/officeDocument/2006/relationships}id')]
    assert kind == 'worksheet' and overrides['/' + part].endswith('.worksheet+xml'), part
    root = ET.fromstring(z.read(part))
    rows = []
    for r in root.findall('m:sheetData/m:row', ns):
        cells = []
        for c in r.findall('m:c', ns):
            t = c.get('t', 'n')
            if t == 'inlineStr':
                text = unescape(''.join(kept(x) for x in c.iter('{%s}t' % ns['m'])))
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

inline QJsonArray readXlsx(const QString& path)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(readXlsxScript), path});
    EXPECT_TRUE(python.waitForFinished(30000));
    const QByteArray out = python.readAllStandardOutput();
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().constData();
    return QJsonDocument::fromJson(out).array();
}

inline QStringList lines(const QByteArray& bytes)
{
    QString text = QString::fromUtf8(bytes);
    EXPECT_TRUE(text.isEmpty() || text.endsWith(QLatin1Char('\n'))) << "last line without its end";
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

inline QStringList fieldsOf(const Expected& e)
{
    return {e.title, e.xlabel, e.phone, e.url, e.address, e.email};
}

// Excel and CSV: the record's columns, then the place's, then the social profiles, then the mail-domain check,
// then the values of search and place replies under their JSON keys.
inline QStringList allCaptions()
{
    return {"编号", "客户公司名称", "标签", "电话", "网址 (双击打开)", "地址",   "邮箱",     "评分",   "评论数",
            "纬度", "经度",         "类别", "价格", "营业状态",        "地点ID", "地图链接", "搜索词", "采集时间",
            "Facebook", "Instagram", "LinkedIn", "X (Twitter)", "YouTube", "TikTok", "邮箱状态", "邮箱标签",
            "data_id", "cid", "plus_code", "description", "reviews_link", "thumbnail", "open_hours", "popular_times",
            "reviews_per_rating", "complete_address", "about", "owner", "menu", "reservations", "order_online",
            "images", "user_reviews"};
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

} // namespace exportTests
