#include "core/base/MyFunction.h"

#include "core/base/HttpClient.h"
#include "platform/gbkText.h"
#include "platform/systemProxy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace MyFunction {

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

QString brandingText(const char* base64Gbk)
{
    return platform::decodeGbk(QByteArray::fromBase64(QByteArray(base64Gbk)));
}

} // namespace

void applyStandardProfile(HttpClient& client)
{
    client.setHeader("Accept",
                     "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, */*");
    client.setHeader("Accept-Language", "zh-cn");
    client.setHeader("Content-Type", "application/x-www-form-urlencoded");
    client.setUserAgent("Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; Maxthon; .NET CLR 1.1.4322)");
}

QString httpGetRetry(HttpClient& client, const QString& url, int attempts, QString* failure)
{
    for (;;) {
        QByteArray body;
        const HttpResult result = client.get(url, body);
        if (result.ok()) {
            client.setReferer(url);
            return QString::fromUtf8(body);
        }
        if (--attempts <= 0) {
            if (failure)
                *failure = result.errorText;
            return {};
        }
    }
}

QString readSystemProxy()
{
    return platform::readSessionProxy();
}

QString loadPageScript(const QString& workingDir)
{
    const QDir dir(workingDir);
    QString path = dir.filePath(QStringLiteral("libs/jqlite"));
    if (!QFileInfo::exists(path))
        path = dir.filePath(QStringLiteral("jqlite"));
    return readPageScript(path);
}

QString readPageScript(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw IoError("cannot read the page library " + QDir::toNativeSeparators(path).toStdString() + ": " +
                      file.errorString().toStdString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw IoError("cannot read the page library " + QDir::toNativeSeparators(path).toStdString() + ": " +
                      file.errorString().toStdString());
    // Lines are joined with nothing between them: every CR and LF goes.
    bytes.replace('\r', QByteArray()).replace('\n', QByteArray());
    QStringDecoder decoder(QStringDecoder::System);
    return decoder.decode(bytes);
}

QString loadPageScript()
{
    return loadPageScript(QDir::currentPath());
}

QString toBase64Text(const QString& text)
{
    const QByteArray encoded = text.toUtf8().toBase64();
    QString result;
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
    if (count > 0) {
        group <<= 6 * (4 - count);
        flush();
    }
    return QString::fromUtf8(bytes);
}

QString stripQuotes(const QString& text)
{
    QString result = text;
    result.remove(QLatin1Char('\''));
    return result;
}

bool ensureFolder(const QString& path)
{
    if (path.isEmpty() || QFileInfo::exists(path))
        return false;
    return QDir().mkdir(path);
}

QString trimControls(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}

QString productTitle()
{
    return brandingText("0bvD+bXYzby/zbunssm8r8+1zbM="); // 鸦鸣地图客户采集系统
}

QString vendorWebAddress()
{
    return brandingText("d3d3LmNvcnZpZC1zb2Z0LmV4YW1wbGU="); // www.corvid-soft.example
}

QString vendorNameLine()
{
    return brandingText("0bvD+cjtvP4="); // 鸦鸣软件
}

QString vendorContactLine()
{
    return brandingText("08rP5KO6c2FsZXNAY29ydmlkLXNvZnQuZXhhbXBsZQ=="); // 邮箱：sales@corvid-soft.example
}

} // namespace MyFunction
