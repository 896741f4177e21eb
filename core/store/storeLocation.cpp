#include "core/store/storeLocation.h"

#include "core/base/Paths.h"
#include "core/base/appSettings.h"

#include <QDir>
#include <QUrl>

namespace storeLocation {

QString configured(const Paths& paths)
{
    const QString fromEnvironment = qEnvironmentVariable("CORVID_STORE").trimmed();
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const QString fromSettings = readAppSetting(paths, appSetting::storeUrl).trimmed();
    return fromSettings.isEmpty() ? paths.database() : fromSettings;
}

bool isServer(const QString& location)
{
    return location.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive) ||
           location.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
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
    return url.toString();
}

} // namespace storeLocation
