// The gap a listener hears between two tracks of a queue: the music player
// over libmpv plays the stand-in's short demo tracks one after another into
// a private sound server's null sink, whose monitor is recorded (parec), and
// the digital silence between the first sound and the last is counted; the
// mpv program plays the same stream URLs as a playlist (its default gapless
// setting) into the same sink, the two taking turns. Prints the median silence
// per track change of each and the difference (target: within 10 ms of mpv's).
// Needs the Debian packages pulseaudio, pulseaudio-utils (parec) and mpv.

#include "bench_support.h"
#include "core/network/http/http_client.h"
#include "core/network/media_access_token.h"
#include "core/state/state.h"
#include "features/playback/application/player_controller.h"
#include "features/playback/data/media_kit_audio_player_backend.h"
#include "features/tracks/data/tracks_api.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <functional>
#include <vector>

using namespace velorune;
using namespace velorune::bench;
using namespace std::chrono;

namespace {

// Applies to the player's median minus mpv's, in one direction only: a player with less silence
// than mpv gives a negative difference and passes.
constexpr double kGapTargetMs = 10.0;
// Shared by the null sink, the recorder and the conversion from frames to milliseconds. The three
// must agree: a recorder at another rate would have the sound resampled, and zero samples might
// not stay exactly zero.
constexpr int kRate = 44100;
// Shorter runs of zero samples are the tracks' own fades passing zero.
constexpr int kMinimumRunFrames = kRate / 1000;

// Lets the event loop run for a while.
void settle(int ms)
{
    // A nested loop rather than a sleep, so signals are still delivered during the wait, among
    // them the recorder's output and the player's events.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A sound server of the run's own with one null sink, reached through its
// socket in a temporary folder.
class SoundServer {
public:
    // Returns true only once the server answers a client. It also sets PULSE_SERVER for the whole
    // process, so it has to run before the player's audio output, parec or mpv is created.
    bool start(const QString& folder)
    {
        m_socket = folder + QStringLiteral("/native");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Home and runtime folder point into the temporary folder for the child only, which keeps
        // the user's own sound settings and a running server out of the measurement.
        environment.insert(QStringLiteral("HOME"), folder);
        environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), folder);
        m_process.setProcessEnvironment(environment);
        m_process.setProgram(QStringLiteral("pulseaudio"));
        // Without daemonizing, the server stays a direct child that the destructor can end. The
        // idle time of -1 keeps it from quitting between rounds, when no client is connected. With
        // -n no default script is loaded, so the two modules named here are what it offers.
        m_process.setArguments({QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                                QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                                QStringLiteral("--load=module-null-sink sink_name=gap rate=%1").arg(kRate),
                                QStringLiteral("--load=module-native-protocol-unix socket=") + m_socket});
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return false;
        // Every client of this process and its children uses it.
        qputenv("PULSE_SERVER", ("unix:" + m_socket).toUtf8());
        // A started process may not be listening yet, so pactl is run until it gets an answer over
        // the socket set in PULSE_SERVER just above. A single probe may take 2 seconds before it
        // counts as failed.
        return waitUntil(
            [&] {
                QProcess probe;
                probe.start(QStringLiteral("pactl"), {QStringLiteral("info")});
                return probe.waitForFinished(2000) && probe.exitCode() == 0;
            },
            10000);
    }

    // Asks the server to end and kills it after 3 seconds. In main this object is declared after
    // the temporary folder, so the server is gone before the folder with its socket is removed.
    ~SoundServer()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
    }

private:
    QProcess m_process;
    QString m_socket;
};

// The sink's monitor as 16-bit stereo samples, for as long as it records.
class Recording {
public:
    // Meant for one recording per object; main makes a new one for each player and round. A true
    // result says that parec runs, not that sound is arriving yet, which is why main waits a
    // little before it starts playback.
    bool start()
    {
        m_samples.clear();
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process,
                         [this] { m_samples += m_process.readAllStandardOutput(); });
        // The device is the monitor of the sink that SoundServer names gap, so both names must
        // change together. Raw output has no header: 4 bytes make one stereo frame from the first
        // byte on, as silenceBetween expects.
        m_process.start(QStringLiteral("parec"),
                        {QStringLiteral("--device=gap.monitor"), QStringLiteral("--format=s16le"),
                         QStringLiteral("--rate=%1").arg(kRate), QStringLiteral("--channels=2"), QStringLiteral("--raw"),
                         QStringLiteral("--latency-msec=20")});
        return m_process.waitForStarted(5000);
    }

    // The order matters: parec is ended first, then awaited so that its last output has arrived,
    // and only then is the rest read. Chunks the handler took in the meantime are already in
    // m_samples and are not read twice.
    QByteArray stop()
    {
        m_process.terminate();
        m_process.waitForFinished(3000);
        m_samples += m_process.readAllStandardOutput();
        return m_samples;
    }

