#pragma once

// The initial letters of a sorted query, as the server counts them, and how
// the initials rail turns them into jump targets.

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velorune {

// The key of one initials request (and of trackInitialsProvider).
struct TrackInitialsRequest {
    QString query;
    QString sort;
    QString order;
    QString libraryId;

    bool operator==(const TrackInitialsRequest&) const = default;
};

size_t qHash(const TrackInitialsRequest& request, size_t seed = 0) noexcept;

// One letter of the rail: how many tracks start with it and, when the
// server knows, where the first of them is in the sorted result.
struct TrackInitialCount {
    QString initial;
    qint64 count = 0;
    std::optional<qint64> offset;
    std::optional<QString> trackId;

    bool operator==(const TrackInitialCount&) const = default;
};

struct TrackInitialsResponse {
    bool ready = false; // the server's initials index is ready
    QList<TrackInitialCount> initials;

    bool operator==(const TrackInitialsResponse&) const = default;
};

// The rail's letters: A to Z, then "#"; reversed for a descending list.
QStringList trackInitialsAlphabet(bool descending);

// The server's initials in rail order, each with an offset: its own when
// the server gave one, else the sum of the counts of the letters before it.
// A later entry for the same letter replaces an earlier one; letters outside
// the alphabet are ignored and not counted.
QList<TrackInitialCount> resolveTrackInitialAnchors(const QList<TrackInitialCount>& initials, bool descending);

} // namespace velorune
