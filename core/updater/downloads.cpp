#include "core/updater/downloads.h"

#include "core/base/MyFunction.h"
#include "core/net/HttpClient.h"

#include <QCoreApplication>
#include <QFile>
#include <QUrl>

#include <curl/curl.h>

#include <stdexcept>

namespace {

using MyFunction::callIfSet;

// Why a request failed, the way the user sees it: the status line of an error reply, else the client's text.
QString failureText(const HttpResult& r)
{
    if (r.aborted)
        return QCoreApplication::translate("Updater", "传输已被中断");
    if (r.status >= 400) {
        if (!r.headers.isEmpty() && r.headers.first().startsWith("HTTP/"))
            return QString::fromLatin1(r.headers.first());
        return QStringLiteral("HTTP %1").arg(r.status);
    }
    return r.errorText.isEmpty() ? QCoreApplication::translate("Updater", "网络错误") : r.errorText;
}

// The address of an FTP file for libcurl: the login goes apart, the directory is absolute ("%2F" keeps
// libcurl from taking it as relative to the login folder).
QString ftpAddress(const FtpAddress& a)
{
    QString path;
    const QStringList parts = a.directory.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts)
        path += QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(part));
    return QStringLiteral("ftp://") + a.host + QLatin1Char(':') + a.port + QStringLiteral("/%2F") + path.mid(1) +
           (path.isEmpty() ? QString() : QStringLiteral("/")) +
           QString::fromLatin1(QUrl::toPercentEncoding(a.fileName));
}

} // namespace

QString scrubbedMessage(QString message, const QString& url, const QString& password)
{
    const QString clean = withoutCredentials(url);
    if (clean != url)
        message.replace(url, clean);
    const QUrl parsed(url);
    if (!parsed.password().isEmpty())
        message.replace(parsed.password(), QStringLiteral("***"));
    if (!password.isEmpty())
        message.replace(password, QStringLiteral("***"));
    return message;
}

UpdateDownloader::UpdateDownloader(TransferUi ui) : m_ui(std::move(ui))
{
    freshHttpClient();
    freshFtpClient();
}

UpdateDownloader::~UpdateDownloader() = default;

void UpdateDownloader::setCaFile(const QString& path)
{
    m_caFile = path;
    IdHTTP1->setCaFile(path);
}

int UpdateDownloader::httpRequestCount() const
{
    return IdHTTP1->requestCount();
}

void UpdateDownloader::freshHttpClient()
{
    IdHTTP1 = std::make_unique<HttpClient>();
    IdHTTP1->setHeader("Accept", "text/html, */*");
    IdHTTP1->setHeader("Content-Type", "text/html");
    IdHTTP1->setProxy(QString(), 0);
    IdHTTP1->setCaFile(m_caFile);
    IdHTTP1->setAbortFlag(&m_abort);
    // IdHTTP1Work: the window stays responsive while bytes arrive; an abort request stops the transfer
    // through the abort flag.
    IdHTTP1->setProgressHandler([this](qint64, qint64) {
        try {
            callIfSet(m_ui.processEvents);
        } catch (...) {
            callIfSet(m_ui.writeLog, QCoreApplication::translate("Updater", "错误，出现在事件IdHTTP1Work中"));
        }
        return true;
    });
}

void UpdateDownloader::freshFtpClient()
{
    IdFTP1 = std::make_unique<HttpClient>();
    IdFTP1->setProxy(QString(), 0);
    IdFTP1->setReadTimeout(kReadTimeoutMs);
}

void UpdateDownloader::resetHttpClient()
{
    freshHttpClient();
}

void UpdateDownloader::prepareHttp()
{
    IdHTTP1->setFollowRedirects(true);
    IdHTTP1->setReadTimeout(kReadTimeoutMs);
    IdHTTP1->setUserAgent(m_userAgent ? m_userAgent() : QByteArray());
    IdHTTP1->setRange(-1);
    IdHTTP1->setMaxBodySize(0);
}

QByteArray UpdateDownloader::fetchManifest(const QString& url)
{
    prepareHttp();
    IdHTTP1->setMaxBodySize(kMaxManifestBytes);
    QByteArray body;
    const HttpResult r = IdHTTP1->get(url, body);
    if (!r.ok()) {
        freshHttpClient();
        throw std::runtime_error(scrubbedMessage(failureText(r), url).toStdString());
    }
    return body;
}

bool UpdateDownloader::downloadFile(const QString& url, const QString& stagingPath, bool& retry)
{
    const QString lower = url.toLower();
    if (lower.startsWith(QLatin1String("http")))
        return httpDownload(url, stagingPath, retry);
    if (lower.startsWith(QLatin1String("ftp")))
        return ftpDownload(url, stagingPath, retry);
    retry = false;
    callIfSet(m_ui.showError, QCoreApplication::translate("Updater", "不可识别的地址"));
    return false;
}

void UpdateDownloader::httpFailure(const QString& message, bool& retry)
{
    freshHttpClient();
    const QString hint = updateErrorHint(message);
    callIfSet(m_ui.setHint, hint);
    callIfSet(m_ui.writeLog, hint);
    if (m_ui.askYesNo && m_ui.askYesNo(updateErrorQuestion(message))) {
        retry = true;
        callIfSet(m_ui.scheduleRun);
    } else {
        m_abort = true;
    }
}

