#pragma once

#include "core/widgets/list_model.h"
#include "core/widgets/view_model.h"
#include "features/playback/domain/playback_state.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class QTimer;

namespace velorune {

// One entry of the queue as the panel shows it; `track` is null until the
// player has fetched the record. A queue may hold tens of thousands of ids,
// most never fetched: an entry without its record stays one id and a null
// pointer, and the artwork address is made when a row asks for it.
struct QueueEntry {
    QString trackId;
    std::shared_ptr<const Track> track;
    // The panel's server address, which outlives its rows.
    const QString* baseUrl = nullptr;
};

// The music queue for the queue panel. The rows follow the player's id list
// by row-range edits (a move, an insert, a removal), so a republished state
// that changes nothing touches no row and the list keeps its delegates and
// scroll position. Every change goes through the player.
class QueuePanelModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    // Roles: trackId, title, artist, artworkUrl, loaded.
    Q_PROPERTY(velorune::ListModelBase* entries READ entries CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY countChanged)
    // The entry shown as current, -1 for none.
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY currentChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY currentChanged)
    // How long records whose fetch failed wait before their rows ask again (ms).
    Q_PROPERTY(int retryInterval READ retryInterval WRITE setRetryInterval NOTIFY retryIntervalChanged)

public:
    static constexpr int kHydrationRetryInterval = 2000;

    explicit QueuePanelModel(QObject* parent = nullptr);
    ~QueuePanelModel() override;

    ListModelBase* entries() { return &m_entries; }
    int count() const { return int(m_entries.size()); }
    QString summary() const;
    int currentIndex() const { return m_currentIndex; }
    bool isPlaying() const { return m_isPlaying; }
    int retryInterval() const;
    void setRetryInterval(int interval);

    const ListModel<QueueEntry>& rows() const { return m_entries; }

    Q_INVOKABLE void playAt(int row);
    Q_INVOKABLE void removeAt(int row);
    // A drop: the entry's old row and the row it takes after the move.
    Q_INVOKABLE void moveItem(int from, int to);
    Q_INVOKABLE void clear();
    // A row without its record came into view: asks the player for the
    // records around it, once per missing id; records the fetch did not bring
    // may be asked for again once retryHydration has come.
    Q_INVOKABLE void hydrate(int row);
    Q_INVOKABLE double revealOffset(int row, double viewportHeight, double maxOffset) const;

Q_SIGNALS:
    void countChanged();
    void currentChanged();
    void retryIntervalChanged();
    // A fetch failed a while ago: rows still without their record ask again.
    void retryHydration();

protected:
    void onAttached() override;

private:
    void apply(const PlaybackState& state);
    void syncRows(const QStringList& ids, const QHash<QString, Track>& cache);
    QueueEntry entryFor(const QString& id, const QHash<QString, Track>& cache) const;
    void setBaseUrl(const QString& baseUrl);
    void fetched(const QStringList& asked);
    void retry();

    ListModel<QueueEntry> m_entries;
    PlaybackState m_state;
    QStringList m_ids;
    QHash<QString, Track> m_cache;
    QString m_baseUrl;
    int m_currentIndex = -1;
    bool m_isPlaying = false;
    // Ids whose records were asked for and not given up yet: each is asked once.
    QSet<QString> m_requested;
    // Ids a fetch did not bring, waiting for the retry.
    QSet<QString> m_failed;
    QTimer* m_retry = nullptr;
};

} // namespace velorune
