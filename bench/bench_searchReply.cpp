// The search-reply parser on a reply of about 1 MB: 20 places of 244 elements, filled the way real places
// are (nested lists, long texts), read with and without the places' further values. `--write-reply FILE` writes the
// same body for the Python comparison in bench/search_reply_python.py.
#include "core/collect/searchReply.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstring>

namespace {

QByteArray bigReply()
{
    QJsonArray results;
    for (int n = 0; n < 20; ++n) {
        QJsonArray place;
        for (int i = 0; i < 244; ++i) {
            const QString photo = QStringLiteral("https://lh5.example/p/AF1Qip%1%2=w408-h306-k-no").arg(n).arg(i);
            // Filler like the service's own: ids, coordinates, photo lists, opening hours.
            place.append(QJsonArray{QStringLiteral("0x3e5f%1:0x%2").arg(n).arg(i * 7919, 8, 16, QLatin1Char('0')),
                                    37.9 + i * 1e-4, 23.7 - n * 1e-4,
                                    QJsonArray{QStringLiteral("周一 09:00–18:00"), QStringLiteral("Tuesday 9 AM–6 PM"),
                                               i, QJsonValue::Null, true},
                                    photo, QString(photo + QStringLiteral("&s=1"))});
        }
        place[3] = QJsonArray{QStringLiteral("+30 21 0261 65%1").arg(n)};
        place[7] = QJsonArray{QStringLiteral("/url?q=http://company%1.example/&sa=U&ved=0ahUKE").arg(n),
                              QStringLiteral("company.example"), QJsonValue::Null, QJsonValue::Null};
        place[11] = QStringLiteral("Company %1 有限公司").arg(n);
        place[13] = QJsonArray{QStringLiteral("Bakery"), QStringLiteral("Cafe")};
        place[39] = QStringLiteral("%1 Main St, Athens").arg(n);
        // The further values where the service puts them.
        QJsonArray info;
        for (int i = 0; i < 9; ++i)
            info.append(QJsonValue::Null);
        info[2] = QStringLiteral("$$");
        info[7] = 4.1 + n * 0.01;
        info[8] = 100 + n;
        place[4] = info;
        place[9] = QJsonArray{QJsonValue::Null, QJsonValue::Null, 37.97558123456789 + n * 1e-5, 23.734923456789012};
        place[10] = QStringLiteral("0x14a1bd3f1c2b%1:0x8e3c1b2a4d5f%2")
                        .arg(n, 4, 10, QLatin1Char('0'))
                        .arg(n, 4, 10, QLatin1Char('0'));
        place[30] = QStringLiteral("Europe/Athens");
        place[34] = QJsonArray{QJsonValue::Null, QJsonValue::Null, QJsonValue::Null, QJsonValue::Null,
                               QJsonArray{1, QJsonValue::Null, QJsonValue::Null, QJsonValue::Null,
                                          QStringLiteral("营业中 ⋅ 18:00 停止营业")}};
        place[78] = QStringLiteral("ChIJN1t_tDeuEmsRUsoyG83f%1").arg(n, 3, 10, QLatin1Char('0'));
        place[178] = QJsonArray{QJsonArray{QStringLiteral("021 0261 65%1").arg(n), 1, QJsonValue::Null,
                                           QStringLiteral("+302102616500%1").arg(n)}};
        QJsonArray entry;
        for (int i = 0; i < 14; ++i)
            entry.append(QJsonValue::Null);
        entry.append(place);
        results.append(entry);
    }
    const QByteArray document =
        ")]}'\n" + QJsonDocument(QJsonArray{QJsonArray{QStringLiteral("q"), results}}).toJson(QJsonDocument::Compact);
    QJsonObject outer;
    outer.insert(QStringLiteral("c"), 0);
    outer.insert(QStringLiteral("d"), QString::fromUtf8(document));
    return QJsonDocument(outer).toJson(QJsonDocument::Compact) + "/*\"\"*/";
}

const QByteArray& reply()
{
    static const QByteArray body = bigReply();
    return body;
}

void BM_walkSearchReply(benchmark::State& state)
{
    int listings = 0;
    for (auto _ : state) {
        listings = searchReply::walk(reply(), [](const PlaceRecord& r) { benchmark::DoNotOptimize(r.title.size()); });
        benchmark::DoNotOptimize(listings);
    }
    if (listings != 20)
        state.SkipWithError("the reply did not give 20 listings");
    state.SetBytesProcessed(state.iterations() * reply().size());
    state.counters["reply_bytes"] = static_cast<double>(reply().size());
}
BENCHMARK(BM_walkSearchReply)->Unit(benchmark::kMillisecond);

// The floor: simdjson's own parse of the same body (without its trailing marker, which is no JSON) into its
// document, nothing read out of it; the parser and the padded copy of the body made once.
void BM_bareParseFloor(benchmark::State& state)
{
    simdjson::dom::parser parser;
    QByteArray json = reply();
    searchReply::removeMarkers(json);
    const simdjson::padded_string body(json.constData(), static_cast<size_t>(json.size()));
    for (auto _ : state) {
        simdjson::dom::element root;
        if (parser.parse(body).get(root)) {
            state.SkipWithError("simdjson refused the reply");
            return;
        }
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(state.iterations() * reply().size());
}
BENCHMARK(BM_bareParseFloor)->Unit(benchmark::kMillisecond);

// The same reply read for the five texts only: the baseline of what the further values cost.
void BM_walkSearchReplyFiveTextsOnly(benchmark::State& state)
{
    int listings = 0;
    const searchReply::WalkOptions fiveTexts{false};
    for (auto _ : state) {
        listings = searchReply::walk(
            reply(), [](const PlaceRecord& r) { benchmark::DoNotOptimize(r.title.size()); }, fiveTexts);
        benchmark::DoNotOptimize(listings);
    }
    if (listings != 20)
        state.SkipWithError("the reply did not give 20 listings");
    state.SetBytesProcessed(state.iterations() * reply().size());
}
BENCHMARK(BM_walkSearchReplyFiveTextsOnly)->Unit(benchmark::kMillisecond);

// The same reply with one lone surrogate escape in a title: the reply is read twice, the second time after its
// strings were repaired. Only such replies pay for the repair.
void BM_walkSearchReplyOneBadEscape(benchmark::State& state)
{
    QByteArray body = reply();
    body.replace("Company 7 ", "Company 7\\\\ud800 ");
    int listings = 0;
    for (auto _ : state) {
        listings = searchReply::walk(body, [](const PlaceRecord& r) { benchmark::DoNotOptimize(r.title.size()); });
        benchmark::DoNotOptimize(listings);
    }
    if (listings != 20)
        state.SkipWithError("the reply did not give 20 listings");
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_walkSearchReplyOneBadEscape)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--write-reply") == 0) {
            QFile out(QString::fromLocal8Bit(argv[i + 1]));
            if (!out.open(QIODevice::WriteOnly) || out.write(reply()) != reply().size())
                return 1;
            return 0;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
