#pragma once

// Stand-ins for what the track actions call besides the server: a music
// player that records its queue, a screen whose dialogs answer from a
// script, a speaker bridge and a download controller that can be told to
// fail. Shared by the workflow and tracks page tests.

#include "core/async/shared_outcome.h"
#include "features/offline/application/offline_downloads_controller.h"
#include "features/tracks/application/track_queue_player.h"
#include "features/tracks/application/track_workflow.h"
#include "features/output_devices/application/xiaoai_controllers.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <deque>
#include <memory>
#include <optional>

namespace velorune::testing {

// Keeps a queue of ids and the current one, as the player would.
class RecordingPlayer final : public TrackQueuePlayer {
public:
    QStringList queue;
    std::optional<Track> current;
    QStringList calls; // "select t1", "setQueue 2", "setQueueTrackIds t3", ...
    QList<Track> knownTracks;
    // While set, a select waits for it before it plays.
    std::optional<SharedOutcome<bool>> holdSelect;

    std::optional<Track> currentTrack() override { return current; }
    QCoro::Task<void> select(Track track) override;
    QCoro::Task<void> setQueue(QList<Track> tracks, int startIndex) override;
    QCoro::Task<void> setQueueTrackIds(QStringList ids, QString initialTrackId, QList<Track> known) override;
    QCoro::Task<bool> addToQueue(Track track) override;
    QCoro::Task<bool> playNext(Track track) override;
};

// A screen: records messages and opened locations and answers each dialog
// with the next scripted answer (none when the script is empty).
class ScriptedHost final : public TrackWorkflowHost {
public:
    QList<TrackWorkflowMessage> messages;
    QStringList opened;
    QList<QVariant> openedExtras;
    int sheetsShown = 0;
    QList<PlaylistSheetEntry> lastSheet;
    bool lastSheetOffersNew = false;
    std::optional<TrackMetadataFields> lastPrefill;
    QStringList questions;

    std::deque<std::optional<PlaylistSheetChoice>> sheetAnswers;
    std::deque<std::optional<QString>> nameAnswers;
    std::deque<std::optional<TrackMetadataFields>> metadataAnswers;
    std::deque<bool> confirmAnswers;

    void showMessage(const TrackWorkflowMessage& message) override { messages.append(message); }
    void open(const QString& location, const QVariant& extra) override
    {
        opened.append(location);
        openedExtras.append(extra);
    }
    QCoro::Task<std::optional<PlaylistSheetChoice>> choosePlaylist(QList<PlaylistSheetEntry> entries,
                                                                   bool offerNewPlaylist) override;
    QCoro::Task<std::optional<QString>> askPlaylistName() override;
    QCoro::Task<std::optional<TrackMetadataFields>> editMetadata(TrackMetadataFields fields) override;
    QCoro::Task<bool> confirm(QString title, QString text, QString confirmLabel) override;

    QStringList messageTexts() const;
};

class FakeXiaoAi final : public XiaoAiActions {
public:
    bool fail = false;
    QList<QStringList> pushes; // the ids of each push

    QCoro::Task<void> pushTrack(Track track, std::optional<QString> deviceId) override;
    QCoro::Task<void> pushTracks(QList<Track> tracks, std::optional<QString> queueName,
                                 std::optional<QString> deviceId, int startIndex) override;
};

// Downloads kept in memory, starting with the given tasks: queuing adds a
// queued task, deleting removes it; either fails for an id in `failing`.
class ScriptedDownloads final : public OfflineDownloadsController {
public:
    static inline QList<OfflineDownloadTask> initial;
    static inline QSet<QString> failing;
    // While set, the state stays loading until the test settles it.
    static inline std::optional<SharedOutcome<void>> loading;

    QCoro::Task<OfflineDownloadsState> build() override;
    QCoro::Task<void> downloadTrack(Track track) override;
    QCoro::Task<void> deleteDownload(QString trackId) override;
    // A scripted task has no file to keep: cancelling deletes it.
    QCoro::Task<void> cancel(QString trackId) override { return deleteDownload(std::move(trackId)); }
};

OfflineDownloadTask completedDownload(const Track& track);

} // namespace velorune::testing
