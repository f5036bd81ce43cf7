// The audio backend over libmpv (null output) and the music player on it,
// against the stand-in server over loopback: playing through a queue, the
// transport, what the stream requests carry, and an account switch.

#include "core/diagnostics/diag_log.h"
#include "core/network/media_access_token.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "features/playback/application/playback_transcoding_controller.h"
#include "features/playback/data/media_kit_audio_player_backend.h"
#include "features/offline/domain/offline_playback_source_resolver.h"
#include "features/playback/data/shared_preferences_playback_resume_repository.h"
#include "player_fakes.h"
#include "standin-server/demo_library.h"
#include "standin-server/standin_server.h"
#include "support/app_harness.h"
#include "support/low_port_standin.h"
#include "support/await_task.h"
#include "support/clock_wait.h"
#include "support/mixed_scheme_server.h"
#include "support/test_registry.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QUrlQuery>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// Runs the audio backend on libmpv without a sound device, first alone, then under a player
// controller made by a fixture, and last as the application's container wires it; the cookie test
// there takes a fake backend instead. A local HTTP server supplies the audio, records the requests
// and can be told to fail, redirect or cut a stream. Playback goes on asynchronously, so the cases
// start an action, await its task and then poll player state, engine properties or recorded
// requests for up to kWait milliseconds. Server faults, log handlers and the media access session
// outlive a single statement or case, so they are cleared or put back explicitly.
constexpr int kWait = 15000;
// The same text is handed to the engine and compared with the recorded cookie header, so a part
// lost or rewritten on the way shows.
const QString kCookie = QStringLiteral("mode=relay; fnos-token=nas1; token=nas1");

// The null output lets the engine play without an audio device. Cases that need other engine
// settings, such as a CA file, a short network timeout or a refused volume limit, build a
// MediaPlayerConfig of their own instead.
std::shared_ptr<MediaKitAudioPlayerBackend> headlessBackend()
{
    return std::make_shared<MediaKitAudioPlayerBackend>(MediaKitAudioPlayerBackend::createPlayer(QStringLiteral("null")));
}

// Local copies at the paths it is given, whether or not a file is there.
class GoneLocalCopies final : public OfflinePlaybackSourceResolver {
public:
    // Finishes without suspending. An id that has no entry gives nullopt, meaning no local copy;
    // an entry is handed back without a look at the disk, which lets a test name a file that does
    // not exist.
    QCoro::Task<std::optional<QString>> resolve(QString trackId) override
    {
        if (!paths.contains(trackId))
            co_return std::nullopt;
        co_return paths.value(trackId);
    }

    // Track id to file path, filled by the test before the queue is set.
    QHash<QString, QString> paths;
};

// The player's developer log lines while it lives.
class TracedLines {
public:
    // Empties the list first, because it is static and still holds the lines of the object before.
    // The handler is a plain function pointer, so the lambda cannot capture this and has to reach
    // the list through the static lines().
    TracedLines()
    {
        lines().clear();
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
            // Messages of other categories are dropped here and not passed on to the handler
            // before, so they do not appear in the test's output while this object lives.
            if (QByteArray(context.category) == "VeloruneDiag")
                lines().append(text);
        });
        QLoggingCategory::setFilterRules(QStringLiteral("VeloruneDiag.info=true"));
    }
    // Puts the earlier handler back. The empty rule text removes the rules set through
    // setFilterRules, including any set before this object was made, so two of these should not
    // overlap.
    ~TracedLines()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    // One list for all instances. It keeps its lines after an object is gone, until the next
    // constructor clears it.
    static QStringList& lines()
    {
        static QStringList traced;
        return traced;
    }

private:
    QtMessageHandler m_previous = nullptr;
};

} // namespace

// The backend alone, without controller or queue. Many checks read mpv's own properties back, so
// they see what reached the engine and not just what the backend remembers.
class MediaKitBackendTest : public QObject {
    Q_OBJECT

private slots:
    void headerFieldsAreNameColonValueJoinedByCommas()
    {
        // The semicolon inside a cookie value stays as it is; a comma appears only between two
        // fields, with no space after it and none at the end.
        QCOMPARE(MediaKitAudioPlayerBackend::headerFieldsText({{QStringLiteral("Cookie"), QStringLiteral("a=1; b=2")}}),
                 QStringLiteral("Cookie: a=1; b=2"));
        QCOMPARE(MediaKitAudioPlayerBackend::headerFieldsText(
                     {{QStringLiteral("Cookie"), QStringLiteral("a=1")}, {QStringLiteral("X-A"), QStringLiteral("b")}}),
                 QStringLiteral("Cookie: a=1,X-A: b"));
    }

    // The stream library keeps cookies by host and port, not by scheme. An
    // https stream whose cookies carry the NAS token follows no redirect, so
    // none to plain http on the same host and port takes the token along.
    // The audiobook player's streams carry their token in the address alone,
    // which a redirect does not hand on.
    void noTokenFollowsARedirectFromHttpsToHttp_data()
    {
        // Each row carries its token by one route and leaves the other column empty: the cookie
        // header in the first, the address's query in the second.
        QTest::addColumn<QString>("cookie");
        QTest::addColumn<QString>("query");
        QTest::newRow("the music player in relay mode") << kCookie << "";
        QTest::newRow("the audiobook player") << "" << "?access_token=book-secret";
    }

    void noTokenFollowsARedirectFromHttpsToHttp()
    {
        // The server has a certificate of its own, which the engine accepts because it is given
        // that certificate as its CA file. The request records are then split by scheme: the first
        // has to be the https one with the cookie as set, and the plain ones are searched for
        // either token.
        QFETCH(QString, cookie);
        QFETCH(QString, query);
        MixedSchemeServer server;
        QCOMPARE(server.start(), QString());
        QTemporaryFile authority;
        QVERIFY(authority.open());
        authority.write(server.certificatePem());
        // The engine opens this file by its name while it is still open here, so the bytes have to
        // be on disk first. The file is deleted with its object, which therefore has to stay until
        // the backend is done.
        authority.flush();
        MediaPlayerConfig config;
        config.audioOutput = QStringLiteral("null");
        config.tlsCaFile = authority.fileName();
        const auto backend = std::make_shared<MediaKitAudioPlayerBackend>(std::make_unique<MediaPlayer>(config));
        // The audiobook row sets an empty list, and its recorded cookie header is then expected to
        // be empty as well.
        backend->setHttpHeaders(cookie.isEmpty() ? HttpHeaderList() : HttpHeaderList{{QStringLiteral("Cookie"), cookie}});
        // Connected before the open, so an error raised while the open is awaited is counted too.
        QSignalSpy failed(backend.get(), &AudioPlayerBackend::errorOccurred);
        awaitTask(backend->open(server.httpsUrl(QStringLiteral("/api/v1/tracks/t1/stream") + query), true, std::nullopt),
                  milliseconds(kWait));
        // Both rows are expected to end in an error. The requests are read after it, when the
        // engine has already made its attempt.
        QTRY_VERIFY_WITH_TIMEOUT(failed.count() > 0, kWait);
        const QList<MixedSchemeServer::Request> requests = server.requests();
        QVERIFY2(!requests.isEmpty(), qPrintable(failed.first().first().toString()));
        QVERIFY(requests.first().secure);
        QCOMPARE(QString::fromUtf8(requests.first().headers.value("cookie")), cookie);
        // There may be no plain request at all, and then nothing is left to check: the rule is
        // that none carries the token, not that one is made.
        for (const MixedSchemeServer::Request& plain : server.plainRequests()) {
            QVERIFY2(!plain.headers.contains("cookie"), plain.headers.value("cookie").constData());
            QVERIFY2(!plain.path.contains("secret"), plain.path.constData());
        }
    }

