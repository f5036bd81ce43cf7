// The downloads controller and the playback cache over real stores in a
// temporary folder and the stand-in server on 127.0.0.1: restoration after
// a restart, the operations by status, quotas, the directory choice and
// transfer, sign-out and stale runs, and the two playback switches.

#include "offline_controllers_fixture.h"
#include "offline_fixture.h"

#include "core/platform/storage/in_memory_shared_preferences.h"
#include "features/offline/application/offline_downloads_controller.h"
#include "features/offline/application/offline_providers.h"
#include "features/offline/application/playback_cache_controller.h"
#include "features/offline/data/offline_download_manager.h"
#include "standin-server/standin_server.h"
#include "support/test_registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace velorune;
using namespace velorune::testing;
using velorune::standin::MediaBehaviour;

namespace {

// Milliseconds, and an upper limit, not a fixed delay: the QTRY macros poll and go on as soon as
// their condition holds, so this time is used up in full when a condition never comes true.
constexpr int kCtlWait = 20000;
// Size given to each fixture for its large track. It has to stay well above the 1,000,000 bytes
// after which several tests stall the body, and at 500,000 bytes per second it takes about 12
// seconds, so a pause lands in the middle while a full transfer still fits in kCtlWait.
constexpr qint64 kCtlLargeBytes = 6'000'000;

// Waits for the provider's future instead of looking at its present value. Several tests call it
// and drop the result, to have the first load over before they start an operation or compare
// states.
OfflineDownloadsState downloadsOf(ProviderContainer& container)
{
    return awaitTask(container.read(offlineDownloadsProvider.future()));
}

std::shared_ptr<OfflineDownloadsController> downloadsController(ProviderContainer& container)
{
    return container.read(offlineDownloadsProvider.notifier());
}

// Looks at the present value without waiting, so the QTRY macros can call it again and again. The
// task pointer leads into the local state, which is why a copy is returned. A state still loading
// and an id that is not listed both give nullopt, so a caller that dereferences the result must
// know that the task is there.
std::optional<OfflineDownloadTask> taskIn(ProviderContainer& container, const QString& id)
{
    const AsyncValue<OfflineDownloadsState> state = container.read(offlineDownloadsProvider);
    const OfflineDownloadTask* task = state.value() ? state.value()->taskFor(id) : nullptr;
    return task ? std::optional(*task) : std::nullopt;
}

// An unlisted track gives nullopt, which equals no status. Polls therefore just go on while the
// list loads, and comparing with nullopt checks that a task is gone.
std::optional<OfflineDownloadStatus> statusIn(ProviderContainer& container, const QString& id)
{
    const auto task = taskIn(container, id);
    return task ? std::optional(task->status()) : std::nullopt;
}

} // namespace

// Each test sets up the disk, the server's behaviour and the preferences through the fixture, acts
// through the controller, then checks three places: the published state, the files as a second
// store reads them, and the requests the server received. Tests that prepare files on disk call
// restart() afterwards, so that the controller loads them as it would at a start.
class OfflineDownloadsControllerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<OfflineControllersFixture> m_fixture;

    ProviderContainer& container() { return m_fixture->container(); }
    OfflineControllersFixture& fixture() { return *m_fixture; }

