// Social profile links: which links of a company's page are its profiles, and where the store keeps them.
#include "core/store/DBconn.h"
#include "core/store/extrasTable.h"
#include "core/store/recordReader.h"
#include "core/email/socialLinks.h"
#include "core/store/sqliteDb.h"
#include "support/qtPrinters.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>


// Readable failure messages for a site's profiles.
inline void PrintTo(const SocialProfiles& p, std::ostream* os)
{
    *os << '{' << p.facebook.toStdString() << ' ' << p.instagram.toStdString() << ' ' << p.linkedin.toStdString()
        << ' ' << p.twitter.toStdString() << ' ' << p.youtube.toStdString() << ' ' << p.tiktok.toStdString() << '}';
}

namespace {

// One page snippet, the profiles expected from it, and the description printed when the case
// fails.
struct SnippetCase
{
    const char* what;
    const char* html;
    SocialProfiles expected;
};

// Builds the expected profiles in the order facebook, instagram, linkedin, twitter, youtube,
// tiktok, the same order PrintTo prints. An empty argument leaves that network without a profile.
SocialProfiles profiles(const char* fb, const char* ig, const char* li, const char* tw, const char* yt, const char* tt)
{
    return {QLatin1String(fb), QLatin1String(ig), QLatin1String(li),
            QLatin1String(tw), QLatin1String(yt), QLatin1String(tt)};
}

// These give no profile: share, like and intent links, redirectors and tracking pixels, the
// networks' own home, login, help and policy pages, single posts and videos, javascript: links,
// and hosts that only contain a network's name. This holds even when a profile address sits in
// their query or script text.
TEST(SocialLinks, PageSnippetsGiveTheCompanysProfilesOnly)
{
    // The expected links show the form a profile is given. Query, fragment and trailing slash are
    // dropped, except that profile.php keeps its id. Facebook, instagram and linkedin hosts become
    // www (de.linkedin, m.facebook and bare instagram.com included), while twitter.com and x.com
    // are kept as found. Quotes around an href are optional, and of two facebook profiles the
    // first is kept.
    const std::vector<SnippetCase> cases{
        {"footer icons",
         R"x(<footer><ul class="social"><li><a href="https://www.facebook.com/AcmeBakery/" target="_blank"><i class="fa fa-facebook"></i></a></li>
            <li><a href="https://instagram.com/acme.bakery?igshid=abc123"><svg></svg></a></li>
            <li><a href='https://de.linkedin.com/company/acme-bakery-gmbh'>LinkedIn</a></li>
            <li><a href=https://twitter.com/AcmeBakery>Twitter</a></li>
            <li><a href="https://www.youtube.com/@AcmeBakery">YouTube</a></li>
            <li><a href="https://www.tiktok.com/@acmebakery?lang=en">TikTok</a></li></ul></footer>)x",
         profiles("https://www.facebook.com/AcmeBakery", "https://www.instagram.com/acme.bakery",
                  "https://www.linkedin.com/company/acme-bakery-gmbh", "https://twitter.com/AcmeBakery",
                  "https://www.youtube.com/@AcmeBakery", "https://www.tiktok.com/@acmebakery")},
        {"share buttons only",
         R"x(<a href="https://www.facebook.com/sharer/sharer.php?u=https%3A%2F%2Facme.test%2F">Share</a>
            <a href="https://twitter.com/intent/tweet?text=Hi&url=https://acme.test">Tweet</a>
            <a href="https://twitter.com/share?url=x">Tweet</a>
            <a href="https://www.linkedin.com/sharing/share-offsite/?url=https://acme.test">Share</a>
            <a href="https://www.linkedin.com/shareArticle?mini=true&amp;url=x">Share</a>
            <a href="https://www.facebook.com/plugins/like.php?href=x">Like</a>
            <a href="https://www.facebook.com/dialog/share?app_id=1">Share</a>)x",
         {}},
        {"tracking links and redirectors",
         R"x(<a href="https://l.facebook.com/l.php?u=https%3A%2F%2Facme.test">x</a>
            <a href="https://www.google.com/url?q=https://www.facebook.com/AcmeBakery">x</a>
            <a href="https://www.facebook.com/tr?id=123&ev=PageView">pixel</a>
            <link rel="preconnect" href="https://connect.facebook.net">
            <a href="https://www.instagram.com/acmebakery/?utm_source=site&utm_medium=footer#top">Instagram</a>)x",
         profiles("", "https://www.instagram.com/acmebakery", "", "", "", "")},
        {"the networks' home, login and help pages",
         R"x(<a href="https://www.facebook.com/">Facebook</a><a href="https://facebook.com">f</a>
            <a href="https://www.instagram.com/accounts/login/">x</a><a href="https://x.com/">X</a>
            <a href="https://www.linkedin.com/">in</a><a href="https://www.youtube.com/">yt</a>
            <a href="https://www.tiktok.com/">tt</a><a href="https://twitter.com/home">tw</a>
            <a href="https://www.facebook.com/help/123">help</a><a href="https://www.facebook.com/policies/cookies/">c</a>
            <a href="https://www.linkedin.com/legal/privacy-policy">p</a>)x",
         {}},
        {"posts and videos are not profiles; the later profile link is",
         R"x(<a href="https://www.instagram.com/p/Cx1Ab2/">post</a><a href="https://twitter.com/AcmeBakery/status/1234">tweet</a>
            <a href="https://www.youtube.com/watch?v=abc">video</a><a href="https://youtu.be/abc">video</a>
            <a href="https://www.tiktok.com/@acmebakery/video/7311">clip</a><a href="https://www.facebook.com/AcmeBakery/posts/99">post</a>
            <a href="https://www.youtube.com/channel/UC1234abcd">channel</a><a href="https://x.com/acme_bakery">X</a>)x",
         profiles("", "", "", "https://x.com/acme_bakery", "https://www.youtube.com/channel/UC1234abcd", "")},
        {"facebook's numeric and page forms, mobile hosts, first one wins",
         R"x(<a href="https://m.facebook.com/profile.php?id=100064&amp;ref=footer">fb</a>
            <a href="https://www.facebook.com/OtherPage">fb 2</a><a href="//www.linkedin.com/in/jane-doe-42/">Jane</a>)x",
         profiles("https://www.facebook.com/profile.php?id=100064", "", "https://www.linkedin.com/in/jane-doe-42", "",
                  "", "")},
        {"other schemes and look-alike hosts",
         R"x(<a href="javascript:window.open('https://www.facebook.com/AcmeBakery')">fb</a>
            <a href="https://facebook.com.evil.test/AcmeBakery">fake</a><a href="https://notfacebook.com/AcmeBakery">fake</a>
            <a href="https://www.youtube.com/user/AcmeBakeryTV">yt</a>)x",
         profiles("", "", "", "", "https://www.youtube.com/user/AcmeBakeryTV", "")},
    };
    const QUrl page(QStringLiteral("https://acme.test/"));
    // Profiles compare field by field. On a mismatch, PrintTo shows all six and the description
    // names the case.
    for (const SnippetCase& c : cases)
        EXPECT_EQ(socialLinks::fromHtml(QString::fromUtf8(c.html), page), c.expected) << c.what;
}

