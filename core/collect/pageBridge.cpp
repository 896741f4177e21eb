#include "core/collect/pageBridge.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

namespace pageBridge {

namespace {

// Marks console lines that carry a bridge message; chosen so no ordinary page logs it.
const QString kPrefix = QStringLiteral("\x01" "corvid-bridge:");

// Whole numbers as the decimal conversion accepts them: an optional sign and digits, 32 bits.
bool isDecimalWholeNumber(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    if (!pattern.match(text).hasMatch())
        return false;
    bool ok = false;
    text.toInt(&ok, 10);
    return ok;
}

} // namespace

QString bridgeScript()
{
    // The console function is captured before any page script runs, so a page that replaces
    // console.debug later does not cut the bridge. Values are passed as texts; a missing
    // argument becomes the empty text.
    return QStringLiteral(R"JS((function () {
    'use strict';
    if (window.app && window.app.__corvidBridge) { return; }
    var send = console.debug.bind(console);
    var prefix = '%1';
    function text(v) { return v === undefined || v === null ? '' : String(v); }
    function post(name, args) {
        try { send(prefix + JSON.stringify([name, args.map(text)])); } catch (e) { }
        return 'success';
    }
    var app = {
        updateStep: function (p_step) { return post('updateStep', [p_step]); },
        setListId: function (ids) { return post('setListId', [ids]); },
        setDataRow: function (title, phone, addr) { return post('setDataRow', [title, phone, addr]); },
        checkPageEnd: function (str) { return post('checkPageEnd', [str]); }
    };
    Object.defineProperty(app, '__corvidBridge', { value: true });
    window.app = app;
})();)JS")
        .arg(QStringLiteral("\\u0001corvid-bridge:"));
}

std::optional<BridgeMessage> decodeConsoleLine(const QString& line)
{
    if (!line.startsWith(kPrefix))
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line.mid(kPrefix.size()).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    const QJsonArray outer = doc.array();
    if (outer.size() != 2 || !outer.at(0).isString() || !outer.at(1).isArray())
        return std::nullopt;
    BridgeMessage message{outer.at(0).toString(), {}};
    const QJsonArray args = outer.at(1).toArray();
    for (const QJsonValue& arg : args)
        message.args << arg.toString();
    return message;
}

bool handleCollectorMessage(const BridgeMessage& message)
{
    if (message.name == QLatin1String("updateStep"))
        return !message.args.isEmpty() && isDecimalWholeNumber(message.args.at(0));
    if (message.name == QLatin1String("setDataRow")) {
        // The page may announce a listing, but listings reach the store only through the
        // program's own fetch; the texts are read and set aside.
        return false;
    }
    return false;
}

} // namespace pageBridge
