/*
 * Finds the session's proxy setting, first from environment variables in a fixed order and only
 * when none of them is set, from GNOME's settings by running the gsettings tool. gsettingsValue
 * runs one query under a time bound and yields empty text on any failure. Because of that,
 * readSessionProxy never fails and answers empty text when neither source has a value.
 */
#include "platform/systemProxy.h"

#include <QProcess>
#include <QStandardPaths>

namespace platform {

namespace {

// Answers gsettings' value as printed, or empty text when it cannot be asked.
QString gsettingsValue(const QString& schema, const QString& key)
{
    // gsettings is looked up on PATH; without it, no GNOME value is read and every query answers
    // empty.
    const QString program = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (program.isEmpty())
        return {};
    QProcess process;
    process.start(program, {QStringLiteral("get"), schema, key});
    // Two seconds for an answer; on timeout the child is killed and given one more second to be
    // reaped before the QProcess goes out of scope.
    if (!process.waitForFinished(2000)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    // A crash or a non-zero exit, such as for an unknown schema or key, counts as no value.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// gsettings prints strings quoted: 'manual'.
QString unquoted(QString value)
{
    // Only one pair of enclosing single quotes is removed: 'manual' becomes manual, while a lone
    // quote or unquoted text stays as it is.
    if (value.size() >= 2 && value.startsWith(QLatin1Char('\'')) && value.endsWith(QLatin1Char('\'')))
        value = value.mid(1, value.size() - 2);
    return value;
}

} // namespace

QString proxyFromEnvironment()
{
    // Upper-case HTTP_PROXY is left out on purpose: CGI-style environments set it from a request
    // header, which is why libcurl ignores it as well.
    static const char* const names[] = {"https_proxy", "http_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    for (const char* name : names) {
        const QString value = qEnvironmentVariable(name).trimmed();
        if (!value.isEmpty())
            return value;
    }
    return {};
}

QString proxyFromGnomeSettings()
{
    const QString base = QStringLiteral("org.gnome.system.proxy");
    // Any mode other than exactly manual, such as 'none' or 'auto', means no GNOME proxy.
    if (unquoted(gsettingsValue(base, QStringLiteral("mode"))) != QLatin1String("manual"))
        return {};
    // The first kind with a non-empty host wins, so a set HTTPS host hides the HTTP one.
    for (const QString& kind : {QStringLiteral("https"), QStringLiteral("http")}) {
        const QString schema = base + QLatin1Char('.') + kind;
        const QString host = unquoted(gsettingsValue(schema, QStringLiteral("host"))).trimmed();
        if (host.isEmpty())
            continue;
        bool isNumber = false;
        // Host 'proxy.local' with port 3128 gives "proxy.local:3128"; port 0 or unparsable output
        // gives the host alone.
        const int port = gsettingsValue(schema, QStringLiteral("port")).toInt(&isNumber);
        if (isNumber && port > 0)
            return host + QLatin1Char(':') + QString::number(port);
        return host;
    }
    return {};
}

QString readSessionProxy()
{
    const QString fromEnvironment = proxyFromEnvironment();
    // The environment wins; gsettings is only run when every variable is empty.
    return fromEnvironment.isEmpty() ? proxyFromGnomeSettings() : fromEnvironment;
}

} // namespace platform
