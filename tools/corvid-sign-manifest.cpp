// Signs an update manifest for Corvid's updater:
//   corvid-sign-manifest [--allow-unverified] PRIVATE-KEY.pem UpdateInfo.xml [OUTPUT.xml]
// The signature covers the manifest's exact bytes and is appended as a trailing XML comment (an existing
// one is replaced). Without OUTPUT the manifest is rewritten in place. A File entry without a CheckCode
// would be installed without any check of the downloaded bytes, so such a manifest is signed only with
// --allow-unverified.
#include "core/updater/manifestSignature.h"
#include "core/updater/UpdateInfo.h"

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
    QStringList args = QCoreApplication::arguments();
    const bool allowUnverified = args.removeAll(QStringLiteral("--allow-unverified")) > 0;
    if (args.size() < 3 || args.size() > 4) {
        std::fprintf(stderr,
                     "usage: corvid-sign-manifest [--allow-unverified] PRIVATE-KEY.pem UpdateInfo.xml [OUTPUT.xml]\n");
        return 2;
    }
    QByteArray key;
    QByteArray manifest;
    if (!readFile(args[1], key) || !readFile(args[2], manifest)) {
        std::fprintf(stderr, "corvid-sign-manifest: cannot read the key or the manifest\n");
        return 1;
    }
    try {
        QStringList unverified;
        for (const TUpdateInfo& file : parseManifest(manifest, QString()).files)
            if (file.CheckCode.isEmpty())
                unverified << file.FileName;
        if (!unverified.isEmpty() && !allowUnverified) {
            std::fprintf(
                stderr,
                "corvid-sign-manifest: File entries without a CheckCode would be installed unverified: %s\n"
                "Give each its CheckCode (the file's MD5 in upper-case hex) or sign with --allow-unverified.\n",
                qPrintable(unverified.join(QStringLiteral(", "))));
            return 1;
        }
        const QByteArray signedManifest = signManifest(manifest, key);
        QSaveFile out(args.size() == 4 ? args[3] : args[2]);
        if (!out.open(QIODevice::WriteOnly) || out.write(signedManifest) != signedManifest.size() || !out.commit()) {
            std::fprintf(stderr, "corvid-sign-manifest: cannot write the signed manifest\n");
            return 1;
        }
    } catch (const ManifestError& e) {
        std::fprintf(stderr, "corvid-sign-manifest: the manifest cannot be read: %s\n", qPrintable(e.message()));
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvid-sign-manifest: %s\n", e.what());
        return 1;
    }
    return 0;
}
