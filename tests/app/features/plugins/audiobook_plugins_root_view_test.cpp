// The audiobook plug-ins hub in audiobook mode, in the running root view
// against the stand-in on 127.0.0.1: an administrator sees the server's
// plug-ins (one of two enabled counts), tests one and reaches scraping; a
// user is never sent the administrators' list, has scraping disabled and no
// test buttons, and still reaches the download search; the device sheet
// gets the open book's chapters, or no track without a book.

#include "features/audiobooks/application/audiobook_mode.h"
#include "features/output_devices/presentation/cast_device_sheet.h"
#include "features/playback/application/player_controller.h"
#include "features/audiobooks/presentation/audiobook_player_page_model.h"
#include "features/plugins/presentation/audiobook_plugins_page_model.h"
#include "features/preferences/data/player_preferences_keys.h"
#include "standin-server/standin_server.h"
#include "support/app_harness.h"
#include "support/low_port_standin.h"
#include "support/root_sign_in.h"
#include "support/test_registry.h"

#include <QQuickItem>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

// Upper limit in milliseconds for each wait. The waits poll and end as soon as their condition
// holds, so a large value costs time only when a test fails.
constexpr int kHubWait = 30000;

// A null item gives "<missing>" instead of a crash, so a retrying comparison can poll before the
// item exists, and a failure prints what was absent.
QString hubText(QQuickItem* item)
{
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
}

// The index counts from 0 and the title from 1: hubChapter(1, "t2") has index 1 and the title
// "Chapter 2".
AudiobookChapter hubChapter(int index, const QString& trackId)
{
    AudiobookChapter chapter;
    chapter.index = index;
    chapter.title = QStringLiteral("Chapter %1").arg(index + 1);
    chapter.trackId = trackId;
    return chapter;
}

} // namespace

// openHub() builds the server and the app for the two hub tests, which differ only in who signs
// in. castRequest() needs neither, as it calls audiobookCastRequest() on states made by hand.
class AudiobookPluginsRootViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandinServer> m_server;
    // Declared after m_server, so it is also destroyed before it if cleanup() has not run.
    std::unique_ptr<AppHarness> m_app;

    // Polls until the named item exists and gives null after kHubWait, so callers can wrap it in
    // QVERIFY.
    QQuickItem* waitFor(const QString& name)
    {
        // The lambda looks the item up afresh on each poll, since the page may create it at any
        // moment of the wait.
        if (!QTest::qWaitFor([&] { return m_app->find(name) != nullptr; }, kHubWait))
            return nullptr;
        return m_app->find(name);
    }

    // Returns true only when the hub is on screen and at rest. Each step needs the one before it:
    // server, users, app, sign-in, audiobook mode, navigation.
    bool openHub(const QString& user)
    {
        m_server = startLowPortStandin(standin::StandinOptions{.audiobooks = true});
        // Only root is given the "admin" role. The accounts are otherwise made alike, so what
        // differs between the two hub tests comes from the role.
        m_server->addUser(QStringLiteral("root"), QStringLiteral("pw"), QStringLiteral("admin"));
        m_server->addUser(QStringLiteral("bob"), QStringLiteral("pw"));
        AppHarnessOptions options;
        // The preferences go in through the options, before the root view loads, so the app starts
        // in audiobook mode and no test has to switch it.
        options.preferences.insert(PlayerPreferencesKeys::audiobookModeEnabled, true);
        options.preferences.insert(PlayerPreferencesKeys::musicDownloadSearchEnabled, true);
        options.preferences.insert(PlayerPreferencesKeys::playerMode, QStringLiteral("audiobook"));
        options.overrides.push_back(playerAudioOutputProvider.overrideWithValue(QStringLiteral("null")));
        options.windowSize = QSize(1280, 1200);
        m_app = std::make_unique<AppHarness>(std::move(options));
        // The || stops at the first failure: sign-in is not tried on a root view that did not
        // load.
        if (!m_app->loadRoot() || !signInThroughLoginPage(*m_app, m_server->port(), user, QStringLiteral("pw"), kHubWait))
            return false;
        // Sign-in alone is not taken as proof that audiobook mode is available. The hub is opened
        // only once the provider says so.
        if (!QTest::qWaitFor([&] { return m_app->container.read(audiobookModeAvailableProvider); }, kHubWait))
            return false;
        m_app->router()->go(QStringLiteral("/plugins"));
        // The downloads entry can exist while the page is still sliding in. Waiting for the
        // transition as well lets the tests click and compare straight away.
        return waitFor(QStringLiteral("audiobook-plugins-downloads")) != nullptr
               && QTest::qWaitFor([&] { return !m_app->pageTransitionRunning(); }, kHubWait);
    }