    void anEmptyHeaderMapStoresNone()
    {
        const auto backend = headlessBackend();
        backend->setHttpHeaders({{QStringLiteral("Cookie"), QStringLiteral("a=1")}});
        // Shows that the first call did store the field, so that its absence below is the work of
        // the empty list.
        QVERIFY(backend->storedHeaders());
        backend->setHttpHeaders({});
        QVERIFY(!backend->storedHeaders());
        // The "?" stands in for a property that cannot be read, which would otherwise pass for an
        // empty one.
        QCOMPARE(backend->player()->mpvPropertyText(QStringLiteral("http-header-fields")).value_or(QStringLiteral("?")),
                 QString());
    }

    void streamSeekability_data()
    {
        QTest::addColumn<bool>("seekable");
        QTest::newRow("seekable falls back to mpv's own choice") << true;
        QTest::newRow("not seekable") << false;
    }
    void streamSeekability()
    {
        QFETCH(bool, seekable);
        const auto backend = headlessBackend();
        backend->setStreamSeekable(seekable);
        // Both rows expect "no". The value true must not become force-seekable=yes, which would
        // make mpv offer seeking even where it finds the stream cannot do it.
        QCOMPARE(backend->player()->mpvPropertyText(QStringLiteral("force-seekable")), std::optional<QString>(QStringLiteral("no")));
    }

    void codecCandidates_data()
    {
        // Optional columns keep a missing value apart from a blank one; both have to lead to no
        // codec when the other candidate is unusable too.
        QTest::addColumn<std::optional<QString>>("first");
        QTest::addColumn<std::optional<QString>>("second");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("trimmed first") << std::optional<QString>(" flac ") << std::optional<QString>("mp3")
                                       << std::optional<QString>("flac");
        QTest::newRow("unknown passed over") << std::optional<QString>("UnKnown") << std::optional<QString>("aac")
                                             << std::optional<QString>("aac");
        QTest::newRow("none and blank") << std::optional<QString>("NONE") << std::optional<QString>("  ")
                                        << std::optional<QString>();
        QTest::newRow("missing") << std::optional<QString>() << std::optional<QString>() << std::optional<QString>();
    }
    void codecCandidates()
    {
        QFETCH(std::optional<QString>, first);
        QFETCH(std::optional<QString>, second);
        QFETCH(std::optional<QString>, expected);
        // The first usable candidate wins, trimmed: " flac " gives "flac" although mp3 follows.
        // Blank text and the words unknown and none, in the mixed and upper case used here, count
        // as no answer, so "UnKnown" with "aac" gives "aac".
        QCOMPARE(MediaKitAudioPlayerBackend::audioCodecCandidate(first, second), expected);
    }

    void aStopReachesTheEngineUnlessAnOpenReplacesTheFile_data()
    {
        QTest::addColumn<bool>("failedOpen");
        QTest::newRow("stop alone") << false;
        QTest::newRow("stop, then an open that fails") << true;
    }
    void aStopReachesTheEngineUnlessAnOpenReplacesTheFile()
    {
        // The tone has to be playing before the stop, or an engine that never started would pass
        // as a stopped one.
        QFETCH(bool, failedOpen);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("tone.wav")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(standin::synthesiseChordWav({440.0}, 5000, 44100));
        file.close();
        const auto backend = headlessBackend();
        auto opening = backend->open(QUrl::fromLocalFile(file.fileName()).toString(), true, std::nullopt);
        awaitTask(opening);
        QTRY_VERIFY_WITH_TIMEOUT(backend->player()->isPlaying(), kWait);

        auto stopping = backend->stop();
        awaitTask(stopping);
        // An open with an empty address throws and loads nothing. The stop asked for just before
        // must still take effect, since no new file comes to replace the tone.
        if (failedOpen) {
            bool threw = false;
            try {
                auto reopening = backend->open(QString(), true, std::nullopt);
                awaitTask(reopening);
            } catch (...) {
                threw = true;
            }
            QVERIFY(threw);
        }
        // Polled, because the engine may settle after the stop's task has ended. The idle-active
        // property says that no file is loaded, which a paused tone would not satisfy, though
        // isPlaying() is false for it as well.
        QTRY_COMPARE_WITH_TIMEOUT(backend->player()->mpvPropertyText(QStringLiteral("idle-active")),
                                  std::optional<QString>(QStringLiteral("yes")), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!backend->player()->isPlaying(), kWait);
    }

    // The first open waits for libmpv to start off the event loop; what the
    // controller asks meanwhile (volume, seekability, a seek or a pause while
    // loading) lands in the order asked.
    void callsBeforeTheEngineRunsLandInOrder_data()
    {
        QTest::addColumn<bool>("seek");
        QTest::newRow("seek while it starts") << true;
        QTest::newRow("pause while it starts") << false;
    }
    void callsBeforeTheEngineRunsLandInOrder()
    {
        QFETCH(bool, seek);
        QTemporaryDir dir;
        const QString tone = dir.filePath(QStringLiteral("tone.wav"));
        QFile file(tone);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(standin::synthesiseChordWav({440.0}, 5000, 44100));
        file.close();
        const auto backend = headlessBackend();
        // Watches from before the open, as the seek row judges the very first position reported.
        QSignalSpy positions(backend.get(), &AudioPlayerBackend::positionChanged);
        // Asked for before the open and changed to 45 while the engine starts. Reading 45 at the
        // end shows that the later call wins and that the stored 30 is not applied after it.
        backend->setVolume(30);
        backend->setStreamSeekable(false);
        auto opening = backend->open(QUrl::fromLocalFile(tone).toString(), true, std::nullopt);
        // The task runs up to its first wait as soon as it is called, so the engine is already
        // starting here. Without this check the calls below could arrive after the start, and the
        // case would prove nothing about their order.
        QVERIFY(backend->player()->isStarting());
        if (seek) {
            auto seeking = backend->seek(2s);
            awaitTask(seeking);
        } else {
            auto pausing = backend->pause();
            awaitTask(pausing);
        }
        backend->setVolume(45);
        awaitTask(opening);
        QVERIFY(backend->player()->isStarted());
        QCOMPARE(backend->player()->mpvProperty(QStringLiteral("volume")).toDouble(), 45.0);
        QCOMPARE(backend->player()->mpvPropertyText(QStringLiteral("force-seekable")),
                 std::optional<QString>(QStringLiteral("no")));
        // The two rows need different proof: a seek shows in the first position heard, a pause in
        // an engine that has loaded the file and still does not play.
        if (seek) {
            QTRY_VERIFY_WITH_TIMEOUT(backend->player()->isPlaying() && !positions.isEmpty(), kWait);
            // The first position has to lie near the 2 s target already. The bound of 1500 ms
            // allows for a landing a little short of it; a value near zero would mean that the
            // tone began at its start and jumped later.
            const auto first = positions.first().first().value<microseconds>();
            QVERIFY2(first >= 1500ms, qPrintable(QString::number(first.count())));
        } else {
            // A known duration and an end to buffering show that the file is loaded, so "not
            // playing" below cannot just mean "not there yet".
            QTRY_VERIFY_WITH_TIMEOUT(backend->player()->duration() > 0ms && !backend->player()->isBuffering(), kWait);
            QVERIFY(!backend->player()->isPlaying());
            QCOMPARE(backend->player()->mpvPropertyText(QStringLiteral("pause")),
                     std::optional<QString>(QStringLiteral("yes")));
        }
    }

    // A backend that goes while its first open waits for libmpv: the open
    // ends without touching it, and the engine is taken down on the pool.
    void aBackendGoneWhileTheEngineStartsEndsItsOpen()
    {
        auto backend = headlessBackend();
        auto opening = backend->open(QStringLiteral("http://127.0.0.1:9/none.wav"), true, std::nullopt);
        QVERIFY(backend->player()->isStarting());
        // Drops the test's only reference while the open is suspended. The task object outlives
        // the backend, and awaiting it next resumes a coroutine that may no longer use the
        // backend's members.
        backend.reset();
        awaitTask(opening);
        // Waits for the engine's teardown on the global pool, so that it does not run on into the
        // next case. The call returns false if the pool is still busy after kWait.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(kWait));
    }

