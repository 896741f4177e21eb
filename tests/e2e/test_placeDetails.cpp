// corvid-collect --details and --details-only against place replies of the simulated service.
#include "collectKit.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

using collectTests::CollectKit;

// Fixture with helpers that read the collector's JSON-lines output and the detail counts of a
// run's summary.
class PlaceDetailsCollect : public CollectKit
{
protected:
    // Keys each output line by its "title". A later line with the same title replaces the earlier
    // one, so the size check against the stored records also catches repeated titles. Blank lines
    // are skipped.
    std::map<QString, QJsonObject> jsonLines(const QString& file) const
    {
        QFile f(file);
        // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that
        // returns a value. If the open fails, readAll yields nothing and the map comes back empty.
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        std::map<QString, QJsonObject> byTitle;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty()) {
                // A line that does not parse as an object gives an empty object, which lands under
                // the empty title.
                const QJsonObject o = QJsonDocument::fromJson(line).object();
                byTitle[o.value("title").toString()] = o;
            }
        return byTitle;
    }

    // "details D, details failed F" of a summary line.
    static std::pair<int, int> detailCounts(const QString& summary)
    {
        // For "…, details 12, details failed 3" this returns {12, 3}. Without a match both
        // captures are empty, toInt gives 0, and the pair is {0, 0} alongside the failed
        // expectation.
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("details (\\d+), details failed (\\d+)")).match(summary);
        EXPECT_TRUE(m.hasMatch()) << summary.toStdString();
        return {m.captured(1).toInt(), m.captured(2).toInt()};
    }
};

// The fields a place with a full place reply must carry in its output line. They are checked only
// for places that neither fail nor lack values.
const QStringList kKeys = {"open_hours",  "popular_times", "plus_code",    "reviews_per_rating", "description",
                           "reviews_link", "thumbnail",    "cid",          "data_id",            "images",
                           "reservations", "order_online", "menu",         "owner",              "complete_address",
                           "about",        "user_reviews"};

} // namespace

