#include "core/base/webAddress.h"

#include <QRegularExpression>

std::optional<QUrl> webAddressFromText(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    static const QRegularExpression scheme(QStringLiteral("\\A[A-Za-z][A-Za-z0-9+.-]*:"));
    // At least two dot-separated labels, none starting or ending with '-', non-ASCII letters
    // allowed, then an optional port of up to five digits and a path, query or fragment;
    // "localhost" fails.
    static const QRegularExpression bareHost(
        QStringLiteral("\\A[A-Za-z0-9\\x{0080}-\\x{FFFF}]([A-Za-z0-9\\x{0080}-\\x{FFFF}-]*[A-Za-z0-9\\x{0080}-\\x{FFFF}])?"
                       "(\\.[A-Za-z0-9\\x{0080}-\\x{FFFF}]([A-Za-z0-9\\x{0080}-\\x{FFFF}-]*[A-Za-z0-9\\x{0080}-\\x{FFFF}])?)+"
                       "(:[0-9]{1,5})?([/?#].*)?\\z"));
    QString candidate = trimmed;
    if (scheme.match(trimmed).hasMatch() && !bareHost.match(trimmed).hasMatch()) {
        const QString lower = trimmed.toLower();
        if (!lower.startsWith(QLatin1String("http://")) && !lower.startsWith(QLatin1String("https://")))
            return std::nullopt;
    } else if (bareHost.match(trimmed).hasMatch()) {
        candidate = QStringLiteral("http://") + trimmed;
    } else {
        return std::nullopt;
    }
    const QUrl url(candidate, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString s = url.scheme().toLower();
    if (s != QLatin1String("http") && s != QLatin1String("https"))
        return std::nullopt;
    return url;
}
