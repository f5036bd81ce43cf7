/*
 * Gives the initials rail its letters and the position in the sorted list that each one jumps to.
 * The server's counts are first indexed by letter and then walked in rail order, because a
 * position derived from counts is right only when the letters are added up in the order of the
 * list.
 */
#include "features/tracks/domain/track_initials.h"

#include <QHash>
#include <QtNumeric>

#include <algorithm>
#include <limits>

namespace velorune {

size_t qHash(const TrackInitialsRequest& request, size_t seed) noexcept
{
    // Must cover no field that equality ignores, or equal requests could hash differently.
    return qHashMulti(seed, request.query, request.sort, request.order, request.libraryId);
}

QStringList trackInitialsAlphabet(bool descending)
{
    QStringList letters;
    letters.reserve(27);
    for (char16_t letter = u'A'; letter <= u'Z'; ++letter)
        letters.append(QString(QChar(letter)));
    letters.append(QStringLiteral("#"));
    if (descending)
        std::reverse(letters.begin(), letters.end());
    return letters;
}

QList<TrackInitialCount> resolveTrackInitialAnchors(const QList<TrackInitialCount>& initials, bool descending)
{
    QHash<QString, TrackInitialCount> byInitial;
    for (const TrackInitialCount& entry : initials)
        byInitial.insert(entry.initial, entry);

    QList<TrackInitialCount> anchors;
    qint64 runningOffset = 0;
    for (const QString& letter : trackInitialsAlphabet(descending)) {
        const auto found = byInitial.constFind(letter);
        if (found == byInitial.cend())
            continue;
        TrackInitialCount anchor = *found;
        // Counts of 3 for A, 2 for C and 4 for "#", with no offsets, give 0, 3 and 5.
        anchor.offset = found->offset.value_or(runningOffset);
        anchors.append(anchor);
        // Counts come from the server: a sum past the largest offset stays there.
        if (qAddOverflow(runningOffset, found->count, &runningOffset))
            runningOffset = std::numeric_limits<qint64>::max();
    }
    return anchors;
}

} // namespace velorune
