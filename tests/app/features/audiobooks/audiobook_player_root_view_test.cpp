// The full audiobook player in the running root view against the stand-in,
// in audiobook mode, playing through libmpv's null output: transport, the
// slider's single seek on release, the rate menu, the audiobook sleep timer,
// bookmarks, the skip settings (a refused save keeps the sheet open), the
// layout switch at 960 pixels and the chapter list as side panel and sheet.

#include "core/widgets/app_scope.h"
#include "features/audiobooks/application/audiobook_mode.h"
#include "features/audiobooks/application/audiobook_player_controller.h"
#include "features/audiobooks/application/audiobook_sleep_timer.h"
#include "features/audiobooks/data/audiobook_api.h"
#include "features/playback/application/player_controller.h"
#include "features/playback/application/sleep_timer_controller.h"
#include "features/playback/application/sleep_timer_provider.h"
#include "features/preferences/application/player_preferences_controller.h"
#include "features/preferences/data/player_preferences_keys.h"
#include "l10n/app_localizations.h"
#include "standin-server/standin_server.h"
#include "audiobook_root_view_fixture.h"
#include "support/app_harness.h"
#include "support/await_task.h"
#include "support/low_port_standin.h"
#include "support/root_sign_in.h"
#include "support/test_registry.h"

#include <QQmlEngine>
#include <QtQuickTest/quicktest.h>
#include <QSignalSpy>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono;

namespace {

// An upper bound in milliseconds, not a delay: the waits return as soon as their condition holds,
// so the 30 seconds are spent only by a step that fails.
constexpr int kPlayerWait = 30000;

} // namespace

// Each test that needs the running app starts with openFullPlayer, which fills `server`, `app` and
// `messages`. The helpers use these pointers without a check, so none of them may run before it.
// QTest calls init before and cleanup after each test, so no test sees another's server or app.
class AudiobookPlayerRootViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandinServer> server;
    // Declared after the server, so that it is destroyed before the server it talks to; cleanup
    // keeps the same order.
    std::unique_ptr<AppHarness> app;
    std::unique_ptr<QSignalSpy> messages;

    // Reads the state afresh on each call. The waits below rely on that: a state kept in a
    // variable would not change while they poll.
    AudiobookPlaybackState book() { return app->container.read(audiobookPlayerProvider); }
    std::shared_ptr<AudiobookPlayerController> books() { return app->container.read(audiobookPlayerProvider.notifier()); }

    // alice in audiobook mode with her book restored 1.5 s into its second
    // chapter, and the full player shown.
    bool openFullPlayer(QSize window)
    {
        // The helper takes the two pointers themselves and fills them; nothing else in this class
        // assigns them.
        if (!enterAudiobookModeInRootView(server, app, window))
            return false;
        // The restore on entering the mode is the bar test's subject; a
        // restore cut short by the sign-in on a busy machine is asked again.
        if (!QTest::qWaitFor([&] { return book().chapterIndex == 1; }, 5000)) {
            // Reached only when the 5 seconds above ran out. The index counts from 0, so 1 is the
            // second chapter. If this restore does not arrive there either, the false makes the
            // caller's QVERIFY end the test before a page is pushed.
            awaitTask(books()->restoreLastProgress());
            if (!QTest::qWaitFor([&] { return book().chapterIndex == 1; }, kPlayerWait))
                return false;
        }
        // The singleton is asked of the app's own engine, since a spy on another instance would
        // not hear what the pages send. The spy is in place before the page is pushed, so messages
        // from its opening are recorded too.
        auto* scope = app->engine.singletonInstance<AppScope*>(qmlTypeId("Velorune", 1, 0, "App"));
        messages = std::make_unique<QSignalSpy>(scope, &AppScope::messageRequested);
        app->router()->push(QStringLiteral("/audiobooks/player"));
        // Clicks land once the page has slid in.
        return QTest::qWaitFor(
            [&] { return app->find(QStringLiteral("audiobook-player-controls")) != nullptr && !app->pageTransitionRunning(); },
            kPlayerWait);
    }

    // Gives the first argument of each message since the player was opened. The spy is not emptied
    // between steps, so callers ask whether a text is contained and do not count.
    QStringList shownMessages()
    {
        QStringList texts;
        // The const view keeps the loop from detaching, and so copying, the spy's list.
        for (const QList<QVariant>& call : std::as_const(*messages))
            texts.append(call.at(0).toString());
        return texts;
    }

    // The item has to exist, as the result of the lookup is used at once. An item without a `text`
    // property gives an empty string, not an error.
    QString textOf(const QString& name) { return app->find(name)->property("text").toString(); }

    // Counts the recorded requests whose path holds the track's id, since the start or the last
    // clearRequests. To count what one step causes, clear first and let earlier loads finish.
    int streamRequests()
    {
        const QList<standin::RecordedRequest> all = server->requests();
        return int(std::count_if(all.cbegin(), all.cend(), [](const standin::RecordedRequest& request) {
            return request.path.contains(kModeTrack);
        }));
    }

    // The window made as wide as gives the page `width` (the shell's rail
    // takes the rest).
    bool givePageWidth(int width)
    {
        // Without a page the loop is skipped, and the warning below prints -1 as the width.
        QQuickItem* page = app->find(QStringLiteral("audiobook-player-page"));
        for (int attempt = 0; attempt < 3 && page; ++attempt) {
            // What the shell takes is root width less page width, and the wanted width is added to
            // it. With a root of 1280 and a page of 1200 the shell takes 80, so a page of 960
            // needs a window of 1040. It is measured anew each round, so a shell that changes its
            // own width on the resize is made up for in the next one.
            const int window = int(app->root->width()) - int(page->width()) + width;
            app->window.resize(window, app->window.height());
            // The root is set along with the window because the sum above reads the root's width;
            // were it left behind, the next round would start from an old number.
            app->root->setWidth(window);
            // The page gets its new width from the layout, which has to be done before the width
            // is read.
            QQuickTest::qWaitForPolish(&app->window);
            // The fraction is cut off, so 960.4 passes as 960.
            if (int(page->width()) == width)
                return true;
        }
        qWarning() << "the page is" << (page ? page->width() : -1) << "wide";
        return false;
    }

    void openSkipSettings()
    {
        // The click only starts the opening. Waiting for the intro field lets callers use the
        // fields straight away.
        app->click(app->find(QStringLiteral("audiobook-skip-settings-button")));
        QTRY_VERIFY_WITH_TIMEOUT(app->find(QStringLiteral("audiobook-intro-field")), kPlayerWait);
    }

