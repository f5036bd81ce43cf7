// The audiobook presentation of the desktop's media controls: the current
// chapter as the desktop shows it, and in audiobook mode the buttons and
// seeks reaching the audiobook player (chapters, 30 s jumps, seeks within
// the chapter).

#include "../audiobooks/audiobook_player_fixture.h"
#include "core/network/media_access_token.h"
#include "core/state/provider_container.h"
#include "features/audiobooks/application/audiobook_player_controller.h"
#include "features/system_media/application/system_media_controller.h"
#include "features/system_media/application/system_media_providers.h"
#include "support/await_task.h"
#include "support/test_registry.h"
#include "system_media_fixture.h"

#include <QTest>
#include <QUrlQuery>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// Builds a small audiobook in memory and checks its system media presentation at two levels.
// AudiobookPresentationTest hands ready-made playback states straight to
// buildAudiobookSystemMediaState and audiobookArtist, with no player running.
// AudiobookSystemMediaWiringTest opens the same book in an AudiobookPlayerController over a fake
// backend, switches to audiobook mode and follows both directions: player state out to the
// recording platform, button presses and seeks back in. Results there arrive through the event
// loop, so they are polled.
AudiobookChapter chapter(const QString& title, const QString& trackId, qint64 startMs, qint64 trackMs)
{
    AudiobookChapter chapter;
    chapter.title = title;
    chapter.trackId = trackId;
    chapter.startMs = startMs;
    chapter.durationMs = trackMs;
    return chapter;
}

// Three ten-minute chapters on one track.
AudiobookDetail book(const QString& author = QStringLiteral("Ann"), const QString& narrator = QStringLiteral("Ben"))
{
    AudiobookDetail detail;
    // The title is padded on purpose: the presentation has to trim it before using it as the
    // album.
    detail.book = {.id = QStringLiteral("b1"), .title = QStringLiteral(" The Long Road "), .author = author, .narrator = narrator};
    // Each chapter carries the length of the whole track, 1800000 ms, not its own. A chapter's own
    // length follows from the starts: 600000 - 0 for the first, and 1800000 - 1200000 for the
    // last, which has no successor.
    detail.chapters = {chapter(QStringLiteral("One"), QStringLiteral("t1"), 0, 1800000),
                       chapter(QStringLiteral("  "), QStringLiteral("t1"), 600000, 1800000),
                       chapter(QStringLiteral("Three"), QStringLiteral("t1"), 1200000, 1800000)};
    return detail;
}

// The position counts from the start of the track, as the player reports it, not from the start of
// the chapter. Out-of-range chapter indexes are stored unchecked, which nothingWithoutAChapter
// relies on.
AudiobookPlaybackState at(int chapterIndex, qint64 trackPositionMs, bool playing = true)
{
    AudiobookPlaybackState state;
    state.detail = book();
    state.chapterIndex = chapterIndex;
    state.position = milliseconds(trackPositionMs);
    state.duration = 1800s;
    state.isPlaying = playing;
    return state;
}

const QString kBase = QStringLiteral("https://books.example/");

} // namespace

class AudiobookPresentationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The token and its endpoints are static, so they would otherwise carry over into the next
    // test.
    void cleanup() { MediaAccessToken::resetForTesting(); }

    void theCurrentChapterIsPresented()
    {
        MediaAccessToken::resetForTesting();
        // The cover URL is expected to carry the media token, so the server it points to is
        // registered as an endpoint first.
        MediaAccessToken::useServerEndpoints({kBase});
        MediaAccessToken::setMediaToken(QStringLiteral("media-secret"));
        const auto shown = buildAudiobookSystemMediaState(kBase, true, at(0, 90000));
        QVERIFY(shown);
        QCOMPARE(shown->title, QStringLiteral("One"));
        QCOMPARE(shown->artist, std::optional<QString>(QStringLiteral("Ann · Ben")));
        QCOMPARE(shown->album, std::optional<QString>(QStringLiteral("The Long Road")));
        QCOMPARE(shown->status, QStringLiteral("playing"));
        QCOMPARE(shown->positionMs, 90000);
        // The chapter's length, 600000 ms up to the start of the next one, and not the 1800000 ms
        // of the track.
        QCOMPARE(shown->durationMs, 600000);
        // Being 90 s into the first chapter does not enable the previous button; there has to be
        // an earlier chapter.
        QVERIFY(!shown->canSkipPrevious);
        QVERIFY(shown->canSkipNext);
        QCOMPARE(shown->mediaKind, QStringLiteral("audiobook"));
        QCOMPARE(shown->playbackMode, QStringLiteral("sequential"));
        QCOMPARE(shown->currentLyric, QString());
        QVERIFY(shown->lyricsAboveTitle);
        const QUrl cover(*shown->artworkUri);
        QCOMPARE(cover.path(), QStringLiteral("/api/v1/books/b1/cover"));
        QCOMPARE(QUrlQuery(cover).queryItemValue(QStringLiteral("access_token")), QStringLiteral("media-secret"));
    }

    void aChapterInTheMiddle()
    {
        // 660000 ms into the track is 60000 ms into the chapter that starts at 600000, which is
        // the position expected below.
        AudiobookPlaybackState state = at(1, 660000, false);
        // Loading wins over the paused state when the status is chosen: isPlaying is false here,
        // yet the status reads "loading".
        state.isLoading = true;
        const auto shown = buildAudiobookSystemMediaState(kBase, false, state);
        QVERIFY(shown);
        // A blank chapter title.
        QCOMPARE(shown->title, QStringLiteral("未命名章节"));
        QCOMPARE(shown->positionMs, 60000);
        QCOMPARE(shown->status, QStringLiteral("loading"));
        QVERIFY(shown->isLoading);
        QVERIFY(shown->canSkipPrevious);
        QVERIFY(shown->canSkipNext);
        // Index 2 is the last of the three chapters, so there is nothing to skip to.
        QVERIFY(!buildAudiobookSystemMediaState(kBase, false, at(2, 0))->canSkipNext);
    }

    void nothingWithoutAChapter_data()
    {
        QTest::addColumn<int>("chapterIndex");
        QTest::addColumn<bool>("withBook");
        QTest::newRow("no book") << -1 << false;
        QTest::newRow("index before the chapters") << -1 << true;
        // Valid indexes are 0 to 2, so 3 is the first one past the end.
        QTest::newRow("index after the chapters") << 3 << true;
    }
    void nothingWithoutAChapter()
    {
        QFETCH(int, chapterIndex);
        QFETCH(bool, withBook);
        // at() fills in a book for each row; the row without one drops it again afterwards.
        AudiobookPlaybackState state = at(chapterIndex, 0);
        if (!withBook)
            state.detail.reset();
        QCOMPARE(buildAudiobookSystemMediaState(kBase, false, state), std::nullopt);
    }

    // Names are trimmed and joined with a middle dot, and a blank one takes the separator with it.
    // An empty artist column stands for nullopt, since the field is left out rather than sent as
    // an empty string.
    void artistLine_data()
    {
        QTest::addColumn<QString>("author");
        QTest::addColumn<QString>("narrator");
        QTest::addColumn<QString>("artist");
        QTest::newRow("both") << " Ann " << "Ben" << "Ann · Ben";
        QTest::newRow("a blank narrator") << "Ann" << "   " << "Ann";
        QTest::newRow("the narrator alone") << "" << "Ben" << "Ben";
        QTest::newRow("neither") << " " << "" << "";
    }
    void artistLine()
    {
        QFETCH(QString, author);
        QFETCH(QString, narrator);
        QFETCH(QString, artist);
        const AudiobookDetail detail = book(author, narrator);
        QCOMPARE(audiobookArtist(detail.book),
                 artist.isEmpty() ? std::nullopt : std::optional<QString>(artist));
    }

    // A bad server address costs the cover alone; the rest of the presentation is still built.
    void anUnusableBaseUrlGivesNoCover()
    {
        const auto shown = buildAudiobookSystemMediaState(QStringLiteral("not a url at all"), false, at(0, 0));
        QVERIFY(shown);
        QCOMPARE(shown->artworkUri, std::nullopt);
    }
};

// In audiobook mode, over the audiobook player itself.
class AudiobookSystemMediaWiringTest : public QObject {
    Q_OBJECT

    std::shared_ptr<RecordingSystemMediaPlatform> platform;
    // The world gets a pointer to this clock, so the clock has to outlive it; cleanup() drops the
    // world while the clock stays.
    FakeWallClock clock;
    std::shared_ptr<AudiobookPlayerController> books;
    std::unique_ptr<SystemMediaWorld> world;
    // The subscription keeps the controller's provider listened to for the whole test; its
    // callback has nothing to do.
    std::optional<ProviderSubscription> host;

