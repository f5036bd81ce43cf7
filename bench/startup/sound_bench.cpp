// What a listener hears from the real program, beside the mpv program on the
// same stream URLs. Starts the optimised player on an X server of its own
// with a private session bus, a PulseAudio null sink and the stand-in server
// (its own process, --demo --full-length: the demo tracks as long as their
// records, minutes each); the player signs in and plays the tracks page from
// its first row (its browse tour, VELORUNE_BROWSE_TOUR=queue). From then on
// everything goes through the program's outside interfaces:
//
// - the sound: the sink's monitor is recorded (parec) while the desktop's
//   media controls (MPRIS) set each track to 4 s before its end and the
//   queue plays on into the next; then mpv does the same over its IPC on a
//   playlist of the same URLs. Every stretch of digital silence of 1 ms or
//   more after each seek has settled is told apart: at a track change (the
//   level before it is a track's fade-out) or inside a track (cut off at a
//   level: a dropout). Targets: the gap at each change within 10 ms of mpv's
//   (median), no more silence inside tracks than mpv's.
// - Next, in a round of its own across the demo catalogue (the stand-in's
//   library of 300 at full length with a 10-minute track: MP3 and FLAC at
//   44.1 and 48 kHz, CUE segments, WAV): the player plays the all-tracks list
//   from its first row and mpv a playlist of the same URLs, and each press
//   goes to the same track on both, in turns: MPRIS Next to the new track
//   reading a position above zero (the desktop's Position, polled), beside
//   mpv's playlist-next to a time-pos above zero over its IPC (polled alike).
//   Targets: median <= 1.1x mpv, no press over 2x mpv's worst.
// - Seek: MPRIS SetPosition to the position reading the target, beside mpv's
//   seek to its time-pos reading it.
// - The position the desktop reads (every poll above, and a poll every
//   20 ms while the queue plays on) never runs back without a seek (one the
//   benchmark asked for, or one the player announced with Seeked). Target: none.
// - After each change, that position against what is heard: the new track's
//   first sound in the recording is its start, and each reading of the new
//   track up to 2 s after it is compared with the time heard since (mpv's
//   time-pos over its IPC alike). Target: the largest lead (median over the
//   changes) within 50 ms of mpv's. So too the clock of a desktop that
//   follows the signals alone (Position is never signalled: GetAll at
//   start, then Metadata, PlaybackStatus and Seeked, its own clock between).
//
// --short-tracks plays the 2-4 s demo media under records of minutes (the
// stand-in's library of 300 without --full-length) straight through instead
// of seeking. Needs Xvfb, pulseaudio, pulseaudio-utils (parec) and mpv. The
// machine's load shows in both players alike; the load average is printed.

#include "real_program.h"
#include "support/mpris_follower.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <utility>

using namespace velorune::bench;

namespace {

constexpr int kRate = 44100;
constexpr int kSilentLevel = 4;                     // of 32767: below -78 dBFS
constexpr qint64 kShortestSilence = kRate / 1000;   // 1 ms
constexpr double kGapMarginMs = 10.0;
constexpr double kLeadMarginMs = 50.0;
// How long after the new track is first heard its readings are compared.
constexpr qint64 kLeadWindowNs = 2'000'000'000;
constexpr double kNextRatioTarget = 1.1;
constexpr int kPollMs = 4;
const QString kService = QStringLiteral("org.mpris.MediaPlayer2.velorune");
const QString kObject = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

// Lets the event loop run for a while.
void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double msSince(const QElapsedTimer& clock, qint64 fromNs)
{
    return double(clock.nsecsElapsed() - fromNs) / 1e6;
}

// The sink's monitor as 16-bit mono samples, on the benchmark's clock. Each
// sample comes after it was recorded, so every read bounds when the first
// one was (its count back from the time the read came); the earliest bound
// dates the recording. Dated by its first read alone, a recording whose
// first bytes waited while the benchmark was held up (it starts the player
// just then) came out late by that wait, and every reading of the round
// seemed as far ahead of the sound.
class Recording {
public:
    bool start(const QString& server, const QElapsedTimer& clock)
    {
        m_clock = &clock;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_SERVER"), server);
        m_process.setProcessEnvironment(env);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] {
            m_samples += m_process.readAllStandardOutput();
            const qint64 firstNs = m_clock->nsecsElapsed() - qint64(m_samples.size() / 2) * 1000000000 / kRate;
            m_firstNs = m_firstNs ? std::min(*m_firstNs, firstNs) : firstNs;
        });
        m_process.start(QStringLiteral("parec"), {QStringLiteral("--device=silent.monitor"), QStringLiteral("--format=s16le"),
                                                  QStringLiteral("--rate=%1").arg(kRate), QStringLiteral("--channels=1"),
                                                  QStringLiteral("--raw"), QStringLiteral("--latency-msec=10")});
        return m_process.waitForStarted(5000);
    }
    void stop()
    {
        m_process.terminate();
        m_process.waitForFinished(3000);
        m_samples += m_process.readAllStandardOutput();
    }
    const QByteArray& samples() const { return m_samples; }
    // The sample heard at a time of the clock, and the time of a sample.
    qint64 sampleAt(qint64 ns) const { return m_firstNs ? (ns - *m_firstNs) * kRate / 1000000000 : 0; }
    qint64 nsAt(qint64 sample) const { return m_firstNs.value_or(0) + sample * 1000000000 / kRate; }

private:
    QProcess m_process;
    QByteArray m_samples;
    const QElapsedTimer* m_clock = nullptr;
    std::optional<qint64> m_firstNs;   // when the first sample was recorded, at the latest
};

struct Silences {
    QList<double> atChanges;   // ms, each run at a track change
    QList<double> inside;      // ms, each run inside a track
};

// Every run of digital silence of 1 ms or more in [from, to) (sample
// indices), told apart by the level just before it: a track's fade-out
// ends there, else sound was cut off.
void findSilences(const QByteArray& pcm, qint64 from, qint64 to, Silences& out)
{
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    const qint64 count = pcm.size() / 2;
    from = std::clamp<qint64>(from, 0, count);
    to = std::clamp<qint64>(to, from, count);
    int full = 0;
    for (qint64 i = from; i < to; ++i)
        full = std::max(full, std::abs(int(samples[i])));
    if (full < 1000)
        return;   // nothing played here
    for (qint64 i = from; i < to;) {
        if (std::abs(int(samples[i])) > kSilentLevel) {
            ++i;
            continue;
        }
        qint64 end = i;
        while (end < to && std::abs(int(samples[end])) <= kSilentLevel)
            ++end;
        if (end - i >= kShortestSilence && i > from && end < to) {
            int before = 0;
            for (qint64 j = std::max(from, i - kRate / 100); j < i; ++j)
                before = std::max(before, std::abs(int(samples[j])));
            const double ms = 1000.0 * double(end - i) / kRate;
            (before < full / 10 ? out.atChanges : out.inside).append(ms);
        }
        i = end;
    }
}

