#pragma once

#include "core/widgets/async_value_state.h"
#include "core/widgets/view_model.h"
#include "features/collections/domain/collection_records.h"
#include "features/tracks/presentation/library_track_workflow.h"
#include "features/tracks/presentation/track_list_model.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velorune {

template<class T>
class AsyncValue;
struct CollectionsState;

// One playlist's page (`playlistId` as the route gives it, set before the
// view-model attaches): its header, its loaded tracks as rows with the
// library's track actions, removing a track, and deleting the playlist
// after a confirmation. The ids count and play; the loaded tracks (those the
// server still has) are the rows. Roles of tracks: those of TrackListModel.
class PlaylistDetailPageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString playlistId READ playlistId WRITE setPlaylistId NOTIFY playlistIdChanged)
    // "loading", "error" (the collections), "missing" (no such playlist) or "found".
    Q_PROPERTY(QString phase READ phase NOTIFY playlistChanged)
    Q_PROPERTY(QString name READ name NOTIFY playlistChanged)
    Q_PROPERTY(QString countText READ countText NOTIFY playlistChanged)
    Q_PROPERTY(bool hasTrackIds READ hasTrackIds NOTIFY playlistChanged)
    Q_PROPERTY(velorune::AsyncValueState* tracksState READ tracksState CONSTANT)
    // Shown above the rows while the server cannot give the tracks (the rows
    // then come from the downloads and the playback cache).
    Q_PROPERTY(bool serverUnavailable READ serverUnavailable NOTIFY serverUnavailableChanged)
    Q_PROPERTY(velorune::ListModelBase* tracks READ tracks CONSTANT)
    Q_PROPERTY(QString artworkTrackId READ artworkTrackId NOTIFY tracksChanged)
    Q_PROPERTY(QString serverBaseUrl READ serverBaseUrl NOTIFY serverBaseUrlChanged)
    Q_PROPERTY(velorune::LibraryTrackWorkflow* actions READ actions CONSTANT)

public:
    explicit PlaylistDetailPageModel(QObject* parent = nullptr);
    ~PlaylistDetailPageModel() override;

    QString playlistId() const { return m_playlistId; }
    void setPlaylistId(const QString& id);
    QString phase() const { return m_phase; }
    QString name() const { return m_playlist ? m_playlist->name : QString(); }
    QString countText() const;
    bool hasTrackIds() const { return m_playlist && !m_playlist->trackIds.isEmpty(); }
    AsyncValueState* tracksState() { return &m_tracksState; }
    bool serverUnavailable() const { return m_serverUnavailable; }
    ListModelBase* tracks() { return &m_tracks; }
    const QList<Track>& loadedTracks() const { return m_tracks.rows(); }
    QString artworkTrackId() const { return m_tracks.isEmpty() ? QString() : m_tracks.at(0).id; }
    QString serverBaseUrl() const { return m_serverBaseUrl; }
    LibraryTrackWorkflow* actions() { return &m_actions; }

    // Every id of the playlist from the first; from the row's track.
    Q_INVOKABLE void playAll();
    Q_INVOKABLE void play(int row);
    Q_INVOKABLE void removeTrack(int row);
    // A track menu entry of the row.
    Q_INVOKABLE void runAction(int row, const QString& action);
    // Asks first; a yes deletes the playlist and closes the page.
    Q_INVOKABLE void deletePlaylist();
    Q_INVOKABLE void retry();

Q_SIGNALS:
    void playlistIdChanged();
    void playlistChanged();
    void tracksChanged();
    void serverUnavailableChanged();
    void serverBaseUrlChanged();

protected:
    void onAttached() override;

private:
    void showCollections(const AsyncValue<CollectionsState>& state);
    void showTracks(const AsyncValue<QList<Track>>& value);
    QCoro::Task<void> runDelete(QString playlistId);

    QString m_playlistId;
    QString m_phase = QStringLiteral("loading");
    std::optional<Playlist> m_playlist;
    AsyncValueState m_tracksState;
    bool m_serverUnavailable = false;
    TrackListModel m_tracks;
    QString m_serverBaseUrl;
    LibraryTrackWorkflow m_actions;
};

} // namespace velorune
