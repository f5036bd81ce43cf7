#pragma once

// The per-track action hub of every screen that lists tracks. A screen makes
// one over its state container and its own host (messages, dialogs,
// navigation, whether it is still shown) and binds its rows, buttons and
// menu entries to it. The hub keeps no state: several operations may run at
// once, and every message, dialog answer and navigation after a wait is
// skipped once the screen is gone (the called operation is not cancelled).

#include "core/async/liveness.h"
#include "features/tracks/application/track_batch.h"
#include "features/tracks/domain/track.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

namespace velorune {

class ProviderContainer;
namespace detail {
class ContainerImpl;
}
struct Playlist;

// A transient message; it replaces the one shown.
struct TrackWorkflowMessage {
    QString text;
    QString actionLabel; // none when empty
    QString actionPath;  // opened by the action
    int durationMs = 0;  // 0: the default time
    bool error = false;  // on the theme's error colour

    bool operator==(const TrackWorkflowMessage&) const = default;
};

// One playlist offered by the playlist sheet.
struct PlaylistSheetEntry {
    QString id;
    QString name;
    QString subtitle;
    bool holdsTrack = false; // check mark instead of the queue icon

    bool operator==(const PlaylistSheetEntry&) const = default;
};

struct PlaylistSheetChoice {
    bool newPlaylist = false;
    int index = -1; // of the chosen entry
};

// The four fields of the metadata editor.
struct TrackMetadataFields {
    QString title;
    QString artist;
    QString album;
    QString genre; // comma-separated

    bool operator==(const TrackMetadataFields&) const = default;
};

// What the hub needs of the screen.
class TrackWorkflowHost {
public:
    virtual ~TrackWorkflowHost() = default;

    virtual void showMessage(const TrackWorkflowMessage& message) = 0;
    // Lays the page of `location` over the current one.
    virtual void open(const QString& location, const QVariant& extra) = 0;
    // The playlist sheet; none when dismissed.
    virtual QCoro::Task<std::optional<PlaylistSheetChoice>> choosePlaylist(QList<PlaylistSheetEntry> entries,
                                                                           bool offerNewPlaylist) = 0;
    // The new-playlist prompt; the text as entered, none when cancelled.
    virtual QCoro::Task<std::optional<QString>> askPlaylistName() = 0;
    // The metadata editor; the fields as edited, none when cancelled.
    virtual QCoro::Task<std::optional<TrackMetadataFields>> editMetadata(TrackMetadataFields fields) = 0;
    // A yes/no question; dismissing answers no.
    virtual QCoro::Task<bool> confirm(QString title, QString text, QString confirmLabel) = 0;
};

class TrackWorkflow {
public:
    // `host` is used only while `shown` is alive.
    TrackWorkflow(ProviderContainer& container, TrackWorkflowHost& host, LivenessToken shown);

    // Playing; a failure of the player reaches the caller.
    QCoro::Task<void> playNow(Track track) const;
    // Nothing for an empty list; the start is clamped into the list.
    QCoro::Task<void> playTracks(QList<Track> tracks, int initialIndex = 0) const;
    QCoro::Task<void> playTrackIds(QStringList ids, QString startId, QList<Track> knownTracks) const;
    // The queue becomes every id of the list's query; when the ids cannot be
    // fetched, the tapped track and the visible downloaded ones.
    QCoro::Task<void> playFullLibrary(Track tapped, QList<Track> visible, QString libraryId, QString order,
                                      QString query, QString sort) const;
    QCoro::Task<void> addToQueue(Track track) const;
    QCoro::Task<void> playNext(Track track) const;
    QCoro::Task<TrackBatchResult> addTracksToQueue(QList<Track> tracks) const;

    // Playlists and favourites.
    QCoro::Task<void> showPlaylistPicker(Track track) const;
    // None when the sheet was dismissed.
    QCoro::Task<std::optional<TrackBatchResult>> showPlaylistPickerForTracks(QList<Track> tracks) const;
    QCoro::Task<void> createPlaylist() const;
    QCoro::Task<bool> removeTrackFromPlaylist(QString playlistId, Track track) const;
    QCoro::Task<void> toggleFavorite(Track track) const;

    // Metadata and pages.
    QCoro::Task<void> editMetadata(Track track) const;
    void scrapeMetadata(const Track& track) const;
    void showLyrics(const Track& track) const;
    void showInformation(const Track& track) const;
    void viewArtist(const Track& track) const;
    void viewAlbum(const Track& track) const;

    QCoro::Task<void> downloadTrack(Track track) const;
    QCoro::Task<void> pushTrackToXiaoAi(Track track) const;
    QCoro::Task<void> pushTracksToXiaoAi(QList<Track> tracks) const;

    // Replaces the message shown, while the screen is shown.
    void showMessage(const QString& text) const;
    bool isShown() const { return bool(m_shown); }

private:
    QCoro::Task<std::optional<QString>> promptPlaylistName() const;
    QCoro::Task<void> createPlaylistAndAdd(Track track) const;
    QCoro::Task<void> addTrackToPlaylist(Track track, Playlist playlist) const;
    void open(const QString& location, const QVariant& extra = QVariant()) const;
    void showPushFailure(const std::exception_ptr& error) const;

    // Whether the container was disposed or destroyed while an action
    // waited (the window closed): the action then ends quietly.
    bool containerGone() const;
    quint64 navigations() const;
    void openPlayerFrom(quint64 tappedAt) const;

    ProviderContainer* m_container;
    std::weak_ptr<detail::ContainerImpl> m_containerLife;
    TrackWorkflowHost* m_host;
    LivenessToken m_shown;
};

} // namespace velorune