    // The latest update, or a default state before the first one, so that polling can start before
    // anything has been published.
    SystemMediaState shown() const
    {
        const QList<SystemMediaState> updates = platform->updates();
        return updates.isEmpty() ? SystemMediaState{} : updates.last();
    }
    AudiobookPlaybackState state() { return world->container->read(audiobookPlayerProvider); }

private Q_SLOTS:
    void init()
    {
        platform = std::make_shared<RecordingSystemMediaPlatform>();
        clock = FakeWallClock{};
        books = std::make_shared<AudiobookPlayerController>(scriptedAudiobookPlayerDependencies(
            std::make_shared<FakeAudioPlayerBackend>(), std::make_shared<ScriptedAudiobookApi>()));
        // A local copy, so that the override's lambda captures the shared pointer itself and not
        // the test object.
        const auto player = books;
        world = std::make_unique<SystemMediaWorld>(
            platform, &clock, std::vector<Override>{audiobookPlayerProvider.overrideWith([player] { return player; })});
        // The player's provider holds it from here on.
        world->container->read(audiobookPlayerProvider);
        host = world->container->listen(systemMediaControllerProvider,
                                        [](const std::shared_ptr<SystemMediaController>*,
                                           const std::shared_ptr<SystemMediaController>&) {});
    }

    void cleanup()
    {
        // Taken down in reverse order: the subscription belongs to the world's container and goes
        // before it.
        host.reset();
        world.reset();
        books.reset();
    }

    void switchingToAudiobooksPresentsTheChapterAtOnce()
    {
        // The book is opened while the mode is not yet audiobook, so the switch itself has to
        // bring out the chapter that is already loaded.
        awaitTask(books->open(book(), 0, 30000));
        world->setMode(PlayerMode::audiobook);
        QTRY_COMPARE(shown().mediaKind, QStringLiteral("audiobook"));
        QCOMPARE(shown().title, QStringLiteral("One"));
        QCOMPARE(shown().positionMs, 30000);

        // A new chapter is shown as soon as the player moves to it.
        awaitTask(books->next());
        QTRY_COMPARE(shown().title, QStringLiteral("未命名章节"));
        QCOMPARE(shown().positionMs, 0);
    }

    void buttonsAndSeeksReachTheAudiobookPlayer()
    {
        // The third argument is a track position: 700000 ms is 100 s into the chapter that starts
        // at 600000.
        awaitTask(books->open(book(), 1, 600000 + 100000));
        world->setMode(PlayerMode::audiobook);
        QTRY_COMPARE(shown().mediaKind, QStringLiteral("audiobook"));

        // Primary jumps back 30 s, from 100 s to 70 s. The two secondary presses below each jump
        // ahead 30 s, giving 130 s, so the second must build on the result of the first.
        platform->press(SystemMediaAction::primaryCustom);
        QTRY_COMPARE(state().chapterPosition(), microseconds(70s));
        platform->press(SystemMediaAction::secondaryCustom);
        platform->press(SystemMediaAction::secondaryCustom);
        QTRY_COMPARE(state().chapterPosition(), microseconds(130s));

        // Seeks land within the chapter, 250 ms before its end at most.
        platform->requestSeek(20min);
        QTRY_COMPARE(state().chapterPosition(), microseconds(599750ms));
        // A position alone reaches the desktop at most every 750 ms.
        clock.advance(1s);
        platform->requestSeek(42s);
        QTRY_COMPARE(state().chapterPosition(), microseconds(42s));
        QTRY_COMPARE(shown().positionMs, 42000);

        platform->press(SystemMediaAction::pause);
        QTRY_VERIFY(!state().isPlaying);
        QTRY_COMPARE(shown().status, QStringLiteral("paused"));
        platform->press(SystemMediaAction::next);
        QTRY_COMPARE(state().chapterIndex, 2);
        // Pressed twice without waiting in between: both must count, taking the index from 2 to 0.
        platform->press(SystemMediaAction::previous);
        platform->press(SystemMediaAction::previous);
        QTRY_COMPARE(state().chapterIndex, 0);
        QTRY_COMPARE(shown().title, QStringLiteral("One"));
        platform->press(SystemMediaAction::play);
        QTRY_VERIFY(state().isPlaying);
        // The music player heard nothing of it.
        QCOMPARE(world->player->calls, QStringList());
    }
};

VELORUNE_TEST_CLASS(AudiobookPresentationTest)
VELORUNE_TEST_CLASS(AudiobookSystemMediaWiringTest)
#include "system_media_audiobook_test.moc"
