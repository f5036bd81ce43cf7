// The root view's duties without its screen: the theme the preferences ask
// for, what the host is told through the window channel, how tray commands
// and close requests reach the players, and the return to the foreground.

#include "app/player_app_model.h"
#include "core/widgets/first_frame.h"
#include "core/widgets/theme.h"
#include "features/audiobooks/application/audiobook_mode.h"
#include "features/audiobooks/application/audiobook_player_controller.h"
#include "features/desktop_lyrics/application/desktop_lyrics_controller.h"
#include "features/desktop_lyrics/data/desktop_lyrics_overlay.h"
#include "features/playback/application/player_controller.h"
#include "features/preferences/application/player_preferences_controller.h"
#include "features/preferences/application/player_preferences_providers.h"
#include "features/preferences/data/player_preferences_keys.h"
#include "features/preferences/data/shared_preferences_player_preferences_repository.h"
#include "core/async/shared_outcome.h"
#include "l10n/app_localizations.h"
#include "features/management/application/library_events.h"
#include "support/app_harness.h"
#include "support/low_port_standin.h"
#include "support/test_registry.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScopeGuard>
#include <QTest>

using namespace velorune;
using velorune::testing::AppHarness;
using velorune::testing::AppHarnessOptions;
using velorune::testing::awaitTask;

namespace {

// Runs an app model against a test harness and checks what it sends through the window channel and
// which player methods it calls. A fixture swaps in recording players and a recording overlay,
// fixes the player mode and then attaches the model. Tests feed in host commands, preference
// changes, palette changes or a resume, and read the outcome from the shared call log, the
// overlay's lock list and the harness's window calls. Many assertions follow the trigger directly
// because that work finishes inside the call; results that depend on loading or the network are
// polled for up to this many milliseconds.
constexpr int kWait = 5000;

// Records what the root view asks of the music player.
struct PlayerLog {
    // Both players append here in call order, the audiobook one with a "book " prefix, so
    // comparing the whole list also shows that the other player was left alone.
    QStringList calls;
    // Read when stop() is called, so a test can set it after the fixture has been built.
    bool failStop = false;
    // The music and audiobook players made.
    int made = 0;
};

// Stands in for the music player: it reports a fixed status and logs calls without changing that
// status, so a logged play() does not make the model see a playing state.
class RecordingPlayer final : public PlayerController {
public:
    explicit RecordingPlayer(std::shared_ptr<PlayerLog> log, PlaybackStatus status)
        : m_log(std::move(log))
        , m_status(status)
    {
    }

    PlaybackState build() override { return {.status = m_status}; }
    QCoro::Task<void> play() override { return record(u"play"); }
    QCoro::Task<void> pause() override { return record(u"pause"); }
    QCoro::Task<void> previous() override { return record(u"previous"); }
    QCoro::Task<void> next() override { return record(u"next"); }
    QCoro::Task<void> restorePlaybackProgress() override { return record(u"restorePlaybackProgress"); }
    // The call is logged before the failure is raised, so a failed stop still shows in the log.
    // Being a coroutine, it keeps the exception in the returned task, and it surfaces when that
    // task is awaited.
    QCoro::Task<void> stop() override
    {
        m_log->calls.append(QStringLiteral("stop"));
        if (m_log->failStop)
            throw StateError(QStringLiteral("the player would not stop"));
        co_return;
    }

private:
    // QCoro tasks start running at once, so the entry is in the log before the caller gets the
    // task back, even if nobody awaits it. The view is safe to hold because the callers pass
    // string literals.
    QCoro::Task<void> record(QStringView call)
    {
        m_log->calls.append(call.toString());
        co_return;
    }

    std::shared_ptr<PlayerLog> m_log;
    PlaybackStatus m_status;
};

// Stands in for the audiobook player under the same logging scheme. Its calls carry the "book "
// prefix, which keeps them apart from the music player's in the shared log.
class RecordingAudiobookPlayer final : public AudiobookPlayerController {
public:
    explicit RecordingAudiobookPlayer(std::shared_ptr<PlayerLog> log)
        : m_log(std::move(log))
    {
    }

