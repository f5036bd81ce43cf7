// A long pause lets go of the audio output; play takes it back at the same
// place. Played into a sound server of the test's own (a PulseAudio null
// sink), since only a real output has a stream to let go of.

#include "core/platform/media/media_player.h"
#include "media_test_support.h"
#include "support/test_registry.h"
#include "wav_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;
using namespace velorune;
using namespace velorune::testing;

namespace {

// Threads of this process by name: libpulse's client runs one per stream.
int threadsNamed(const QString& name)
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && QString::fromUtf8(comm.readAll()).trimmed() == name)
            ++count;
    }
    return count;
}

QString currentOutput(const MediaPlayer& player)
{
    return player.mpvPropertyText(QStringLiteral("current-ao")).value_or(QString());
}

} // namespace

class MediaPlayerOutputTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_long;          // 20 s
    QString m_other;         // 2 s
    QProcess m_sound;
    QByteArray m_previousServer;
    bool m_hadServer = false;

    MediaPlayerConfig pulseConfig(std::chrono::milliseconds release) const
    {
        MediaPlayerConfig config;
        config.audioOutput = QStringLiteral("pulse");
        config.releaseOutputAfterPause = release;
        return config;
    }

    // Sink inputs the sound server has: one per stream a player holds.
    int serverStreams()
    {
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")});
        if (!pactl.waitForFinished(10000) || pactl.exitCode() != 0)
            return -1;
        int streams = 0;
        for (const QByteArray& line : pactl.readAllStandardOutput().split('\n'))
            streams += line.trimmed().isEmpty() ? 0 : 1;
        return streams;
    }

    static bool playedPast(const MediaPlayer& player, std::chrono::milliseconds place)
    {
        return player.isPlaying() && player.position() > place;
    }

