// The audiobook player with libmpv (null output) against the stand-in on
// 127.0.0.1: chapters of a shared track through timestamp streams, a seek
// through a new stream, progress and listening time through the outbox,
// an old server, and a pause while the server is away.

#include "core/network/http/http_client.h"
#include "core/network/media_access_token.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/state/provider_container.h"
#include "features/audiobooks/application/audiobook_outbox.h"
#include "features/audiobooks/application/audiobook_player_controller.h"
#include "features/audiobooks/data/audiobook_api.h"
#include "features/playback/data/media_kit_audio_player_backend.h"
#include "support/await_task.h"
#include "support/low_port_standin.h"
#include "support/test_registry.h"

#include <QPointer>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono;
using namespace std::chrono_literals;
using velorune::standin::StandinServer;

namespace {

const QString kPlaybackBook = QStringLiteral("ab-shared");
const QString kSharedStream = QStringLiteral("/api/v1/tracks/abt-shared/stream");
const QString kLongStream = QStringLiteral("/api/v1/tracks/abt-long/stream");
// About two seconds of the stand-in's 128 kbit/s MP3.
constexpr qint64 kTwoSecondsOfMp3 = 32000;

qint64 playbackMs(microseconds value)
{
    return duration_cast<milliseconds>(value).count();
}

} // namespace

class AudiobookPlaybackTest : public QObject {
    Q_OBJECT

    std::unique_ptr<StandinServer> server;
    QString token;
    std::shared_ptr<HttpClient> client;
    std::shared_ptr<AudiobookApi> api;
    std::shared_ptr<InMemorySharedPreferences> preferences;
    std::shared_ptr<AudiobookOutbox> outbox;
    std::unique_ptr<ProviderContainer> container;

    std::shared_ptr<AudiobookPlayerController> player() { return container->read(audiobookPlayerProvider.notifier()); }
    AudiobookPlaybackState state() { return container->read(audiobookPlayerProvider); }
    AudiobookDetail book() { return awaitTask(api->book(kPlaybackBook)); }
    QList<standin::RecordedRequest> streams() { return server->requestsTo(kSharedStream); }
    QList<standin::RecordedRequest> progressReports()
    {
        return server->requestsTo(QStringLiteral("/api/v1/me/books/ab-shared/progress"));
    }

private Q_SLOTS:
    void init()
    {
        standin::StandinOptions options;
        options.audiobooks = true;
        // Room for ten skips of 30 s.
        options.longAudiobookSeconds = 400;
        server = startLowPortStandin(options);
        QVERIFY(server->addUser(QStringLiteral("ann"), QStringLiteral("secret")));
        token = server->issueToken(QStringLiteral("ann"));
        MediaAccessToken::resetForTesting();
        MediaAccessToken::useServerEndpoints({server->baseUrl()});
        MediaAccessToken::useSession(server->baseUrl(), token);

        HttpClientOptions clientOptions;
        clientOptions.baseUrl = server->baseUrl();
        clientOptions.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
        client = std::make_shared<HttpClient>(std::move(clientOptions));
        api = std::make_shared<DioAudiobookApi>(client);
        const PlaybackServerSession session{.baseUrl = server->baseUrl(),
                                            .token = token,
                                            .scopeKey = QStringLiteral("ann"),
                                            .username = QStringLiteral("ann"),
                                            .accountBaseUrl = server->baseUrl()};
        preferences = InMemorySharedPreferences::create();
        outbox = std::make_shared<AudiobookOutbox>(preferences, std::make_shared<HttpClient>(),
                                                   [session] { return std::optional<PlaybackServerSession>(session); });

        auto backend = std::make_shared<MediaKitAudioPlayerBackend>(MediaKitAudioPlayerBackend::createPlayer(
            QStringLiteral("null")));
        AudiobookPlayerDependencies deps;
        deps.api = [api = api] { return api; };
        deps.backend = backend;
        deps.reportProgress = [box = outbox](AudiobookProgressReport report) {
            return box->reportProgress(report.bookId, report.trackId, report.positionMs, report.durationMs);
        };
        deps.recordListening = [box = outbox](AudiobookListeningEvent event) {
            return box->recordListening(std::move(event));
        };
        deps.unsentProgress = [box = outbox] { return audiobookUnsentReports(box->currentStore()); };
        deps.resolveBaseUrl = [url = server->baseUrl()] { return url + QStringLiteral("/"); };
        const QPointer<MediaPlayer> mpv = backend->player();
        deps.applyRate = [mpv](double rate) -> QCoro::Task<void> {
            if (mpv)
                mpv->setRate(rate);
            co_return;
        };
        container = std::make_unique<ProviderContainer>(std::vector<Override>{audiobookPlayerProvider.overrideWith(
            [deps] { return std::make_shared<AudiobookPlayerController>(deps); })});
        container->read(audiobookPlayerProvider);
    }

