#pragma once

#include "core/widgets/async_value_state.h"
#include "core/widgets/view_model.h"
#include "features/tracks/domain/track_groups.h"
#include "features/tracks/presentation/library_track_workflow.h"
#include "features/tracks/presentation/track_list_model.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velorune {

template<class T>
class AsyncValue;
struct TrackList;

// One album's or artist's page: the library's tracks of the group named by
// the route (`name` and `type` set before the view-model attaches), its
// header and the play actions. Roles of tracks: those of TrackListModel.
class LibraryGroupPageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString type READ type WRITE setType NOTIFY nameChanged)
    Q_PROPERTY(velorune::AsyncValueState* state READ state CONSTANT)
    Q_PROPERTY(velorune::ListModelBase* tracks READ tracks CONSTANT)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY tracksChanged)
    // The header's artwork: the first matched track.
    Q_PROPERTY(QString artworkTrackId READ artworkTrackId NOTIFY tracksChanged)
    Q_PROPERTY(QString placeholderText READ placeholderText NOTIFY tracksChanged)
    Q_PROPERTY(QString placeholderInitial READ placeholderInitial NOTIFY tracksChanged)
    Q_PROPERTY(int placeholderTone READ placeholderTone NOTIFY tracksChanged)
    Q_PROPERTY(QString serverBaseUrl READ serverBaseUrl NOTIFY serverBaseUrlChanged)
    // The track actions: their dialogs and the favourite ids.
    Q_PROPERTY(velorune::LibraryTrackWorkflow* actions READ actions CONSTANT)

public:
    explicit LibraryGroupPageModel(QObject* parent = nullptr);
    ~LibraryGroupPageModel() override;

    QString name() const { return m_name; }
    void setName(const QString& name);
    QString type() const;
    void setType(const QString& type);
    AsyncValueState* state() { return &m_state; }
    ListModelBase* tracks() { return &m_tracks; }
    const QList<Track>& matched() const { return m_tracks.rows(); }
    QString subtitle() const { return m_subtitle; }
    QString artworkTrackId() const;
    QString placeholderText() const;
    QString placeholderInitial() const;
    int placeholderTone() const;
    QString serverBaseUrl() const { return m_serverBaseUrl; }
    LibraryTrackWorkflow* actions() { return &m_actions; }

    // Every matched track from the first.
    Q_INVOKABLE void playAll();
    // Every matched track from `row`.
    Q_INVOKABLE void play(int row);
    // A menu entry (or the favourite button) of the track at `row`.
    Q_INVOKABLE void runAction(int row, const QString& action);
    Q_INVOKABLE void retry();

Q_SIGNALS:
    void nameChanged();
    void tracksChanged();
    void serverBaseUrlChanged();

protected:
    void onAttached() override;

private:
    void show(const AsyncValue<TrackList>& value);

    QString m_name;
    TrackGroupType m_type = TrackGroupType::album;
    AsyncValueState m_state;
    TrackListModel m_tracks;
    QString m_subtitle;
    QString m_serverBaseUrl;
    LibraryTrackWorkflow m_actions;
};

} // namespace velorune