    // Reports playing whatever status the fixture was given, so a play/pause command in audiobook
    // mode is expected to pause even in rows that say paused.
    AudiobookPlaybackState build() override { return {.isPlaying = true}; }
    QCoro::Task<void> play() override { return record(u"book play"); }
    QCoro::Task<void> pause() override { return record(u"book pause"); }
    QCoro::Task<void> next() override { return record(u"book next"); }
    QCoro::Task<void> refreshRemoteProgress() override { return record(u"book progress"); }

private:
    QCoro::Task<void> record(QStringView call)
    {
        m_log->calls.append(call.toString());
        co_return;
    }

    std::shared_ptr<PlayerLog> m_log;
};

// An overlay that can always draw and records the locks it is sent.
class RecordingOverlay final : public DesktopLyricsOverlay {
public:
    QCoro::Task<LyricsOverlayStatus> configure(double, qint64, double, LyricsTextAlignment, bool) override
    {
        return answer(LyricsOverlayState::updated);
    }
    QCoro::Task<LyricsOverlayStatus> show(QString) override { return answer(LyricsOverlayState::visible); }
    QCoro::Task<LyricsOverlayStatus> update(QString) override { return answer(LyricsOverlayState::updated); }
    QCoro::Task<LyricsOverlayStatus> updateWordByWord(DesktopLyricsWordFrame) override
    {
        return answer(LyricsOverlayState::updated);
    }
    QCoro::Task<LyricsOverlayStatus> hide() override { return answer(LyricsOverlayState::hidden); }
    QCoro::Task<LyricsOverlayStatus> dispose() override { return answer(LyricsOverlayState::disposed); }
    QCoro::Task<LyricsOverlayStatus> setLocked(bool locked) override
    {
        // Keeps the values in order, repeats included, so a test can tell a single lock from a
        // lock sent twice or followed by an unlock.
        lockedCalls.append(locked);
        return answer(LyricsOverlayState::updated);
    }
    QCoro::Task<LyricsOverlayStatus> getStatus() override { return answer(LyricsOverlayState::permissionGranted); }
    QCoro::Task<LyricsOverlayStatus> requestPermission() override
    {
        return answer(LyricsOverlayState::permissionGranted);
    }
    // Answers with default-constructed capabilities, unlike the other methods, which report that
    // drawing is allowed.
    QCoro::Task<LyricsOverlayCapability> getCapability() override { co_return LyricsOverlayCapability(); }

    QList<bool> lockedCalls;

private:
    // Static, so the coroutine needs nothing from the overlay object and depends on its state
    // argument alone.
    static QCoro::Task<LyricsOverlayStatus> answer(LyricsOverlayState state)
    {
        co_return LyricsOverlayStatus{.state = state, .canDrawOverlays = true, .message = QStringLiteral("ok")};
    }
};

// Members are built in declaration order: the log and overlay must exist before the harness, whose
// overrides capture them. Destruction runs backwards, so the model goes before the container it is
// attached to.
struct Fixture {
    explicit Fixture(PlaybackStatus status = PlaybackStatus::idle, PlayerMode mode = PlayerMode::music,
                     PreferenceMap stored = {}, bool firstFrameShown = true)
        : log(std::make_shared<PlayerLog>())
        , overlay(std::make_shared<RecordingOverlay>())
        , harness(AppHarnessOptions{
              .preferences = std::move(stored),
              .overrides = {
                  overrideWith(playerControllerProvider,
                               [log = log, status] {
                                   // Counts constructions rather than uses, which lets a test
                                   // prove that a player was not even created. Both factories add
                                   // to the same counter, so one of each gives 2.
                                   ++log->made;
                                   return std::make_shared<RecordingPlayer>(log, status);
                               }),
                  overrideWith(audiobookPlayerProvider,
                               [log = log] {
                                   ++log->made;
                                   return std::make_shared<RecordingAudiobookPlayer>(log);
                               }),
                  overrideWithValue(effectivePlayerModeProvider, mode),
                  overrideWithValue(desktopLyricsOverlayProvider, std::shared_ptr<DesktopLyricsOverlay>(overlay)),
              }})
    {
        // Has to happen before the model is attached, otherwise the model would start with the
        // first frame already counted as shown.
        if (!firstFrameShown)
            harness.container.read(firstFrameShownProvider.notifier())->setState(false);
        // Comes last so that the model meets the overrides and the first-frame flag in their final
        // state.
        model.attachTo(harness.container);
    }

