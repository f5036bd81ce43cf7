// Time from asking the music player for a track to hearing it: from the
// selection to the first "playing" state with a position above zero, over
// loopback from the stand-in server (a separate process) with libmpv's null
// audio output; side by side with the mpv command-line player opening the
// same stream URLs (over its JSON IPC, so both players are already running).
// The two players take turns, so both see the same load on a busy machine.
// Prints both medians of 20 runs and their ratio (target <= 1.2), then the
// process's CPU time per minute of playback with no window (target < 1 %),
// over one long track, beside the mpv program's on the same stream. With
// --offline-stores the player first asks the offline resolver over stores of
// 5 000 downloads and 250 cached tracks (none of the played ones), as a
// signed-in player does before it streams.
// The audiobook player likewise: from opening the second chapter of a book
// whose chapters share one track (a stream that begins at the chapter's
// offset) to its first confirmed position, beside the mpv program on the
// same URL; medians of 20 runs and their ratio (target <= 1.2); then its CPU
// time per minute of playback of a long chapter that begins inside its
// track (target < 1 %), beside the mpv program's on the same stream.

#include "bench_support.h"
#include "offline_bench_stores.h"
#include "features/offline/application/offline_providers.h"
#include "features/offline/data/offline_cache_names.h"
#include "features/offline/data/offline_cache_repository.h"
#include "features/offline/data/offline_file_system.h"
#include "core/network/http/http_client.h"
#include "core/network/media_access_token.h"
#include "core/state/state.h"
#include "features/audiobooks/application/audiobook_player_controller.h"
#include "features/audiobooks/data/audiobook_api.h"
#include "features/playback/application/player_controller.h"
#include "features/playback/data/media_kit_audio_player_backend.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

using namespace velorune;
using namespace std::chrono;
using namespace std::chrono_literals;

using namespace velorune::bench;

namespace {

constexpr double kRatioTarget = 1.2;
constexpr double kNextRatioTarget = 1.1;
constexpr double kCpuTargetPercent = 1.0;

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds another process has used so far (user and system).
double childCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The fields after the command name, which is in parentheses.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// What this process and the mpv program (when given) used while the event
// loop ran for `playSeconds`, and the minutes that took.
struct CpuUse {
    double ours = 0;
    double mpv = 0;
    double minutes = 0;
};

CpuUse cpuWhilePlaying(int playSeconds, std::optional<qint64> mpvProcess)
{
    const double before = processCpuSeconds();
    const double mpvBefore = mpvProcess ? childCpuSeconds(*mpvProcess) : 0;
    QElapsedTimer playing;
    playing.start();
    QEventLoop idle;
    QTimer::singleShot(seconds(playSeconds), &idle, &QEventLoop::quit);
    idle.exec();
    return {processCpuSeconds() - before, mpvProcess ? childCpuSeconds(*mpvProcess) - mpvBefore : 0,
            double(playing.elapsed()) / 60000.0};
}

// The CPU figure against its target, then the mpv program's beside it.
void printCpuUse(const char* prefix, const CpuUse& use, bool withMpv, const char* interruption)
{
    const double percent = 100.0 * use.ours / (use.minutes * 60.0);
    std::printf("%sCPU time per minute of playback: %.2f s (%.2f %% of a core; target < %.0f %%: %s)%s\n", prefix,
                use.ours / use.minutes, percent, kCpuTargetPercent, verdict(percent < kCpuTargetPercent), interruption);
    if (withMpv)
        std::printf("  mpv program on the same stream: %.2f s (%.2f %% of a core)\n", use.mpv / use.minutes,
                    100.0 * use.mpv / (use.minutes * 60.0));
}

bool startServer(QProcess& process, QString& baseUrl, const QString& program, const QString& dataDir,
                 int longTrackSeconds, bool fullLength)
{
    process.setProgram(program);
    QStringList arguments{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--demo"),
                          QStringLiteral("--data-dir"), dataDir, QStringLiteral("--long-track"),
                          QString::number(longTrackSeconds), QStringLiteral("--long-book"),
                          QString::number(longTrackSeconds)};
    if (fullLength)
        arguments.append(QStringLiteral("--full-length"));
    process.setArguments(arguments);
    process.start();
    if (!process.waitForStarted(5000))
        return false;
    const QRegularExpression address(QStringLiteral("server at (http://127\\.0\\.0\\.1:[0-9]+)"));
    QByteArray output;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        process.waitForReadyRead(200);
        output += process.readAllStandardOutput();
        const auto match = address.match(QString::fromUtf8(output));
        if (match.hasMatch()) {
            baseUrl = match.captured(1);
            return true;
        }
    }
    return false;
}