    void cleanup()
    {
        container.reset();
        preferences->clearFailures();
        outbox->dispose();
        outbox.reset();
        server.reset();
        MediaAccessToken::resetForTesting();
    }

    void aSharedTrackMovesToTheNextChapterThroughANewStream()
    {
        awaitTask(player()->open(book(), 0));
        QTRY_VERIFY_WITH_TIMEOUT(state().chapterIndex == 1 && !state().isSeeking
                                     && playbackMs(state().position) >= 3000,
                                 20000);
        const QList<standin::RecordedRequest> requests = streams();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.first().queryValue(QStringLiteral("seek_nonce")), QStringLiteral("1"));
        QVERIFY(requests.first().queryValue(QStringLiteral("start_ms")).isEmpty());
        const standin::RecordedRequest second = requests.last();
        QStringList keys;
        for (const auto& [key, value] : second.query)
            keys.append(key);
        QCOMPARE(keys, QStringList({"seek_nonce", "start_ms", "transcode", "bitrate", "access_token"}));
        QCOMPARE(second.queryValue(QStringLiteral("seek_nonce")), QStringLiteral("2"));
        QCOMPARE(second.queryValue(QStringLiteral("start_ms")), QStringLiteral("3000"));
        QCOMPARE(second.carriedToken(), token);
        QVERIFY(second.header(QStringLiteral("authorization")).isEmpty());
        QVERIFY(state().isTranscoding);

