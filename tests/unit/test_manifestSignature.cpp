/*
 * Tests the updater's manifest signing and checking. signManifest appends a signature comment to
 * the manifest bytes. verifiedManifestBytes returns the exact signed bytes or throws
 * ManifestError. The key functions take the public key from a built-in value or from the
 * CORVID_UPDATE_PUBKEY environment variable. A fixture loads a test private and public PEM key
 * pair from the test data folder before each test, and the last two tests run the separate signer
 * program on temporary files, checking its exit code, its output file and, when it refuses, its
 * error text.
 */
#include "core/updater/manifestSignature.h"
#include "core/updater/UpdateInfo.h"

#include "support/qtPrinters.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Returns an empty array when the file cannot be opened, so the fixture's ASSERT_FALSE checks
// catch a missing data file.
QByteArray readData(const char* name)
{
    QFile f(QStringLiteral(CORVID_TEST_DATA "/updater/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The manifest used throughout has one File with its CheckCode and ends in a newline. Signing must
// keep these bytes unchanged as a prefix.
const QByteArray kManifest = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<UpdateInfo><AppVersion>1.1.0.4</AppVersion>"
                             "<FileList><File><FileName>a.dll</FileName><CheckCode>900150983CD24FB0D6963F7D28E17F72"
                             "</CheckCode></File></FileList></UpdateInfo>\n";

// Turns the throw-or-return contract of verifiedManifestBytes into a value: empty when the
// manifest is accepted, otherwise the ManifestError message. Tests can then match message
// fragments and treat any non-empty result as a rejection.
QString rejection(const QByteArray& manifest, const QByteArray& publicKey)
{
    try {
        verifiedManifestBytes(manifest, publicKey);
    } catch (const ManifestError& e) {
        return e.message();
    }
    return {};
}

class Signature : public ::testing::Test
{
protected:
    void SetUp() override
    {
        key = readData("TEST-ONLY-signing-key.pem");
        pub = readData("TEST-ONLY-signing-key.pub.pem");
        // An ASSERT failure in SetUp skips the test body, so no test runs with an empty key.
        ASSERT_FALSE(key.isEmpty());
        ASSERT_FALSE(pub.isEmpty());
    }
    QByteArray key, pub;
};

TEST_F(Signature, ValidSignatureGivesTheExactSignedBytes)
{
    const QByteArray signedManifest = signManifest(kManifest, key);
    EXPECT_TRUE(signedManifest.startsWith(kManifest));
    // The signature sits after the manifest, so the verified bytes are exactly what came before
    // it.
    EXPECT_EQ(verifiedManifestBytes(signedManifest, pub), kManifest);
    // Still a manifest: the comment is ignored by the reader.
    EXPECT_EQ(parseManifest(signedManifest, QStringLiteral("/p")).appVersion, QStringLiteral("1.1.0.4"));
    // Signing again replaces the old comment rather than signing it.
    EXPECT_EQ(signManifest(signedManifest, key), signedManifest);
}

TEST_F(Signature, RejectsUnsignedAlteredAndForeignManifests)
{
    const QByteArray good = signManifest(kManifest, key);
    // A signature over the same bytes with a second key. ASSERT_NE proves the two keys differ, so
    // the foreign-key case really carries a foreign signature.
    const QByteArray other = signManifest(kManifest, readData("TEST-ONLY-other-key.pem"));
    ASSERT_NE(other, good);

    // Each case names a bad manifest and a fragment of the expected message. The unsigned,
    // trailing-text and empty-signature cases share one message, while the foreign-key and
    // undecodable-signature cases share the other.
    struct Case
    {
        const char* what;
        QByteArray manifest;
        const char* message;
    } cases[] = {
        {"unsigned", kManifest, "没有签名"},
        {"signed by another key", other, "签名无效"},
        {"text after the signature", good + "<!-- more -->", "没有签名"},
        {"signature not base64", QByteArray(kManifest) + kSignatureCommentStart + "@@@@-->", "签名无效"},
        {"empty signature", QByteArray(kManifest) + kSignatureCommentStart + "-->", "没有签名"},
    };
    // The case's what text is streamed into the failure so a failing case can be told apart.
    for (const Case& c : cases)
        EXPECT_TRUE(rejection(c.manifest, pub).contains(QString::fromUtf8(c.message))) << c.what;

    // One byte changed anywhere in the signed bytes or in the signature.
    const qsizetype sigStart = good.indexOf(kSignatureCommentStart) + qsizetype(sizeof kSignatureCommentStart - 1);
    for (qsizetype at : {qsizetype(0), kManifest.indexOf("1.1.0.4") + 6, kManifest.indexOf("9001"),
                         kManifest.size() - 1, sigStart + 3}) {
        QByteArray altered = good;
        // Toggling between 'A' and 'B' guarantees the byte really changes, even when it was
        // already 'A'.
        altered[at] = static_cast<char>(altered[at] == 'A' ? 'B' : 'A');
        EXPECT_FALSE(rejection(altered, pub).isEmpty()) << "changed byte " << at;
    }
    // Text that is not a PEM key must also end in a rejection, not an acceptance.
    EXPECT_FALSE(rejection(good, "not a key").isEmpty());
}

// Test programs are built like a build without CORVID_UPDATE_PUBKEY_FILE: no key is built in, so every
// manifest is refused until CORVID_UPDATE_PUBKEY names a key, and the program can say why updates are off.
TEST_F(Signature, WithoutABuiltInKeyOnlyTheEnvironmentEnablesUpdates)
{
    const QByteArray signedManifest = signManifest(kManifest, key);
    // With the variable cleared and no built-in key in test builds, no key source remains.
    qunsetenv("CORVID_UPDATE_PUBKEY");
    EXPECT_TRUE(builtInUpdatePublicKey().isEmpty());
    EXPECT_TRUE(updatePublicKey().isEmpty());
    EXPECT_TRUE(rejection(signedManifest, updatePublicKey()).contains(QStringLiteral("没有更新公钥")));
    // With no key at all, the off reason names the build setting that would supply one.
    EXPECT_TRUE(updatesOffReason().contains(QStringLiteral("CORVID_UPDATE_PUBKEY_FILE")));

    // A path to the public key file, so the variable is tried both as PEM text and as a file name.
    const QString keyFile = QStringLiteral(CORVID_TEST_DATA "/updater/TEST-ONLY-signing-key.pub.pem");
    struct Case
    {
        const char* what;
        QByteArray setting;
        // believed: whether the signed manifest passes verification with the key that
        // updatePublicKey derives from the setting.
        bool believed;
        QString reason; // part of updatesOffReason(); empty: updates are on
    } cases[] = {
        {"PEM text", pub, true, {}},
        {"PEM file", QFile::encodeName(keyFile), true, {}},
        {"missing file", "/nonexistent/key.pem", false, "/nonexistent/key.pem"},
        {"not a key", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", false, "不是有效的 Ed25519 公钥"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the variable, so no case depends on the one before it.
        qputenv("CORVID_UPDATE_PUBKEY", c.setting);
        EXPECT_EQ(rejection(signedManifest, updatePublicKey()).isEmpty(), c.believed);
        const QString reason = updatesOffReason();
        // The emptiness check alone separates on from off, because the contains check that follows
        // always passes for an empty expected reason.
        EXPECT_EQ(reason.isEmpty(), c.reason.isEmpty()) << reason.toStdString();
        EXPECT_TRUE(reason.contains(c.reason)) << reason.toStdString();
    }
    // Unset so the variable does not leak into later tests in the same process.
    qunsetenv("CORVID_UPDATE_PUBKEY");
}

TEST_F(Signature, SignerToolSignsInPlaceAndToAnotherFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString in = dir.filePath(QStringLiteral("UpdateInfo.xml"));
    QFile f(in);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kManifest);
    f.close();
    const QString keyPath = QStringLiteral(CORVID_TEST_DATA "/updater/TEST-ONLY-signing-key.pem");
    const QString out = dir.filePath(QStringLiteral("signed.xml"));
    // With key, input and output the signer writes the output file. On the next line, with only
    // key and input, it rewrites the input in place. Both files must then verify to the original
    // bytes.
    EXPECT_EQ(QProcess::execute(QStringLiteral(CORVID_SIGNER), {keyPath, in, out}), 0);
    EXPECT_EQ(QProcess::execute(QStringLiteral(CORVID_SIGNER), {keyPath, in}), 0);
    for (const QString& path : {out, in}) {
        QFile signedFile(path);
        ASSERT_TRUE(signedFile.open(QIODevice::ReadOnly));
        EXPECT_EQ(verifiedManifestBytes(signedFile.readAll(), pub), kManifest) << path.toStdString();
    }
    // Passing the manifest as the key file must give a non-zero exit code.
    EXPECT_NE(QProcess::execute(QStringLiteral(CORVID_SIGNER), {in, in}), 0); // a manifest is no key
}

// A File without a CheckCode would be installed unchecked: the signer signs such a manifest only when told to.
TEST_F(Signature, SignerRefusesFilesWithoutCheckCodeUnlessAllowed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString keyPath = QStringLiteral(CORVID_TEST_DATA "/updater/TEST-ONLY-signing-key.pem");
    // head holds a complete File with its CheckCode; each case appends the rest of the FileList.
    const QByteArray head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<UpdateInfo><AppVersion>1.1.0.4</AppVersion><FileList>"
        "<File><FileName>a.dll</FileName><CheckCode>900150983CD24FB0D6963F7D28E17F72</CheckCode></File>";
    struct Case
    {
        const char* what;
        QByteArray manifest;
        bool allow;
        // signs is both the expected zero exit code and whether the output file appears.
        bool signs;
    } cases[] = {
        {"every file with its code", head + "</FileList></UpdateInfo>\n", false, true},
        {"a file without CheckCode", head + "<File><FileName>plugins.zip</FileName></File></FileList></UpdateInfo>\n",
         false, false},
        {"a file with an empty CheckCode",
         head + "<File><FileName>plugins.zip</FileName><CheckCode> </CheckCode></File></FileList></UpdateInfo>\n",
         false, false},
        {"allowed", head + "<File><FileName>plugins.zip</FileName></File></FileList></UpdateInfo>\n", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString in = dir.filePath(QStringLiteral("UpdateInfo.xml"));
        const QString out = dir.filePath(QStringLiteral("signed.xml"));
        // Removing the previous case's output lets the QFile::exists check reflect only this run.
        QFile::remove(out);
        QFile f(in);
        // Truncate stops a shorter manifest from keeping the tail of a longer one written by an
        // earlier case.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.manifest);
        f.close();
        QProcess signer;
        QStringList args{keyPath, in, out};
        // The allow flag goes ahead of the positional key, input and output arguments.
        if (c.allow)
            args.prepend(QStringLiteral("--allow-unverified"));
        signer.start(QStringLiteral(CORVID_SIGNER), args);
        // waitForFinished uses Qt's default wait of 30 seconds, so a hung signer fails the case
        // instead of blocking the suite.
        ASSERT_TRUE(signer.waitForFinished());
        EXPECT_EQ(signer.exitCode() == 0, c.signs);
        EXPECT_EQ(QFile::exists(out), c.signs);
        if (!c.signs) {
            // On refusal, the error output must name the File that lacks a code and the flag that
            // would allow it.
            const QString said = QString::fromLocal8Bit(signer.readAllStandardError());
            EXPECT_TRUE(said.contains(QStringLiteral("plugins.zip")) &&
                        said.contains(QStringLiteral("--allow-unverified")))
                << said.toStdString();
        }
        QFile written(out);
        if (c.signs && written.open(QIODevice::ReadOnly)) {
            // The signed bytes must equal the case's input exactly, so the signer neither drops
            // nor rewrites a File without a code when allowed.
            EXPECT_EQ(verifiedManifestBytes(written.readAll(), pub), c.manifest);
        }
    }
}

} // namespace
