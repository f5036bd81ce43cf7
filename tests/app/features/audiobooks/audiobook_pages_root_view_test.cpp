// The audiobook destinations in the running root view against the stand-in,
// in audiobook mode: the book page resumes where the book was left (also a
// place this device has not sent yet) and opens a tapped chapter; continue
// listening resumes an entry and a bookmark and deletes a bookmark once
// confirmed; the report page shows the year's listening, and only its
// reload button after a failure.

#include "core/widgets/app_scope.h"
#include "core/widgets/list_model.h"
#include "features/audiobooks/application/audiobook_mode.h"
#include "features/audiobooks/application/audiobook_outbox.h"
#include "features/audiobooks/application/audiobook_player_controller.h"
#include "audiobook_player_fixture.h"
#include "features/audiobooks/data/audiobook_api.h"
#include "features/reports/presentation/listening_report_view.h"
#include "l10n/app_localizations.h"
#include "standin-server/standin_server.h"
#include "support/app_harness.h"
#include "support/await_task.h"
#include "support/low_port_standin.h"
#include "support/root_sign_in.h"
#include "support/test_registry.h"

#include <QDate>
#include <QtQuickTest/quicktest.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono;

namespace {

// Upper bound in milliseconds for each wait. The waits poll and return as soon as their condition
// holds, so the size costs time only when a test fails.
constexpr int kPagesRootWait = 30000;
// The numbers in the tests rest on this book's chapter layout: within its track, chapter index 1
// starts at 3000 ms and index 2 at 6000 ms. A place of 4500 therefore lies 1.5 s into the second
// chapter.
const QString kSharedBook = QStringLiteral("ab-shared");
const QString kSharedTrack = QStringLiteral("abt-shared");
const QString kManyBook = QStringLiteral("ab-many");

} // namespace

class AudiobookPagesRootViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandinServer> server;
    // Declared after `server`, so it is also destroyed before it and the app never outlives the
    // server it talks to.
    std::unique_ptr<AppHarness> app;

    // A snapshot by value: a wait has to call this again on every poll, because a kept copy does
    // not follow the player.
    AudiobookPlaybackState book() { return app->container.read(audiobookPlayerProvider); }
    std::shared_ptr<AudiobookApi> api() { return app->container.read(audiobookApiProvider); }
    // The instance the QML pages themselves use, taken from the engine, so a spy on it sees the
    // messages that the pages request.
    AppScope* scope() { return app->engine.singletonInstance<AppScope*>(qmlTypeId("Velorune", 1, 0, "App")); }

    // alice signed in with audiobooks offered; `beforeMode` runs before
    // audiobook mode is entered through the navigation's switch.
    bool signInToAudiobooks(const std::function<void()>& beforeMode = {})
    {
        // The server starts before the app because the login page is filled in with its port.
        server = startLowPortStandin(standin::StandinOptions{.audiobooks = true});
        server->addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        app = std::make_unique<AppHarness>(audiobookRootViewOptions({1280, 800}));
        // The order matters: the login page can be driven only once the root is loaded, which the
        // short-circuit guarantees.
        if (!app->loadRoot() || !signInThroughLoginPage(*app, server->port(), QStringLiteral("alice"), QStringLiteral("pw")))
            return false;
        // Sign-in alone is not enough to switch modes; the wait lasts until the container reports
        // audiobook mode as available.
        if (!QTest::qWaitFor([&] { return app->container.read(audiobookModeAvailableProvider); }, kPagesRootWait))
            return false;
        // What the player restores is read after `beforeMode`.
        settleAudiobookRestore(app->container);
        // Runs signed in, so it can seed the server through api(), and before the switch, so the
        // audiobook pages find the seeded data when they first load.
        if (beforeMode)
            beforeMode();
        switchPlayerModes(app->container);
        settleAudiobookRestore(app->container);
        // Reads the resulting mode back, so a switch without effect fails the caller's QVERIFY
        // here and not at some later missing item.
        return app->container.read(effectivePlayerModeProvider) == PlayerMode::audiobook;
    }

    // Once the page has settled (a page still sliding in takes no clicks).
    QQuickItem* waitFor(const QString& name)
    {
        // Still null after a timeout: the predicate succeeds as soon as find() returns an item,
        // and find() is not even asked while a transition runs. Callers can therefore test the
        // result for null.
        QQuickItem* item = nullptr;
        if (!QTest::qWaitFor([&] { return !app->pageTransitionRunning() && (item = app->find(name)) != nullptr; },
                             kPagesRootWait))
            qWarning() << "not shown:" << name << "at" << app->location();
        return item;
    }

    // Clicks the item, its list first scrolled to bring it into the window,
    // a popup's item once the popup has come in.
    void press(QQuickItem* item)
    {
        // Follows QObject parents and not visual ones, since a popup is a QObject but not a
        // QQuickItem and would never turn up among parentItem() results.
        QObject* popup = item;
        while (popup && !popup->inherits("QQuickPopup"))
            popup = popup->parent();
        // `opened` becomes true only after the enter transition has finished, whereas `visible` is
        // already true during it. A timeout only warns, and the click is still tried.
        if (popup && !QTest::qWaitFor([popup] { return popup->property("opened").toBool(); }, kPagesRootWait))
            qWarning() << "a popup did not open" << popup;
        // Now the visual parents are walked, and only the nearest flickable is scrolled; the break
        // leaves outer ones where they are.
        for (QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
            if (!up->inherits("QQuickFlickable"))
                continue;
            auto* content = up->property("contentItem").value<QQuickItem*>();
            // Measured in the content's coordinates, so the value does not depend on how far the
            // list is scrolled already.
            const qreal top = item->mapToItem(content, QPointF(0, 0)).y();
            // The furthest the list can scroll. Content shorter than the view would give a
            // negative number, and std::clamp needs its upper bound not to be below the lower one.
            const qreal most = std::max(0.0, up->property("contentHeight").toReal() - up->height());
            // Aims the item's top at the middle of the view, within the scroll range. With a view
            // 600 high and content of 1000, `most` is 400: an item at 900 asks for 600 and gets
            // 400, one at 100 asks for -200 and gets 0.
            up->setProperty("contentY", std::clamp(top - up->height() / 2, 0.0, most));
            break;
        }
        app->click(item);
    }

    // The first argument of every recorded emission, in order of arrival.
    static QStringList messagesIn(const QSignalSpy& spy)
    {
        QStringList texts;
        for (const QList<QVariant>& call : spy)
            texts.append(call.at(0).toString());
        return texts;
    }

    // The full player is on screen with the chapter of the book opened (a
    // short chapter may have ended by the time a busy machine looks again),
    // at or after `fromMs` of its track, and its stream was asked for.
    bool opened(const QString& bookId, int chapter, qint64 fromMs = 0)
    {
        // `position` counts from the start of the track, not of the chapter. That is how `fromMs`
        // tells a resumed place from a plain chapter start: index 2 of the shared book starts at
        // 6000, so asking for 7400 rejects a start from the top. `detail` is tested before it is
        // dereferenced because it may be empty.
        const bool seen = QTest::qWaitFor(
            [&] {
                const AudiobookPlaybackState now = book();
                return app->location() == QStringLiteral("/audiobooks/player") && now.detail
                       && now.detail->book.id == bookId && now.chapterIndex == chapter
                       && duration_cast<milliseconds>(now.position).count() >= fromMs;
            },
            kPagesRootWait);
        if (!seen) {
            // Read afresh for the message, as the state seen by the predicate is gone; `detail`
            // may still be empty here.
            const AudiobookPlaybackState now = book();
            qWarning() << "opened:" << app->location() << (now.detail ? now.detail->book.id : QString())
                       << now.chapterIndex << duration_cast<milliseconds>(now.position).count();
            return false;
        }
        // Chapters of a single-file book share one track, so for such a book the request below
        // proves that the file was streamed, and the state check above proves which chapter was
        // opened.
        const QString track = book().detail->chapters.at(chapter).trackId;
        return QTest::qWaitFor(
            [&] {
                // Searches the recorded requests, so a stream asked for before this wait began
                // counts too. The local copy makes both iterators come from the same list.
                const QList<standin::RecordedRequest> all = server->requests();
                return std::any_of(all.cbegin(), all.cend(), [&](const standin::RecordedRequest& request) {
                    return request.path.contains(track) && request.path.endsWith(QStringLiteral("/stream"));
                });
            },
            kPagesRootWait);
    }

    void openBook(const QString& bookId)
    {
        // Encoding keeps the id a single path segment: "a/b" would become "a%2Fb", while the ids
        // used here pass through unchanged.
        app->router()->push(QStringLiteral("/audiobooks/books/") + QString::fromLatin1(QUrl::toPercentEncoding(bookId)));
    }