// The mpv program, driven over its JSON IPC socket.
class MpvCli {
public:
    bool start(const QString& socketPath, const QString& audioOutput)
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("mpv"));
        if (program.isEmpty())
            return false;
        m_process.setProgram(program);
        m_process.setArguments({QStringLiteral("--idle=yes"), QStringLiteral("--ao=") + audioOutput, QStringLiteral("--no-video"),
                                QStringLiteral("--no-config"), QStringLiteral("--really-quiet"),
                                QStringLiteral("--input-ipc-server=") + socketPath});
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return false;
        if (!waitUntil(
                [&] {
                    m_socket.connectToServer(socketPath);
                    return m_socket.waitForConnected(50);
                },
                10000))
            return false;
        QObject::connect(&m_socket, &QLocalSocket::readyRead, [this] { read(); });
        startObserving();
        return true;
    }

    ~MpvCli()
    {
        if (m_process.state() != QProcess::NotRunning) {
            send(QJsonArray{QStringLiteral("quit")});
            if (!m_process.waitForFinished(3000))
                m_process.kill();
        }
    }

    // Milliseconds from the load command to the first position above zero.
    std::optional<double> timeToPlaying(const QString& url)
    {
        m_position = 0;
        m_loaded = false;
        QElapsedTimer clock;
        clock.start();
        send(QJsonArray{QStringLiteral("loadfile"), url, QStringLiteral("replace")});
        if (!waitUntil([&] { return m_loaded && m_position > 0; }, 10000))
            return std::nullopt;
        return double(clock.nsecsElapsed()) / 1e6;
    }

    // Milliseconds from "playlist-next" to the first position above zero of
    // the file after the one playing (`next`, appended to the playlist first).
    std::optional<double> timeToNext(const QString& current, const QString& next)
    {
        if (!timeToPlaying(current))
            return std::nullopt;
        send(QJsonArray{QStringLiteral("loadfile"), next, QStringLiteral("append")});
        m_position = 0;
        m_loaded = false;
        QElapsedTimer clock;
        clock.start();
        send(QJsonArray{QStringLiteral("playlist-next")});
        if (!waitUntil([&] { return m_loaded && m_position > 0; }, 10000))
            return std::nullopt;
        return double(clock.nsecsElapsed()) / 1e6;
    }

    void stop() { send(QJsonArray{QStringLiteral("stop")}); }
    void startObserving() { send(QJsonArray{QStringLiteral("observe_property"), 1, QStringLiteral("time-pos")}); }
    // No more position messages: reading them would count against this process.
    void stopObserving() { send(QJsonArray{QStringLiteral("unobserve_property"), 1}); }
    qint64 processId() const { return m_process.processId(); }

private:
    void send(const QJsonArray& command)
    {
        m_socket.write(QJsonDocument(QJsonObject{{QStringLiteral("command"), command}}).toJson(QJsonDocument::Compact)
                       + "\n");
        m_socket.flush();
    }

    void read()
    {
        m_buffer += m_socket.readAll();
        qsizetype end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            const QJsonObject message = QJsonDocument::fromJson(m_buffer.left(end)).object();
            m_buffer.remove(0, end + 1);
            const QString event = message.value(QStringLiteral("event")).toString();
            if (event == QStringLiteral("start-file"))
                m_loaded = true;
            if (event == QStringLiteral("property-change") && m_loaded)
                m_position = message.value(QStringLiteral("data")).toDouble();
        }
    }

    QProcess m_process;
    QLocalSocket m_socket;
    QByteArray m_buffer;
    double m_position = 0;
    bool m_loaded = false;
};