private Q_SLOTS:
    // Qt Test runs this after each test function and each data row. The app goes first, so it
    // never outlives the server it talks to. After castRequest() both pointers are null and
    // reset() does nothing.
    void cleanup()
    {
        m_app.reset();
        m_server.reset();
    }

    void castRequest_data()
    {
        QTest::addColumn<int>("chapter");
        QTest::addColumn<bool>("hasTrack");
        QTest::addColumn<int>("queueIndex");
        // Chapters 0 to 2 exist. Index 1 picks "t2" and is also the queue index. -1 and 3, one
        // before the first and one past the last, give no track and fall back to queue index 0.
        QTest::newRow("second chapter") << 1 << true << 1;
        QTest::newRow("no chapter") << -1 << false << 0;
        QTest::newRow("past the last") << 3 << false << 0;
    }

    void castRequest()
    {
        QFETCH(int, chapter);
        QFETCH(bool, hasTrack);
        QFETCH(int, queueIndex);
        AudiobookDetail detail;
        detail.book.title = QStringLiteral("Book");
        detail.book.narrator = QStringLiteral("Reader");
        detail.chapters = {hubChapter(0, QStringLiteral("t1")), hubChapter(1, QStringLiteral("t2")),
                           hubChapter(2, QStringLiteral("t3"))};
        AudiobookPlaybackState state;
        state.detail = detail;
        state.chapterIndex = chapter;
        const CastSheetRequest request = audiobookCastRequest(state);
        QCOMPARE(request.track.has_value(), hasTrack);
        QCOMPARE(request.queueIndex, queueIndex);
        // Queue and track are read only for the row that expects a track. All three chapters are
        // queued, not just the current one, and the narrator stands as the artist.
        if (hasTrack) {
            QCOMPARE(request.queue->size(), 3);
            QCOMPARE(request.track->id, QStringLiteral("t2"));
            QCOMPARE(request.track->artist, QStringLiteral("Reader"));
            QCOMPARE(request.track->album, QStringLiteral("Book"));
        }
        // A default state, with no book at all, must be accepted too and give no track.
        QCOMPARE(audiobookCastRequest(AudiobookPlaybackState{}).track.has_value(), false);
    }

    void anAdministratorSeesTestsAndScrapes()
    {
        QVERIFY(openHub(QStringLiteral("root")));
        // Retried because the list may arrive from the server after the page has appeared. The
        // count is 1 although two rows, 0 and 1, are listed.
        QTRY_COMPARE_WITH_TIMEOUT(hubText(m_app->find(QStringLiteral("audiobook-plugins-count"))),
                                  QStringLiteral("1 个插件可用"), kHubWait);
        QVERIFY(waitFor(QStringLiteral("audiobook-plugin-1")));
        QCOMPARE(AppHarness::accessibleName(m_app->find(QStringLiteral("audiobook-plugin-0"))),
                 QStringLiteral("Meta One meta · healthy"));
        QQuickItem* scrape = m_app->find(QStringLiteral("audiobook-plugins-scrape"));
        QVERIFY(scrape->isEnabled());
        QCOMPARE(scrape->property("subtitle").toString(), QStringLiteral("搜索多个候选并批量应用元数据"));

        QQuickItem* test = m_app->find(QStringLiteral("audiobook-plugin-test-0"));
        QVERIFY(test);
        // One per plug-in: named with the plug-in it tests.
        QCOMPARE(AppHarness::accessibleName(test), QStringLiteral("测试连接: Meta One"));
        m_app->click(test);
        QTRY_COMPARE_WITH_TIMEOUT(hubText(m_app->find(QStringLiteral("message-bar-text"))),
                                  QStringLiteral("插件连接正常"), kHubWait);
        // Exactly one request, to the path of the plug-in whose button was clicked: the success
        // message alone would not show which one was tested, or how often.
        QCOMPARE(m_server->requestsTo(QStringLiteral("/api/v1/admin/audiobook/providers/meta-one/test")).size(), 1);

        m_app->click(scrape);
        QTRY_COMPARE_WITH_TIMEOUT(m_app->location(), QStringLiteral("/audiobooks/plugins/scrape"), kHubWait);
    }

    void aUserGetsNoAdministratorsList()
    {
        QVERIFY(openHub(QStringLiteral("bob")));
        QCOMPARE(hubText(m_app->find(QStringLiteral("audiobook-plugins-count"))), QStringLiteral("0 个插件可用"));
        QQuickItem* scrape = m_app->find(QStringLiteral("audiobook-plugins-scrape"));
        QVERIFY(!scrape->isEnabled());
        QCOMPARE(scrape->property("subtitle").toString(), QStringLiteral("暂无可用刮削插件"));
        QVERIFY(!m_app->find(QStringLiteral("audiobook-plugin-0")));
        // The page has settled by now, so a request made while it opened would have been recorded.
        // The empty list on screen could not tell a refused request from one never sent.
        QVERIFY(m_server->requestsTo(QStringLiteral("/api/v1/admin/audiobook/providers")).isEmpty());
        QCOMPARE(m_app->find(QStringLiteral("audiobook-plugins-local-output"))->property("subtitle").toString(),
                 QStringLiteral("服务未启动或未安装"));

        // No book open: the sheet opens without a track.
        const std::shared_ptr<CastDeviceSheetRequests> sheet = m_app->container.read(castDeviceSheetRequestsProvider);
        m_app->click(m_app->find(QStringLiteral("audiobook-plugins-cast")));
        QTRY_VERIFY_WITH_TIMEOUT(sheet->current().has_value(), kHubWait);
        QVERIFY(!sheet->current()->track.has_value());
        // Ends the sheet's request before the test goes on to click the page again.
        sheet->finish();

        m_app->click(m_app->find(QStringLiteral("audiobook-plugins-downloads")));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->location(), QStringLiteral("/audiobooks/downloads"), kHubWait);
    }
};

// Q_OBJECT sits in a .cpp file here, so the moc output has to be included after the class. Without
// it the class's meta-object code would be missing at link time.
VELORUNE_TEST_CLASS(AudiobookPluginsRootViewTest)
#include "audiobook_plugins_root_view_test.moc"
