#include "core/collect/pageBridge.h"

#include <gtest/gtest.h>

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

TEST(PageBridge, LoaderHandlesEverything)
{
    EXPECT_TRUE(pageBridge::handleLoaderMessage({QStringLiteral("anything"), {}}));
}

} // namespace
