// The about page against the stand-in's release endpoint on 127.0.0.1 and
// the host's diagnostics channel over the engine's messenger: a newer release
// opens the update dialog whose button hands the release page to the URL
// opener; the same version and every failure end in their one message; the
// export writes a new file in the download folder each time; without the
// channel the export fails; opening the page marks it as viewed.

#include "core/diagnostics/diag_log.h"
#include "engine/binary_messenger.h"
#include "features/settings/application/about_page_viewed.h"
#include "features/settings/data/release_check.h"
#include "features/settings/presentation/about_page_model.h"
#include "features/windows/data/app_messenger_provider.h"
#include "host/diagnostics_channel.h"
#include "l10n/app_localizations.h"
#include "settings_fixture.h"
#include "standin-server/standin_server.h"
#include "support/app_harness.h"
#include "support/test_registry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

// Upper limit in milliseconds for the QTRY macros, which poll and return as soon as their
// condition holds. It has to stay well above the 400 ms check timeout and the 2000 ms delay used
// below.
constexpr int kAboutWait = 10000;

} // namespace

// Qt Test runs init before and cleanup after each test function and each data row, so no test sees
// another's server, page or files. A test first prepares the server's answer, then calls openPage,
// and only then looks up rows through m_app.
class AboutPageTest : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandinServer> m_server;
    // Shared with the provider override, so the test can read the recorded URLs while the app uses
    // the same object.
    std::shared_ptr<RecordingUrlLauncher> m_launcher;
    // The host channel and the app both receive this as a raw pointer, so it must outlive both.
    std::unique_ptr<engine::LocalBinaryMessenger> m_messenger;
    std::unique_ptr<host::DiagnosticsChannel> m_host;
    std::unique_ptr<QTemporaryDir> m_downloads;
    std::unique_ptr<AppHarness> m_app;
    QQuickItem* m_page = nullptr;

    // The page set in the app's configuration. It differs from the tag page named in a release
    // answer, which lets a test tell which of the two was opened.
    QString releasePage() const { return m_server->origin() + QStringLiteral("/velorune/releases/latest"); }

    // Builds the messenger, the optional host side and the app, in that order, because the later
    // ones take a pointer to the messenger. The server, launcher and download folder must already
    // exist from init.
    void openPage(bool withHost = true, QString apiUrl = {})
    {
        // Only a null argument gets the server's address. Testing with isNull rather than isEmpty
        // lets a caller pass an empty address through unchanged.
        if (apiUrl.isNull())
            apiUrl = m_server->origin() + QString::fromLatin1(standin::latestReleasePath);
        // Created even when withHost is false, so the app still has a messenger to send on but
        // this function attaches no host channel to it.
        m_messenger = std::make_unique<engine::LocalBinaryMessenger>();
        if (withHost) {
            // The callback captures the folder's path by value, so it does not reach back into
            // m_downloads when it is called.
            m_host = std::make_unique<host::DiagnosticsChannel>(
                m_messenger.get(), host::DiagnosticsChannel::Options{.folder = [dir = m_downloads->path()] {
                    return dir;
                }});
        }
        AppHarnessOptions options;
        // The overrides are in place before the app is built, so the page uses the local server
        // and recording launcher from the start. The 400 ms timeout keeps the slow case short.
        options.overrides = {
            releaseCheckSettingsProvider.overrideWithValue(
                ReleaseCheckSettings{.apiUrl = apiUrl, .pageUrl = QUrl(releasePage()), .timeout = 400ms}),
            urlLauncherProvider.overrideWithValue(std::shared_ptr<UrlLauncher>(m_launcher)),
            appMessengerProvider.overrideWithValue(static_cast<engine::BinaryMessenger*>(m_messenger.get())),
        };
        m_app = std::make_unique<AppHarness>(std::move(options));
        m_page = m_app->loadPage(QStringLiteral("AboutPage"));
        QVERIFY2(m_page, qPrintable(m_app->error));
    }

    // An empty result means either that no message bar was found or that its text is empty, so
    // callers can poll it before a message appears.
    QString messageShown()
    {
        QQuickItem* bar = m_app->find(QStringLiteral("message-bar-text"));
        return bar ? bar->property("text").toString() : QString();
    }

    // A missing row counts as disabled, so polling for true waits for the row to exist as well.
    bool rowEnabled(const QString& name)
    {
        QQuickItem* row = m_app->find(name);
        return row && row->isEnabled();
    }

    // The export's row, done with the export it started: it stays enabled
    // meanwhile, and only shows that it is busy.
    bool exportDone()
    {
        QQuickItem* row = m_app->find(QStringLiteral("about-export-diagnostic-log"));
        return row && row->isEnabled() && !row->property("busy").toBool();
    }