// A store whose side table was made before the profile columns existed.
TEST(SocialLinks, StoredBesideTheRecordAlsoInOlderStoresAndForRecordsWithoutASideRow)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("dwz.db"));
    {
        sqlite::Database db(path);
        // The main table comes from the store's own statement. The side table is created by hand
        // with only the columns it had before the six profile columns.
        db.exec(DBconn::createTableSql);
        db.exec(
            QStringLiteral("CREATE TABLE ditudata_extra (id INTEGER PRIMARY KEY, rating REAL, review_count INTEGER, "
                           "latitude REAL, longitude REAL, data_id TEXT, place_id TEXT, categories TEXT, "
                           "price_range TEXT, open_status TEXT, time_zone TEXT, phone_intl TEXT, query TEXT, "
                           "first_stored TEXT)"));
        // Records 1 and 3 share a website. Only record 1 gets a side row, which holds a rating.
        db.exec(
            QStringLiteral("INSERT INTO ditudata(title,url) VALUES('T1','http://one.test'),('T2','http://two.test'),"
                           "('T3','http://one.test')"));
        db.exec(QStringLiteral("INSERT INTO ditudata_extra(id,rating) VALUES(1,4.5)"));
    }
    // Read before any write: the old columns only, profiles empty.
    {
        RecordReader reader(path);
        StoredRecord r;
        ASSERT_TRUE(reader.next(r));
        // The rating is read from the side row even though the profile columns are missing.
        EXPECT_EQ(r.extras.rating, 4.5);
        EXPECT_TRUE(r.extras.social.isEmpty());
    }
    // Opening the store and writing profiles leaves the six columns in the side table, as the next
    // block checks.
    DBconn store(path);
    store.updateSocial(QStringLiteral("http://one.test"),
                       profiles("https://www.facebook.com/One", "", "", "https://x.com/one", "", ""));
    // A second write for the same website merges with the first. Its empty facebook keeps what the
    // first wrote, its instagram adds, and its twitter replaces x.com/one with x.com/one_new.
    store.updateSocial(QStringLiteral("http://one.test"),
                       profiles("", "https://www.instagram.com/one", "", "https://x.com/one_new", "", ""));
    {
        sqlite::Database db(path);
        // presentColumns lists the side table's columns in table order. The position of the first
        // profile column and the five after it show where and in what order the columns were
        // added.
        const QStringList columns = extrasTable::presentColumns(db);
        const qsizetype social = columns.indexOf(extrasTable::socialColumns().first());
        EXPECT_EQ(columns.mid(social, 6), extrasTable::socialColumns());
        EXPECT_GT(social, columns.indexOf(QStringLiteral("first_stored"))) << "after the place's first values";
    }
    RecordReader reader(path);
    StoredRecord r;
    std::vector<std::pair<qint64, SocialProfiles>> got;
    std::optional<double> firstRating;
    while (reader.next(r)) {
        got.emplace_back(r.id, r.extras.social);
        if (r.id == 1)
            firstRating = r.extras.rating;
    }
    const SocialProfiles one =
        profiles("https://www.facebook.com/One", "https://www.instagram.com/one", "", "https://x.com/one_new", "", "");
    // Record 3 had no side row and now reads back with the profiles. Record 2, whose website
    // differs, comes back with empty profiles.
    const std::vector<std::pair<qint64, SocialProfiles>> expected{{1, one}, {2, SocialProfiles{}}, {3, one}};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(firstRating, 4.5); // the row it had kept its values
}

} // namespace