    void anOpenLogsTheKindOfSourceNotTheUrl()
    {
        // Nothing is ever written to this folder, so a.wav does not exist. The case needs only the
        // lines logged around the open, not playback.
        QTemporaryDir dir;
        // The log is kept outside this case, so it is emptied first and the export below holds no
        // addresses of earlier opens.
        DiagLog::clear();
        const auto backend = headlessBackend();
        auto opening = backend->open(QUrl::fromLocalFile(dir.filePath(QStringLiteral("a.wav"))).toString(), false,
                                     std::nullopt);
        awaitTask(opening);
        auto remote = backend->open(QStringLiteral("http://127.0.0.1:9/x?access_token=secret"), false, std::nullopt);
        awaitTask(remote);
        const QString lines = DiagLog::exportText();
        QVERIFY2(lines.contains(QStringLiteral("network: false")), qPrintable(lines));
        QVERIFY(lines.contains(QStringLiteral("has_query: true")));
        QVERIFY(lines.contains(QStringLiteral("backend_open_complete")));
        // Read together with has_query: true above: the query was noticed, yet its value stayed
        // out of the log.
        QVERIFY(!lines.contains(QStringLiteral("secret")));
    }
};

// The player controller on libmpv with one server for the whole class. The recorded requests are
// cleared before each case, but faults are not, so a case that sets one clears it itself.
class PlayerOnLibmpvTest : public QObject {
    Q_OBJECT

    standin::StandinServer m_server{standin::StandinOptions{.demo = true}};
    // Issued once the server runs. It goes into the media access session, and the cases look for
    // it in stream requests and, as something that must not appear, in error messages.
    QString m_token;

    // Makes a controller over the given backend. An empty pointer for the queue, the resume point
    // or the local copies leaves the fixture's own in place. The base address and the track
    // records are filled in after construction, so they are there before a case sets its queue.
    std::unique_ptr<PlayerFixture> fixture(const std::shared_ptr<MediaKitAudioPlayerBackend>& backend,
                          std::shared_ptr<QueueRepository> queue = {},
                          std::shared_ptr<PlaybackResumeRepository> resume = {}, bool withCookie = true,
                          std::shared_ptr<OfflinePlaybackSourceResolver> copies = {})
    {
        auto f = std::make_unique<PlayerFixture>([&](PlayerControllerDependencies& deps) {
            deps.backend = backend;
            if (copies)
                deps.offlineSourceResolver = copies;
            if (queue)
                deps.queueRepository = queue;
            if (resume)
                deps.playbackResumeRepository = resume;
            // The cookie travels in the file's own stream options, which
            // replace the engine-wide ones a test sets.
            if (withCookie)
                deps.playbackHttpHeaders = [] { return HttpHeaderList{{QStringLiteral("Cookie"), kCookie}}; };
        });
        f->baseUrl = m_server.baseUrl();
        // All of the server's tracks are known by id from the start. A case can overwrite a record
        // later, to let it claim a length the audio does not have.
        for (const standin::DemoTrack& demo : m_server.tracks())
            f->server.insert(demo.id, trackOf(demo));
        return f;
    }