private Q_SLOTS:
    // The language is set through a static call and not through the app, so each test sets it
    // again before its app is built. The English sleep timer labels checked below depend on it.
    void init() { AppLocalizations::setCurrent(AppLanguage::english); }
    void cleanup()
    {
        // The spy goes first, as it is connected to an object of the app's engine; then the app,
        // and last the server. Resetting an empty pointer does nothing, which is what happens
        // after the test that uses its own harness.
        messages.reset();
        app.reset();
        server.reset();
    }

    void theFullPlayerPlaysAndActsOnTheBook()
    {
        QVERIFY(openFullPlayer({1280, 720}));
        QVERIFY(app->find(QStringLiteral("audiobook-desktop-player-layout")));
        QCOMPARE(textOf(QStringLiteral("audiobook-player-book-title")), QStringLiteral("The Long Road"));
        QCOMPARE(textOf(QStringLiteral("audiobook-player-chapter-title")), QStringLiteral("Chapter 2"));
        QCOMPARE(textOf(QStringLiteral("audiobook-player-chapter-counter")), QStringLiteral("第 2 / 4 章"));
        QCOMPARE(textOf(QStringLiteral("audiobook-duration-time")), QStringLiteral("0:03"));
        // The book stands at 1.5 s and the label cuts off the fraction: 0:01, not 0:02.
        QCOMPARE(textOf(QStringLiteral("audiobook-position-time")), QStringLiteral("0:01"));
        QCOMPARE(AppHarness::accessibleName(app->find(QStringLiteral("audiobook-rate-button"))),
                 QStringLiteral("播放速度 1.0 倍"));
        QCOMPARE(AppHarness::accessibleName(app->find(QStringLiteral("audiobook-skip-settings-button"))),
                 QStringLiteral("跳过"));

        // Plays through libmpv.
        app->click(app->find(QStringLiteral("audiobook-primary-play-button")));
        QTRY_VERIFY_WITH_TIMEOUT(book().isPlaying && !book().isLoading, kPlayerWait);
        // The state alone could say that it plays; a request for the track shows that the sound is
        // really fetched from the server.
        QTRY_VERIFY_WITH_TIMEOUT(streamRequests() > 0, kPlayerWait);
        // The accessible name sits on the inner button, not on the item that is clicked, hence the
        // second lookup. It changes from play to pause with the state.
        QTRY_COMPARE_WITH_TIMEOUT(AppHarness::accessibleName(app->find(QStringLiteral("audiobook-primary-play-button"))
                                                                 ->findChild<QQuickItem*>(QStringLiteral("transport-button"))),
                                  QStringLiteral("暂停"), kPlayerWait);
        app->click(app->find(QStringLiteral("audiobook-primary-play-button")));
        QTRY_VERIFY_WITH_TIMEOUT(!book().isPlaying, kPlayerWait);
        // A load or seek still under way could send its request after the requests are cleared
        // below, and would then be counted as the slider's.
        QTRY_VERIFY_WITH_TIMEOUT(!book().isLoading && !book().isSeeking, kPlayerWait);

        // The slider seeks once, on release, to where it was let go.
        QQuickItem* slider = app->find(QStringLiteral("audiobook-progress-slider"));
        // The points below are computed from the slider's size and place, so the layout has to be
        // settled first.
        QVERIFY(QQuickTest::qWaitForPolish(&app->window));
        server->clearRequests();
        const QPointF from = slider->mapToScene(QPointF(slider->width() * 0.5, slider->height() / 2));
        const QPointF to = slider->mapToScene(QPointF(slider->width() * 0.8, slider->height() / 2));
        QTest::mousePress(&app->window, Qt::LeftButton, {}, from.toPoint());
        // Ten moves, from 0.53 to 0.8 of the width, so that the slider sees a drag and has many
        // chances to seek too early.
        for (int step = 1; step <= 10; ++step) {
            const QPointF at = from + (to - from) * (step / 10.0);
            // A move has no button of its own, so the first button argument is none, while the
            // second says that the left one is held. Without it the move would be a hover and not
            // a drag.
            QMouseEvent move(QEvent::MouseMove, at, app->window.mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
            QGuiApplication::sendEvent(&app->window, &move);
        }
        // The mark is 0.7, though the drag ends at 0.8 of the width, to leave room for the
        // handle's size. With an end of 3000 the value should be near 2400, and anything above
        // 2100 passes.
        QTRY_VERIFY_WITH_TIMEOUT(slider->property("value").toDouble() > 0.7 * slider->property("to").toDouble(),
                                 kPlayerWait);
        // The time shows where the thumb is, not where the book is.
        QCOMPARE(textOf(QStringLiteral("audiobook-position-time")),
                 QStringLiteral("0:0%1").arg(qint64(slider->property("value").toDouble()) / 1000));
        // This has to be checked before the release: a request here would mean that the drag
        // itself had already sought.
        QCOMPARE(streamRequests(), 0);
        // Kept before the release, because afterwards the slider may follow the book again.
        const double released = slider->property("value").toDouble();
        QTest::mouseRelease(&app->window, Qt::LeftButton, {}, to.toPoint());
        // The place reached may differ from the one asked for by less than 300 ms, and is compared
        // only once the seek is over.
        QTRY_VERIFY_WITH_TIMEOUT(!book().isSeeking && std::abs(wholeMs(book().chapterPosition()) - released) < 300,
                                 kPlayerWait);
        // None is as good as one: a player can seek within data it already holds, without asking
        // the server again.
        QVERIFY2(streamRequests() <= 1, qPrintable(QString::number(streamRequests())));

        // The rate menu.
        app->click(app->find(QStringLiteral("audiobook-rate-button")));
        QTRY_VERIFY_WITH_TIMEOUT(app->find(QStringLiteral("audiobook-rate-1.5x")), kPlayerWait);
        QVERIFY(app->find(QStringLiteral("audiobook-rate-1.0x"))->property("checked").toBool());
        app->click(app->find(QStringLiteral("audiobook-rate-1.5x")));
        QTRY_COMPARE_WITH_TIMEOUT(book().rate, 1.5, kPlayerWait);
        QTRY_COMPARE_WITH_TIMEOUT(AppHarness::accessibleName(app->find(QStringLiteral("audiobook-rate-button"))),
                                  QStringLiteral("播放速度 1.5 倍"), kPlayerWait);
        // The property is compared as it is written, markup included, not as it is drawn.
        QCOMPARE(textOf(QStringLiteral("audiobook-rate-label")), QStringLiteral("1.5<small>x</small>"));
        QTRY_VERIFY_WITH_TIMEOUT(!app->find(QStringLiteral("audiobook-rate-menu"), false)
                                     || !app->find(QStringLiteral("audiobook-rate-1.5x")),
                                 kPlayerWait);

        // A bookmark where the book stands, in the track.
        const qint64 trackPosition = wholeMs(book().position);
        // The message counts from the chapter's start, while the saved mark further down is
        // compared with the position in the track.
        const QString expected = QStringLiteral("已在 0:0%1 添加书签").arg(wholeMs(book().chapterPosition()) / 1000);
        app->click(app->find(QStringLiteral("audiobook-player-bookmark")));
        QTRY_VERIFY_WITH_TIMEOUT(shownMessages().contains(expected), kPlayerWait);
        // Read back through the API, so it is the server's copy that is checked. A size of 1 also
        // shows that one click saves one mark.
        const QList<AudiobookBookmark> marks = awaitTask(app->container.read(audiobookApiProvider)->bookmarks(kModeBook));
        QCOMPARE(marks.size(), 1);
        QCOMPARE(marks.first().trackId, kModeTrack);
        QCOMPARE(marks.first().positionMs, trackPosition);
        // The chapter is 3 s long and the slider was let go at about 0.8 of it, so a position
        // counted from the chapter's start would stay below 3000. This tells the two apart.
        QVERIFY(trackPosition >= 3000);

        // The sleep timer of the audiobook player, not the music one.
        app->click(app->find(QStringLiteral("sleep-timer-button")));
        QTRY_VERIFY_WITH_TIMEOUT(app->find(QStringLiteral("sleep-timer-preset-15")), kPlayerWait);
        // Its two end choices speak one language.
        QCOMPARE(AppHarness::accessibleName(app->find(QStringLiteral("sleep-timer-stop-immediately"))),
                 QStringLiteral("Pause immediately"));
        QCOMPARE(AppHarness::accessibleName(app->find(QStringLiteral("sleep-timer-stop-after-current"))),
                 QStringLiteral("Pause after the current chapter"));
        app->click(app->find(QStringLiteral("sleep-timer-preset-15")));
        app->click(app->find(QStringLiteral("sleep-timer-start")));
        QTRY_VERIFY_WITH_TIMEOUT(app->container.read(audiobookSleepTimerControllerProvider)->state()->isActive(),
                                 kPlayerWait);
        // Checked only once the other timer is active, since before that both would be idle and
        // the check would prove nothing.
        QVERIFY(!app->container.read(sleepTimerControllerProvider)->state()->isActive());

        // Every control named; server text plain.
        for (const QString& name :
             {QStringLiteral("audiobook-player-cast"), QStringLiteral("audiobook-player-bookmark"),
              QStringLiteral("audiobook-player-chapters"), QStringLiteral("audiobook-progress-slider"),
              QStringLiteral("audiobook-tools-cast"), QStringLiteral("audiobook-tools-bookmark"),
              QStringLiteral("audiobook-chapter-search"), QStringLiteral("audiobook-chapter-panel-close"),
              QStringLiteral("audiobook-chapter-row-0")})
            QVERIFY2(!AppHarness::accessibleName(app->find(name)).isEmpty(), qPrintable(name));
        QVERIFY(app->markupShowing({QStringLiteral("The Long Road"), QStringLiteral("Chapter 2")}).isEmpty());
        // Last in the test, so that warnings from all the steps above are caught.
        VELORUNE_VERIFY_NO_QML_WARNINGS(app->guard);
    }

    // Saved rules reach the server and close the sheet; a refused save keeps
    // it open with what was chosen and says why.
    void skipSettingsAreSavedOrKeptOpen()
    {
        QVERIFY(openFullPlayer({1280, 720}));
        // The fault is bound to the method and the path, so only the saving of the rules is
        // refused and other requests still succeed. Its body has to turn up in the message awaited
        // below.
        server->setFault(QStringLiteral("PUT"), QStringLiteral("/api/v1/me/books/%1/rules").arg(kModeBook),
                         standin::Fault{.status = 503, .body = QByteArray("rules are read-only today"),
                                        .contentType = "text/plain"});
        openSkipSettings();
        // The two values are entered in different ways, one by a chip and one by typing. The
        // checks after the refusal show that the chip's 15 stands in the field as typed text
        // would.
        app->click(app->find(QStringLiteral("audiobook-intro-chip-15")));
        app->typeInto(app->find(QStringLiteral("audiobook-outro-field")), QStringLiteral("2"));
        app->click(app->find(QStringLiteral("audiobook-skip-settings-save")));
        QTRY_VERIFY_WITH_TIMEOUT(shownMessages().contains(QStringLiteral("保存失败：rules are read-only today")),
                                 kPlayerWait);
        QVERIFY(app->find(QStringLiteral("audiobook-intro-field")));
        QCOMPARE(textOf(QStringLiteral("audiobook-intro-field")), QStringLiteral("15"));
        QCOMPARE(textOf(QStringLiteral("audiobook-outro-field")), QStringLiteral("2"));
        // The second save needs the button enabled again, so this waits until the refused one is
        // fully over.
        QTRY_VERIFY_WITH_TIMEOUT(app->find(QStringLiteral("audiobook-skip-settings-save"))->isEnabled(), kPlayerWait);
        // Refused rules must not reach the player either: it has no rules, or still an intro of 0.
        QVERIFY(!book().playbackRules || book().playbackRules->introSkipMs == 0);

        server->clearFaults();
        // Nothing is entered again, so what arrives now is what the sheet kept through the
        // refusal.
        app->click(app->find(QStringLiteral("audiobook-skip-settings-save")));
        QTRY_VERIFY_WITH_TIMEOUT(!app->find(QStringLiteral("audiobook-intro-field")), kPlayerWait);
        const std::optional<BookPlaybackRules> stored =
            awaitTask(app->container.read(audiobookApiProvider)->playbackRules(kModeBook));
        QVERIFY(stored);
        // The fields hold seconds and the rules milliseconds: 15 becomes 15000 and 2 becomes 2000.
        QCOMPARE(stored->introSkipMs, qint64(15'000));
        QCOMPARE(stored->outroSkipMs, qint64(2'000));
        // The server having the rules does not mean that the player has them yet, hence a wait of
        // its own.
        QTRY_VERIFY_WITH_TIMEOUT(book().playbackRules && book().playbackRules->outroSkipMs == 2'000, kPlayerWait);
        // The slider marks what the player now skips: on a chapter of 3 s no
        // intro of 15 s, and under a second of outro.
        QTRY_VERIFY_WITH_TIMEOUT(app->find(QStringLiteral("audiobook-skip-marks")), kPlayerWait);
        QVERIFY(app->find(QStringLiteral("audiobook-outro-mark")));
        QVERIFY(!app->find(QStringLiteral("audiobook-intro-mark")));
        VELORUNE_VERIFY_NO_QML_WARNINGS(app->guard);
    }

    // From 960 pixels the desktop layout with the side panel, below it the
    // compact one with the sheet; a chapter chosen in either plays it and
    // the list stays.
    void theLayoutAndTheChapterListFollowTheWidth()
    {
        QVERIFY(openFullPlayer({1280, 720}));
        // 960 is the smallest width that still gets the desktop layout; the 959 further down is
        // the largest that does not.
        QVERIFY(givePageWidth(960));
        QVERIFY(app->find(QStringLiteral("audiobook-desktop-player-layout")));
        QTRY_VERIFY_WITH_TIMEOUT(app->find(QStringLiteral("audiobook-chapter-side-panel")), kPlayerWait);
        QVERIFY(app->find(QStringLiteral("audiobook-chapter-row-1"))->property("current").toBool());
        // The blanks and capitals are on purpose: the query has to match without regard to either.
        // Row 3 keeps its name in the shortened list, because rows are named by the chapter's
        // place in the book.
        app->typeInto(app->find(QStringLiteral("audiobook-chapter-search")), QStringLiteral("  AFTER "));
        QTRY_VERIFY_WITH_TIMEOUT(!app->find(QStringLiteral("audiobook-chapter-row-0")), kPlayerWait);
        app->click(app->find(QStringLiteral("audiobook-chapter-row-3")));
        QTRY_COMPARE_WITH_TIMEOUT(book().chapterIndex, 3, kPlayerWait);
        QTRY_VERIFY_WITH_TIMEOUT(book().isPlaying, kPlayerWait);
        QVERIFY(app->find(QStringLiteral("audiobook-chapter-side-panel")));
        QTRY_VERIFY_WITH_TIMEOUT(app->find(QStringLiteral("audiobook-chapter-row-3"))->property("current").toBool(),
                                 kPlayerWait);
        // The chapters last only seconds, so a book left playing could move on during the steps
        // that follow.
        awaitTask(books()->pause());

        // Closed and opened again: the query is forgotten.
        app->click(app->find(QStringLiteral("audiobook-chapter-panel-close")));
        QTRY_VERIFY_WITH_TIMEOUT(!app->find(QStringLiteral("audiobook-chapter-side-panel"), false), kPlayerWait);
        app->click(app->find(QStringLiteral("audiobook-player-chapters")));
        QTRY_VERIFY_WITH_TIMEOUT(app->find(QStringLiteral("audiobook-chapter-row-0")), kPlayerWait);
        QCOMPARE(textOf(QStringLiteral("audiobook-chapter-search")), QString());

        QVERIFY(givePageWidth(959));
        QTRY_VERIFY_WITH_TIMEOUT(app->find(QStringLiteral("audiobook-compact-player-layout")), kPlayerWait);
        QVERIFY(!app->find(QStringLiteral("audiobook-desktop-player-layout"), false));
        QVERIFY(!app->find(QStringLiteral("audiobook-chapter-side-panel"), false));
        app->click(app->find(QStringLiteral("audiobook-player-chapters")));
        QTRY_VERIFY_WITH_TIMEOUT(app->find(QStringLiteral("audiobook-chapter-sheet-panel")), kPlayerWait);
        QQuickItem* sheetPanel = app->find(QStringLiteral("audiobook-chapter-sheet-panel"));
        // The sheet takes 0.82 of the height. For a root 720 high that is 590.4, and with the
        // margin of 40 anything from about 551 to 630 passes. The wait also covers the time it
        // takes to reach its height.
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(sheetPanel->height() - 0.82 * app->root->height()) < 40, kPlayerWait);
        app->click(app->find(QStringLiteral("audiobook-chapter-row-0")));
        QTRY_COMPARE_WITH_TIMEOUT(book().chapterIndex, 0, kPlayerWait);
        QVERIFY(app->find(QStringLiteral("audiobook-chapter-sheet-panel")));
        app->click(app->find(QStringLiteral("audiobook-chapter-panel-close")));
        QTRY_VERIFY_WITH_TIMEOUT(!app->find(QStringLiteral("audiobook-chapter-sheet-panel")), kPlayerWait);
        awaitTask(books()->pause());

        // The compact header leads back.
        QVERIFY(app->find(QStringLiteral("audiobook-player-back")));
        QVERIFY(givePageWidth(960));
        QTRY_VERIFY_WITH_TIMEOUT(app->find(QStringLiteral("audiobook-desktop-player-layout")), kPlayerWait);
        // The button toggles. Earlier it opened the closed panel; here the panel is back with the
        // desktop layout, so the click has to close it. Were the panel still closed, the click
        // would open it and the wait would fail.
        app->click(app->find(QStringLiteral("audiobook-player-chapters")));
        QTRY_VERIFY_WITH_TIMEOUT(!app->find(QStringLiteral("audiobook-chapter-side-panel"), false), kPlayerWait);
        VELORUNE_VERIFY_NO_QML_WARNINGS(app->guard);
    }

    void withoutABookThePageSaysSo()
    {
        // Loads the page alone into a harness of its own, with no server and no book. The members
        // of the class stay empty, so the helpers that use them cannot be called here.
        AppHarness harness;
        QVERIFY2(harness.loadPage(QStringLiteral("AudiobookPlayerPageV2")), qPrintable(harness.error));
        QCOMPARE(harness.find(QStringLiteral("audiobook-player-empty"))->property("text").toString(),
                 QStringLiteral("尚未选择有声书"));
        QVERIFY(!harness.find(QStringLiteral("audiobook-player-controls"), false));
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }
};

// The include below is needed because a class with Q_OBJECT declared in a .cpp file has to see its
// generated code there.
VELORUNE_TEST_CLASS(AudiobookPlayerRootViewTest)
#include "audiobook_player_root_view_test.moc"