// Where the sound of a track that follows another begins, near a sample:
// the end of the quietest stretch there (the one before fades out to
// nothing, the next fades in within 20 ms), to the millisecond. -1 when
// nothing plays there.
qint64 soundStartNear(const QByteArray& pcm, qint64 around)
{
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    const qint64 count = pcm.size() / 2;
    const qint64 block = kRate / 1000;
    const qint64 from = std::clamp<qint64>(around - 3 * kRate / 2, 0, count);
    const qint64 to = std::clamp<qint64>(around + 3 * kRate / 2, from, count);
    QList<int> peaks;
    for (qint64 start = from; start + block <= to; start += block) {
        int peak = 0;
        for (qint64 i = start; i < start + block; ++i)
            peak = std::max(peak, std::abs(int(samples[i])));
        peaks.append(peak);
    }
    if (peaks.isEmpty() || *std::max_element(peaks.cbegin(), peaks.cend()) < 1000)
        return -1;
    const int quietest = *std::min_element(peaks.cbegin(), peaks.cend());
    // The last block of the quietest stretch before the sound comes back.
    qsizetype last = peaks.indexOf(quietest);
    while (last + 1 < peaks.size() && peaks.at(last + 1) <= std::max(2 * quietest, kSilentLevel))
        ++last;
    return from + (last + 1) * block;
}

// One reading of the position a player reports, on the benchmark's clock.
struct Stamp {
    qint64 ns = 0;
    QString track;
    double positionS = -1;
};

// The desktop's view of the player: its media controls over the session bus.
class Mpris : public QObject {
    Q_OBJECT

public:
    struct Reading {
        QString track;       // mpris:trackid
        qint64 positionUs = -1;
        qint64 lengthUs = 0;
        QString status;
    };

    explicit Mpris(const QString& address)
        : m_bus(QDBusConnection::connectToBus(address, QStringLiteral("sound-bench")))
    {
        m_bus.connect(kService, kObject, kPlayerInterface, QStringLiteral("Seeked"), this, SLOT(onSeeked(qlonglong)));
    }
    ~Mpris() override { QDBusConnection::disconnectFromBus(QStringLiteral("sound-bench")); }

    Reading read()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kObject, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                           QStringLiteral("GetAll"));
        call << kPlayerInterface;
        const qint64 askedNs = clock ? clock->nsecsElapsed() : 0;
        const QDBusMessage reply = m_bus.call(call, QDBus::Block, 5000);
        const qint64 answeredNs = clock ? clock->nsecsElapsed() : 0;
        Reading reading;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return reading;
        const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().first());
        const QVariantMap metadata = qdbus_cast<QVariantMap>(properties.value(QStringLiteral("Metadata")));
        reading.track = metadata.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path();
        reading.lengthUs = metadata.value(QStringLiteral("mpris:length")).toLongLong();
        reading.positionUs = properties.value(QStringLiteral("Position")).toLongLong();
        reading.status = properties.value(QStringLiteral("PlaybackStatus")).toString();
        check(reading);
        if (clock)
            trace.append({(askedNs + answeredNs) / 2, reading.track, double(reading.positionUs) / 1e6});
        return reading;
    }

    bool call(const QString& method, const QVariantList& arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(kService, kObject, kPlayerInterface, method);
        message.setArguments(arguments);
        return m_bus.call(message, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
    }

    // A seek or a change of track asked for: the next reading may be anywhere.
    void expectJump() { m_jumpExpected = true; }

    // The track id of a trackid path (its hex tail).
    static QString idOf(const QString& track)
    {
        return QString::fromUtf8(QByteArray::fromHex(track.section(QLatin1Char('/'), -1).toLatin1()));
    }

    int readings = 0;
    int seekedSignals = 0;
    QStringList stepsBack;   // "<ms back> at <ms> of <track>"
    // Every reading, stamped on this clock (none when unset).
    const QElapsedTimer* clock = nullptr;
    QList<Stamp> trace;

private Q_SLOTS:
    void onSeeked(qlonglong) { ++seekedSignals, m_jumpExpected = true; }

private:
    void check(const Reading& reading)
    {
        ++readings;
        if (m_last && !m_jumpExpected && reading.track == m_last->track && reading.positionUs + 1000 < m_last->positionUs)
            stepsBack.append(QStringLiteral("%1 ms back at %2 ms of %3")
                                 .arg(double(m_last->positionUs - reading.positionUs) / 1000, 0, 'f', 1)
                                 .arg(reading.positionUs / 1000)
                                 .arg(idOf(reading.track)));
        m_last = reading;
        m_jumpExpected = false;
    }

    QDBusConnection m_bus;
    std::optional<Reading> m_last;
    bool m_jumpExpected = true;
};

// The mpv program, driven over its JSON IPC socket.
class Mpv {
public:
    ~Mpv()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(3000))
                m_process.kill();
        }
    }

    bool start(const QString& socketPath, const QString& soundServer)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_SERVER"), soundServer);
        m_process.setProcessEnvironment(env);
        m_process.start(QStringLiteral("mpv"), {QStringLiteral("--no-config"), QStringLiteral("--no-video"),
                                                QStringLiteral("--idle=yes"), QStringLiteral("--ao=pulse"),
                                                QStringLiteral("--no-terminal"), QStringLiteral("--keep-open=yes"),
                                                QStringLiteral("--input-ipc-server=") + socketPath});
        if (!m_process.waitForStarted(5000))
            return false;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000) {
            m_socket.connectToServer(socketPath);
            if (m_socket.waitForConnected(200))
                return true;
            settle(50);
        }
        return false;
    }

    QJsonValue command(const QJsonArray& arguments)
    {
        const int id = ++m_request;
        const QJsonObject request{{QStringLiteral("command"), arguments}, {QStringLiteral("request_id"), id}};
        m_socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        m_socket.flush();
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 5000) {
            while (m_socket.canReadLine()) {
                const QJsonObject answer = QJsonDocument::fromJson(m_socket.readLine()).object();
                if (answer.value(QStringLiteral("request_id")).toInt() == id)
                    return answer.value(QStringLiteral("data"));
            }
            m_socket.waitForReadyRead(100);
        }
        return {};
    }

    QJsonValue property(const QString& name)
    {
        return command({QStringLiteral("get_property"), name});
    }

    qint64 processId() const { return m_process.processId(); }

private:
    QProcess m_process;
    QLocalSocket m_socket;
    int m_request = 0;
};

// The demo account's stream token, for the mpv program's URLs.
QString signIn(const QString& baseUrl)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(baseUrl + QStringLiteral("/api/v1/auth/login")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = network.post(request, R"({"username":"demo","password":"demo"})");
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    const QString token = QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("token")).toString();
    reply->deleteLater();
    return token;
}

struct Figures {
    Silences silences;
    int changes = 0;
    QList<double> seekMs;        // the position at the target
    QStringList played;          // track ids in the order they played
    // When each new track was first read after a change, and which it was.
    QList<std::pair<qint64, QString>> changeMarks;
    QList<Stamp> trace;          // the readings of the position
    QList<double> leadMs;        // per change: the largest reading ahead of what was heard
    QList<double> behindMs;      // per change: the largest reading behind it
    QList<qint64> heardNs;       // per change: when the new track was first heard
};

