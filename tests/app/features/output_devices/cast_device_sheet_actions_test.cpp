// The output device sheet as a screen opens it, in the running root view
// against the stand-in server, its renderer, XiaoAi bridge and local output:
// which buttons it offers for what it was given, the message each action
// shows and whether the sheet closes after it, and the local output's
// queue button and volume.

#include "dlna_fixture.h"
#include "features/audiobooks/application/audiobook_player_controller.h"
#include "features/audiobooks/data/audiobook_api.h"
#include "features/audiobooks/presentation/audiobook_player_page_model.h"
#include "features/output_devices/application/cast_controller.h"
#include "features/output_devices/application/local_output.h"
#include "features/output_devices/application/output_device_configs.h"
#include "features/output_devices/data/dlna_client.h"
#include "features/output_devices/presentation/cast_device_sheet.h"
#include "features/playback/application/player_controller.h"
#include "features/preferences/application/player_preferences_providers.h"
#include "standin-server/standin_server.h"
#include "support/app_harness.h"
#include "support/clock_wait.h"
#include "support/await_task.h"
#include "support/low_port_standin.h"
#include "support/root_sign_in.h"
#include "support/test_registry.h"

#include <QAccessible>
#include <QQuickItem>
#include <QTest>
#include <QUrlQuery>

using namespace velorune;
using namespace velorune::testing;

namespace {

// Milliseconds, used both as the plain int that QTest::qWaitFor takes and wrapped in
// std::chrono::milliseconds for awaitTask. It is an upper bound: a wait ends as soon as its
// condition holds, so a passing run does not spend it.
constexpr int kWait = 30000;

// What the sheet is opened with.
struct Offer {
    // A plain Offer{} therefore means the first demo track and no queue, which is what many tests
    // below open the sheet with.
    bool track = true;
    int queue = 0;     // items; 0: no queue, -1: an empty queue
    // Handed to the sheet as it stands, even past the end: one messages() row gives 7 for three
    // items to check that the sheet itself picks the last.
    int queueIndex = 0;
};

// Null gives a marker text instead of a crash, so a comparison that fails because an item is not
// shown says so in its output. An item without a "text" property reads as an empty string.
QString textOf(QQuickItem* item)
{
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
}

// The badge of the active remote's card.
QString badgeOf(QQuickItem* card)
{
    // The text sits in the badge's first child. value(0) yields null for a badge without children,
    // so that case also ends in "<missing>" and not in an out-of-range access.
    QQuickItem* found = AppHarness::findIn(card, QStringLiteral("output-card-badge"), true);
    return textOf(found ? found->childItems().value(0) : nullptr);
}

// The first visible item whose name starts with `prefix`.
QQuickItem* findPrefixed(QQuickItem* item, const QString& prefix)
{
    // A hidden item ends the search for its whole subtree, so a match must have visible parents
    // within the searched tree. Null is accepted because rendererRow() passes whatever it finds,
    // which is null until the sheet's list exists.
    if (!item || !item->isVisible())
        return nullptr;
    // The item is tested before its children, depth first, so the outermost match on a branch wins
    // over items inside it.
    if (item->objectName().startsWith(prefix))
        return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findPrefixed(child, prefix))
            return found;
    }
    return nullptr;
}

// The chips of a speaker card: what its title row shows after the name.
QStringList chips(QQuickItem* card)
{
    // A breadth-first walk to the Flow nearest the card, so the title row is found without an
    // object name of its own. The card must not be null, since its meta object is read at once.
    QList<QQuickItem*> open{card};
    while (!open.isEmpty()) {
        QQuickItem* item = open.takeFirst();
        // A prefix test, because the class name of an item declared in QML can carry a generated
        // suffix after the C++ name.
        if (QByteArray(item->metaObject()->className()).startsWith("QQuickFlow")) {
            QStringList shown;
            for (QQuickItem* child : item->childItems()) {
                if (child->isVisible())
                    shown.append(child->property("text").toString());
            }
            // The first visible child is the speaker's name and is dropped: a row showing name,
            // "LX06", "我的音箱", "设为首选" gives the last three. An empty row gives an empty list.
            return shown.mid(1);
        }
        open.append(item->childItems());
    }
    return {};
}

// The visible buttons under `item` by name, as "label" or "label (off)".
QStringList buttons(QQuickItem* item, const QStringList& names)
{
    // The result follows the order of `names`, not the order on screen. Buttons that are absent or
    // hidden add no entry, so comparing the whole list also proves that the other names asked for
    // are not shown.
    QStringList shown;
    for (const QString& name : names) {
        QQuickItem* button = AppHarness::findIn(item, name, true);
        if (button)
            shown.append(textOf(button) + (button->isEnabled() ? QString() : QStringLiteral(" (off)")));
    }
    return shown;
}

} // namespace

// Lets Offer be a column type for QTest::addColumn and QFETCH. The macro has to stand at global
// scope, hence its place after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Offer)

class CastDeviceSheetActionsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandinServer> m_server;
    std::unique_ptr<standin::DlnaRenderer> m_renderer;
    std::unique_ptr<AppHarness> m_app;
    // The pending call that shows the sheet. openSheet() stores it here and does not await it, so
    // that the test can go on and work the open sheet; cleanup() drops it first.
    std::optional<QCoro::Task<void>> m_showing;

    QQuickItem* waitFor(const QString& name)
    {
        // qWaitFor runs the event loop while it polls, which lets requests finish and pages build.
        // On a timeout the result is null, so callers check it before use.
        if (!QTest::qWaitFor([&] { return m_app->find(name) != nullptr; }, kWait))
            return nullptr;
        return m_app->find(name);
    }

    Track track(int index) const
    {
        // Takes id, title and album alone. The length is left unset on purpose of
        // remoteRendererCard(), which expects "--:--" as the duration. The index must lie within
        // the server's demo tracks, as at() requires.
        const standin::DemoTrack& demo = m_server->tracks().at(index);
        Track track;
        track.id = demo.id;
        track.title = demo.title;
        track.album = demo.album;
        return track;
    }

    bool openPlayer(bool audiobooks = false)
    {
        // The server and the renderer start before the app, because the app's overrides need the
        // renderer's SSDP port and the sign-in needs the server's port.
        m_server = startLowPortStandin(standin::StandinOptions{.audiobooks = audiobooks});
        m_server->addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        m_renderer = startRenderer();
        // The remote's status read often: what a cast changes shows soon.
        CastControllerSettings quickPoll;
        quickPoll.pollInterval = std::chrono::milliseconds(200);
        AppHarnessOptions options;
        options.overrides = {
            overrideWithValue(musicDownloadSearchEnabledProvider, true),
            playerAudioOutputProvider.overrideWithValue(QStringLiteral("null")),
            dlnaClientSettingsProvider.overrideWithValue(pageSearchOn(m_renderer->ssdpPort())),
            castControllerSettingsProvider.overrideWithValue(quickPoll),
        };
        options.windowSize = QSize(1280, 900);
        m_app = std::make_unique<AppHarness>(std::move(options));
        if (!m_app->loadRoot() || !signInThroughLoginPage(*m_app, m_server->port(), QStringLiteral("alice"),
                                                           QStringLiteral("pw"), kWait))
            return false;
        QStringList ids;
        for (const standin::DemoTrack& demo : m_server->tracks().mid(0, 3))
            ids.append(demo.id);
        // The player gets the first three demo tracks as its own queue, apart from the queue a
        // test offers to the sheet. The case "push the player's queue (none offered)" depends on
        // it, and "empty player" clears it again.
        awaitTask(m_app->container.read(playerControllerProvider.notifier())->setQueueTrackIds(ids, ids.first(), {}),
                  std::chrono::milliseconds(kWait));
        // The page counts as ready once its XiaoAi button can be found. Failures are reported as
        // false, since QVERIFY cannot be used in a function that returns a value; callers wrap the
        // call in QVERIFY.
        m_app->router()->go(QStringLiteral("/player"));
        return waitFor(QStringLiteral("desktop-push-xiaoai")) != nullptr;
    }

    // Opens the sheet as a screen does and waits for `speakers` (the study
    // speaker's card, or what the XiaoAi section shows instead), its local
    // output section and the renderer's row.
    bool openSheet(const Offer& offer, const QString& speakers = QStringLiteral("cast-speaker-xa-study"))
    {
        // Left without a value when no track is offered, which is a different input from a Track
        // with empty fields.
        std::optional<Track> given;
        if (offer.track)
            given = track(0);
        std::optional<QList<Track>> queue;
        // Three inputs have to stay distinct: 0 leaves the queue without a value, -1 gives a list
        // with no items, and 3 gives track(0) to track(2). With -1 the loop below does not run, so
        // the list stays empty.
        if (offer.queue < 0)
            queue = QList<Track>();
        for (int i = 0; i < offer.queue; ++i) {
            // Created on the first item, so that a count of 0 passes through the loop's condition
            // and leaves no queue at all.
            if (!queue)
                queue = QList<Track>();
            queue->append(track(i));
        }
        // emplace replaces a task held from before. The task must outlive this function, as the
        // tests go on to use the sheet it shows.
        m_showing.emplace(showCastDeviceSheet(m_app->container.read(castDeviceSheetRequestsProvider), given, queue,
                                              offer.queueIndex));
        // The sections fill independently, so each is waited for in turn, with up to kWait for
        // each. The renderer's row depends on the network search and is polled by itself, since
        // its full object name is not fixed here.
        return waitFor(speakers) && waitFor(QStringLiteral("cast-local-section"))
            && QTest::qWaitFor([&] { return rendererRow() != nullptr; }, kWait);
    }

    // The stand-in renderer's row (the only renderer on this network).
    QQuickItem* rendererRow() const
    {
        QQuickItem* list = m_app->find(QStringLiteral("cast-sheet-list"));
        // The row's name ends in an id that the tests do not know, so it is matched by what comes
        // before it. Null means that the sheet or the row is not there yet, and openSheet() polls
        // on that.
        return findPrefixed(list, QStringLiteral("cast-row-dlna:"));
    }

    // The subtitle stands for the whole sheet: buttonSets() shows that it has a text with and
    // without a track.
    bool sheetOpen() const { return m_app->find(QStringLiteral("cast-sheet-subtitle")) != nullptr; }

    void press(QQuickItem* button)
    {
        // These checks return from press() alone. The test that called it is marked as failed but
        // runs on, so later failures in the same log may be mere consequences of this one.
        QVERIFY(button);
        QVERIFY(button->isEnabled());
        // Pressed by keyboard, so no coordinates are needed and the button's place in the list
        // does not matter. The key goes to the item with active focus, which is why the focus is
        // set first.
        button->forceActiveFocus();
        QTest::keyClick(&m_app->window, Qt::Key_Space);
    }

    // Reads "<missing>" while no message is shown, so a wait on an expected text simply goes on
    // until the message bar appears.
    QString message() const { return textOf(m_app->find(QStringLiteral("message-bar-text"))); }

    // The sheet open with a queue, and its renderer's volume (that renderer
    // playing the queue) or the local output's; null when it did not show.
    QQuickItem* volumeSlider(bool remote)
    {
        // Opens the player and the sheet itself, so a test that calls this must not open them as
        // well.
        if (!openPlayer() || !openSheet(Offer{.queue = 3}))
            return nullptr;
        if (remote) {
            // The remote card's slider belongs to the renderer in use, so the queue is cast first.
            // Waiting for PLAYING makes sure that the cast has reached the renderer before its
            // volume is touched.
            press(AppHarness::findIn(rendererRow(), QStringLiteral("cast-row-queue"), true));
            if (!QTest::qWaitFor([this] { return m_renderer->transportState() == QLatin1String("PLAYING"); }, kWait))
                return nullptr;
        }
        return waitFor(remote ? QStringLiteral("cast-remote-volume") : QStringLiteral("cast-local-volume"));
    }

