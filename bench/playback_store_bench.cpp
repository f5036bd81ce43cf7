// What the player's stores cost while music plays: the music player (libmpv,
// null output) plays one long track of a 100 000-track queue from the
// stand-in server for a minute, its queue and resume point kept on disk as
// the application keeps them. Prints the bytes the process wrote in that
// minute (target under 1 MB) and the longest time the event loop was held
// (target: no write over 20 ms on it, so no hold over 20 ms), what setting
// the queue wrote and how long it held the event loop (the first play, with
// libmpv starting on a pool thread; target under 20 ms), and the hold of setting another long queue while the
// track plays (target under 20 ms). --single-file keeps everything in the one
// preferences file instead, for comparison.

#include "bench_support.h"
#include "core/network/http/http_client.h"
#include "core/network/media_access_token.h"
#include "core/platform/storage/json_file_shared_preferences.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "core/state/state.h"
#include "features/playback/application/player_controller.h"
#include "features/playback/data/media_kit_audio_player_backend.h"
#include "features/playback/data/playback_data_store.h"
#include "features/playback/data/queue_repository.h"
#include "features/playback/data/shared_preferences_playback_resume_repository.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <clocale>
#include <cstdio>
#include <exception>
#include <optional>
#include <type_traits>

using namespace velorune;
using namespace std::chrono;
using namespace std::chrono_literals;

using namespace velorune::bench;

namespace {

constexpr double kBytesTarget = 1024.0 * 1024.0;
constexpr double kHoldTargetMs = 20.0;

// Bytes this process has handed to write() so far (all files, pipes and
// sockets: an upper bound of what the stores wrote).
qint64 bytesWritten()
{
    QFile file(QStringLiteral("/proc/self/io"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

qint64 folderBytes(const QString& path)
{
    qint64 total = 0;
    QDirIterator files(path, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
        total += QFileInfo(files.next()).size();
    return total;
}

bool startServer(QProcess& process, QString& baseUrl, const QString& program, const QString& dataDir, int seconds)
{
    process.setProgram(program);
    process.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--demo"),
                          QStringLiteral("--data-dir"), dataDir, QStringLiteral("--long-track"),
                          QString::number(seconds)});
    process.start();
    if (!process.waitForStarted(5000))
        return false;
    const QRegularExpression address(QStringLiteral("server at (http://127\\.0\\.0\\.1:[0-9]+)"));
    QByteArray output;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 20000) {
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

Track trackFor(const QString& id, int seconds)
{
    Track track;
    track.id = id;
    track.title = QStringLiteral("Track ") + id;
    track.artist = QStringLiteral("Artist");
    track.album = QStringLiteral("Album");
    track.extension = QStringLiteral("wav");
    track.durationSeconds = seconds;
    return track;
}

// The event loop's longest hold: a 5 ms timer's lateness.
class HoldMeter : public QObject {
public:
    HoldMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const double since = double(m_clock.nsecsElapsed()) / 1e6;
            m_clock.restart();
            const double held = since - 5.0;
            longest = std::max(longest, held);
            if (held > kHoldTargetMs)
                ++over;
        });
    }
    void start()
    {
        longest = 0;
        over = 0;
        m_clock.start();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }

    double longest = 0;
    int over = 0;

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("What the player's queue and resume stores write while playing."));
    parser.addHelpOption();
    const QCommandLineOption secondsOption(QStringLiteral("seconds"), QStringLiteral("Playback measured."),
                                           QStringLiteral("seconds"), QStringLiteral("60"));
    const QCommandLineOption tracksOption(QStringLiteral("tracks"), QStringLiteral("Tracks in the queue."),
                                          QStringLiteral("count"), QStringLiteral("100000"));
    const QCommandLineOption singleFileOption(QStringLiteral("single-file"),
                                              QStringLiteral("Keep the player's data in the preferences file."));
    parser.addOptions({secondsOption, tracksOption, singleFileOption});
    parser.process(app);
    const int playSeconds = std::max(5, parser.value(secondsOption).toInt());
    const int queueLength = std::max(2, parser.value(tracksOption).toInt());
    const bool singleFile = parser.isSet(singleFileOption);
    const int longTrackSeconds = playSeconds + 60;