private Q_SLOTS:
    // The tests compare whole English sentences, so the language is fixed first. The server must
    // be started before its origin is used to build addresses.
    void init()
    {
        AppLocalizations::setCurrent(AppLanguage::english);
        m_server = std::make_unique<standin::StandinServer>();
        QVERIFY(m_server->start());
        m_launcher = std::make_shared<RecordingUrlLauncher>();
        m_downloads = std::make_unique<QTemporaryDir>();
    }

    // Tears down users before what they use: the app, then the host channel, then the messenger
    // both point to. Resetting m_host also matters for openPage(false), which leaves that field
    // untouched and relies on it being null.
    void cleanup()
    {
        m_app.reset();
        m_host.reset();
        m_messenger.reset();
        m_server.reset();
    }

    void aNewerReleaseOffersItsPage()
    {
        // The tag carries spaces and a leading v on purpose: " v0.3.0 " must come out as 0.3.0 in
        // the dialog's message.
        m_server->setLatestRelease(
            QStringLiteral("{\"tag_name\": \" v0.3.0 \", \"html_url\": \"%1/velorune/releases/tag/v0.3.0\"}")
                .arg(m_server->origin())
                .toUtf8());
        openPage();
        // The data rows of the next test are chosen around this running version, 0.2.8, and must
        // change along with it.
        QCOMPARE(m_app->find(QStringLiteral("about-version"))->property("text").toString(),
                 QStringLiteral("Version 0.2.8"));
        QCOMPARE(AppHarness::accessibleName(m_app->find(QStringLiteral("about-logo"))), QStringLiteral("Velorune"));

        m_app->click(m_app->find(QStringLiteral("about-check-updates")));
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("confirm-dialog-confirm")), kAboutWait);
        QCOMPARE(m_app->find(QStringLiteral("confirm-dialog-message"))->property("text").toString(),
                 QStringLiteral("Velorune 0.3.0 is available."));
        // The check row waits for the dialog.
        QVERIFY(!rowEnabled(QStringLiteral("about-check-updates")));

        m_app->click(m_app->find(QStringLiteral("confirm-dialog-confirm")));
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->find(QStringLiteral("confirm-dialog-confirm")), kAboutWait);
        // Comparing the whole list proves that one confirmation opened exactly one URL, the
        // answer's own page and not the configured one.
        QCOMPARE(m_launcher->opened,
                 QList<QUrl>{QUrl(m_server->origin() + QStringLiteral("/velorune/releases/tag/v0.3.0"))});
        QTRY_VERIFY_WITH_TIMEOUT(rowEnabled(QStringLiteral("about-check-updates")), kAboutWait);

        // Cancel closes and opens nothing; the release page row opens the configured page.
        m_app->click(m_app->find(QStringLiteral("about-check-updates")));
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("confirm-dialog-confirm")), kAboutWait);
        m_app->click(m_app->find(QStringLiteral("confirm-dialog-cancel")));
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->find(QStringLiteral("confirm-dialog-confirm")), kAboutWait);
        // The single entry is still the one from the earlier confirmation, so cancelling added
        // nothing.
        QCOMPARE(m_launcher->opened.size(), 1);
        // Makes the launcher report failure. It still records the URL, which is why the next check
        // can read the last entry before waiting for the message.
        m_launcher->opens = false;
        m_app->click(m_app->find(QStringLiteral("about-release-page")));
        QCOMPARE(m_launcher->opened.last(), QUrl(releasePage()));
        QTRY_COMPARE_WITH_TIMEOUT(messageShown(), QStringLiteral("Could not open the link."), kAboutWait);

        // Covers the requests of both checks made above: none may carry credentials.
        for (const standin::RecordedRequest& request : m_server->requests()) {
            QVERIFY(!request.headers.contains(QStringLiteral("authorization")));
            QVERIFY(!request.headers.contains(QStringLiteral("cookie")));
        }
        VELORUNE_VERIFY_NO_QML_WARNINGS(m_app->guard);
    }

    // Qt Test pairs this with the test of the same name without the suffix and runs that once per
    // row.
    void outcomesWithoutUpdateEndInOneMessage_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QString>("message");

        const QString latest = QStringLiteral("You are already using the latest version.");
        const QString failed = QStringLiteral("Could not check for updates. Try again later.");
        // The capital V and the +3 suffix must not count, so V0.2.8+3 equals the running 0.2.8.
        QTest::newRow("the same version") << QByteArray("{\"tag_name\": \"V0.2.8+3\"}") << 200 << 0 << latest;
        QTest::newRow("an older version") << QByteArray("{\"tag_name\": \"0.2.7\"}") << 200 << 0 << latest;
        // A tag of spaces holds no version, and has to be reported as a failure rather than as
        // being up to date.
        QTest::newRow("a blank tag") << QByteArray("{\"tag_name\": \"  \"}") << 200 << 0 << failed;
        // 9.0 is newer than 0.2.8, so ignoring the status would open the dialog. The slow row uses
        // the same tag for the same reason, with a 2000 ms delay against the 400 ms timeout.
        QTest::newRow("a failing status") << QByteArray("{\"tag_name\": \"9.0\"}") << 500 << 0 << failed;
        QTest::newRow("too slow") << QByteArray("{\"tag_name\": \"9.0\"}") << 200 << 2000 << failed;
    }

    void outcomesWithoutUpdateEndInOneMessage()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(int, delayMs);
        QFETCH(QString, message);
        m_server->setLatestRelease(body, status);
        if (delayMs > 0) {
            standin::Fault slow;
            slow.delay = std::chrono::milliseconds(delayMs);
            m_server->setFault(QStringLiteral("GET"), QString::fromLatin1(standin::latestReleasePath), slow);
        }
        openPage();
        m_app->click(m_app->find(QStringLiteral("about-check-updates")));
        QTRY_COMPARE_WITH_TIMEOUT(messageShown(), message, kAboutWait);
        // Waiting for the message and the re-enabled row first means the check has ended, so the
        // absence of a dialog below is a real result.
        QTRY_VERIFY_WITH_TIMEOUT(rowEnabled(QStringLiteral("about-check-updates")), kAboutWait);
        QVERIFY(!m_app->find(QStringLiteral("confirm-dialog-confirm")));
        QVERIFY(m_launcher->opened.isEmpty());
        m_server->clearFaults();
        VELORUNE_VERIFY_NO_QML_WARNINGS(m_app->guard);
    }

    // A build without a release address: the row says it has no check
    // (rather than failing every time) and asks nothing.
    void withoutAReleaseAddressTheRowSaysThereIsNoCheck()
    {
        openPage(true, QString(""));
        QQuickItem* row = m_app->find(QStringLiteral("about-check-updates"));
        QCOMPARE(row->property("subtitle").toString(), QStringLiteral("This build has no update check."));
        QVERIFY(!row->isEnabled());
        m_app->click(row);
        auto* model = m_page->findChild<AboutPageModel*>();
        QVERIFY(model);
        // Calling the model directly bypasses the disabled row, so this tests that the model
        // itself declines to check.
        model->checkForUpdates();
        QVERIFY(messageShown().isEmpty());
        QVERIFY(m_server->requests().isEmpty());
        VELORUNE_VERIFY_NO_QML_WARNINGS(m_app->guard);
    }

    void theExportWritesANewFileEachTime()
    {
        // Logged before the export so that each exported file can be searched for it.
        DiagLog::error(QStringLiteral("settings"), QStringLiteral("about_export_marker"));
        openPage();
        QQuickItem* row = m_app->find(QStringLiteral("about-export-diagnostic-log"));
        QCOMPARE(AppHarness::accessibleName(row), QStringLiteral("Export diagnostic log"));
        m_app->click(row);
        // The message names the file written.
        QTRY_VERIFY_WITH_TIMEOUT(!messageShown().isEmpty(), kAboutWait);
        const QStringList written = QDir(m_downloads->path()).entryList(QDir::Files);
        QCOMPARE(written.size(), 1);
        // The file name is not known in advance, so the expected text is built from the one file
        // found in the folder.
        QCOMPARE(messageShown(),
                 QStringLiteral("Diagnostic log exported to %1 and verified to include application diagnostics.")
                     .arg(QDir(m_downloads->path()).filePath(written.first())));
        // The message may appear before the row stops being busy, so the second click waits for
        // the first export to end.
        QTRY_VERIFY_WITH_TIMEOUT(exportDone(), kAboutWait);
        m_app->click(row);
        // Two files prove that the second export did not overwrite the first.
        QTRY_COMPARE_WITH_TIMEOUT(QDir(m_downloads->path()).entryList(QDir::Files).size(), 2, kAboutWait);
        // The file count alone does not show that writing has ended, so this waits before the
        // contents are read.
        QTRY_VERIFY_WITH_TIMEOUT(exportDone(), kAboutWait);

        for (const QString& name : QDir(m_downloads->path()).entryList(QDir::Files)) {
            QVERIFY2(name.startsWith(QStringLiteral("velorune-diagnostics-")) && name.endsWith(QStringLiteral(".txt")),
                     qPrintable(name));
            QFile file(QDir(m_downloads->path()).filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.readAll().contains("about_export_marker"));
        }
        VELORUNE_VERIFY_NO_QML_WARNINGS(m_app->guard);
    }

    void withoutTheHostsChannelTheExportFails()
    {
        openPage(false);
        m_app->click(m_app->find(QStringLiteral("about-export-diagnostic-log")));
        QTRY_COMPARE_WITH_TIMEOUT(messageShown(), QStringLiteral("This device could not export diagnostic logs."),
                                  kAboutWait);
        QVERIFY(QDir(m_downloads->path()).entryList(QDir::Files).isEmpty());
    }

    void openingThePageMarksItViewed()
    {
        openPage();
        // Checks the stored preference first, then the provider's value. Comparing with an
        // optional keeps a value not yet set distinct from false.
        QTRY_COMPARE_WITH_TIMEOUT(m_app->preferences->getBool(AboutPageViewedController::key), std::optional(true),
                                  kAboutWait);
        QTRY_COMPARE_WITH_TIMEOUT(m_app->container.read(aboutPageViewedProvider).value(), std::optional(true),
                                  kAboutWait);
    }
};

// The moc file is included after the class because Q_OBJECT is used in a source file, where the
// generated code needs the full class definition.
VELORUNE_TEST_CLASS(AboutPageTest)
#include "about_page_test.moc"
