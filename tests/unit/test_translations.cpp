// The English translation against the program's texts, and what English changes in the exports (the headers) and
// what it does not (every value).
#include "exportTestKit.h"
#include "core/store/emailVerdictColumns.h"
#include "support/qtPrinters.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTranslator>
#include <QXmlStreamReader>

namespace {

using namespace exportTests;

// True when the text has any character in the CJK ideograph ranges U+3400–U+9FFF or U+F900–U+FAFF;
// used to find Chinese left in a translation.
bool hasHan(const QString& text)
{
    static const QRegularExpression han(QStringLiteral("[\\x{3400}-\\x{9fff}\\x{f900}-\\x{faff}]"));
    return han.match(text).hasMatch();
}

// One message of a .ts file together with the name of its enclosing context; type holds the
// translation element's type attribute, which is empty for a finished translation.
struct Message
{
    QString context, source, translation, type;
    // Joins context and source with the ASCII unit separator between them, so a message is found
    // by both together.
    QString key() const { return context + QLatin1Char('\x1f') + source; }
};

// Reads a .ts file as a stream: each name element sets the current context, each message element
// opens a new entry under it, and the source and translation that follow fill that entry.
// IncludeChildElements keeps the text of nested elements.
std::vector<Message> readTs(const QString& path)
{
    QFile file(path);
    // EXPECT rather than ASSERT, since this function returns a value; on failure the reader finds
    // no messages.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(path);
    QXmlStreamReader xml(&file);
    std::vector<Message> messages;
    QString context;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            messages.push_back({context, {}, {}, {}});
        } else if (xml.name() == QLatin1String("source") && !messages.empty()) {
            messages.back().source = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        } else if (xml.name() == QLatin1String("translation") && !messages.empty()) {
            messages.back().type = xml.attributes().value(QLatin1String("type")).toString();
            messages.back().translation = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        }
    }
    EXPECT_FALSE(xml.hasError()) << qPrintable(xml.errorString());
    return messages;
}

// Returns the %n markers of a text sorted, so "%2 of %1" and "%1 of %2" compare equal, while a
// dropped or added marker does not.
QStringList placeholders(const QString& text)
{
    static const QRegularExpression marker(QStringLiteral("%[0-9]+"));
    QStringList found;
    for (auto it = marker.globalMatch(text); it.hasNext();)
        found << it.next().captured();
    found.sort();
    return found;
}

// The repository's English file as it stands, and the same file after lupdate has read today's sources: a text
// added to the code since the file was last brought up to date shows up in the second as unfinished, a text gone
// from the code is missing from it.
class EnglishFile : public ::testing::Test
{
protected:
    // Copies the repository's English file to a temporary copy, runs the translations script on
    // that copy with LUPDATE naming the lupdate tool, and reads both files; the repository file is
    // only read.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString repoFile = QStringLiteral(CORVID_SOURCE_DIR "/translations/corvid_en.ts");
        updated = dir.filePath(QStringLiteral("corvid_en.ts"));
        ASSERT_TRUE(QFile::copy(repoFile, updated));
        // The copy is made writable for its owner, so the script can rewrite it.
        QFile::setPermissions(updated, QFile::ReadOwner | QFile::WriteOwner);
        QProcess lupdate;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LUPDATE"), QStringLiteral(CORVID_LUPDATE));
        lupdate.setProcessEnvironment(env);
        lupdate.start(QStringLiteral(CORVID_SOURCE_DIR "/scripts/translations"), {updated});
        // Waits at most two minutes for the script to finish.
        ASSERT_TRUE(lupdate.waitForFinished(120000));
        ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().constData();
        inRepo = readTs(repoFile);
        fromCode = readTs(updated);
    }

    QTemporaryDir dir;
    QString updated;
    std::vector<Message> inRepo;
    std::vector<Message> fromCode;
};

TEST_F(EnglishFile, EveryTextOfTheCodeHasAFinishedEnglishTranslation)
{
    // A floor of 100 messages catches a run that read no sources and would then report nothing
    // missing.
    ASSERT_GT(fromCode.size(), 100u) << "lupdate found almost no texts: the sources were not read";
    for (const Message& m : fromCode) {
        const QString where = m.context + QStringLiteral(": ") + m.source;
        // type is empty only for a finished translation; "unfinished" marks a text that is new or
        // changed in the code.
        EXPECT_TRUE(m.type.isEmpty()) << "not translated (" << qPrintable(m.type) << "): " << qPrintable(where)
                                      << "\n  run scripts/translations and translate it";
        EXPECT_FALSE(m.translation.isEmpty()) << "empty translation: " << qPrintable(where);
        EXPECT_FALSE(hasHan(m.translation)) << "Chinese left in the translation of " << qPrintable(where);
        // The same %n markers in any order, so a translation neither loses nor adds an argument.
        EXPECT_EQ(placeholders(m.translation), placeholders(m.source)) << qPrintable(where);
    }
}

TEST_F(EnglishFile, HoldsNoTextTheCodeNoLongerHas)
{
    QSet<QString> current;
    for (const Message& m : fromCode)
        current.insert(m.key());
    // Every message of the repository file must still be in the code, and none may be kept as
    // vanished or obsolete.
    for (const Message& m : inRepo) {
        EXPECT_TRUE(current.contains(m.key())) << "gone from the code: " << qPrintable(m.context) << ": "
                                               << qPrintable(m.source) << "\n  run scripts/translations";
        EXPECT_NE(m.type, QLatin1String("vanished"));
        EXPECT_NE(m.type, QLatin1String("obsolete"));
    }
}