    // Takes the first tracks in the server's order. QList::at() needs a valid index, so count must
    // not exceed the number of demo tracks; the cases here ask for up to four.
    QList<Track> demoTracks(int count) const
    {
        QList<Track> tracks;
        for (int i = 0; i < count; ++i)
            tracks.append(trackOf(m_server.tracks().at(i)));
        return tracks;
    }

private slots:
    // The server starts first, because the token and the base address come from the running
    // server. Both are then registered as the media session, from which the stream addresses get
    // their access_token.
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        QVERIFY(m_server.tracks().size() >= 2);
        m_token = m_server.issueToken(QStringLiteral("demo"));
        MediaAccessToken::useSession(m_server.baseUrl(), m_token);
        MediaAccessToken::useServerEndpoints({m_server.baseUrl()});
    }

    // The session is static state and would otherwise carry over into the test classes that run
    // after this one.
    void cleanupTestCase() { MediaAccessToken::resetForTesting(); }

    void init() { m_server.clearRequests(); }

    void aTrackPlaysToTheEndAndTheNextStarts()
    {
        const auto backend = headlessBackend();
        // Lets the null output take audio as fast as it is decoded instead of in real time, so two
        // tracks play through quickly.
        backend->player()->setMpvProperty(QStringLiteral("ao-null-untimed"), QStringLiteral("yes"));
        const auto fx = fixture(backend);
        PlayerFixture& f = *fx;
        // The default mode is repeatAll, which would wrap round to the first track and never reach
        // completed.
        f.controller()->setPlaybackMode(PlaybackMode::sequential);
        auto task = f.controller()->setQueue(demoTracks(2), 0);
        awaitTask(task, milliseconds(kWait));
        QTRY_COMPARE_WITH_TIMEOUT(f.state().currentIndex, 1, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(f.state().status, PlaybackStatus::completed, kWait);
        // One for each track: the end of the first has to be told as well, although the player
        // goes straight on.
        QCOMPARE(f.tracker->events.count(QStringLiteral("completed")), 2);
        QCOMPARE(m_server.requestsTo(QStringLiteral("/api/v1/tracks/%1/stream").arg(m_server.tracks().at(1).id)).isEmpty(),
                 false);
    }

    // The engine plays a queue on from track to track by itself: each track
    // is handed to it ahead of the end of the one before, and the player
    // tells the index, the end and the start of each as an advance does.
    void aQueuePlaysThroughWithoutAnOpenBetweenTracks()
    {
        // Three tracks in real time. The signals count the engine's own changes, the listener
        // records what the player publishes, and the tracker's events and the server's requests
        // show that no track was skipped or opened twice.
        const auto backend = headlessBackend();
        const auto fx = fixture(backend);
        PlayerFixture& f = *fx;
        f.controller()->setPlaybackMode(PlaybackMode::sequential);
        QSignalSpy advanced(backend.get(), &AudioPlayerBackend::advancedToNext);
        QStringList seen;   // "index:status" as published, repeats left out
        const auto listening = f.container->listen(playerControllerProvider,
                                                   [&](const PlaybackState*, const PlaybackState& s) {
                                                       // Position updates publish a state too, so an entry
                                                       // equal to the last one is left out and only changes
                                                       // of index or status remain.
                                                       const QString entry = QStringLiteral("%1:%2").arg(s.currentIndex).arg(
                                                           playbackStatusText(s.status));
                                                       if (seen.isEmpty() || seen.last() != entry)
                                                           seen.append(entry);
                                                   });
        const QList<Track> tracks = demoTracks(3);
        auto task = f.controller()->setQueue(tracks, 0);
        awaitTask(task, milliseconds(kWait));
        QTRY_COMPARE_WITH_TIMEOUT(f.state().status, PlaybackStatus::completed, 3 * kWait);

        // Three tracks have two changes between them; the end of the last one is no advance.
        QCOMPARE(advanced.count(), 2);
        QCOMPARE(f.state().currentIndex, 2);
        // At each change loading is still published under the old index, and the new index first
        // appears as playing. After the last track there is nothing to load, so index 2 goes from
        // playing straight to completed.
        const QStringList expected = {
            QStringLiteral("0:PlaybackStatus.loading"), QStringLiteral("0:PlaybackStatus.playing"),
            QStringLiteral("0:PlaybackStatus.loading"), QStringLiteral("1:PlaybackStatus.playing"),
            QStringLiteral("1:PlaybackStatus.loading"), QStringLiteral("2:PlaybackStatus.playing"),
            QStringLiteral("2:PlaybackStatus.completed")};
        QCOMPARE(seen, expected);
        // Each track started, then ended, in queue order.
        QStringList listened;
        // Keeps the starts and the ends, and drops an event equal to the one just kept, so that
        // the order is compared and not how often a start was told.
        for (const QString& event : std::as_const(f.tracker->events)) {
            if ((event.startsWith(QStringLiteral("started")) || event == QStringLiteral("completed"))
                && (listened.isEmpty() || listened.last() != event))
                listened.append(event);
        }
        QCOMPARE(listened, (QStringList{QStringLiteral("started ") + tracks[0].id, QStringLiteral("completed"),
                                        QStringLiteral("started ") + tracks[1].id, QStringLiteral("completed"),
                                        QStringLiteral("started ") + tracks[2].id, QStringLiteral("completed")}));
        // The resume point follows the engine to the last track.
        QTRY_VERIFY_WITH_TIMEOUT(!f.resume->log.isEmpty()
                                     && f.resume->log.last().contains(QLatin1Char(' ') + tracks[2].id + QLatin1Char(' ')),
                                 kWait);
        // A single request for each track: one opened again at the change would show a second.
        for (const Track& track : tracks)
            QCOMPARE(m_server.requestsTo(QStringLiteral("/api/v1/tracks/%1/stream").arg(track.id)).size(), 1);
    }

    // A stream sent with its length ends where its medium does, whatever
    // the record says, a CUE segment's too (the server cuts it out of its
    // file). Taken for a break-off, the track was opened again where it
    // stopped: a dropout, then its last moment heard twice. So also when
    // the end is read late, long after the last place the engine reported
    // (the event loop held up by a busy machine while the engine goes on).
    void anEndWhereTheStreamsOwnLengthSaysIsTheEnd_data()
    {
        QTest::addColumn<qint64>("cueOffsetMs");   // -1: a whole file
        QTest::addColumn<bool>("followed");       // a second track is queued
        QTest::addColumn<bool>("readLate");       // the event loop held until the engine plays the second
        QTest::newRow("whole file, played on") << qint64(-1) << true << false;
        QTest::newRow("CUE segment at its file's start, played on") << qint64(0) << true << false;
        // The segment starts 1523820 ms, about 25 min 24 s, into its file, far beyond the few
        // seconds the stream lasts. Positions mixed up with the file's own time would show here
        // and not in the row at offset 0.
        QTest::newRow("CUE segment further in, played on") << qint64(1523820) << true << false;
        QTest::newRow("CUE segment further in, ended") << qint64(1523820) << false << false;
        QTest::newRow("whole file, played on, its end read late") << qint64(-1) << true << true;
        QTest::newRow("CUE segment further in, played on, its end read late") << qint64(1523820) << true << true;
    }
    void anEndWhereTheStreamsOwnLengthSaysIsTheEnd()
    {
        // The record is made to claim far more than the stream delivers, and the track must still
        // end once, with no second request, no session refresh and no error.
        QFETCH(qint64, cueOffsetMs);
        QFETCH(bool, followed);
        QFETCH(bool, readLate);
        const TracedLines traced;
        const auto backend = headlessBackend();
        const auto fx = fixture(backend);
        PlayerFixture& f = *fx;
        f.controller()->setPlaybackMode(PlaybackMode::sequential);
        // The medium lasts 2-4 s; the record says minutes.
        QList<Track> tracks = demoTracks(followed ? 2 : 1);
        Track& first = tracks[0];
        // A whole file claims 200 s through durationSeconds. A segment has that field emptied and
        // claims 212542 ms, about 3 min 33 s, through cueDurationMs.
        if (cueOffsetMs < 0) {
            first.durationSeconds = 200;
        } else {
            first.durationSeconds.reset();
            first.extension = QStringLiteral("flac");
            first.cueOffsetMs = cueOffsetMs;
            first.cueDurationMs = 212542;
        }
        // The record the fixture serves has to agree with the queued one, or a lookup by id would
        // bring back the true length.
        f.server.insert(first.id, first);
        const QString firstStream = QStringLiteral("/api/v1/tracks/%1/stream").arg(first.id);

        auto task = f.controller()->setQueue(tracks, 0);
        awaitTask(task, milliseconds(kWait));
        if (readLate) {
            MediaPlayer* engine = backend->player();
            // The second track has to be handed over already, and the first buffered to within 100
            // ms of its end, so that the engine can cross the change while this thread does
            // nothing for it.
            QTRY_VERIFY_WITH_TIMEOUT(engine->hasNext() && engine->position() > 0ms && engine->duration() > 0ms
                                         && engine->buffer() + 100ms >= engine->duration(),
                                     kWait);
            // From here on the event loop does not run until the engine
            // plays the second track (a machine this busy may have let the
            // first end already: then its end is read as it came).
            const QString second = QStringLiteral("/tracks/%1/stream").arg(tracks[1].id);
            // Asks libmpv directly which address it plays. The player's own state would not do, as
            // it moves on only when the event loop runs.
            const auto playsSecond = [engine, second] {
                return engine->mpvPropertyText(QStringLiteral("path")).value_or(QString()).contains(second);
            };
            QElapsedTimer held;
            held.start();
            // Sleeps 2 ms at a time without processing events. A QTRY macro here would run the
            // event loop and deliver the end in time, which is just what this row has to prevent.
            while (!playsSecond() && held.elapsed() < kWait)
                QThread::usleep(2000);
            QVERIFY(playsSecond());
        }
        if (followed) {
            QTRY_VERIFY_WITH_TIMEOUT(f.state().currentIndex == 1 && f.state().status == PlaybackStatus::playing
                                         && f.state().position > 0us,
                                     3 * kWait);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(f.state().status, PlaybackStatus::completed, 3 * kWait);
        }
        // Gathered only to explain a failure; the checks use the counts below.
        const QString seen = TracedLines::lines()
                                 .filter(QRegularExpression(QStringLiteral("ended|recovery|handleCompleted|gapless|error")))
                                 .join(QLatin1Char('\n'));
        // Together these exclude a recovery: it would log an early end, request the first stream
        // again and refresh the session.
        const int earlyEnds = int(TracedLines::lines().filter(QStringLiteral("playback ended early")).size());
        QVERIFY2(earlyEnds == 0, qPrintable(seen));
        QCOMPARE(m_server.requestsTo(firstStream).size(), 1);
        QCOMPARE(f.sessionRefreshes, 0);
        QVERIFY2(!f.state().errorMessage, qPrintable(f.state().errorMessage.value_or(QString())));
    }

    // What the engine holds to play next follows the queue and the mode:
    // changed after it was handed over, the new next track plays.
    void aQueueChangedAfterTheNextTrackWasHandedOverPlaysTheNewNext_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("expectedIndex");
        QTest::addColumn<int>("expectedTrack");
        // Worked through: from 0, 1, 2, moving entry 2 to place 1 gives 0, 2, 1, so index 1 holds
        // track 2. In the next row track 3 is put behind the current one, giving 0, 3, 1, 2, and
        // index 1 holds track 3.
        QTest::newRow("the third moved before the second") << QStringLiteral("move") << 1 << 2;
        QTest::newRow("a fourth to play next") << QStringLiteral("playNext") << 1 << 3;
        QTest::newRow("repeat one") << QStringLiteral("repeatOne") << 0 << 0;
        // The next entry of a shuffle cannot be named beforehand, so -1 marks that index and track
        // are checked another way.
        QTest::newRow("shuffle") << QStringLiteral("shuffle") << -1 << -1;
    }
    void aQueueChangedAfterTheNextTrackWasHandedOverPlaysTheNewNext()
    {
        QFETCH(QString, change);
        QFETCH(int, expectedIndex);
        QFETCH(int, expectedTrack);
        const TracedLines traced;
        const auto backend = headlessBackend();
        const auto fx = fixture(backend);
        PlayerFixture& f = *fx;
        f.controller()->setPlaybackMode(PlaybackMode::sequential);
        QSignalSpy advanced(backend.get(), &AudioPlayerBackend::advancedToNext);
        const QList<Track> tracks = demoTracks(4);
        auto task = f.controller()->setQueue(tracks.mid(0, 3), 0);
        awaitTask(task, milliseconds(kWait));
        // The change has to come after the hand-over. Made earlier, it would simply be part of the
        // queue when the next track is first chosen.
        QTRY_VERIFY_WITH_TIMEOUT(backend->player()->hasNext(), kWait);

        if (change == QStringLiteral("move")) {
            auto moving = f.controller()->moveQueueItem(2, 1);
            awaitTask(moving);
        } else if (change == QStringLiteral("playNext")) {
            auto placing = f.controller()->playNext(tracks[3]);
            awaitTask(placing);
        } else {
            f.controller()->setPlaybackMode(change == QStringLiteral("shuffle") ? PlaybackMode::shuffle
                                                                                 : PlaybackMode::repeatOne);
        }
        // The new next is handed over before the end.
        QTRY_VERIFY_WITH_TIMEOUT(backend->player()->hasNext(), kWait);
        // Taken after the change and before the advance, to show at the end that playing on leaves
        // the order of the queue alone, in shuffle mode too.
        const QStringList ids = f.state().queueTrackIds;
        const QString first = f.state().currentTrack->id;
        QTRY_VERIFY_WITH_TIMEOUT(advanced.count() == 1, 2 * kWait);
        if (expectedIndex >= 0) {
            QCOMPARE(f.state().currentIndex, expectedIndex);
            QCOMPARE(f.state().currentTrack->id, tracks[expectedTrack].id);
        } else {
            // Shuffle goes on to another entry, the one its history says.
            QVERIFY(f.state().currentTrack->id != first);
            // Going back has to return to the track played before, which shows that the engine's
            // advance was entered in the shuffle history.
            auto back = f.controller()->previous();
            awaitTask(back, milliseconds(kWait));
            QTRY_COMPARE_WITH_TIMEOUT(f.state().currentTrack->id, first, kWait);
        }
        QCOMPARE(f.state().queueTrackIds, ids);
        QVERIFY2(f.state().status == PlaybackStatus::playing || f.state().status == PlaybackStatus::loading,
                 qPrintable(playbackStatusText(f.state().status) + f.state().errorMessage.value_or(QString())));
        // The engine played on into it: nothing was opened at the end.
        const QString handedOver = QStringLiteral("gapless advance trackId=") + ids.at(std::max(0, expectedIndex));
        // Shuffle passes without this check. The index is raised to 0 above so that looking up the
        // id stays within the list for that row's -1.
        QVERIFY2(expectedIndex < 0 || TracedLines::lines().filter(handedOver).size() == 1,
                 qPrintable(TracedLines::lines().join(QLatin1Char('\n'))));
    }

    // The local copy handed over as the next track is gone when the engine
    // reaches it (deleted, the cache cleared, the download folder moved):
    // the engine fails to load it at the change, and the stream plays in
    // its place instead of the queue stopping there.
    void aLocalCopyGoneBeforeItsTurnGivesWayToTheStream()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QList<Track> tracks = demoTracks(2);
        const auto copies = std::make_shared<GoneLocalCopies>();
        // The folder exists but the file was never made, so the copy is missing from the start and
        // the engine finds out only when it tries to load it.
        copies->paths.insert(tracks[1].id, folder.filePath(QStringLiteral("moved-away.wav")));
        const TracedLines traced;
        const auto backend = headlessBackend();
        const auto fx = fixture(backend, {}, {}, true, copies);
        PlayerFixture& f = *fx;
        f.controller()->setPlaybackMode(PlaybackMode::sequential);
        const QString secondStream = QStringLiteral("/api/v1/tracks/%1/stream").arg(tracks[1].id);
        auto task = f.controller()->setQueue(tracks, 0);
        awaitTask(task, milliseconds(kWait));
        QTRY_VERIFY_WITH_TIMEOUT(backend->player()->hasNext(), kWait);
        // No request for the second stream yet: what the engine holds as next is the local path.
        QVERIFY(m_server.requestsTo(secondStream).isEmpty());

        QTRY_VERIFY_WITH_TIMEOUT(f.state().currentIndex == 1 && f.state().status == PlaybackStatus::playing
                                     && f.state().position > 0us,
                                 2 * kWait);
        // The failed load must not reach the user as an error, and the stream that takes over is
        // requested just once.
        QVERIFY2(!f.state().errorMessage, qPrintable(f.state().errorMessage.value_or(QString())));
        QCOMPARE(m_server.requestsTo(secondStream).size(), 1);
        QVERIFY2(TracedLines::lines().filter(QStringLiteral("local copy failed to load")).size() == 1,
                 qPrintable(TracedLines::lines().join(QLatin1Char('\n'))));
        // The track that took over also ends normally, so the fallback leaves the queue able to
        // finish.
        QTRY_COMPARE_WITH_TIMEOUT(f.state().status, PlaybackStatus::completed, 2 * kWait);
    }

    void pauseSeekAndVolumeReachTheEngine()
    {
        const auto backend = headlessBackend();
        const auto fx = fixture(backend);
        PlayerFixture& f = *fx;
        auto task = f.controller()->setQueue(demoTracks(1), 0);
        awaitTask(task, milliseconds(kWait));
        // Waits for real playback, so that the pause below has something to stop.
        QTRY_VERIFY_WITH_TIMEOUT(f.state().isPlaying() && f.state().position > 0us, kWait);

        auto pausing = f.controller()->pause();
        awaitTask(pausing);
        QCOMPARE(f.state().status, PlaybackStatus::paused);
        QCOMPARE(backend->player()->mpvPropertyText(QStringLiteral("pause")), std::optional<QString>(QStringLiteral("yes")));

        auto seeking = f.controller()->seek(1500ms);
        awaitTask(seeking);
        // The engine lands near the target (a WAV seeks by blocks).
        QTRY_VERIFY2_WITH_TIMEOUT(backend->player()->position() >= 1000ms,
                                  qPrintable(QStringLiteral("engine at %1 ms, status %2")
                                                 .arg(backend->player()->position().count())
                                                 .arg(int(f.state().status))),
                                  kWait);
        // Paused, the position cannot run past the 1500 ms target; the lower bound leaves 500 ms
        // for a landing short of it.
        QVERIFY(f.state().position >= microseconds(1000ms) && f.state().position <= microseconds(1500ms));

        f.controller()->setVolume(40);
        QCOMPARE(backend->player()->mpvProperty(QStringLiteral("volume")).toDouble(), 40.0);

        auto playing = f.controller()->play();
        awaitTask(playing);
        // The engine may need a moment after the play task, so it is polled, while the player's
        // status has to be right at once.
        QTRY_COMPARE_WITH_TIMEOUT(backend->player()->isPlaying(), true, kWait);
        QCOMPARE(f.state().status, PlaybackStatus::playing);
    }

    void theStreamRequestCarriesTheQueryAndTheCookie()
    {
        const auto backend = headlessBackend();
        const auto fx = fixture(backend);
        PlayerFixture& f = *fx;
        auto task = f.controller()->setQueue(demoTracks(1), 0);
        awaitTask(task, milliseconds(kWait));
        const QString path = QStringLiteral("/api/v1/tracks/%1/stream").arg(m_server.tracks().first().id);
        QTRY_VERIFY_WITH_TIMEOUT(!m_server.requestsTo(path).isEmpty(), kWait);
        const standin::RecordedRequest request = m_server.requestsTo(path).first();
        QCOMPARE(request.queryValue(QStringLiteral("access_token")), m_token);
        // The access token is the only query value: an untranscoded stream from its start adds
        // nothing else.
        QCOMPARE(request.query.size(), 1);
        QCOMPARE(request.header(QStringLiteral("cookie")), kCookie);
    }

    void theServerCookiesDoNotFollowARedirectToAnotherHost()
    {
        const auto backend = headlessBackend();
        const auto fx = fixture(backend);
        PlayerFixture& f = *fx;
        // The redirect goes from the server's usual address to the name localhost, at the same
        // port and path. One server can therefore record both requests, and just the host name
        // differs.
        const QString id = m_server.tracks().first().id;
        const QString path = QStringLiteral("/api/v1/tracks/%1/stream").arg(id);
        // Another host name for the same loopback server.
        const QByteArray elsewhere = QStringLiteral("http://localhost:%1%2?access_token=%3")
                                         .arg(m_server.port())
                                         .arg(path, m_token)
                                         .toUtf8();
        // Applies to one GET. The second request, already under the other name, is answered as
        // usual, so the chain ends there.
        m_server.setFault(QStringLiteral("GET"), path,
                          standin::Fault{.status = 302, .headers = {{"Location", elsewhere}}, .times = 1});
        // Played once: in the default repeat the engine opens the track
        // again as soon as it has read it through, a few tenths of a second
        // after the redirect, and each lap adds a request.
        f.controller()->setPlaybackMode(PlaybackMode::sequential);
        auto task = f.controller()->setQueue(demoTracks(1), 0);
        awaitTask(task, milliseconds(kWait));
        VELORUNE_WAIT_VERIFY(m_server.requestsTo(path).size() >= 2, kWait);
        const auto requests = m_server.requestsTo(path);
        // The first request shows that the cookie was set at all; without that its absence from
        // the second would say nothing. The host header confirms that the second is the redirected
        // one.
        QCOMPARE(requests.at(0).header(QStringLiteral("cookie")), kCookie);
        QCOMPARE(requests.at(1).header(QStringLiteral("host")), QStringLiteral("localhost:%1").arg(m_server.port()));
        QCOMPARE(requests.at(1).header(QStringLiteral("cookie")), QString());
        m_server.clearFaults();
    }

    // An engine that cannot start fails the first play with libmpv's reason,
    // once, and later plays fail with it too.
    void anEngineThatCannotStartFailsThePlay()
    {
        MediaPlayerConfig config;
        config.audioOutput = QStringLiteral("null");
        config.volumeMax = 80;   // below 100: refused
        const auto backend = std::make_shared<MediaKitAudioPlayerBackend>(std::make_unique<MediaPlayer>(config));
        const auto fx = fixture(backend);
        PlayerFixture& f = *fx;
        // Asked for before the engine has tried to start. The call must neither hide the failure
        // nor raise it early.
        f.controller()->setVolume(40);
        auto task = f.controller()->setQueue(demoTracks(2), 0);
        awaitTask(task, milliseconds(kWait));
        QTRY_COMPARE_WITH_TIMEOUT(f.state().status, PlaybackStatus::error, kWait);
        QVERIFY(backend->player()->hasFailedToStart());
        // The player passes the engine's text on unchanged, and that text names the refused
        // option.
        QCOMPARE(f.state().errorMessage.value_or(QString()), backend->player()->initError());
        QVERIFY2(backend->player()->initError().contains(QStringLiteral("volume-max")),
                 qPrintable(backend->player()->initError()));

        auto next = f.controller()->next();
        awaitTask(next, milliseconds(kWait));
        // The queue still moves on to index 1 although nothing can play, and the second track
        // fails with the same text.
        QTRY_COMPARE_WITH_TIMEOUT(f.state().currentIndex, 1, kWait);
        QCOMPARE(f.state().status, PlaybackStatus::error);
        QCOMPARE(f.state().errorMessage.value_or(QString()), backend->player()->initError());
    }

    void aRefusedStreamEndsInErrorAfterTwoRecoveries()
    {
        const auto backend = headlessBackend();
        const auto fx = fixture(backend);
        PlayerFixture& f = *fx;
        const QString path = QStringLiteral("/api/v1/tracks/%1/stream").arg(m_server.tracks().first().id);
        // No limit on its use, so each attempt is refused: the first open and two recoveries make
        // three requests, and each recovery refreshes the session once, which makes two.
        m_server.setFault(QStringLiteral("GET"), path, standin::Fault{.status = 401});
        auto task = f.controller()->setQueue(demoTracks(1), 0);
        awaitTask(task, milliseconds(kWait));
        QTRY_COMPARE_WITH_TIMEOUT(f.state().status, PlaybackStatus::error, kWait);
        QCOMPARE(f.sessionRefreshes, 2);
        QCOMPARE(m_server.requestsTo(path).size(), 3);
        const QString message = *f.state().errorMessage;
        QVERIFY2(message.contains(QStringLiteral("Failed to open")), qPrintable(message));
        // The stream's address carries the token in its query, so a message built from that
        // address must not show it.
        QVERIFY(!message.contains(m_token));
        m_server.clearFaults();
    }

    // A stream that breaks off mid-track, and that the engine cannot resume
    // by itself (its own reconnection at the broken byte is refused), is a
    // network failure: the player opens it again where it stopped, and the
    // track counts as completed once, at its real end.
    void aStreamThatBreaksOffIsReopenedWhereItStopped_data()
    {
        // The kind of cut is stored as an int and cast back to the enum when the fault is set.
        QTest::addColumn<int>("cut");
        QTest::addColumn<bool>("withoutLength");
        QTest::newRow("reset") << int(standin::Fault::Cut::reset) << false;
        QTest::newRow("closed") << int(standin::Fault::Cut::close) << false;
        QTest::newRow("stalled") << int(standin::Fault::Cut::stall) << false;
        // A stream sent without its length (as one transcoded on the way)
        // that the server ends cleanly: nothing but the length of the track
        // tells that it ended early.
        QTest::newRow("ended cleanly without a length") << int(standin::Fault::Cut::close) << true;
        QTest::newRow("stalled without a length") << int(standin::Fault::Cut::stall) << true;
    }

    void aStreamThatBreaksOffIsReopenedWhereItStopped()
    {
        QFETCH(int, cut);
        QFETCH(bool, withoutLength);
        MediaPlayerConfig config;
        config.audioOutput = QStringLiteral("null");
        config.networkTimeoutSeconds = 1;   // a stall is given up on quickly
        const auto backend = std::make_shared<MediaKitAudioPlayerBackend>(std::make_unique<MediaPlayer>(config));
        // The engine's own reconnection tries once, at once.
        backend->player()->setMpvProperty(QStringLiteral("stream-lavf-o"), QStringLiteral("reconnect_delay_max=0"));
        const auto fx = fixture(backend, {}, {}, false);
        PlayerFixture& f = *fx;
        f.controller()->setPlaybackMode(PlaybackMode::sequential);
        // Takes the longest demo track, the earliest one on a tie, so that there is time to play
        // before and after the cut.
        standin::DemoTrack demo = m_server.tracks().first();
        for (const standin::DemoTrack& candidate : m_server.tracks()) {
            if (candidate.durationMs > demo.durationMs)
                demo = candidate;
        }
        const QString path = QStringLiteral("/api/v1/tracks/%1/stream").arg(demo.id);
        // The cut comes after a third of the file's bytes, so playback stops roughly a third of
        // the way in. Being limited to one use, the fault leaves the reopened stream whole.
        // Resuming is refused only in the rows with a length, where the engine tries by itself to
        // go on at the broken byte.
        const qint64 size = QFileInfo(demo.audioPath).size();
        m_server.setFault(QStringLiteral("GET"), path,
                          standin::Fault{.cutAfterBytes = size / 3,
                                         .cut = standin::Fault::Cut(cut),
                                         .withoutLength = withoutLength,
                                         .refuseResume = !withoutLength,
                                         .times = 1});
        // Static because the handler below is a function pointer and cannot capture; emptied
        // because it keeps the lines of the row before.
        static QStringList traced;
        traced.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext& context, const QString& text) {
                if (QByteArray(context.category) == "VeloruneDiag")
                    traced.append(text);
            });
        QLoggingCategory::setFilterRules(QStringLiteral("VeloruneDiag.info=true"));
        // Runs on each way out of the case, including the early return of a failed check, so the
        // handler and the logging rules do not stay behind.
        const auto restoreHandler = qScopeGuard([previous] {
            qInstallMessageHandler(previous);
            QLoggingCategory::setFilterRules(QString());
        });

        // Played in real time, so the position the player keeps is where
        // playback stood.
        auto task = f.controller()->setQueue({trackOf(demo)}, 0);
        awaitTask(task, milliseconds(kWait));
        QTRY_COMPARE_WITH_TIMEOUT(f.state().status, PlaybackStatus::completed, 2 * kWait);
        m_server.clearFaults();

        // A request for "bytes=0-" opens the stream from its first byte and another range goes on
        // inside it, so the order of the ranges tells the engine's own attempts from the player's
        // reopening.
        QStringList ranges;
        for (const standin::RecordedRequest& request : m_server.requestsTo(path))
            ranges.append(request.header(QStringLiteral("range")));
        const QString seen = ranges.join(QLatin1Char(' ')) + QLatin1Char('\n')
            + traced.filter(QRegularExpression(QStringLiteral("recovery|error|position|ended|completed"))).join(QLatin1Char('\n'));
        // With a length the engine tried to go on inside the track by itself
        // and was refused; the player saw the stream end early and opened it
        // anew.
        QVERIFY2(ranges.size() >= 2 && ranges.first() == QStringLiteral("bytes=0-")
                     && ranges.lastIndexOf(QStringLiteral("bytes=0-")) > 0,
                 qPrintable(seen));
        // With a known length the second request is the engine's own, at the byte where the stream
        // broke. In the other rows the engine need not make one.
        if (!withoutLength)
            QVERIFY2(ranges.at(1) != QStringLiteral("bytes=0-"), qPrintable(seen));
        QVERIFY2(traced.filter(QStringLiteral("playback ended early")).size() == 1, qPrintable(seen));
        QCOMPARE(f.sessionRefreshes, 1);
        // Opened again where playback stood when the engine gave up (a reset
        // loses what the connection still held), not at the start.
        const QStringList recoveries = traced.filter(QStringLiteral("playback recovery start"));
        QVERIFY2(recoveries.size() == 1, qPrintable(seen));
        // Takes the text between "positionMs=" and the next space, so "positionMs=900 x" would
        // give 900. If the field were missing the conversion would yield 0 and the check for more
        // than 0 would fail.
        const qint64 resumedMs = recoveries.first().section(QStringLiteral("positionMs="), 1).section(u' ', 0, 0).toLongLong();
        QVERIFY2(resumedMs > 0 && resumedMs < demo.durationMs / 2, qPrintable(seen));
        // Completed once, at its real end; never before.
        QCOMPARE(f.tracker->events.count(QStringLiteral("completed")), 1);
        QCOMPARE(f.tracker->events.last(), QStringLiteral("completed"));
        QVERIFY(!f.state().errorMessage);
    }

    void switchingAccountsSavesOneQueueAndRestoresTheOther()
    {
        // Both repositories share one in-memory store and do the saving and loading themselves, so
        // what comes back has passed through stored form.
        const std::shared_ptr<SharedPreferences> preferences = InMemorySharedPreferences::create();
        const auto queue = std::make_shared<SharedPreferencesQueueRepository>(preferences);
        const auto resume = std::make_shared<SharedPreferencesPlaybackResumeRepository>(preferences);
        const auto backend = headlessBackend();
        const auto fx = fixture(backend, queue, resume);
        PlayerFixture& f = *fx;
        const QList<Track> tracks = demoTracks(2);

        // The scope is entered before the queue is set, so that the queue belongs to scope-a.
        auto enteringA = f.controller()->switchPersistenceScope(QStringLiteral("scope-a"));
        awaitTask(enteringA);
        auto playingA = f.controller()->setQueue(tracks, 1);
        awaitTask(playingA, milliseconds(kWait));

        auto enteringB = f.controller()->switchPersistenceScope(QStringLiteral("scope-b"));
        awaitTask(enteringB, milliseconds(kWait));
        // Nothing was ever saved for scope-b, so entering it has to empty the player and not carry
        // the track over from scope-a.
        QVERIFY(!f.state().currentTrack);
        auto playingB = f.controller()->setQueue({tracks[0]}, 0);
        awaitTask(playingB, milliseconds(kWait));

        auto backToA = f.controller()->switchPersistenceScope(QStringLiteral("scope-a"));
        awaitTask(backToA, milliseconds(kWait));
        // The queue was set at index 1, so the second track has to be current again, and paused:
        // coming back to a scope does not start playback.
        QCOMPARE(f.state().currentTrack->id, tracks[1].id);
        QCOMPARE(f.state().queueTrackIds.size(), 2);
        QVERIFY2(f.state().status == PlaybackStatus::paused, qPrintable(f.state().errorMessage.value_or(QString())));

        // The player held the queue of scope-a just now, so the single track found here can only
        // come from what was saved on leaving scope-b.
        auto backToB = f.controller()->switchPersistenceScope(QStringLiteral("scope-b"));
        awaitTask(backToB, milliseconds(kWait));
        QCOMPARE(f.state().currentTrack->id, tracks[0].id);
        QCOMPARE(f.state().queueTrackIds, QStringList{tracks[0].id});
    }
};


