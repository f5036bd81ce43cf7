/*
 * Turns method calls into lookups in the localisation's text table, so callers need no key
 * strings. Plain getters pass a short member name to text(), which puts the "mediaLibrary." prefix
 * in front; a few shared texts skip that step and ask the localisation directly with a full key.
 * Texts with numbers get their markers filled here: those with a singular form go through
 * counted(), the others fill one fixed text. Nothing is cached, so each call reads the table
 * again.
 */
#include "l10n/media_library_strings.h"

namespace velorune {
namespace {

QString digits(qint64 value)
{
    // Plain decimal digits whatever the locale, with no grouping: 12345 becomes "12345". A
    // negative value keeps its minus sign.
    return QString::number(value);
}

} // namespace

// Expects the key without its area: u"albums" is looked up as "mediaLibrary.albums". A full key
// such as "common.cancel" must not come through here, since it would be prefixed too and miss its
// entry. A member that is not in the table ends in the ArgumentError of AppLocalizations::text.
QString MediaLibraryStrings::text(QStringView member) const
{
    return m_l10n.text(QString(QStringLiteral("mediaLibrary.") + member.toString()));
}

// English takes the singular form for exactly one; Chinese has one form.
QString MediaLibraryStrings::counted(QStringView key, qint64 count) const
{
    // The form is chosen before the prefix is added: trackCount with 1 reads
    // "mediaLibrary.trackCount.one", with 0 or 5 "mediaLibrary.trackCount.other". Both entries
    // must exist in each language, and the chosen text needs a marker such as %1 for arg() to put
    // the number in.
    return text(countedKey(key, count)).arg(digits(count));
}

QString MediaLibraryStrings::all() const
{
    // The literal is half of a table key and the compiler does not check it. Renaming it here, or
    // in the getters below, means renaming the entry in both languages' tables; a mismatch shows
    // only when the method is called.
    return text(u"all");
}

QString MediaLibraryStrings::allTracks() const
{
    return text(u"allTracks");
}

QString MediaLibraryStrings::favorites() const
{
    return text(u"favorites");
}

QString MediaLibraryStrings::downloadedTracks() const
{
    return text(u"downloadedTracks");
}

QString MediaLibraryStrings::albums() const
{
    return text(u"albums");
}

QString MediaLibraryStrings::artists() const
{
    return text(u"artists");
}

QString MediaLibraryStrings::playlists() const
{
    return text(u"playlists");
}

QString MediaLibraryStrings::searchHint() const
{
    return text(u"searchHint");
}

QString MediaLibraryStrings::noMatchingTracks() const
{
    return text(u"noMatchingTracks");
}

QString MediaLibraryStrings::tryAnotherSearch() const
{
    return text(u"tryAnotherSearch");
}

QString MediaLibraryStrings::noFavorites() const
{
    return text(u"noFavorites");
}

QString MediaLibraryStrings::noFavoritesMessage() const
{
    return text(u"noFavoritesMessage");
}

QString MediaLibraryStrings::noDownloadedTracks() const
{
    return text(u"noDownloadedTracks");
}

QString MediaLibraryStrings::noDownloadedTracksMessage() const
{
    return text(u"noDownloadedTracksMessage");
}

QString MediaLibraryStrings::noAlbums() const
{
    return text(u"noAlbums");
}

QString MediaLibraryStrings::noArtists() const
{
    return text(u"noArtists");
}

QString MediaLibraryStrings::yourLibrary() const
{
    return text(u"yourLibrary");
}

QString MediaLibraryStrings::favoritesFirst() const
{
    return text(u"favoritesFirst");
}

QString MediaLibraryStrings::sortTracks() const
{
    return text(u"sortTracks");
}

QString MediaLibraryStrings::sortByTitle() const
{
    return text(u"sortByTitle");
}

QString MediaLibraryStrings::sortByArtist() const
{
    return text(u"sortByArtist");
}

QString MediaLibraryStrings::sortByAlbum() const
{
    return text(u"sortByAlbum");
}

QString MediaLibraryStrings::sortByCreated() const
{
    return text(u"sortByCreated");
}

QString MediaLibraryStrings::sortAscending() const
{
    return text(u"sortAscending");
}

QString MediaLibraryStrings::sortDescending() const
{
    return text(u"sortDescending");
}

QString MediaLibraryStrings::selectAll() const
{
    return text(u"selectAll");
}

QString MediaLibraryStrings::exitSelection() const
{
    return text(u"exitSelection");
}

QString MediaLibraryStrings::downloadSelectedTracks() const
{
    return text(u"downloadSelectedTracks");
}

QString MediaLibraryStrings::deleteDownloadedTrack() const
{
    return text(u"deleteDownloadedTrack");
}

QString MediaLibraryStrings::moreOptions() const
{
    return text(u"moreOptions");
}

QString MediaLibraryStrings::playNow() const
{
    return text(u"playNow");
}

QString MediaLibraryStrings::playNext() const
{
    return text(u"playNext");
}

QString MediaLibraryStrings::addToQueue() const
{
    return text(u"addToQueue");
}

QString MediaLibraryStrings::addToPlaylist() const
{
    return text(u"addToPlaylist");
}

QString MediaLibraryStrings::viewAlbum() const
{
    return text(u"viewAlbum");
}

QString MediaLibraryStrings::viewArtist() const
{
    return text(u"viewArtist");
}

QString MediaLibraryStrings::songInformation() const
{
    return text(u"songInformation");
}

QString MediaLibraryStrings::addFavorite() const
{
    return text(u"addFavorite");
}

QString MediaLibraryStrings::removeFavorite() const
{
    return text(u"removeFavorite");
}

QString MediaLibraryStrings::addedToQueue() const
{
    return text(u"addedToQueue");
}

QString MediaLibraryStrings::alreadyInQueue() const
{
    return text(u"alreadyInQueue");
}

QString MediaLibraryStrings::queuedNext() const
{
    return text(u"queuedNext");
}

QString MediaLibraryStrings::alreadyPlaying() const
{
    return text(u"alreadyPlaying");
}

QString MediaLibraryStrings::playlistUpdateFailed() const
{
    return text(u"playlistUpdateFailed");
}

QString MediaLibraryStrings::trackAddedToPlaylist() const
{
    return text(u"trackAddedToPlaylist");
}

QString MediaLibraryStrings::trackAlreadyInPlaylist() const
{
    return text(u"trackAlreadyInPlaylist");
}

QString MediaLibraryStrings::noPlaylists() const
{
    return text(u"noPlaylists");
}

QString MediaLibraryStrings::newPlaylist() const
{
    return text(u"newPlaylist");
}

QString MediaLibraryStrings::playlistName() const
{
    return text(u"playlistName");
}

QString MediaLibraryStrings::create() const
{
    return text(u"create");
}

QString MediaLibraryStrings::cancel() const
{
    // A shared text outside the "mediaLibrary." area, so it goes to the localisation with its full
    // key.
    return m_l10n.text(u"common.cancel");
}

QString MediaLibraryStrings::playAlbum() const
{
    return text(u"playAlbum");
}

QString MediaLibraryStrings::playArtist() const
{
    return text(u"playArtist");
}

QString MediaLibraryStrings::noTracksInAlbum() const
{
    return text(u"noTracksInAlbum");
}

QString MediaLibraryStrings::noTracksByArtist() const
{
    return text(u"noTracksByArtist");
}

QString MediaLibraryStrings::unknownAlbum() const
{
    // Unlike unknownArtist(), this text belongs to the "mediaLibrary." area.
    return text(u"unknownAlbum");
}

QString MediaLibraryStrings::title() const
{
    return text(u"title");
}

QString MediaLibraryStrings::genre() const
{
    return text(u"genre");
}

QString MediaLibraryStrings::duration() const
{
    return text(u"duration");
}

QString MediaLibraryStrings::fileType() const
{
    return text(u"fileType");
}

QString MediaLibraryStrings::averageBitrate() const
{
    return text(u"averageBitrate");
}

QString MediaLibraryStrings::sampleRate() const
{
    return text(u"sampleRate");
}

QString MediaLibraryStrings::path() const
{
    return text(u"path");
}

QString MediaLibraryStrings::identifier() const
{
    return text(u"identifier");
}

QString MediaLibraryStrings::queue() const
{
    return text(u"queue");
}

QString MediaLibraryStrings::clearQueue() const
{
    return text(u"clearQueue");
}

QString MediaLibraryStrings::removeFromQueue() const
{
    return text(u"removeFromQueue");
}

QString MediaLibraryStrings::emptyQueueMessage() const
{
    return text(u"emptyQueueMessage");
}

QString MediaLibraryStrings::playPlaylist() const
{
    return text(u"playPlaylist");
}

QString MediaLibraryStrings::deletePlaylist() const
{
    return text(u"deletePlaylist");
}

QString MediaLibraryStrings::deletePlaylistPrompt() const
{
    // Returned as stored: no arg() is applied, so a marker in the text would reach the caller
    // unfilled.
    return text(u"deletePlaylistPrompt");
}

QString MediaLibraryStrings::deleteAction() const
{
    // Shared like cancel(); the key's last part is "delete", a reserved word in C++ that cannot
    // name a method.
    return m_l10n.text(u"common.delete");
}

QString MediaLibraryStrings::noPlaylistTracks() const
{
    return text(u"noPlaylistTracks");
}

QString MediaLibraryStrings::unknownArtist() const
{
    // The key has no area at all, so text() would look in the wrong place; the constant keeps it
    // the same as in other C++ users of the shared table.
    return m_l10n.text(L10nKey::unknownArtist);
}

QString MediaLibraryStrings::trackCount(qint64 count) const
{
    // Needs the entries "trackCount.one" and "trackCount.other", not a bare "trackCount"; the same
    // holds for the two counted texts below.
    return counted(u"trackCount", count);
}

QString MediaLibraryStrings::albumCount(qint64 count) const
{
    return counted(u"albumCount", count);
}

QString MediaLibraryStrings::queueSummary(qint64 count) const
{
    return counted(u"queueSummary", count);
}

QString MediaLibraryStrings::selectedTracks(qint64 count) const
{
    // One text serves every count, so 1 and 5 differ only in the number; the wording has to suit
    // both.
    return text(u"selectedTracks").arg(digits(count));
}

QString MediaLibraryStrings::selectionSummary(qint64 total, qint64 selected) const
{
    // The total comes first: with 12 tracks and 3 selected, the lowest-numbered marker gets "12"
    // and the next "3". Translations may place the markers in any order, but must keep their
    // numbers.
    return text(u"selectionSummary").arg(digits(total), digits(selected));
}

QString MediaLibraryStrings::batchOperationCompleted(qint64 succeeded, qint64 total) const
{
    // Here the part comes before the whole, the reverse of selectionSummary(): 3 of 12 fills the
    // lowest-numbered marker with "3" and the next with "12".
    return text(u"batchOperationCompleted").arg(digits(succeeded), digits(total));
}

QString MediaLibraryStrings::batchDownloadQueued(qint64 succeeded, qint64 total) const
{
    // Same argument order as batchOperationCompleted(), so the two texts can share a marker
    // numbering.
    return text(u"batchDownloadQueued").arg(digits(succeeded), digits(total));
}

QString MediaLibraryStrings::batchSkipped(qint64 count) const
{
    // Not a counted text: 0 and 1 use the same entry as larger numbers, and a caller that wants no
    // message for 0 has to check first.
    return text(u"batchSkipped").arg(digits(count));
}

QString MediaLibraryStrings::batchFailed(qint64 count) const
{
    return text(u"batchFailed").arg(digits(count));
}

} // namespace velorune
