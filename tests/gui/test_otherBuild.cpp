// This program is built with the other build settings: the wrenfold edition, with the TEST-ONLY public key
// built in as a release's key would be (tests/CMakeLists.txt, corvid_test_settings_wrenfold).
#include "app/Corvid.h"
#include "core/base/MyFunction.h"
#include "core/base/Paths.h"
#include "core/updater/manifestSignature.h"
#include "core/updater/updateRun.h"
#include "gui/collect/collectorWindow.h"
#include "gui/mainwin/settingsDialog.h"
#include "gui/mainwin/mainWindow.h"

#include "support/qtPrinters.h"
#include "support/TestServer.h"
#include "support/updateFixtures.h"
#include "support/waitFor.h"

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

using namespace updateFixtures;

namespace {

// The vendor panel, the collector's caption and the settings dialog's help links follow the edition, and no
// update check starts although a newer signed manifest waits and the built-in key would believe it.
TEST(OtherBuild, WrenfoldEditionShowsItsBrandingAndStartsNoUpdateCheck)
{
    std::atomic<int> fetches{0};
    TestServer server;
    const std::string body = signedWith(manifest(QStringLiteral("9.0.0.0"))).toStdString();
    server.server().Get("/UpdateInfo.xml", [&](const httplib::Request&, httplib::Response& res) {
        ++fetches;
        res.set_content(body, "text/xml");
    });
    server.start();
    const QByteArray savedUrl = qgetenv("CORVID_UPDATE_URL");
    qputenv("CORVID_UPDATE_URL", server.url(QStringLiteral("/UpdateInfo.xml")).toUtf8());
    qunsetenv("CORVID_UPDATE_PUBKEY");

    EXPECT_EQ(MyFunction::editionId(), QStringLiteral("wrenfold"));
    QTemporaryDir programDir, workingDir;
    {
        Corvid corvid(Paths{programDir.path(), workingDir.path()});
        corvid.Form2()->show();
        EXPECT_EQ(corvid.checkUpdateThread(), nullptr);
        const auto label = [&](QWidget* window, const char* name) {
            auto* l = window->findChild<QLabel*>(QString::fromLatin1(name));
            EXPECT_NE(l, nullptr) << name;
            return l;
        };
        for (const char* shown : {"Label1", "Label2"}) {
            QLabel* l = label(corvid.Form2(), shown);
            EXPECT_TRUE(l->isVisible()) << shown;
            EXPECT_FALSE(l->text().isEmpty()) << shown;
        }
        for (const char* hidden : {"Label5", "Label6", "Label7"})
            EXPECT_FALSE(label(corvid.Form2(), hidden)->isVisible()) << hidden;
        EXPECT_EQ(corvid.Form1()->windowTitle(), MyFunction::productTitle());
        for (const char* helpLink : {"Label4", "Label5"})
            EXPECT_FALSE(label(corvid.Form5(), helpLink)->isVisibleTo(corvid.Form5())) << helpLink;
        // Longer than the check's start delay.
        QTest::qWait(2000);
    }
    EXPECT_EQ(fetches, 0);
    EXPECT_FALSE(QFile::exists(Paths{programDir.path(), workingDir.path()}.errorLog()));
    qputenv("CORVID_UPDATE_URL", savedUrl);
}

// The key given to the build is the one believed; CORVID_UPDATE_PUBKEY still takes its place when set.
TEST(OtherBuild, BuiltInKeyIsBelievedAndTheEnvironmentStillOverridesIt)
{
    qunsetenv("CORVID_UPDATE_PUBKEY");
    const QByteArray trusted = signedWith(manifest(QStringLiteral("1.2.0.0")));
    const QByteArray foreign = signedWith(manifest(QStringLiteral("1.2.0.0")), "TEST-ONLY-other-key.pem");
    EXPECT_FALSE(builtInUpdatePublicKey().isEmpty());
    EXPECT_TRUE(updatesOffReason().isEmpty()) << updatesOffReason().toStdString();
    EXPECT_EQ(readSignedManifest(trusted, QString(), updatePublicKey()).appVersion, QStringLiteral("1.2.0.0"));
    EXPECT_THROW(readSignedManifest(foreign, QString(), updatePublicKey()), ManifestError);

    qputenv("CORVID_UPDATE_PUBKEY", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
    EXPECT_FALSE(updatesOffReason().isEmpty());
    EXPECT_THROW(readSignedManifest(trusted, QString(), updatePublicKey()), ManifestError);
    qunsetenv("CORVID_UPDATE_PUBKEY");
}

} // namespace