Track trackFor(const QString& id, int seconds = 3)
{
    Track track;
    track.id = id;
    track.title = id;
    track.extension = QStringLiteral("wav");
    track.durationSeconds = seconds;
    return track;
}

// The audiobook player over libmpv's null output, in a container of its own.
// Its progress reports and listening events go straight to the server (the
// application stores them on the device first and sends them from there).
struct BenchAudiobookPlayer {
    BenchAudiobookPlayer(const QString& baseUrl, const QString& token)
    {
        HttpClientOptions options;
        options.baseUrl = baseUrl;
        options.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
        api = std::make_shared<DioAudiobookApi>(std::make_shared<HttpClient>(std::move(options)));
        backend = std::make_shared<MediaKitAudioPlayerBackend>(
            MediaKitAudioPlayerBackend::createPlayer(QStringLiteral("null")));
        AudiobookPlayerDependencies deps;
        deps.api = [held = api] { return std::shared_ptr<AudiobookApi>(held); };
        deps.backend = backend;
        deps.resolveBaseUrl = [baseUrl] { return baseUrl; };
        deps.reportProgress = [held = api](AudiobookProgressReport report) {
            return held->saveProgress(report.bookId, report.trackId, report.positionMs, report.durationMs);
        };
        deps.recordListening = [held = api](AudiobookListeningEvent event) {
            return held->sendListeningEvent(std::move(event));
        };
        container = std::make_unique<ProviderContainer>(std::vector<Override>{
            overrideWith(audiobookPlayerProvider, [deps] { return std::make_shared<AudiobookPlayerController>(deps); })});
        player = container->read(audiobookPlayerProvider.notifier());
    }

    AudiobookPlaybackState state() const { return container->read(audiobookPlayerProvider); }
    // Playing the chapter, its stream's position confirmed.
    bool confirmed(int chapterIndex) const
    {
        const AudiobookPlaybackState now = state();
        return now.chapterIndex == chapterIndex && !now.isSeeking && now.isPlaying && !now.error;
    }

    std::shared_ptr<DioAudiobookApi> api;
    std::shared_ptr<MediaKitAudioPlayerBackend> backend;
    std::unique_ptr<ProviderContainer> container;
    std::shared_ptr<AudiobookPlayerController> player;
};

// The audiobook player's time from opening a chapter inside a shared track to
// its first confirmed position, taking turns with the mpv program on the
// same stream address. False when a run never played.
bool measureAudiobookOpening(const QString& baseUrl, const QString& token, int runs, MpvCli* mpv)
{
    BenchAudiobookPlayer books(baseUrl, token);
    const AudiobookDetail book = run(books.api->book(QStringLiteral("ab-shared")));
    const auto player = books.player;
    const auto confirmed = [&books] { return books.confirmed(1); };
    std::vector<double> ours;
    std::vector<double> theirs;
    for (int i = 0; i <= runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        run(player->open(book, 1));
        if (!waitUntil(confirmed, 10000)) {
            std::fprintf(stderr, "player_startup_bench: audiobook run %d never played\n", i);
            return false;
        }
        const double elapsed = double(clock.nsecsElapsed()) / 1e6;
        run(player->pause());
        if (i > 0)
            ours.push_back(elapsed);
        if (mpv) {
            const QString url = QStringLiteral("%1/api/v1/tracks/abt-shared/stream?seek_nonce=%2&start_ms=3000&"
                                               "transcode=aac&bitrate=128k&access_token=%3")
                                    .arg(baseUrl)
                                    .arg(1000 + i)
                                    .arg(token);
            const auto mpvElapsed = mpv->timeToPlaying(url);
            if (!mpvElapsed) {
                std::fprintf(stderr, "player_startup_bench: mpv audiobook run %d never played\n", i);
                return false;
            }
            if (i > 0)
                theirs.push_back(*mpvElapsed);
            mpv->stop();
        }
    }
    player->dispose();
    const double oursMs = median(ours);
    std::printf("audiobook: open of a chapter inside a shared track to its first confirmed position, median of %d "
                "runs\n",
                runs);
    std::printf("  audiobook player:   %8.1f ms\n", oursMs);
    if (!theirs.empty()) {
        const double theirsMs = median(theirs);
        const double ratio = theirsMs > 0 ? oursMs / theirsMs : 0;
        std::printf("  mpv program:        %8.1f ms\n", theirsMs);
        std::printf("  ratio:              %8.2f (target <= %.1f: %s)\n", ratio, kRatioTarget,
                    ratio <= kRatioTarget ? "met" : "MISSED");
    }
    std::fflush(stdout);
    return true;
}

