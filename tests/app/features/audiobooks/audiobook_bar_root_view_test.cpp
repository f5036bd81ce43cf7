// Audiobook mode in the running root view against the stand-in: entering it
// pauses the music and shows the bar with the most recent book paused at
// its place, no stream asked for until play; the bar's controls act on the
// book; it takes no space on the full player's route and is compact below
// 620 pixels; the tray, the desktop's media controls (a private session
// bus) and another device's progress reach the book; leaving the mode
// pauses the book; another account sees nothing of the first one's book.

#include "core/widgets/app_scope.h"
#include "features/audiobooks/application/audiobook_caches.h"
#include "features/audiobooks/application/audiobook_mode.h"
#include "features/audiobooks/application/audiobook_player_controller.h"
#include "features/audiobooks/data/audiobook_api.h"
#include "features/audiobooks/presentation/audiobook_player_bar_model.h"
#include "audiobook_player_fixture.h"
#include "audiobook_root_view_fixture.h"
#include "features/playback/application/player_controller.h"
#include "features/preferences/application/player_preferences_controller.h"
#include "features/preferences/application/player_preferences_providers.h"
#include "features/system_media/application/system_media_providers.h"
#include "features/system_media/data/mpris_system_media_platform.h"
#include "features/preferences/data/player_preferences_keys.h"
#include "l10n/app_localizations.h"
#include "standin-server/standin_server.h"
#include "support/app_harness.h"
#include "support/await_task.h"
#include "support/low_port_standin.h"
#include "support/private_session_bus.h"
#include "support/root_sign_in.h"
#include "support/test_registry.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>
#include <QtQuickTest/quicktest.h>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// Upper limit in milliseconds for each wait below. A wait ends as soon as its condition holds, so
// a large value costs time only when a test is about to fail.
constexpr int kBarWait = 30000;

} // namespace

