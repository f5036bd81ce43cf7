#pragma once

// The arithmetic behind the queue panel, its add sheet and the sleep timer
// controls, kept apart from the views so each rule is checked on its own.

#include "features/playback/domain/playback_state.h"
#include "l10n/app_localizations.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace velorune {

// The entry the queue shows as current: -1 without a current track; the
// state's index when it holds the current track's id; otherwise the first
// entry with that id (-1 when none has it).
int currentQueueIndex(const PlaybackState& state);

// What a push to an output device starts from: the queue's loaded tracks
// (ids whose record has not come yet are left out) and the position of
// `track` among them, so the device starts on the track the user is on. The
// track joins the list where its entry stands when its record is not in it.
struct CastQueue {
    QList<Track> tracks;
    int index = 0;
};
CastQueue castQueueFor(const PlaybackState& state, const Track& track);

// What removing entry `index` asks of the player: an empty list means clear
// the queue; otherwise the shortened ids and the entry that is current after.
struct QueueRemoval {
    QStringList ids;
    QString initialTrackId;
};
QueueRemoval queueAfterRemoving(const PlaybackState& state, int index);

// The list offset that shows row `row` (rows `rowHeight` high) with its
// middle at 42 % of the viewport's height, within 0..maxOffset.
double queueRevealOffset(int row, double viewportHeight, double maxOffset, double rowHeight = 62.0);

// The add sheet's query: trimmed and lower-cased.
QString queueAddQuery(const QString& text);
// Whether the title, artist, album or a genre contains `query` (already in
// the form queueAddQuery gives), ignoring case.
bool queueTrackMatches(const Track& track, const QString& query);
// The library's tracks not queued yet: favourites first, then by title in
// code-unit order; ties keep the library's order.
QList<Track> queueAddCandidates(const QList<Track>& library, const QStringList& queuedIds,
                                const QSet<QString>& favourites);

// The sleep timer's countdown: "m:ss" under an hour, else "h:mm:ss"; fractions
// of a second are dropped.
QString formatSleepTimerRemaining(std::chrono::microseconds remaining);

// The next moment at hour:minute on the local wall clock of `now` (its time
// zone): today when that is later than now, else tomorrow at the same wall
// time, so a day with a daylight-saving change still ends at the chosen time.
QDateTime sleepTimerNextEndAt(const QDateTime& now, int hour, int minute);

// "07:05".
QString sleepTimerClockText(int hour, int minute);

// The hint below the end-time button: when the timer would stop and in how long.
QString sleepTimerEndHint(const QDateTime& now, int hour, int minute,
                          const AppLocalizations& l10n = AppLocalizations::of());

} // namespace velorune
