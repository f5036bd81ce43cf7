/*
 * Records what the track actions ask for and answers from state the test sets beforehand, so a
 * test runs an action and then reads the lists. The player logs a call before it checks or waits,
 * so refused and held calls show up as well, while the speaker and the downloads throw before they
 * record or change anything. Dialog answers are taken from the front of a queue, one for each
 * dialog. A select or a build can be held back by a shared outcome that the test settles.
 */
#include "track_actions_fixture.h"

#include "core/util/errors.h"
#include "features/output_devices/domain/xiaoai_bridge_exception.h"

namespace velorune::testing {

QCoro::Task<void> RecordingPlayer::select(Track track)
{
    calls.append(QStringLiteral("select ") + track.id);
    if (holdSelect) {
        // The coroutine keeps its own copy, so the test may clear or replace holdSelect while this
        // call is suspended. Queue and current track stay as they were until the wait ends, and
        // the value it brings is not looked at.
        const SharedOutcome<bool> held = *holdSelect;
        co_await held.wait();
    }
    // A track already queued keeps its place: with [a, b], selecting a leaves the queue alone, and
    // selecting c makes it [a, b, c].
    if (!queue.contains(track.id))
        queue.append(track.id);
    current = track;
    co_return;
}

QCoro::Task<void> RecordingPlayer::setQueue(QList<Track> tracks, int startIndex)
{
    calls.append(QStringLiteral("setQueue ") + QString::number(startIndex));
    // Checked before the queue is cleared, so a refused call leaves queue and current track
    // untouched. An empty list is refused for every index, as 0 >= 0 holds.
    if (startIndex < 0 || startIndex >= tracks.size())
        throw RangeError(QStringLiteral("startIndex"));
    queue.clear();
    for (const Track& track : tracks)
        queue.append(track.id);
    current = tracks.at(startIndex);
    co_return;
}

QCoro::Task<void> RecordingPlayer::setQueueTrackIds(QStringList ids, QString initialTrackId, QList<Track> known)
{
    calls.append(QStringLiteral("setQueueTrackIds ") + initialTrackId);
    if (!ids.contains(initialTrackId))
        throw ArgumentError(QStringLiteral("initialTrackId"));
    queue = ids;
    knownTracks = known;
    // An id alone gives no Track to store, so current changes only when the initial track is among
    // the known ones; otherwise it keeps its former value.
    for (const Track& track : known) {
        if (track.id == initialTrackId)
            current = track;
    }
    co_return;
}

QCoro::Task<bool> RecordingPlayer::addToQueue(Track track)
{
    calls.append(QStringLiteral("addToQueue ") + track.id);
    if (queue.contains(track.id))
        co_return false;
    queue.append(track.id);
    co_return true;
}

QCoro::Task<bool> RecordingPlayer::playNext(Track track)
{
    calls.append(QStringLiteral("playNext ") + track.id);
    if (current && current->id == track.id)
        co_return false;
    // Removed before the position is worked out, because removal can shift the current track. With
    // [a, b, c] and c current, playing a next leaves [b, c], finds c at 1 and inserts at 2, giving
    // [b, c, a].
    queue.removeAll(track.id);
    // A current track that is not in the queue gives -1 + 1 = 0, so the track goes to the front,
    // as it does with no current track.
    const qsizetype at = current ? queue.indexOf(current->id) + 1 : 0;
    queue.insert(at, track.id);
    co_return true;
}

QCoro::Task<std::optional<PlaylistSheetChoice>> ScriptedHost::choosePlaylist(QList<PlaylistSheetEntry> entries,
                                                                             bool offerNewPlaylist)
{
    ++sheetsShown;
    lastSheet = entries;
    lastSheetOffersNew = offerNewPlaylist;
    std::optional<PlaylistSheetChoice> answer;
    // A scripted empty answer and an empty script look the same to the caller: both return no
    // choice.
    if (!sheetAnswers.empty()) {
        answer = sheetAnswers.front();
        sheetAnswers.pop_front();
    }
    co_return answer;
}

QCoro::Task<std::optional<QString>> ScriptedHost::askPlaylistName()
{
    // Goes into the same list as the confirmations, so a test can check the order in which the two
    // kinds of dialog came up.
    questions.append(QStringLiteral("playlist name"));
    std::optional<QString> answer;
    if (!nameAnswers.empty()) {
        answer = nameAnswers.front();
        nameAnswers.pop_front();
    }
    co_return answer;
}

QCoro::Task<std::optional<TrackMetadataFields>> ScriptedHost::editMetadata(TrackMetadataFields fields)
{
    lastPrefill = fields;
    std::optional<TrackMetadataFields> answer;
    if (!metadataAnswers.empty()) {
        answer = metadataAnswers.front();
        metadataAnswers.pop_front();
    }
    co_return answer;
}

// The label of the confirm button is ignored. With no scripted answer the reply is false, so a
// test has to script a yes.
QCoro::Task<bool> ScriptedHost::confirm(QString title, QString text, QString)
{
    questions.append(title + QLatin1Char('|') + text);
    bool answer = false;
    if (!confirmAnswers.empty()) {
        answer = confirmAnswers.front();
        confirmAnswers.pop_front();
    }
    co_return answer;
}

QStringList ScriptedHost::messageTexts() const
{
    QStringList texts;
    for (const TrackWorkflowMessage& message : messages)
        texts.append(message.text);
    return texts;
}

QCoro::Task<void> FakeXiaoAi::pushTrack(Track track, std::optional<QString>)
{
    if (fail)
        throw XiaoAiBridgeException(QStringLiteral("device offline"), 502);
    // Stored as a list of one id, so single and multiple pushes are read in the same way.
    pushes.append({track.id});
    co_return;
}

// Queue name, device and start index are not recorded. Two tracks in one call make one entry with
// two ids, not two entries.
QCoro::Task<void> FakeXiaoAi::pushTracks(QList<Track> tracks, std::optional<QString>, std::optional<QString>, int)
{
    if (fail)
        throw XiaoAiBridgeException(QStringLiteral("device offline"), 502);
    QStringList ids;
    for (const Track& track : tracks)
        ids.append(track.id);
    pushes.append(ids);
    co_return;
}

QCoro::Task<OfflineDownloadsState> ScriptedDownloads::build()
{
    if (loading) {
        // Copied for the same reason as in select: the static member may be reset while build is
        // waiting.
        const SharedOutcome<void> gate = *loading;
        co_await gate.wait();
    }
    // The initial tasks are read after the wait, so a test can still change them while the state
    // is loading.
    co_return OfflineDownloadsState{.tasks = initial, .isReady = true};
}

QCoro::Task<void> ScriptedDownloads::downloadTrack(Track track)
{
    if (failing.contains(track.id))
        throw StateError(QStringLiteral("offline store unavailable"));
    const std::optional<OfflineDownloadsState> current = state().value();
    const OfflineDownloadTask* existing = current ? current->taskFor(track.id) : nullptr;
    // A running download is left alone. A task in any other status, completed included, goes on to
    // be published anew as queued, and so does a track requested before the state has loaded.
    if (existing && existing->status() == OfflineDownloadStatus::downloading)
        co_return;
    publishTask(OfflineDownloadTask(QStringLiteral("offline-download:") + track.id, OfflineCacheScope(), track.id, QUrl(),
                                    OfflineDownloadStatus::queued, 0, std::nullopt, {},
                                    OfflineTrackSnapshot::fromTrack(track)));
    co_return;
}

QCoro::Task<void> ScriptedDownloads::deleteDownload(QString trackId)
{
    if (failing.contains(trackId))
        throw StateError(QStringLiteral("offline store unavailable"));
    removeTask(trackId);
    co_return;
}

// Builds its id in the same way as downloadTrack, so a finished task given as initial and a later
// queued one for the same track share their id.
OfflineDownloadTask completedDownload(const Track& track)
{
    return OfflineDownloadTask(QStringLiteral("offline-download:") + track.id, OfflineCacheScope(), track.id, QUrl(),
                               OfflineDownloadStatus::completed, 0, std::nullopt, {},
                               OfflineTrackSnapshot::fromTrack(track));
}

} // namespace velorune::testing