bool UpdateDownloader::httpGetWhole(const QString& url, QFile& file, QString& error)
{
    // Without a length there is no end for the ranges: the whole file comes in one reply, from its start.
    file.resize(0);
    IdHTTP1->setRange(-1);
    const HttpResult r = IdHTTP1->get(url, file);
    if (!r.ok()) {
        error = failureText(r);
        return false;
    }
    callIfSet(m_ui.setProgressMax, file.size());
    callIfSet(m_ui.setProgressPos, file.size());
    return true;
}

bool UpdateDownloader::httpDownload(const QString& url, const QString& stagingPath, bool& retry)
{
    retry = false;
    QFile file(stagingPath);
    // Append mode continues an existing staging file and creates a missing one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        httpFailure(QCoreApplication::translate("Updater", "无法写入文件 %1：%2").arg(stagingPath, file.errorString()),
                    retry);
        return false;
    }
    const auto fail = [&](const QString& message) {
        file.close();
        httpFailure(scrubbedMessage(message, url), retry);
        return false;
    };

    prepareHttp();
    const HttpResult head = IdHTTP1->head(url);
    if (!head.ok())
        return fail(failureText(head));
    // From here on the address the redirects led to.
    const QString address = head.effectiveUrl.isEmpty() ? url : head.effectiveUrl;
    const qint64 total = head.contentLength;
    if (total < 0) {
        QString error;
        if (!httpGetWhole(address, file, error))
            return fail(error);
        return true;
    }

    qint64 pos = file.size();
    callIfSet(m_ui.setProgressMax, total);
    callIfSet(m_ui.setProgressPos, pos);
    while (pos < total && !m_abort) {
        // The last range names the total itself as its end; the server answers with the bytes that exist.
        const qint64 last = pos + kRangeSize < total ? pos + kRangeSize - 1 : total;
        IdHTTP1->setRange(pos, last);
        QByteArray buffer;
        const HttpResult r = IdHTTP1->get(address, buffer);
        if (!r.ok())
            return fail(failureText(r));
        if (r.status == 200) {
            // The server ignored the range and sent the whole file: it replaces what was staged.
            file.resize(0);
            pos = 0;
        }
        if (buffer.isEmpty())
            return fail(QCoreApplication::translate("Updater", "服务器没有返回数据"));
        if (file.write(buffer) != buffer.size())
            return fail(
                QCoreApplication::translate("Updater", "无法写入文件 %1：%2").arg(stagingPath, file.errorString()));
        pos += buffer.size();
        callIfSet(m_ui.setProgressPos, pos);
        callIfSet(m_ui.processEvents);
    }
    file.close();
    return pos >= total;
}

bool UpdateDownloader::ftpDownload(const QString& url, const QString& stagingPath, bool& retry)
{
    retry = false;
    QFile file(stagingPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const FtpAddress a = parseFtpUrl(url, m_ui.askFtpPassword);
    bool portOk = false;
    const int port = a.port.toInt(&portOk, 10);
    if (!portOk || port <= 0 || port > 65535)
        return false;

    // A new connection for every file, logged in with the address's (or the typed) credentials.
    freshFtpClient();
    HttpClient& ftp = *IdFTP1;
    ftp.setLogin(a.user, a.password);
    const QString address = ftpAddress(a);
    const auto fail = [&] {
        file.close();
        freshFtpClient();
        return false;
    };

    const HttpResult size = ftp.head(address); // login, directory, SIZE
    if (!size.ok())
        return fail();
    FBytesToTransfer = size.contentLength > 0 ? static_cast<quint32>(size.contentLength & 0xffffffff) : 0;

    qint64 offset = file.size();
    if (size.contentLength >= 0 && offset > size.contentLength) {
        // A staged part longer than the file cannot be its beginning.
        file.resize(0);
        offset = 0;
    }

    // IdFTP1WorkBegin: a failing progress bar is logged and the transfer goes on.
    m_abort = false;
    try {
        callIfSet(m_ui.setProgressMax,
             FBytesToTransfer > 0 ? qint64(FBytesToTransfer) : qMax(size.contentLength, qint64(0)));
    } catch (...) {
        callIfSet(m_ui.writeLog, QCoreApplication::translate("Updater", "错误，出现在事件IdFTP1WorkBegin中"));
    }
    // IdFTP1Work
    qint64 base = offset;
    ftp.setProgressHandler([this, &base](qint64 received, qint64) {
        if (m_abort)
            return false;
        try {
            callIfSet(m_ui.setProgressPos, base + received);
            callIfSet(m_ui.processEvents);
        } catch (...) {
            callIfSet(m_ui.writeLog, QCoreApplication::translate("Updater", "错误，出现在事件IdFTP1Work中"));
        }
        return true;
    });
    ftp.setRange(offset > 0 ? offset : -1);
    HttpResult r = ftp.get(address, file);
    if (!r.ok() && r.curlCode == CURLE_FTP_COULDNT_USE_REST) {
        // The server cannot resume: the file starts again from its first byte.
        file.resize(0);
        base = 0;
        ftp.setRange(-1);
        r = ftp.get(address, file);
    }
    ftp.setProgressHandler({});
    // IdFTP1WorkEnd
    if (m_abort || !r.ok())
        return fail();
    // A transfer the server ended early leaves a part: not complete, continued next time.
    if (size.contentLength >= 0 && file.size() != size.contentLength)
        return fail();
    callIfSet(m_ui.setProgressPos, 0);
    file.close();
    return true;
}
