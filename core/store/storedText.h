#pragma once

#include <QString>

// The forms texts are stored in.
namespace storedText {

// Base64 of the text's UTF-8 bytes with CR LF after every 76 output characters (also at the very
// end when the length is a multiple of 76). Stored records depend on this exact layout.
QString toBase64Text(const QString& text);
// Skips everything outside the base64 alphabet and "=", decodes the rest, reads it as UTF-8.
QString fromBase64Text(const QString& base64);

} // namespace storedText
