// The lyrics page in the running root view: signed in to the stand-in server,
// a demo track with syllable timing plays through libmpv (null output); its
// page highlights the line at the player's position, fills the words as they
// are sung, and the offset buttons move the highlight.

#include "core/platform/storage/secure_storage_provider.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "features/playback/application/player_controller.h"
#include "l10n/app_localizations.h"
#include "standin-server/standin_server.h"
#include "support/app_harness.h"
#include "support/await_task.h"
#include "support/low_port_standin.h"
#include "support/test_registry.h"

#include <QQuickItem>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono;
using namespace std::chrono_literals;

// One long test over one app session: sign-in, track, lyrics page, offset. Each part starts from
// the state the one before left, so the steps cannot be reordered. kRootWait allows 15 s for steps
// that depend on the server, the player or a page load.
class LyricsRootViewTest : public QObject {
    Q_OBJECT

    static constexpr int kRootWait = 15000;

    // Reads the state anew at each call, which the waiting macros need: they evaluate their
    // expression again until it holds.
    static PlaybackState playerState(AppHarness& app) { return app.container.read(playerControllerProvider); }

    // Gives the first highlighted row among rows 0 to 7, or -1. A row that is not found is passed
    // over, so a highlight beyond row 7 also gives -1.
    static int activeRow(AppHarness& app)
    {
        for (int i = 0; i < 8; ++i) {
            QQuickItem* row = app.find(QStringLiteral("timed-lyric-%1").arg(i));
            if (row && row->property("active").toBool())
                return i;
        }
        return -1;
    }

private Q_SLOTS:
    // Qt Test runs this before each test function, so the texts compared do not depend on a
    // language set by an earlier test.
    void init() { AppLocalizations::setCurrent(AppLanguage::english); }

    void aPlayingTracksLinesAndWordsFollowThePlayer()
    {
        const auto server = startLowPortStandin();
        QVERIFY(server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));

        AppHarnessOptions options;
        // The in-memory stores keep the run off the machine's own settings and start without a
        // session, so the sign-in form appears.
        options.overrides = {
            overrideWithValue(sharedPreferencesProvider,
                              std::shared_ptr<SharedPreferences>(InMemorySharedPreferences::create())),
            overrideWithValue(secureStorageProvider, std::shared_ptr<SecureStorage>(std::make_shared<InMemorySecureStorage>())),
            playerAudioOutputProvider.overrideWithValue(QStringLiteral("null")),
        };
        // Tall enough that the row clicked below is on screen under the tracks page's header.
        options.windowSize = {1280, 900};
        AppHarness app(std::move(options));
        QVERIFY2(app.loadRoot(), qPrintable(app.error));
        QTRY_VERIFY_WITH_TIMEOUT(app.find(QStringLiteral("auth-submit-button")), kRootWait);
        app.typeInto(app.find(QStringLiteral("auth-server-field")), QStringLiteral("127.0.0.1:%1").arg(server->port()));
        app.typeInto(app.find(QStringLiteral("auth-username-field")), QStringLiteral("alice"));
        app.typeInto(app.find(QStringLiteral("auth-password-field")), QStringLiteral("pw"));
        app.click(app.find(QStringLiteral("auth-submit-button")));
        QTRY_COMPARE_WITH_TIMEOUT(app.location(), QStringLiteral("/discover"), kRootWait);

        // t3 carries a time for every syllable: a line a second.
        const QString track = QStringLiteral("t3");
        app.router()->go(QStringLiteral("/tracks"));
        QTRY_VERIFY_WITH_TIMEOUT(app.find(QStringLiteral("track_row_") + track), kRootWait);
        app.click(app.find(QStringLiteral("track_row_") + track));
        QTRY_VERIFY_WITH_TIMEOUT(playerState(app).currentTrack && playerState(app).currentTrack->id == track, kRootWait);
        QTRY_VERIFY_WITH_TIMEOUT(playerState(app).status == PlaybackStatus::playing, kRootWait);