        // A report for each new 5-second bucket: the first position of each
        // chapter, then 5 s into the track (the outbox may replace an unsent
        // position by a newer one, and the chapter's end reports too).
        QTRY_VERIFY_WITH_TIMEOUT(playbackMs(state().position) >= 5200, 20000);
        const auto reported = [this](qint64 from, qint64 to) {
            for (const auto& request : progressReports()) {
                const qint64 at = QJsonDocument::fromJson(request.body).object().value(QStringLiteral("position_ms")).toInteger();
                if (at >= from && at < to)
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(reported(5000, 6000), 10000);
        QVERIFY(reported(0, 3000));
        QVERIFY(reported(3000, 5000));
        // The time heard in the first chapter is booked to it.
        QTRY_VERIFY_WITH_TIMEOUT(!server->requestsTo(AudiobookApiPaths::listeningEvents).isEmpty(), 10000);
        const QJsonObject event = QJsonDocument::fromJson(server->requestsTo(AudiobookApiPaths::listeningEvents).first().body)
                                      .object()
                                      .value(QStringLiteral("events"))
                                      .toArray()
                                      .first()
                                      .toObject();
        QCOMPARE(event.value(QStringLiteral("chapter_index")).toInteger(), 0);
        QVERIFY(event.value(QStringLiteral("listened_ms")).toInteger() >= 1000);
    }

    // A transcoded stream sent without a length that breaks off ends like a
    // finished one; well before the chapter's end it is a break: the stream
    // opens again at the place reached, the chapter plays on and only its
    // real end moves to the next.
    void aBrokenStreamIsOpenedAgainWhereItBroke()
    {
        server->setAudiobookTranscodedStreams(true);
        server->setFault(QStringLiteral("GET"), kLongStream,
                         standin::Fault{.cutAfterBytes = kTwoSecondsOfMp3, .cut = standin::Fault::Cut::close,
                                        .withoutLength = true, .times = 1});
        awaitTask(player()->open(awaitTask(api->book(QStringLiteral("ab-long"))), 0, 2000));
        QTRY_VERIFY_WITH_TIMEOUT(server->requestsTo(kLongStream).size() >= 2, 20000);
        QCOMPARE(state().chapterIndex, 0);
        const qint64 reopenedAt = server->requestsTo(kLongStream).at(1).queryValue(QStringLiteral("start_ms")).toLongLong();
        QVERIFY2(reopenedAt >= 3000 && reopenedAt < 6000, qPrintable(QString::number(reopenedAt)));
        QTRY_VERIFY_WITH_TIMEOUT(state().chapterIndex == 0 && playbackMs(state().position) >= reopenedAt + 1500, 20000);
        QVERIFY(state().isPlaying);
        QVERIFY(!state().error);
    }

    // Broken again and again, the chapter fails where it broke: nothing
    // moves on (the long chapter would pause at its end), and the place is
    // kept for the next play.
    void aStreamThatKeepsBreakingFailsInPlace()
    {
        server->setAudiobookTranscodedStreams(true);
        server->setFault(QStringLiteral("GET"), kLongStream,
                         standin::Fault{.cutAfterBytes = kTwoSecondsOfMp3, .cut = standin::Fault::Cut::close,
                                        .withoutLength = true});
        awaitTask(player()->open(awaitTask(api->book(QStringLiteral("ab-long"))), 1, 12000));
        QTRY_VERIFY_WITH_TIMEOUT(state().error.has_value(), 30000);
        QCOMPARE(state().error, std::optional<QString>(QStringLiteral("章节音频在结束前中断，请检查网络连接")));
        QCOMPARE(state().chapterIndex, 1);
        QVERIFY(!state().isPlaying);
        QSet<QString> openings; // the player's own, whatever libmpv asked besides
        for (const auto& request : server->requestsTo(kLongStream))
            openings.insert(request.queryValue(QStringLiteral("seek_nonce")));
        QCOMPARE(openings.size(), 3);
        const qint64 kept = playbackMs(state().position);
        QVERIFY2(kept > 13000 && kept < 25000, qPrintable(QString::number(kept)));
    }

    void aSeekOpensANewStream()
    {
        awaitTask(player()->open(book(), 1, std::nullopt, false));
        QTRY_VERIFY_WITH_TIMEOUT(!state().isSeeking, 10000);
        awaitTask(player()->seekChapter(1500ms));
        QTRY_VERIFY_WITH_TIMEOUT(!state().isSeeking, 10000);
        QCOMPARE(playbackMs(state().chapterPosition()) / 100, 15);
        const QList<standin::RecordedRequest> requests = streams();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.last().queryValue(QStringLiteral("seek_nonce")), QStringLiteral("2"));
        QCOMPARE(requests.last().queryValue(QStringLiteral("start_ms")), QStringLiteral("4500"));
        QVERIFY(!state().isPlaying);
    }

    void anOldServerCannotStartInsideATrack()
    {
        server->setAudiobookSeekStream(false);
        awaitTask(player()->open(book(), 1));
        QCOMPARE(state().error, std::optional<QString>(QStringLiteral(
                                    "无法播放当前章节：服务端版本过旧，无法使用快速跳转，请先升级服务端")));
        QVERIFY(!state().isPlaying);
        QVERIFY(streams().isEmpty());
    }

