// Playback of local files through libmpv with the null audio output.

#include "core/platform/media/media_player.h"
#include "media_test_support.h"
#include "support/test_registry.h"
#include "wav_fixture.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <QUrl>
#include <memory>

using namespace std::chrono_literals;
using namespace velorune;
using namespace velorune::testing;

class MediaPlayerPlaybackTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_oneSecond;     // 44.1 kHz stereo, with a blank in its name
    QString m_twoSeconds;    // 48 kHz mono
    QString m_missing;
    QString m_junk;
    QString m_tenSeconds;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_oneSecond = m_dir.filePath(QStringLiteral("tone one.wav"));
        m_twoSeconds = m_dir.filePath(QStringLiteral("tone-two.wav"));
        m_missing = m_dir.filePath(QStringLiteral("missing.wav"));
        m_junk = m_dir.filePath(QStringLiteral("junk.wav"));
        QVERIFY(writeFile(m_oneSecond, makeWav({.durationMs = 1000, .sampleRate = 44100, .channels = 2})));
        QVERIFY(writeFile(m_twoSeconds, makeWav({.durationMs = 2000, .sampleRate = 48000, .channels = 1})));
        m_tenSeconds = m_dir.filePath(QStringLiteral("tone-ten.wav"));
        QVERIFY(writeFile(m_tenSeconds, makeWav({.durationMs = 10000, .sampleRate = 44100, .channels = 1})));
        QByteArray junk(4096, '\0');
        for (int i = 0; i < junk.size(); ++i)
            junk[i] = char((i * 7919) % 251);
        QVERIFY(writeFile(m_junk, junk));
    }

    // Real time: the position moves forward step by step, the end is reported
    // once, and it is reported before playing turns false.
    void playsToTheEndInOrder()
    {
        MediaPlayer player(headlessConfig());
        QVERIFY2(player.isReady(), qPrintable(player.initError()));
        SignalRecorder recorder(&player);
        QSignalSpy durations(&player, &MediaPlayer::durationChanged);

        QVERIFY(player.open(m_oneSecond).ok());
        QTRY_VERIFY_WITH_TIMEOUT(recorder.count(QStringLiteral("completed")) == 1, kMediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!player.isPlaying(), kMediaTimeoutMs);

        QCOMPARE(recorder.events, (QStringList{QStringLiteral("playing"), QStringLiteral("completed"),
                                               QStringLiteral("not-playing")}));
        QVERIFY(recorder.errors.isEmpty());
        QVERIFY(player.isCompleted());
        QCOMPARE(durations.count(), 1);
        QCOMPARE(player.duration(), 1000ms);

        QTRY_VERIFY_WITH_TIMEOUT(player.position() >= 950ms, kMediaTimeoutMs);
        QVERIFY2(recorder.positions.size() >= 3, "the position moved in steps");
        QVERIFY(std::is_sorted(recorder.positions.begin(), recorder.positions.end()));
        QCOMPARE(player.position().count(), recorder.positions.last());
    }

    // An open that replaces a playing file buffers once, from the open to the
    // new file's start: the old file's end does not break it.
    void replacingAPlayingFileBuffersOnce()
    {
        MediaPlayer player(headlessConfig());
        QVERIFY(player.open(m_twoSeconds).ok());
        QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying() && player.position() > 100ms, kMediaTimeoutMs);
        QSignalSpy buffering(&player, &MediaPlayer::bufferingChanged);
        QVERIFY(player.open(m_oneSecond).ok());
        QTRY_VERIFY_WITH_TIMEOUT(!player.isBuffering(), kMediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying(), kMediaTimeoutMs);
        QList<bool> flags;
        for (const auto& change : buffering)
            flags.append(change.first().toBool());
        QCOMPARE(flags, (QList<bool>{true, false}));
    }

    // A file set to follow plays on from the end of the open one: its end is
    // no completion and no pause, and what follows describes the next file.
    // Dropped again, the open file ends as always.
    void theFileSetToFollowPlaysOnWithoutAPause_data()
    {
        QTest::addColumn<bool>("dropped");
        QTest::newRow("followed") << false;
        QTest::newRow("dropped before the end") << true;
    }
    void theFileSetToFollowPlaysOnWithoutAPause()
    {
        QFETCH(bool, dropped);
        MediaPlayer player(headlessConfig());
        QVERIFY2(player.isReady(), qPrintable(player.initError()));
        SignalRecorder recorder(&player);
        QSignalSpy advanced(&player, &MediaPlayer::advancedToNext);
        QSignalSpy durations(&player, &MediaPlayer::durationChanged);

        QVERIFY(player.open(m_oneSecond).ok());
        QVERIFY(player.setNext(m_twoSeconds).ok());
        QVERIFY(player.hasNext());
        if (dropped) {
            QVERIFY(player.setNext(QString()).ok());
            QVERIFY(!player.hasNext());
        }
        if (!dropped) {
            QTRY_COMPARE_WITH_TIMEOUT(advanced.count(), 1, kMediaTimeoutMs);
            QVERIFY(!player.hasNext());
            // The file played on from leaves the engine's list with the next one set.
            QVERIFY(player.setNext(m_oneSecond).ok());
            QCOMPARE(player.mpvPropertyText(QStringLiteral("playlist-count")), std::optional<QString>(QStringLiteral("2")));
            QVERIFY(player.setNext(QString()).ok());
        }
        QTRY_VERIFY_WITH_TIMEOUT(recorder.count(QStringLiteral("completed")) == 1, kMediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!player.isPlaying(), kMediaTimeoutMs);
        QVERIFY2(recorder.errors.isEmpty(), qPrintable(recorder.errors.join(QLatin1Char('\n'))));
        if (dropped) {
            QCOMPARE(advanced.count(), 0);
            QCOMPARE(player.duration(), 1000ms);
            QCOMPARE(recorder.events, (QStringList{QStringLiteral("playing"), QStringLiteral("completed"),
                                                   QStringLiteral("not-playing")}));
            return;
        }
        QCOMPARE(advanced.count(), 1);
        // One stretch of playing over both files, one end: the second's.
        QCOMPARE(recorder.events, (QStringList{QStringLiteral("playing"), QStringLiteral("completed"),
                                               QStringLiteral("not-playing")}));
        QCOMPARE(player.duration(), 2000ms);
        QCOMPARE(durations.last().first().value<std::chrono::milliseconds>(), 2000ms);
        // Past the first file's length: the place is in the second (the last report before
        // the end may come well before it on a busy machine).
        QTRY_VERIFY_WITH_TIMEOUT(player.position() > 1000ms, kMediaTimeoutMs);
    }

    // Once the open file has ended nothing plays on from it: a file set to
    // follow then would be started by mpv on its own, beside the open of the
    // next track that follows the end.
    void nothingIsSetToFollowAFileThatHasEnded()
    {
        MediaPlayer player(headlessConfig());
        SignalRecorder recorder(&player);
        QSignalSpy advanced(&player, &MediaPlayer::advancedToNext);
        QVERIFY(player.open(m_oneSecond).ok());
        QTRY_VERIFY_WITH_TIMEOUT(recorder.count(QStringLiteral("completed")) == 1, kMediaTimeoutMs);

        QVERIFY(player.setNext(m_twoSeconds).ok());
        QVERIFY(!player.hasNext());
        QCOMPARE(player.mpvPropertyText(QStringLiteral("playlist-count")), std::optional<QString>(QStringLiteral("1")));
        // Left again, the file has a next to play on to once more.
        QVERIFY(player.seek(0ms).ok());
        QTRY_VERIFY_WITH_TIMEOUT(!player.isCompleted(), kMediaTimeoutMs);
        QVERIFY(player.setNext(m_twoSeconds).ok());
        QVERIFY(player.hasNext());
        QTRY_COMPARE_WITH_TIMEOUT(advanced.count(), 1, kMediaTimeoutMs);
        QCOMPARE(recorder.count(QStringLiteral("completed")), 1);
    }

    // Opening another file while one plays goes on playing through the
    // load: buffering tells the wait, and the end of the replaced file is
    // no pause (a listener's controls flickered to paused at every Next).
    void anOpenInPlaceOfAPlayingFileKeepsPlaying()
    {
        MediaPlayer player(headlessConfig());
        SignalRecorder recorder(&player);
        QSignalSpy buffering(&player, &MediaPlayer::bufferingChanged);
        QVERIFY(player.open(m_tenSeconds).ok());
        QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying() && player.position() > 200ms, kMediaTimeoutMs);
        buffering.clear();
        QVERIFY(player.open(m_twoSeconds).ok());
        QVERIFY(player.isBuffering());
        QTRY_VERIFY_WITH_TIMEOUT(!player.isBuffering() && player.duration() == 2000ms, kMediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(player.position() > 100ms, kMediaTimeoutMs);
        QCOMPARE(recorder.events, QStringList{QStringLiteral("playing")});
        // Opened paused, it is no longer playing at once.
        QVERIFY(player.open(m_oneSecond, {.play = false}).ok());
        QTRY_COMPARE_WITH_TIMEOUT(recorder.events,
                                  (QStringList{QStringLiteral("playing"), QStringLiteral("not-playing")}), kMediaTimeoutMs);
    }

    void opensPathsAndFileUrls_data()
    {
        QTest::addColumn<bool>("asUrl");
        QTest::newRow("plain path") << false;
        QTest::newRow("file URL, blank in the name") << true;
    }

    void opensPathsAndFileUrls()
    {
        QFETCH(bool, asUrl);
        MediaPlayer player(headlessConfig());
        makeUntimed(player);
        SignalRecorder recorder(&player);

        const QString url = asUrl ? QUrl::fromLocalFile(m_oneSecond).toString(QUrl::FullyEncoded) : m_oneSecond;
        QVERIFY(player.open(url).ok());
        QTRY_VERIFY_WITH_TIMEOUT(recorder.count(QStringLiteral("completed")) == 1, kMediaTimeoutMs);
        QVERIFY2(recorder.errors.isEmpty(), qPrintable(recorder.errors.join(QLatin1Char('\n'))));
        QCOMPARE(player.duration(), 1000ms);
    }

    void opensPausedAndAtTheStartPosition()
    {
        MediaPlayer player(headlessConfig());
        SignalRecorder recorder(&player);
        QSignalSpy durations(&player, &MediaPlayer::durationChanged);
        QSignalSpy buffering(&player, &MediaPlayer::bufferingChanged);

        QVERIFY(player.open(m_twoSeconds, {.startPosition = 1200ms, .play = false}).ok());
        // Buffering from the open on, not only once mpv starts the file.
        QVERIFY(player.isBuffering());
        QCOMPARE(buffering.count(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(durations.count() == 1 && !recorder.positions.isEmpty(), kMediaTimeoutMs);
        // Loading shows as buffering until the file is ready.
        QTRY_VERIFY_WITH_TIMEOUT(!player.isBuffering(), kMediaTimeoutMs);
        QVERIFY(buffering.count() >= 2);
        QCOMPARE(buffering.first().first().toBool(), true);

        QVERIFY2(std::abs(player.position().count() - 1200) <= 100, qPrintable(QString::number(player.position().count())));
        QCOMPARE(player.duration(), 2000ms);
        QVERIFY(!player.isPlaying());
        QVERIFY(!recorder.events.contains(QStringLiteral("playing")));
    }

    void pauseAndPlayToggle()
    {
        MediaPlayer player(headlessConfig());
        QSignalSpy playing(&player, &MediaPlayer::playingChanged);

        QVERIFY(player.open(m_twoSeconds).ok());
        QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying(), kMediaTimeoutMs);

        QVERIFY(player.pause().ok());
        QTRY_VERIFY_WITH_TIMEOUT(!player.isPlaying(), kMediaTimeoutMs);
        const auto pausedAt = player.position();

        QVERIFY(player.play().ok());
        QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying(), kMediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(player.position() > pausedAt, kMediaTimeoutMs);

        QCOMPARE(playing.count(), 3);
        QVERIFY(!player.isCompleted());
    }

    // Playing on, the position is read a few times a second, not with every
    // block mpv plays (a dozen or more a second, each a wake-up); a seek
    // still reports its new place, and only that, as soon as it lands.
    void playingOnReadsThePositionAtItsPace()
    {
        MediaPlayer player(headlessConfig());
        QVERIFY(player.open(m_tenSeconds).ok());
        QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying() && player.position() > 300ms, kMediaTimeoutMs);

        SignalRecorder recorder(&player);
        QElapsedTimer clock;
        clock.start();
        const auto from = player.position();
        QTRY_VERIFY_WITH_TIMEOUT(player.position() >= from + 2000ms, kMediaTimeoutMs);
        const double perSecond = recorder.positions.size() * 1000.0 / double(clock.elapsed());
        QVERIFY2(perSecond <= 6.0, qPrintable(QStringLiteral("%1 positions a second").arg(perSecond)));
        QVERIFY(std::is_sorted(recorder.positions.cbegin(), recorder.positions.cend()));
        // The reads bring the bitrate as well (PCM: 44.1 kHz, 16 bits, one channel).
        QVERIFY(player.audioBitrate().has_value());
        QCOMPARE(qRound(*player.audioBitrate()), 705600);

        recorder.positions.clear();
        QVERIFY(player.seek(7000ms).ok());
        QTRY_VERIFY_WITH_TIMEOUT(!recorder.positions.isEmpty(), kMediaTimeoutMs);
        for (const qint64 reported : recorder.positions)
            QVERIFY2(reported >= 6900, qPrintable(QString::number(reported)));
        QVERIFY(player.isPlaying());
    }

    void seekLandsNearTheTarget_data()
    {
        QTest::addColumn<int>("targetMs");
        QTest::addColumn<int>("expectedMs");
        QTest::newRow("forward") << 1500 << 1500;
        QTest::newRow("near the start") << 300 << 300;
        QTest::newRow("negative is the start") << -500 << 0;
    }

    void seekLandsNearTheTarget()
    {
        QFETCH(int, targetMs);
        QFETCH(int, expectedMs);
        MediaPlayer player(headlessConfig());
        QSignalSpy durations(&player, &MediaPlayer::durationChanged);
        QVERIFY(player.open(m_twoSeconds, {.startPosition = 800ms, .play = false}).ok());
        QTRY_VERIFY_WITH_TIMEOUT(durations.count() == 1 && player.position() >= 700ms, kMediaTimeoutMs);

        QVERIFY(player.seek(std::chrono::milliseconds(targetMs)).ok());
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(player.position().count() - expectedMs) <= 100, kMediaTimeoutMs);
        QVERIFY(!player.isPlaying());
    }

    // Paused, every seek reports where it was asked to go: neither where the
    // seek before it had put the player, nor mpv's reading of a paused
    // position, which lags by the audio it has queued once it has played.
    void pausedSeeksReportWhereTheyLand()
    {
        MediaPlayer player(headlessConfig());
        QVERIFY(player.open(m_twoSeconds).ok());
        QTRY_VERIFY_WITH_TIMEOUT(player.position() >= 300ms, kMediaTimeoutMs);
        QVERIFY(player.pause().ok());
        QTRY_VERIFY_WITH_TIMEOUT(!player.isPlaying(), kMediaTimeoutMs);

        SignalRecorder recorder(&player);
        const QList<int> targets{1500, 300, 1100, 200, 1700, 600, 1300, 100};
        for (const int target : targets) {
            QVERIFY(player.seek(std::chrono::milliseconds(target)).ok());
            QTRY_VERIFY2_WITH_TIMEOUT(std::abs(player.position().count() - target) <= 20,
                                      qPrintable(QStringLiteral("at %1 for %2").arg(player.position().count()).arg(target)),
                                      kMediaTimeoutMs);
        }
        for (const auto reported : recorder.positions) {
            const bool aTarget = std::any_of(targets.cbegin(), targets.cend(), [reported](int target) {
                return std::abs(reported - target) <= 20;
            });
            QVERIFY2(aTarget, qPrintable(QString::number(reported)));
        }
        QVERIFY(!player.isPlaying());
    }

    // A finished file stays loaded, so a restart is a seek to the start.
    void restartsAfterTheEndBySeeking()
    {
        MediaPlayer player(headlessConfig());
        makeUntimed(player);
        SignalRecorder recorder(&player);

        QVERIFY(player.open(m_oneSecond).ok());
        QTRY_VERIFY_WITH_TIMEOUT(recorder.count(QStringLiteral("completed")) == 1 && !player.isPlaying(),
                                 kMediaTimeoutMs);

        QVERIFY(player.seek(0ms).ok());
        QVERIFY(player.play().ok());
        QTRY_VERIFY2_WITH_TIMEOUT(recorder.count(QStringLiteral("completed")) == 2,
                                  qPrintable(recorder.events.join(QLatin1Char(' '))), kMediaTimeoutMs);
        QCOMPARE(recorder.count(QStringLiteral("playing")), 2);
        QVERIFY(recorder.errors.isEmpty());
    }

    void stopEndsPlaybackWithoutCompletion()
    {
        MediaPlayer player(headlessConfig());
        SignalRecorder recorder(&player);
        QVERIFY(player.open(m_twoSeconds).ok());
        QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying(), kMediaTimeoutMs);

        QVERIFY(player.stop().ok());
        QTRY_VERIFY_WITH_TIMEOUT(!player.isPlaying(), kMediaTimeoutMs);
        QCOMPARE(recorder.count(QStringLiteral("completed")), 0);
        QVERIFY(recorder.errors.isEmpty());
        // Nothing is loaded any more: a seek has nothing to act on.
        QVERIFY(!player.seek(500ms).ok());
    }

    void reportsAudioFormatAndBitrate_data()
    {
        QTest::addColumn<bool>("stereo");
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<int>("channels");
        QTest::newRow("44.1 kHz stereo") << true << 44100 << 2;
        QTest::newRow("48 kHz mono") << false << 48000 << 1;
    }

    void reportsAudioFormatAndBitrate()
    {
        QFETCH(bool, stereo);
        QFETCH(int, sampleRate);
        QFETCH(int, channels);
        MediaPlayer player(headlessConfig());
        QSignalSpy params(&player, &MediaPlayer::audioParamsChanged);
        QSignalSpy bitrates(&player, &MediaPlayer::audioBitrateChanged);

        // The bitrate is measured on decoded audio, so the file has to play.
        QVERIFY(player.open(stereo ? m_oneSecond : m_twoSeconds).ok());
        QTRY_VERIFY_WITH_TIMEOUT(player.audioParams().isValid() && player.audioBitrate(), kMediaTimeoutMs);

        const AudioParams current = player.audioParams();
        QCOMPARE(current.sampleRate, sampleRate);
        QCOMPARE(current.channelCount, channels);
        QCOMPARE(current.format, QStringLiteral("s16"));
        QCOMPARE(params.last().first().value<AudioParams>(), current);
        QCOMPARE(*player.audioBitrate(), double(sampleRate) * channels * 16);
        QCOMPARE(bitrates.last().first().value<std::optional<double>>(), player.audioBitrate());
    }

    // The error text carries mpv's reason and the lines it logged for the file,
    // which is what callers match failures on.
    void reportsLoadFailures_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QStringList>("expectedParts");
        QTest::newRow("missing file") << QStringLiteral("missing")
                                      << QStringList{QStringLiteral("loading failed"), QStringLiteral("failed to open"),
                                                     QStringLiteral("no such file")};
        QTest::newRow("not audio") << QStringLiteral("junk")
                                   << QStringList{QStringLiteral("unrecognized file format"),
                                                  QStringLiteral("failed to recognize file format")};
    }

    void reportsLoadFailures()
    {
        QFETCH(QString, which);
        QFETCH(QStringList, expectedParts);
        MediaPlayer player(headlessConfig());
        SignalRecorder recorder(&player);
        QSignalSpy logs(&player, &MediaPlayer::logMessage);

        // A rejected property before the open must not end up in this file's error.
        QVERIFY2(player.isReady(), qPrintable(player.initError()));
        QVERIFY(!player.setMpvProperty(QStringLiteral("force-seekable"), QStringLiteral("auto")).ok());
        QVERIFY(player.open(which == QLatin1String("missing") ? m_missing : m_junk).ok());
        QTRY_VERIFY_WITH_TIMEOUT(recorder.errors.size() == 1, kMediaTimeoutMs);

        const QString text = recorder.errors.first();
        for (const auto& part : expectedParts)
            QVERIFY2(text.toLower().contains(part), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("force-seekable")), qPrintable(text));
        QCOMPARE(player.lastError(), text);
        QVERIFY(!recorder.events.contains(QStringLiteral("playing")));
        QCOMPARE(recorder.count(QStringLiteral("completed")), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!player.isBuffering(), kMediaTimeoutMs);

        // The same lines went out as log messages too.
        QTRY_VERIFY_WITH_TIMEOUT(!logs.isEmpty(), kMediaTimeoutMs);
        bool logged = false;
        for (const auto& entry : logs)
            logged = logged || text.contains(entry.at(2).toString());
        QVERIFY(logged);
    }

    // A file replaced by a newer open is no concern of the caller any more.
    void dropsTheFailureOfAReplacedFile()
    {
        MediaPlayer player(headlessConfig());
        makeUntimed(player);
        SignalRecorder recorder(&player);

        QVERIFY(player.open(m_missing).ok());
        QVERIFY(player.open(m_oneSecond).ok());
        QTRY_VERIFY_WITH_TIMEOUT(recorder.count(QStringLiteral("completed")) == 1, kMediaTimeoutMs);
        QVERIFY2(recorder.errors.isEmpty(), qPrintable(recorder.errors.join(QLatin1Char('\n'))));
        QCOMPARE(player.duration(), 1000ms);
    }

    // Values of the previous file do not leak into the next one.
    void aNewOpenStartsFromFreshValues()
    {
        MediaPlayer player(headlessConfig());
        makeUntimed(player);
        SignalRecorder recorder(&player);
        QSignalSpy durations(&player, &MediaPlayer::durationChanged);

        QVERIFY(player.open(m_oneSecond).ok());
        QTRY_VERIFY_WITH_TIMEOUT(recorder.count(QStringLiteral("completed")) == 1, kMediaTimeoutMs);
        QVERIFY(player.open(m_oneSecond, {.startPosition = 200ms, .play = false}).ok());
        QCOMPARE(player.position(), 0ms);
        QVERIFY(!player.isCompleted());

        // The same length again is still announced for the new file.
        QTRY_VERIFY_WITH_TIMEOUT(durations.count() == 2, kMediaTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(player.position().count() - 200) <= 100, kMediaTimeoutMs);
        QVERIFY(!player.isCompleted());
    }
};

#include "media_player_test.moc"
VELORUNE_TEST_CLASS(MediaPlayerPlaybackTest)