// The music player as the container builds it follows the signed-in account:
// each account finds its own queue, paused where it was left.
class PlayerAccountWiringTest : public QObject {
    Q_OBJECT

private slots:
    // The same exchange as with scopes, but caused by signing in alone: nothing here calls the
    // controller's scope switch.
    void eachAccountFindsItsQueueAgain()
    {
        const auto server = startLowPortStandin();
        QVERIFY(server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));
        QVERIFY(server->addUser(QStringLiteral("bob"), QStringLiteral("pw")));
        AppHarnessOptions options;
        options.overrides.push_back(playerAudioOutputProvider.overrideWithValue(QStringLiteral("null")));
        AppHarness harness(options);
        ProviderContainer& container = harness.container;
        const auto player = container.read(playerControllerProvider.notifier());
        // Reads the provider anew at each call, so the polling macros see the current state and
        // not a copy taken once.
        const auto state = [&] { return container.read(playerControllerProvider); };
        const auto signIn = [&](const QString& user) {
            auto signingIn = harness.auth()->login(QStringLiteral("pw"), user);
            awaitTask(signingIn, milliseconds(kWait));
        };
        // The address comes first, because login is given only a password and a user name.
        auto configuring = harness.auth()->configureServerAddresses(server->baseUrl(), std::nullopt);
        awaitTask(configuring, milliseconds(kWait));
        QList<Track> tracks;
        for (const standin::DemoTrack& demo : server->tracks().mid(0, 2))
            tracks.append(trackOf(demo));

