// Start-up, properties and tear-down of the media player.

#include "core/platform/media/media_library.h"
#include "core/platform/media/media_player.h"
#include "media_test_support.h"
#include "support/test_registry.h"
#include "wav_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <clocale>
#include <cmath>
#include <limits>

using namespace std::chrono_literals;
using namespace velorune;
using namespace velorune::testing;

using HeaderRows = QList<QPair<QString, QString>>;

// Drives real libmpv engines through MediaPlayer and checks what a caller sees around the start,
// in the properties and at destruction. A fresh player keeps what it is told without starting
// anything; open() starts the engine in the background and startFinished arrives through the event
// loop, while isReady() and property reads have the engine up before they return. The tests build
// their own players and share just the WAV file written in initTestCase.
// libmpvWaitsForTheFirstStart must stay the first test, as it needs a process that has not loaded
// libmpv yet.
const QByteArray kEngineThreadName = "mpv/mpv core";

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills a
// table for the test of the same name, which then runs once per row and reads its columns with
// QFETCH by name and type.
class MediaPlayerSetupTest : public QObject {
    Q_OBJECT

private:
    // Deletes itself and the track when the test object goes, so no test has to clean up.
    QTemporaryDir m_dir;
    QString m_track;

    // Threads of the running libmpv engines (each has its own core thread).
    static int engineThreads()
    {
        // Stays 0 where /proc does not exist. A caller that compares two counts must therefore
        // first check that one of them is above 0, or the comparison proves nothing.
        int count = 0;
        for (const QFileInfo& task : QDir(QStringLiteral("/proc/self/task")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            // The kernel ends comm with a newline, hence the trim, and cuts thread names to 15
            // characters; the 12 of "mpv/mpv core" fit whole. A thread that ends between the
            // listing and the open fails to open and is not counted.
            QFile comm(task.filePath() + QStringLiteral("/comm"));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == kEngineThreadName)
                ++count;
        }
        return count;
    }

