#pragma once

#include "core/widgets/list_model.h"
#include "core/widgets/view_model.h"
#include "features/playback/domain/playback_state.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velorune {

struct QueueAddCandidate {
    Track track;
    bool favorite = false;
};

// The add-to-queue sheet: the library's tracks that are not queued yet,
// favourites first, filtered by the typed text; a chosen track is appended
// to the music queue. The list is rebuilt only when the library, the
// favourites, the queued ids or the query change, never on a position tick.
class QueueAddSheetModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    // The search text as typed.
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    // Roles: trackId, title, artist, favorite.
    Q_PROPERTY(velorune::ListModelBase* tracks READ tracks CONSTANT)
    // Whether any library track is not queued yet (whatever the query).
    Q_PROPERTY(bool hasCandidates READ hasCandidates NOTIFY listChanged)
    Q_PROPERTY(bool hasFavorites READ hasFavorites NOTIFY listChanged)

public:
    explicit QueueAddSheetModel(QObject* parent = nullptr);
    ~QueueAddSheetModel() override;

    QString searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    ListModelBase* tracks() { return &m_shown; }
    bool hasCandidates() const { return !m_candidates.isEmpty(); }
    bool hasFavorites() const { return !m_favorites.isEmpty(); }

    const ListModel<QueueAddCandidate>& shown() const { return m_shown; }

    // Appends the track of that row; `appended` follows once the player has it.
    Q_INVOKABLE void appendAt(int row);

Q_SIGNALS:
    void searchTextChanged();
    void listChanged();
    void appended();

protected:
    void onAttached() override;

private:
    void rebuildCandidates();
    void rebuildShown();

    ListModel<QueueAddCandidate> m_shown;
    QString m_searchText;
    QString m_query;
    QList<Track> m_library;
    QSet<QString> m_favorites;
    QStringList m_queuedIds;
    QList<Track> m_candidates;
    PlaybackState m_state;
};

} // namespace velorune