private Q_SLOTS:
    void init()
    {
        // Qt Test calls init before each test function and before each data row, so faults,
        // preferences and files set by one case do not reach the next.
        m_fixture = std::make_unique<OfflineControllersFixture>(kCtlLargeBytes);
    }
    // This runs after a failed test too, so a test that returns early at a failed check still
    // gives up its fixture.
    void cleanup() { m_fixture.reset(); }

    // Two finished downloads and an unfinished one on disk: after a start
    // two completed tasks and one paused with its bytes; nothing runs.
    void aRestartListsFinishedAndUnfinished()
    {
        {
            // The inner block ends the life of this store before the restart, so what the
            // controller lists afterwards was read back from disk. No server request is involved:
            // the helpers write the entries directly.
            auto store = fixture().storeAt(fixture().defaultDirectory());
            completeTrack(*store, QStringLiteral("a1"), 100, snapshotNamed(QStringLiteral("A.flac"), QStringLiteral("A")));
            completeTrack(*store, QStringLiteral("a2"), 200);
            stagePartial(*store, QStringLiteral("a3"), 50);
        }
        fixture().restart();
        const OfflineDownloadsState state = downloadsOf(container());
        QVERIFY(state.isReady);
        QCOMPARE(state.directoryPath, fixture().defaultDirectory());
        QCOMPARE(state.tasks.size(), 3);
        QCOMPARE(state.taskFor(QStringLiteral("a1"))->status(), OfflineDownloadStatus::completed);
        QCOMPARE(state.taskFor(QStringLiteral("a1"))->trackSnapshot().displayTitle(), QStringLiteral("A"));
        QCOMPARE(state.taskFor(QStringLiteral("a2"))->status(), OfflineDownloadStatus::completed);
        QCOMPARE(state.taskFor(QStringLiteral("a3"))->status(), OfflineDownloadStatus::paused);
        QCOMPARE(state.taskFor(QStringLiteral("a3"))->downloadedBytes(), 50);
        // Unfinished bytes count as usage as well: 100 + 200 for the finished tracks and 50 for
        // the partial make 350.
        QCOMPARE(state.usedBytes, 350);
        QCOMPARE(downloadsController(container())->runningCount(), 0);
        // Two derived providers over the same tasks: this one leaves the paused a3 out, while the
        // overview below names all three ids. Comparing string lists also fixes their order.
        const OfflineCompletedDownloadTasks completed = container().read(offlineCompletedDownloadTasksProvider);
        QCOMPARE(completed.tasks.size(), 2);
        const AsyncValue<OfflineDownloadsOverview> overview = container().read(offlineDownloadsOverviewProvider);
        QCOMPARE(overview.value()->trackIds, (QStringList{QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("a3")}));
    }

    // A partial left by an earlier version (no partial index yet) is found
    // and listed as paused.
    void anEarlierPartialIsRestored()
    {
        {
            auto store = fixture().storeAt(fixture().defaultDirectory());
            stagePartial(*store, QStringLiteral("p1"), 40);
            // Removing the index while the partial's own files stay gives the older layout. The
            // next check makes sure that the store really sees no index, as otherwise the test
            // would only repeat the ordinary restart.
            QFile::remove(store->scopeDirectory() + QStringLiteral("/partials.json"));
            QVERIFY(!awaitTask(store->hasPartialIndex()));
        }
        fixture().restart();
        // Polled, not read once, so the partial may turn up with the first load or somewhat later.
        QTRY_COMPARE_WITH_TIMEOUT(statusIn(container(), QStringLiteral("p1")), OfflineDownloadStatus::paused, kCtlWait);
        QCOMPARE(taskIn(container(), QStringLiteral("p1"))->downloadedBytes(), 40);
    }

    // A track downloaded from the server, its usage measured; downloading
    // again while it runs changes nothing; a completed one completes again.
    void aDownloadRunsToItsEnd()
    {
        const Track track = fixture().track(0);
        downloadsOf(container());
        awaitTask(downloadsController(container())->downloadTrack(track));
        // The task of downloadTrack ends once the track is listed, not when the transfer is over.
        // The run goes on by itself, which is why completion is polled for below.
        QCOMPARE(statusIn(container(), track.id).has_value(), true);
        QTRY_COMPARE_WITH_TIMEOUT(statusIn(container(), track.id), OfflineDownloadStatus::completed, kCtlWait);
        // Usage and the running count are polled separately from the status, as neither has to
        // change at the same moment. The wait for zero runs also matters for the second
        // downloadTrack below, which would change nothing if the first run were still active.
        QTRY_VERIFY_WITH_TIMEOUT(downloadsOf(container()).usedBytes > 0, kCtlWait);
        QTRY_COMPARE_WITH_TIMEOUT(downloadsController(container())->runningCount(), 0, kCtlWait);
        const QString source = taskIn(container(), track.id)->sourceUri().toString();
        QCOMPARE(source, fixture().server->baseUrl() + QStringLiteral("/api/v1/tracks/%1/offline?embed=tags").arg(track.id));
        QVERIFY(awaitTask(container().read(offlinePlaybackSourceResolverProvider)->resolve(track.id)).has_value());

        // Downloading a finished track again must reuse its task: the list still holds one entry
        // afterwards, not two.
        awaitTask(downloadsController(container())->downloadTrack(track));
        QTRY_COMPARE_WITH_TIMEOUT(statusIn(container(), track.id), OfflineDownloadStatus::completed, kCtlWait);
        QCOMPARE(downloadsOf(container()).tasks.size(), 1);
    }

    // Pause stops a running download where it is; resume finishes it from
    // the stored bytes; download of a running track changes nothing.
    void pauseAndResumeARunningDownload()
    {
        const Track track = fixture().largeTrack();
        // At this rate the 6,000,000 bytes need about 12 seconds, which leaves time for a second
        // downloadTrack and the pause before the body ends.
        fixture().server->setMediaBehaviour(track.id, MediaBehaviour{.bytesPerSecond = 500'000});
        downloadsOf(container());
        awaitTask(downloadsController(container())->downloadTrack(track));
        // Waits for bytes, not merely for the status, so that the pause has something stored to
        // keep and the resume has an offset to start from. The dereference is sound because
        // downloadTrack has listed the task before it returns.
        QTRY_VERIFY_WITH_TIMEOUT(taskIn(container(), track.id)->downloadedBytes() > 0, kCtlWait);
        awaitTask(downloadsController(container())->downloadTrack(track));
        QCOMPARE(statusIn(container(), track.id), OfflineDownloadStatus::downloading);
        QCOMPARE(downloadsController(container())->runningCount(), 1);

        awaitTask(downloadsController(container())->pause(track.id));
        QCOMPARE(statusIn(container(), track.id), OfflineDownloadStatus::paused);
        // The pause shows in the status before the run itself is over. The status is checked again
        // once no run is left, because the last thing an ending run publishes must not replace
        // paused.
        QTRY_COMPARE_WITH_TIMEOUT(downloadsController(container())->runningCount(), 0, kCtlWait);
        QCOMPARE(statusIn(container(), track.id), OfflineDownloadStatus::paused);
        QVERIFY(taskIn(container(), track.id)->downloadedBytes() > 0);

        // The limit on speed is lifted before the resume, so the rest arrives without the wait of
        // the throttled part.
        fixture().server->clearMediaBehaviours();
        awaitTask(downloadsController(container())->resume(track.id));
        QTRY_COMPARE_WITH_TIMEOUT(statusIn(container(), track.id), OfflineDownloadStatus::completed, kCtlWait);
        QCOMPARE(taskIn(container(), track.id)->downloadedBytes(), kCtlLargeBytes);
        // Only the rest was asked for the second time.
        const auto requests = fixture().server->requestsTo(QStringLiteral("/api/v1/tracks/large/offline"));
        QVERIFY(requests.size() >= 2);
        // Only the beginning of the header is compared, since the offset depends on how many bytes
        // had arrived when the pause took hold.
        QVERIFY(requests.last().headers.value(QStringLiteral("range")).startsWith(QStringLiteral("bytes=")));
    }

    // A continue right after a pause, while the paused run is still ending,
    // is not lost: the download runs again once that run has ended.
    void aQuickContinueAfterAPauseRuns()
    {
        const Track track = fixture().largeTrack();
        fixture().server->setMediaBehaviour(track.id, MediaBehaviour{.bytesPerSecond = 500'000});
        downloadsOf(container());
        awaitTask(downloadsController(container())->downloadTrack(track));
        QTRY_VERIFY_WITH_TIMEOUT(taskIn(container(), track.id)->downloadedBytes() > 0, kCtlWait);
        // Both operations are called before either is awaited. Awaiting the pause first could give
        // the paused run time to end, and the overlap this test is about would not occur.
        auto pausing = downloadsController(container())->pause(track.id);
        auto continuing = downloadsController(container())->resume(track.id);
        awaitTask(pausing);
        awaitTask(continuing);
        fixture().server->clearMediaBehaviours();
        QTRY_COMPARE_WITH_TIMEOUT(statusIn(container(), track.id), OfflineDownloadStatus::completed, kCtlWait);
        QCOMPARE(taskIn(container(), track.id)->downloadedBytes(), kCtlLargeBytes);
    }

    // A connection cut or stalled mid-body is tried again after a wait, from
    // where it stopped; a refusal of the server is not.
    void aPassingNetworkFailureIsRetried()
    {
        // The timings are set before the restart so that the controller started by it works with
        // them. A body that is silent for 400 ms ends its run, and the two delays allow two
        // further attempts, after 50 ms and 100 ms.
        fixture().timings = OfflineDownloadTimings{.stallLimit = std::chrono::milliseconds(400),
                                                   .retryDelays = {std::chrono::milliseconds(50),
                                                                   std::chrono::milliseconds(100)}};
        fixture().restart();
        const Track track = fixture().largeTrack();
        fixture().server->setMediaBehaviour(track.id, MediaBehaviour{.stallAfterBytes = 1'000'000});
        downloadsOf(container());
        awaitTask(downloadsController(container())->downloadTrack(track));
        // The stall ends the first run; the retry asks for the rest.
        QTRY_VERIFY_WITH_TIMEOUT(fixture().server->requestsTo(QStringLiteral("/api/v1/tracks/large/offline")).size() >= 2,
                                 kCtlWait);
        // The second request may already have been answered under the stall, so besides clearing
        // the behaviour for later requests the test also lets go of bodies that are being held.
        fixture().server->clearMediaBehaviours();
        fixture().server->releaseStalledMedia();
        QTRY_COMPARE_WITH_TIMEOUT(statusIn(container(), track.id), OfflineDownloadStatus::completed, kCtlWait);
        QCOMPARE(taskIn(container(), track.id)->downloadedBytes(), kCtlLargeBytes);
        const auto requests = fixture().server->requestsTo(QStringLiteral("/api/v1/tracks/large/offline"));
        // The first run stored 1,000,000 bytes before the stall, so bytes 0 to 999,999 are present
        // and the retry has to begin at offset 1,000,000 with an open end.
        QCOMPARE(requests.at(1).headers.value(QStringLiteral("range")), QStringLiteral("bytes=1000000-"));

        // A refusal fails at once.
        const Track refused = fixture().track(1);
        // Both routes have to refuse, because the run turns to the stream route when the offline
        // route has nothing. With one of them still answering, the download could finish.
        fixture().server->setMediaBehaviour(refused.id, MediaBehaviour{.offlineNotFound = true, .streamNotFound = true});
        awaitTask(downloadsController(container())->downloadTrack(refused));
        QTRY_COMPARE_WITH_TIMEOUT(statusIn(container(), refused.id), OfflineDownloadStatus::failed, kCtlWait);
        QTRY_COMPARE_WITH_TIMEOUT(downloadsController(container())->runningCount(), 0, kCtlWait);
        // One request to the stream route proves that nothing was repeated. With the two retry
        // delays set above, a refusal treated as a passing failure would have led to as many as
        // three.
        QCOMPARE(fixture().server->requestsTo(QStringLiteral("/api/v1/tracks/%1/stream").arg(refused.id)).size(), 1);
    }

    void aRequestWhileTheServerIsUnreachable_data()
    {
        QTest::addColumn<bool>("signInAgain");
        QTest::newRow("continued at once") << false;
        QTest::newRow("continued after another sign-in") << true;
    }

    // A download asked for while the server cannot be reached shows as
    // failed with its reason while its retry waits; the request is stored,
    // so another sign-in lists it still, and continuing it runs at once.
    void aRequestWhileTheServerIsUnreachable()
    {
        QFETCH(bool, signInAgain);
        // The stall limit of 30 seconds is longer than any single wait here, and the retry is due
        // after 10 minutes. So neither the limit nor the retry can move the download on during the
        // test, and its completion must come from the resume.
        fixture().timings = OfflineDownloadTimings{.stallLimit = std::chrono::seconds(30),
                                                   .retryDelays = {std::chrono::minutes(10)}};
        fixture().restart();
        const Track track = fixture().track(0);
        const QString route = QStringLiteral("/api/v1/tracks/%1/offline").arg(track.id);
        // The fault covers just the offline route of this one track. The other routes keep
        // answering, so signing in again works while the download still fails.
        fixture().server->setFault(QStringLiteral("GET"), route, standin::Fault{.dropConnection = true});
        downloadsOf(container());
        awaitTask(downloadsController(container())->downloadTrack(track));
        QTRY_COMPARE_WITH_TIMEOUT(statusIn(container(), track.id), OfflineDownloadStatus::failed, kCtlWait);
        QVERIFY(!taskIn(container(), track.id)->errorMessage().value_or(QString()).isEmpty());
        // A second store on the same folder reads what is on disk, independently of the
        // controller's state in memory. That is what shows the request would survive a new
        // sign-in.
        auto store = fixture().storeAt(fixture().defaultDirectory());
        QTRY_VERIFY_WITH_TIMEOUT(awaitTask(store->readPartial(track.id)).has_value(), kCtlWait);
        // The state file is written before its line in the summary.
        QTRY_COMPARE_WITH_TIMEOUT(awaitTask(store->listIndexedPartials()).size(), 1, kCtlWait);
        // Checked once more after both writes: storing the request must not turn the visible
        // failure into another status while the retry waits.
        QCOMPARE(statusIn(container(), track.id), OfflineDownloadStatus::failed);

        if (signInAgain) {
            fixture().signInAs(QString());
            // The state that is not ready is awaited before alice signs in again, so that the list
            // checked next was built by the new sign-in and is not the one from before.
            QTRY_COMPARE_WITH_TIMEOUT(downloadsOf(container()).isReady, false, kCtlWait);
            fixture().signInAs(QStringLiteral("alice"));
            // After the new sign-in the task comes from the stored partial, so it is paused and no
            // longer failed. The title, too, can only come from the snapshot stored with the
            // request.
            QTRY_COMPARE_WITH_TIMEOUT(statusIn(container(), track.id), OfflineDownloadStatus::paused, kCtlWait);
            QCOMPARE(taskIn(container(), track.id)->trackSnapshot().displayTitle(), track.title);
        }
        // The fault has to go before the resume, because resume runs at once. Another dropped
        // connection would put the download back into its wait of 10 minutes.
        fixture().server->clearFaults();
        awaitTask(downloadsController(container())->resume(track.id));
        QTRY_COMPARE_WITH_TIMEOUT(statusIn(container(), track.id), OfflineDownloadStatus::completed, kCtlWait);
        QVERIFY(awaitTask(store->evaluateAvailability(track.id)).isAvailable());
        // A finished download must also leave the summary of partials, or the next start would
        // find an unfinished line for a track that is complete.
        QVERIFY(awaitTask(store->listIndexedPartials()).isEmpty());
    }

    // Cancelling a finished download that was queued again stops the run
    // and leaves the file and its task.
    void cancellingAQueuedFinishedDownloadKeepsTheFile()
    {
        const Track track = fixture().track(0);
        downloadsOf(container());
        awaitTask(downloadsController(container())->downloadTrack(track));
        QTRY_COMPARE_WITH_TIMEOUT(statusIn(container(), track.id), OfflineDownloadStatus::completed, kCtlWait);
        // The first run has to be over before downloadTrack is called again. While it runs, the
        // call would change nothing and there would be no second run to cancel.
        QTRY_COMPARE_WITH_TIMEOUT(downloadsController(container())->runningCount(), 0, kCtlWait);
        auto store = fixture().storeAt(fixture().defaultDirectory());
        // The media file's name is taken from the stored entry, so it is read now, while the entry
        // is known to exist.
        const QString media = store->scopeDirectory() + QLatin1Char('/') + awaitTask(store->readEntry(track.id))->fileName();
        // The media is already on disk at this point, so the delay is put on the lyrics request,
        // where it can hold the second run open for five seconds while the cancel arrives.
        fixture().server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/tracks/%1/lyrics").arg(track.id),
                                   standin::Fault{.delay = std::chrono::seconds(5)});
        awaitTask(downloadsController(container())->downloadTrack(track));
        awaitTask(downloadsController(container())->cancel(track.id));
        // Read once without polling: the task of cancel must not end before the run has. Pause
        // differs here, and the tests poll for its run to end.
        QCOMPARE(downloadsController(container())->runningCount(), 0);
        QVERIFY(QFile::exists(media));
        QCOMPARE(statusIn(container(), track.id), OfflineDownloadStatus::completed);
        QVERIFY(awaitTask(store->evaluateAvailability(track.id)).isAvailable());
        fixture().server->clearFaults();
    }

    // The operations that a status does not allow change nothing.
    void operationsOutsideTheirStatusDoNothing_data()
    {
        // The status travels as an int so that -1 can mean a track with no files at all, a case
        // the enum has no value for.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("operation");
        QTest::newRow("pause a paused task") << int(OfflineDownloadStatus::paused) << "pause";
        QTest::newRow("pause a completed task") << int(OfflineDownloadStatus::completed) << "pause";
        QTest::newRow("resume a completed task") << int(OfflineDownloadStatus::completed) << "resume";
        QTest::newRow("resume an unknown track") << -1 << "resume";
    }
    void operationsOutsideTheirStatusDoNothing()
    {
        QFETCH(int, status);
        QFETCH(QString, operation);
        {
            auto store = fixture().storeAt(fixture().defaultDirectory());
            // The wanted status is produced from files alone: 10 finished bytes give a completed
            // task and a partial of 5 bytes a paused one. With -1 both branches are passed over
            // and the folder stays empty.
            if (status == int(OfflineDownloadStatus::completed))
                completeTrack(*store, QStringLiteral("x1"), 10);
            else if (status >= 0)
                stagePartial(*store, QStringLiteral("x1"), 5);
        }
        fixture().restart();
        // The states before and after are compared whole, not just the task's status, so a change
        // elsewhere in the state shows up as well.
        const OfflineDownloadsState before = downloadsOf(container());
        auto controller = downloadsController(container());
        if (operation == u"pause")
            awaitTask(controller->pause(QStringLiteral("x1")));
        else
            awaitTask(controller->resume(QStringLiteral("x1")));
        QCOMPARE(downloadsOf(container()), before);
        QCOMPARE(controller->runningCount(), 0);
    }

    // A batch runs two downloads at a time; the others wait as queued and
    // send nothing until a slot is free. A queued one deleted never starts.
    void aBatchRunsTwoAtATimeTheRestQueued()
    {
        downloadsOf(container());
        QList<Track> tracks;
        for (int i = 0; i < 4; ++i) {
            tracks.append(fixture().track(i));
            // Every track stalls after 1,000 bytes, so a download that has started keeps its slot.
            // Without this the first ones could finish and let the others in before the counts are
            // taken.
            fixture().server->setMediaBehaviour(tracks.last().id, MediaBehaviour{.stallAfterBytes = 1000});
        }
        for (const Track& track : std::as_const(tracks))
            awaitTask(downloadsController(container())->downloadTrack(track));
        // Counts by present status. A track without a task gives nullopt, which matches no status,
        // so it is counted nowhere.
        const auto count = [&](OfflineDownloadStatus status) {
            int found = 0;
            for (const Track& track : std::as_const(tracks))
                found += statusIn(container(), track.id) == status ? 1 : 0;
            return found;
        };
        // Adds up the requests to the offline route of the four tracks. This shows that a queued
        // download is silent on the network and not merely labelled as queued.
        const auto mediaRequests = [&] {
            int sent = 0;
            for (const Track& track : std::as_const(tracks))
                sent += fixture().server->requestsTo(QStringLiteral("/api/v1/tracks/%1/offline").arg(track.id)).size();
            return sent;
        };
        QTRY_COMPARE_WITH_TIMEOUT(count(OfflineDownloadStatus::downloading), kConcurrentDownloads, kCtlWait);
        // With two slots, 4 - 2 = 2 tracks have to wait. This is read without polling, since the
        // running count has already reached its limit.
        QCOMPARE(count(OfflineDownloadStatus::queued), 4 - kConcurrentDownloads);
        QCOMPARE(mediaRequests(), kConcurrentDownloads);

        // The fourth track is deleted while both slots are still taken. Once the stalls are
        // released it would otherwise have its turn.
        awaitTask(downloadsController(container())->deleteDownload(tracks.last().id));
        QCOMPARE(statusIn(container(), tracks.last().id), std::nullopt);
        fixture().server->clearMediaBehaviours();
        fixture().server->releaseStalledMedia();
        for (int i = 0; i < 3; ++i)
            QTRY_COMPARE_WITH_TIMEOUT(statusIn(container(), tracks.at(i).id), OfflineDownloadStatus::completed, kCtlWait);
        // Checked after the third track has completed. By then slots have become free, so a fourth
        // track still in the queue would have had its chance to send a request.
        QCOMPARE(fixture().server->requestsTo(QStringLiteral("/api/v1/tracks/%1/offline").arg(tracks.last().id)).size(), 0);
        QCOMPARE(statusIn(container(), tracks.last().id), std::nullopt);
    }

    // Deleting a running download stops it first; then the task, the media,
    // the side files and the partial are gone and the usage shrinks.
    void deleteStopsTheRunAndRemovesEverything()
    {
        const Track done = fixture().track(1);
        const Track running = fixture().largeTrack();
        downloadsOf(container());
        awaitTask(downloadsController(container())->downloadTrack(done));
        QTRY_COMPARE_WITH_TIMEOUT(statusIn(container(), done.id), OfflineDownloadStatus::completed, kCtlWait);
        // The body stops at 1,000,000 of 6,000,000 bytes, so the run cannot end by itself and the
        // delete is certain to meet it active.
        fixture().server->setMediaBehaviour(running.id, MediaBehaviour{.stallAfterBytes = 1'000'000});
        awaitTask(downloadsController(container())->downloadTrack(running));
        QTRY_COMPARE_WITH_TIMEOUT(statusIn(container(), running.id), OfflineDownloadStatus::downloading, kCtlWait);

        awaitTask(downloadsController(container())->deleteDownload(running.id));
        QCOMPARE(statusIn(container(), running.id), std::nullopt);
        // No polling here: the delete has to wait for the run to end before it finishes. A run
        // still writing afterwards could bring back the partial whose absence is checked next.
        QCOMPARE(downloadsController(container())->runningCount(), 0);
        auto store = fixture().storeAt(fixture().defaultDirectory());
        QCOMPARE(awaitTask(store->readPartial(running.id)), std::nullopt);
        QVERIFY(!QFile::exists(store->partPath(running.id)));

        // The usage of the finished track may be measured after its status changes. The poll makes
        // sure that the value kept below is above zero, as otherwise a smaller one could not
        // follow.
        QTRY_VERIFY_WITH_TIMEOUT(downloadsOf(container()).usedBytes > 0, kCtlWait);
        const qint64 before = downloadsOf(container()).usedBytes;
        // The path has to be worked out before the delete, because the file name is held in the
        // entry that the delete removes.
        const QString media = store->scopeDirectory() + QLatin1Char('/') + awaitTask(store->readEntry(done.id))->fileName();
        QVERIFY(QFile::exists(media));
        awaitTask(downloadsController(container())->deleteDownload(done.id));
        QVERIFY(!QFile::exists(media));
        QVERIFY(!QFile::exists(store->lyricsPath(done.id)));
        QVERIFY(!QFile::exists(store->artworkPath(done.id)));
        QVERIFY(downloadsOf(container()).usedBytes < before);
        QVERIFY(downloadsOf(container()).tasks.isEmpty());
    }

    // The RangeError comes out of the awaited task. The state and the preference are both
    // unchanged afterwards, so the value has to be refused before anything is stored or published;
    // the preference stays absent, not set to a default.
    void negativeQuotaIsRefused()
    {
        const OfflineDownloadsState before = downloadsOf(container());
        QVERIFY_THROWS_EXCEPTION(RangeError, awaitTask(downloadsController(container())->setQuotaBytes(-1)));
        QCOMPARE(downloadsOf(container()), before);
        QCOMPARE(fixture().preferences->getInt(OfflineQuotaStore::kKey), std::nullopt);
    }

    // Lowering the quota below the usage removes nothing; it is stored and
    // read again after a restart.
    void aQuotaBelowTheUsageRemovesNothing()
    {
        {
            auto store = fixture().storeAt(fixture().defaultDirectory());
            completeTrack(*store, QStringLiteral("q1"), 1000);
        }
        fixture().restart();
        // With no stored preference the default applies. The 1,000 bytes on disk are then far
        // above the new quota of 10, yet the track stays completed after the change.
        QCOMPARE(downloadsOf(container()).quotaBytes, OfflineDownloadsState::kDefaultQuotaBytes);
        awaitTask(downloadsController(container())->setQuotaBytes(10));
        QCOMPARE(downloadsOf(container()).quotaBytes, 10);
        QCOMPARE(fixture().preferences->getInt(OfflineQuotaStore::kKey), 10);
        QCOMPARE(statusIn(container(), QStringLiteral("q1")), OfflineDownloadStatus::completed);
        fixture().restart();
        QCOMPARE(downloadsOf(container()).quotaBytes, 10);
        QCOMPARE(downloadsOf(container()).tasks.size(), 1);
    }

    // The stalled body keeps the download running while the folder is chosen. Choosing the current
    // folder counts as a success, so the call returns true, but it must not take the path of a
    // real change, which would stop the run.
    void choosingTheSameFolderPausesNothing()
    {
        const Track track = fixture().largeTrack();
        fixture().server->setMediaBehaviour(track.id, MediaBehaviour{.stallAfterBytes = 1'000'000});
        downloadsOf(container());
        awaitTask(downloadsController(container())->downloadTrack(track));
        QTRY_COMPARE_WITH_TIMEOUT(statusIn(container(), track.id), OfflineDownloadStatus::downloading, kCtlWait);
        fixture().picker->answer = fixture().defaultDirectory();
        // The default folder chosen by hand is a writable folder like any other.
        QVERIFY(awaitTask(downloadsController(container())->selectDownloadDirectory()));
        QCOMPARE(statusIn(container(), track.id), OfflineDownloadStatus::downloading);
        QCOMPARE(downloadsController(container())->runningCount(), 1);
        fixture().server->releaseStalledMedia();
    }

    // The three ways in which a choice can fail: no answer, an answer of blanks only, and a real
    // folder that cannot be written to. All of them have to return false and store nothing.
    void anUnusableChoiceChangesNothing_data()
    {
        QTest::addColumn<QString>("answer"); // "READONLY": a folder nobody may write
        QTest::newRow("cancelled") << QString();
        QTest::newRow("blank") << QStringLiteral("  ");
        QTest::newRow("read-only folder") << QStringLiteral("READONLY");
    }
    void anUnusableChoiceChangesNothing()
    {
        QFETCH(QString, answer);
        // Qt Test calls the data function before init, when there is no fixture yet. The path
        // inside the temporary folder can therefore only be built here.
        if (answer == u"READONLY") {
            answer = fixture().path(QStringLiteral("readonly"));
            QDir().mkpath(answer);
            // Mode 0500 lets the owner list and enter the folder but not create files in it. The
            // superuser is not bound by these bits, so the case is skipped when the tests run as
            // root.
            QVERIFY(::chmod(QFile::encodeName(answer).constData(), 0500) == 0);
            if (::geteuid() == 0)
                QSKIP("the superuser writes into read-only folders");
        }
        // A null string becomes nullopt, the picker's answer when nothing was chosen. The row with
        // two spaces is passed on as a real answer, so the controller itself has to turn it down.
        fixture().picker->answer = answer.isNull() ? std::nullopt : std::optional(answer);
        const OfflineDownloadsState before = downloadsOf(container());
        QVERIFY(!awaitTask(downloadsController(container())->selectDownloadDirectory()));
        QCOMPARE(downloadsOf(container()), before);
        QCOMPARE(fixture().preferences->getString(OfflineDownloadDirectoryStore::kDirectoryKey), std::nullopt);
    }

    // A new folder: the page lists its (empty) store until the transfer,
    // which moves the tasks and forgets the old folder.
    void aNewFolderThenTheTransfer()
    {
        {
            auto store = fixture().storeAt(fixture().defaultDirectory());
            completeTrack(*store, QStringLiteral("m1"), 30);
            stagePartial(*store, QStringLiteral("m2"), 10);
        }
        fixture().restart();
        QCOMPARE(downloadsOf(container()).tasks.size(), 2);
        const QString chosen = fixture().path(QStringLiteral("chosen"));
        fixture().picker->answer = chosen;
        QVERIFY(awaitTask(downloadsController(container())->selectDownloadDirectory()));
        // The change reaches the published state some time after the choice has returned, so the
        // new path is polled for. The task list is read afterwards, since before that it could
        // still be the old folder's.
        QTRY_COMPARE_WITH_TIMEOUT(downloadsOf(container()).directoryPath, chosen, kCtlWait);
        QVERIFY(downloadsOf(container()).tasks.isEmpty());
        // Choosing a folder moves nothing yet. It records the folder left behind, and the transfer
        // below reads its source from this key.
        QCOMPARE(fixture().preferences->getString(OfflineDownloadDirectoryStore::kMigrationSourceKey),
                 fixture().defaultDirectory());

        QList<OfflineCacheTransferProgress> reports;
        const OfflineCacheTransferResult result = awaitTask(downloadsController(container())->transferDownloadsToCurrentDirectory(
            [&reports](const OfflineCacheTransferProgress& progress) { reports.append(progress); }));
        // The first number counts finished downloads and the second partials: m1 and m2 make {1,
        // 1}. The callback reports once for each of them, hence two reports.
        QCOMPARE(result, (OfflineCacheTransferResult{1, 1}));
        QCOMPARE(reports.size(), 2);
        // The source is forgotten after a full transfer, so a later transfer does not go back to a
        // folder that has been emptied.
        QCOMPARE(fixture().preferences->getString(OfflineDownloadDirectoryStore::kMigrationSourceKey), std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(downloadsOf(container()).tasks.size(), 2, kCtlWait);
        QCOMPARE(statusIn(container(), QStringLiteral("m1")), OfflineDownloadStatus::completed);
        // The moved partial arrives paused: a transfer carries the stored bytes over and does not
        // start the download.
        QCOMPARE(statusIn(container(), QStringLiteral("m2")), OfflineDownloadStatus::paused);
    }

    // The download folder reached through a link is the same folder: choosing
    // it changes nothing, and a transfer from it moves (and deletes) nothing.
    void theSameFolderThroughALinkIsNotCopiedOntoItself()
    {
        {
            auto store = fixture().storeAt(fixture().defaultDirectory());
            completeTrack(*store, QStringLiteral("k1"), 30);
        }
        fixture().restart();
        QCOMPARE(downloadsOf(container()).tasks.size(), 1);
        const QString link = fixture().path(QStringLiteral("link-to-downloads"));
        QVERIFY(QFile::link(fixture().defaultDirectory(), link));
        fixture().picker->answer = link;
        QVERIFY(awaitTask(downloadsController(container())->selectDownloadDirectory()));
        // The state keeps the folder's own path, not the link's, and no source is recorded. A
        // recorded source would announce a transfer from the folder into itself.
        QCOMPARE(downloadsOf(container()).directoryPath, fixture().defaultDirectory());
        QCOMPARE(fixture().preferences->getString(OfflineDownloadDirectoryStore::kMigrationSourceKey), std::nullopt);

        // The link is stored as the source by hand, because choosing it left none. So the transfer
        // has to recognise the folder by itself and cannot rely on the check made at the choice.
        awaitTask(fixture().preferences->setString(OfflineDownloadDirectoryStore::kMigrationSourceKey, link));
        QCOMPARE(awaitTask(downloadsController(container())->transferDownloadsToCurrentDirectory()),
                 (OfflineCacheTransferResult{0, 0}));
        auto store = fixture().storeAt(fixture().defaultDirectory());
        QVERIFY(awaitTask(store->evaluateAvailability(QStringLiteral("k1"))).isAvailable());
        // Nor does the store's own transfer between the two names of one folder.
        const OfflineCacheRepository throughLink(link, store->scope(), store->fileSystem());
        // The store compares the folders too, one level below the controller. Moving a file onto
        // itself and then removing the source would lose the only copy, so the track is checked
        // once more afterwards.
        QCOMPARE(awaitTask(store->transferFrom(throughLink, {})), (OfflineCacheTransferResult{0, 0}));
        QVERIFY(awaitTask(store->evaluateAvailability(QStringLiteral("k1"))).isAvailable());
    }

    // A chosen folder that is gone (a removed drive) is not made anew on the
    // disk beneath: the default stands in and the folder is named as unavailable.
    void aMissingChosenFolderIsReported()
    {
        // Neither the folder nor its parent exists, as with a drive that is not mounted.
        const QString gone = fixture().path(QStringLiteral("removed-drive/music"));
        awaitTask(fixture().preferences->setString(OfflineDownloadDirectoryStore::kDirectoryKey, gone));
        fixture().restart();
        const OfflineDownloadDirectory directory = awaitTask(container().read(offlineDownloadDirectoryProvider.future()));
        QVERIFY(directory.isDefault);
        QCOMPARE(directory.unavailableChoice, std::optional<QString>(gone));
        QVERIFY(!QFileInfo::exists(gone));
        // The stored choice survives although the default is in use, so the user's setting is not
        // overwritten by a folder that is merely absent at this start.
        QCOMPARE(fixture().preferences->getString(OfflineDownloadDirectoryStore::kDirectoryKey), std::optional<QString>(gone));
    }

    // Without a stored source the downloads come from the default folder;
    // from the default folder into itself nothing moves.
    void aTransferWithoutASource()
    {
        // Nothing has been chosen yet, so source and target are both the default folder and the
        // result is {0, 0}, not an error.
        QCOMPARE(awaitTask(downloadsController(container())->transferDownloadsToCurrentDirectory()),
                 (OfflineCacheTransferResult{0, 0}));
        {
            auto store = fixture().storeAt(fixture().defaultDirectory());
            completeTrack(*store, QStringLiteral("d1"), 30);
        }
        const QString chosen = fixture().path(QStringLiteral("elsewhere"));
        // The check also leaves the folder in place. That matters for the restart: a stored choice
        // that does not exist would be reported as unavailable and the default used instead.
        QVERIFY(awaitTask(isWritableOfflineDownloadDirectory(chosen)));
        // Only the directory key is written, not the source key. The transfer has to fall back on
        // the default folder, where it finds the one finished download, d1.
        awaitTask(fixture().preferences->setString(OfflineDownloadDirectoryStore::kDirectoryKey, chosen));
        fixture().restart();
        QCOMPARE(downloadsOf(container()).directoryPath, chosen);
        QCOMPARE(awaitTask(downloadsController(container())->transferDownloadsToCurrentDirectory()),
                 (OfflineCacheTransferResult{1, 0}));
        QTRY_COMPARE_WITH_TIMEOUT(statusIn(container(), QStringLiteral("d1")), OfflineDownloadStatus::completed, kCtlWait);
    }

    void aStoppedMoveRunAgainKeepsWhatTheNewFolderHolds_data()
    {
        QTest::addColumn<QString>("killedAt");
        QTest::addColumn<bool>("listed"); // the new folder's index named the moved downloads
        // The two rows stop the move on either side of the moment when the new folder's index is
        // put in place. Before it the new folder lists none of the moved downloads, after it the
        // downloads appear there although the move is not finished.
        QTest::newRow("before the new folder's index") << "rename:index.json:1:before" << false;
        QTest::newRow("after the new folder's index") << "rename:index.json:1:after" << true;
    }

    // A move to a new folder killed midway, then what the user did there
    // (a moved download deleted, a track downloaded anew) before the move
    // ran again: the deleted one stays away and the new one stays.
    void aStoppedMoveRunAgainKeepsWhatTheNewFolderHolds()
    {
        QFETCH(QString, killedAt);
        QFETCH(bool, listed);
        const Track deleted = fixture().track(0);
        const Track renewed = fixture().track(1);
        {
            auto old = fixture().storeAt(fixture().defaultDirectory());
            completeTrack(*old, deleted.id, 100, snapshotNamed(QStringLiteral("Deleted.wav")));
            // The old copy has 200 made-up bytes. The server's media for this track has its own
            // size and SHA-256, which is how the checks at the end tell a new download from the
            // old copy.
            completeTrack(*old, renewed.id, 200, snapshotNamed(QStringLiteral("Renewed.wav")));
        }
        fixture().restart();
        QCOMPARE(downloadsOf(container()).tasks.size(), 2);
        const QString chosen = fixture().path(QStringLiteral("chosen"));
        QVERIFY(QDir().mkpath(chosen));
        fixture().picker->answer = chosen;
        QVERIFY(awaitTask(downloadsController(container())->selectDownloadDirectory()));

        // The move runs in a process of its own, because it has to be cut off as if the
        // application had been killed. Ending the test's own process would end the test with it.
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The child program is looked up in the folder named by the environment variable. It gets
        // both folders, the account and the server's address, so it works on the same stores as
        // this test, and the last argument says where it is to stop.
        child.start(qEnvironmentVariable("VELORUNE_BIN_DIR") + QStringLiteral("/offline_download_child"),
                    {QStringLiteral("move"), fixture().defaultDirectory(), chosen, QStringLiteral("alice"),
                     fixture().server->baseUrl(), killedAt});
        QVERIFY2(child.waitForStarted(10000), qPrintable(child.errorString()));
        QVERIFY(child.waitForFinished(60000));
        // A crash exit proves that the child was stopped at the chosen point. Had it finished the
        // move, it would have exited normally and the rest of the test would be checking an
        // ordinary transfer.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        fixture().restart();
        const OfflineDownloadsState shown = downloadsOf(container());
        QCOMPARE(shown.directoryPath, chosen);
        QCOMPARE(shown.taskFor(deleted.id) != nullptr, listed);
        // The user can only delete what the new folder lists. The renewed track is deleted as
        // well, so that the download below fetches it anew and does not start from a copy that was
        // moved.
        if (listed) {
            awaitTask(downloadsController(container())->deleteDownload(deleted.id));
            awaitTask(downloadsController(container())->deleteDownload(renewed.id));
        }
        awaitTask(downloadsController(container())->downloadTrack(renewed));
        QTRY_COMPARE_WITH_TIMEOUT(statusIn(container(), renewed.id), OfflineDownloadStatus::completed, kCtlWait);
        // The new download has to be over before the move runs again, so that the move meets a
        // finished entry in the new folder.
        QTRY_COMPARE_WITH_TIMEOUT(downloadsController(container())->runningCount(), 0, kCtlWait);

        awaitTask(downloadsController(container())->transferDownloadsToCurrentDirectory());
        const OfflineDownloadsState moved = downloadsOf(container());
        // If the index was in place, the user has deleted the track there and the old folder's
        // copy must not bring it back. If it was not, the track was never seen or deleted in the
        // new folder, so the repeated move still has to bring it over.
        QCOMPARE(moved.taskFor(deleted.id) != nullptr, !listed);
        auto target = fixture().storeAt(chosen);
        QCOMPARE(awaitTask(target->readEntry(deleted.id)).has_value(), !listed);
        const std::optional<OfflineCacheEntry> kept = awaitTask(target->readEntry(renewed.id));
        QVERIFY(kept);
        // Size and hash are those of the server's file, so the repeated move did not overwrite the
        // newer copy with the 200 bytes from the old folder.
        QCOMPARE(kept->bytes(), fixture().server->mediaBytes(renewed.id).size());
        QCOMPARE(kept->metadata().sha256, fixture().server->mediaSha256(renewed.id));
        QVERIFY(awaitTask(target->evaluateAvailability(renewed.id)).isAvailable());
        auto source = fixture().storeAt(fixture().defaultDirectory());
        // The old folder ends up empty in both rows, including the copies that were not taken
        // over.
        QVERIFY(awaitTask(source->listEntries()).isEmpty());
        QVERIFY(awaitTask(source->listPartials()).isEmpty());
        QCOMPARE(fixture().preferences->getString(QStringLiteral("offline_download_migration_source.v1")), std::nullopt);
    }

    // Signing out pauses every run; the state is not ready, lists nothing
    // and keeps the directory; the operations name the reason.
    void signOutPausesEveryRun()
    {
        const Track track = fixture().largeTrack();
        fixture().server->setMediaBehaviour(track.id, MediaBehaviour{.stallAfterBytes = 1'000'000});
        downloadsOf(container());
        awaitTask(downloadsController(container())->downloadTrack(track));
        QTRY_COMPARE_WITH_TIMEOUT(statusIn(container(), track.id), OfflineDownloadStatus::downloading, kCtlWait);
        fixture().signInAs(QString());
        // The runs are paused as a consequence of signing out, not by a call the test could await,
        // so the count is polled.
        QTRY_COMPARE_WITH_TIMEOUT(downloadsController(container())->runningCount(), 0, kCtlWait);
        const OfflineDownloadsState state = downloadsOf(container());
        QVERIFY(!state.isReady);
        QVERIFY(state.tasks.isEmpty());
        QCOMPARE(state.directoryPath, fixture().defaultDirectory());
        const auto refused = [](const std::function<void()>& action) { return failureText(action); };
        // The same controller answers after signing out. Each operation has to fail with the same
        // message before it touches a store, and failureText turns the failure into text for
        // comparison.
        auto controller = downloadsController(container());
        const QString message = QStringLiteral("Sign in before managing offline downloads.");
        QCOMPARE(refused([&] { awaitTask(controller->downloadTrack(track)); }), message);
        QCOMPARE(refused([&] { awaitTask(controller->deleteDownload(track.id)); }), message);
        QCOMPARE(refused([&] { awaitTask(controller->transferDownloadsToCurrentDirectory()); }), message);
        // The run was paused, not lost: its partial waits for the account.
        auto store = fixture().storeAt(fixture().defaultDirectory());
        QVERIFY(awaitTask(store->readPartial(track.id)).has_value());
    }

    // A run of the previous account that ends after the switch leaves its
    // task out of the next account's list.
    void aStaleRunPublishesNothingIntoTheNextAccount()
    {
        const Track track = fixture().largeTrack();
        fixture().server->setMediaBehaviour(track.id, MediaBehaviour{.stallAfterBytes = 1'000'000});
        downloadsOf(container());
        awaitTask(downloadsController(container())->downloadTrack(track));
        QTRY_COMPARE_WITH_TIMEOUT(statusIn(container(), track.id), OfflineDownloadStatus::downloading, kCtlWait);
        // The account changes directly from alice to bob, with no signed-out state awaited in
        // between, while alice's run is held open by the stalled body.
        fixture().signInAs(QStringLiteral("bob"));
        QTRY_COMPARE_WITH_TIMEOUT(downloadsOf(container()).isReady, true, kCtlWait);
        // The list is judged only after the old run has ended, because its last update is the one
        // that could slip into bob's list. Checking earlier could pass before that update was
        // made.
        QTRY_COMPARE_WITH_TIMEOUT(downloadsController(container())->runningCount(), 0, kCtlWait);
        QCOMPARE(statusIn(container(), track.id), std::nullopt);
        QVERIFY(downloadsOf(container()).tasks.isEmpty());
        // Back to the first account: the paused download is there.
        fixture().signInAs(QStringLiteral("alice"));
        // Each account has its own part of the store. The run stopped by the switch left its
        // partial in alice's, and it comes back from there as paused.
        QTRY_COMPARE_WITH_TIMEOUT(statusIn(container(), track.id), OfflineDownloadStatus::paused, kCtlWait);
    }
};

// The cache has a store of its own, in a folder derived from the default download folder. Tests
// open that folder through a second store to check the disk, and read the published state for
// usage, quota and readiness. Its copies can be evicted, unlike downloads, so many cases work with
// a small quota and exact byte counts.
class PlaybackCacheControllerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<OfflineControllersFixture> m_fixture;

    ProviderContainer& container() { return m_fixture->container(); }
    OfflineControllersFixture& fixture() { return *m_fixture; }
    std::shared_ptr<PlaybackCacheController> cache() { return container().read(playbackCacheProvider.notifier()); }
    // Waits until the cache is loaded. As with the downloads, some tests call it without using the
    // result, to have the opening of the cache done first.
    PlaybackCacheState cacheState() { return awaitTask(container().read(playbackCacheProvider.future())); }

private Q_SLOTS:
    void init() { m_fixture = std::make_unique<OfflineControllersFixture>(kCtlLargeBytes); }
    void cleanup() { m_fixture.reset(); }

    void theSourceOfACachedTrack_data()
    {
        QTest::addColumn<QString>("streamUrl"); // null: none
        QTest::addColumn<QString>("expected");
        // The slash in the id a/b has to appear as %2F, since a bare slash would split the id into
        // two path segments. The server's own path, /base, has to be kept in front of the route.
        QTest::newRow("none") << QString() << "http://127.0.0.1:9/base/api/v1/tracks/a%2Fb/stream";
        // An address without a scheme is not resolved against the server but ignored, query
        // included: the result is built from the id, exactly as with no address.
        QTest::newRow("relative") << "/api/v1/tracks/a/stream?x=1" << "http://127.0.0.1:9/base/api/v1/tracks/a%2Fb/stream";
        QTest::newRow("another scheme") << "ftp://host/file" << "http://127.0.0.1:9/base/api/v1/tracks/a%2Fb/stream";
        // An absolute https address is used unchanged. Its query has to survive, as it may be
        // needed to fetch the file.
        QTest::newRow("absolute https") << "https://cdn.example/t.flac?sig=1" << "https://cdn.example/t.flac?sig=1";
    }
    void theSourceOfACachedTrack()
    {
        QFETCH(QString, streamUrl);
        QFETCH(QString, expected);
        Track track;
        track.id = QStringLiteral("a/b");
        if (!streamUrl.isNull())
            track.streamUrl = streamUrl;
        // FullyEncoded keeps the escapes in the text, so %2F can be told from a plain slash.
        QCOMPARE(playbackCacheSourceUri(track, QStringLiteral("http://127.0.0.1:9/base")).toString(QUrl::FullyEncoded),
                 expected);
    }

    // Caching a track twice while it runs starts one run; the finished copy
    // is in the cache and counted.
    void aTrackIsCachedOnce()
    {
        const Track track = fixture().track(2);
        QCOMPARE(cacheState().usedBytes, 0);
        awaitTask(cache()->cacheTrack(track));
        awaitTask(cache()->cacheTrack(track));
        // At most one, not exactly one, because the run may already have ended by the time the
        // count is read. The single stream request below shows that the second call did not start
        // another.
        QVERIFY(cache()->runningCount() <= 1);
        QTRY_COMPARE_WITH_TIMEOUT(cache()->runningCount(), 0, kCtlWait);
        QTRY_VERIFY_WITH_TIMEOUT(cacheState().usedBytes > 0, kCtlWait);
        QCOMPARE(fixture().server->requestsTo(QStringLiteral("/api/v1/tracks/%1/stream").arg(track.id)).size(), 1);
        auto store = fixture().storeAt(playbackCacheRootDirectory(fixture().defaultDirectory()));
        QVERIFY(awaitTask(store->evaluateAvailability(track.id)).isAvailable());
    }

    // A cache run holds a transfer to the end of its file: it stops once
    // the player plays another track (or stops), leaving no part, and no
    // run starts for a track that no longer plays.
    void aCacheRunFollowsThePlayingTrack()
    {
        const Track first = fixture().track(2);
        const Track second = fixture().track(3);
        cacheState();
        const auto playing = container().read(playbackCachePlayingTrackProvider.notifier());
        // The playing track is set before caching is asked for, as a run is refused for a track
        // other than the one playing.
        playing->setState(first.id);
        fixture().server->setMediaBehaviour(first.id, MediaBehaviour{.stallAfterBytes = 1000});
        awaitTask(cache()->cacheTrack(first));
        // Waiting for the request makes sure that the run has reached the server before the player
        // moves on. Otherwise the test might only see a run that was stopped before it began.
        QTRY_COMPARE_WITH_TIMEOUT(
            fixture().server->requestsTo(QStringLiteral("/api/v1/tracks/%1/stream").arg(first.id)).size(), 1, kCtlWait);
        QCOMPARE(cache()->runningCount(), 1);

        playing->setState(second.id);
        QTRY_COMPARE_WITH_TIMEOUT(cache()->runningCount(), 0, kCtlWait);
        auto store = fixture().storeAt(playbackCacheRootDirectory(fixture().defaultDirectory()));
        QVERIFY(!awaitTask(store->evaluateAvailability(first.id)).isAvailable());
        // Playback cache runs keep no part to resume from. A paused download does, so the two
        // controllers differ in what a stopped run leaves behind.
        QCOMPARE(awaitTask(store->readPartial(first.id)), std::nullopt);

        awaitTask(cache()->cacheTrack(first));
        // Read at once without polling: a refused track must not be counted as a run even for a
        // moment after the call has finished.
        QCOMPARE(cache()->runningCount(), 0);

        fixture().server->setMediaBehaviour(second.id, MediaBehaviour{.stallAfterBytes = 1000});
        awaitTask(cache()->cacheTrack(second));
        QCOMPARE(cache()->runningCount(), 1);
        // With nullopt nothing is playing. The run has to stop here just as it does on a change to
        // another track.
        playing->setState(std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(cache()->runningCount(), 0, kCtlWait);
        fixture().server->releaseStalledMedia();
    }

    // Tracks skipped while they were being cached leave no parts: the cache
    // stays within its limit and the next track played to its end is
    // cached.
    void skippedTracksStayWithinTheLimit()
    {
        constexpr qint64 kSkipPart = 200'000;
        const int skipped = int(fixture().server->tracks().size()) - 1;
        // At least four skipped tracks are needed for the test to prove something: their parts
        // would come to 4 x 200,000 = 800,000 bytes, twice the 400,000 that the limit leaves
        // beside the largest track.
        QVERIFY(skipped >= 4);
        qint64 largest = 0;
        // The loop includes the index of the track played at the end, so the limit is sure to have
        // room for it whatever its size.
        for (int i = 0; i <= skipped; ++i)
            largest = std::max<qint64>(largest, fixture().server->mediaBytes(fixture().track(i).id).size());
        const qint64 limit = largest + 2 * kSkipPart;
        // The limit is written to the preferences before the restart, so that the cache opens with
        // it already in force.
        awaitTask(fixture().preferences->setInt(PlaybackCacheQuotaStore::kKey, limit));
        fixture().restart();
        cacheState();
        const QString root = playbackCacheRootDirectory(fixture().defaultDirectory());
        auto store = fixture().storeAt(root);
        const auto playing = container().read(playbackCachePlayingTrackProvider.notifier());
        for (int i = 0; i < skipped; ++i) {
            const Track track = fixture().track(i);
            fixture().server->setMediaBehaviour(track.id, MediaBehaviour{.stallAfterBytes = kSkipPart});
            playing->setState(track.id);
            awaitTask(cache()->cacheTrack(track));
            // Waits until the part on disk has exactly the 200,000 bytes sent before the stall, so
            // each skip really leaves something to clean up. A new QFileInfo is made at each poll,
            // since one that is kept would go on reporting its cached size.
            QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(store->partPath(track.id)).size(), kSkipPart, kCtlWait);
        }
        const Track played = fixture().track(skipped);
        // The last skipped track is still being cached at this point. Changing the playing track
        // ends that run, and its part must be gone before the final track asks for room.
        playing->setState(played.id);
        QTRY_COMPARE_WITH_TIMEOUT(cache()->runningCount(), 0, kCtlWait);
        QVERIFY(awaitTask(store->listPartials()).isEmpty());
        awaitTask(cache()->cacheTrack(played));
        QTRY_COMPARE_WITH_TIMEOUT(cache()->runningCount(), 0, kCtlWait);
        QVERIFY(awaitTask(store->evaluateAvailability(played.id)).isAvailable());
        // The usage is measured on disk by the second store and then expected in the published
        // state, so the state must match the files and not just stay below the limit.
        const qint64 used = awaitTask(store->storageUsage());
        QVERIFY2(used <= limit, qPrintable(QStringLiteral("%1 of %2").arg(used).arg(limit)));
        QTRY_COMPARE_WITH_TIMEOUT(cacheState().usedBytes, used, kCtlWait);
        fixture().server->releaseStalledMedia();
    }

    // Of three quick changes only the last does the work; it is stored and
    // applied, and evicts what no longer fits.
    void quickQuotaChangesApplyTheLast()
    {
        {
            auto store = fixture().storeAt(playbackCacheRootDirectory(fixture().defaultDirectory()));
            completeTrack(*store, QStringLiteral("c1"), 400);
        }
        fixture().restart();
        QCOMPARE(cacheState().usedBytes, 400);
        // The numbers are 1 GiB, 2 GiB and 100 bytes; the LL suffix is needed because 2 << 30 does
        // not fit into an int. All three calls are made before one is awaited, so the later ones
        // overtake the earlier.
        auto first = cache()->setQuotaBytes(1LL << 30);
        auto second = cache()->setQuotaBytes(2LL << 30);
        auto third = cache()->setQuotaBytes(100);
        // The overtaken calls are awaited too: they have to finish without an error even though
        // their values are not applied.
        awaitTask(std::move(first));
        awaitTask(std::move(second));
        awaitTask(std::move(third));
        QCOMPARE(fixture().preferences->getInt(PlaybackCacheQuotaStore::kKey), 100);
        QCOMPARE(cacheState().quotaBytes, 100);
        // The one cached track has 400 bytes and the quota is now 100, so it is evicted and the
        // usage falls to 0. Lowering the download quota, in contrast, removes nothing.
        QCOMPARE(cacheState().usedBytes, 0);
        // This controller refuses a negative quota with an ArgumentError, where the downloads
        // controller throws a RangeError. The quota stays at 100.
        QVERIFY_THROWS_EXCEPTION(ArgumentError, awaitTask(cache()->setQuotaBytes(-1)));
        QCOMPARE(cacheState().quotaBytes, 100);
        fixture().restart();
        QCOMPARE(cacheState().quotaBytes, 100);
    }

    // Parts without a run (a quit, a rebuild, a failure) are dropped when
    // the cache opens; they never evict finished tracks nor fail the cache.
    void deadPartsNeitherEvictNorFail()
    {
        {
            auto store = fixture().storeAt(playbackCacheRootDirectory(fixture().defaultDirectory()));
            completeTrack(*store, QStringLiteral("c1"), 300);
            stagePartial(*store, QStringLiteral("c2"), 600);
            stagePartial(*store, QStringLiteral("c3"), 600);
        }
        // With this quota the finished track fits, but with the parts it would not: 300 + 600 +
        // 600 = 1,500 against 1,000. If the parts were counted before being dropped, c1 could be
        // evicted.
        awaitTask(fixture().preferences->setInt(PlaybackCacheQuotaStore::kKey, 1000));
        fixture().restart();
        const PlaybackCacheState state = cacheState();
        QCOMPARE(state.usedBytes, 300);
        auto store = fixture().storeAt(playbackCacheRootDirectory(fixture().defaultDirectory()));
        QVERIFY(awaitTask(store->evaluateAvailability(QStringLiteral("c1"))).isAvailable());
        QVERIFY(awaitTask(store->listPartials()).isEmpty());
    }

    // Clearing has to remove finished tracks and parts alike, and the published usage has to
    // follow without a restart.
    void clearEmptiesTheCache()
    {
        {
            auto store = fixture().storeAt(playbackCacheRootDirectory(fixture().defaultDirectory()));
            completeTrack(*store, QStringLiteral("c1"), 40);
        }
        fixture().restart();
        QCOMPARE(cacheState().usedBytes, 40);
        // The part is added after the cache has opened, because opening drops parts without a run.
        // Put there earlier it would already be gone, and clear() would have nothing to prove.
        stagePartial(*fixture().storeAt(playbackCacheRootDirectory(fixture().defaultDirectory())), QStringLiteral("c2"), 10);
        awaitTask(cache()->clear());
        QCOMPARE(cacheState().usedBytes, 0);
        auto store = fixture().storeAt(playbackCacheRootDirectory(fixture().defaultDirectory()));
        QVERIFY(awaitTask(store->listEntries()).isEmpty());
        QVERIFY(awaitTask(store->listPartials()).isEmpty());
    }

    // Signed out, the cache still shows the stored quota, but it is not ready and reports no
    // usage. Caching, clearing and changing the quota all fail with the same message, even for a
    // quota that would otherwise be valid.
    void signedOutTheCacheRefuses()
    {
        awaitTask(fixture().preferences->setInt(PlaybackCacheQuotaStore::kKey, 12345));
        fixture().restart(QString());
        const PlaybackCacheState state = cacheState();
        QVERIFY(!state.isReady);
        QCOMPARE(state.quotaBytes, 12345);
        QCOMPARE(state.usedBytes, 0);
        const QString message = QStringLiteral("Sign in before managing playback cache.");
        QCOMPARE(failureText([&] { awaitTask(cache()->cacheTrack(fixture().track(0))); }), message);
        QCOMPARE(failureText([&] { awaitTask(cache()->clear()); }), message);
        QCOMPARE(failureText([&] { awaitTask(cache()->setQuotaBytes(1000)); }), message);
    }

    // Both switches are off on a fresh installation and keep what is set.
    void theSwitchesPersist()
    {
        // Awaited through the futures, as the switches are loaded from the preferences and have no
        // value until then.
        QCOMPARE(awaitTask(container().read(autoCachePlaybackProvider.future())), false);
        QCOMPARE(awaitTask(container().read(autoDownloadPlaybackProvider.future())), false);
        awaitTask(container().read(autoCachePlaybackProvider.notifier())->setEnabled(true));
        QCOMPARE(fixture().preferences->getBool(AutoCachePlaybackController::kKey), true);
        fixture().restart();
        QCOMPARE(awaitTask(container().read(autoCachePlaybackProvider.future())), true);
        // The switches are stored apart from each other: turning on caching must not turn on
        // downloading, not even after a restart.
        QCOMPARE(awaitTask(container().read(autoDownloadPlaybackProvider.future())), false);
        awaitTask(container().read(autoDownloadPlaybackProvider.notifier())->setEnabled(true));
        fixture().restart();
        QCOMPARE(awaitTask(container().read(autoDownloadPlaybackProvider.future())), true);
    }
};

// The moc file included at the end belongs to the registration: the classes use Q_OBJECT inside a
// .cpp file, so their generated meta-object code has to be compiled in this same unit. Qt Test
// finds the private slots through it.
VELORUNE_TEST_CLASS(OfflineDownloadsControllerTest)
VELORUNE_TEST_CLASS(PlaybackCacheControllerTest)

#include "offline_downloads_controller_test.moc"