// Four runs against one store: a full collection with details, a --details-only rerun while the
// faults persist, a run stopped at the traffic check, and a run after the places heal.
TEST_F(PlaceDetailsCollect, DetailsOfEveryListingFailuresLeaveItIntactAndRerunsFetchOnlyWhatIsMissing)
{
    const QString out = workingDir.filePath(QStringLiteral("shop.jsonl"));
    const collectTests::Finished first =
        collect({QStringLiteral("shop"), QStringLiteral("--max-pages"), QStringLiteral("2"), QStringLiteral("--delay"),
                 QStringLiteral("0"), QStringLiteral("--details"), QStringLiteral("--out"), out});
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();

    // Every record needs a data_id, because mapsim::placeFault decides per data_id whether its
    // place reply fails. That splits the records into good and bad.
    const std::vector<StoredRecord> records = stored();
    ASSERT_FALSE(records.empty());
    std::set<QString> good, bad;
    for (const StoredRecord& r : records) {
        ASSERT_FALSE(r.extras.dataId.isEmpty());
        (mapsim::placeFault(r.extras.dataId) == mapsim::PlaceFault::None ? good : bad).insert(r.extras.dataId);
    }
    ASSERT_FALSE(bad.empty()) << "the simulated places should include failing ones";
    // The first run fetched details for each good place and counted each bad place as failed.
    EXPECT_EQ(detailCounts(first.summary()), std::make_pair(int(good.size()), int(bad.size())));
    // placeFetches maps a data_id to its number of place requests. Each was asked exactly once,
    // and the size check shows no place outside the stored records was asked.
    for (const auto& [dataId, times] : placeFetches)
        EXPECT_EQ(times, 1) << dataId.toStdString();
    EXPECT_EQ(placeFetches.size(), good.size() + bad.size());

    const auto lines = jsonLines(out);
    ASSERT_EQ(lines.size(), records.size());
    int complete = 0;
    for (const StoredRecord& r : records) {
        SCOPED_TRACE(r.title.toStdString());
        const QJsonObject o = lines.at(r.title);
        // The listing itself is there with its own values, whatever its details did.
        EXPECT_EQ(o.value("address").toString(), r.address);
        EXPECT_EQ(o.value("data_id").toString(), r.extras.dataId);
        if (bad.count(r.extras.dataId)) {
            EXPECT_FALSE(o.contains("plus_code"));
            EXPECT_FALSE(o.contains("user_reviews"));
            EXPECT_TRUE(r.details.isEmpty());
            // The search reply's hours stay as they were.
            if (!r.extras.openHours.isEmpty()) {
                EXPECT_FALSE(o.value("open_hours").toObject().contains("Saturday"));
            }
            continue;
        }
        // The place reply's hours replaced the search reply's.
        EXPECT_EQ(o.value("open_hours").toObject().value("Saturday").toArray(), QJsonArray{"10 AM–2 PM"});
        EXPECT_EQ(o.value("complete_address").toObject().value("postal_code").toString(), "105 58");
        EXPECT_EQ(o.value("reviews_per_rating").toObject().size(), 5);
        EXPECT_EQ(o.value("user_reviews").toArray().at(1).toObject().value("text").toString(), "还行");
        EXPECT_EQ(o.value("popular_times").toObject().value("Saturday").toObject().value("12").toInt(), 90);
        // These places answer but leave out some values. The missing fields stay absent rather
        // than empty, and such places do not count as complete.
        if (mapsim::placeLacksValues(r.extras.dataId)) {
            EXPECT_FALSE(o.contains("owner"));
            EXPECT_FALSE(o.contains("images"));
            continue;
        }
        ++complete;
        for (const QString& key : kKeys)
            EXPECT_TRUE(o.contains(key)) << key.toStdString();
        EXPECT_EQ(o.value("images").toArray().size(), 3);
        EXPECT_TRUE(o.value("owner").toObject().value("link").toString().startsWith(
            "https://www.google.com/maps/contrib/"));
        EXPECT_EQ(o.value("order_online").toArray().at(0).toObject().value("source").toString(), "food.example");
    }
    // At least one place carried every key in kKeys.
    EXPECT_GT(complete, 0);

    // Again: nothing new to fetch while the failing places still fail, and only they are asked for.
    const collectTests::Finished again = collect({QStringLiteral("--details-only"), QStringLiteral("--delay"),
                                                  QStringLiteral("0")});
    ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
    // Good places already hold details, so nothing is fetched for them. Each bad place is tried
    // once more and fails again, bringing its count to 2 while the others stay at 1.
    EXPECT_EQ(detailCounts(again.summary()), std::make_pair(0, int(bad.size())));
    for (const auto& [dataId, times] : placeFetches)
        EXPECT_EQ(times, bad.count(dataId) ? 2 : 1) << dataId.toStdString();

    // At the traffic check the pass stops at once: no more requests, exit code 3, the places still without details.
    placesChecked = true;
    int before = 0;
    for (const auto& [dataId, times] : placeFetches)
        before += times;
    const collectTests::Finished checked =
        collect({QStringLiteral("--details-only"), QStringLiteral("--details-parallel"), QStringLiteral("1"),
                 QStringLiteral("--delay"), QStringLiteral("300")});
    EXPECT_EQ(checked.exitCode, 3) << checked.err.toStdString();
    int after = 0;
    for (const auto& [dataId, times] : placeFetches)
        after += times;
    // With one request at a time and a 300 ms delay, the pass stops after at most two requests and
    // never reaches the rest.
    EXPECT_GE(after - before, 1);
    EXPECT_LE(after - before, 2);
    // Reset so the healed run below is not stopped as well.
    placesChecked = false;

    // Once they answer, --details-only fetches them and writes just their records.
    placesHealed = true;
    const QString healedOut = workingDir.filePath(QStringLiteral("healed.jsonl"));
    const collectTests::Finished healed = collect({QStringLiteral("--details-only"), QStringLiteral("--out"), healedOut});
    ASSERT_EQ(healed.exitCode, 0) << healed.err.toStdString();
    // Every bad place is fetched successfully now, and none fails.
    EXPECT_EQ(detailCounts(healed.summary()), std::make_pair(int(bad.size()), 0));
    const auto healedLines = jsonLines(healedOut);
    std::set<QString> written;
    for (const auto& [title, o] : healedLines) {
        written.insert(o.value("data_id").toString());
        EXPECT_TRUE(o.contains("plus_code"));
    }
    // The new output file holds exactly the records that just gained details, none of the good
    // ones.
    EXPECT_EQ(written, bad);
    const collectTests::Finished nothing = collect({QStringLiteral("--details-only")});
    // With every place detailed, a further --details-only run fetches nothing and fails nothing.
    EXPECT_EQ(detailCounts(nothing.summary()), std::make_pair(0, 0));
}
