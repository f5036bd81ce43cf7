#pragma once

#include "core/widgets/async_value_state.h"
#include "core/widgets/list_model.h"
#include "core/widgets/view_model.h"
#include "features/tracks/domain/track_groups.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velorune {

template<class T>
class AsyncValue;
struct TrackList;

// One row of the albums or artists list.
struct LibraryGroupRow {
    TrackGroup group;
    QString subtitle;     // the list card's line
    QString tileSubtitle; // the grid cell's line: the track count
    QString location;     // the group's page
};

// The albums or the artists of the current library (`type` "album" or
// "artist", set before the view-model attaches). Roles of groups: name,
// subtitle, tileSubtitle, location, trackId (its artwork), placeholderText,
// placeholderInitial, placeholderTone.
class LibraryGroupsPageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString type READ type WRITE setType NOTIFY typeChanged)
    Q_PROPERTY(velorune::AsyncValueState* state READ state CONSTANT)
    Q_PROPERTY(velorune::ListModelBase* groups READ groups CONSTANT)
    Q_PROPERTY(QString serverBaseUrl READ serverBaseUrl NOTIFY serverBaseUrlChanged)

public:
    explicit LibraryGroupsPageModel(QObject* parent = nullptr);
    ~LibraryGroupsPageModel() override;

    QString type() const;
    void setType(const QString& type);
    AsyncValueState* state() { return &m_state; }
    ListModelBase* groups() { return &m_groups; }
    const QList<LibraryGroupRow>& rows() const { return m_groups.rows(); }
    QString serverBaseUrl() const { return m_serverBaseUrl; }

    // The error view's retry.
    Q_INVOKABLE void retry();

Q_SIGNALS:
    void typeChanged();
    void serverBaseUrlChanged();

protected:
    void onAttached() override;

private:
    void show(const AsyncValue<TrackList>& value);

    TrackGroupType m_type = TrackGroupType::album;
    AsyncValueState m_state;
    ListModel<LibraryGroupRow> m_groups;
    QString m_serverBaseUrl;
};

} // namespace velorune
