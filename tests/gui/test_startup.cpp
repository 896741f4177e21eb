/*
 * Start-up tests for the application object. SetUp builds a Corvid over two fresh temporary
 * folders, one for the program and one for work, and shows only Form2. Each test then checks a
 * part of the state right after start: the five windows with their sizes, captions and visibility,
 * the corvid edition's labels, both browsers' blank page, how closing Form1 and Form2 behaves,
 * which timers run, and where the browser cache lives. TearDown destroys the Corvid while both
 * folders still exist.
 */
#include "app/Corvid.h"
#include "core/Domain.h"
#include "core/collect/dituGoogle.h"
#include "core/email/emailHarvester.h"
#include "gui/collect/collectorWindow.h"
#include "gui/browser/WebEngineBrowser.h"
#include "gui/mainwin/settingsDialog.h"
#include "gui/mainwin/mainWindow.h"
#include "gui/email/hiddenLoaderWindow.h"
#include "gui/updater/updaterWindow.h"
#include "support/qtPrinters.h"
#include "support/waitFor.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

class Startup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An invalid temporary folder stops the test here, before a Corvid is built on its paths.
        ASSERT_TRUE(programDir.isValid() && workingDir.isValid());
        corvid = std::make_unique<Corvid>(Paths{programDir.path(), workingDir.path()});
        // Only Form2 is shown, and FiveWindowsOnlyTheMainOneVisible relies on every other window
        // staying hidden.
        corvid->Form2()->show();
    }
    void TearDown() override { corvid.reset(); }

    QTemporaryDir programDir;
    QTemporaryDir workingDir;
    std::unique_ptr<Corvid> corvid;
};

TEST_F(Startup, FiveWindowsOnlyTheMainOneVisible)
{
    struct Expect
    {
        QWidget* window;
        const char* name;
        QSize clientSize;
        QString caption;
    };
    const Expect windows[] = {
        {corvid->Form2(), "Form2", {982, 580}, {}},
        {corvid->Form1(), "Form1", {1296, 805}, QStringLiteral("Corvid浏览器 (请确保你的电脑能访问谷歌地图)")},
        {corvid->Form5(), "Form5", {627, 490}, QStringLiteral("参数设置")},
        {corvid->Form4(), "Form4", {1740, 1122}, {}},
        {corvid->FrmMain(), "FrmMain", {453, 229}, QStringLiteral("软件升级")},
    };
    for (const Expect& w : windows) {
        ASSERT_NE(w.window, nullptr) << w.name;
        EXPECT_EQ(w.window->objectName(), QLatin1String(w.name));
        EXPECT_EQ(w.window->size(), w.clientSize) << w.name;
        // An empty caption in the table means the title is not checked, as for Form2 and Form4.
        if (!w.caption.isEmpty()) {
            EXPECT_EQ(w.window->windowTitle(), w.caption) << w.name;
        }
        // A window counts as visible only if it is the one SetUp showed.
        EXPECT_EQ(w.window->isVisible(), w.window == corvid->Form2()) << w.name;
    }
}

// The vendor as a user of the corvid edition sees it (test_otherBuild shows the wrenfold edition's side): the main
// window's panel gives the vendor's name, website and contact line, not the company and service-phone lines, and the
// settings dialog offers both help links.
TEST_F(Startup, CorvidEditionShowsVendorPanelAndHelpLinks)
{
    struct Shown
    {
        QWidget* window;
        const char* label;
        QString text; // empty: only hidden
    };
    const Shown labels[] = {
        {corvid->Form2(), "Label5", QStringLiteral("鸦鸣软件")},
        {corvid->Form2(), "Label6", QStringLiteral("www.corvid-soft.example")},
        {corvid->Form2(), "Label7", QStringLiteral("邮箱：sales@corvid-soft.example")},
        {corvid->Form2(), "Label1", {}},
        {corvid->Form2(), "Label2", {}},
        {corvid->Form5(), "Label4", QStringLiteral("如何知道IP和端口")},
        {corvid->Form5(), "Label5", QStringLiteral("软件使用手册")},
    };
    for (const Shown& l : labels) {
        auto* label = l.window->findChild<QLabel*>(QLatin1String(l.label));
        ASSERT_NE(label, nullptr) << l.window->objectName().toStdString() << " " << l.label;
        // isVisibleTo asks whether the label would show together with its window, so labels on the
        // hidden Form5 can still be checked.
        EXPECT_EQ(label->isVisibleTo(l.window), !l.text.isEmpty())
            << l.window->objectName().toStdString() << " " << l.label;
        if (!l.text.isEmpty()) {
            EXPECT_EQ(label->text(), l.text) << l.label;
        }
    }
}

TEST_F(Startup, BothBrowsersReachBlankPageAndClosingCollectorOnlyHidesIt)
{
    for (WebEngineBrowser* browser : {corvid->Form1()->browser(), corvid->Form4()->browser()})
        EXPECT_TRUE(waitFor([&] { return browser->currentUrl() == QUrl(QStringLiteral("about:blank")); }));

    // The collector keeps its page across close and show.
    TForm1* form1 = corvid->Form1();
    form1->show();
    const QUrl page(QStringLiteral("data:text/html,<title>kept</title><p>kept page</p>"));
    QSignalSpy loaded(form1->browser(), &Browser::loadEnded);
    form1->browser()->loadUrl(page);
    // Waits up to 20 s for loadEnded, because the URL check after the second show needs the page
    // fully loaded first.
    ASSERT_TRUE(loaded.wait(20000));
    EXPECT_TRUE(form1->close());
    EXPECT_FALSE(form1->isVisible());
    // Lets the events queued by close run before the window is shown again.
    QApplication::processEvents();
    form1->show();
    EXPECT_EQ(form1->browser()->currentUrl(), page);
    // The same object comes back, so close hid the collector and did not delete it.
    EXPECT_EQ(corvid->Form1(), form1);
}

TEST_F(Startup, ClosingMainWindowEndsTheEventLoop)
{
    QSignalSpy closed(corvid->Form2(), &TForm2::closed);
    int exitCode = -1;
    // The close is queued with a zero timer so it runs inside exec below, once the event loop is
    // turning.
    QTimer::singleShot(0, corvid->Form2(), [&] { corvid->Form2()->close(); });
    // If closing Form2 does not end the loop, this ends it with 99 after 10 s, and the exit-code
    // check then reports the hang.
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(99); }); // guard against a hang
    exitCode = QCoreApplication::exec();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(exitCode, 0);
}

// At start the paging clock runs every 3000 ms (doing nothing until 进入map) and no e-mail pass holds a clock.
TEST_F(Startup, OnlyThePagingClockRunsAtStart)
{
    const QTimer* paging = corvid->domain().tobjGoogle().pagingClock();
    ASSERT_NE(paging, nullptr);
    EXPECT_EQ(paging->interval(), 3000);
    EXPECT_TRUE(paging->isActive());
    // The e-mail pass exists at start, but its clock is stopped, and the fast pass has not been
    // created at all.
    EXPECT_FALSE(corvid->emailPass()->clock().isActive());
    EXPECT_EQ(corvid->fastEmailPass(), nullptr);
    EXPECT_EQ(corvid->state().workMode, AppState::Idle);
}

TEST_F(Startup, BrowserCacheLivesInWorkingFolder)
{
    // The cache folder is created under the working folder during construction alone, with no page
    // visited.
    EXPECT_TRUE(QDir(workingDir.filePath(QStringLiteral("cache"))).exists());
}

} // namespace