    // Keeps the order of the rows and passes bad names and values on unchanged, so that the player
    // is what refuses them.
    static HttpHeaderList toHeaders(const HeaderRows& rows)
    {
        HttpHeaderList headers;
        for (const auto& row : rows)
            headers.append({row.first, row.second});
        return headers;
    }

private slots:
    // A failure here makes Qt Test skip the whole class, so the tests can rely on the track being
    // there. Its 2000 ms leave room for the seek to 1200 ms and are the exact length
    // twoPlayersPlayIndependently waits for.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_track = m_dir.filePath(QStringLiteral("track.wav"));
        QVERIFY(writeFile(m_track, makeWav({.durationMs = 2000})));
    }

    // Runs first: nothing in this process has started a player yet. The
    // library is opened by the first start, and a player nobody plays with
    // never starts one: what it is told meanwhile waits for the start.
    void libmpvWaitsForTheFirstStart()
    {
        // Looks for the library among the files mapped into this process; the name also matches
        // with a version suffix, as in libmpv.so.2. If the maps cannot be read the answer is
        // false, which the check after the start would then catch.
        const auto libmpvMapped = [] {
            QFile maps(QStringLiteral("/proc/self/maps"));
            return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libmpv.so");
        };
        QVERIFY(!libmpvMapped());

        MediaPlayer player(headlessConfig());
        QVERIFY(player.setVolume(35).ok());
        QVERIFY(player.setRate(1.25).ok());
        QVERIFY(player.setHttpHeaders({{QStringLiteral("X-Early"), QStringLiteral("1")}}).ok());
        // With nothing open, pause, play and stop are accepted too, and none of them may count as
        // a reason to start the engine.
        QVERIFY(player.pause().ok());
        QVERIFY(player.play().ok());
        QVERIFY(player.stop().ok());
        QVERIFY(!player.hasFailedToStart());
        QVERIFY(!libmpvMapped());

        // isReady() is what brings the start about here: it returns only when the engine is up or
        // has failed, without this test running an event loop.
        QVERIFY2(player.isReady(), qPrintable(player.initError()));
        QVERIFY(libmpvMapped());
        // The values given before the engine existed must have reached it, not just been
        // remembered by the player.
        QCOMPARE(player.mpvProperty(QStringLiteral("volume")).toDouble(), 35.0);
        QCOMPARE(player.mpvProperty(QStringLiteral("speed")).toDouble(), 1.25);
        QCOMPARE(player.mpvProperty(QStringLiteral("http-header-fields")).toStringList(),
                 QStringList{QStringLiteral("X-Early: 1")});
    }

    // libmpv starts off the event loop: what is asked meanwhile is carried
    // out in order once it runs (a seek after the open starts the file there).
    void callsMadeWhileLibmpvStartsLandInOrder_data()
    {
        QTest::addColumn<QString>("then");
        QTest::newRow("volume and seek") << QStringLiteral("seek");
        QTest::newRow("pause") << QStringLiteral("pause");
        QTest::newRow("stop") << QStringLiteral("stop");
    }
    void callsMadeWhileLibmpvStartsLandInOrder()
    {
        // The value of "then" picks both the last call made during the start and the checks that
        // follow it.
        QFETCH(QString, then);
        MediaPlayer player(headlessConfig());
        SignalRecorder recorder(&player);
        QSignalSpy durations(&player, &MediaPlayer::durationChanged);
        QSignalSpy finished(&player, &MediaPlayer::startFinished);
        // Given before open(), so before the start. The 45 given during the start must win over
        // this 35, which shows that the later call is carried out later.
        QVERIFY(player.setVolume(35).ok());
        QVERIFY(player.open(m_track).ok());
        QVERIFY(player.isStarting());
        QVERIFY(player.isBuffering());
        QVERIFY(player.setVolume(45).ok());
        if (then == QLatin1String("seek"))
            QVERIFY(player.seek(1200ms).ok());
        else if (then == QLatin1String("pause"))
            QVERIFY(player.pause().ok());
        else
            QVERIFY(player.stop().ok());
        // No event loop has run since open(), so the end of the start cannot have been signalled
        // yet, and every call above was made while starting. An event loop run before this point
        // would take away what the test is about.
        QVERIFY(finished.isEmpty());

        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kMediaTimeoutMs);
        // The first argument of the first emission: whether the start succeeded.
        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(player.mpvProperty(QStringLiteral("volume")).toDouble(), 45.0);
        if (then == QLatin1String("seek")) {
            // Waits for a reported position as well as for playing, because the check below reads
            // the first entry of the list. With the target at 1200 ms, the bound of 1000 leaves
            // 200 ms for the block start, while a file begun at 0 and sought afterwards would
            // report a position near 0 first.
            QTRY_VERIFY_WITH_TIMEOUT(player.isPlaying() && !recorder.positions.isEmpty(), kMediaTimeoutMs);
            // A WAV starts by blocks: near the target, never from the start.
            QVERIFY2(recorder.positions.first() >= 1000, qPrintable(QString::number(recorder.positions.first())));
        } else if (then == QLatin1String("pause")) {
            // A known duration shows that the file really was loaded, so not playing is the work
            // of the pause and not of an open that never happened.
            QTRY_VERIFY_WITH_TIMEOUT(!durations.isEmpty() && !player.isBuffering(), kMediaTimeoutMs);
            QVERIFY(!player.isPlaying());
            QCOMPARE(player.mpvPropertyText(QStringLiteral("pause")), std::optional<QString>(QStringLiteral("yes")));
        } else {
            // mpv is idle when it has no file, so the stop must have come after the open; in the
            // other order the track would be loaded.
            QTRY_COMPARE_WITH_TIMEOUT(player.mpvPropertyText(QStringLiteral("idle-active")),
                                      std::optional<QString>(QStringLiteral("yes")), kMediaTimeoutMs);
            QTRY_VERIFY_WITH_TIMEOUT(!player.isBuffering(), kMediaTimeoutMs);
        }
        // For pause and stop even a short "playing" in between is wrong: the call has to take
        // effect before the file starts to sound.
        QVERIFY(!recorder.events.contains(QStringLiteral("playing")) || then == QLatin1String("seek"));
        QVERIFY2(recorder.errors.isEmpty(), qPrintable(recorder.errors.join(QLatin1Char('\n'))));
    }

    // A configuration libmpv refuses shows once the start ends: what was
    // accepted meanwhile fails with it, once, and so does every call after it.
    void aRefusedStartIsReportedByEveryCallAfterIt_data()
    {
        QTest::addColumn<QString>("audioOutput");
        QTest::addColumn<QString>("logLevel");
        QTest::addColumn<QString>("cacheSize");
        QTest::addColumn<QString>("expectedPart");
        // Each row spoils one setting and leaves the other two valid, so the expected part of the
        // message names the setting that caused the refusal.
        QTest::newRow("bad audio output list") << QStringLiteral("null,,") << QStringLiteral("warn")
                                               << QStringLiteral("64MiB") << QStringLiteral("ao=\"null,,\"");
        QTest::newRow("unknown log level") << QStringLiteral("null") << QStringLiteral("loud") << QStringLiteral("64MiB")
                                           << QStringLiteral("log level \"loud\"");
        QTest::newRow("cache size no size") << QStringLiteral("null") << QStringLiteral("warn") << QStringLiteral("lots")
                                            << QStringLiteral("demuxer-max-bytes=\"lots\"");
    }
    void aRefusedStartIsReportedByEveryCallAfterIt()
    {
        QFETCH(QString, audioOutput);
        QFETCH(QString, logLevel);
        QFETCH(QString, cacheSize);
        QFETCH(QString, expectedPart);
        MediaPlayerConfig config = headlessConfig();
        config.audioOutput = audioOutput;
        config.logLevel = logLevel;
        config.demuxerMaxBytes = cacheSize;
        MediaPlayer player(config);
        SignalRecorder recorder(&player);
        QSignalSpy finished(&player, &MediaPlayer::startFinished);
        // A stop on a fresh player starts nothing, so the bad configuration has not been noticed
        // yet and the call succeeds.
        QVERIFY(player.stop().ok());
        QVERIFY(!player.hasFailedToStart());

        // These three are accepted because the outcome of the start is still unknown. Their
        // failure comes later through the error signal, not through their results.
        QVERIFY(player.open(m_track).ok());
        QVERIFY(player.seek(500ms).ok());
        QVERIFY(player.play().ok());
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kMediaTimeoutMs);
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(player.hasFailedToStart());
        QVERIFY2(player.initError().contains(expectedPart), qPrintable(player.initError()));
        // Three accepted calls were waiting, yet there is one error signal and not three.
        QCOMPARE(recorder.errors, QStringList{player.initError()});
        QCOMPARE(player.lastError(), player.initError());
        QVERIFY(!player.isBuffering());
        QVERIFY(!player.isPlaying());

        // From now on the failure is handed back in each result instead. The error count at the
        // end is still 1, so these calls do not signal it again.
        QCOMPARE(player.open(m_track).errorText, player.initError());
        QCOMPARE(player.stop().errorText, player.initError());
        QCOMPARE(player.setVolume(50).errorText, player.initError());
        QCOMPARE(recorder.errors.size(), 1);
    }

    // Nobody wants an engine whose player went while it started: it is taken
    // down where its start ends, and the process plays on.
    void aPlayerDestroyedWhileLibmpvStartsLeavesNoEngineBehind()
    {
        // Gives the count a baseline above 0, which also proves that the thread name matches;
        // otherwise the final comparison could be 0 against 0. This player must also outlive the
        // others unharmed, which the open at the end checks.
        MediaPlayer running(headlessConfig());
        QVERIFY2(running.isReady(), qPrintable(running.initError()));
        const int before = engineThreads();
        QVERIFY(before > 0);
        // Destroys each player while its engine is still starting. If the engines were left
        // behind, a baseline of 1 would end up as 4.
        for (int i = 0; i < 3; ++i) {
            auto player = std::make_unique<MediaPlayer>(headlessConfig());
            QVERIFY(player->setVolume(20).ok());
            QVERIFY(player->open(m_track).ok());
            QVERIFY(player->isStarting());
            player.reset();
            // Delivers whatever was posted for the player just destroyed, which must not reach it
            // any more.
            QCoreApplication::processEvents();
        }
        // The starts end on the pool, and with them their engines.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(kMediaTimeoutMs));
        QTRY_COMPARE_WITH_TIMEOUT(engineThreads(), before, kMediaTimeoutMs);
        QVERIFY(running.open(m_track).ok());
        QTRY_VERIFY_WITH_TIMEOUT(running.isPlaying(), kMediaTimeoutMs);
    }

    void libraryIsReadyUnderTheCLocale()
    {
        const auto status = MediaLibrary::initialize();
        QVERIFY2(status.ok, qPrintable(status.error));
        QVERIFY(status.error.isEmpty());
        // The API version holds the major number above the low 16 bits: 2.1 is 0x20001, and
        // shifted by 16 gives 2. The ul suffix matches the type on the left, as QCOMPARE wants
        // both sides alike.
        QCOMPARE(status.apiVersion >> 16, 2ul);
    }

    void refusesAnotherNumericLocaleWithAClearError()
    {
        // C.UTF-8 writes its decimal point as a dot just like C, so the refusal has to go by the
        // locale itself and not by how numbers look. A null return leaves the locale as it was, so
        // skipping needs no restore.
        if (std::setlocale(LC_NUMERIC, "C.UTF-8") == nullptr)
            QSKIP("the C.UTF-8 locale is not available");
        // The locale belongs to the whole process. The guard also runs when a failed QVERIFY
        // returns early; without it the tests that follow would be refused as well.
        const auto restore = qScopeGuard([] { std::setlocale(LC_NUMERIC, "C"); });

        // When the whole class runs, the library has been initialized before under the C locale.
        // That earlier success must not hide the locale set now.
        const auto status = MediaLibrary::initialize();
        QVERIFY(!status.ok);
        QVERIFY2(status.error.contains(QStringLiteral("LC_NUMERIC")), qPrintable(status.error));

        MediaPlayer player(headlessConfig());
        QVERIFY(!player.isReady());
        QCOMPARE(player.initError(), status.error);
        const auto result = player.open(m_track);
        QVERIFY(!result.ok());
        QCOMPARE(result.errorText, status.error);
        QVERIFY(!player.play().ok());
    }

    void rejectsABadConfiguration_data()
    {
        QTest::addColumn<QString>("logLevel");
        QTest::addColumn<QString>("cacheSize");
        QTest::addColumn<double>("volumeMax");
        QTest::addColumn<QString>("expectedPart");
        QTest::newRow("unknown log level") << QStringLiteral("loud") << QStringLiteral("64MiB") << 100.0
                                           << QStringLiteral("log level \"loud\"");
        QTest::newRow("cache size no size") << QStringLiteral("warn") << QStringLiteral("lots") << 100.0
                                            << QStringLiteral("demuxer-max-bytes=\"lots\"");
        QTest::newRow("volume max below 100") << QStringLiteral("warn") << QStringLiteral("64MiB") << 80.0
                                              << QStringLiteral("volume-max");
    }

    // Same kind of refusal as in aRefusedStartIsReportedByEveryCallAfterIt, but met by a caller
    // that waits in isReady() instead of by one whose calls are queued during the start.
    void rejectsABadConfiguration()
    {
        QFETCH(QString, logLevel);
        QFETCH(QString, cacheSize);
        QFETCH(double, volumeMax);
        QFETCH(QString, expectedPart);
        MediaPlayerConfig config = headlessConfig();
        config.logLevel = logLevel;
        config.demuxerMaxBytes = cacheSize;
        config.volumeMax = volumeMax;
        MediaPlayer player(config);
        QVERIFY(!player.isReady());
        QVERIFY2(player.initError().contains(expectedPart), qPrintable(player.initError()));
        QCOMPARE(player.stop().errorText, player.initError());
    }

    // mpv 0.35 takes only yes/no for "force-seekable": the caller learns of the
    // refusal and mpv's reason, and the property keeps its value.
    void setPropertyReportsMpvRefusals_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("force-seekable no") << QStringLiteral("force-seekable") << QStringLiteral("no") << true;
        QTest::newRow("force-seekable yes") << QStringLiteral("force-seekable") << QStringLiteral("yes") << true;
        QTest::newRow("force-seekable auto") << QStringLiteral("force-seekable") << QStringLiteral("auto") << false;
        QTest::newRow("unknown property") << QStringLiteral("no-such-property") << QStringLiteral("1") << false;
    }

    void setPropertyReportsMpvRefusals()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(bool, accepted);
        MediaPlayer player(headlessConfig());
        // Read from the engine before the change, so that a refused value can be shown to have
        // left the old one in place.
        const auto before = player.mpvPropertyText(name);

        const auto result = player.setMpvProperty(name, value);
        QCOMPARE(result.ok(), accepted);
        if (accepted) {
            QVERIFY(result.errorText.isEmpty());
            QCOMPARE(player.mpvPropertyText(name), std::optional<QString>(value));
        } else {
            // mpv's error codes are negative; 0 and above mean success.
            QVERIFY(result.code < 0);
            QVERIFY(!result.errorText.isEmpty());
            QCOMPARE(player.mpvPropertyText(name), before);
        }
    }

    void readsPropertiesWithTheirErrors()
    {
        MediaPlayer player(headlessConfig());
        MediaResult result;
        // The result is filled in beside the value because the value alone does not tell why a
        // read failed: a failed read gives an invalid QVariant, or an empty optional in the text
        // form. A flag comes back as a bool, not as "no".
        QCOMPARE(player.mpvProperty(QStringLiteral("pause"), &result), QVariant(false));
        QVERIFY(result.ok());
        QVERIFY(!player.mpvProperty(QStringLiteral("no-such-property"), &result).isValid());
        QVERIFY(!result.ok());
        QCOMPARE(result.errorText, QStringLiteral("property not found"));
        // Nothing is loaded: the value exists but is not available.
        QVERIFY(!player.mpvPropertyText(QStringLiteral("duration"), &result));
        QVERIFY(!result.ok());
    }

    // The fields are handed over as a list, so a comma inside a value stays in it;
    // the text form is mpv's own "K: V,K: V".
    void httpHeadersKeepTheirOrderAndCommas()
    {
        MediaPlayer player(headlessConfig());
        // The value has a comma and the list has two entries, so joining and splitting at commas
        // anywhere on the way would give three fields instead of two.
        QVERIFY(player.setHttpHeaders({{QStringLiteral("Cookie"), QStringLiteral("a=1, b=2; c=3")},
                                       {QStringLiteral("X-Test"), QStringLiteral("1")}})
                    .ok());
        // The outer parentheses keep the commas inside the braces from being taken as separators
        // of the macro's arguments.
        QCOMPARE(player.mpvProperty(QStringLiteral("http-header-fields")).toStringList(),
                 (QStringList{QStringLiteral("Cookie: a=1, b=2; c=3"), QStringLiteral("X-Test: 1")}));
        QCOMPARE(player.mpvPropertyText(QStringLiteral("http-header-fields")),
                 std::optional<QString>(QStringLiteral("Cookie: a=1, b=2; c=3,X-Test: 1")));

        // An empty list clears the fields set before. The text form is then an empty string that
        // is present, not a missing value, which would mean that the read failed.
        QVERIFY(player.setHttpHeaders({}).ok());
        QCOMPARE(player.mpvProperty(QStringLiteral("http-header-fields")).toStringList(), QStringList());
        QCOMPARE(player.mpvPropertyText(QStringLiteral("http-header-fields")), std::optional<QString>(QString()));
    }

    void refusesHeadersThatWouldBreakTheRequest_data()
    {
        QTest::addColumn<HeaderRows>("headers");
        // Sent as it stands, this value would end its own line and add an X-Injected header to the
        // request. The next row does the same with a line feed alone.
        QTest::newRow("line break in a value")
            << HeaderRows{{QStringLiteral("X-Test"), QStringLiteral("1\r\nX-Injected: 2")}};
        QTest::newRow("bare line feed in a value")
            << HeaderRows{{QStringLiteral("Cookie"), QStringLiteral("a=1\nHost: elsewhere")}};
        // "X:Y: 1" would be read as a header X with the value "Y: 1", since the name ends at the
        // first colon.
        QTest::newRow("colon in a name") << HeaderRows{{QStringLiteral("X:Y"), QStringLiteral("1")}};
        QTest::newRow("empty name") << HeaderRows{{QString(), QStringLiteral("1")}};
        // The first entry is valid, so this row shows that a list is taken whole or not at all:
        // X-Ok must not get in ahead of the refusal.
        QTest::newRow("bad second entry")
            << HeaderRows{{QStringLiteral("X-Ok"), QStringLiteral("1")}, {QStringLiteral("X\nY"), QStringLiteral("2")}};
    }

    void refusesHeadersThatWouldBreakTheRequest()
    {
        QFETCH(HeaderRows, headers);
        MediaPlayer player(headlessConfig());
        // A known list to compare with afterwards: a refused call must neither clear it nor
        // replace part of it.
        QVERIFY(player.setHttpHeaders({{QStringLiteral("X-Before"), QStringLiteral("1")}}).ok());

        const auto result = player.setHttpHeaders(toHeaders(headers));
        QVERIFY(!result.ok());
        QVERIFY(!result.errorText.isEmpty());
        QCOMPARE(player.mpvProperty(QStringLiteral("http-header-fields")).toStringList(),
                 QStringList{QStringLiteral("X-Before: 1")});

        // An open with such headers loads nothing.
        QVERIFY(!player.open(m_track, {.httpHeaders = toHeaders(headers)}).ok());
        // An invalid value means mpv has no file. The refusal comes from open() itself, before
        // anything is handed to the engine to load.
        QCOMPARE(player.mpvProperty(QStringLiteral("path")), QVariant());
    }

    void volumeAndRate_data()
    {
        QTest::addColumn<double>("volume");
        QTest::addColumn<double>("expectedVolume");
        // Values outside 0 to 100 are moved to the nearest end and still count as success: 250
        // gives 100 and -5 gives 0.
        QTest::newRow("inside the range") << 40.0 << 40.0;
        QTest::newRow("above the range") << 250.0 << 100.0;
        QTest::newRow("below the range") << -5.0 << 0.0;
    }

    void volumeAndRate()
    {
        QFETCH(double, volume);
        QFETCH(double, expectedVolume);
        MediaPlayer player(headlessConfig());
        QVERIFY(player.setVolume(volume).ok());
        QCOMPARE(player.mpvProperty(QStringLiteral("volume")).toDouble(), expectedVolume);

        QVERIFY(player.setRate(1.5).ok());
        QCOMPARE(player.mpvProperty(QStringLiteral("speed")).toDouble(), 1.5);
    }

    // Unlike a volume out of range, these have no nearest valid value, so they are refused and the
    // last good value stays: 60 for the volume, and the initial 1.0 for the speed. NaN needs a
    // check of its own, because it compares false with both ends of a range and would slip through
    // a plain clamp.
    void refusesVolumeAndRateThatAreNoNumbers()
    {
        MediaPlayer player(headlessConfig());
        QVERIFY(player.setVolume(60).ok());
        QVERIFY(!player.setVolume(std::numeric_limits<double>::quiet_NaN()).ok());
        QVERIFY(!player.setRate(0).ok());
        QVERIFY(!player.setRate(-1).ok());
        QVERIFY(!player.setRate(std::numeric_limits<double>::infinity()).ok());
        QCOMPARE(player.mpvProperty(QStringLiteral("volume")).toDouble(), 60.0);
        QCOMPARE(player.mpvProperty(QStringLiteral("speed")).toDouble(), 1.0);
    }

    void destroyingWhilePlayingIsSafe()
    {
        auto player = std::make_unique<MediaPlayer>(headlessConfig());
        QSignalSpy positions(player.get(), &MediaPlayer::positionChanged);
        QVERIFY(player->open(m_track).ok());
        // More than two positions show that the engine is steadily sending news, so the
        // destruction falls in the middle of that traffic.
        QTRY_VERIFY_WITH_TIMEOUT(player->isPlaying() && positions.count() > 2, kMediaTimeoutMs);
        player.reset();

        // Wakeups already posted must find nothing to call; the next player works.
        QCoreApplication::processEvents();
        MediaPlayer next(headlessConfig());
        QVERIFY(next.open(m_track).ok());
        QTRY_VERIFY_WITH_TIMEOUT(next.isPlaying(), kMediaTimeoutMs);
    }

    void aSlotMayDeleteThePlayer()
    {
        QPointer<MediaPlayer> player = new MediaPlayer(headlessConfig());
        // The player is deleted inside its own signal, so after emitting it must not touch its
        // members without knowing that it still exists. Waiting until past 100 ms puts this in the
        // middle of playback. The QPointer turns null with the deletion, and that is what the test
        // waits for.
        connect(player, &MediaPlayer::positionChanged, player, [&player](std::chrono::milliseconds ms) {
            if (ms > 100ms)
                delete player.data();
        });
        QVERIFY(player->open(m_track).ok());
        QTRY_VERIFY_WITH_TIMEOUT(player.isNull(), kMediaTimeoutMs);
    }

    void twoPlayersPlayIndependently()
    {
        MediaPlayer music(headlessConfig());
        MediaPlayer book(headlessConfig());
        QVERIFY(music.open(m_track).ok());
        // Loaded but held, so its duration becomes known while it does not play. Swapping the two
        // states afterwards shows that pause and play each reach their own engine only.
        QVERIFY(book.open(m_track, {.play = false}).ok());
        QTRY_VERIFY_WITH_TIMEOUT(music.isPlaying() && book.duration() == 2000ms, kMediaTimeoutMs);
        QVERIFY(!book.isPlaying());
        QVERIFY(music.pause().ok());
        QVERIFY(book.play().ok());
        QTRY_VERIFY_WITH_TIMEOUT(!music.isPlaying() && book.isPlaying(), kMediaTimeoutMs);
    }
};

#include "media_player_setup_test.moc"
VELORUNE_TEST_CLASS(MediaPlayerSetupTest)