private:
    QProcess m_process;
    QByteArray m_samples;
};

// The engine as it was before it took the next track ahead: every end is an
// end, and the next track opens after it (--each-opened).
class OpeningEachTrack final : public AudioPlayerBackend {
public:
    explicit OpeningEachTrack(std::shared_ptr<AudioPlayerBackend> engine)
        : m_engine(std::move(engine))
    {
        // Passes the engine's signals on as its own. A signal missing from this list never reaches
        // the player with --each-opened, and base class methods not overridden below keep the
        // base's behaviour instead of reaching the engine, so additions to the backend need a
        // decision here.
        AudioPlayerBackend* e = m_engine.get();
        connect(e, &AudioPlayerBackend::playingChanged, this, &AudioPlayerBackend::playingChanged);
        connect(e, &AudioPlayerBackend::bufferingChanged, this, &AudioPlayerBackend::bufferingChanged);
        connect(e, &AudioPlayerBackend::completedChanged, this, &AudioPlayerBackend::completedChanged);
        connect(e, &AudioPlayerBackend::positionChanged, this, &AudioPlayerBackend::positionChanged);
        connect(e, &AudioPlayerBackend::durationChanged, this, &AudioPlayerBackend::durationChanged);
        connect(e, &AudioPlayerBackend::bufferChanged, this, &AudioPlayerBackend::bufferChanged);
        connect(e, &AudioPlayerBackend::errorOccurred, this, &AudioPlayerBackend::errorOccurred);
    }
    QCoro::Task<void> open(QString url, bool play, std::optional<microseconds> start) override
    {
        return m_engine->open(std::move(url), play, start);
    }
    QCoro::Task<void> play() override { return m_engine->play(); }
    QCoro::Task<void> pause() override { return m_engine->pause(); }
    QCoro::Task<void> stop() override { return m_engine->stop(); }
    QCoro::Task<void> seek(microseconds position) override { return m_engine->seek(position); }
    void setVolume(double volume) override { m_engine->setVolume(volume); }
    void setHttpHeaders(const HttpHeaderList& headers) override { m_engine->setHttpHeaders(headers); }
    void setStreamSeekable(bool seekable) override { m_engine->setStreamSeekable(seekable); }
    void dispose() override { m_engine->dispose(); }

private:
    std::shared_ptr<AudioPlayerBackend> m_engine;
};

