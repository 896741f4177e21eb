/*
 * Turns GBK bytes into text with Qt's decoder where Qt knows GBK. Otherwise it falls back to an
 * iconv loop that converts into UTF-8 in 4 KiB chunks and, if asked, steps past bytes it cannot
 * convert.
 */
#include "platform/gbkText.h"

#include <QStringDecoder>

#include <iconv.h>

#include <cerrno>

#include <memory>

namespace platform {

std::optional<QString> decodeWithIconv(const QByteArray& bytes, const QByteArray& encoding, bool replaceInvalid)
{
    iconv_t raw = iconv_open("UTF-8", encoding.constData());
    if (raw == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    const std::unique_ptr<void, int (*)(iconv_t)> converter(raw, iconv_close);
    QByteArray input = bytes;
    QByteArray output;
    char* in = input.data();
    size_t inLeft = static_cast<size_t>(input.size());
    char buffer[4096];
    while (inLeft > 0) {
        char* out = buffer;
        size_t outLeft = sizeof buffer;
        // E2BIG only means the buffer filled up; the converted part has already been appended, and
        // the loop calls iconv again from where it stopped.
        const size_t done = iconv(raw, &in, &inLeft, &out, &outLeft);
        output.append(buffer, static_cast<qsizetype>(sizeof buffer - outLeft));
        if (done == static_cast<size_t>(-1) && errno != E2BIG) {
            if (!replaceInvalid)
                return std::nullopt;
            // An invalid or cut-off sequence: mark it and go on after its first byte.
            output.append("\xEF\xBF\xBD");
            ++in;
            --inLeft;
        }
    }
    return QString::fromUtf8(output);
}

QString decodeGbk(const QByteArray& bytes)
{
    QStringDecoder decoder("GBK");
    if (decoder.isValid())
        return decoder.decode(bytes);
    // If iconv also lacks GBK, each byte becomes the Latin-1 character with the same code.
    return decodeWithIconv(bytes, QByteArrayLiteral("GBK"), true).value_or(QString::fromLatin1(bytes));
}

} // namespace platform