private Q_SLOTS:
    void cleanup()
    {
        // QtTest runs this after each data row too, so every row starts with a new server,
        // renderer and app. The order matters: first the task that belongs to the app, then the
        // app, and last the two servers it talks to.
        m_showing.reset();
        m_app.reset();
        m_renderer.reset();
        m_server.reset();
    }

    void buttonSets_data()
    {
        QTest::addColumn<Offer>("offer");
        QTest::addColumn<bool>("book");
        QTest::addColumn<QStringList>("row");
        QTest::addColumn<QStringList>("speaker");
        QTest::addColumn<QStringList>("local");
        // The speaker's "投送队列" stays enabled although nothing is offered, because it can push the
        // player's own queue. The row shows a single button here, and the track buttons are
        // switched off for want of a track.
        QTest::newRow("no track, no queue")
            << Offer{.track = false} << false << QStringList{"投送 (off)"}
            << QStringList{"投送歌曲 (off)", "投送队列"} << QStringList{"投送单曲 (off)"};
        // An empty queue counts as none: the row keeps its single "投送", and the local output gets
        // no queue button instead of one reading "(0)".
        QTest::newRow("a track, an empty queue")
            << Offer{.track = true, .queue = -1} << false << QStringList{"投送"}
            << QStringList{"投送歌曲", "投送队列"} << QStringList{"投送单曲"};
        QTest::newRow("a track and a queue")
            << Offer{.track = true, .queue = 3} << false << QStringList{"投送单曲", "投送队列"}
            << QStringList{"投送歌曲", "投送队列"} << QStringList{"投送单曲", "投送队列 (3)"};
        // With a queue but no track the row changes to its pair of buttons, and just the track
        // half is off. The number in the local output's label is the offered queue's length, here
        // 2.
        QTest::newRow("a queue, no track")
            << Offer{.track = false, .queue = 2} << false << QStringList{"投送单曲 (off)", "投送队列"}
            << QStringList{"投送歌曲 (off)", "投送队列"} << QStringList{"投送单曲 (off)", "投送队列 (2)"};
        // The loaded book renames the buttons of the row and of the speaker to chapter and whole
        // book. The local output's queue button keeps to the offered queue of 3, while its track
        // button speaks of the chapter.
        QTest::newRow("music mode, a book loaded")
            << Offer{.track = true, .queue = 3} << true << QStringList{"投送本章", "投送整书"}
            << QStringList{"投送本章", "投送整书"} << QStringList{"投送本章", "投送队列 (3)"};
    }
    void buttonSets()
    {
        QFETCH(Offer, offer);
        QFETCH(bool, book);
        QFETCH(QStringList, row);
        QFETCH(QStringList, speaker);
        QFETCH(QStringList, local);
        QVERIFY(openPlayer(book));
        // The book is loaded after sign-in, as it is fetched through the app's own API, and before
        // the sheet opens, so that the sheet is checked as it first appears with a book.
        if (book) {
            const AudiobookDetail detail =
                awaitTask(m_app->container.read(audiobookApiProvider)->book(QStringLiteral("ab-shared")),
                          std::chrono::milliseconds(kWait));
            awaitTask(m_app->container.read(audiobookPlayerProvider.notifier())->open(detail, 0, std::nullopt, false),
                      std::chrono::milliseconds(kWait));
        }
        QVERIFY(openSheet(offer));
        // Three names are asked for, though a row shows either the track and queue pair or the
        // single button. A row with both sets at once would give a longer list and fail.
        QCOMPARE(buttons(rendererRow(), {"cast-row-track", "cast-row-queue", "cast-row-single"}), row);
        QCOMPARE(buttons(m_app->find(QStringLiteral("cast-speaker-xa-study")),
                         {"cast-speaker-push-song", "cast-speaker-push-queue"}),
                 speaker);
        QCOMPARE(buttons(m_app->find(QStringLiteral("cast-local-section")),
                         {"cast-local-play-track", "cast-local-play-queue"}),
                 local);
        // The subtitle names the offered track even when a queue comes with it or a book is
        // loaded.
        QCOMPARE(textOf(m_app->find(QStringLiteral("cast-sheet-subtitle"))),
                 offer.track ? QStringLiteral("当前曲目: ") + track(0).title : QStringLiteral("选择要投送的设备"));
        // With a book loaded the queue goes as the whole book.
        if (book) {
            press(AppHarness::findIn(rendererRow(), QStringLiteral("cast-row-queue"), true));
            VELORUNE_WAIT_COMPARE(message(), QStringLiteral("已将整书队列投送到 Stand-in Renderer"), kWait);
        }
    }

    // A chapter reaches the renderer as the player plays it: a whole file
    // from its start (the book's afterword, whose record says 500 ms), a
    // chapter inside the shared file from there; told the length it plays,
    // to the file's end. Alone or as the whole book from that chapter.
    void aChapterIsCastAsThePlayerPlaysIt_data()
    {
        QTest::addColumn<int>("chapter");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("trackId");
        QTest::addColumn<QString>("startMs"); // empty: none asked for
        QTest::addColumn<QString>("duration");
        // Chapter 3 plays a file of its own, so no start_ms is expected and the length told is 4
        // seconds.
        QTest::newRow("a whole file") << 3 << "cast-row-track" << "abt-extra" << "" << "00:00:04";
        QTest::newRow("a whole file, the book from there")
            << 3 << "cast-row-queue" << "abt-extra" << "" << "00:00:04";
        // Chapter 1 begins 3000 ms into "abt-shared", so the address must carry start_ms=3000, and
        // the length told is the 6 seconds played from there, not a length counted from the file's
        // beginning.
        QTest::newRow("inside the shared file") << 1 << "cast-row-track" << "abt-shared" << "3000" << "00:00:06";
        QTest::newRow("inside the shared file, the book from there")
            << 1 << "cast-row-queue" << "abt-shared" << "3000" << "00:00:06";
    }
    void aChapterIsCastAsThePlayerPlaysIt()
    {
        QFETCH(int, chapter);
        QFETCH(QString, button);
        QFETCH(QString, trackId);
        QFETCH(QString, startMs);
        QFETCH(QString, duration);
        QVERIFY(openPlayer(true));
        const AudiobookDetail detail = awaitTask(
            m_app->container.read(audiobookApiProvider)->book(QStringLiteral("ab-shared")), std::chrono::milliseconds(kWait));
        const auto audiobooks = m_app->container.read(audiobookPlayerProvider.notifier());
        awaitTask(audiobooks->open(detail, chapter, std::nullopt, false), std::chrono::milliseconds(kWait));
        // Opened with the request built from the audiobook player's state, as opposed to the track
        // and queue that openSheet() passes. Thus the player must have the chapter open before
        // this line, and only the renderer's row is waited for.
        m_showing.emplace(showCastDeviceSheet(m_app->container.read(castDeviceSheetRequestsProvider),
                                              audiobookCastRequest(m_app->container.read(audiobookPlayerProvider))));
        QVERIFY(QTest::qWaitFor([&] { return rendererRow() != nullptr; }, kWait));
        press(AppHarness::findIn(rendererRow(), button, true));
        // The slash on either side makes the id match as a whole path segment, so an id that
        // merely starts the same does not pass. The later checks rely on this wait, as they read
        // the renderer without waiting.
        VELORUNE_WAIT_VERIFY(m_renderer->currentUri().contains(QStringLiteral("/tracks/") + trackId + QLatin1Char('/')),
                                 kWait);
        const QUrlQuery cast(QUrl(m_renderer->currentUri()));
        QCOMPARE(cast.queryItemValue(QStringLiteral("start_ms")), startMs);
        // queryItemValue() gives an empty string both for a parameter that is absent and for one
        // that is empty. This line tells them apart: a whole file must be sent with no start_ms at
        // all.
        QCOMPARE(cast.hasQueryItem(QStringLiteral("start_ms")), !startMs.isEmpty());
        // No further wait is needed, since in UPnP the metadata travels in the same
        // SetAVTransportURI call as the address. The title is the chapter's, not the book's.
        QCOMPARE(m_renderer->currentMetadata().title, detail.chapters.at(chapter).title);
        QCOMPARE(m_renderer->currentMetadata().duration, duration);
    }

    // Each action's message on the page below, and whether the sheet closes.
    void messages_data()
    {
        QTest::addColumn<Offer>("offer");
        QTest::addColumn<QString>("button");   // under the container below
        QTest::addColumn<QString>("container");
        QTest::addColumn<QString>("fault");    // "bridge", "local", "renderer", "empty player" or none
        QTest::addColumn<QString>("text");     // "T": the track's title; "Q": the queue item's
        QTest::addColumn<bool>("prefixOnly");  // a failure: the error's text follows
        QTest::addColumn<bool>("closes");
        const QString speaker = QStringLiteral("cast-speaker-xa-study");
        const QString row = QStringLiteral("renderer");
        const QString local = QStringLiteral("cast-local-section");
        QTest::newRow("cast the track to a row")
            << Offer{.queue = 3} << "cast-row-track" << row << "" << "已投送《T》到 Stand-in Renderer" << false << false;
        QTest::newRow("cast the queue to a row")
            << Offer{.queue = 3} << "cast-row-queue" << row << "" << "已将播放队列投送到 Stand-in Renderer" << false
            << false;
        QTest::newRow("cast the track to a row, refused")
            << Offer{.queue = 3} << "cast-row-track" << row << "renderer" << "投送失败: " << true << false;
        // With no queue offered the row has its single button, which is a separate item from
        // "cast-row-track", so its failure is covered by a row of its own.
        QTest::newRow("cast the track alone to a row, refused")
            << Offer{} << "cast-row-single" << row << "renderer" << "投送失败: " << true << false;
        QTest::newRow("cast the queue to a row, refused")
            << Offer{.queue = 3} << "cast-row-queue" << row << "renderer" << "投送队列失败: " << true << false;
        QTest::newRow("push the song to a speaker")
            << Offer{} << "cast-speaker-push-song" << speaker << "" << "已推送《T》到 书房小爱" << false << true;
        QTest::newRow("push the song, refused")
            << Offer{} << "cast-speaker-push-song" << speaker << "bridge" << "推送到 书房小爱 失败: " << true << false;
        QTest::newRow("push the queue to a speaker")
            << Offer{.queue = 3} << "cast-speaker-push-queue" << speaker << "" << "已将播放队列推送到 书房小爱" << false
            << true;
        // The sheet is given no queue, yet the push succeeds: it sends the three tracks that
        // openPlayer() put into the player.
        QTest::newRow("push the player's queue (none offered)")
            << Offer{} << "cast-speaker-push-queue" << speaker << "" << "已将播放队列推送到 书房小爱" << false << true;
        // The error comes with a known text here, so it is compared in full and not by its
        // beginning. The sheet stays open, as it does after the other failures.
        QTest::newRow("push the player's queue, which is empty")
            << Offer{} << "cast-speaker-push-queue" << speaker << "empty player"
            << "投送队列失败: XiaoAiBridgeException: 播放器队列为空 (status: null)" << false << false;
        QTest::newRow("push the queue, refused")
            << Offer{.queue = 3} << "cast-speaker-push-queue" << speaker << "bridge" << "投送队列失败: " << true
            << false;
        QTest::newRow("the track on the local output")
            << Offer{} << "cast-local-play-track" << local << "" << "已投送《T》到本机 3.5mm 音频直出" << false << false;
        QTest::newRow("the track on the local output, offline")
            << Offer{} << "cast-local-play-track" << local << "local" << "投送失败: " << true << false;
        QTest::newRow("the queue item on the local output")
            << Offer{.queue = 3, .queueIndex = 1} << "cast-local-play-queue" << local << ""
            << "已投送《Q》到本机 3.5mm 音频直出" << false << false;
        // Index 7 with 3 items is clamped to 2, so the message and the server must both name
        // track(2).
        QTest::newRow("the queue item past the end: the last")
            << Offer{.queue = 3, .queueIndex = 7} << "cast-local-play-queue" << local << ""
            << "已投送《Q》到本机 3.5mm 音频直出" << false << false;
        QTest::newRow("the queue item on the local output, offline")
            << Offer{.queue = 3} << "cast-local-play-queue" << local << "local" << "投送队列失败: " << true << false;
    }
    void messages()
    {
        QFETCH(Offer, offer);
        QFETCH(QString, button);
        QFETCH(QString, container);
        QFETCH(QString, fault);
        QFETCH(QString, text);
        QFETCH(bool, prefixOnly);
        QFETCH(bool, closes);
        QVERIFY(openPlayer());
        QVERIFY(openSheet(offer));
        // The index the sheet is expected to settle on: 1 of 3 stays 1, and 7 of 3 becomes 2.
        // Without items the clamp is skipped, because its upper bound would be -1, below the lower
        // one, which std::clamp does not allow.
        const int item = offer.queue > 0 ? std::clamp(offer.queueIndex, 0, offer.queue - 1) : 0;
        // QFETCH made `text` a local copy, so the placeholders can be replaced in place. The title
        // brackets are part of the match, which leaves a lone T or Q elsewhere in a message
        // untouched.
        text.replace(QStringLiteral("《T》"), QStringLiteral("《") + track(0).title + QStringLiteral("》"));
        text.replace(QStringLiteral("《Q》"), QStringLiteral("《") + track(item).title + QStringLiteral("》"));
        // The faults are set after the sheet has opened, so that it shows its devices and buttons
        // as usual and the pressed action is what meets the failure.
        if (fault == QLatin1String("bridge")) {
            standin::XiaoAiBridge bridge = m_server->xiaoAiBridge();
            bridge.token = QStringLiteral("not-the-app's");
            m_server->setXiaoAiBridge(bridge);
        } else if (fault == QLatin1String("empty player")) {
            awaitTask(m_app->container.read(playerControllerProvider.notifier())->clearQueue(),
                      std::chrono::milliseconds(kWait));
        } else if (fault == QLatin1String("renderer")) {
            // 701: the renderer refuses the transition.
            m_renderer->setAnswer(QStringLiteral("SetAVTransportURI"), {.upnpError = 701});
        } else if (fault == QLatin1String("local")) {
            // The state is read, changed in one field and set again as a whole, which keeps its
            // other fields as they were.
            standin::LocalOutputService service = m_server->localOutput();
            service.online = false;
            m_server->setLocalOutput(service);
        }
        // The renderer's row has no fixed name to look up, so the data table uses the word
        // "renderer" for it. Other containers are found by object name.
        QQuickItem* holder = container == QLatin1String("renderer") ? rendererRow() : m_app->find(container);
        press(AppHarness::findIn(holder, button, true));
        if (prefixOnly) {
            // The longer size proves that some error text follows the prefix, without tying the
            // test to its wording. The macro is also given the current message, to show it on
            // failure.
            VELORUNE_WAIT_VERIFY2(message().startsWith(text) && message().size() > text.size(),
                                      qPrintable(message()), kWait);
        } else {
            VELORUNE_WAIT_COMPARE(message(), text, kWait);
        }
        // Closing is waited for, as it may take a moment. Staying open is checked at once, after
        // the message has appeared, so the action has already reported its result.
        if (closes)
            VELORUNE_WAIT_VERIFY(!sheetOpen(), kWait);
        else
            QVERIFY(sheetOpen());
        // For the track button no item index applies, and `item` is 0, the offered track. For the
        // queue button it is the clamped index, so this also proves that the right item was sent
        // and not just named in the message.
        if (button.startsWith(QLatin1String("cast-local-play")) && !prefixOnly)
            QCOMPARE(m_server->localOutput().title, track(item).title);
        // A refused cast plays nothing there; the renderer stays the active
        // one, connected, with no error line (a renderer reports none).
        if (fault == QLatin1String("renderer")) {
            // The refused call was the one that sets the address, so the renderer never got any
            // media and is still in the UPnP state for that.
            QCOMPARE(m_renderer->transportState(), QStringLiteral("NO_MEDIA_PRESENT"));
            QQuickItem* card = waitFor(QStringLiteral("cast-remote-card"));
            QVERIFY(card);
            QCOMPARE(badgeOf(card), QStringLiteral("已连接"));
            QVERIFY(!AppHarness::findIn(card, QStringLiteral("cast-remote-error"), true));
        }
    }

    // "尝试投送默认音箱" when the bridge lists no speaker: the bridge plays on
    // its own default, named by no id; without any speaker it refuses and
    // the sheet stays; without a track the button is not offered.
    void defaultSpeaker_data()
    {
        QTest::addColumn<bool>("withTrack");
        QTest::addColumn<bool>("hasDefault");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("closes");
        QTest::newRow("the bridge's default plays it") << true << true << "已推送《T》到默认小爱音箱" << true;
        QTest::newRow("no speaker at all") << true << false << "推送到小爱失败: " << false;
        // The text and closing columns are placeholders in this row, as the test returns before
        // reading them.
        QTest::newRow("no track: not offered") << false << true << "" << false;
    }
    void defaultSpeaker()
    {
        QFETCH(bool, withTrack);
        QFETCH(bool, hasDefault);
        QFETCH(QString, text);
        QFETCH(bool, closes);
        QVERIFY(openPlayer());
        // The bridge is busy, so the section shows without a speaker listed.
        standin::XiaoAiBridge bridge = m_server->xiaoAiBridge();
        bridge.speakers.clear();
        if (hasDefault) {
            // Selected but not listed: the bridge can choose this speaker as its default, while
            // the app gets no card for it.
            standin::XiaoAiSpeaker fallback{QStringLiteral("xa-hidden"), QStringLiteral("厨房小爱"),
                                            QStringLiteral("LX04")};
            fallback.isSelected = true;
            fallback.listed = false;
            bridge.speakers.append(fallback);
        }
        // With the list emptied, no speaker may be left named as the user's own, or the bridge
        // would have a choice other than its default.
        bridge.userDeviceId.clear();
        bridge.active = true;
        m_server->setXiaoAiBridge(bridge);
        // There is no study speaker's card to wait for in this setup, so the section's empty state
        // is waited for in its place.
        QVERIFY(openSheet(Offer{.track = withTrack}, QStringLiteral("cast-xiaoai-empty")));
        QQuickItem* empty = m_app->find(QStringLiteral("cast-xiaoai-empty"));
        QVERIFY(AppHarness::findIn(empty, QStringLiteral("cast-xiaoai-configure"), true));
        QQuickItem* push = AppHarness::findIn(empty, QStringLiteral("cast-xiaoai-push-default"), true);
        QCOMPARE(push != nullptr, withTrack);
        if (!withTrack)
            return;
        // The accessible name is compared, which is the name a screen reader would use for the
        // button.
        QCOMPARE(AppHarness::accessibleName(push), QStringLiteral("尝试投送默认音箱"));
        press(push);
        text.replace(QStringLiteral("《T》"), QStringLiteral("《") + track(0).title + QStringLiteral("》"));
        if (closes) {
            VELORUNE_WAIT_COMPARE(message(), text, kWait);
            VELORUNE_WAIT_VERIFY(!sheetOpen(), kWait);
            // Sent with no speaker named; the bridge chose its default.
            const standin::XiaoAiBridge told = m_server->xiaoAiBridge();
            // Leaving the field out and sending it empty both count as naming no speaker. The next
            // check shows the outcome: the bridge settled on the hidden default.
            QVERIFY(!told.lastPlay.contains(QStringLiteral("device_id"))
                    || told.lastPlay.value(QStringLiteral("device_id")).toString().isEmpty());
            QCOMPARE(told.statusDeviceId, QStringLiteral("xa-hidden"));
            QCOMPARE(told.currentTrack.value(QStringLiteral("id")).toString(), track(0).id);
        } else {
            VELORUNE_WAIT_VERIFY2(message().startsWith(text) && message().size() > text.size(),
                                      qPrintable(message()), kWait);
            QVERIFY(sheetOpen());
        }
    }

    // An address that gives no renderer: no message, the text stays as
    // typed and the field open; the controller keeps the failure.
    void manualAddressWithoutRenderer()
    {
        QVERIFY(openPlayer());
        QVERIFY(openSheet(Offer{}));
        press(m_app->find(QStringLiteral("cast-manual-toggle")));
        QQuickItem* field = waitFor(QStringLiteral("cast-manual-field"));
        QVERIFY(field);
        // The renderer's own origin with another path, so the request goes to a host that is
        // running, and the failure is about what is found there.
        const QString address = m_renderer->origin() + QStringLiteral("/no-such-description.xml");
        m_app->typeInto(field, address);
        field->forceActiveFocus();
        QTest::keyClick(&m_app->window, Qt::Key_Return);
        const auto controller = m_app->container.read(castControllerProvider.notifier());
        // Both conditions are needed: an error alone could be seen while the attempt still runs,
        // and the checks below are meaningful only once it is over.
        VELORUNE_WAIT_VERIFY(controller->state().error.has_value() && !controller->state().isCasting, kWait);
        // Lets events already queued run, so that a message, a cleared text or a closed field
        // would show up before their absence is checked.
        QCoreApplication::processEvents();
        QVERIFY(m_app->find(QStringLiteral("cast-manual-field")));
        QCOMPARE(textOf(field), address);
        QVERIFY2(!m_app->find(QStringLiteral("message-bar-text")), qPrintable(message()));
    }

    // The renderer's card: its badge, no error line, and a progress bar only
    // once a position or a length is known, which a renderer cannot seek.
    void remoteRendererCard()
    {
        QVERIFY(openPlayer());
        QVERIFY(openSheet(Offer{.queue = 3}));
        press(AppHarness::findIn(rendererRow(), QStringLiteral("cast-row-queue"), true));
        VELORUNE_WAIT_VERIFY(m_renderer->transportState() == QLatin1String("PLAYING"), kWait);
        QQuickItem* card = waitFor(QStringLiteral("cast-remote-card"));
        QVERIFY(card);
        // The badge follows the status the app polls, so it can lag behind the renderer's own
        // state. The short interval set in openPlayer() keeps this wait brief.
        VELORUNE_WAIT_COMPARE(badgeOf(card), QStringLiteral("正在播放"), kWait);
        QVERIFY(!AppHarness::findIn(card, QStringLiteral("cast-remote-error"), true));
        // The tracks sent carry no length and nothing has played yet.
        QCOMPARE(m_renderer->positionMs(), qint64(0));
        QVERIFY(!AppHarness::findIn(card, QStringLiteral("cast-remote-progress"), true));
        m_renderer->advanceClock(std::chrono::seconds(5));
        QQuickItem* progress = waitFor(QStringLiteral("cast-remote-progress"));
        QVERIFY(progress);
        // The bar is shown but disabled, in contrast to the AirPlay card in the next test, where
        // it must be enabled.
        QVERIFY(!progress->isEnabled());
        VELORUNE_WAIT_COMPARE(textOf(m_app->find(QStringLiteral("cast-remote-position"))), QStringLiteral("0:05"),
                                  kWait);
        // track() sets no length, so the card knows the position alone and shows dashes for the
        // rest.
        QCOMPARE(textOf(m_app->find(QStringLiteral("cast-remote-duration"))), QStringLiteral("--:--"));
    }

    // Receivers in use elsewhere say so, except the one this app plays on;
    // its card follows it, with a progress bar that seeks once a position
    // is known.
    void remoteAirPlayCard()
    {
        QVERIFY(openPlayer());
        // Both receivers begin as busy, so that after casting to one the other still serves as the
        // comparison.
        m_server->setAirPlayReceivers({{.id = QStringLiteral("r1"), .name = QStringLiteral("Kitchen"), .busy = true},
                                       {.id = QStringLiteral("r2"), .name = QStringLiteral("Hall"), .busy = true}});
        QVERIFY(openSheet(Offer{}));
        QQuickItem* list = m_app->find(QStringLiteral("cast-sheet-list"));
        QVERIFY(QTest::qWaitFor([&] { return findPrefixed(list, QStringLiteral("cast-row-airplay:r2")); }, kWait));
        // The row is looked up anew on each call, so the answer does not depend on an item kept
        // from before the list changed.
        const auto busy = [&](const QString& id) {
            return AppHarness::findIn(findPrefixed(list, QStringLiteral("cast-row-airplay:") + id),
                                      QStringLiteral("cast-row-busy"), true)
                != nullptr;
        };
        QVERIFY(busy(QStringLiteral("r1")));
        QVERIFY(busy(QStringLiteral("r2")));
        // A screen reader hears a row's name, subtitle and "使用中" as one,
        // the row cast to now as the selected one, and its button by the
        // device's name.
        const auto heard = [&](const QString& id) {
            QAccessibleInterface* row =
                QAccessible::queryAccessibleInterface(findPrefixed(list, QStringLiteral("cast-row-airplay:") + id));
            return row ? row->text(QAccessible::Name) + (row->state().selected ? QStringLiteral(" [selected]") : QString())
                       : QStringLiteral("<missing>");
        };
        QCOMPARE(heard(QStringLiteral("r1")), QStringLiteral("Kitchen HomePod mini · 127.0.0.1:7000 使用中"));
        // The visible label is the same on each row, so the description has to tell a screen
        // reader which device the button belongs to.
        QAccessibleInterface* castButton = QAccessible::queryAccessibleInterface(AppHarness::findIn(
            findPrefixed(list, QStringLiteral("cast-row-airplay:r2")), QStringLiteral("cast-row-single"), true));
        QVERIFY(castButton);
        QCOMPARE(castButton->text(QAccessible::Name), QStringLiteral("投送"));
        QCOMPARE(castButton->text(QAccessible::Description), QStringLiteral("Hall"));
        press(AppHarness::findIn(findPrefixed(list, QStringLiteral("cast-row-airplay:r1")),
                                 QStringLiteral("cast-row-single"), true));
        VELORUNE_WAIT_COMPARE(message(), QStringLiteral("已投送《") + track(0).title + QStringLiteral("》到 Kitchen"),
                                  kWait);
        QQuickItem* card = waitFor(QStringLiteral("cast-remote-card"));
        QVERIFY(card);
        // r1 is now the receiver this app plays on, so its mark has to go, while r2 keeps its own.
        // The first is waited for because it depends on the refreshed status.
        VELORUNE_WAIT_VERIFY(!busy(QStringLiteral("r1")), kWait);
        QVERIFY(busy(QStringLiteral("r2")));
        QCOMPARE(heard(QStringLiteral("r1")), QStringLiteral("Kitchen HomePod mini · 127.0.0.1:7000 [selected]"));
        QCOMPARE(heard(QStringLiteral("r2")), QStringLiteral("Hall HomePod mini · 127.0.0.1:7000 使用中"));
        VELORUNE_WAIT_COMPARE(badgeOf(card), QStringLiteral("正在播放"), kWait);
        QVERIFY(!AppHarness::findIn(card, QStringLiteral("cast-remote-error"), true));
        m_server->advanceAirPlayClock(std::chrono::seconds(3));
        QQuickItem* progress = waitFor(QStringLiteral("cast-remote-progress"));
        QVERIFY(progress);
        QVERIFY(progress->isEnabled());

        // The receiver fails: the badge and the error line say so, and the
        // card stays until "断开".
        const QString failure = QStringLiteral("AirPlay 推流中断: 接收器无响应");
        QVERIFY(m_server->failAirPlayReceiver(QStringLiteral("r1"), failure));
        // The same `card` pointer is used from here to the end of the test, so the test depends on
        // the card being kept and updated through the failure, not built again.
        VELORUNE_WAIT_COMPARE(badgeOf(card), QStringLiteral("播放错误"), kWait);
        QQuickItem* error = AppHarness::findIn(card, QStringLiteral("cast-remote-error"), true);
        QVERIFY(error);
        QCOMPARE(textOf(error), failure);
        // The line may wrap once at most, which bounds the card's height however long the
        // receiver's error is.
        QCOMPARE(error->property("maximumLineCount").toInt(), 2);
        // Played again, it clears.
        press(AppHarness::findIn(card, QStringLiteral("cast-remote-play-pause"), true));
        VELORUNE_WAIT_COMPARE(badgeOf(card), QStringLiteral("正在播放"), kWait);
        QVERIFY(!AppHarness::findIn(card, QStringLiteral("cast-remote-error"), true));
    }

    // The speaker cards' chips, by the auto-push switch and the chosen
    // speaker: with none chosen, the user's speaker and the bridge's default
    // are both targets.
    void speakerChips_data()
    {
        QTest::addColumn<bool>("autoPush");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QStringList>("study");
        QTest::addColumn<QStringList>("bedroom");
        QTest::addColumn<QStringList>("living");
        // The chips come in a fixed order: the model, then whose speaker or default it is, then
        // the state or action. With the switch off and nothing chosen, each card offers "设为首选".
        QTest::newRow("off, none chosen") << false << "" << QStringList{"LX06", "我的音箱", "设为首选"}
                                          << QStringList{"L05C", "设为首选"} << QStringList{"LX01", "默认", "设为首选"};
        // Study and living are both targets now. On the living card the target chip takes the
        // place of "默认", while the study card keeps "我的音箱" beside it.
        QTest::newRow("on, none chosen") << true << "" << QStringList{"LX06", "我的音箱", "自动推流目标"}
                                         << QStringList{"L05C", "设为推流目标"} << QStringList{"LX01", "自动推流目标"};
        QTest::newRow("off, bedroom chosen") << false << "xa-bedroom" << QStringList{"LX06", "我的音箱", "设为首选"}
                                             << QStringList{"L05C", "已选中"}
                                             << QStringList{"LX01", "默认", "设为首选"};
        // An explicit choice makes the bedroom the sole target. The living card shows "默认" again,
        // and the other two offer to become the target.
        QTest::newRow("on, bedroom chosen") << true << "xa-bedroom" << QStringList{"LX06", "我的音箱", "设为推流目标"}
                                            << QStringList{"L05C", "自动推流目标"}
                                            << QStringList{"LX01", "默认", "设为推流目标"};
    }
    void speakerChips()
    {
        QFETCH(bool, autoPush);
        QFETCH(QString, chosen);
        QFETCH(QStringList, study);
        QFETCH(QStringList, bedroom);
        QFETCH(QStringList, living);
        QVERIFY(openPlayer());
        const auto config = m_app->container.read(xiaoAiConfigProvider.notifier());
        // The choice and the switch are set before the sheet opens, so the chips are checked as
        // first shown. Without a chosen speaker the setting is left untouched.
        if (!chosen.isEmpty())
            awaitTask(config->setSelectedDevice(chosen, QStringLiteral("卧室小爱")), std::chrono::milliseconds(kWait));
        awaitTask(config->setAutoPushEnabled(autoPush), std::chrono::milliseconds(kWait));
        QVERIFY(openSheet(Offer{}));
        // openSheet() has waited for the study speaker's card alone, so the living one gets its
        // own wait before the chips are read.
        QVERIFY(waitFor(QStringLiteral("cast-speaker-xa-living")));
        QCOMPARE(chips(m_app->find(QStringLiteral("cast-speaker-xa-study"))), study);
        QCOMPARE(chips(m_app->find(QStringLiteral("cast-speaker-xa-bedroom"))), bedroom);
        QCOMPARE(chips(m_app->find(QStringLiteral("cast-speaker-xa-living"))), living);
    }

    // A drag of the local output's volume that ends at 37 leaves 37 there,
    // whatever the requests sent on the way did.
    void localVolumeDrag()
    {
        QVERIFY(openPlayer());
        QVERIFY(openSheet(Offer{}));
        QQuickItem* slider = waitFor(QStringLiteral("cast-local-volume"));
        QVERIFY(slider);
        // Waits for the output's starting volume to arrive, so that a late load cannot move the
        // thumb once the drag has begun.
        VELORUNE_WAIT_COMPARE(slider->property("value").toDouble(), 45.0, kWait);
        const qreal y = slider->height() / 2;
        // From the slider's own coordinates to the window's, in whole pixels, which is what the
        // QTest mouse functions take.
        const auto at = [&](qreal x) { return slider->mapToScene(QPointF(x, y)).toPoint(); };
        // Two pixels inside the right edge, so the press lands on the slider and the drag starts
        // far above 37.
        QTest::mousePress(&m_app->window, Qt::LeftButton, {}, at(slider->width() - 2));
        qreal x = slider->width() - 2;
        // Left pixel by pixel until the thumb reads 37, sending as it goes.
        while (x > 0 && slider->property("value").toDouble() >= 38) {
            x -= 1;
            QTest::mouseMove(&m_app->window, at(x));
        }
        // The cast to int cuts the fraction, so anything from 37 up to just under 38 passes. One
        // pixel must be worth less than one volume step for this to hold; a much narrower slider
        // would jump past 37.
        QVERIFY2(int(slider->property("value").toDouble()) == 37, qPrintable(slider->property("value").toString()));
        QTest::mouseRelease(&m_app->window, Qt::LeftButton, {}, at(x));
        // The server, the thumb and the app's held state are waited for in turn. The last line
        // reads the server again, so an earlier value from the drag that arrived late would be
        // noticed.
        VELORUNE_WAIT_COMPARE(m_server->localOutput().volume, 37, kWait);
        VELORUNE_WAIT_COMPARE(slider->property("value").toDouble(), 37.0, kWait);
        VELORUNE_WAIT_COMPARE(m_app->container.read(localOutputProvider).value()->volume, 37, kWait);
        QCOMPARE(m_server->localOutput().volume, 37);
    }

    // The volumes by keyboard: arrows a step, Page Up / Down ten, Home and
    // End the ends; each reaches the renderer or the local output.
    void slidersByKeyboard_data()
    {
        QTest::addColumn<QString>("slider");
        QTest::newRow("renderer volume") << "cast-remote-volume";
        QTest::newRow("local output volume") << "cast-local-volume";
    }
    void slidersByKeyboard()
    {
        QFETCH(QString, slider);
        const bool remote = slider == QLatin1String("cast-remote-volume");
        QQuickItem* item = volumeSlider(remote);
        QVERIFY(item);
        // Reads the volume from the device's side, so the test does not take the slider's word for
        // what was sent.
        const auto at = [&] { return remote ? m_renderer->volume() : m_server->localOutput().volume; };
        // The steps build on one another and must keep their order: Home makes the start
        // independent of the earlier volume, then 0, 10, 11, 100, 90, 89. The last two count down
        // from the end.
        const QList<QPair<Qt::Key, int>> steps{
            {Qt::Key_Home, 0}, {Qt::Key_PageUp, 10}, {Qt::Key_Right, 11}, {Qt::Key_End, 100}, {Qt::Key_PageDown, 90},
            {Qt::Key_Left, 89},
        };
        for (const auto& step : steps) {
            const int volume = step.second;
            item->forceActiveFocus();
            QTest::keyClick(&m_app->window, step.first);
            // The output and the slider must both have arrived before the next key, since each
            // expected value is counted from the one before.
            VELORUNE_WAIT_COMPARE(at(), volume, kWait);
            VELORUNE_WAIT_COMPARE(item->property("value").toDouble(), double(volume), kWait);
        }
    }

    // A volume the output does not take is told, and the slider shows what
    // the output plays. The renderer's went on showing the refused value.
    void aRefusedVolumeIsTold_data()
    {
        QTest::addColumn<QString>("slider");
        QTest::newRow("renderer volume") << "cast-remote-volume";
        QTest::newRow("local output volume") << "cast-local-volume";
    }
    void aRefusedVolumeIsTold()
    {
        QFETCH(QString, slider);
        const bool remote = slider == QLatin1String("cast-remote-volume");
        QQuickItem* item = volumeSlider(remote);
        QVERIFY(item);
        const auto at = [&] { return remote ? m_renderer->volume() : m_server->localOutput().volume; };
        item->forceActiveFocus();
        // Starts from 0 so that one arrow to the right asks for 1, and the value to fall back to
        // is known on both outputs.
        QTest::keyClick(&m_app->window, Qt::Key_Home);
        VELORUNE_WAIT_COMPARE(at(), 0, kWait);
        VELORUNE_WAIT_COMPARE(item->property("value").toDouble(), 0.0, kWait);
        if (remote) {
            // From here on the renderer answers volume changes with an error, so its volume stays
            // at the 0 set above.
            m_renderer->setAnswer(QStringLiteral("SetVolume"), {.upnpError = 501});
        } else {
            standin::LocalOutputService service = m_server->localOutput();
            // The ceiling equals the present volume, so a request for 1 goes beyond what the
            // output takes.
            service.maxVolume = 0;
            m_server->setLocalOutput(service);
        }
        // The slider still has the focus from the first key, so it is not set again.
        QTest::keyClick(&m_app->window, Qt::Key_Right);
        // The beginning of the message is enough: the rest is the error's own text, which differs
        // between the two outputs.
        VELORUNE_WAIT_VERIFY(message().startsWith(QStringLiteral("音量设置失败: ")), kWait);
        VELORUNE_WAIT_COMPARE(item->property("value").toDouble(), 0.0, kWait);
        QCOMPARE(at(), 0);
    }

    // A result that arrives after the sheet closed shows nothing.
    void noMessageAfterClosing()
    {
        QVERIFY(openPlayer());
        QVERIFY(openSheet(Offer{}));
        press(m_app->find(QStringLiteral("cast-local-play-track")));
        // Escape follows the press with no wait for the result in between, so that the sheet is on
        // its way out when the answer arrives.
        QTest::keyClick(&m_app->window, Qt::Key_Escape);
        VELORUNE_WAIT_VERIFY(!sheetOpen(), kWait);
        // The local output reloads its status once the play has ended.
        const QString title = track(0).title;
        // The lambda is called inside the macro's expression, so the state is read afresh on each
        // try. The value is tested first, as the status may not be loaded at that moment.
        VELORUNE_WAIT_VERIFY(
            [&] {
                const auto held = m_app->container.read(localOutputProvider);
                return held.value() && held.value()->title == title;
            }(),
            kWait);
        // The app has the result by now. Running the queued events gives a message the chance to
        // appear, without which the last check would prove little.
        QCoreApplication::processEvents();
        QCOMPARE(m_server->localOutput().title, title);
        QVERIFY2(!m_app->find(QStringLiteral("message-bar-text")), qPrintable(message()));
    }
};

// Makes the class known to the shared test runner. The .moc include after it is needed because a
// Q_OBJECT class is declared in this .cpp and not in a header.
VELORUNE_TEST_CLASS(CastDeviceSheetActionsTest)
#include "cast_device_sheet_actions_test.moc"
