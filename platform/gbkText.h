#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// Reads bytes in the GBK code page (936). Uses Qt's converter where Qt was built with one, else
// the C library's iconv. Bytes that are not GBK become U+FFFD.
QString decodeGbk(const QByteArray& bytes);

} // namespace platform
