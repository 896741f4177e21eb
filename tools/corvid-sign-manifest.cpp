// Signs an update manifest for Corvid's updater:
//   corvid-sign-manifest PRIVATE-KEY.pem UpdateInfo.xml [OUTPUT.xml]
// The signature covers the manifest's exact bytes and is appended as a trailing XML comment (an existing
// one is replaced). Without OUTPUT the manifest is rewritten in place.
#include "updater/manifestSignature.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <cstdio>
#include <exception>

namespace {

bool readFile(const QString& path, QByteArray& out)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    out = f.readAll();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3 || args.size() > 4) {
        std::fprintf(stderr, "usage: corvid-sign-manifest PRIVATE-KEY.pem UpdateInfo.xml [OUTPUT.xml]\n");
        return 2;
    }
    QByteArray key;
    QByteArray manifest;
    if (!readFile(args[1], key) || !readFile(args[2], manifest)) {
        std::fprintf(stderr, "corvid-sign-manifest: cannot read the key or the manifest\n");
        return 1;
    }
    try {
        const QByteArray signedManifest = signManifest(manifest, key);
        QSaveFile out(args.size() == 4 ? args[3] : args[2]);
        if (!out.open(QIODevice::WriteOnly) || out.write(signedManifest) != signedManifest.size() || !out.commit()) {
            std::fprintf(stderr, "corvid-sign-manifest: cannot write the signed manifest\n");
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvid-sign-manifest: %s\n", e.what());
        return 1;
    }
    return 0;
}
