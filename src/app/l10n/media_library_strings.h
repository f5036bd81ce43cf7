#pragma once

// The bilingual texts of the track library: the tracks page with its
// sections, search, sorting and selection, the per-track actions and their
// messages, the album, artist and track details pages, and the queue and
// playlist texts that the player and collections screens share. The texts
// live in the localisation tables under "mediaLibrary.<member>"; QML reads
// the fixed ones with L10n.text["mediaLibrary.<member>"].

#include "l10n/app_localizations.h"

#include <QString>

namespace velorune {

class MediaLibraryStrings {
public:
    // The localisation in effect for the calling view.
    explicit MediaLibraryStrings(const AppLocalizations& l10n = AppLocalizations::of())
        : m_l10n(l10n)
    {
    }

    // Library sections, search and empty states
    QString all() const;
    QString allTracks() const;
    QString favorites() const;
    QString downloadedTracks() const;
    QString albums() const;
    QString artists() const;
    QString playlists() const;
    QString searchHint() const;
    QString noMatchingTracks() const;
    QString tryAnotherSearch() const;
    QString noFavorites() const;
    QString noFavoritesMessage() const;
    QString noDownloadedTracks() const;
    QString noDownloadedTracksMessage() const;
    QString noAlbums() const;
    QString noArtists() const;
    QString yourLibrary() const;
    QString favoritesFirst() const;

    // Sorting
    QString sortTracks() const;
    QString sortByTitle() const;
    QString sortByArtist() const;
    QString sortByAlbum() const;
    QString sortByCreated() const;
    QString sortAscending() const;
    QString sortDescending() const;

    // Selection mode
    QString selectAll() const;
    QString exitSelection() const;
    QString downloadSelectedTracks() const;
    QString deleteDownloadedTrack() const;

    // Track actions and their messages
    QString moreOptions() const;
    QString playNow() const;
    QString playNext() const;
    QString addToQueue() const;
    QString addToPlaylist() const;
    QString viewAlbum() const;
    QString viewArtist() const;
    QString songInformation() const;
    QString addFavorite() const;
    QString removeFavorite() const;
    QString addedToQueue() const;
    QString alreadyInQueue() const;
    QString queuedNext() const;
    QString alreadyPlaying() const;
    QString playlistUpdateFailed() const;
    QString trackAddedToPlaylist() const;
    QString trackAlreadyInPlaylist() const;
    QString noPlaylists() const;
    QString newPlaylist() const;
    QString playlistName() const;
    QString create() const;
    // "common.cancel", shared with every screen.
    QString cancel() const;

    // Album and artist pages and the track details page
    QString playAlbum() const;
    QString playArtist() const;
    QString noTracksInAlbum() const;
    QString noTracksByArtist() const;
    QString unknownAlbum() const;
    QString title() const;
    QString genre() const;
    QString duration() const;
    QString fileType() const;
    QString averageBitrate() const;
    QString sampleRate() const;
    QString path() const;
    QString identifier() const;

    // Queue panel and playlist screens
    QString queue() const;
    QString clearQueue() const;
    QString removeFromQueue() const;
    QString emptyQueueMessage() const;
    QString playPlaylist() const;
    QString deletePlaylist() const;
    QString deletePlaylistPrompt() const;
    // "common.delete", shared with every screen.
    QString deleteAction() const;
    QString noPlaylistTracks() const;

    // Shared with the track texts: "未知艺人" / "Unknown artist".
    QString unknownArtist() const;

    // Counts are written in plain decimal digits. English uses the singular
    // word for exactly 1 in trackCount, albumCount and queueSummary only.
    QString trackCount(qint64 count) const;
    QString albumCount(qint64 count) const;
    QString queueSummary(qint64 count) const;
    QString selectedTracks(qint64 count) const;
    QString selectionSummary(qint64 total, qint64 selected) const;
    QString batchOperationCompleted(qint64 succeeded, qint64 total) const;
    QString batchDownloadQueued(qint64 succeeded, qint64 total) const;
    // Suffixes appended to the two texts above when their count is at least 1.
    QString batchSkipped(qint64 count) const;
    QString batchFailed(qint64 count) const;

private:
    QString text(QStringView member) const;
    QString counted(QStringView key, qint64 count) const;

    const AppLocalizations& m_l10n;
};

} // namespace velorune
