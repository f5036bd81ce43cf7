/*
 * Exposes tracks to views through named roles and keeps the rows in step with the part of a result
 * on display. showList and showWindow both record the offset and key of what they show; showWindow
 * compares these with its arguments to choose between editing rows in place and replacing them
 * all. Rows count from the start of the window, so a position in the whole result is the offset
 * plus the row.
 */
#include "features/tracks/presentation/track_list_model.h"

#include "features/tracks/presentation/track_presentation.h"
#include "l10n/app_localizations.h"
#include "l10n/track_l10n.h"

#include <algorithm>

namespace velorune {

namespace {

// Feeds three roles, so the placeholder's text, initial and tone agree for a track.
QString placeholderText(const Track& t)
{
    return trackArtworkPlaceholderText(t, AppLocalizations::of());
}

} // namespace

// rawArtist gives the stored artist as it is, empty when there is none, while artist is the
// localized form.
TrackListModel::TrackListModel(QObject* parent)
    : ListModel<Track>(
          {{"trackId", [](const Track& t) { return QVariant(t.id); }},
           {"title", [](const Track& t) { return QVariant(TrackL10n::localizedTitle(t)); }},
           {"artist", [](const Track& t) { return QVariant(TrackL10n::localizedArtist(t)); }},
           {"artistLine", [](const Track& t) { return QVariant(trackArtistLine(t, true, AppLocalizations::of())); }},
           {"detailLine", [](const Track& t) { return QVariant(trackDetailLine(t)); }},
           {"durationText", [](const Track& t) { return QVariant(formatTrackDuration(t.durationSeconds)); }},
           {"album", [](const Track& t) { return QVariant(hasAlbumName(t) ? t.album->trimmed() : QString()); }},
           {"hasAlbum", [](const Track& t) { return QVariant(hasAlbumName(t)); }},
           {"hasArtist", [](const Track& t) { return QVariant(hasArtistName(t)); }},
           {"rawArtist", [](const Track& t) { return QVariant(t.artist.value_or(QString())); }},
           {"placeholderText", [](const Track& t) { return QVariant(placeholderText(t)); }},
           {"placeholderInitial",
            [](const Track& t) { return QVariant(trackArtworkPlaceholderInitial(placeholderText(t))); }},
           {"placeholderTone",
            [](const Track& t) { return QVariant(trackArtworkPlaceholderTone(placeholderText(t))); }}},
          parent)
{
}

void TrackListModel::showList(const QList<Track>& tracks, const QString& key)
{
    // A whole list counts as a window at 0, so a later showWindow with the same key can keep its
    // rows.
    m_offset = 0;
    m_key = key;
    m_shown = true;
    replace(tracks);
}

// For example, 50 rows at offset 100 followed by 50 at offset 120 overlap from 120 to 150: 20 rows
// leave the front, tracks.mid(30) is appended, and the 30 between stay.
void TrackListModel::showWindow(const QList<Track>& tracks, qint64 offset, const QString& key)
{
    const qint64 oldStart = m_offset;
    const qint64 oldEnd = m_offset + size();
    const qint64 newStart = offset;
    const qint64 newEnd = offset + tracks.size();
    const qint64 from = std::max(oldStart, newStart);
    const qint64 to = std::min(oldEnd, newEnd);

    // Windows that merely touch, such as 0 to 50 and 50 to 100, share no row and are replaced.
    bool incremental = m_shown && key == m_key && from < to && !isEmpty();
    // One differing id in the overlap means the result itself has shifted, so the old rows cannot
    // be reused.
    for (qint64 at = from; incremental && at < to; ++at)
        incremental = this->at(int(at - oldStart)).id == tracks.at(at - newStart).id;
    if (!incremental) {
        m_offset = offset;
        m_key = key;
        m_shown = true;
        replace(tracks);
        return;
    }

    // Drop what left the window, then add what came into it; the overlap
    // keeps its rows (and a view its delegates and scroll position).
    if (oldEnd > to)
        remove(int(to - oldStart), int(oldEnd - to));
    // The tail goes first because its index counts from the old start, which this removal shifts.
    if (from > oldStart)
        remove(0, int(from - oldStart));
    if (newEnd > to)
        append(tracks.mid(to - newStart));
    if (from > newStart)
        insert(0, tracks.mid(0, from - newStart));
    // Records of the overlap may have been renewed by the server.
    for (qint64 at = from; at < to; ++at) {
        const Track& next = tracks.at(at - newStart);
        const int row = int(at - newStart);
        const Track& shown = this->at(row);
        if (shown.title != next.title || shown.artist != next.artist || shown.album != next.album
            || shown.genres != next.genres || shown.durationSeconds != next.durationSeconds)
            set(row, next);
    }
    m_offset = offset;
}

int TrackListModel::rowOf(const QString& trackId) const
{
    for (int row = 0; row < size(); ++row) {
        if (at(row).id == trackId)
            return row;
    }
    // Not in this window; the track may still be elsewhere in the result.
    return -1;
}

} // namespace velorune