// The exports in Chinese (no translator: the program's own texts) and in English (the compiled translation).
class LanguageOfExport : public Export
{
protected:
    // Loads the compiled English translation and installs it for the whole application; TearDown
    // removes it, so the next test starts in Chinese again.
    void english()
    {
        ASSERT_TRUE(translator.load(QStringLiteral("corvid_en"), QStringLiteral(CORVID_TRANSLATIONS_DIR)));
        ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    }
    void TearDown() override { QCoreApplication::removeTranslator(&translator); }

    QTranslator translator;
};

TEST_F(LanguageOfExport, EnglishChangesTheHeadersAndNoValueOfAWorkbookOrACsvFile)
{
    // The Chinese workbook and CSV are written before english() installs the translator.
    Exporter::exportRecords(dbPath, Kind::Excel, target(QStringLiteral("zh.xlsx")));
    const QJsonArray chineseBook = readXlsx(target(QStringLiteral("zh.xlsx")));
    Exporter::exportRecords(dbPath, Kind::Csv, target(QStringLiteral("zh.csv")));
    english();
    Exporter::exportRecords(dbPath, Kind::Excel, target(QStringLiteral("en.xlsx")));
    Exporter::exportRecords(dbPath, Kind::Csv, target(QStringLiteral("en.csv")));
    const QJsonArray englishBook = readXlsx(target(QStringLiteral("en.xlsx")));

    const QStringList englishHeader{
        "No.",          "Company",     "Label",        "Phone",           "Website",
        "Address",      "E-mail",      "Rating",       "Reviews",         "Latitude",
        "Longitude",    "Category",    "Price",        "Business status", "Place ID",
        "Map link",     "Search term", "Collected at", "Facebook",        "Instagram",
        "LinkedIn",     "X (Twitter)", "YouTube",      "TikTok",          "E-mail status",
        "E-mail labels",
        // The place's further values keep their JSON key names in both languages.
        "data_id", "cid", "plus_code", "description", "reviews_link", "thumbnail", "open_hours", "popular_times",
        "reviews_per_rating", "complete_address", "about", "owner", "menu", "reservations", "order_online", "images",
        "user_reviews"};
    // Takes the text of each cell of a row, as readXlsx gives it in JSON.
    const auto cellTexts = [](const QJsonArray& row) {
        QStringList texts;
        for (const QJsonValue cell : row)
            texts << cell.toObject().value(QStringLiteral("text")).toString();
        return texts;
    };
    // One sheet with six rows: the header and five records.
    ASSERT_EQ(chineseBook.size(), 1);
    ASSERT_EQ(englishBook.size(), 1);
    const QJsonArray zhRows = chineseBook.at(0).toObject().value(QStringLiteral("rows")).toArray();
    const QJsonArray enRows = englishBook.at(0).toObject().value(QStringLiteral("rows")).toArray();
    ASSERT_EQ(zhRows.size(), 6);
    ASSERT_EQ(enRows.size(), zhRows.size());
    EXPECT_EQ(cellTexts(zhRows.at(0).toArray()), allCaptions());
    EXPECT_EQ(cellTexts(enRows.at(0).toArray()), englishHeader);
    // Every row after the header is identical in both languages, compared cell by cell in full.
    for (int r = 1; r < zhRows.size(); ++r)
        EXPECT_EQ(enRows.at(r).toArray(), zhRows.at(r).toArray()) << "row " << r;
    // The stored Chinese values stay Chinese in an English workbook.
    EXPECT_EQ(cellTexts(enRows.at(1).toArray()).value(1), inputs[0].title);

    const std::vector<QStringList> zhCsv =
        parseCsv(QString::fromUtf8(readAll(target(QStringLiteral("zh.csv"))).mid(3)));
    const std::vector<QStringList> enCsv =
        parseCsv(QString::fromUtf8(readAll(target(QStringLiteral("en.csv"))).mid(3)));
    ASSERT_EQ(zhCsv.size(), 6u);
    ASSERT_EQ(enCsv.size(), zhCsv.size());
    EXPECT_EQ(zhCsv[0], allCaptions());
    EXPECT_EQ(enCsv[0], englishHeader);
    for (size_t r = 1; r < zhCsv.size(); ++r)
        EXPECT_EQ(enCsv[r], zhCsv[r]) << "row " << r;
}

// The check's stored words stay as stored; the grid's tooltip shows them in the reader's language.
TEST_F(LanguageOfExport, TheEmailTooltipShowsStoredCheckWordsInEnglish)
{
    // Three addresses but only two states and two labels: the second label entry adds no
    // parentheses, and the third address, with no state, shows the not-checked text.
    const QString emails = QStringLiteral("info@a.example ; x@b.example ; y@c.example");
    const QString states = QStringLiteral("可投递 ; 域名不存在");
    const QString labels = QStringLiteral("角色邮箱、免费邮箱 ; 无");
    EXPECT_EQ(emailVerdictTooltip(emails, states, labels),
              QStringLiteral("info@a.example：可投递（角色邮箱、免费邮箱）\nx@b.example：域名不存在\ny@c.example：未检查"));
    english();
    // After english(), the same stored words come out in English, while the stored values passed
    // in stay as they were.
    EXPECT_EQ(emailVerdictTooltip(emails, states, labels),
              QStringLiteral("info@a.example: deliverable (role address, free mail)\nx@b.example: no such domain\n"
                             "y@c.example: not checked"));
}

} // namespace