    // The preferences as loaded.
    PlayerPreferences preferences()
    {
        // Blocks until loading has finished, so later steps in a test start from the stored values
        // instead of the defaults.
        return awaitTask(harness.container.read(playerPreferencesProvider.future()));
    }

    // Returns the argument lists of the calls to one method, oldest first. The result is empty if
    // there were none, so check that before taking constLast().
    QList<QVariantList> sent(const QString& method)
    {
        QList<QVariantList> arguments;
        for (const auto& call : harness.windows->callsOf(method))
            arguments.append(call.arguments);
        return arguments;
    }

    std::shared_ptr<PlayerLog> log;
    std::shared_ptr<RecordingOverlay> overlay;
    AppHarness harness;
    PlayerAppModel model;
};

} // namespace

// Qt Test runs each private slot as a test; a slot whose name ends in _data supplies the rows for
// the slot of the same name without that ending.
class PlayerAppTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theHostLearnsTheStoredFlagsAtStart()
    {
        Fixture f(PlaybackStatus::idle, PlayerMode::music,
                  {{PlayerPreferencesKeys::closeToTray, true},
                   {PlayerPreferencesKeys::desktopLyricsPositionLocked, true}});
        f.preferences();
        // The host may hear the defaults before the stored values have loaded, so the test waits
        // for the latest call to carry true instead of looking at the first. The emptiness check
        // guards constLast() while nothing has been sent.
        QTRY_VERIFY_WITH_TIMEOUT(!f.sent(QStringLiteral("setCloseToTray")).isEmpty()
                                     && f.sent(QStringLiteral("setCloseToTray")).constLast()
                                            == QVariantList{true},
                                 kWait);
        QCOMPARE(f.sent(QStringLiteral("setPlaybackState")).constLast(), QVariantList{false});
        // The first value tells whether the lyrics are enabled, the second whether their position
        // is locked: off, but with the stored lock.
        QCOMPARE(f.sent(QStringLiteral("setDesktopLyricsState")).constLast(), (QVariantList{false, true}));
        // The overlay starts unlocked in the host: the stored lock reaches it too, once.
        QTRY_COMPARE_WITH_TIMEOUT(f.overlay->lockedCalls, QList<bool>{true}, kWait);
    }

    // The login page shows no player: the players, the desktop lyrics and
    // what the host learns of them wait for the window's first frame.
    void thePlayersWaitForTheFirstFrame()
    {
        // The final false holds back the first frame. The stored tray flag gives the test
        // something to wait for that does not depend on the players.
        Fixture f(PlaybackStatus::idle, PlayerMode::music, {{PlayerPreferencesKeys::closeToTray, true}}, false);
        f.preferences();
        QTRY_VERIFY_WITH_TIMEOUT(!f.sent(QStringLiteral("setCloseToTray")).isEmpty()
                                     && f.sent(QStringLiteral("setCloseToTray")).constLast() == QVariantList{true},
                                 kWait);
        // Checked after the stored flag has reached the host, so the zero means the players are
        // being held back and not that the preferences were still loading.
        QCOMPARE(f.log->made, 0);
        QVERIFY(f.sent(QStringLiteral("setPlaybackState")).isEmpty());
        QVERIFY(f.sent(QStringLiteral("setDesktopLyricsState")).isEmpty());

        f.harness.container.read(firstFrameShownProvider.notifier())->setState(true);
        // Read with no wait: raising the flag creates both players and informs the host before
        // setState() returns.
        QCOMPARE(f.log->made, 2);
        QCOMPARE(f.sent(QStringLiteral("setPlaybackState")).constLast(), QVariantList{false});
        QCOMPARE(f.sent(QStringLiteral("setDesktopLyricsState")).constLast(), (QVariantList{false, false}));
    }

    void darkUntilThePreferencesSayOtherwise()
    {
        // A store that answers only when the test lets it.
        class GatedRepository final : public PlayerPreferencesRepository {
        public:
            QCoro::Task<PlayerPreferences> load() override
            {
                // Copies of the outcome share one state, so this local copy, which lives in the
                // coroutine's frame across the wait, is released when the test sets the value
                // through another copy.
                const SharedOutcome<void> opened = gate;
                co_await opened.wait();
                // Light is the opposite of the starting theme, so the moment the load completes
                // can be seen as darkTheme() turning false.
                co_return PlayerPreferences{}.copyWith({.themeMode = ThemeMode::light});
            }
            QCoro::Task<void> save(PlayerPreferences) override { co_return; }
            SharedOutcome<void> gate;
        };
        const auto repository = std::make_shared<GatedRepository>();
        AppHarness harness({.overrides = {overrideWithValue(
                                playerPreferencesRepositoryProvider,
                                std::shared_ptr<PlayerPreferencesRepository>(repository))}});
        PlayerAppModel model;
        model.attachTo(harness.container);
        QVERIFY(model.darkTheme());
        // Nothing else is told to the host meanwhile than the defaults.
        QTRY_VERIFY_WITH_TIMEOUT(!harness.windows->callsOf(QStringLiteral("setCloseToTray")).isEmpty(), kWait);
        // Checked a second time because the event loop has run by now; the theme must still be
        // dark while load() is waiting.
        QVERIFY(model.darkTheme());

        SharedOutcome<void> opened = repository->gate;
        // Releases the waiting load(), whose light theme then replaces the dark start.
        opened.setValue();
        QTRY_VERIFY_WITH_TIMEOUT(!model.darkTheme(), kWait);
    }

    // The host's window clears to the theme the page shows: a light choice on
    // a dark desktop, and the desktop's own under "follow the system".
    void theHostLearnsTheThemeShown()
    {
        // The palette belongs to the whole application and would leak into later tests. Declared
        // before the fixture, the guard runs after the model is gone, also when a check returns
        // early.
        const auto restore = qScopeGuard([] { QGuiApplication::setPalette(QPalette()); });
        // The arguments are the button and window colours. Both are dark here, so the false
        // expected below can come only from the stored light choice.
        QGuiApplication::setPalette(QPalette(QColor(0x3A, 0x3A, 0x3E), QColor(0x1F, 0x1F, 0x23)));
        Fixture f(PlaybackStatus::idle, PlayerMode::music,
                  {{PlayerPreferencesKeys::themeMode, QStringLiteral("light")}});
        f.preferences();
        QTRY_VERIFY_WITH_TIMEOUT(!f.sent(QStringLiteral("setWindowTheme")).isEmpty()
                                     && f.sent(QStringLiteral("setWindowTheme")).constLast() == QVariantList{false},
                                 kWait);
        awaitTask(f.harness.container.read(playerPreferencesControllerProvider.notifier())
                      ->setThemeMode(ThemeMode::system));
        // The argument is true for dark. Under the system theme the dark palette set above now
        // decides, and the light one that follows turns it back to false.
        QTRY_COMPARE_WITH_TIMEOUT(f.sent(QStringLiteral("setWindowTheme")).constLast(), QVariantList{true}, kWait);
        QGuiApplication::setPalette(QPalette(QColor(0xEE, 0xEE, 0xEE), QColor(0xF6, 0xF6, 0xF6)));
        QTRY_COMPARE_WITH_TIMEOUT(f.sent(QStringLiteral("setWindowTheme")).constLast(), QVariantList{false}, kWait);
    }

    void systemThemeFollowsThePaletteTheHostSets()
    {
        const auto restore = qScopeGuard([] { QGuiApplication::setPalette(QPalette()); });
        QGuiApplication::setPalette(QPalette(QColor(0xEE, 0xEE, 0xEE), QColor(0xF6, 0xF6, 0xF6)));
        Fixture f(PlaybackStatus::idle, PlayerMode::music,
                  {{PlayerPreferencesKeys::themeMode, QStringLiteral("system")}});
        f.preferences();
        // The model is dark until the preferences arrive, so turning light shows that the system
        // choice was loaded and the light palette was read.
        QTRY_VERIFY_WITH_TIMEOUT(!f.model.darkTheme(), kWait);

        // The desktop turned dark while the application runs.
        QGuiApplication::setPalette(QPalette(QColor(0x3A, 0x3A, 0x3E), QColor(0x1F, 0x1F, 0x23)));
        // No wait here: darkTheme() must reflect the new palette as soon as setPalette() returns.
        QVERIFY(f.model.darkTheme());
        QGuiApplication::setPalette(QPalette(QColor(0xEE, 0xEE, 0xEE), QColor(0xF6, 0xF6, 0xF6)));
        QVERIFY(!f.model.darkTheme());
    }

    // The rows cover both limits of the shrinking: 1.0 becomes 0.92, 1.5 is left alone rather than
    // cut to 1.38, and 0.8 stays put where the same factor would give 0.736.
    void compactTextScale_data()
    {
        QTest::addColumn<double>("system");
        QTest::addColumn<double>("scale");
        QTest::newRow("larger system text stays") << 1.5 << 1.5;
        QTest::newRow("standard shrinks") << 1.0 << 0.92;
        QTest::newRow("small is held at 0.8") << 0.8 << 0.8;
    }

    void compactTextScale()
    {
        QFETCH(double, system);
        QFETCH(double, scale);
        QCOMPARE(Theme::textScale(true, system), scale);
        // Outside the compact layout the system scale passes through unchanged in all rows.
        QCOMPARE(Theme::textScale(false, system), system);
    }

    void closeRequestStopsTheMusicThenConfirms()
    {
        Fixture f(PlaybackStatus::playing);
        f.harness.windows->deliver(QStringLiteral("closeRequested"));
        // Comparing the complete list also rules out a pause or a call to the audiobook player.
        QCOMPARE(f.log->calls, QStringList{QStringLiteral("stop")});
        QCOMPARE(f.harness.windows->callsOf(QStringLiteral("confirmClose")).size(), 1);
    }

    void trayExitIsAWindowClose()
    {
        Fixture f(PlaybackStatus::playing);
        // Same request with an extra true argument; the outcome must match a plain window close.
        f.harness.windows->deliver(QStringLiteral("closeRequested"), true);
        QCOMPARE(f.log->calls, QStringList{QStringLiteral("stop")});
        QCOMPARE(f.harness.windows->callsOf(QStringLiteral("confirmClose")).size(), 1);
    }

    void closeRequestPausesAnAudiobook()
    {
        Fixture f(PlaybackStatus::playing, PlayerMode::audiobook);
        f.harness.windows->deliver(QStringLiteral("closeRequested"));
        // In audiobook mode the book is paused and the music player is not stopped, although its
        // status says playing.
        QCOMPARE(f.log->calls, QStringList{QStringLiteral("book pause")});
        QCOMPARE(f.harness.windows->callsOf(QStringLiteral("confirmClose")).size(), 1);
    }

    void aFailingStopStillClosesTheWindow()
    {
        Fixture f(PlaybackStatus::playing);
        f.log->failStop = true;
        // The error travels from stop() through the close handling to the caller of deliver(), yet
        // the confirmation must still have been sent once.
        QVERIFY_THROWS_EXCEPTION(StateError, f.harness.windows->deliver(QStringLiteral("closeRequested")));
        QCOMPARE(f.harness.windows->callsOf(QStringLiteral("confirmClose")).size(), 1);
    }

    // The enums travel as int columns and are cast back in the test. An empty call column means
    // that nothing may be logged.
    void trayCommandsReachThePlayerOfTheMode_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("call");

        const int playing = int(PlaybackStatus::playing);
        const int paused = int(PlaybackStatus::paused);
        const int music = int(PlayerMode::music);
        QTest::newRow("play/pause while playing") << playing << music << "trayPlayPause" << "pause";
        QTest::newRow("play/pause while paused") << paused << music << "trayPlayPause" << "play";
        QTest::newRow("previous") << paused << music << "trayPrevious" << "previous";
        QTest::newRow("next") << paused << music << "trayNext" << "next";
        QTest::newRow("audiobook play/pause") << paused << int(PlayerMode::audiobook) << "trayPlayPause"
                                              << "book pause";
        QTest::newRow("audiobook next") << paused << int(PlayerMode::audiobook) << "trayNext" << "book next";
        QTest::newRow("unknown command") << paused << music << "trayDance" << "";
    }

    void trayCommandsReachThePlayerOfTheMode()
    {
        QFETCH(int, status);
        QFETCH(int, mode);
        QFETCH(QString, command);
        QFETCH(QString, call);
        // The braces matter: with parentheses, PlaybackStatus(status) and PlayerMode(mode) would
        // be read as parameters and the line would declare a function.
        Fixture f{PlaybackStatus(status), PlayerMode(mode)};
        f.harness.windows->deliver(command);
        // Exact equality works because attaching the model creates the players without calling any
        // of the logged methods.
        QCOMPARE(f.log->calls, call.isEmpty() ? QStringList() : QStringList{call});
    }

    void trayTogglesTheDesktopLyricsAndTheirLock()
    {
        Fixture f;
        // Loading first means that the toggles below act on the stored preferences and are not
        // overtaken by a late load.
        f.preferences();
        f.harness.windows->deliver(QStringLiteral("trayToggleDesktopLyrics"));
        QVERIFY(f.harness.container.read(desktopLyricsControllerProvider).enabled);
        // The state sent to the host goes from {true, false} after this toggle to {true, true}
        // after the lock toggle.
        QCOMPARE(f.sent(QStringLiteral("setDesktopLyricsState")).constLast(), (QVariantList{true, false}));

        f.harness.windows->deliver(QStringLiteral("trayToggleDesktopLyricsLock"));
        // One lock toggle must reach the overlay, the loaded preferences, the store and the host;
        // the checks from here on take them in that order.
        QCOMPARE(f.overlay->lockedCalls, QList<bool>{true});
        QVERIFY(f.preferences().desktopLyricsPositionLocked);
        const auto stored = f.harness.preferences->storedValues();
        QVERIFY(stored.contains(PlayerPreferencesKeys::desktopLyricsPositionLocked));
        // std::get throws if the stored value is not a bool, so this checks the type as well as
        // the value.
        QCOMPARE(std::get<bool>(stored.value(PlayerPreferencesKeys::desktopLyricsPositionLocked)), true);
        QCOMPARE(f.sent(QStringLiteral("setDesktopLyricsState")).constLast(), (QVariantList{true, true}));
    }

    // Paused music is the one row that restores. Playing music and audiobook mode each break one
    // of the two conditions.
    void resumingRestoresTheResumePointOnlyWhenNotPlaying_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("restored");
        QTest::newRow("paused music") << int(PlaybackStatus::paused) << int(PlayerMode::music) << true;
        QTest::newRow("playing music") << int(PlaybackStatus::playing) << int(PlayerMode::music) << false;
        QTest::newRow("audiobook mode") << int(PlaybackStatus::paused) << int(PlayerMode::audiobook) << false;
    }

    void resumingRestoresTheResumePointOnlyWhenNotPlaying()
    {
        QFETCH(int, status);
        QFETCH(int, mode);
        QFETCH(bool, restored);
        Fixture f{PlaybackStatus(status), PlayerMode(mode)};
        f.model.handleApplicationResumed();
        // Looks for the one entry instead of comparing the list, since resuming in audiobook mode
        // also logs "book progress".
        QCOMPARE(f.log->calls.contains(QStringLiteral("restorePlaybackProgress")), restored);
    }

    // In audiobook mode the open book follows another device's progress
    // also when no event told of it: on the return to the foreground and on
    // every (re)connection of the event stream.
    void audiobookPlacesAreReadAgainOnReturnAndReconnection()
    {
        {
            // The block destroys this music-mode fixture before the server and the audiobook
            // fixture are set up, so their logs and streams stay apart.
            Fixture music;
            music.model.handleApplicationResumed();
            QVERIFY(!music.log->calls.contains(QStringLiteral("book progress")));
        }
        const auto server = velorune::testing::startLowPortStandin();
        QVERIFY(server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));
        Fixture f{PlaybackStatus::paused, PlayerMode::audiobook};
        f.model.handleApplicationResumed();
        // Refresh number one comes from the resume itself, before any sign-in or event stream.
        QCOMPARE(f.log->calls.count(QStringLiteral("book progress")), 1);

        awaitTask(f.harness.auth()->configureServerAddresses(server->baseUrl(), std::nullopt));
        // login() takes the password first and the user name second, the reverse of addUser(). The
        // server address has to be configured before it.
        awaitTask(f.harness.auth()->login(QStringLiteral("pw"), QStringLiteral("alice")));
        QTRY_COMPARE_WITH_TIMEOUT(server->openLibraryEventStreams(), 1, kWait);
        // Opening the stream after sign-in brings the second refresh. Closing it from the server
        // side forces a reconnection, which brings the third.
        QTRY_COMPARE_WITH_TIMEOUT(f.log->calls.count(QStringLiteral("book progress")), 2, kWait);
        server->closeLibraryEventStreams();
        QTRY_COMPARE_WITH_TIMEOUT(f.log->calls.count(QStringLiteral("book progress")), 3, kWait);
    }

    void bookProgressEventsRefreshTheAudiobooksOnlyWhileSignedIn()
    {
        const auto server = velorune::testing::startLowPortStandin();
        QVERIFY(server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));
        Fixture f;
        // The listener holds the provider while an event is emitted by hand in the signed-out
        // state. It is closed before sign-in, so the stream counted later is not one the test
        // itself keeps open.
        auto early = f.harness.container.listen(libraryEventsProvider, [](const auto*, const auto&) {});
        Q_EMIT f.harness.container.read(libraryEventsProvider)->eventReceived(LibraryEvent{QStringLiteral("book_progress_updated"), {}});
        // The same event that leads to a refresh after sign-in must be ignored here.
        QVERIFY(f.log->calls.isEmpty());
        early.close();

        auto configuring = f.harness.auth()->configureServerAddresses(server->baseUrl(), std::nullopt);
        awaitTask(configuring);
        auto signingIn = f.harness.auth()->login(QStringLiteral("pw"), QStringLiteral("alice"));
        awaitTask(signingIn);
        QTRY_VERIFY_WITH_TIMEOUT(f.model.signedIn(), kWait);

        // The server's own stream, one connection while signed in.
        QTRY_COMPARE_WITH_TIMEOUT(server->openLibraryEventStreams(), 1, kWait);
        // Sent first as a contrast: one "book progress" entry in the final list means that this
        // event caused no refresh. The fixture is in music mode, so opening the stream adds none
        // either.
        server->emitLibraryEvent(QStringLiteral("library.updated"));
        server->emitLibraryEvent(QStringLiteral("book_progress_updated"));
        QTRY_COMPARE_WITH_TIMEOUT(f.log->calls, QStringList{QStringLiteral("book progress")}, kWait);

        // Signing out closes it for good.
        auto signingOut = f.harness.auth()->logout();
        awaitTask(signingOut);
        QTRY_VERIFY_WITH_TIMEOUT(!f.model.signedIn(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(server->openLibraryEventStreams(), 0, kWait);
        // Taken once the stream count has dropped to zero, as the baseline for spotting a
        // reconnection.
        const qsizetype opened = server->requestsTo(QStringLiteral("/api/v1/library/events")).size();
        // qWaitFor() returns true as soon as another request arrives, so the check passes only
        // after a full 1.5 seconds without one. A passing run therefore takes at least that long.
        QVERIFY(!QTest::qWaitFor(
            [&] { return server->requestsTo(QStringLiteral("/api/v1/library/events")).size() > opened; }, 1500));
    }

    void theTitleFollowsTheLanguage()
    {
        Fixture f;
        {
            // The inner block ends the Chinese scope before the English one begins. The model is
            // attached before either, so title() has to follow the language in force when it is
            // called.
            const ScopedAppLanguage chinese(AppLanguage::chinese);
            QCOMPARE(f.model.title(), QStringLiteral("弦栖"));
        }
        const ScopedAppLanguage english(AppLanguage::english);
        QCOMPARE(f.model.title(), QStringLiteral("Velorune"));
    }
};

#include "player_app_test.moc"
VELORUNE_TEST_CLASS(PlayerAppTest)