        app.router()->go(QStringLiteral("/player/lyrics/") + track);
        QTRY_VERIFY_WITH_TIMEOUT(app.find(QStringLiteral("timed-lyric-1")), kRootWait);

        // The highlight follows the player's position.
        const auto player = app.container.read(playerControllerProvider.notifier());
        // Paused, the position stays where a seek puts it, so the rows checked below do not change
        // by themselves.
        awaitTask(player->pause());
        QTRY_COMPARE_WITH_TIMEOUT(playerState(app).status, PlaybackStatus::paused, kRootWait);
        // Seeks, then waits until the reported position is near the target, as it may not land
        // exactly there. For 2200 ms it accepts 2150 to 2300 ms, well inside the line from 2 s to
        // 3 s; false means the position did not get there in time.
        const auto holdAt = [&](milliseconds at) {
            awaitTask(player->seek(at));
            return QTest::qWaitFor([&] {
                const microseconds position = playerState(app).position;
                return position >= at - 50ms && position <= at + 100ms;
            }, kRootWait);
        };
        QVERIFY(holdAt(2200ms));
        QTRY_COMPARE_WITH_TIMEOUT(activeRow(app), 2, kRootWait);
        QVERIFY(holdAt(300ms));
        QTRY_COMPARE_WITH_TIMEOUT(activeRow(app), 0, kRootWait);

        // Playing on from 1.1 s: the second line, its words filling as sung.
        QVERIFY(holdAt(1100ms));
        QTRY_COMPARE_WITH_TIMEOUT(activeRow(app), 1, kRootWait);
        QQuickItem* words = app.find(QStringLiteral("timed-lyric-text-1"));
        QVERIFY(words);
        QVERIFY(words->property("wordByWord").toBool());
        // Taken while still paused, so growth after play() comes from playback.
        const double filledFrom = words->property("displayedPosition").toDouble();
        awaitTask(player->play());
        QTRY_VERIFY_WITH_TIMEOUT(words->property("displayedPosition").toDouble() > filledFrom, kRootWait);
        awaitTask(player->pause());

        // Held still at 1.2 s: the second line; the offset moves it on.
        QVERIFY(holdAt(1200ms));
        QTRY_COMPARE_WITH_TIMEOUT(activeRow(app), 1, kRootWait);

        app.click(app.find(QStringLiteral("open-lyrics-offset-controls")));
        QTRY_VERIFY_WITH_TIMEOUT(app.find(QStringLiteral("increase-lyrics-offset")), kRootWait);
        QQuickItem* increase = app.find(QStringLiteral("increase-lyrics-offset"));
        QTRY_VERIFY(increase->isEnabled());
        // Each click is half a second: 1.2 + 0.5 = 1.7 s is still row 1, and only the second
        // click, at 2.2 s, reaches row 2.
        app.click(increase);
        QTRY_VERIFY(app.find(QStringLiteral("increase-lyrics-offset"))->isEnabled());
        app.click(app.find(QStringLiteral("increase-lyrics-offset")));
        QTRY_COMPARE_WITH_TIMEOUT(activeRow(app), 2, kRootWait);
        // Three steps down from +1.0 s give -0.5 s, so 1.2 s counts as 0.7 s and row 0 lights up.
        // Two steps would only return to row 1.
        app.click(app.find(QStringLiteral("decrease-lyrics-offset")));
        app.click(app.find(QStringLiteral("decrease-lyrics-offset")));
        app.click(app.find(QStringLiteral("decrease-lyrics-offset")));
        QTRY_COMPARE_WITH_TIMEOUT(activeRow(app), 0, kRootWait);
        // Checked last, so that warnings from the earlier steps count too.
        VELORUNE_VERIFY_NO_QML_WARNINGS(app.guard);
    }
};

// The class has Q_OBJECT in a .cpp file, so its moc output is included below, after the class is
// complete.
VELORUNE_TEST_CLASS(LyricsRootViewTest)
#include "lyrics_root_view_test.moc"
