#include "core/collect/pageBridge.h"

#include "support/qtPrinters.h"

#include <QJSEngine>

#include <gtest/gtest.h>

#include <optional>

namespace {

const QString kPrefix = QStringLiteral("\x01" "corvid-bridge:");

TEST(PageBridge, DecodesOnlyWellFormedBridgeLines)
{
    struct Case
    {
        QString line;
        bool decoded;
        QString name;
        QStringList args;
    };
    const Case cases[] = {
        {kPrefix + QStringLiteral(R"(["updateStep",["5"]])"), true, QStringLiteral("updateStep"), {QStringLiteral("5")}},
        {kPrefix + QStringLiteral(R"(["setDataRow",["A'B","+1 2","路 1号"]])"), true, QStringLiteral("setDataRow"),
         {QStringLiteral("A'B"), QStringLiteral("+1 2"), QStringLiteral("路 1号")}},
        {kPrefix + QStringLiteral(R"(["checkPageEnd",[]])"), true, QStringLiteral("checkPageEnd"), {}},
        {QStringLiteral(R"(["updateStep",["5"]])"), false, {}, {}},                  // an ordinary console line
        {QStringLiteral("corvid-bridge:[\"updateStep\",[\"5\"]]"), false, {}, {}}, // prefix without its mark
        {kPrefix + QStringLiteral("not json"), false, {}, {}},
        {kPrefix + QStringLiteral(R"({"name":"updateStep"})"), false, {}, {}},
        {kPrefix + QStringLiteral(R"([5,["x"]])"), false, {}, {}},
    };
    for (const Case& c : cases) {
        const auto message = pageBridge::decodeConsoleLine(c.line);
        ASSERT_EQ(message.has_value(), c.decoded) << c.line.toStdString();
        if (message) {
            EXPECT_EQ(message->name, c.name);
            EXPECT_EQ(message->args, c.args);
        }
    }
}

TEST(PageBridge, CollectorHandlesOnlyNumericStepMessages)
{
    struct Case
    {
        QString name;
        QStringList args;
        bool handled;
    };
    const Case cases[] = {
        {QStringLiteral("updateStep"), {QStringLiteral("5")}, true},
        {QStringLiteral("updateStep"), {QStringLiteral("-12")}, true},
        {QStringLiteral("updateStep"), {QStringLiteral("+7")}, true},
        {QStringLiteral("updateStep"), {QStringLiteral("5.0")}, false},
        {QStringLiteral("updateStep"), {QStringLiteral(" 5")}, false},
        {QStringLiteral("updateStep"), {QStringLiteral("五")}, false},
        {QStringLiteral("updateStep"), {QStringLiteral("99999999999")}, false}, // beyond a whole number's range
        {QStringLiteral("updateStep"), {QString()}, false},
        {QStringLiteral("updateStep"), {}, false}, // a missing argument never raises
        {QStringLiteral("setDataRow"), {QStringLiteral("t"), QStringLiteral("p"), QStringLiteral("a")}, false},
        {QStringLiteral("setDataRow"), {}, false},
        {QStringLiteral("setListId"), {QStringLiteral("1")}, false},
        {QStringLiteral("checkPageEnd"), {QStringLiteral("1")}, false},
        {QStringLiteral("other"), {QStringLiteral("1")}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pageBridge::handleCollectorMessage({c.name, c.args}), c.handled)
            << c.name.toStdString() << " " << c.args.join(QLatin1Char('|')).toStdString();
}

// What a page's call of `app` becomes: the page script runs in a JavaScript engine with the bridge installed, its
// marked console lines are decoded as the browser adapter decodes them, and each message goes to both windows'
// handlers. The hidden loader reports every message handled, the collector only a numeric step.
TEST(PageBridge, LoaderReportsEveryPageMessageHandled)
{
    struct Case
    {
        const char* pageCall;
        std::optional<BridgeMessage> message; // none: the call gives no bridge line
        bool collectorHandles;
    };
    const Case cases[] = {
        {"app.updateStep('5')", BridgeMessage{QStringLiteral("updateStep"), {QStringLiteral("5")}}, true},
        {"app.updateStep(12)", BridgeMessage{QStringLiteral("updateStep"), {QStringLiteral("12")}}, true},
        {"app.updateStep('abc')", BridgeMessage{QStringLiteral("updateStep"), {QStringLiteral("abc")}}, false},
        {"app.updateStep()", BridgeMessage{QStringLiteral("updateStep"), {QString()}}, false},
        {"app.setDataRow(\"Café 'A'\", '+30 21', '路 1号')",
         BridgeMessage{QStringLiteral("setDataRow"),
                       {QStringLiteral("Café 'A'"), QStringLiteral("+30 21"), QStringLiteral("路 1号")}},
         false},
        {"app.setDataRow('only a title')",
         BridgeMessage{QStringLiteral("setDataRow"), {QStringLiteral("only a title"), QString(), QString()}}, false},
        {"app.setListId('0x1,0x2')", BridgeMessage{QStringLiteral("setListId"), {QStringLiteral("0x1,0x2")}}, false},
        {"app.checkPageEnd(null)", BridgeMessage{QStringLiteral("checkPageEnd"), {QString()}}, false},
        // A page that silences the console later still reaches the program.
        {"console.debug = function () {}; app.updateStep('7')",
         BridgeMessage{QStringLiteral("updateStep"), {QStringLiteral("7")}}, true},
        // The page's own console lines are no messages, whatever they say.
        {"console.debug('[\"updateStep\",[\"5\"]]')", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pageCall);
        QJSEngine page;
        page.globalObject().setProperty(QStringLiteral("window"), page.globalObject());
        page.evaluate(QStringLiteral("var consoleLines = [];"
                                     "var console = { debug: function (line) { consoleLines.push(String(line)); } };"));
        const QJSValue installed = page.evaluate(pageBridge::bridgeScript());
        ASSERT_FALSE(installed.isError()) << installed.toString().toStdString();
        const QJSValue answer = page.evaluate(QString::fromUtf8(c.pageCall));
        ASSERT_FALSE(answer.isError()) << answer.toString().toStdString();
        if (c.message) {
            EXPECT_EQ(answer.toString(), QStringLiteral("success")); // whatever the program answers
        }

        const QStringList lines =
            page.globalObject().property(QStringLiteral("consoleLines")).toVariant().toStringList();
        ASSERT_EQ(lines.size(), 1);
        const std::optional<BridgeMessage> message = pageBridge::decodeConsoleLine(lines.first());
        ASSERT_EQ(message.has_value(), c.message.has_value()) << lines.first().toStdString();
        if (!message)
            continue;
        EXPECT_EQ(message->name, c.message->name);
        EXPECT_EQ(message->args, c.message->args);
        EXPECT_TRUE(pageBridge::handleLoaderMessage(*message));
        EXPECT_EQ(pageBridge::handleCollectorMessage(*message), c.collectorHandles);
    }
}

} // namespace