private slots:
    void initTestCase()
    {
        const QString pulse = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        if (pulse.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty())
            QSKIP("needs pulseaudio and pactl (scripts/setup installs them)");
        QVERIFY(m_dir.isValid());
        m_long = m_dir.filePath(QStringLiteral("long.wav"));
        m_other = m_dir.filePath(QStringLiteral("other.wav"));
        QVERIFY(writeFile(m_long, makeWav({.durationMs = 20000, .sampleRate = 44100, .channels = 2})));
        QVERIFY(writeFile(m_other, makeWav({.durationMs = 2000, .sampleRate = 44100, .channels = 2})));

        const QString run = m_dir.filePath(QStringLiteral("run"));
        QVERIFY(QDir().mkpath(run));
        QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        m_sound.setProcessEnvironment(env);
        m_sound.start(pulse, {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                              QStringLiteral("--use-pid-file=no"), QStringLiteral("--log-level=error"),
                              QStringLiteral("--load=module-null-sink sink_name=silent"),
                              QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1")});
        QVERIFY(m_sound.waitForStarted(10000));
        const QString socket = run + QStringLiteral("/pulse/native");
        QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(socket), m_sound.readAllStandardError().constData(), 20000);
        // libmpv and pactl in this process find the server here.
        m_hadServer = qEnvironmentVariableIsSet("PULSE_SERVER");
        m_previousServer = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", QByteArray("unix:") + socket.toUtf8());
    }

    void cleanupTestCase()
    {
        if (m_hadServer)
            qputenv("PULSE_SERVER", m_previousServer);
        else
            qunsetenv("PULSE_SERVER");
        if (m_sound.state() != QProcess::NotRunning) {
            m_sound.terminate();
            if (!m_sound.waitForFinished(10000))
                m_sound.kill();
        }
    }

    // Paused long enough, the stream leaves the sound server and libpulse's
    // thread ends: nothing wakes the player. Play takes the output back and
    // goes on from the paused place with the volume, rate and the file set
    // to follow as they were.
    void aLongPauseLetsGoOfTheOutputAndPlayGoesOnFromThere()
    {
        MediaPlayer player(pulseConfig(300ms));
        QVERIFY2(player.isReady(), qPrintable(player.initError()));
        QVERIFY(player.open(m_long).ok());
        QVERIFY(player.setVolume(37).ok());
        QVERIFY(player.setRate(1.25).ok());
        QVERIFY(player.setNext(m_other).ok());
        QTRY_VERIFY_WITH_TIMEOUT(playedPast(player, 400ms), kMediaTimeoutMs);
        QCOMPARE(currentOutput(player), QStringLiteral("pulse"));
        QCOMPARE(serverStreams(), 1);

        // The paused place is the last the player tells before it lets go of
        // the output: mpv moves its position once more after the pause has
        // reached the sound server, by what played meanwhile (tens of
        // milliseconds on a busy machine).
        std::chrono::milliseconds pausedAt = player.position();
        connect(&player, &MediaPlayer::positionChanged, this, [&](std::chrono::milliseconds position) {
            if (!player.hasReleasedOutput())
                pausedAt = position;
        });
        QVERIFY(player.pause().ok());
        QTRY_VERIFY_WITH_TIMEOUT(!player.isPlaying(), kMediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(player.hasReleasedOutput(), kMediaTimeoutMs);
        disconnect(&player, &MediaPlayer::positionChanged, this, nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(serverStreams(), 0, kMediaTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(threadsNamed(QStringLiteral("threaded-ml")), 0, kMediaTimeoutMs);
        QCOMPARE(currentOutput(player), QStringLiteral("null"));
        QVERIFY(!player.isPlaying());
        QVERIFY(!player.isBuffering());
        QVERIFY2(std::abs(player.position().count() - pausedAt.count()) <= 30,
                 qPrintable(QStringLiteral("%1 paused at %2").arg(player.position().count()).arg(pausedAt.count())));

        SignalRecorder recorder(&player);
        QVERIFY(player.play().ok());
        QTRY_VERIFY_WITH_TIMEOUT(playedPast(player, pausedAt + 300ms), kMediaTimeoutMs);
        QVERIFY(!player.hasReleasedOutput());
        QCOMPARE(currentOutput(player), QStringLiteral("pulse"));
        QCOMPARE(serverStreams(), 1);
        // On from the paused place: nothing skipped, nothing played again.
        QVERIFY(!recorder.positions.isEmpty());
        for (const qint64 reported : recorder.positions)
            QVERIFY2(reported >= pausedAt.count() - 30, qPrintable(QStringLiteral("%1 before %2").arg(reported).arg(pausedAt.count())));
        QVERIFY2(recorder.positions.first() <= pausedAt.count() + 300,
                 qPrintable(QStringLiteral("%1 after %2").arg(recorder.positions.first()).arg(pausedAt.count())));
        QVERIFY(recorder.errors.isEmpty());
        QCOMPARE(player.mpvProperty(QStringLiteral("volume")).toDouble(), 37.0);
        QCOMPARE(player.mpvProperty(QStringLiteral("speed")).toDouble(), 1.25);
        QVERIFY(player.hasNext());
        QCOMPARE(player.mpvProperty(QStringLiteral("playlist-count")).toInt(), 2);
    }

    // A seek while the output is let go is where play goes on; an open
    // plays through the output again.
    void whatIsAskedMeanwhileHolds_data()
    {
        QTest::addColumn<bool>("reopen");
        QTest::newRow("seek, then play") << false;
        QTest::newRow("another file opened") << true;
    }

    void whatIsAskedMeanwhileHolds()
    {
        QFETCH(bool, reopen);
        MediaPlayer player(pulseConfig(200ms));
        QVERIFY(player.open(m_long).ok());
        QTRY_VERIFY_WITH_TIMEOUT(playedPast(player, 200ms), kMediaTimeoutMs);
        QVERIFY(player.pause().ok());
        QTRY_VERIFY_WITH_TIMEOUT(player.hasReleasedOutput(), kMediaTimeoutMs);

        std::chrono::milliseconds from = 0ms;
        if (reopen) {
            QVERIFY(player.open(m_long, {.startPosition = 6000ms}).ok());
            from = 6000ms;
        } else {
            QVERIFY(player.seek(9000ms).ok());
            QTRY_COMPARE_WITH_TIMEOUT(player.position(), 9000ms, kMediaTimeoutMs);
            QVERIFY(player.hasReleasedOutput());
            QVERIFY(player.play().ok());
            from = 9000ms;
        }
        QTRY_VERIFY_WITH_TIMEOUT(playedPast(player, from + 300ms), kMediaTimeoutMs);
        QVERIFY2(player.position() < from + 3000ms, qPrintable(QString::number(player.position().count())));
        QVERIFY(!player.hasReleasedOutput());
        QCOMPARE(currentOutput(player), QStringLiteral("pulse"));
    }

    // A file played to its end with nothing to follow lets go of the output
    // as a long pause does, and stays ended: no second end, no playing. A
    // replay (back to the start, then play, as play after the end asks)
    // plays through the output again from the start, to the end again.
    void aFinishedFileLetsGoOfTheOutputAndReplaysFromTheStart()
    {
        MediaPlayer player(pulseConfig(1500ms));
        SignalRecorder recorder(&player);
        QVERIFY(player.open(m_other).ok());
        QTRY_VERIFY_WITH_TIMEOUT(player.isCompleted(), kMediaTimeoutMs);
        const auto endedAt = player.position();
        QVERIFY2(endedAt >= 1500ms, qPrintable(QString::number(endedAt.count())));
        QCOMPARE(serverStreams(), 1);

        QTRY_VERIFY_WITH_TIMEOUT(player.hasReleasedOutput(), kMediaTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(serverStreams(), 0, kMediaTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(threadsNamed(QStringLiteral("threaded-ml")), 0, kMediaTimeoutMs);
        // mpv, without an output, no longer says the end is reached; what it
        // says about that has come in and changed nothing.
        QTRY_VERIFY_WITH_TIMEOUT(!player.mpvProperty(QStringLiteral("eof-reached")).toBool(), kMediaTimeoutMs);
        QCoreApplication::processEvents();
        QVERIFY(player.isCompleted());
        QVERIFY(!player.isPlaying());
        QVERIFY(!player.isBuffering());
        QCOMPARE(player.position(), endedAt);
        QCOMPARE(recorder.events, QStringList({QStringLiteral("playing"), QStringLiteral("completed"),
                                               QStringLiteral("not-playing")}));
        // A bare play at the end has nothing to play, as before.
        QVERIFY(player.play().ok());
        QCoreApplication::processEvents();
        QVERIFY(player.hasReleasedOutput());
        QCOMPARE(recorder.count(QStringLiteral("completed")), 1);

        recorder.positions.clear();
        QVERIFY(player.seek(0ms).ok());
        QVERIFY(player.play().ok());
        // Played on from the start: positions of the replay, past its first 300 ms.
        QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying() && !recorder.positions.isEmpty()
                                     && recorder.positions.last() > 300 && recorder.positions.last() < endedAt.count(),
                                 kMediaTimeoutMs);
        QVERIFY(!player.hasReleasedOutput());
        QCOMPARE(currentOutput(player), QStringLiteral("pulse"));
        QCOMPARE(serverStreams(), 1);
        QVERIFY2(recorder.positions.first() <= 300, qPrintable(QString::number(recorder.positions.first())));
        QTRY_COMPARE_WITH_TIMEOUT(recorder.count(QStringLiteral("completed")), 2, kMediaTimeoutMs);
        QVERIFY(recorder.errors.isEmpty());
    }

    // A pause shorter than the wait keeps the stream: play goes on at once.
    void aShortPauseKeepsTheOutput()
    {
        MediaPlayer player(pulseConfig(1500ms));
        QVERIFY(player.open(m_long).ok());
        QTRY_VERIFY_WITH_TIMEOUT(playedPast(player, 200ms), kMediaTimeoutMs);
        QVERIFY(player.pause().ok());
        QTRY_VERIFY_WITH_TIMEOUT(!player.isPlaying(), kMediaTimeoutMs);
        QVERIFY(player.play().ok());
        QElapsedTimer playing;
        playing.start();
        // Past the wait from the pause on, and still the same stream.
        QTRY_VERIFY_WITH_TIMEOUT(playing.elapsed() > 2000 && player.isPlaying(), kMediaTimeoutMs);
        QVERIFY(!player.hasReleasedOutput());
        QCOMPARE(currentOutput(player), QStringLiteral("pulse"));
        QCOMPARE(serverStreams(), 1);
    }
};

#include "media_player_output_test.moc"
VELORUNE_TEST_CLASS(MediaPlayerOutputTest)
