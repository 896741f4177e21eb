/*
 * Checks and makes Ed25519 signatures for the update manifest. The signature is a base64 value in
 * a trailing comment that covers every byte before that comment. verifiedManifestBytes refuses a
 * manifest when there is no key, no signature, an unusable key or a bad signature, in that order,
 * and answers the body alone. signManifest writes the format that split reads back. The key comes
 * from the environment (PEM text or a file path) or from the built-in key, and updatesOffReason
 * explains why updating is off.
 */
#include "core/updater/manifestSignature.h"

#include "core/updater/UpdateInfo.h"

#include <QCoreApplication>
#include <QFile>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

Key loadKey(const QByteArray& pem, bool isPrivate)
{
    Bio bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())), &BIO_free);
    if (!bio)
        return Key(nullptr, &EVP_PKEY_free);
    EVP_PKEY* key = isPrivate ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                              : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
    // Keys of any other type are dropped, so every caller sees them as no key at all.
    if (key && EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    return Key(key, &EVP_PKEY_free);
}

struct Split
{
    QByteArray body;
    QByteArray signature; // decoded; empty when there is no signature comment
};

// Separates the trailing signature comment; only blanks may follow it.
Split split(const QByteArray& manifest)
{
    // Only the last comment counts, and the body is cut exactly at its start, so every byte before
    // the comment, including any newline, is covered by the signature.
    const qsizetype start = manifest.lastIndexOf(kSignatureCommentStart);
    if (start < 0)
        return {manifest, {}};
    const qsizetype valueStart = start + qsizetype(sizeof kSignatureCommentStart - 1);
    const qsizetype end = manifest.indexOf("-->", valueStart);
    // A comment that does not close, or is followed by anything but blanks, leaves the manifest
    // unsigned.
    if (end < 0 || !manifest.mid(end + 3).trimmed().isEmpty())
        return {manifest, {}};
    const auto decoded = QByteArray::fromBase64Encoding(manifest.mid(valueStart, end - valueStart).trimmed(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // Undecodable base64 becomes a non-empty placeholder, so the manifest is rejected for a bad
    // signature and not reported as unsigned.
    return {manifest.left(start), decoded ? *decoded : QByteArray("invalid")};
}

} // namespace

QByteArray verifiedManifestBytes(const QByteArray& signedManifest, const QByteArray& publicKeyPem)
{
    if (publicKeyPem.isEmpty())
        throw ManifestError(QCoreApplication::translate("Updater", "没有更新公钥，无法验证更新信息文件，已拒绝"));
    const Split parts = split(signedManifest);
    if (parts.signature.isEmpty())
        throw ManifestError(QCoreApplication::translate("Updater", "更新信息文件没有签名，已拒绝"));
    const Key key = loadKey(publicKeyPem, false);
    if (!key)
        throw ManifestError(QCoreApplication::translate("Updater", "更新公钥无效"));
    MdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 takes no digest and is checked in one shot, hence the null digest and
    // EVP_DigestVerify over the whole body.
    const bool valid = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                       EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(parts.signature.constData()),
                                        static_cast<size_t>(parts.signature.size()),
                                        reinterpret_cast<const unsigned char*>(parts.body.constData()),
                                        static_cast<size_t>(parts.body.size())) == 1;
    if (!valid)
        throw ManifestError(QCoreApplication::translate("Updater", "更新信息文件签名无效，已拒绝"));
    return parts.body;
}

QByteArray signManifest(const QByteArray& manifest, const QByteArray& privateKeyPem)
{
    const Key key = loadKey(privateKeyPem, true);
    if (!key)
        throw std::runtime_error("not an Ed25519 private key");
    // Any old signature comment is stripped first, so signing again replaces it instead of signing
    // it.
    QByteArray body = split(manifest).body;
    MdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // An Ed25519 signature is 64 bytes.
    unsigned char signature[64];
    size_t length = sizeof signature;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature, &length, reinterpret_cast<const unsigned char*>(body.constData()),
                       static_cast<size_t>(body.size())) != 1)
        throw std::runtime_error("signing failed");
    // The trailing newline is a blank after "-->", which split accepts, so the output verifies as
    // produced.
    return body + kSignatureCommentStart +
           QByteArray(reinterpret_cast<const char*>(signature), static_cast<qsizetype>(length)).toBase64() + "-->\n";
}

QByteArray updatePublicKey()
{
    // The variable holds either PEM text itself or a path to a PEM file; an unreadable file
    // answers an empty key.
    const QByteArray configured = qgetenv("CORVID_UPDATE_PUBKEY");
    if (configured.isEmpty())
        return builtInUpdatePublicKey();
    if (configured.trimmed().startsWith("-----BEGIN"))
        return configured;
    QFile f(QString::fromLocal8Bit(configured));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString updatesOffReason()
{
    // An empty answer means updates may run; each message names the one source that failed.
    const bool configured = !qEnvironmentVariableIsEmpty("CORVID_UPDATE_PUBKEY");
    const QByteArray key = updatePublicKey();
    if (key.isEmpty() && !configured)
        return QCoreApplication::translate("Updater",
                                           "本程序构建时没有内置更新公钥（CORVID_UPDATE_PUBKEY_FILE），也没有设置 "
                                           "CORVID_UPDATE_PUBKEY，自动更新已关闭");
    if (key.isEmpty())
        return QCoreApplication::translate("Updater", "无法读取 CORVID_UPDATE_PUBKEY 所指的公钥文件 %1，自动更新已关闭")
            .arg(qEnvironmentVariable("CORVID_UPDATE_PUBKEY"));
    if (!loadKey(key, false))
        return QCoreApplication::translate("Updater", "更新公钥不是有效的 Ed25519 公钥（%1），自动更新已关闭")
            .arg(configured ? QStringLiteral("CORVID_UPDATE_PUBKEY")
                            : QCoreApplication::translate("Updater", "程序内置"));
    return {};
}
