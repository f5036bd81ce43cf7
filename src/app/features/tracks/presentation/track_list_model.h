#pragma once

// The rows of a track list as views read them. The paged all-tracks list is
// a moving window over the server's result: showWindow turns each new window
// into row insertions and removals at its ends, so a view keeps its
// delegates and the rows in view stay where they are when a page arrives
// above them.

#include "core/widgets/list_model.h"
#include "features/tracks/domain/track.h"

#include <QString>

namespace velorune {

// Roles: trackId, title (display title), artist (display artist),
// artistLine (artist and album), detailLine, durationText, album (trimmed),
// hasAlbum, hasArtist, placeholderText, placeholderInitial, placeholderTone.
class TrackListModel : public ListModel<Track> {
public:
    explicit TrackListModel(QObject* parent = nullptr);

    // Shows `tracks`, the part of the result `key` that starts at `offset`.
    // When the key is the one shown and the windows overlap with the same
    // ids, only the rows outside the overlap are removed or inserted;
    // otherwise the list is replaced.
    void showWindow(const QList<Track>& tracks, qint64 offset, const QString& key);
    // A list that is not a window (a section's whole list).
    void showList(const QList<Track>& tracks, const QString& key);

    qint64 offset() const { return m_offset; }
    const QString& key() const { return m_key; }
    int rowOf(const QString& trackId) const;

private:
    qint64 m_offset = 0;
    QString m_key;
    bool m_shown = false;
};

} // namespace velorune
