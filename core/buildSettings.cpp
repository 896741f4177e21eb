// What a build is made with (CMake's CORVID_EDITION and CORVID_UPDATE_PUBKEY_FILE): the edition word and the
// update public key the release trusts. This file is compiled apart from the core, once per set of settings,
// so that a program can be linked as another edition, or with another key, without building the core again.
#include "core/base/MyFunction.h"
#include "core/updater/manifestSignature.h"

#if !defined(CORVID_EDITION_ID) || !defined(CORVID_UPDATE_KEY_BASE64)
#error "CORVID_EDITION_ID and CORVID_UPDATE_KEY_BASE64 come from the build (corvid_build_settings)"
#endif

QString MyFunction::editionId()
{
    return QStringLiteral(CORVID_EDITION_ID);
}

QByteArray builtInUpdatePublicKey()
{
    // The build keeps only the key's base64 body; the PEM form is put back around it.
    const QByteArray body(CORVID_UPDATE_KEY_BASE64);
    if (body.isEmpty())
        return {};
    QByteArray pem = "-----BEGIN PUBLIC KEY-----\n";
    for (qsizetype i = 0; i < body.size(); i += 64)
        pem += body.mid(i, 64) + '\n';
    return pem + "-----END PUBLIC KEY-----\n";
}
