#include "core/base/MyFunction.h"

#include "platform/gbkText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace MyFunction {

namespace {

// The brand's words in the reader's language: a translation of the decoded text when one is installed.
QString brandingText(const char* base64Gbk)
{
    const QString text = platform::decodeGbk(QByteArray::fromBase64(QByteArray(base64Gbk)));
    return QCoreApplication::translate("Brand", text.toUtf8().constData());
}

// The brand's words as the translations know them. Only lupdate reads this block: the program decodes the words
// from their bytes and keeps no copy of them as text.
#if 0
QT_TRANSLATE_NOOP("Brand", "鸦鸣地图客户采集系统")
QT_TRANSLATE_NOOP("Brand", "鸦鸣软件")
QT_TRANSLATE_NOOP("Brand", "邮箱：sales@corvid-soft.example")
#endif

} // namespace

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
