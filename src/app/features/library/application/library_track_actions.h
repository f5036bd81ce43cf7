#pragma once

// What the library pages (albums, artists, track details, discover, folders)
// do with a track: play it or a list of tracks, queue it, and open the pages
// about it. Stateless: each call reads what it needs from the container.

#include "core/async/liveness.h"
#include "features/tracks/domain/track.h"

#include <QList>
#include <QPointer>
#include <QString>

namespace velorune {

class AppScope;
class ProviderContainer;

class LibraryTrackActions {
public:
    // `shown` is alive while the page that acts is: the player page opens
    // and messages appear only then.
    LibraryTrackActions(ProviderContainer& container, AppScope* scope, LivenessToken shown = {});

    // The tracks become the queue and playback starts at `start` (clamped
    // into the list), then the player opens; nothing for an empty list.
    void playTracks(const QList<Track>& tracks, int start) const;
    // A menu entry's action by name (playNow, playNext, addToQueue,
    // viewAlbum, viewArtist, information, lyrics, scrape, ...). Play next
    // and add to queue play the track at once while nothing is current.
    void run(const QString& action, const Track& track) const;

    // Opens the location in place of the whole stack.
    void go(const QString& location) const;

    // Where the pages about a track are.
    static QString detailsLocation(const Track& track);
    static QString lyricsLocation(const Track& track);
    static QString scrapeLocation(const Track& track);

private:
    void push(const QString& location, const Track& track) const;
    void notify(const QString& text) const;

    void enqueue(const Track& track, bool next) const;

    ProviderContainer& m_container;
    QPointer<AppScope> m_scope;
    LivenessToken m_shown;
};

} // namespace velorune