    QTemporaryDir serverDir;
    QTemporaryDir dataDir;
    QProcess serverProcess;
    QString baseUrl;
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/standin-server");
    if (!serverDir.isValid() || !dataDir.isValid()
        || !startServer(serverProcess, baseUrl, program, serverDir.path(), longTrackSeconds)) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(program));
        return 1;
    }
    HttpClientOptions signInOptions;
    signInOptions.baseUrl = baseUrl;
    HttpClient signIn(signInOptions);
    const QJsonValue credentials = QJsonObject{{"username", "demo"}, {"password", "demo"}};
    const HttpResponse session = run(signIn.post(QStringLiteral("/api/v1/auth/login"), HttpBody(credentials)));
    MediaAccessToken::useSession(baseUrl, session.json().toObject().value(QLatin1String("token")).toString());
    MediaAccessToken::useServerEndpoints({baseUrl});

    // The stand-in's long track follows its five short ones; the rest of the
    // queue are records the player never opens.
    const QString longId = QStringLiteral("t6");
    QList<Track> queue{trackFor(longId, longTrackSeconds)};
    for (int i = 1; i < queueLength; ++i)
        queue.append(trackFor(QStringLiteral("q%1").arg(i), 200));

    const auto preferences =
        JsonFileSharedPreferences::open(dataDir.filePath(QStringLiteral("Velorune/shared_preferences.json")));
    ProviderContainer stores({overrideWithValue(sharedPreferencesProvider,
                                                std::static_pointer_cast<SharedPreferences>(preferences))});
    const std::shared_ptr<SharedPreferences> store =
        singleFile ? std::static_pointer_cast<SharedPreferences>(preferences) : stores.read(playbackDataStoreProvider);

    PlayerControllerDependencies deps;
    const auto backend =
        std::make_shared<MediaKitAudioPlayerBackend>(MediaKitAudioPlayerBackend::createPlayer(QStringLiteral("null")));
    deps.backend = backend;
    deps.queueRepository = std::make_shared<SharedPreferencesQueueRepository>(store);
    deps.playbackResumeRepository = std::make_shared<SharedPreferencesPlaybackResumeRepository>(store);
    deps.serverBaseUrl = [baseUrl] { return baseUrl; };
    deps.isLan = [] { return true; };
    deps.resolveTracksByIds = [queue](QStringList wanted) -> QCoro::Task<QList<Track>> {
        QList<Track> found;
        for (const QString& id : wanted) {
            if (id == queue.first().id)
                found.append(queue.first());
            else
                found.append(trackFor(id, 200));
        }
        co_return found;
    };
    ProviderContainer container(
        {overrideWith(playerControllerProvider, [deps] { return std::make_shared<PlayerController>(deps); })});
    const auto player = container.read(playerControllerProvider.notifier());
    run(player->switchPersistenceScope(QStringLiteral("bench-scope")));

    HoldMeter meter;
    meter.start();
    const qint64 beforeQueue = bytesWritten();
    run(player->setQueue(queue, 0));
    QElapsedTimer waited;
    waited.start();
    while (!(container.read(playerControllerProvider).isPlaying()
             && container.read(playbackPositionProvider) > microseconds(0))
           && waited.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (!container.read(playerControllerProvider).isPlaying()) {
        std::fprintf(stderr, "the long track did not start\n");
        return 1;
    }
    // Let the first resume point (with the whole queue) land.
    QTimer::singleShot(6000, &app, &QCoreApplication::quit);
    app.exec();
    const qint64 queueBytes = bytesWritten() - beforeQueue;
    const double queueHold = meter.longest;

    // Another long queue while the track plays (it stays the current one):
    // what the queue itself costs, libmpv already running.
    QList<Track> again{queue.first()};
    for (int i = 1; i < queueLength; ++i)
        again.append(trackFor(QStringLiteral("r%1").arg(i), 200));
    meter.start();
    run(player->setQueue(again, 0));
    // Its first resume point carries the new queue's ids: it lands before
    // the steady playback is measured, as the first one did.
    QTimer::singleShot(6000, &app, &QCoreApplication::quit);
    app.exec();
    const double againHold = meter.longest;

    meter.start();
    const qint64 before = bytesWritten();
    QTimer::singleShot(seconds(playSeconds), &app, &QCoreApplication::quit);
    app.exec();
    meter.stop();
    const qint64 written = bytesWritten() - before;
    const double perMinute = double(written) * 60.0 / playSeconds;

    std::printf("layout: %s\n", singleFile ? "one preferences file" : "the player's data in files of their own");
    std::printf("queue of %d tracks set (the first play, libmpv starting): %.1f KB written, longest event-loop hold "
                "%.1f ms (target: under %.0f ms) %s\n",
                queueLength, double(queueBytes) / 1024.0, queueHold, kHoldTargetMs,
                queueHold <= kHoldTargetMs ? "ok" : "OVER");
    std::printf("libmpv's start (loading, creating, initialising it) took %lld ms on a pool thread\n",
                static_cast<long long>(backend->player()->startDuration().count()));
    std::printf("queue of %d tracks set again while playing: longest event-loop hold %.1f ms (target: under %.0f ms) %s\n",
                queueLength, againHold, kHoldTargetMs, againHold <= kHoldTargetMs ? "ok" : "OVER");
    std::printf("playback of %d s: %.1f KB written (%.1f KB per minute; target under %.0f KB) %s\n", playSeconds,
                double(written) / 1024.0, perMinute / 1024.0, kBytesTarget / 1024.0,
                perMinute < kBytesTarget ? "ok" : "OVER");
    std::printf("longest event-loop hold while playing: %.1f ms, %d over %.0f ms (target: none) %s\n", meter.longest,
                meter.over, kHoldTargetMs, meter.over == 0 ? "ok" : "OVER");
    std::printf("stored: preferences file %.1f KB, player's files %.1f KB\n",
                double(QFileInfo(preferences->path()).size()) / 1024.0,
                singleFile ? 0.0 : double(folderBytes(dataDir.filePath(QStringLiteral("Velorune/playback")))) / 1024.0);

    player->dispose();
    serverProcess.terminate();
    serverProcess.waitForFinished(5000);
    return 0;
}