// Each test fills `server` and `app` through the fixture's sign-in. It then acts as a user would
// (clicks, keys, tray, bus, routes) and checks the outcome in the app's providers as well as in
// the items on screen. Playback settles asynchronously, so state is mostly waited for and not
// compared at once.
class AudiobookBarRootViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandinServer> server;
    // Declared after the server so that it is destroyed before it, the same order cleanup() uses.
    std::unique_ptr<AppHarness> app;

    // Reads the provider anew on each call and returns a copy, so the waiting macros see fresh
    // state on every try. A result kept in a variable would stay as it was.
    AudiobookPlaybackState book() { return app->container.read(audiobookPlayerProvider); }
    std::shared_ptr<AudiobookPlayerController> books() { return app->container.read(audiobookPlayerProvider.notifier()); }

    // The navigation's mode switch.
    void switchModes() { switchPlayerModesInRootView(*app); }

    // What asked for the book's track, for a failure's message.
    QString askedForTheTrack() const
    {
        // Collects method and raw path of every recorded request whose path holds the track's id,
        // so a failed wait shows which requests came instead of the expected one. The text is
        // empty when there were none.
        QStringList asked;
        for (const standin::RecordedRequest& request : server->requests()) {
            if (request.path.contains(kModeTrack))
                asked.append(request.method + u' ' + request.rawPath);
        }
        return asked.join(QStringLiteral(", "));
    }

    bool streamAsked() const
    {
        // Both iterators must come from one list, so the requests are held in a local first. Any
        // path with the track's id counts, not just the stream's, which makes a false result the
        // stronger statement.
        const QList<standin::RecordedRequest> all = server->requests();
        return std::any_of(all.cbegin(), all.cend(), [](const standin::RecordedRequest& request) {
            return request.path.contains(kModeTrack);
        });
    }

    // Narrower than streamAsked(): the path must be exactly the track's stream and start_ms must
    // match as text. For 7500 the query has to carry "7500"; another place in the same track does
    // not count.
    bool streamAskedFrom(qint64 startMs) const
    {
        const QList<standin::RecordedRequest> all = server->requests();
        return std::any_of(all.cbegin(), all.cend(), [startMs](const standin::RecordedRequest& request) {
            return request.path == QStringLiteral("/api/v1/tracks/") + kModeTrack + QStringLiteral("/stream")
                   && request.queryValue(QStringLiteral("start_ms")) == QString::number(startMs);
        });
    }

    // alice signed in with audiobooks offered, her book saved 1.5 s into
    // its second chapter, and audiobook mode entered through the switch.
    bool enterAudiobookMode(QSize window = {1280, 720}, std::vector<Override> more = {})
    {
        // Both pointers are still empty here, as cleanup() leaves them after each test; the
        // fixture fills them. The overrides are moved on because nothing uses them afterwards.
        if (!enterAudiobookModeInRootView(server, app, window, std::move(more)))
            return false;
        // Entering the mode does not mean the book is there yet. The bar's title item appearing is
        // the sign the tests rely on before they touch other controls.
        if (QTest::qWaitFor([&] { return app->find(QStringLiteral("audiobook-player-bar-book")) != nullptr; }, kBarWait))
            return true;
        // The values follow the path of a restore, so the message shows where it stopped: the
        // mode, the book's detail, its chapter, the bar itself, and how often the continue list
        // was asked for.
        qWarning() << "no book in the bar: mode" << int(app->container.read(effectivePlayerModeProvider)) << "book"
                   << book().detail.has_value() << "chapter" << book().chapterIndex << "bar"
                   << (app->find(QStringLiteral("audiobook-player-bar")) != nullptr) << "continue asked"
                   << server->requestsTo(QStringLiteral("/api/v1/me/books/continue")).size();
        return false;
    }

    QStringList messagesSeen(QSignalSpy& spy)
    {
        // Takes the first argument of each recorded emission, which is the message's text. It is
        // built again on every call, so a wait around it also sees messages that arrived since the
        // last try.
        QStringList texts;
        for (const QList<QVariant>& call : std::as_const(spy))
            texts.append(call.at(0).toString());
        return texts;
    }

    // A call of the desktop's media controls over the bus; false without an answer.
    static bool callMediaControls(QDBusConnection& desktop, const QString& service, const QString& method)
    {
        // The media controls being called live in this same process. The call is therefore
        // asynchronous, and the wait below runs the event loop so that the app can answer; a
        // blocking call could stop the very code that has to reply.
        const QDBusMessage call = QDBusMessage::createMethodCall(
            service, MprisSystemMediaPlatform::kObjectPath, QStringLiteral("org.mpris.MediaPlayer2.Player"), method);
        QDBusPendingCallWatcher watcher(desktop.asyncCall(call));
        QSignalSpy answered(&watcher, &QDBusPendingCallWatcher::finished);
        // An answer that is already in skips the wait, because the spy's wait() looks only for an
        // emission that is still to come.
        if (!watcher.isFinished() && !answered.wait(kBarWait))
            return false;
        // An error answer also finishes the watcher, so the type is checked: only a proper method
        // reply counts as success.
        return watcher.reply().type() == QDBusMessage::ReplyMessage;
    }