private Q_SLOTS:
    // The language is set through a static call and so outlives a test; setting it before each
    // test and data row keeps one from inheriting another's choice.
    void init() { AppLocalizations::setCurrent(AppLanguage::english); }
    void cleanup()
    {
        // Qt Test runs this after a failed test as well, so a QVERIFY that returns early leaves
        // neither object behind. The app goes first, while its server still answers.
        app.reset();
        server.reset();
    }

    // A single-file book resumes in the chapter its place lies in, the
    // device's unsent place before the server's.
    void resumingABookOpensTheChapterItWasLeftIn_data()
    {
        // Both columns are milliseconds into the track; -1 in `unsentMs` means that the device
        // holds no unsent place.
        QTest::addColumn<qint64>("serverMs");
        QTest::addColumn<qint64>("unsentMs");
        QTest::newRow("the server's place") << qint64(7500) << qint64(-1);
        // The server's 4500 lies in chapter index 1 and the unsent 7600 in index 2. The test
        // expects index 2 from 7400 on, so this row passes only if the unsent place wins.
        QTest::newRow("a place not sent yet") << qint64(4500) << qint64(7600);
    }
    void resumingABookOpensTheChapterItWasLeftIn()
    {
        QFETCH(qint64, serverMs);
        QFETCH(qint64, unsentMs);
        QVERIFY(signInToAudiobooks());
        // Saved and awaited before any fault is set, so the server really holds this place.
        awaitTask(api()->saveProgress(kSharedBook, kSharedTrack, serverMs, 9000));
        if (unsentMs >= 0) {
            // Stays on the device: the server refuses it for now.
            server->setFault(QStringLiteral("PUT"), QStringLiteral("/api/v1/me/books/%1/progress").arg(kSharedBook),
                             standin::Fault{.status = 503});
            // The fault has to be in place before this report and is not cleared in this test, so
            // the server keeps the older place while the page loads and resumes.
            awaitTask(app->container.read(audiobookOutboxProvider)->reportProgress(kSharedBook, kSharedTrack, unsentMs, 9000));
        }
        openBook(kSharedBook);
        QQuickItem* resume = waitFor(QStringLiteral("audiobook-book-resume"));
        QVERIFY(resume);
        QCOMPARE(app->find(QStringLiteral("audiobook-book-title"))->property("text").toString(),
                 QStringLiteral("The Long Road"));
        QCOMPARE(app->find(QStringLiteral("audiobook-book-people"))->property("text").toString(),
                 QStringLiteral("Ann Author · Ned Narrator"));
        QCOMPARE(app->find(QStringLiteral("audiobook-book-chapter-heading"))->property("text").toString(),
                 QStringLiteral("章节 · 4"));
        press(resume);
        // At the place, not at the chapter's start (6 s into the track).
        QVERIFY(opened(kSharedBook, 2, 7400));
        VELORUNE_VERIFY_NO_QML_WARNINGS(app->guard);
    }

    // Covers the layout at its width limit, then paging, then opening a card from the second page,
    // and finally that returning from the player keeps the page and its size.
    void aChapterCardOpensThatChapterAndThePagerPages()
    {
        QVERIFY(signInToAudiobooks());
        openBook(kManyBook);
        QQuickItem* pager = waitFor(QStringLiteral("audiobook-book-pager"));
        QVERIFY(pager);
        // With the initial page size every chapter fits on one page, so the paging checks below
        // need a smaller size first.
        QCOMPARE(pager->property("text").toString(), QStringLiteral("第 1 / 1 页"));
        // 760 wide stacks the cover above the details; 761 sets them side by side.
        for (const int width : {760, 761}) {
            app->window.resize(width, 800);
            QQuickItem* cover = app->find(QStringLiteral("audiobook-book-cover"));
            QQuickItem* title = app->find(QStringLiteral("audiobook-book-title"));
            // The cover's width shows which layout is active, 220 stacked or 250 side by side. It
            // is waited for because the layout may follow the resize late.
            QTRY_COMPARE_WITH_TIMEOUT(cover->width(), width > 760 ? 250.0 : 220.0, kPagesRootWait);
            // Item positions are settled during polish, so they are mapped only afterwards.
            QQuickTest::qWaitForPolish(&app->window);
            const QPointF coverAt = cover->mapToScene({0, 0});
            const QPointF titleAt = title->mapToScene({0, 0});
            // Side by side, the title starts to the right of the cover and above its lower edge;
            // stacked, it starts below the cover and within its width. The branches can do without
            // braces because QVERIFY expands to a single statement.
            if (width > 760)
                QVERIFY(titleAt.x() >= coverAt.x() + 250 && titleAt.y() < coverAt.y() + 250);
            else
                QVERIFY(titleAt.y() >= coverAt.y() + 220 && titleAt.x() < coverAt.x() + 220);
        }
        app->window.resize(1280, 800);
        QQuickItem* sizes = app->find(QStringLiteral("audiobook-book-page-size"));
        // Emits the selector's signal directly, as if its first entry had been picked, without
        // opening its popup. The accessible name checked below confirms that this entry means 20
        // per page.
        QVERIFY(QMetaObject::invokeMethod(sizes, "activated", Q_ARG(int, 0)));
        QTRY_COMPARE_WITH_TIMEOUT(pager->property("text").toString(), QStringLiteral("第 1 / 2 页"), kPagesRootWait);
        QCOMPARE(AppHarness::accessibleName(sizes), QStringLiteral("20 / 页"));
        QVERIFY(!app->find(QStringLiteral("audiobook-book-previous-page"))->isEnabled());
        // Item names count chapters from 0, so the first page of 20 holds 0 to 19 and chapter 20
        // must not exist yet.
        QVERIFY(!app->find(QStringLiteral("audiobook-book-chapter-20")));
        press(app->find(QStringLiteral("audiobook-book-next-page")));
        QTRY_COMPARE_WITH_TIMEOUT(pager->property("text").toString(), QStringLiteral("第 2 / 2 页"), kPagesRootWait);
        QVERIFY(!app->find(QStringLiteral("audiobook-book-next-page"))->isEnabled());
        // The old cards may go a little after the pager text has changed, so the last one of page
        // one is waited out before a card is looked up.
        QTRY_VERIFY_WITH_TIMEOUT(!app->find(QStringLiteral("audiobook-book-chapter-19")), kPagesRootWait);
        QQuickItem* card = waitFor(QStringLiteral("audiobook-book-chapter-22"));
        QVERIFY(card);
        // The name carries the index 22, while the listener sees the number counted from 1, 23.
        QCOMPARE(AppHarness::accessibleName(card), QStringLiteral("23 Hour 23"));
        for (const QString& name : {QStringLiteral("audiobook-book-back"), QStringLiteral("audiobook-book-resume"),
                                    QStringLiteral("audiobook-book-previous-page"),
                                    QStringLiteral("audiobook-book-next-page")})
            QVERIFY2(!AppHarness::accessibleName(app->find(name)).isEmpty(), qPrintable(name));
        press(card);
        // Index 22 is the third card of the second page. Expecting 22 here catches a card that
        // passes its place on the page, 2, in place of its place in the book.
        QVERIFY(opened(kManyBook, 22));

        // Back on the book page: the page and its size are kept.
        app->router()->pop();
        QTRY_COMPARE_WITH_TIMEOUT(app->location(), QStringLiteral("/audiobooks/books/ab-many"), kPagesRootWait);
        // Looked up again and not through `pager`, since the earlier pointer need not survive the
        // trip to the player.
        QTRY_COMPARE_WITH_TIMEOUT(app->find(QStringLiteral("audiobook-book-pager"))->property("text").toString(),
                                  QStringLiteral("第 2 / 2 页"), kPagesRootWait);
        press(waitFor(QStringLiteral("audiobook-book-back")));
        QTRY_VERIFY_WITH_TIMEOUT(!app->location().startsWith(QStringLiteral("/audiobooks/books")), kPagesRootWait);
        VELORUNE_VERIFY_NO_QML_WARNINGS(app->guard);
    }

    // The continue list follows the player's own reports, not only another
    // device's events: once a report has reached the server it is read again.
    void theContinueListFollowsThePlayersReports()
    {
        // 4500 lies in the second chapter, which gives the list a starting text that differs from
        // the one expected after the player has moved.
        QVERIFY(signInToAudiobooks([this] { awaitTask(api()->saveProgress(kSharedBook, kSharedTrack, 4500, 9000)); }));
        QQuickItem* item = waitFor(QStringLiteral("audiobook-continue-item-0"));
        QVERIFY(item);
        QCOMPARE(item->property("chapterLine").toString(), QStringLiteral("第 2 章 · Chapter 2"));
        const auto player = app->container.read(audiobookPlayerProvider.notifier());
        // From here on the test saves no progress itself, so a change in the list can come only
        // from what the player reports for the third chapter.
        awaitTask(player->open(awaitTask(api()->book(kSharedBook)), 2, 6500, false));
        awaitTask(player->seekChapter(std::chrono::milliseconds(1000)));
        // The lookup is part of the retried expression, so each attempt reads the row now on
        // screen, even if a reload replaced it.
        QTRY_COMPARE_WITH_TIMEOUT(waitFor(QStringLiteral("audiobook-continue-item-0"))->property("chapterLine").toString(),
                                  QStringLiteral("第 3 章 · Chapter 3"), kPagesRootWait);
        VELORUNE_VERIFY_NO_QML_WARNINGS(app->guard);
    }

    void continueListeningResumesAndDeletesBookmarks()
    {
        // Both entries are seeded before audiobook mode is entered, one for each list of the page.
        QVERIFY(signInToAudiobooks([this] {
            awaitTask(api()->saveProgress(kSharedBook, kSharedTrack, 4500, 9000));
            awaitTask(api()->createBookmark(kManyBook, QStringLiteral("abt-many-3"), 1000));
        }));
        QCOMPARE(app->location(), QStringLiteral("/discover"));
        QQuickItem* item = waitFor(QStringLiteral("audiobook-continue-item-0"));
        QVERIFY(item);
        QCOMPARE(AppHarness::accessibleName(item), QStringLiteral("The Long Road"));
        QCOMPARE(item->property("chapterLine").toString(), QStringLiteral("第 2 章 · Chapter 2"));
        // Time within the chapter, not the track: 4500 - 3000 = 1500 ms, shown as 0:01 of a
        // chapter of 3 s.
        QCOMPARE(item->property("time").toString(), QStringLiteral("0:01 / 0:03"));
        QQuickItem* mark = waitFor(QStringLiteral("audiobook-bookmark-0"));
        QVERIFY(mark);
        // The bookmark's 1000 ms show as 0:01, after the chapter that its track belongs to.
        QCOMPARE(mark->property("chapterLine").toString(), QStringLiteral("第 3 章 · Hour 3 · 0:01"));
        QVERIFY(!AppHarness::accessibleName(app->find(QStringLiteral("audiobook-bookmarks-refresh"))).isEmpty());

        press(item);
        QVERIFY(opened(kSharedBook, 1));
        // The player covers the page, so each resume has to be popped before the next row can be
        // pressed.
        app->router()->pop();
        QTRY_COMPARE_WITH_TIMEOUT(app->location(), QStringLiteral("/discover"), kPagesRootWait);
        press(waitFor(QStringLiteral("audiobook-bookmark-0")));
        QVERIFY(opened(kManyBook, 2));
        app->router()->pop();
        QTRY_COMPARE_WITH_TIMEOUT(app->location(), QStringLiteral("/discover"), kPagesRootWait);

        // Created after the two resumes, so it records only what the deletion steps cause.
        QSignalSpy messages(scope(), &AppScope::messageRequested);
        // The keyboard's long press; a cancelled confirmation keeps it.
        const auto askToDelete = [this] {
            // Key events go to the focused item, so the row takes focus before the menu key is
            // sent. The row is looked up on every call because this runs twice. The result is true
            // only once the confirmation is on screen; nothing is deleted yet.
            QQuickItem* row = waitFor(QStringLiteral("audiobook-bookmark-0"));
            row->forceActiveFocus();
            QTest::keyClick(&app->window, Qt::Key_Menu);
            press(waitFor(QStringLiteral("audiobook-bookmark-delete")));
            return waitFor(QStringLiteral("audiobook-bookmark-confirm-delete")) != nullptr;
        };
        QVERIFY(askToDelete());
        press(app->find(QStringLiteral("audiobook-bookmark-confirm-cancel")));
        QTRY_VERIFY_WITH_TIMEOUT(!app->find(QStringLiteral("audiobook-bookmark-confirm-delete")), kPagesRootWait);
        // The keyboard is back on the row.
        QTRY_VERIFY_WITH_TIMEOUT(app->find(QStringLiteral("audiobook-bookmark-0"))->hasActiveFocus(), kPagesRootWait);
        // Asks the server and not the page, so a row that merely stayed visible would not be
        // enough.
        QCOMPARE(awaitTask(api()->userBookmarks()).size(), 1);
        QVERIFY(messagesIn(messages).isEmpty());

        QVERIFY(askToDelete());
        press(app->find(QStringLiteral("audiobook-bookmark-confirm-delete")));
        // The message is waited for before the server is asked, which gives the deletion time to
        // finish.
        QTRY_VERIFY_WITH_TIMEOUT(messagesIn(messages).contains(QStringLiteral("书签已删除")), kPagesRootWait);
        QVERIFY(awaitTask(api()->userBookmarks()).isEmpty());
        QVERIFY(waitFor(QStringLiteral("audiobook-bookmarks-empty")));
        QVERIFY(app->markupShowing({QStringLiteral("The Long Road"), QStringLiteral("Hour 3")}).isEmpty());
        VELORUNE_VERIFY_NO_QML_WARNINGS(app->guard);
    }

    void theReportShowsTheYearAndOnlyAReloadOnFailure()
    {
        QVERIFY(signInToAudiobooks());
        // 65000 ms is 65 s, the 1:05 expected in the report below.
        awaitTask(api()->recordListening(kSharedBook, 1, 65000, kSharedTrack));
        // Set before navigating, so that the page's very first load fails.
        server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/audiobook/report"), standin::Fault{.status = 500});
        app->router()->go(QStringLiteral("/report"));
        QQuickItem* retry = waitFor(QStringLiteral("audiobook-retry"));
        QVERIFY(retry);
        QVERIFY(!app->find(QStringLiteral("audiobook-report-content")));
        // The fault has to go before the button is pressed, or the reload would fail in the same
        // way.
        server->clearFaults();
        press(retry);
        QQuickItem* hero = waitFor(QStringLiteral("report-hero-value"));
        QVERIFY(hero);
        QCOMPARE(hero->property("text").toString(), QStringLiteral("1:05"));
        QVERIFY(!app->find(QStringLiteral("audiobook-retry")));
        const QList<standin::RecordedRequest> asked = server->requestsTo(QStringLiteral("/api/v1/audiobook/report"));
        QVERIFY(!asked.isEmpty());
        // The failed load may be recorded as well; the last request is the one that the reload
        // button caused.
        QCOMPARE(asked.last().queryValue(QStringLiteral("year")), QString::number(QDate::currentDate().year()));
        QCOMPARE(app->find(QStringLiteral("report-hero-label"))->property("text").toString(),
                 QStringLiteral("累计听书时长"));
        VELORUNE_VERIFY_NO_QML_WARNINGS(app->guard);
    }

    // Listening done in the player reaches the report once.
    void theReportCountsWhatThePlayerHeard()
    {
        QVERIFY(signInToAudiobooks());
        openBook(kSharedBook);
        press(waitFor(QStringLiteral("audiobook-book-chapter-0")));
        QVERIFY(opened(kSharedBook, 0));
        // Waits for 1.5 s of playback, which leaves a margin over the 1000 ms demanded of the
        // reported total.
        QTRY_VERIFY_WITH_TIMEOUT(book().isPlaying && duration_cast<milliseconds>(book().chapterPosition()).count() >= 1500,
                                 kPagesRootWait);
        // Pausing stops the listening time from growing, so the total summed here and the one in
        // the report can agree.
        awaitTask(app->container.read(audiobookPlayerProvider.notifier())->pause());
        const QString eventsPath = QStringLiteral("/api/v1/audiobook/listening/events");
        QTRY_VERIFY_WITH_TIMEOUT(!server->requestsTo(eventsPath).isEmpty(), kPagesRootWait);
        // Keyed by event id, so an event sent again is counted once: the same id arriving twice
        // with 1600 ms adds 1600, not 3200.
        QHash<QString, qint64> heard;
        for (const standin::RecordedRequest& request : server->requestsTo(eventsPath)) {
            // A body that is not JSON or has no such array yields an empty array here and adds
            // nothing to the total.
            const QJsonArray events = QJsonDocument::fromJson(request.body).object().value(QStringLiteral("events")).toArray();
            for (const QJsonValue& event : events) {
                heard.insert(event[QStringLiteral("event_id")].toString(),
                             event[QStringLiteral("listened_ms")].toInteger());
            }
        }
        qint64 total = 0;
        for (const qint64 listened : std::as_const(heard))
            total += listened;
        // Also keeps the comparison below meaningful, as an empty total could match an empty
        // report.
        QVERIFY2(total >= 1000, qPrintable(QString::number(total)));

        app->router()->go(QStringLiteral("/report"));
        QQuickItem* hero = waitFor(QStringLiteral("report-hero-value"));
        QVERIFY(hero);
        // The expected text comes from the events the server received, through the formatter
        // declared with the report view, so a report that counted a resent event twice would
        // differ.
        QCOMPARE(hero->property("text").toString(), formatReportDuration(milliseconds(total)));
        VELORUNE_VERIFY_NO_QML_WARNINGS(app->guard);
    }
};

// The class carries Q_OBJECT inside a .cpp file, so the generated .moc has to be included at the
// end, after the class is complete.
VELORUNE_TEST_CLASS(AudiobookPagesRootViewTest)
#include "audiobook_pages_root_view_test.moc"