// The readings and the changes as text (ms on the benchmark's clock), for
// --keep-recordings.
QByteArray positionsText(const Figures& figures)
{
    QByteArray text = "# change: read at, first heard at, track\n";
    for (qsizetype i = 0; i < figures.changeMarks.size() && i < figures.heardNs.size(); ++i)
        text += QStringLiteral("change %1 %2 %3\n")
                    .arg(double(figures.changeMarks.at(i).first) / 1e6, 0, 'f', 1)
                    .arg(double(figures.heardNs.at(i)) / 1e6, 0, 'f', 1)
                    .arg(figures.changeMarks.at(i).second)
                    .toUtf8();
    text += "# reading: at, track, position in s\n";
    for (const Stamp& stamp : figures.trace)
        text += QStringLiteral("%1 %2 %3\n").arg(double(stamp.ns) / 1e6, 0, 'f', 1).arg(stamp.track).arg(stamp.positionS, 0, 'f', 3).toUtf8();
    return text;
}

// One player's side of the rounds: what it is told, what it reads back.
struct Driver {
    // The track and its length now.
    std::function<std::pair<QString, double>()> current;
    std::function<bool(double seconds)> seekTo;
    std::function<bool()> next;
    // The position in seconds, or -1 while the track does not play.
    std::function<double()> playingPosition;
};

bool waitFor(const std::function<bool()>& condition, int limitMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.elapsed() > limitMs)
            return false;
        settle(kPollMs);
    }
    return true;
}

// Each change: the track set to 4 s before its end, the queue playing on
// into the next; the recording between holds the changes.
bool changesRound(Driver& driver, Recording& recording, const QElapsedTimer& clock, int changes, Figures& figures)
{
    for (int i = 0; i < changes; ++i) {
        const auto now = driver.current();
        const QString track = now.first;
        const double length = now.second;
        if (track.isEmpty() || length < 10) {
            std::fprintf(stderr, "no track to seek in (%s, %.1f s)\n", qPrintable(track), length);
            return false;
        }
        figures.played.append(track);
        const qint64 seekNs = clock.nsecsElapsed();
        if (!driver.seekTo(length - 4)) {
            std::fprintf(stderr, "the seek before change %d was refused\n", i + 1);
            return false;
        }
        QString arrived;
        if (!waitFor([&] { return (arrived = driver.current().first) != track; }, 15000)) {
            std::fprintf(stderr, "change %d did not come\n", i + 1);
            return false;
        }
        figures.changeMarks.append({clock.nsecsElapsed(), arrived});
        settle(3000);
        ++figures.changes;
        // From when the seek has settled to now.
        findSilences(recording.samples(), recording.sampleAt(seekNs + 1000000000LL),
                     recording.sampleAt(clock.nsecsElapsed()), figures.silences);
    }
    figures.played.append(driver.current().first);
    return true;
}

// The queue played straight through over `changes` changes.
bool playThroughRound(Driver& driver, Recording& recording, const QElapsedTimer& clock, int changes, Figures& figures)
{
    const qint64 fromNs = clock.nsecsElapsed();
    for (int i = 0; i < changes; ++i) {
        const QString track = driver.current().first;
        figures.played.append(track);
        QString arrived;
        if (!waitFor([&] { return (arrived = driver.current().first) != track; }, 30000)) {
            std::fprintf(stderr, "change %d did not come\n", i + 1);
            return false;
        }
        figures.changeMarks.append({clock.nsecsElapsed(), arrived});
        ++figures.changes;
    }
    settle(1000);
    findSilences(recording.samples(), recording.sampleAt(fromNs), recording.sampleAt(clock.nsecsElapsed()),
                 figures.silences);
    return true;
}

bool seekRound(Driver& driver, const QElapsedTimer& clock, int runs, Figures& figures)
{
    for (int i = 0; i < runs; ++i) {
        const double length = driver.current().second;
        const double target = std::fmod(20.0 + 13.0 * i, std::max(30.0, length - 20.0));
        const qint64 startNs = clock.nsecsElapsed();
        if (!driver.seekTo(target))
            return false;
        const bool reached = waitFor(
            [&] {
                const double position = driver.playingPosition();
                return position >= target - 0.05 && position < target + 1.0;
            },
            15000);
        if (!reached) {
            std::fprintf(stderr, "seek %d never reached %.1f s\n", i + 1, target);
            return false;
        }
        figures.seekMs.append(msSince(clock, startNs));
        settle(800);
    }
    return true;
}

