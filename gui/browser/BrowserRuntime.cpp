#include "gui/browser/BrowserRuntime.h"

#include "core/base/Paths.h"
#include "core/collect/localFiles.h"
#include "core/collect/pageBridge.h"

#include <QBuffer>
#include <QDir>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

namespace {

const QByteArray kLocalScheme = QByteArrayLiteral("local");

// Serves `local` addresses for any host: the address's path names a file or folder of this machine.
class LocalSchemeHandler : public QWebEngineUrlSchemeHandler
{
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        const LocalReply reply = serveLocalPath(job->requestUrl().path(QUrl::FullyDecoded));
        if (reply.status != 200) {
            // The engine's scheme jobs cannot carry an HTTP status; a missing path fails the
            // request as "not found", which is what a page or script sees of a 404.
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto* buffer = new QBuffer(job);
        buffer->setData(reply.body);
        buffer->open(QIODevice::ReadOnly);
        job->reply(reply.mimeType, buffer);
    }
};

} // namespace

void BrowserRuntime::registerSchemes()
{
    QWebEngineUrlScheme scheme(kLocalScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::LocalScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

BrowserRuntime::BrowserRuntime(const Paths& paths, QObject* parent)
    : QObject(parent)
    , m_collectorProfile(makeProfile(QStringLiteral("corvid"), paths.browserCache()))
    , m_loaderProfile(makeProfile(QStringLiteral("corvid-loader"),
                                  QDir(paths.browserCache()).filePath(QStringLiteral("loader"))))
{
}

BrowserRuntime::BrowserRuntime(const Paths& paths, const QString& role, QObject* parent)
    : QObject(parent)
    , m_collectorProfile(makeProfile(QStringLiteral("corvid-") + role, QDir(paths.browserCache()).filePath(role)))
    , m_loaderProfile(makeProfile(QStringLiteral("corvid-%1-loader").arg(role),
                                  QDir(paths.browserCache()).filePath(role + QStringLiteral("-loader"))))
{
}

QWebEngineProfile* BrowserRuntime::makeProfile(const QString& name, const QString& storage)
{
    auto* profile = new QWebEngineProfile(name, this);
    QDir().mkpath(storage);
    profile->setPersistentStoragePath(storage);
    profile->setCachePath(storage);
    profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
    // Cookies without an expiry date live for the session only.
    profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    profile->installUrlSchemeHandler(kLocalScheme, new LocalSchemeHandler(this));

    QWebEngineScript bridge;
    bridge.setName(QStringLiteral("corvid-bridge"));
    bridge.setSourceCode(pageBridge::bridgeScript());
    bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
    bridge.setWorldId(QWebEngineScript::MainWorld);
    bridge.setRunsOnSubFrames(true);
    profile->scripts()->insert(bridge);
    return profile;
}

BrowserRuntime::~BrowserRuntime()
{
    // Pages must be gone before their profiles; the windows that hold them are destroyed first.
    m_loaderProfile->removeAllUrlSchemeHandlers();
    m_collectorProfile->removeAllUrlSchemeHandlers();
}
