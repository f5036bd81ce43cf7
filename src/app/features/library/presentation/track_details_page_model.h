#pragma once

#include "core/widgets/async_value_state.h"
#include "core/widgets/list_model.h"
#include "core/widgets/view_model.h"
#include "features/library/presentation/track_facts.h"
#include "features/tracks/presentation/library_track_workflow.h"
#include "features/tracks/domain/track.h"

#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velorune {

template<class T>
class AsyncValue;

// One track's page: the track passed with the navigation at once, then the
// server's copy (a failed lookup keeps the passed track), its names, its
// fact rows and the actions on it. `trackId` and `initialTrack` (a Track in
// a QVariant, anything else ignored) are set before the view-model attaches.
// Roles of facts: key, icon, label, value, action, isLast.
class TrackDetailsPageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString trackId READ trackId WRITE setTrackId NOTIFY trackIdChanged)
    Q_PROPERTY(QVariant initialTrack READ initialTrack WRITE setInitialTrack NOTIFY trackIdChanged)
    Q_PROPERTY(velorune::AsyncValueState* state READ state CONSTANT)
    Q_PROPERTY(velorune::ListModelBase* facts READ facts CONSTANT)
    Q_PROPERTY(QString shownTrackId READ shownTrackId NOTIFY trackChanged)
    Q_PROPERTY(QString title READ title NOTIFY trackChanged)
    Q_PROPERTY(QString artist READ artist NOTIFY trackChanged)
    // Trimmed; "" when the track has no album.
    Q_PROPERTY(QString album READ album NOTIFY trackChanged)
    Q_PROPERTY(bool hasArtist READ hasArtist NOTIFY trackChanged)
    Q_PROPERTY(QString placeholderText READ placeholderText NOTIFY trackChanged)
    Q_PROPERTY(QString placeholderInitial READ placeholderInitial NOTIFY trackChanged)
    Q_PROPERTY(int placeholderTone READ placeholderTone NOTIFY trackChanged)
    Q_PROPERTY(QString serverBaseUrl READ serverBaseUrl NOTIFY serverBaseUrlChanged)
    // The track actions: their dialogs and the favourite ids.
    Q_PROPERTY(velorune::LibraryTrackWorkflow* actions READ actions CONSTANT)

public:
    explicit TrackDetailsPageModel(QObject* parent = nullptr);
    ~TrackDetailsPageModel() override;

    QString trackId() const { return m_trackId; }
    void setTrackId(const QString& id);
    QVariant initialTrack() const;
    void setInitialTrack(const QVariant& track);
    AsyncValueState* state() { return &m_state; }
    ListModelBase* facts() { return &m_facts; }
    const QList<TrackFactRow>& factRows() const { return m_facts.rows(); }
    // The track shown, when there is one.
    const std::optional<Track>& shown() const { return m_shown; }
    QString shownTrackId() const { return m_shown ? m_shown->id : QString(); }
    QString title() const;
    QString artist() const;
    QString album() const;
    bool hasArtist() const;
    QString placeholderText() const;
    QString placeholderInitial() const;
    int placeholderTone() const;
    QString serverBaseUrl() const { return m_serverBaseUrl; }
    LibraryTrackWorkflow* actions() { return &m_actions; }

    // A control of the page or an entry of its menu, for the shown track
    // (playNow, playNext, addToQueue, addToPlaylist, toggleFavorite, ...);
    // the information entry does nothing here.
    Q_INVOKABLE void runAction(const QString& action);
    // A tappable fact row (artist, album).
    Q_INVOKABLE void openFact(int row);
    Q_INVOKABLE void retry();

Q_SIGNALS:
    void trackIdChanged();
    void trackChanged();
    void serverBaseUrlChanged();

protected:
    void onAttached() override;

private:
    void show(const AsyncValue<Track>& value);
    void setShown(std::optional<Track> track);

    QString m_trackId;
    std::optional<Track> m_initial;
    std::optional<Track> m_shown;
    AsyncValueState m_state;
    ListModel<TrackFactRow> m_facts;
    QString m_serverBaseUrl;
    LibraryTrackWorkflow m_actions;
};

} // namespace velorune
