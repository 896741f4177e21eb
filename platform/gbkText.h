#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

// Reads bytes in the GBK code page (936). Uses Qt's converter where Qt was built with one, else
// the C library's iconv. Bytes that are not GBK become U+FFFD.
QString decodeGbk(const QByteArray& bytes);

// Decodes bytes of the named encoding through the C library's iconv, for encodings Qt's converter lacks.
// With `replaceInvalid` a malformed sequence becomes U+FFFD and decoding goes on; without it the whole
// decoding fails. Empty when iconv does not know the encoding (or, strictly, on a malformed sequence).
std::optional<QString> decodeWithIconv(const QByteArray& bytes, const QByteArray& encoding, bool replaceInvalid);

} // namespace platform
