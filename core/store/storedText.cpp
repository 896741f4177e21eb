/*
 * Converts text to and from its stored base64 form. toBase64Text encodes the UTF-8 bytes and
 * breaks the output into CR LF lines; fromBase64Text decodes by hand and skips line breaks and any
 * other stray character.
 */
#include "core/store/storedText.h"

namespace storedText {

namespace {

constexpr int base64LineLength = 76;

// Which value a character stands for in the base64 alphabet, -1 outside it.
int base64Value(char16_t c)
{
    if (c >= u'A' && c <= u'Z')
        return c - u'A';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 26;
    if (c >= u'0' && c <= u'9')
        return c - u'0' + 52;
    if (c == u'+')
        return 62;
    if (c == u'/')
        return 63;
    return -1;
}

} // namespace

QString toBase64Text(const QString& text)
{
    const QByteArray encoded = text.toUtf8().toBase64();
    QString result;
    // Room for the text plus two characters of CR LF per full line: 152 encoded characters reserve
    // 156.
    result.reserve(encoded.size() + encoded.size() / base64LineLength * 2);
    for (qsizetype at = 0; at < encoded.size(); at += base64LineLength) {
        const QByteArray line = encoded.mid(at, base64LineLength);
        result += QLatin1String(line);
        if (line.size() == base64LineLength)
            result += QLatin1String("\r\n");
    }
    return result;
}

QString fromBase64Text(const QString& base64)
{
    QByteArray bytes;
    bytes.reserve(base64.size() * 3 / 4);
    quint32 group = 0;
    int count = 0; // characters in the group so far
    const auto flush = [&] {
        // Two characters give one byte, three give two, four give three.
        if (count >= 2)
            bytes.append(static_cast<char>((group >> 16) & 0xFF));
        if (count >= 3)
            bytes.append(static_cast<char>((group >> 8) & 0xFF));
        if (count == 4)
            bytes.append(static_cast<char>(group & 0xFF));
        group = 0;
        count = 0;
    };
    for (const QChar c : base64) {
        if (c == QLatin1Char('=')) {
            if (count > 0) {
                // Padding shifts a partial group to full width before it is flushed. For "QQ==",
                // two values of 16 make the group 1040, which becomes 1040 << 12, and its top byte
                // 65 is the only byte written.
                group <<= 6 * (4 - count);
                flush();
            }
            continue;
        }
        const int value = base64Value(c.unicode());
        if (value < 0)
            continue;
        group = (group << 6) | static_cast<quint32>(value);
        if (++count == 4)
            flush();
    }
    // Input that ends without padding is finished the same way; a single leftover character yields
    // no byte.
    if (count > 0) {
        group <<= 6 * (4 - count);
        flush();
    }
    return QString::fromUtf8(bytes);
}

} // namespace storedText