    void aPauseWhileTheServerIsAwayReachesItLater()
    {
        AudiobookDetail detail = book();
        awaitTask(player()->open(detail, 3));
        QTRY_VERIFY_WITH_TIMEOUT(playbackMs(state().position) >= 1200, 10000);
        server->stop();
        awaitTask(player()->pause());
        // The pause ended once its report was stored on the device.
        const std::optional<AudiobookOutboxEntry> stored = awaitTask(outbox->unsentProgress(kPlaybackBook));
        QVERIFY(stored);
        QCOMPARE(stored->trackId, QStringLiteral("abt-extra"));
        QString error;
        QVERIFY2(server->start(&error), qPrintable(error));
        outbox->kick();
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const auto progress = awaitTask(api->progress(kPlaybackBook));
                // A stream that played on past the pause is reopened paused
                // and may report once more, a little later.
                return progress && progress->currentTrackId == QStringLiteral("abt-extra")
                    && progress->positionMs >= stored->positionMs && progress->positionMs < stored->positionMs + 2000;
            }(),
            20000);
    }

    // A place the device could not store (its write failed) is not taken as
    // reported: the next pause, or the close, stores it, and it goes out.
    void aPlaceThatWasNotStoredIsStoredNextTime_data()
    {
        QTest::addColumn<bool>("close");
        QTest::newRow("a second pause") << false;
        QTest::newRow("the close") << true;
    }
    void aPlaceThatWasNotStoredIsStoredNextTime()
    {
        QFETCH(bool, close);
        const auto serverPlace = [this] {
            return awaitTask(api->progress(kPlaybackBook)).value_or(AudiobookProgress{}).positionMs;
        };
        awaitTask(player()->open(book(), 3));
        QTRY_VERIFY_WITH_TIMEOUT(playbackMs(state().position) >= 1200, 10000);
        awaitTask(player()->pause());
        QTRY_VERIFY_WITH_TIMEOUT(serverPlace() > 0 && !awaitTask(outbox->unsentProgress(kPlaybackBook)), 10000);
        const qint64 first = serverPlace();

        // A seek while paused reports its place; that write fails.
        const QString key =
            ListeningOutboxScope(server->baseUrl(), QStringLiteral("ann")).storageKey(AudiobookOutboxStore::keyPrefix);
        preferences->failWritesTo(key);
        awaitTask(player()->seekChapter(2800ms));
        QTRY_VERIFY_WITH_TIMEOUT(!state().isSeeking && !state().isLoading, 10000);
        QVERIFY(!awaitTask(outbox->unsentProgress(kPlaybackBook)));
        preferences->clearFailures();
        const qint64 moved = playbackMs(state().position);
        QVERIFY2(moved > first + 1000, qPrintable(QString::number(moved)));
        if (close)
            container.reset();
        else
            awaitTask(player()->pause());
        QTRY_COMPARE_WITH_TIMEOUT(serverPlace(), moved, 10000);
    }

    // This device's first report of a chapter reaches the server 3 s late,
    // after the pause place was made, and is dated then: the pause place
    // still goes out over it, and a refresh while it waits to leave does not
    // move the paused player back.
    void aLateReportDoesNotOutrankThePausePlace()
    {
        const QString path = QStringLiteral("/api/v1/me/books/ab-long/progress");
        const auto requestsOf = [&](const char* method) {
            const QList<standin::RecordedRequest> all = server->requestsTo(path);
            return std::count_if(all.cbegin(), all.cend(), [&](const standin::RecordedRequest& request) {
                return request.method == QLatin1String(method);
            });
        };
        server->setFault(QStringLiteral("PUT"), path, standin::Fault{.delay = 3000ms, .times = 1});
        awaitTask(player()->open(awaitTask(api->book(QStringLiteral("ab-long"))), 0));
        QTRY_COMPARE_WITH_TIMEOUT(requestsOf("PUT"), 1, 10000);
        // The next look at the server's place (the pause place's, once the
        // late report has been answered) waits there.
        const qsizetype looks = requestsOf("GET");
        server->setFault(QStringLiteral("GET"), path, standin::Fault{.delay = 3000ms, .times = 1});
        const qint64 first = QJsonDocument::fromJson(server->requestsTo(path).last().body)
                                 .object()
                                 .value(QStringLiteral("position_ms"))
                                 .toInteger();
        QTRY_VERIFY_WITH_TIMEOUT(playbackMs(state().position) >= first + 1500, 10000);
        awaitTask(player()->pause());
        const std::optional<AudiobookOutboxEntry> pending = awaitTask(outbox->unsentProgress(QStringLiteral("ab-long")));
        QVERIFY(pending);
        const qint64 paused = pending->positionMs;
        QVERIFY(paused > first + 1000 && paused < 5000); // no other report between the two
        QTRY_VERIFY_WITH_TIMEOUT(requestsOf("GET") > looks, 10000);
        QCOMPARE(awaitTask(api->progress(QStringLiteral("ab-long")))->positionMs, first);
        const qsizetype openings = server->requestsTo(kLongStream).size();
        awaitTask(player()->refreshRemoteProgress());
        QVERIFY2(std::abs(playbackMs(state().position) - paused) < 1000,
                 qPrintable(QString::number(playbackMs(state().position))));
        QCOMPARE(server->requestsTo(kLongStream).size(), openings);

        outbox->kick();
        QTRY_COMPARE_WITH_TIMEOUT(awaitTask(api->progress(QStringLiteral("ab-long")))->positionMs, paused, 20000);
        QVERIFY(!awaitTask(outbox->unsentProgress(QStringLiteral("ab-long"))));
    }

    // The listener skips 30 s again and again while the server holds the
    // report of where they began: when that report lands, after every skip,
    // the server (and so every other device) still ends at the last place.
    void skipsWhileAReportIsHeldEndAtTheLastPlace_data()
    {
        QTest::addColumn<int>("skips");
        QTest::newRow("one skip") << 1;
        QTest::newRow("ten skips") << 10;
    }
    void skipsWhileAReportIsHeldEndAtTheLastPlace()
    {
        QFETCH(int, skips);
        const QString book = QStringLiteral("ab-long");
        const QString path = QStringLiteral("/api/v1/me/books/ab-long/progress");
        const auto puts = [&] {
            const QList<standin::RecordedRequest> all = server->requestsTo(path);
            return std::count_if(all.cbegin(), all.cend(),
                                 [](const standin::RecordedRequest& request) { return request.method == u"PUT"; });
        };
        server->setFault(QStringLiteral("PUT"), path, standin::Fault{.held = true, .times = 1});
        awaitTask(player()->open(awaitTask(api->book(book)), 1, 20000, false));
        QTRY_COMPARE_WITH_TIMEOUT(puts(), 1, 10000);
        for (int i = 0; i < skips; ++i) {
            awaitTask(player()->skip(30s));
            QTRY_VERIFY_WITH_TIMEOUT(!state().isSeeking && !state().isLoading, 10000);
        }
        const std::optional<AudiobookOutboxEntry> last = awaitTask(outbox->unsentProgress(book));
        QVERIFY(last);
        QVERIFY2(last->positionMs >= 20000 + skips * 30000 - 1000, qPrintable(QString::number(last->positionMs)));
        QCOMPARE(puts(), 1);

        QSignalSpy drained(outbox.get(), &AudiobookOutbox::drained);
        server->releaseHeldRequests();
        QTRY_VERIFY_WITH_TIMEOUT(drained.count() > 0 && !awaitTask(outbox->unsentProgress(book)), 20000);
        QCOMPARE(awaitTask(api->progress(book))->positionMs, last->positionMs);
    }
};

VELORUNE_TEST_CLASS(AudiobookPlaybackTest)
#include "audiobook_playback_test.moc"