        signIn(QStringLiteral("alice"));
        auto playingA = player->setQueue(tracks, 1);
        awaitTask(playingA, milliseconds(kWait));
        // Some playback before the pause gives the queue a resume point above zero, which the last
        // check needs.
        QTRY_VERIFY_WITH_TIMEOUT(state().position > 0us, kWait);
        auto pausingA = player->pause();
        awaitTask(pausingA, milliseconds(kWait));

        signIn(QStringLiteral("bob"));
        // Polled, since the player follows the account by itself and may still be clearing the
        // queue when the login task ends.
        QTRY_VERIFY_WITH_TIMEOUT(state().queueTrackIds.isEmpty() && !state().currentTrack, kWait);

        signIn(QStringLiteral("alice"));
        QTRY_COMPARE_WITH_TIMEOUT(state().queueTrackIds, (QStringList{tracks[0].id, tracks[1].id}), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(state().currentTrack && state().currentTrack->id == tracks[1].id, kWait);
        // The restored track loads first, then stands paused.
        QTRY_COMPARE_WITH_TIMEOUT(state().status, PlaybackStatus::paused, kWait);
        // Above zero, so the track stands where it was left and not at its beginning.
        QVERIFY(state().position > 0us);
    }
};

// The NAS token goes with a stream where the shared client would send it:
// over HTTPS to a relay, never to a server reached directly, and never over
// plain http.
class PlayerStreamCookieTest : public QObject {
    Q_OBJECT

private slots:
    void theNasTokenGoesOnlyToARelay_data()
    {
        // The prefix becomes part of the path of the server's address, and the cookie column is
        // what the stream may carry: nothing in either row, as the host is the local server both
        // times.
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("cookie");
        QTest::newRow("a server reached directly over http") << "" << "";
        // A relay domain in the address's path is no relay: the host decides.
        QTest::newRow("a relay domain in the path") << "/via.relay-one.test" << "";
    }

