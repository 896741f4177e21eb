#pragma once

#include "core/base/Browser.h"

#include <QString>

#include <optional>

// The page-script bridge: every page, in every frame, sees a global `app` whose functions
// return "success" at once and pass their name and texts to the program as one message.
namespace pageBridge {

// Script installed at document creation in every frame of both browsers.
QString bridgeScript();

// A console line written by the bridge script carries one message; any other line gives nothing.
std::optional<BridgeMessage> decodeConsoleLine(const QString& line);

// The collector window's answer: "updateStep" with a decimal whole number is handled,
// "setDataRow" is read and set aside, everything else is not handled. Never throws.
bool handleCollectorMessage(const BridgeMessage& message);

// The hidden page loader handles and ignores every message.
inline bool handleLoaderMessage(const BridgeMessage&)
{
    return true;
}

} // namespace pageBridge