// The audiobook player's CPU time per minute of playback with nothing shown:
// the long book's second chapter (a stream that begins inside its track),
// counted from its first confirmed position on, while the mpv program plays
// the same stream. False when it never played.
bool measureAudiobookPlayback(const QString& baseUrl, const QString& token, int playSeconds, MpvCli* mpv)
{
    BenchAudiobookPlayer books(baseUrl, token);
    const AudiobookDetail book = run(books.api->book(QStringLiteral("ab-long")));
    run(books.player->open(book, 1));
    if (!waitUntil([&books] { return books.confirmed(1); }, 10000)) {
        std::fprintf(stderr, "player_startup_bench: the long audiobook chapter never played\n");
        return false;
    }
    if (mpv) {
        mpv->startObserving();
        const QString url = QStringLiteral("%1/api/v1/tracks/abt-long/stream?seek_nonce=1&start_ms=10000&"
                                           "transcode=aac&bitrate=128k&access_token=%2")
                                .arg(baseUrl, token);
        if (!mpv->timeToPlaying(url))
            std::fprintf(stderr, "player_startup_bench: mpv never played the long audiobook chapter\n");
        mpv->stopObserving();
    }
    int enginePositions = 0;
    int published = 0;
    QObject counting;
    QObject::connect(books.backend->player(), &MediaPlayer::positionChanged, &counting, [&] { ++enginePositions; });
    const auto subscription = books.container->listen(
        audiobookPlayerProvider, [&published](const AudiobookPlaybackState*, const AudiobookPlaybackState&) {
            ++published;
        });
    const CpuUse use = cpuWhilePlaying(playSeconds, mpv ? std::optional<qint64>(mpv->processId()) : std::nullopt);
    printCpuUse("audiobook: ", use, mpv != nullptr, books.confirmed(1) ? "" : " (the chapter did not play throughout)");
    if (mpv)
        mpv->stop();
    std::printf("  positions per second from the engine: %.1f, player states published: %.1f\n",
                enginePositions / (use.minutes * 60.0), published / (use.minutes * 60.0));
    std::fflush(stdout);
    run(books.player->pause());
    books.player->dispose();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Time to first sound of the music player, and its idle cost."));
    parser.addHelpOption();
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Openings per player."),
                                        QStringLiteral("count"), QStringLiteral("20"));
    const QCommandLineOption secondsOption(QStringLiteral("seconds"),
                                           QStringLiteral("Playback measured for the CPU figure."),
                                           QStringLiteral("seconds"), QStringLiteral("60"));
    const QCommandLineOption storesOption(QStringLiteral("offline-stores"),
                                          QStringLiteral("Ask the offline resolver over large stores first."));
    parser.addOption(runsOption);
    parser.addOption(secondsOption);
    const QCommandLineOption outputOption(QStringLiteral("audio-output"),
                                          QStringLiteral("The audio output of the music player and the mpv program "
                                                         "(e.g. pulse, with PULSE_SERVER naming a sound server)."),
                                          QStringLiteral("name"), QStringLiteral("null"));
    parser.addOption(storesOption);
    parser.addOption(outputOption);
    const QCommandLineOption fullLengthOption(
        QStringLiteral("full-length"), QStringLiteral("Every track as long as its record says (minutes), as the demo has them."));
    parser.addOption(fullLengthOption);
    parser.process(app);
    const int runs = std::max(1, parser.value(runsOption).toInt());
    const int playSeconds = std::max(5, parser.value(secondsOption).toInt());
    // Long enough to play through the whole measurement without a reopen.
    const int longTrackSeconds = playSeconds + 60;

    std::printf("load average at start: %s\n", qPrintable(loadAverage()));
    QTemporaryDir dataDir;
    QProcess serverProcess;
    QString baseUrl;
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/standin-server");
    if (!dataDir.isValid() || !startServer(serverProcess, baseUrl, program, dataDir.path(), longTrackSeconds,
                                             parser.isSet(fullLengthOption))) {
        std::fprintf(stderr, "player_startup_bench: cannot start %s\n", qPrintable(program));
        return 1;
    }

    HttpClientOptions signInOptions;
    signInOptions.baseUrl = baseUrl;
    HttpClient signIn(signInOptions);
    const QJsonValue credentials = QJsonObject{{"username", "demo"}, {"password", "demo"}};
    const HttpResponse session = run(signIn.post(QStringLiteral("/api/v1/auth/login"), HttpBody(credentials)));
    const QString token = session.json().toObject().value(QLatin1String("token")).toString();
    MediaAccessToken::useSession(baseUrl, token);
    MediaAccessToken::useServerEndpoints({baseUrl});
    const QStringList ids{QStringLiteral("t1"), QStringLiteral("t2"), QStringLiteral("t3")};
    // The stand-in's long track follows its five short ones.
    const QString longId = QStringLiteral("t6");
    const auto streamUrl = [&](const QString& id) {
        return QStringLiteral("%1/api/v1/tracks/%2/stream?access_token=%3").arg(baseUrl, id, token);
    };

    PlayerControllerDependencies deps;
    const auto backend =
        std::make_shared<MediaKitAudioPlayerBackend>(MediaKitAudioPlayerBackend::createPlayer(parser.value(outputOption)));
    deps.backend = backend;
    deps.serverBaseUrl = [baseUrl] { return baseUrl; };
    QTemporaryDir storesDir;
    if (parser.isSet(storesOption)) {
        const OfflineCacheScope scope(QStringLiteral("primary"), QStringLiteral("bench"),
                                      QStringLiteral("https://music.example.org"), QStringLiteral("server-1"));
        const QString root = storesDir.filePath(QStringLiteral("downloads"));
        const QString cacheRoot = joinOfflinePath(root, QStringLiteral("playback-cache"));
        buildOfflineBenchStore(joinOfflinePath(root, scope.cacheKey()), scope, 5000, 4096, true);
        buildOfflineBenchStore(joinOfflinePath(cacheRoot, scope.cacheKey()), scope, 250, 4096, true, QStringLiteral("cached-"));
        const auto fs = std::make_shared<LocalOfflineFileSystem>();
        const auto storeAt = [&scope, fs](const QString& at) {
            const auto held = std::make_shared<OfflineCacheRepository>(at, scope, fs);
            return [held]() -> QCoro::Task<std::shared_ptr<OfflineCacheRepository>> { co_return held; };
        };
        deps.offlineSourceResolver = std::make_shared<CompositeOfflinePlaybackSourceResolver>(
            QList<std::shared_ptr<OfflinePlaybackSourceResolver>>{
                std::make_shared<CachedOfflinePlaybackSourceResolver>(storeAt(root)),
                std::make_shared<CachedOfflinePlaybackSourceResolver>(storeAt(cacheRoot))});
        std::printf("offline stores: 5000 downloads and 250 cached, asked before every stream\n");
    }
    deps.isLan = [] { return true; };
    deps.resolveTracksByIds = [longId, longTrackSeconds](QStringList wanted) -> QCoro::Task<QList<Track>> {
        QList<Track> tracks;
        for (const QString& id : wanted)
            tracks.append(id == longId ? trackFor(id, longTrackSeconds) : trackFor(id));
        co_return tracks;
    };
    ProviderContainer container(
        {overrideWith(playerControllerProvider, [deps] { return std::make_shared<PlayerController>(deps); })});
    const auto player = container.read(playerControllerProvider.notifier());
    const auto playingWithPosition = [&container] {
        return container.read(playerControllerProvider).isPlaying()
               && container.read(playbackPositionProvider) > microseconds(0);
    };

    QTemporaryDir socketDir;
    MpvCli mpv;
    const bool haveMpv =
        socketDir.isValid() && mpv.start(socketDir.filePath(QStringLiteral("mpv.sock")), parser.value(outputOption));

    // Where our time goes: until the selection returns, until the engine
    // starts loading the file, until it plays, until its first position.
    QElapsedTimer clock;
    std::optional<double> engineLoading;
    std::optional<double> enginePlaying;
    std::optional<double> enginePosition;
    const auto sinceStart = [&clock] { return double(clock.nsecsElapsed()) / 1e6; };
    QObject marks;
    QObject::connect(backend->player(), &MediaPlayer::bufferingChanged, &marks, [&](bool buffering) {
        if (buffering && !engineLoading)
            engineLoading = sinceStart();
    });
    QObject::connect(backend->player(), &MediaPlayer::playingChanged, &marks, [&](bool playing) {
        if (playing && engineLoading && !enginePlaying)
            enginePlaying = sinceStart();
    });
    QObject::connect(backend->player(), &MediaPlayer::positionChanged, &marks, [&](milliseconds position) {
        if (position > 0ms && enginePlaying && !enginePosition)
            enginePosition = sinceStart();
    });
    std::vector<double> selected, loading, playingAt, positionAt;

    // The players take turns; the first opening of each is a warm-up (it
    // pays for loading codecs).
    std::vector<double> ours;
    std::vector<double> theirs;
    for (int i = 0; i <= runs; ++i) {
        const QString id = ids.at(i % ids.size());
        engineLoading.reset();
        enginePlaying.reset();
        enginePosition.reset();
        clock.start();
        run(player->select(trackFor(id)));
        const double selectReturned = sinceStart();
        if (!waitUntil(playingWithPosition, 10000)) {
            std::fprintf(stderr, "player_startup_bench: run %d never played\n", i);
            return 1;
        }
        if (i > 0) {
            ours.push_back(sinceStart());
            selected.push_back(selectReturned);
            loading.push_back(engineLoading.value_or(0));
            playingAt.push_back(enginePlaying.value_or(0));
            positionAt.push_back(enginePosition.value_or(0));
        }
        if (haveMpv) {
            const auto elapsed = mpv.timeToPlaying(streamUrl(id));
            if (!elapsed) {
                std::fprintf(stderr, "player_startup_bench: mpv run %d never played\n", i);
                return 1;
            }
            if (i > 0)
                theirs.push_back(*elapsed);
        }
    }
    run(player->stop());
    if (haveMpv)
        mpv.stop();

    const double oursMs = median(ours);
    std::printf("time to first playing position, median of %d runs\n", runs);
    std::printf("  player over libmpv: %8.1f ms\n", oursMs);
    std::printf("    (medians from the selection: it returns %.1f ms, the engine loads the file %.1f ms, "
                "plays %.1f ms, reports a position %.1f ms)\n",
                median(selected), median(loading), median(playingAt), median(positionAt));
    if (!theirs.empty()) {
        const double theirsMs = median(theirs);
        const double ratio = theirsMs > 0 ? oursMs / theirsMs : 0;
        std::printf("  mpv program:        %8.1f ms\n", theirsMs);
        std::printf("  ratio:              %8.2f (target <= %.1f: %s)\n", ratio, kRatioTarget,
                    ratio <= kRatioTarget ? "met" : "MISSED");
    } else {
        std::printf("  mpv program:        not run (install the mpv package)\n");
    }
    std::fflush(stdout);

    // Next: the queue's following track, from the request to its first
    // position, beside the mpv program's "playlist-next" to the same URL.
    {
        run(player->setQueueTrackIds(ids, ids.first()));
        if (!waitUntil(playingWithPosition, 10000)) {
            std::fprintf(stderr, "player_startup_bench: the queue never played\n");
            return 1;
        }
        std::vector<double> oursNext;
        std::vector<double> theirsNext;
        std::vector<double> nextLoading, nextPlaying;
        for (int i = 0; i <= runs; ++i) {
            const PlaybackState before = container.read(playerControllerProvider);
            const int at = before.currentIndex;
            const QString target = ids.at((at + 1) % ids.size());
            const auto nextPlays = [&] {
                const PlaybackState now = container.read(playerControllerProvider);
                return now.currentTrack && now.currentTrack->id == target && now.isPlaying()
                       && container.read(playbackPositionProvider) > microseconds(0);
            };
            engineLoading.reset();
            enginePlaying.reset();
            enginePosition.reset();
            clock.start();
            run(player->next());
            if (!waitUntil(nextPlays, 10000)) {
                std::fprintf(stderr, "player_startup_bench: next run %d never played\n", i);
                return 1;
            }
            if (i > 0) {
                oursNext.push_back(sinceStart());
                nextLoading.push_back(engineLoading.value_or(0));
                nextPlaying.push_back(enginePlaying.value_or(0));
            }
            if (haveMpv) {
                const auto elapsed = mpv.timeToNext(streamUrl(ids.at(at)), streamUrl(target));
                if (!elapsed) {
                    std::fprintf(stderr, "player_startup_bench: mpv next run %d never played\n", i);
                    return 1;
                }
                if (i > 0)
                    theirsNext.push_back(*elapsed);
                mpv.stop();
            }
        }
        run(player->stop());
        const double oursMs = median(oursNext);
        std::printf("next: from the request to the next track's first position, median of %d runs\n", runs);
        std::printf("  player over libmpv: %8.1f ms\n", oursMs);
        std::printf("    (medians from the request: the engine loads the file %.1f ms, plays %.1f ms)\n",
                    median(nextLoading), median(nextPlaying));
        if (!theirsNext.empty()) {
            const double theirsMs = median(theirsNext);
            const double ratio = theirsMs > 0 ? oursMs / theirsMs : 0;
            std::printf("  mpv playlist-next:  %8.1f ms\n", theirsMs);
            std::printf("  ratio:              %8.2f (target <= %.1f: %s)\n", ratio, kNextRatioTarget,
                        ratio <= kNextRatioTarget ? "met" : "MISSED");
        }
        std::fflush(stdout);
    }

    if (!measureAudiobookOpening(baseUrl, token, runs, haveMpv ? &mpv : nullptr))
        return 1;

    // Idle cost: one long track playing with nothing shown, counted from its
    // first position on; the mpv program plays the same stream meanwhile.
    run(player->setQueueTrackIds({longId}, longId));
    if (!waitUntil(playingWithPosition, 10000)) {
        std::fprintf(stderr, "player_startup_bench: the long track never played\n");
        return 1;
    }
    if (haveMpv && !mpv.timeToPlaying(streamUrl(longId)))
        std::fprintf(stderr, "player_startup_bench: mpv never played the long track\n");
    if (haveMpv)
        mpv.stopObserving();
    // How often the engine reports a position, and how many reach the player.
    int enginePositions = 0;
    int relayedPositions = 0;
    QObject counting;
    QObject::connect(backend->player(), &MediaPlayer::positionChanged, &counting, [&] { ++enginePositions; });
    QObject::connect(backend.get(), &AudioPlayerBackend::positionChanged, &counting, [&] { ++relayedPositions; });
    const CpuUse use = cpuWhilePlaying(playSeconds, haveMpv ? std::optional<qint64>(mpv.processId()) : std::nullopt);
    const PlaybackState after = container.read(playerControllerProvider);
    const bool reopened = !after.currentTrack || after.currentTrack->id != longId || !after.isPlaying();
    printCpuUse("", use, haveMpv, reopened ? " (the long track did not play throughout)" : "");
    std::printf("  positions per second from the engine: %.1f, passed on to the player: %.1f\n",
                enginePositions / (use.minutes * 60.0), relayedPositions / (use.minutes * 60.0));
    std::fflush(stdout);
    run(player->stop());
    player->dispose();
    if (!measureAudiobookPlayback(baseUrl, token, playSeconds, haveMpv ? &mpv : nullptr))
        return 1;
    std::printf("load average at end: %s\n", qPrintable(loadAverage()));
    serverProcess.terminate();
    serverProcess.waitForFinished(3000);
    return 0;
}