    void theNasTokenGoesOnlyToARelay()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, cookie);
        const auto server = startLowPortStandin(standin::StandinOptions{.pathPrefix = prefix});
        QVERIFY(server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));
        // What the engine is handed for the stream is what it sends.
        const auto backend = std::make_shared<FakeAudioPlayerBackend>();
        AppHarnessOptions options;
        options.overrides.push_back(
            overrideWithValue(playerAudioBackendProvider, std::shared_ptr<AudioPlayerBackend>(backend)));
        AppHarness harness(options);
        ProviderContainer& container = harness.container;
        // A NAS token is configured on purpose: with none there would be nothing to hold back, and
        // the empty header list would prove nothing.
        auto configuring =
            harness.auth()->configureServerAddresses(server->baseUrl(), std::nullopt, QStringLiteral("nas1"));
        awaitTask(configuring, milliseconds(kWait));
        auto signingIn = harness.auth()->login(QStringLiteral("pw"), QStringLiteral("alice"));
        awaitTask(signingIn, milliseconds(kWait));

        auto playing =
            container.read(playerControllerProvider.notifier())->setQueue({trackOf(server->tracks().first())}, 0);
        awaitTask(playing, milliseconds(kWait));
        // The headers mean something only if the player really opened the stream.
        QVERIFY(backend->count(QStringLiteral("open")) > 0);
        const HttpHeaderList expected =
            cookie.isEmpty() ? HttpHeaderList() : HttpHeaderList{{QStringLiteral("Cookie"), cookie}};
        QCOMPARE(backend->headers, expected);
    }
};

