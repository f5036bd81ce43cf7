#pragma once

// What the tracks API is asked and answers, and the routines that turn the
// selected library into the "library_id" query parameter.

#include "features/tracks/domain/track.h"

#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace velorune {

// True when the id means every library: absent, or (trimmed, lower-cased)
// empty, "all", "__all__" or "*".
bool isAllLibrariesId(const std::optional<QString>& id);
// None for every library, else the trimmed id.
std::optional<QString> libraryQueryParameter(const std::optional<QString>& id);

// One page of the library's sorted and filtered tracks.
struct TrackPageRequest {
    qint64 limit = 100;
    qint64 offset = 0;
    QString query;                  // sent when not blank, untrimmed
    std::optional<QString> sort;    // "title", "artist", "album", "created"
    std::optional<QString> order;   // "asc" or "desc"
    std::optional<QString> libraryId;

    // "limit", "offset", then "query", "sort", "order" when not blank, then
    // "library_id" unless it means every library.
    QList<QPair<QString, QString>> queryParameters() const;
};

struct TracksPageResult {
    TrackList list;
    // The server does not page: list is the whole (filtered) library.
    bool isFallback = false;
};

// One hit of the lyric full-text search.
struct LyricSearchResult {
    Track track;
    QString snippet; // as the server sends it; empty when it sends none
};

} // namespace velorune
