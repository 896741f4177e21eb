#include "core/store/storeLocation.h"

#include "core/base/Paths.h"
#include "core/base/appSettings.h"

#include <QDir>
#include <QRegularExpression>
#include <QUrl>

namespace storeLocation {

namespace {

const QRegularExpression& serverScheme()
{
    static const QRegularExpression re(QStringLiteral("^(postgresql|postgres)://"), QRegularExpression::CaseInsensitiveOption);
    return re;
}

// The password of an address's user part (between the first ':' of the part before '@' and the last '@'),
// raw as written.
QString addressPassword(const QString& location)
{
    const qsizetype start = location.indexOf(QLatin1String("://"));
    if (start < 0)
        return {};
    const qsizetype from = start + 3;
    qsizetype end = location.indexOf(QLatin1Char('/'), from);
    const qsizetype query = location.indexOf(QLatin1Char('?'), from);
    if (end < 0 || (query >= 0 && query < end))
        end = query;
    if (end < 0)
        end = location.size();
    const QString authority = location.mid(from, end - from);
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return {};
    const qsizetype colon = authority.left(at).indexOf(QLatin1Char(':'));
    return colon < 0 ? QString() : authority.mid(colon + 1, at - colon - 1);
}

} // namespace

QString configured(const Paths& paths)
{
    const QString fromEnvironment = qEnvironmentVariable("CORVID_STORE").trimmed();
    if (!fromEnvironment.isEmpty())
        return normalised(fromEnvironment);
    const QString fromSettings = readAppSetting(paths, appSetting::storeUrl).trimmed();
    return fromSettings.isEmpty() ? paths.database() : normalised(fromSettings);
}

bool isServer(const QString& location)
{
    return serverScheme().match(location).hasMatch();
}

QString normalised(const QString& location)
{
    QString out = location.trimmed();
    const QRegularExpressionMatch m = serverScheme().match(out);
    if (m.hasMatch())
        out.replace(0, m.capturedLength(1), m.captured(1).toLower());
    return out;
}

QString problem(const QString& location)
{
    const QString text = location.trimmed();
    if (text.isEmpty())
        return QStringLiteral("--db takes a store file or a team store address, not an empty text");
    // "name=value ..." is the server library's own form; as a file name it would put a password on disk.
    static const QRegularExpression keyValue(QStringLiteral("^[A-Za-z_]+\\s*="));
    if (keyValue.match(text).hasMatch())
        return QStringLiteral("--db takes a team store as a postgresql://user@host:port/database address, not as "
                              "key=value settings");
    // Any "scheme:/" that is not the store's is a mistyped address rather than a file (give ./name for such a file).
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]+):/"));
    const QRegularExpressionMatch m = scheme.match(text);
    if (m.hasMatch() && !isServer(text))
        return QStringLiteral("--db takes a store file or a postgresql:// address, not a '%1:' address "
                              "(write ./%1:… for a file of that name)")
            .arg(m.captured(1).left(20));
    return {};
}

QString maskSecrets(const QString& text, const QString& location)
{
    QString out = text;
    // The address's passwords as written: in its user part and in any password= of its options.
    QStringList secrets{addressPassword(location)};
    static const QRegularExpression option(QStringLiteral("password\\s*=\\s*([^&\\s]+)"), QRegularExpression::CaseInsensitiveOption);
    for (auto it = option.globalMatch(location); it.hasNext();)
        secrets << it.next().captured(1);
    for (const QString& secret : secrets) {
        if (secret.isEmpty())
            continue;
        out.replace(secret, QStringLiteral("***"));
        const QString decoded = QUrl::fromPercentEncoding(secret.toUtf8());
        if (!decoded.isEmpty())
            out.replace(decoded, QStringLiteral("***"));
    }
    static const QRegularExpression keyValue(
        QStringLiteral("(password\\s*=\\s*)('[^']*'|[^\\s&'\"]+)"), QRegularExpression::CaseInsensitiveOption);
    out.replace(keyValue, QStringLiteral("\\1***"));
    // user:secret@ in any address (the secret may be anything but white space up to the last '@').
    static const QRegularExpression userPart(QStringLiteral("(://[^:/@\\s\"']*):[^\\s\"']*@"));
    out.replace(userPart, QStringLiteral("\\1:***@"));
    return out;
}

bool holdsSecret(const QString& text)
{
    return maskSecrets(text) != text;
}

QString passwordWays()
{
    return QStringLiteral("keep the password in ~/.pgpass or PGPASSWORD, or the whole address in CORVID_STORE");
}

QString forDisplay(const QString& location)
{
    if (!isServer(location))
        return QDir::toNativeSeparators(location);
    QUrl url(location, QUrl::StrictMode);
    if (!url.isValid()) {
        // Not an address we can take apart: show no more than its scheme, as it may hold a password anywhere.
        return location.section(QLatin1String("://"), 0, 0) + QStringLiteral("://…");
    }
    url.setPassword(QString());
    // Connection options in the query may carry a password too.
    url.setQuery(QString());
    return maskSecrets(url.toString());
}

} // namespace storeLocation