// A seek in a transcoded stream reopens it at the target; the server's
// answer to a HEAD request for the new stream says where it really begins,
// and the player counts positions from there.
class PlayerStreamOriginTest : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandinServer> m_server;
    // Numbers the account names, so each row gets an account without a resume point from the row
    // before.
    int m_accounts = 0;

private slots:
    // One server for all rows. The long track lasts 150 s, which leaves room for the seek to 120 s
    // and some playback after it.
    void initTestCase() { m_server = startLowPortStandin(standin::StandinOptions{.longTrackSeconds = 150}); }

    void init() { m_server->clearRequests(); }
    // Each row sets its own HEAD answer, so the fault must not stay for the next row.
    void cleanup() { m_server->clearFaults(); }

    void theServerHeaderSetsTheOrigin_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("header");   // "a|b": the header once with each value
        QTest::addColumn<qint64>("originMs");
        // Rows that expect 120000 fall back to the target of the seek itself. This happens when
        // the header is missing, negative, not a number, sent twice or comes with a 503; a 404
        // still counts as an answer.
        QTest::newRow("origin before the target") << 200 << QByteArray("119500") << 119500ll;
        QTest::newRow("an answer of 404 is read too") << 404 << QByteArray("119000") << 119000ll;
        QTest::newRow("no header") << 200 << QByteArray() << 120000ll;
        QTest::newRow("negative") << 200 << QByteArray("-20") << 120000ll;
        QTest::newRow("not a number") << 200 << QByteArray("soon") << 120000ll;
        QTest::newRow("server error") << 503 << QByteArray("119500") << 120000ll;
        QTest::newRow("the header twice") << 200 << QByteArray("119500|119000") << 120000ll;
    }
    void theServerHeaderSetsTheOrigin()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, header);
        QFETCH(qint64, originMs);
        AppHarnessOptions options;
        options.overrides.push_back(playerAudioOutputProvider.overrideWithValue(QStringLiteral("null")));
        options.preferences.insert(PlaybackTranscodingKeys::enabled, true);
        AppHarness harness(options);
        ProviderContainer& container = harness.container;
        const auto player = container.read(playerControllerProvider.notifier());
        const auto state = [&] { return container.read(playerControllerProvider); };
        // An account of its own: the server keeps each account's resume point.
        const QString user = QStringLiteral("listener%1").arg(++m_accounts);
        QVERIFY(m_server->addUser(user, QStringLiteral("pw")));
        auto configuring = harness.auth()->configureServerAddresses(m_server->baseUrl(), std::nullopt);
        awaitTask(configuring, milliseconds(kWait));
        auto signingIn = harness.auth()->login(QStringLiteral("pw"), user);
        awaitTask(signingIn, milliseconds(kWait));
        // Waits until the stored setting is loaded; a track queued earlier might be opened without
        // transcoding.
        auto settings = container.read(playbackTranscodingProvider.future());
        QVERIFY(awaitTask(settings).transcodingEnabled);

        const standin::DemoTrack& demo = m_server->tracks().last();
        const QString path = QStringLiteral("/api/v1/tracks/%1/stream").arg(demo.id);
        standin::Fault fault;
        // For 200 the status is left unset, so the server answers as usual and only the extra
        // header is added.
        if (status != 200)
            fault.status = status;
        // Splitting an empty value yields one empty piece, which is skipped, so "no header" really
        // sends none. The value "119500|119000" yields two pieces and thus the header twice.
        for (const QByteArray& value : header.split('|')) {
            if (!value.isEmpty())
                fault.headers.append({"X-Velorune-Stream-Origin-Ms", value});
        }
        // Only HEAD is affected; the GET that brings the audio is answered normally, even in the
        // rows with 404 and 503.
        m_server->setFault(QStringLiteral("HEAD"), path, fault);

        auto playing = player->setQueue({trackOf(demo)}, 0);
        awaitTask(playing, milliseconds(kWait));
        QTRY_VERIFY_WITH_TIMEOUT(state().isPlaying() && state().position > 0us, kWait);
        // The seek reopens the stream only while transcoding, so this has to hold before the seek
        // below means anything.
        QVERIFY(state().isTranscoding);
        // Paused, the reopened stream stays at its start: the position is the origin alone.
        auto pausing = player->pause();
        awaitTask(pausing, milliseconds(kWait));
        // The target of 120 s lies within the 150 s track. With a header of 119500 the player has
        // to stand at 119500 ms afterwards, and without a usable one at 120000.
        auto seeking = player->seek(120s);
        awaitTask(seeking, milliseconds(kWait));
        QCOMPARE(state().status, PlaybackStatus::paused);
        QCOMPARE(duration_cast<milliseconds>(state().position).count(), originMs);

        QList<standin::RecordedRequest> probes;
        for (const standin::RecordedRequest& request : m_server->requestsTo(path)) {
            if (request.method == QStringLiteral("HEAD"))
                probes.append(request);
        }
        // One seek makes one HEAD request, which asks for the target of 120000 ms whatever origin
        // the answer then names.
        QCOMPARE(probes.size(), 1);
        QCOMPARE(probes.first().queryValue(QStringLiteral("start_ms")), QStringLiteral("120000"));
        QVERIFY(!probes.first().queryValue(QStringLiteral("seek_nonce")).isEmpty());
        // The audio is requested from the target too. The origin in the header changes how
        // positions are counted, not where the stream is asked to start.
        QTRY_VERIFY_WITH_TIMEOUT(m_server->requestsTo(path).last().method == QStringLiteral("GET")
                                     && m_server->requestsTo(path).last().queryValue(QStringLiteral("start_ms"))
                                            == QStringLiteral("120000"),
                                 kWait);

        // Playing on, positions count from the origin.
        auto resuming = player->play();
        awaitTask(resuming, milliseconds(kWait));
        QTRY_VERIFY_WITH_TIMEOUT(state().position > milliseconds(originMs), kWait);
        // The upper bound catches an offset counted twice: 120 s added on top of an origin of
        // 119.5 s would put the position near 239.5 s, far beyond the 10 s allowed.
        QVERIFY(state().position < milliseconds(originMs) + 10s);
    }
};

VELORUNE_TEST_CLASS(MediaKitBackendTest)
VELORUNE_TEST_CLASS(PlayerOnLibmpvTest)
VELORUNE_TEST_CLASS(PlayerAccountWiringTest)
VELORUNE_TEST_CLASS(PlayerStreamCookieTest)
VELORUNE_TEST_CLASS(PlayerStreamOriginTest)

#include "player_backend_test.moc"