// Milliseconds of digital silence between the first sound and the last.
std::optional<double> silenceBetween(const QByteArray& samples)
{
    // The samples are interleaved, so frame i has its left and right values at 2i and 2i + 1. They
    // are only compared with zero, so byte order plays no part.
    const auto* frames = reinterpret_cast<const qint16*>(samples.constData());
    // Whole frames only: a cut-off last frame is dropped, so 4002 bytes count as 1000 frames.
    const qsizetype count = samples.size() / 4;
    const auto silent = [frames](qsizetype i) { return frames[2 * i] == 0 && frames[2 * i + 1] == 0; };
    // Trims the quiet before the first track and after the last one, so the waits around playback
    // do not count as gaps.
    qsizetype first = 0;
    while (first < count && silent(first))
        ++first;
    qsizetype last = count - 1;
    while (last > first && silent(last))
        --last;
    // Covers an empty recording, where last is -1, one of pure silence, where first runs past the
    // end, and one with a single sounding frame. None of them has a gap to measure.
    if (first >= last)
        return std::nullopt;
    qsizetype total = 0;
    for (qsizetype i = first; i <= last;) {
        if (!silent(i)) {
            ++i;
            continue;
        }
        // Finds the end of this run of zero frames. Frame last is known to sound, so the run stops
        // there at the latest.
        qsizetype end = i;
        while (end <= last && silent(end))
            ++end;
        // The limit is 44 frames, about 1 ms. A run of 43 zeros adds nothing, while one of 441
        // adds its full length, 10 ms.
        if (end - i >= kMinimumRunFrames)
            total += end - i;
        i = end;
    }
    return 1000.0 * double(total) / kRate;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // libmpv needs the C locale for numbers and refuses to create a player otherwise.
    // QCoreApplication takes the locale from the environment, so this line has to come after it.
    std::setlocale(LC_NUMERIC, "C");
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The silence between two tracks of a queue, beside mpv's."));
    parser.addHelpOption();
    const QCommandLineOption roundsOption(QStringLiteral("rounds"), QStringLiteral("Queues played per player."),
                                          QStringLiteral("count"), QStringLiteral("3"));
    const QCommandLineOption tracksOption(QStringLiteral("tracks"), QStringLiteral("Tracks per queue (2 to 5)."),
                                          QStringLiteral("count"), QStringLiteral("4"));
    const QCommandLineOption eachOpenedOption(
        QStringLiteral("each-opened"), QStringLiteral("The player opens each track after the end of the one before."));
    parser.addOption(roundsOption);
    parser.addOption(tracksOption);
    parser.addOption(eachOpenedOption);
    parser.process(app);
    // Text that is not a number reads as 0 and so becomes 1 round here and 2 tracks below. Two
    // tracks are the least that have a change between them.
    const int rounds = std::max(1, parser.value(roundsOption).toInt());
    const int trackCount = std::clamp(parser.value(tracksOption).toInt(), 2, 5);
    for (const char* program : {"pulseaudio", "pactl", "parec", "mpv"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
            std::fprintf(stderr, "playback_gap_bench: %s is missing (scripts/setup installs it)\n", program);
            return 1;
        }
    }

    std::printf("load average at start: %s\n", qPrintable(loadAverage()));
    QTemporaryDir work;
    SoundServer sound;
    if (!work.isValid() || !sound.start(work.path())) {
        std::fprintf(stderr, "playback_gap_bench: the sound server did not start\n");
        return 1;
    }
    // Port 0 leaves the choice of a free port to the system, so the address is taken from what
    // startStandinProgram returns.
    QProcess serverProcess;
    const QString baseUrl = startStandinProgram(
        serverProcess, QCoreApplication::applicationDirPath() + QStringLiteral("/standin-server"),
        {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--demo"), QStringLiteral("--data-dir"),
         work.filePath(QStringLiteral("data"))});
    if (baseUrl.isEmpty()) {
        std::fprintf(stderr, "playback_gap_bench: the stand-in server did not start\n");
        return 1;
    }

    HttpClientOptions options;
    options.baseUrl = baseUrl;
    const auto client = std::make_shared<HttpClient>(options);
    const QJsonValue credentials = QJsonObject{{"username", "demo"}, {"password", "demo"}};
    const HttpResponse session = run(client->post(QStringLiteral("/api/v1/auth/login"), HttpBody(credentials)));
    const QString token = session.json().toObject().value(QLatin1String("token")).toString();
    MediaAccessToken::useSession(baseUrl, token);
    MediaAccessToken::useServerEndpoints({baseUrl});
    // A copy of the same options with the session's token added; the first client has no such
    // header and serves only the login.
    HttpClientOptions signedIn = options;
    signedIn.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
    const auto api = std::make_shared<TracksApi>(std::make_shared<HttpClient>(signedIn));
    QStringList ids;
    for (int i = 1; i <= trackCount; ++i)
        ids.append(QStringLiteral("t%1").arg(i));
    const QList<Track> tracks = run(api->fetchTracksByIds(ids));
    // Each missing track would mean one change fewer than the divisor further down assumes, so the
    // run stops here.
    if (tracks.size() != ids.size()) {
        std::fprintf(stderr, "playback_gap_bench: the stand-in does not have the tracks t1..t%d\n", trackCount);
        return 1;
    }
    // mpv gets nothing but these URLs, so the token travels in the query instead of a header. The
    // order is that of the ids, the same as in the player's queue.
    QStringList urls;
    for (const QString& id : ids)
        urls.append(QStringLiteral("%1/api/v1/tracks/%2/stream?access_token=%3").arg(baseUrl, id, token));

    PlayerControllerDependencies deps;
    // Plays through PulseAudio like the mpv program below, so both end up in the null sink that is
    // recorded.
    deps.backend =
        std::make_shared<MediaKitAudioPlayerBackend>(MediaKitAudioPlayerBackend::createPlayer(QStringLiteral("pulse")));
    // The wrapper has to be in place before the provider override, whose lambda copies deps; a
    // later change would not reach the controller.
    if (parser.isSet(eachOpenedOption))
        deps.backend = std::make_shared<OpeningEachTrack>(deps.backend);
    deps.serverBaseUrl = [baseUrl] { return baseUrl; };
    deps.isLan = [] { return true; };
    deps.resolveTracksByIds = [api](QStringList wanted) { return api->fetchTracksByIds(std::move(wanted)); };
    ProviderContainer container(
        {overrideWith(playerControllerProvider, [deps] { return std::make_shared<PlayerController>(deps); })});
    const auto player = container.read(playerControllerProvider.notifier());
    player->setPlaybackMode(PlaybackMode::sequential);
    // Completed alone is not enough, since a track before the last may also report its end. With 4
    // tracks the queue is over only at index 3.
    const auto queueEnded = [&] {
        const PlaybackState now = container.read(playerControllerProvider);
        return now.status == PlaybackStatus::completed && now.currentIndex == trackCount - 1;
    };

    std::vector<double> ours;
    std::vector<double> theirs;
    // At least 1, because trackCount is clamped to 2 or more, so the divisions below are defined.
    const int changes = trackCount - 1;
    for (int round = 0; round < rounds; ++round) {
        Recording ourRecording;
        if (!ourRecording.start())
            return 1;
        settle(300);
        run(player->setQueue(tracks, 0));
        if (!waitUntil(queueEnded, 60000)) {
            std::fprintf(stderr, "playback_gap_bench: round %d: the player did not play the queue through\n", round);
            return 1;
        }
        settle(500);   // what the sink still holds
        // Recordings without a measurable stretch of sound are left out, so there can be fewer
        // values than rounds. The rest are averaged over the changes: 90 ms of silence in a queue
        // of 4 tracks is 30 ms per change.
        if (const auto silence = silenceBetween(ourRecording.stop()))
            ours.push_back(*silence / changes);
        // Silences the player before mpv's turn, as both play into the same sink and a mix would
        // hide gaps.
        run(player->stop());

        Recording theirRecording;
        if (!theirRecording.start())
            return 1;
        settle(300);
        QProcess mpv;
        // The user's mpv settings are ignored, so its gapless default applies. All URLs go to one
        // process as a playlist, and its exit marks the end of the queue.
        mpv.start(QStringLiteral("mpv"), QStringList{QStringLiteral("--no-config"), QStringLiteral("--no-video"),
                                                     QStringLiteral("--ao=pulse"), QStringLiteral("--really-quiet")}
                                             + urls);
        if (!mpv.waitForFinished(60000)) {
            std::fprintf(stderr, "playback_gap_bench: round %d: mpv did not play the playlist through\n", round);
            return 1;
        }
        settle(500);
        if (const auto silence = silenceBetween(theirRecording.stop()))
            theirs.push_back(*silence / changes);
    }
    // The player goes first, so it is not left streaming from a server that has already ended.
    player->dispose();
    serverProcess.terminate();
    serverProcess.waitForFinished(3000);

    if (ours.empty() || theirs.empty()) {
        std::fprintf(stderr, "playback_gap_bench: a recording held no sound\n");
        return 1;
    }
    const double oursMs = median(ours);
    const double theirsMs = median(theirs);
    std::printf("digital silence per track change, %d tracks, median of %d rounds%s\n", trackCount, rounds,
                parser.isSet(eachOpenedOption) ? " (the player opening each track after the end)" : "");
    std::printf("  player over libmpv: %8.1f ms (rounds:", oursMs);
    for (const double value : ours)
        std::printf(" %.1f", value);
    std::printf(")\n  mpv program:        %8.1f ms (rounds:", theirsMs);
    for (const double value : theirs)
        std::printf(" %.1f", value);
    // With medians of 38 ms and 30 ms the difference is 8 and within the target. The verdict is
    // only printed: the exit code stays 0 either way, and 1 means that the measurement itself
    // failed.
    std::printf(")\n  difference:         %8.1f ms (target <= %.0f: %s)\n", oursMs - theirsMs, kGapTargetMs,
                verdict(oursMs - theirsMs <= kGapTargetMs));
    std::printf("load average at end: %s\n", qPrintable(loadAverage()));
    return 0;
}
