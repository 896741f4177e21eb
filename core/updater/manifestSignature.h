#pragma once

#include <QByteArray>
#include <QString>

// A manifest is signed over its exact bytes with Ed25519; the signature follows them as one trailing XML
// comment, so the signed manifest is still a well-formed document of the same format:
//   <manifest bytes><!--corvid-signature:BASE64-->\n
inline constexpr char kSignatureCommentStart[] = "<!--corvid-signature:";

// The signed bytes (everything before the signature comment) when the signature is valid for the key;
// throws ManifestError otherwise, and always when there is no key.
QByteArray verifiedManifestBytes(const QByteArray& signedManifest, const QByteArray& publicKeyPem);

// Appends the signature comment; an existing trailing signature comment is replaced. Throws
// std::runtime_error when the key is not an Ed25519 private key.
QByteArray signManifest(const QByteArray& manifest, const QByteArray& privateKeyPem);

// The public key that update manifests must be signed with: CORVID_UPDATE_PUBKEY (PEM text, or the path
// of a PEM file) when set, else the release's key built into the program, else empty (no manifest is
// then believed).
QByteArray updatePublicKey();
// The key a release build carries (CMake's CORVID_UPDATE_PUBKEY_FILE); empty in a build without one.
QByteArray builtInUpdatePublicKey();
// Why this program can believe no manifest, fit for Error.Log; empty when it has a usable public key.
QString updatesOffReason();
