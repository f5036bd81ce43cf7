#pragma once

#include "core/widgets/async_value_state.h"
#include "core/widgets/list_model.h"
#include "core/widgets/view_model.h"
#include "features/collections/domain/collection_records.h"
#include "features/tracks/domain/track.h"
#include "features/tracks/presentation/track_workflow_ui.h"

#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velorune {

// One playlist card: the playlist and its preview tracks (its ids that have
// a preview track, in playlist order).
struct PlaylistCardRow {
    Playlist playlist;
    QList<Track> previews;
    QString countText;

    // Tracks compare by id, as everywhere.
    bool operator==(const PlaylistCardRow& other) const;
};

// The preview tracks of one playlist: its ids in order, each replaced by the
// preview track of that id (a later track of an id wins) and dropped when
// there is none.
QList<Track> playlistPreviewTracks(const Playlist& playlist, const QList<Track>& previewTracks);

// "/collections/" and the id encoded as one URI component.
QString playlistLocation(const QString& playlistId);

// The user's playlists as cards, for the collections page and the tracks
// page's playlists section. It edits nothing: creating and playing go
// through the track workflow (its own, or the embedding page's `ui`).
// Roles of playlists: playlistId, name, countText, previewTrackId (empty
// without preview), hasTracks.
class PlaylistLibraryModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    // "loading", "error" or "data": the collections state.
    Q_PROPERTY(QString phase READ phase NOTIFY phaseChanged)
    // The preview tracks' load (the collections page waits for it).
    Q_PROPERTY(velorune::AsyncValueState* previewState READ previewState CONSTANT)
    // Shown beside the list while the server cannot give the cover tracks
    // (the playlists show all the same).
    Q_PROPERTY(bool serverUnavailable READ serverUnavailable NOTIFY serverUnavailableChanged)
    Q_PROPERTY(velorune::ListModelBase* playlists READ playlists CONSTANT)
    Q_PROPERTY(QString serverBaseUrl READ serverBaseUrl NOTIFY serverBaseUrlChanged)
    // The workflow's screen part: the embedding page's when it sets one,
    // else the model's own (`ownUi`, for the view's dialogs).
    Q_PROPERTY(velorune::TrackWorkflowUi* externalUi READ externalUi WRITE setUi NOTIFY uiChanged)
    Q_PROPERTY(velorune::TrackWorkflowUi* ownUi READ ownUi CONSTANT)

public:
    explicit PlaylistLibraryModel(QObject* parent = nullptr);
    ~PlaylistLibraryModel() override;

    QString phase() const { return m_phase; }
    AsyncValueState* previewState() { return &m_previewState; }
    bool serverUnavailable() const { return m_serverUnavailable; }
    ListModelBase* playlists() { return &m_rows; }
    const QList<PlaylistCardRow>& rows() const { return m_rows.rows(); }
    QString serverBaseUrl() const { return m_serverBaseUrl; }
    TrackWorkflowUi* ui();
    TrackWorkflowUi* externalUi() const { return m_externalUi.data(); }
    void setUi(TrackWorkflowUi* ui);
    TrackWorkflowUi* ownUi() { return &m_ownUi; }

    // Opens the playlist's page.
    Q_INVOKABLE void open(int row);
    // The playlist replaces the queue from its first id; the player opens.
    Q_INVOKABLE void play(int row);
    Q_INVOKABLE void createPlaylist();
    Q_INVOKABLE void retryPreviews();

Q_SIGNALS:
    void phaseChanged();
    void serverUnavailableChanged();
    void serverBaseUrlChanged();
    void uiChanged();

protected:
    void onAttached() override;

private:
    void rebuild();

    QString m_phase = QStringLiteral("loading");
    AsyncValueState m_previewState;
    bool m_serverUnavailable = false;
    ListModel<PlaylistCardRow> m_rows;
    QString m_serverBaseUrl;
    TrackWorkflowUi m_ownUi;
    QPointer<TrackWorkflowUi> m_externalUi;
    QList<Playlist> m_playlists;
    QList<Track> m_previews;
};

} // namespace velorune