// After each change, the readings of the new track against the time heard
// since its first sound (before it, nothing of it is heard).
void positionsAgainstSound(const Recording& recording, const QElapsedTimer& clock, Figures& figures,
                           const char* reader = "")
{
    for (const auto& [markNs, track] : std::as_const(figures.changeMarks)) {
        const qint64 start = soundStartNear(recording.samples(), recording.sampleAt(markNs));
        if (start < 0)
            continue;
        const qint64 heardNs = recording.nsAt(start);
        // Up to the round's next step (3 s after the change was read).
        const qint64 untilNs = std::min(heardNs + kLeadWindowNs, markNs + 2'900'000'000);
        std::optional<double> lead;
        std::optional<double> behind;
        for (const Stamp& stamp : std::as_const(figures.trace)) {
            if (stamp.track != track || stamp.positionS < 0 || stamp.ns < markNs - 1'000'000'000 || stamp.ns > untilNs)
                continue;
            const double heardS = double(std::max<qint64>(0, stamp.ns - heardNs)) / 1e9;
            const double aheadMs = (stamp.positionS - heardS) * 1000;
            lead = std::max(lead.value_or(aheadMs), aheadMs);
            behind = std::max(behind.value_or(-aheadMs), -aheadMs);
        }
        figures.heardNs.append(heardNs);
        if (lead) {
            figures.leadMs.append(*lead);
            figures.behindMs.append(*behind);
            // Beside the player's log lines (--player-log), which carry the time of day.
            const QDateTime heardAt = QDateTime::currentDateTime().addMSecs(-(clock.nsecsElapsed() - heardNs) / 1'000'000);
            std::fprintf(stderr, "%schange to %s: first heard at %s, %+.1f ms after it was read, lead %+.1f ms, behind %.1f ms\n",
                         reader, qPrintable(track), qPrintable(heardAt.toString(QStringLiteral("hh:mm:ss.zzz"))),
                         double(heardNs - markNs) / 1e6, *lead, *behind);
        }
    }
}

// The clock of a desktop that follows signals, held against the sound at
// the same changes as the position read.
void signalledAgainstSound(const Recording& recording, const QElapsedTimer& clock, const Figures& read,
                           QList<Stamp> followed, Figures& signalled)
{
    signalled.changeMarks = read.changeMarks;
    signalled.trace = std::move(followed);
    positionsAgainstSound(recording, clock, signalled, "signal-following desktop: ");
}

QString listOf(const QList<double>& values)
{
    QStringList shown;
    for (const double value : values)
        shown.append(QString::number(value, 'f', 1));
    return shown.join(QLatin1Char(' '));
}

double sum(const QList<double>& values)
{
    double total = 0;
    for (const double value : values)
        total += value;
    return total;
}

// The gap of each change: its silence at the change, none where there was none.
QList<double> gapsPerChange(const Figures& figures)
{
    QList<double> gaps = figures.silences.atChanges;
    while (gaps.size() < figures.changes)
        gaps.append(0);
    return gaps;
}

const char* verdict(bool met)
{
    return met ? "met" : "MISSED";
}

// One reader's position after the changes against the sound, and whether
// its largest lead keeps within the margin of mpv's.
void printLead(const char* reader, const Figures& figures)
{
    std::printf("  %-27s largest lead median %+6.1f ms, worst %+6.1f ms; furthest behind median %6.1f ms  (%s)\n", reader,
                median(figures.leadMs),
                figures.leadMs.isEmpty() ? 0.0 : *std::max_element(figures.leadMs.cbegin(), figures.leadMs.cend()),
                median(figures.behindMs), qPrintable(listOf(figures.leadMs)));
}

void printLeadTarget(const char* whose, const Figures& figures, const Figures& theirs)
{
    std::printf("  target: %s largest lead within %.0f ms of mpv's %s\n", whose, kLeadMarginMs,
                verdict(!figures.leadMs.isEmpty() && median(figures.leadMs) <= median(theirs.leadMs) + kLeadMarginMs));
}

// What a run of the player has of its own: a fresh home, a runtime folder
// with a silent sound server in it (where the player's libpulse looks) and
// the program's environment on the X server and a bus.
struct ProgramSetting {
    ProgramSetting(Display& display, const QString& busAddress)
    {
        makePrivate(runtime.path());
        env = programEnvironment(home.path(), runtime.path(), display.name(), busAddress);
        sound.emplace(env, kRate);
    }
    bool soundRuns() const
    {
        if (!sound->isRunning())
            std::fprintf(stderr, "sound_bench: the sound server did not start\n");
        return sound->isRunning();
    }

    QTemporaryDir home;
    QTemporaryDir runtime;
    QProcessEnvironment env;
    std::optional<SilentSound> sound;
};

// ---- Next across the catalogue -------------------------------------------

constexpr double kNextWorstFactor = 2.0;
// How long each new track plays before the next press (the player reads
// its next track ahead meanwhile, as it does for a listener).
constexpr int kNextSettleMs = 1500;

QJsonObject fetchJson(const QUrl& url, const QString& token)
{
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    QNetworkReply* reply = network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return answer;
}

struct CatalogueTrack {
    QString id;
    // What its record says: format, sample rate, a CUE segment ("FLAC 44.1 kHz CUE").
    QString kind;
    double seconds = 0;
};

// The all-tracks list in the order the tracks page queues it (the ids it
// asks for), each with the kind of its record.
QList<CatalogueTrack> catalogueOf(const QString& baseUrl, const QString& token)
{
    const QJsonArray ids = fetchJson(QUrl(baseUrl + QStringLiteral("/api/v1/tracks/ids")), token)
                               .value(QStringLiteral("ids"))
                               .toArray();
    const QJsonArray records =
        fetchJson(QUrl(baseUrl + QStringLiteral("/api/v1/tracks")), token).value(QStringLiteral("tracks")).toArray();
    QHash<QString, QString> kinds;
    QHash<QString, double> lengths;
    for (const QJsonValue& value : records) {
        const QJsonObject record = value.toObject();
        QString kind = record.value(QStringLiteral("extension")).toString().toUpper() + QLatin1Char(' ')
            + QString::number(record.value(QStringLiteral("sample_rate")).toDouble() / 1000) + QStringLiteral(" kHz");
        if (record.contains(QStringLiteral("cue_offset_ms")))
            kind += QStringLiteral(" CUE");
        kinds.insert(record.value(QStringLiteral("id")).toString(), kind);
        lengths.insert(record.value(QStringLiteral("id")).toString(),
                       record.value(QStringLiteral("duration_seconds")).toDouble());
    }
    QList<CatalogueTrack> catalogue;
    for (const QJsonValue& id : ids)
        catalogue.append({id.toString(), kinds.value(id.toString(), QStringLiteral("?")), lengths.value(id.toString())});
    return catalogue;
}

// The row of the longest track (the largest file) of the catalogue.
qsizetype longestRow(const QList<CatalogueTrack>& catalogue)
{
    qsizetype longest = 0;
    for (qsizetype i = 1; i < catalogue.size(); ++i) {
        if (catalogue.at(i).seconds > catalogue.at(longest).seconds)
            longest = i;
    }
    return longest;
}

// The rows from the first on up to the first row of the last kind to come,
// and to the row after the longest track (a Next from the largest file).
qsizetype rowsCoveringEveryKind(const QList<CatalogueTrack>& catalogue)
{
    QSet<QString> seen;
    qsizetype rows = 0;
    for (qsizetype i = 0; i < catalogue.size(); ++i) {
        if (!seen.contains(catalogue.at(i).kind)) {
            seen.insert(catalogue.at(i).kind);
            rows = i + 1;
        }
    }
    return std::min<qsizetype>(std::max(rows, longestRow(catalogue) + 2), catalogue.size());
}

// Asks for the first bytes of each stream, so that neither player's press
// meets the stand-in making a track's media for the first time.
void warmStreams(const QStringList& urls)
{
    QNetworkAccessManager network;
    for (const QString& url : urls) {
        QNetworkRequest request{QUrl(url)};
        request.setRawHeader("Range", "bytes=0-0");
        QNetworkReply* reply = network.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
        reply->deleteLater();
    }
}

// One press of Next: the time to the new track reading a position above
// zero, and to its track shown; none when it did not play within 15 s.
std::optional<double> pressNext(Driver& driver, const QElapsedTimer& clock, std::optional<double>& idMs,
                                qint64& startNs)
{
    const QString track = driver.current().first;
    startNs = clock.nsecsElapsed();
    if (!driver.next())
        return std::nullopt;
    const bool reached = waitFor(
        [&] {
            if (driver.current().first == track)
                return false;
            if (!idMs)
                idMs = msSince(clock, startNs);
            // Above zero, and not the last reading of the track before.
            const double position = driver.playingPosition();
            return position > 0 && position < 1.0;
        },
        15000);
    if (!reached)
        return std::nullopt;
    return msSince(clock, startNs);
}

struct NextPress {
    CatalogueTrack to;
    double playerMs = 0;
    double idMs = -1;   // the player's new track shown
    double mpvMs = 0;
    // The track the press left, and each program's resident memory as it
    // came (that track playing, the player's next one set).
    CatalogueTrack from;
    double playerRssMiB = -1;
    double mpvRssMiB = -1;
};

double worstOf(const QList<double>& values)
{
    return values.isEmpty() ? -1 : *std::max_element(values.cbegin(), values.cend());
}

void printNextFigures(const QList<NextPress>& presses)
{
    QList<double> ours;
    QList<double> ids;
    QList<double> theirs;
    QStringList kinds;
    for (const NextPress& press : presses) {
        ours.append(press.playerMs);
        theirs.append(press.mpvMs);
        if (press.idMs >= 0)
            ids.append(press.idMs);
        if (!kinds.contains(press.to.kind))
            kinds.append(press.to.kind);
    }
    const auto worstPress = std::max_element(presses.cbegin(), presses.cend(),
                                             [](const NextPress& a, const NextPress& b) { return a.playerMs < b.playerMs; });
    const double ratio = median(ours) / median(theirs);
    const double worstLimit = kNextWorstFactor * worstOf(theirs);
    std::printf("\nNext across the catalogue (%lld presses from its first row, each beside mpv's playlist-next to the "
                "same track; streams warmed for both)\n",
                static_cast<long long>(presses.size()));
    std::printf("  player through MPRIS: median %6.1f ms, worst %6.1f ms (to %s); the new id shown: median %.1f ms\n",
                median(ours), worstOf(ours), qPrintable(worstPress->to.id), median(ids));
    std::printf("  mpv over its IPC:     median %6.1f ms, worst %6.1f ms\n", median(theirs), worstOf(theirs));
    std::printf("  median ratio %.2f (target <= %.1f) %s\n", ratio, kNextRatioTarget, verdict(ratio <= kNextRatioTarget));
    std::printf("  worst press %.1f ms (target <= %.0fx mpv's worst, %.1f ms) %s\n", worstOf(ours), kNextWorstFactor,
                worstLimit, verdict(worstOf(ours) <= worstLimit));
    std::printf("  per kind of track pressed to: presses, player median/worst, mpv median/worst (ms)\n");
    std::sort(kinds.begin(), kinds.end());
    for (const QString& kind : std::as_const(kinds)) {
        QList<double> kindOurs;
        QList<double> kindTheirs;
        for (const NextPress& press : presses) {
            if (press.to.kind == kind) {
                kindOurs.append(press.playerMs);
                kindTheirs.append(press.mpvMs);
            }
        }
        std::printf("    %-18s %4lld  %6.1f / %6.1f   %6.1f / %6.1f\n", qPrintable(kind),
                    static_cast<long long>(kindOurs.size()), median(kindOurs), worstOf(kindOurs), median(kindTheirs),
                    worstOf(kindTheirs));
    }

    // Leaving the largest file: the player reads the next one ahead within
    // its bound whatever the size of the one playing.
    const auto fromLongest = std::max_element(presses.cbegin(), presses.cend(), [](const NextPress& a, const NextPress& b) {
        return a.from.seconds < b.from.seconds;
    });
    const double longRatio = fromLongest->playerMs / fromLongest->mpvMs;
    std::printf("  leaving the longest track (%s, %s, %.0f s): player %.1f ms, mpv %.1f ms, ratio %.2f (target <= %.1f) %s\n",
                qPrintable(fromLongest->from.id), qPrintable(fromLongest->from.kind), fromLongest->from.seconds,
                fromLongest->playerMs, fromLongest->mpvMs, longRatio, kNextRatioTarget,
                verdict(longRatio <= kNextRatioTarget));

    // What each holds while a track plays (the player with its next one set).
    QList<double> ourRss;
    QList<double> theirRss;
    for (const NextPress& press : presses) {
        if (press.playerRssMiB >= 0)
            ourRss.append(press.playerRssMiB);
        if (press.mpvRssMiB >= 0)
            theirRss.append(press.mpvRssMiB);
    }
    std::printf("  resident memory as each press came: player median %.1f MiB, most %.1f MiB; mpv median %.1f MiB, "
                "most %.1f MiB\n",
                median(ourRss), worstOf(ourRss), median(theirRss), worstOf(theirRss));
    std::printf("    while the longest track played: player %.1f MiB, mpv %.1f MiB\n", fromLongest->playerRssMiB,
                fromLongest->mpvRssMiB);
    // What reading ahead adds: the most over the least (the programs themselves differ, a window against none).
    const auto leastOf = [](const QList<double>& values) {
        return values.isEmpty() ? -1 : *std::min_element(values.cbegin(), values.cend());
    };
    const double ourGrowth = worstOf(ourRss) - leastOf(ourRss);
    const double theirGrowth = worstOf(theirRss) - leastOf(theirRss);
    std::printf("  the player's most over its least %.1f MiB (target <= mpv's, %.1f MiB) %s\n", ourGrowth, theirGrowth,
                verdict(ourGrowth <= theirGrowth));
}

// The player and mpv side by side on the stand-in's demo catalogue (its
// library at full length, a long track and CUE segments among the rest):
// the player plays the all-tracks list from its first row, mpv a playlist
// of the same stream URLs, and each press of Next goes to the same track on
// both, one after the other (who goes first alternates), so that the
// machine's load falls on both alike. presses < 0: the rows up to the last
// kind of track to come; 0: the whole catalogue.
bool nextAcrossCatalogue(const QString& player, Display& display, int presses, const QString& logPath)
{
    RoundServer round;
    if (!round.start(300, {QStringLiteral("--full-length"), QStringLiteral("--long-track"), QStringLiteral("600")}))
        return false;
    const QString token = signIn(round.url);
    const QList<CatalogueTrack> catalogue = catalogueOf(round.url, token);
    if (token.isEmpty() || catalogue.size() < 2) {
        std::fprintf(stderr, "sound_bench: no catalogue from the stand-in\n");
        return false;
    }
    const qsizetype rows = presses < 0 ? rowsCoveringEveryKind(catalogue)
                                       : std::min<qsizetype>(presses == 0 ? catalogue.size() : presses + 1,
                                                             catalogue.size());
    const QList<CatalogueTrack> played = catalogue.mid(0, std::max<qsizetype>(rows, 2));
    QStringList urls;
    for (const CatalogueTrack& track : played)
        urls.append(QStringLiteral("%1/api/v1/tracks/%2/stream?access_token=%3").arg(round.url, track.id, token));
    warmStreams(urls);

    ProgramSetting setting(display, round.bus.address());
    if (!setting.soundRuns())
        return false;
    QProcessEnvironment env = setting.env;
    std::printf("\nNext across the catalogue: load average before %s\n", qPrintable(loadAverage()));
    env.insert(QStringLiteral("VELORUNE_BROWSE_TOUR"), QStringLiteral("queue"));
    env.insert(QStringLiteral("VELORUNE_DEFAULT_SERVER_URL"), round.url);
    env.insert(QStringLiteral("QT_LOGGING_RULES"),
               logPath.isEmpty() ? QStringLiteral("velorune.tour.info=true")
                                 : QStringLiteral("velorune.tour.info=true;VeloruneDiag.info=true;velorune.startup.debug=true"));
    env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{time hh:mm:ss.zzz} %{category}: %{message}"));
    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(setting.home.path());
    QByteArray log;
    QObject::connect(&program, &QProcess::readyReadStandardError, &program, [&] { log += program.readAllStandardError(); });
    program.start(player, {});
    const bool playing = waitFor(
        [&] {
            return log.contains("tracks; playing") || log.contains("tour failed") || program.state() == QProcess::NotRunning;
        },
        180000);
    const auto finish = [&](bool result) {
        program.terminate();
        if (!program.waitForFinished(10000))
            program.kill();
        if (!logPath.isEmpty()) {
            QFile file(logPath);
            if (file.open(QIODevice::WriteOnly))
                file.write(log + program.readAllStandardError());
        }
        return result;
    };
    if (!playing || !log.contains("tracks; playing")) {
        std::fprintf(stderr, "sound_bench: the player did not play its queue:\n%s\n", log.right(2000).constData());
        return finish(false);
    }
    Mpris mpris(round.bus.address());
    Driver ours;
    ours.current = [&] {
        const Mpris::Reading reading = mpris.read();
        return std::pair<QString, double>(Mpris::idOf(reading.track), double(reading.lengthUs) / 1e6);
    };
    ours.next = [&] { return mpris.call(QStringLiteral("Next")); };
    ours.playingPosition = [&] {
        const Mpris::Reading reading = mpris.read();
        return reading.status == QLatin1String("Playing") ? double(reading.positionUs) / 1e6 : -1.0;
    };
    if (!waitFor([&] { return ours.current().first == played.first().id && ours.playingPosition() > 0; }, 30000)) {
        std::fprintf(stderr, "sound_bench: the player does not play %s, the catalogue's first row\n",
                     qPrintable(played.first().id));
        return finish(false);
    }

    Mpv mpv;
    if (!mpv.start(setting.runtime.filePath(QStringLiteral("mpv.sock")), setting.sound->address())) {
        std::fprintf(stderr, "sound_bench: mpv did not start\n");
        return finish(false);
    }
    for (qsizetype i = 0; i < urls.size(); ++i)
        mpv.command({QStringLiteral("loadfile"), urls.at(i), i == 0 ? QStringLiteral("replace") : QStringLiteral("append")});
    Driver theirs;
    theirs.current = [&] {
        return std::pair<QString, double>(QString::number(mpv.property(QStringLiteral("playlist-pos")).toInt()),
                                          mpv.property(QStringLiteral("duration")).toDouble());
    };
    theirs.next = [&] { return !mpv.command({QStringLiteral("playlist-next")}).isUndefined(); };
    theirs.playingPosition = [&] {
        const QJsonValue position = mpv.property(QStringLiteral("time-pos"));
        return position.isDouble() ? position.toDouble() : -1.0;
    };
    if (!waitFor([&] { return theirs.playingPosition() > 0.2; }, 30000)) {
        std::fprintf(stderr, "sound_bench: mpv did not play\n");
        return finish(false);
    }
    settle(kNextSettleMs);

    QElapsedTimer clock;
    clock.start();
    QList<NextPress> figures;
    for (qsizetype i = 1; i < played.size(); ++i) {
        NextPress press{played.at(i)};
        press.from = played.at(i - 1);
        press.playerRssMiB = residentMiB(program.processId()).first;
        press.mpvRssMiB = residentMiB(mpv.processId()).first;
        std::optional<double> idMs;
        std::optional<double> mpvIdMs;
        std::optional<double> ourMs;
        std::optional<double> theirMs;
        qint64 pressedNs = 0;
        qint64 mpvPressedNs = 0;
        // Each press once what the other's set off (a window drawn, a
        // track read ahead) has settled.
        if (i % 2) {
            ourMs = pressNext(ours, clock, idMs, pressedNs);
            settle(kNextSettleMs);
            theirMs = pressNext(theirs, clock, mpvIdMs, mpvPressedNs);
        } else {
            theirMs = pressNext(theirs, clock, mpvIdMs, mpvPressedNs);
            settle(kNextSettleMs);
            ourMs = pressNext(ours, clock, idMs, pressedNs);
        }
        const QString reached = ours.current().first;
        if (!ourMs || !theirMs || reached != press.to.id
            || theirs.current().first != QString::number(i)) {
            std::fprintf(stderr, "sound_bench: Next %lld to %s: the player %s (at %s), mpv %s\n",
                         static_cast<long long>(i), qPrintable(press.to.id), ourMs ? "played" : "did not play",
                         qPrintable(reached), theirMs ? "played" : "did not play");
            return finish(false);
        }
        press.playerMs = *ourMs;
        press.idMs = idMs.value_or(-1);
        press.mpvMs = *theirMs;
        figures.append(press);
        // Beside the player's log lines, which carry the time of day.
        std::fprintf(stderr, "next %lld to %s (%s): pressed at %s, player %.1f ms (shown after %.1f ms), mpv %.1f ms\n",
                     static_cast<long long>(i), qPrintable(press.to.id), qPrintable(press.to.kind),
                     qPrintable(QDateTime::currentDateTime()
                                    .addMSecs(-qint64(msSince(clock, pressedNs)))
                                    .toString(QStringLiteral("hh:mm:ss.zzz"))),
                     press.playerMs, press.idMs, press.mpvMs);
        settle(kNextSettleMs);
    }
    mpv.command({QStringLiteral("quit")});
    printNextFigures(figures);
    std::printf("  load average after %s\n", qPrintable(loadAverage()));
    return finish(true);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("What a listener hears from the real player, beside mpv"));
    parser.addHelpOption();
    const QCommandLineOption playerOption(QStringLiteral("player"),
                                          QStringLiteral("Another player program, e.g. an earlier build (./player)."),
                                          QStringLiteral("PATH"));
    const QCommandLineOption changesOption(QStringLiteral("changes"), QStringLiteral("Track changes heard (8)."),
                                           QStringLiteral("N"), QStringLiteral("8"));
    const QCommandLineOption nextsOption(
        QStringLiteral("nexts"),
        QStringLiteral("Next presses across the catalogue from its first row: a number, \"kinds\" (up to the first "
                       "track of every kind the catalogue has) or \"all\" (the whole catalogue); \"none\": no Next round."),
        QStringLiteral("N"), QStringLiteral("kinds"));
    const QCommandLineOption nextOnlyOption(QStringLiteral("next-only"), QStringLiteral("Only the Next round."));
    const QCommandLineOption nextLogOption(QStringLiteral("next-log"),
                                           QStringLiteral("Write the player's log of the Next round, with its "
                                                          "diagnostics and the time of each line, into this file."),
                                           QStringLiteral("FILE"));
    const QCommandLineOption seeksOption(QStringLiteral("seeks"), QStringLiteral("Seeks (12)."), QStringLiteral("N"),
                                         QStringLiteral("12"));
    const QCommandLineOption shortOption(QStringLiteral("short-tracks"),
                                         QStringLiteral("The 2-4 s demo media under records of minutes, played "
                                                        "straight through (no seeks, no Next or seek rounds)."));
    const QCommandLineOption keepOption(QStringLiteral("keep-recordings"),
                                        QStringLiteral("Write the recordings (16-bit mono, 44.1 kHz) and the positions "
                                                       "read into this folder."),
                                        QStringLiteral("DIR"));
    const QCommandLineOption logOption(QStringLiteral("player-log"),
                                       QStringLiteral("Write the player's log, with its diagnostics and the time of "
                                                      "each line, into this file."),
                                       QStringLiteral("FILE"));
    parser.addOptions({playerOption, changesOption, nextsOption, nextOnlyOption, nextLogOption, seeksOption,
                       shortOption, keepOption, logOption});
    parser.process(application);
    const int changes = std::max(1, parser.value(changesOption).toInt());
    const bool shortTracks = parser.isSet(shortOption);
    // Tracks of a few seconds end on their own between presses and seeks:
    // only heard through.
    const QString nextsText = parser.value(nextsOption);
    const std::optional<int> nexts = shortTracks || nextsText == QLatin1String("none") ? std::nullopt
                                     : nextsText == QLatin1String("kinds")           ? std::optional<int>(-1)
                                     : nextsText == QLatin1String("all")             ? std::optional<int>(0)
                                     : std::optional<int>(std::max(1, nextsText.toInt()));
    const int seeks = shortTracks ? 0 : std::max(0, parser.value(seeksOption).toInt());
    const QDir bin(QCoreApplication::applicationDirPath());
    const QString player = parser.isSet(playerOption) ? QFileInfo(parser.value(playerOption)).absoluteFilePath()
                                                      : bin.filePath(QStringLiteral("player"));
    for (const char* program : {"Xvfb", "pulseaudio", "parec", "mpv"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
            std::fprintf(stderr, "sound_bench: %s is missing (scripts/setup installs it)\n", program);
            return 1;
        }
    }
    if (!QFile::exists(player)) {
        std::fprintf(stderr, "%s is missing: build the player target\n", qPrintable(player));
        return 1;
    }

    Display display;
    if (const QString error = display.start(); !error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    if (parser.isSet(nextOnlyOption))
        return nexts && nextAcrossCatalogue(player, display, *nexts, parser.value(nextLogOption)) ? 0 : 1;
    RoundServer round;
    if (!round.start(shortTracks ? 300 : 5, shortTracks ? QStringList() : QStringList{QStringLiteral("--full-length")}))
        return 1;
    ProgramSetting setting(display, round.bus.address());
    if (!setting.soundRuns())
        return 1;
    const QTemporaryDir& home = setting.home;
    const QTemporaryDir& runtime = setting.runtime;
    QProcessEnvironment& env = setting.env;
    const SilentSound& sound = *setting.sound;
    std::printf("sound of %s beside mpv on the same URLs (%s), on %d CPUs shared with other work; load average "
                "before %s\n",
                qPrintable(player), shortTracks ? "2-4 s demo media, records of minutes" : "demo tracks at full length",
                pinnedCpus(), qPrintable(loadAverage()));

    QElapsedTimer clock;
    clock.start();
    Figures ours;
    Figures theirs;
    Figures signalled;   // the player, through a desktop that follows its signals
    int mprisReadings = 0;
    int seekedSignals = 0;
    QStringList stepsBack;

    // The player, signed in and playing the library from its first row.
    {
        env.insert(QStringLiteral("VELORUNE_BROWSE_TOUR"), QStringLiteral("queue"));
        env.insert(QStringLiteral("VELORUNE_DEFAULT_SERVER_URL"), round.url);
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("velorune.tour.info=true"));
        if (parser.isSet(logOption)) {
            env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("velorune.tour.info=true;VeloruneDiag.info=true"));
            env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{time hh:mm:ss.zzz} %{category}: %{message}"));
        }
        QProcess program;
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(home.path());
        QByteArray log;
        QObject::connect(&program, &QProcess::readyReadStandardError, &program,
                         [&] { log += program.readAllStandardError(); });
        Recording recording;
        if (!recording.start(sound.address(), clock))
            return 1;
        program.start(player, {});
        const bool playing = waitFor(
            [&] {
                return log.contains("tracks; playing") || log.contains("tour failed")
                       || program.state() == QProcess::NotRunning;
            },
            180000);
        if (!playing || !log.contains("tracks; playing")) {
            std::fprintf(stderr, "sound_bench: the player did not play its queue:\n%s\n", log.right(2000).constData());
            return 1;
        }
        Mpris mpris(round.bus.address());
        velorune::testing::MprisSignalFollower follower(round.bus.address(), kService,
                                                        QStringLiteral("sound-bench-follower"));
        QList<Stamp> followed;
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, &sampler, [&] {
            mpris.read();
            if (mpris.clock)
                followed.append({clock.nsecsElapsed(), follower.track(), double(follower.positionMicroseconds()) / 1e6});
        });
        sampler.start(20);
        Driver driver;
        driver.current = [&] {
            const Mpris::Reading reading = mpris.read();
            return std::pair<QString, double>(reading.track, double(reading.lengthUs) / 1e6);
        };
        driver.seekTo = [&](double seconds) {
            const Mpris::Reading reading = mpris.read();
            mpris.expectJump();
            return mpris.call(QStringLiteral("SetPosition"), {QVariant::fromValue(QDBusObjectPath(reading.track)),
                                                              qlonglong(seconds * 1e6)});
        };
        driver.next = [&] {
            mpris.expectJump();
            return mpris.call(QStringLiteral("Next"));
        };
        driver.playingPosition = [&] {
            const Mpris::Reading reading = mpris.read();
            return reading.status == QLatin1String("Playing") ? double(reading.positionUs) / 1e6 : -1.0;
        };
        settle(1500);
        mpris.clock = &clock;
        const bool heard = shortTracks ? playThroughRound(driver, recording, clock, changes, ours)
                                       : changesRound(driver, recording, clock, changes, ours);
        recording.stop();
        if (!heard)
            return 1;
        ours.trace = std::exchange(mpris.trace, {});
        mpris.clock = nullptr;
        positionsAgainstSound(recording, clock, ours);
        signalledAgainstSound(recording, clock, ours, std::exchange(followed, {}), signalled);
        if (parser.isSet(keepOption)) {
            QFile file(QDir(parser.value(keepOption)).filePath(QStringLiteral("player.raw")));
            if (file.open(QIODevice::WriteOnly))
                file.write(recording.samples());
            QFile positions(QDir(parser.value(keepOption)).filePath(QStringLiteral("player-positions.txt")));
            if (positions.open(QIODevice::WriteOnly))
                positions.write(positionsText(ours));
        }
        if (!seekRound(driver, clock, seeks, ours))
            return 1;
        sampler.stop();
        mprisReadings = mpris.readings;
        seekedSignals = mpris.seekedSignals;
        stepsBack = mpris.stepsBack;
        mpris.call(QStringLiteral("Pause"));
        program.terminate();
        if (!program.waitForFinished(10000))
            program.kill();
        if (parser.isSet(logOption)) {
            QFile file(parser.value(logOption));
            if (file.open(QIODevice::WriteOnly))
                file.write(log + program.readAllStandardError());
        }
    }

    // The mpv program on the same URLs, in the order the player played them.
    {
        const QString token = signIn(round.url);
        if (token.isEmpty()) {
            std::fprintf(stderr, "sound_bench: no token from the stand-in\n");
            return 1;
        }
        QStringList ids;
        for (const QString& track : std::as_const(ours.played)) {
            const QString id = Mpris::idOf(track);
            if (!ids.contains(id))
                ids.append(id);
        }
        Mpv mpv;
        if (!mpv.start(runtime.filePath(QStringLiteral("mpv.sock")), sound.address())) {
            std::fprintf(stderr, "sound_bench: mpv did not start\n");
            return 1;
        }
        mpv.command({QStringLiteral("set_property"), QStringLiteral("loop-playlist"), QStringLiteral("inf")});
        for (qsizetype i = 0; i < ids.size(); ++i)
            mpv.command({QStringLiteral("loadfile"),
                         QStringLiteral("%1/api/v1/tracks/%2/stream?access_token=%3").arg(round.url, ids.at(i), token),
                         i == 0 ? QStringLiteral("replace") : QStringLiteral("append")});
        Driver driver;
        driver.current = [&] {
            return std::pair<QString, double>(QString::number(mpv.property(QStringLiteral("playlist-pos")).toInt()),
                                              mpv.property(QStringLiteral("duration")).toDouble());
        };
        driver.seekTo = [&](double seconds) {
            return !mpv.command({QStringLiteral("seek"), seconds, QStringLiteral("absolute")}).isUndefined();
        };
        driver.next = [&] { return !mpv.command({QStringLiteral("playlist-next")}).isUndefined(); };
        driver.playingPosition = [&] {
            const QJsonValue position = mpv.property(QStringLiteral("time-pos"));
            return position.isDouble() ? position.toDouble() : -1.0;
        };
        Recording recording;
        if (!recording.start(sound.address(), clock))
            return 1;
        if (!waitFor([&] { return driver.playingPosition() > 0.5; }, 30000)) {
            std::fprintf(stderr, "sound_bench: mpv did not play\n");
            return 1;
        }
        // Its place read as often as the player's (the track: its place in the playlist).
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, &sampler, [&] {
            const QString track = QString::number(mpv.property(QStringLiteral("playlist-pos")).toInt());
            const qint64 askedNs = clock.nsecsElapsed();
            const QJsonValue position = mpv.property(QStringLiteral("time-pos"));
            if (position.isDouble())
                theirs.trace.append({(askedNs + clock.nsecsElapsed()) / 2, track, position.toDouble()});
        });
        sampler.start(20);
        const bool heard = shortTracks ? playThroughRound(driver, recording, clock, changes, theirs)
                                       : changesRound(driver, recording, clock, changes, theirs);
        sampler.stop();
        recording.stop();
        if (!heard)
            return 1;
        positionsAgainstSound(recording, clock, theirs);
        if (parser.isSet(keepOption)) {
            QFile file(QDir(parser.value(keepOption)).filePath(QStringLiteral("mpv.raw")));
            if (file.open(QIODevice::WriteOnly))
                file.write(recording.samples());
            QFile positions(QDir(parser.value(keepOption)).filePath(QStringLiteral("mpv-positions.txt")));
            if (positions.open(QIODevice::WriteOnly))
                positions.write(positionsText(theirs));
        }
        if (!seekRound(driver, clock, seeks, theirs))
            return 1;
        mpv.command({QStringLiteral("quit")});
    }

    const QList<double> ourGaps = gapsPerChange(ours);
    const QList<double> theirGaps = gapsPerChange(theirs);
    std::printf("\ngap at each track change (%d changes each, recorded from the sink's monitor)\n", ours.changes);
    std::printf("  player: median %6.1f ms, longest %6.1f ms  (%s)\n", median(ourGaps),
                *std::max_element(ourGaps.cbegin(), ourGaps.cend()), qPrintable(listOf(ourGaps)));
    std::printf("  mpv:    median %6.1f ms, longest %6.1f ms  (%s)\n", median(theirGaps),
                *std::max_element(theirGaps.cbegin(), theirGaps.cend()), qPrintable(listOf(theirGaps)));
    const double gapDifference = median(ourGaps) - median(theirGaps);
    std::printf("  difference %+.1f ms (target within %.0f ms of mpv's) %s\n", gapDifference, kGapMarginMs,
                verdict(std::abs(gapDifference) <= kGapMarginMs));
    std::printf("silence inside tracks (runs of 1 ms or more cut off from a level)\n");
    std::printf("  player: %lld runs, %.1f ms in all  (%s)\n", static_cast<long long>(ours.silences.inside.size()),
                sum(ours.silences.inside), qPrintable(listOf(ours.silences.inside)));
    std::printf("  mpv:    %lld runs, %.1f ms in all  (%s)\n", static_cast<long long>(theirs.silences.inside.size()),
                sum(theirs.silences.inside), qPrintable(listOf(theirs.silences.inside)));
    std::printf("  target: no more than mpv's %s\n",
                verdict(sum(ours.silences.inside) <= sum(theirs.silences.inside) + 1.0));
    if (seeks > 0) {
        std::printf("seek to the position reading the target (%d seeks each)\n", seeks);
        std::printf("  player through MPRIS: median %6.1f ms  (%s)\n", median(ours.seekMs), qPrintable(listOf(ours.seekMs)));
        std::printf("  mpv over its IPC:     median %6.1f ms  (%s)\n", median(theirs.seekMs),
                    qPrintable(listOf(theirs.seekMs)));
    }
    std::printf("the position read after each change against the sound (readings up to %.0f s after the new "
                "track is first heard; + ahead of it, - behind)\n",
                double(kLeadWindowNs) / 1e9);
    printLead("player through MPRIS:", ours);
    printLead("mpv's time-pos:", theirs);
    printLead("desktop following signals:", signalled);
    printLeadTarget("the player's", ours, theirs);
    printLeadTarget("a signal-following desktop's", signalled, theirs);
    std::printf("the position the desktop reads (%d readings, %d Seeked signals)\n", mprisReadings, seekedSignals);
    std::printf("  back without a seek: %lld (target 0) %s%s%s\n", static_cast<long long>(stepsBack.size()),
                verdict(stepsBack.isEmpty()), stepsBack.isEmpty() ? "" : ": ",
                qPrintable(stepsBack.mid(0, 8).join(QStringLiteral("; "))));
    std::printf("\nload average after %s\n", qPrintable(loadAverage()));
    if (nexts && !nextAcrossCatalogue(player, display, *nexts, parser.value(nextLogOption)))
        return 1;
    return 0;
}

#include "sound_bench.moc"