private Q_SLOTS:
    // Texts such as "Chapter 2, Play" are compared literally, so the language is fixed before each
    // test and does not depend on the machine or on an earlier test.
    void init() { AppLocalizations::setCurrent(AppLanguage::english); }
    void cleanup()
    {
        // The app goes first, so it is never left running against a server that has been
        // destroyed. Qt Test calls this after a failed test too, when either pointer may still be
        // empty; reset() accepts that.
        app.reset();
        server.reset();
    }

    void theBarShowsTheRestoredBookAndActsOnIt()
    {
        QVERIFY(enterAudiobookMode());
        QCOMPARE(app->container.read(effectivePlayerModeProvider), PlayerMode::audiobook);
        // Chapter indexes count from 0, so index 1 is the item labelled "Chapter 2". The saved
        // place lies 1500 ms into it and the position is 4500 ms, so the position counts from the
        // track's start and this chapter begins at 3000.
        QTRY_COMPARE_WITH_TIMEOUT(book().chapterIndex, 1, kBarWait);
        QCOMPARE(wholeMs(book().position), qint64(4500));
        QVERIFY(!book().isPlaying);
        QTRY_COMPARE_WITH_TIMEOUT(app->find(QStringLiteral("audiobook-player-bar-book"))->property("text").toString(),
                                  QStringLiteral("The Long Road"), kBarWait);
        QCOMPARE(app->find(QStringLiteral("audiobook-player-bar-chapter"))->property("text").toString(),
                 QStringLiteral("Chapter 2"));
        // Has to stand before the click on play. It shows that restoring the book alone asks for
        // nothing of its track; after the click the same check would be expected to fail.
        QVERIFY(!streamAsked());

        app->click(app->find(QStringLiteral("audiobook-player-bar-play")));
        // Waits for loading to end as well as for playing to begin, so that the next clicks act on
        // a book that is running and not on one still opening its stream.
        QTRY_VERIFY_WITH_TIMEOUT(book().isPlaying && !book().isLoading, kBarWait);
        QTRY_VERIFY_WITH_TIMEOUT(streamAsked(), kBarWait);
        QVERIFY(!app->container.read(playerControllerProvider).isPlaying());

        app->click(app->find(QStringLiteral("audiobook-player-bar-next")));
        QTRY_COMPARE_WITH_TIMEOUT(book().chapterIndex, 2, kBarWait);
        app->click(app->find(QStringLiteral("audiobook-player-bar-back30")));
        // The position is read only once no seek is under way, since one taken in the middle of a
        // seek could still be the old place.
        QTRY_VERIFY_WITH_TIMEOUT(!book().isSeeking, kBarWait);
        // Back at the chapter's start, give or take what played since (a
        // busy machine is slow to settle).
        QVERIFY2(wholeMs(book().chapterPosition()) < 3000, qPrintable(QString::number(wholeMs(book().chapterPosition()))));

        // Fetches the same App singleton that the QML code uses, looked up by its registered
        // module, version and name. A separately built AppScope would not emit the messages the
        // page causes.
        auto* scope = app->engine.singletonInstance<AppScope*>(qmlTypeId("Velorune", 1, 0, "App"));
        QVERIFY(scope);
        // A spy records only what is emitted after it is made, so it has to be in place before the
        // bookmark button is clicked.
        QSignalSpy messages(scope, &AppScope::messageRequested);
        app->click(app->find(QStringLiteral("audiobook-player-bar-bookmark")));
        QTRY_VERIFY_WITH_TIMEOUT(messagesSeen(messages).contains(QStringLiteral("书签已添加")), kBarWait);
        // The message only says that a bookmark was added. Asking the API for the book's bookmarks
        // shows that the server holds it, and under the right track.
        const QList<AudiobookBookmark> marks = awaitTask(app->container.read(audiobookApiProvider)->bookmarks(kModeBook));
        // The size is compared first because first() needs a list that is not empty; QCOMPARE
        // leaves the test when it fails.
        QCOMPARE(marks.size(), 1);
        QCOMPARE(marks.first().trackId, kModeTrack);

        app->click(app->find(QStringLiteral("audiobook-player-bar-play")));
        QTRY_VERIFY_WITH_TIMEOUT(!book().isPlaying, kBarWait);

        // Every control carries a name; server text is plain.
        for (const QString& name : {QStringLiteral("audiobook-player-bar-previous"), QStringLiteral("audiobook-player-bar-back30"),
                                    QStringLiteral("audiobook-player-bar-play"), QStringLiteral("audiobook-player-bar-forward30"),
                                    QStringLiteral("audiobook-player-bar-next"), QStringLiteral("audiobook-player-bar-volume"),
                                    QStringLiteral("audiobook-player-bar-bookmark"), QStringLiteral("audiobook-player-bar-full")})
            QVERIFY2(!AppHarness::accessibleName(app->find(name)).isEmpty(), qPrintable(name));
        // "Chapter 3" is the current chapter here, since the next button moved the index from 1 to
        // 2. An empty result means neither text is shown as markup.
        QVERIFY(app->markupShowing({QStringLiteral("The Long Road"), QStringLiteral("Chapter 3")}).isEmpty());

        // Launched from a page that has gone: nothing at all.
        int launched = 0;
        {
            // The token is made while its object is alive and outlives it, which is the case of a
            // page closed between a click and its effect. The launch must then neither change the
            // route nor run the action.
            auto leftPage = std::make_unique<QObject>();
            const LivenessToken gone(leftPage.get());
            leftPage.reset();
            launchAudiobookPlayer(gone, app->router(), [&launched] { ++launched; });
        }
        QCOMPARE(app->location(), QStringLiteral("/discover"));
        // From a shown page: the full player, then the action; its own
        // route has no bar.
        launchAudiobookPlayer(LivenessToken(scope), app->router(), [&launched] { ++launched; });
        QCOMPARE(app->location(), QStringLiteral("/audiobooks/player"));
        // The counter covers both launches. One is right: an action run for the page that had gone
        // would bring it to 2.
        QTRY_COMPARE_WITH_TIMEOUT(launched, 1, kBarWait);
        QTRY_VERIFY_WITH_TIMEOUT(!app->find(QStringLiteral("audiobook-player-bar-book")), kBarWait);
        // Stands at the end so that it covers the QML warnings of every step above, the change of
        // route included.
        VELORUNE_VERIFY_NO_QML_WARNINGS(app->guard);
    }

    void aNarrowWindowShowsOnlyTheBookAndPlay()
    {
        // 619 is the widest window that is still compact, one pixel below the limit of 620, so a
        // comparison that is off by one shows up here.
        QVERIFY(enterAudiobookMode({619, 800}));
        QVERIFY(app->find(QStringLiteral("audiobook-player-bar-play")));
        QVERIFY(app->find(QStringLiteral("audiobook-player-bar-cover")));
        // enterAudiobookMode() has already seen the bar's title and play was found just above, so
        // a control that is absent here was left out by the layout and is not merely late.
        QVERIFY(!app->find(QStringLiteral("audiobook-player-bar-next")));
        QVERIFY(!app->find(QStringLiteral("audiobook-player-bar-volume")));
        QVERIFY(!app->find(QStringLiteral("audiobook-player-bar-bookmark")));
        VELORUNE_VERIFY_NO_QML_WARNINGS(app->guard);
    }

    // The window crosses the compact width while the full player hides the
    // bar: back on a page, the bar's controls sit after the book's title and
    // inside the card, as the bar lays them out at its new width.
    void aWidthChangedWhileTheFullPlayerShowedLaysTheBarOutAgain_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        // Both directions are needed: one has to add controls that the bar did not show before,
        // the other has to take them away and use the space again.
        QTest::newRow("narrow to wide") << 619 << 1280;
        QTest::newRow("wide to narrow") << 1280 << 619;
    }

    void aWidthChangedWhileTheFullPlayerShowedLaysTheBarOutAgain()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QVERIFY(enterAudiobookMode({from, 800}));
        QTRY_COMPARE_WITH_TIMEOUT(book().chapterIndex, 1, kBarWait);
        app->router()->go(QStringLiteral("/audiobooks/player"));
        // The bar must be gone before the window is resized. Otherwise it would follow the new
        // width while shown, and the case under test would not arise.
        QTRY_VERIFY_WITH_TIMEOUT(!app->find(QStringLiteral("audiobook-player-bar-book")), kBarWait);
        app->window.resize(to, 800);
        QTRY_COMPARE_WITH_TIMEOUT(app->window.width(), to, kBarWait);
        QVERIFY(QQuickTest::qWaitForPolish(&app->window));
        app->router()->go(QStringLiteral("/discover"));
        QQuickItem* title = nullptr;
        // The title is looked up again inside the condition, because an item found before the
        // route changed may no longer exist. Being found is not enough either: it has to be
        // visible.
        QTRY_VERIFY_WITH_TIMEOUT((title = app->find(QStringLiteral("audiobook-player-bar-book"))) != nullptr
                                     && title->isVisible(),
                                 kBarWait);
        // Quick items get their final places while polishing. Measured before that, the controls
        // could still have the places of the old width.
        QVERIFY(QQuickTest::qWaitForPolish(&app->window));

        QQuickItem* card = app->find(QStringLiteral("audiobook-player-bar-card"));
        QVERIFY(card);
        // Gives an item's rectangle in the card's coordinates. The items may have different
        // parents, so their own x values could not be compared with each other or with the card's
        // width.
        const auto span = [&](QQuickItem* item) {
            return item->mapRectToItem(card, QRectF(0, 0, item->width(), item->height()));
        };
        QStringList misplaced;
        // Moving limit for the loop: it starts at the title's right side and then takes the right
        // side of each control in turn. A control may touch the one before it but not overlap it.
        qreal edge = span(title).right();
        QStringList controls{QStringLiteral("audiobook-player-bar-play")};
        // The names are in their order from left to right, which the loop depends on. At 1280 six
        // controls are measured, at 619 just the play button.
        if (to >= 620) {
            controls = {QStringLiteral("audiobook-player-bar-previous"), QStringLiteral("audiobook-player-bar-back30"),
                        QStringLiteral("audiobook-player-bar-play"), QStringLiteral("audiobook-player-bar-forward30"),
                        QStringLiteral("audiobook-player-bar-next"), QStringLiteral("audiobook-player-bar-full")};
        }
        for (const QString& name : std::as_const(controls)) {
            QQuickItem* control = app->find(name);
            QVERIFY2(control, qPrintable(name));
            const QRectF box = span(control);
            if (box.left() < edge)
                misplaced << QStringLiteral("%1 at %2 before %3").arg(name).arg(box.left()).arg(edge);
            edge = box.right();
        }
        QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced.join(QStringLiteral("; "))));
        // After the loop, edge is the right side of the last control. In the card's coordinates it
        // may equal the card's width but not exceed it.
        QVERIFY2(edge <= card->width(),
                 qPrintable(QStringLiteral("the last control ends at %1, the card at %2").arg(edge).arg(card->width())));
        VELORUNE_VERIFY_NO_QML_WARNINGS(app->guard);
    }

    // A narrow window with the glass navigation: the disc beside the capsule
    // shows the book's chapter, plays and pauses it and opens its player.
    void theGlassDiscCarriesTheBook()
    {
        // Calls the fixture directly, not enterAudiobookMode(): that one waits for the title in
        // the bar, which this layout does not show, and would give up after the full wait.
        QVERIFY(enterAudiobookModeInRootView(server, app, {619, 800},
                                             {glassNavigationEnabledProvider.overrideWithValue(true)}));
        QTRY_COMPARE_WITH_TIMEOUT(book().chapterIndex, 1, kBarWait);
        QQuickItem* disc = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((disc = app->find(QStringLiteral("glass-mini-player-disc"))) != nullptr, kBarWait);
        // The accessible name joins the chapter's title with what the button would do next, so it
        // reads "Play" while paused and "Pause" while playing.
        QTRY_COMPARE_WITH_TIMEOUT(AppHarness::accessibleName(disc), QStringLiteral("Chapter 2, Play"), kBarWait);
        QVERIFY(!app->find(QStringLiteral("audiobook-player-bar-book")));

        app->click(app->find(QStringLiteral("glass-mini-player-toggle-btn")));
        QTRY_VERIFY_WITH_TIMEOUT(book().isPlaying, kBarWait);
        QTRY_COMPARE_WITH_TIMEOUT(AppHarness::accessibleName(disc), QStringLiteral("Chapter 2, Pause"), kBarWait);
        QVERIFY(!app->container.read(playerControllerProvider).isPlaying());
        app->click(app->find(QStringLiteral("glass-mini-player-toggle-btn")));
        QTRY_VERIFY_WITH_TIMEOUT(!book().isPlaying, kBarWait);

        // Off its button, the disc opens the book's player.
        QTest::mouseClick(&app->window, Qt::LeftButton, {}, disc->mapToScene(QPointF(6, 28)).toPoint());
        QTRY_COMPARE_WITH_TIMEOUT(app->location(), QStringLiteral("/audiobooks/player"), kBarWait);
        VELORUNE_VERIFY_NO_QML_WARNINGS(app->guard);
    }

    // The bar's slider by keyboard: each key moves the book's volume, its
    // release stores it.
    void theVolumeSliderSetsTheBooksVolume()
    {
        QVERIFY(enterAudiobookMode());
        QTRY_COMPARE_WITH_TIMEOUT(book().chapterIndex, 1, kBarWait);
        QQuickItem* slider = app->find(QStringLiteral("audiobook-player-bar-volume"));
        QVERIFY(slider);
        // Both volumes are read before the first key, so the test checks a change and needs no
        // particular starting value.
        const double before = book().volume;
        const double music = app->container.read(musicVolumeProvider);
        // Key events are sent to the window, which passes them to the item with active focus.
        // Without this line the slider would not receive them.
        slider->forceActiveFocus();
        QTest::keyClick(&app->window, Qt::Key_Left);
        QTest::keyClick(&app->window, Qt::Key_Left);
        // Two presses lower the volume by 10 in all, so each key moves it by 5.
        QTRY_COMPARE_WITH_TIMEOUT(book().volume, before - 10, kBarWait);
        // The player's volume and the stored one are separate values, and the stored one follows
        // on the key's release. It is waited for on its own.
        QTRY_COMPARE_WITH_TIMEOUT(app->container.read(audiobookVolumeProvider), book().volume, kBarWait);
        QCOMPARE(slider->property("value").toDouble(), book().volume);
        // The music player's volume is its own.
        QCOMPARE(app->container.read(musicVolumeProvider), music);
    }

    void theTrayAndTheDesktopControlsPlayAndPauseTheBook()
    {
        PrivateSessionBus bus;
        VELORUNE_START_PRIVATE_SESSION_BUS(bus);
        // The platform is made by the test and handed to the app as an override, so the test can
        // read its bus name and status. The connection names differ between player and desktop
        // because Qt shares a connection between callers that use one name.
        const std::shared_ptr<MprisSystemMediaPlatform> controls = MprisSystemMediaPlatform::create(
            QDBusConnection::connectToBus(bus.address(), QStringLiteral("bar-player")), {});
        QVERIFY(controls);
        QVERIFY(enterAudiobookMode(
            {1280, 720}, {systemMediaPlatformProvider.overrideWithValue(std::shared_ptr<SystemMediaPlatform>(controls))}));
        QTRY_COMPARE_WITH_TIMEOUT(book().chapterIndex, 1, kBarWait);

        // The same tray event plays and pauses. The wait for loading to end comes between the two,
        // so the second one meets a book that is really playing.
        app->windows->deliver(QStringLiteral("trayPlayPause"));
        QTRY_VERIFY_WITH_TIMEOUT(book().isPlaying && !book().isLoading, kBarWait);
        app->windows->deliver(QStringLiteral("trayPlayPause"));
        QTRY_VERIFY_WITH_TIMEOUT(!book().isPlaying, kBarWait);

        QDBusConnection desktop = QDBusConnection::connectToBus(bus.address(), QStringLiteral("bar-desktop"));
        // The answer says only that the call was taken. The book's state and the status published
        // on the bus are therefore waited for separately below.
        QVERIFY(callMediaControls(desktop, controls->busName(), QStringLiteral("PlayPause")));
        QTRY_VERIFY_WITH_TIMEOUT(book().isPlaying && !book().isLoading, kBarWait);
        QTRY_COMPARE_WITH_TIMEOUT(controls->playbackStatus(), QStringLiteral("Playing"), kBarWait);
        QVERIFY(callMediaControls(desktop, controls->busName(), QStringLiteral("Pause")));
        QTRY_VERIFY_WITH_TIMEOUT(!book().isPlaying, kBarWait);
        QTRY_COMPARE_WITH_TIMEOUT(controls->playbackStatus(), QStringLiteral("Paused"), kBarWait);
        // None of it reached the music player.
        QVERIFY(!app->container.read(playerControllerProvider).isPlaying());
        QDBusConnection::disconnectFromBus(desktop.name());
        // The bus is local to this test and is gone before cleanup() runs. The app uses it through
        // the media controls, so it is ended here while the bus still exists.
        app.reset();
    }

    // Another device saved a later place: the server's event moves the
    // idle book there, paused, its stream opened at that place (unlike a
    // restore, which opens none).
    void anotherDevicesProgressMovesAnIdleBook()
    {
        QVERIFY(enterAudiobookMode());
        QTRY_COMPARE_WITH_TIMEOUT(book().chapterIndex, 1, kBarWait);
        // An event reaches only streams that are open when it is sent, so the app has to be
        // connected before the server emits one.
        QTRY_COMPARE_WITH_TIMEOUT(server->openLibraryEventStreams(), 1, kBarWait);
        // Goes through the API and past the player, so the player does not learn of the new place
        // from this call. It is awaited so that the server already holds 7500 when the event tells
        // the app to look.
        awaitTask(app->container.read(audiobookApiProvider)->saveProgress(kModeBook, kModeTrack, 7500, 9000));
        server->emitLibraryEvent(QStringLiteral("book_progress_updated"));
        QTRY_COMPARE_WITH_TIMEOUT(book().chapterIndex, 2, kBarWait);
        QCOMPARE(wholeMs(book().position), qint64(7500));
        QVERIFY(!book().isPlaying);
        QTRY_VERIFY2_WITH_TIMEOUT(streamAskedFrom(7500), qPrintable(askedForTheTrack()), kBarWait);
        // The book's place changes before its stream has settled. The checks are repeated after
        // loading and seeking end, because opening the stream must not start playback or move the
        // chapter.
        QTRY_VERIFY_WITH_TIMEOUT(!book().isLoading && !book().isSeeking, kBarWait);
        QVERIFY(!book().isPlaying);
        QCOMPARE(book().chapterIndex, 2);
    }

    // Back in music, the audiobook bars give their room back to the pages
    // (an unloaded bar once kept its height: an empty band under every page).
    void leavingTheModeGivesTheBarsRoomBack()
    {
        QVERIFY(enterAudiobookMode());
        const QStringList bars{QStringLiteral("navigation-audiobook-bar"), QStringLiteral("shell-detail-audiobook-bar")};
        app->router()->go(QStringLiteral("/discover"));
        // The heights are first seen above zero, on one route for each bar. Without that, the
        // zeros expected after the switch would also hold for bars that were never shown.
        QTRY_VERIFY_WITH_TIMEOUT(app->find(bars.first())->height() > 0, kBarWait);
        app->router()->push(QStringLiteral("/albums"));
        QTRY_VERIFY_WITH_TIMEOUT(app->find(bars.last())->height() > 0, kBarWait);
        switchModes();
        QCOMPARE(app->container.read(effectivePlayerModeProvider), PlayerMode::music);
        QTRY_COMPARE_WITH_TIMEOUT(app->find(bars.last())->height(), 0.0, kBarWait);
        app->router()->go(QStringLiteral("/discover"));
        QTRY_COMPARE_WITH_TIMEOUT(app->find(bars.first())->height(), 0.0, kBarWait);
    }

    // The mode is stored before the book is set up: a store that fails ends
    // the switch with the player as it was, and no restore is asked for.
    void aFailedModeStoreRestoresNothing()
    {
        QVERIFY(enterAudiobookMode());
        QTRY_COMPARE_WITH_TIMEOUT(book().chapterIndex, 1, kBarWait);
        // Returns to music so that the next switch is again one into audiobook mode, which is the
        // switch that has to fail.
        switchModes();
        QCOMPARE(app->container.read(effectivePlayerModeProvider), PlayerMode::music);
        // The first entry already asked for the continue list, so the count so far is the baseline
        // and only a further request counts as a restore.
        const qsizetype asked = server->requestsTo(QStringLiteral("/api/v1/me/books/continue")).size();
        app->preferences->failWritesTo(PlayerPreferencesKeys::playerMode);
        QVERIFY_THROWS_EXCEPTION(std::exception, switchModes());
        app->preferences->clearFailures();
        QCOMPARE(app->container.read(effectivePlayerModeProvider), PlayerMode::music);
        // Proves that something does not happen, so a passing run always waits the whole time.
        // That is why it uses 500 ms and not kBarWait.
        QVERIFY(!QTest::qWaitFor(
            [&] { return server->requestsTo(QStringLiteral("/api/v1/me/books/continue")).size() > asked; }, 500));
    }

    void leavingTheModePausesTheBook_data()
    {
        QTest::addColumn<bool>("signOut");
        QTest::newRow("the switch") << false;
        QTest::newRow("a sign-out") << true;
    }
    void leavingTheModePausesTheBook()
    {
        QFETCH(bool, signOut);
        QVERIFY(enterAudiobookMode());
        QTRY_COMPARE_WITH_TIMEOUT(book().chapterIndex, 1, kBarWait);
        awaitTask(books()->play());
        QTRY_VERIFY_WITH_TIMEOUT(book().isPlaying && !book().isLoading, kBarWait);
        if (signOut)
            awaitTask(app->auth()->logout());
        else
            switchModes();
        // The mode is compared at once, since both ways of leaving have finished by then; the
        // book's pause may follow later and is waited for.
        QCOMPARE(app->container.read(effectivePlayerModeProvider), PlayerMode::music);
        QTRY_VERIFY_WITH_TIMEOUT(!book().isPlaying, kBarWait);
        // The music player was not started by it.
        QVERIFY(!app->container.read(playerControllerProvider).isPlaying());
    }

    void aPlaybackFailureIsShownOnce()
    {
        QVERIFY(enterAudiobookMode());
        QTRY_COMPARE_WITH_TIMEOUT(book().chapterIndex, 1, kBarWait);
        auto* scope = app->engine.singletonInstance<AppScope*>(qmlTypeId("Velorune", 1, 0, "App"));
        QSignalSpy messages(scope, &AppScope::messageRequested);
        // Set after the restore and before play: the restore asks for no stream, so the first
        // request for one meets the 500.
        server->setFault(QStringLiteral("*"), QStringLiteral("/api/v1/tracks/%1/stream").arg(kModeTrack),
                         standin::Fault{.status = 500});
        app->click(app->find(QStringLiteral("audiobook-player-bar-play")));
        QTRY_VERIFY_WITH_TIMEOUT(book().error.has_value(), kBarWait);
        // Counts the messages equal to the player's own error text, so other messages do not
        // disturb the result, while the same failure shown twice would give 2.
        QTRY_COMPARE_WITH_TIMEOUT(messagesSeen(messages).count(*book().error), 1, kBarWait);
        // The address of the stream, with its token, is not in it.
        QVERIFY(!book().error->contains(QStringLiteral("access_token=")));
    }

    void anotherAccountSeesNothingOfTheFirst()
    {
        QVERIFY(enterAudiobookMode());
        QTRY_VERIFY_WITH_TIMEOUT(book().detail.has_value(), kBarWait);
        app->container.read(audiobookContinueProvider);
        // The first account's list has to be loaded and not empty. Only then does the empty list
        // seen after the second sign-in show that nothing was carried over.
        QTRY_VERIFY_WITH_TIMEOUT(audiobookCacheValue(app->container.read(audiobookContinueProvider))
                                     && !audiobookCacheValue(app->container.read(audiobookContinueProvider))->isEmpty(),
                                 kBarWait);
        awaitTask(app->auth()->logout());
        QVERIFY(!book().detail);
        // Clears the record between sign-out and sign-in, so a request for the continue list found
        // below can only belong to the second account.
        server->clearRequests();
        awaitTask(app->auth()->login(QStringLiteral("pw"), QStringLiteral("bob")));
        QTRY_VERIFY_WITH_TIMEOUT(app->container.read(audiobookModeAvailableProvider), kBarWait);
        // bob's own continue list was asked for, and is empty.
        QTRY_VERIFY_WITH_TIMEOUT(!server->requestsTo(QStringLiteral("/api/v1/me/books/continue")).isEmpty(), kBarWait);
        // Checked without waiting for the list: it may still be loading or be empty, but it must
        // not hold the first account's books even for a moment. The loaded value is checked after
        // that.
        QVERIFY(!audiobookCacheValue(app->container.read(audiobookContinueProvider))
                || audiobookCacheValue(app->container.read(audiobookContinueProvider))->isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(audiobookCacheValue(app->container.read(audiobookContinueProvider)), kBarWait);
        QVERIFY(audiobookCacheValue(app->container.read(audiobookContinueProvider))->isEmpty());
        // bob has no progress: his player stays empty, the bar waits.
        QVERIFY(!book().detail);
        QVERIFY(!app->find(QStringLiteral("audiobook-player-bar-book")));
        VELORUNE_VERIFY_NO_QML_WARNINGS(app->guard);
    }
};

// The class is defined in a .cpp file, so the moc output for its Q_OBJECT is included below, where
// the class is complete.
VELORUNE_TEST_CLASS(AudiobookBarRootViewTest)
#include "audiobook_bar_root_view_test.moc"
