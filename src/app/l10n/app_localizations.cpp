/*
 * Holds the English and Chinese interface texts and decides which language is active. Two
 * compile-time arrays are copied into hashes when the two language objects are first needed; these
 * objects are constant and live until the program ends, and g_current points to the active one.
 * The first of() picks a language from the system's preference list and keeps it, while
 * setCurrent() and chooseFromSystem() can replace it and then announce the change to the QML side.
 * One parser reads locale names for both the path that falls back to English and the lookup that
 * throws.
 */
#include "l10n/app_localizations.h"

#include "core/util/errors.h"
#include "l10n/app_localizations_qml.h"

#include <QLocale>

#include <atomic>
#include <initializer_list>
#include <utility>

namespace velorune {
namespace {

// One line of a language's source table. It holds views and owns no characters, which lets the
// arrays be constexpr; the views must therefore point at data that lives as long as the program,
// such as the u"" literals used below, and not at a temporary QString.
struct TableRow {
    // Matched whole and with its case, so "common.OK" does not find "common.ok". Shared texts use
    // an L10nKey constant; the others spell the key out, so the compiler does not notice a
    // misspelt one and it shows up as an ArgumentError from text().
    QStringView key;
    // May hold the numbered markers of QString::arg, which text() returns unfilled. A percent sign
    // without a number after it is ordinary text: "%1% confidence" filled with 87 reads "87%
    // confidence".
    QStringView text;
};

// The English rows. A key that is asked for in both languages needs a row here and in
// kChineseTexts, because text() throws for a missing key and does not look in the other table.
// Keys ending in ".one" and ".other" come in pairs for countedKey(). Some rows are pieces to be
// joined to other text, and their edges matter: the HTTP status suffix starts with a space, the
// skipped and failed counts of a batch start with a comma, and the hours span ends with a space.
constexpr TableRow kEnglishTexts[] = {
    // Shared: errors, track placeholders, the desktop lyrics capability.
    {L10nKey::networkRequestFailed, u"Network request failed"},
    {L10nKey::httpStatusSuffix, u" (HTTP %1)"},
    {L10nKey::proxySignInRequired, u"The proxy server asks for a sign-in."},
    {L10nKey::proxySignInUnsupported, u"The proxy server asks for a sign-in by %1, which this program does not speak."},
    {L10nKey::untitledTrack, u"Untitled track"},
    {L10nKey::unknownArtist, u"Unknown artist"},
    {L10nKey::lyricsOverlayNotesWindows, u"Native Windows transparent lyrics overlay is available."},
    {L10nKey::lyricsOverlayNotesLinux, u"The desktop lyrics overlay is available."},
    {L10nKey::lyricsOverlayNotesAndroid,
     u"Android system lyrics overlay is available after permission is granted."},
    {L10nKey::lyricsOverlayNotesUnsupported,
     u"Lyrics overlay capabilities are not defined for this platform."},
    // common.*: texts shared by many screens.
    {u"common.appName", u"Velorune"},
    {u"common.ok", u"OK"},
    {u"common.cancel", u"Cancel"},
    {u"common.chooseFile", u"Choose a file"},
    {u"common.close", u"Close"},
    {u"common.delete", u"Delete"},
    {u"common.retry", u"Retry"},
    {u"common.back", u"Back"},
    {u"common.loading", u"Loading..."},
    {u"common.requestFailed", u"Request failed"},
    {u"common.play", u"Play"},
    {u"common.pause", u"Pause"},
    // A control's name with what it belongs to or acts on, where two would
    // read alike (a colour in each setting, the menu of each track).
    {u"common.inContext", u"%1: %2"},
    // search.*: the controls of a search field.
    {u"search.clear", u"Clear search"},
    // routing.*: pages that are not built yet.
    {u"routing.pageNotAvailable", u"This page is not available yet."},
    {u"routing.comingSoon", u"Coming soon"},
    // navigation.*: the primary destinations (music mode) and the side navigation's entries.
    {u"navigation.tracks", u"Tracks"},
    {u"navigation.discover", u"Discover"},
    {u"navigation.report", u"Listening report"},
    {u"navigation.folders", u"Folders"},
    {u"navigation.downloads", u"Download management"},
    {u"navigation.manageLibrary", u"Manage music library"},
    {u"navigation.serverSettings", u"Server settings"},
    // login.*: the sign-in page, its field checks and failures.
    {u"login.title", u"Log in to Velorune"},
    {u"login.registrationTitle", u"Create an administrator account"},
    {u"login.subtitle", u"Connect to your music server and enter your library."},
    {u"login.sessionEnded", u"Your session has ended. Sign in again."},
    {u"login.registrationSubtitle",
     u"Your server is not initialized. Register the first administrator account."},
    {u"login.lanAddress", u"Local network address"},
    {u"login.publicAddress", u"Public internet address (optional)"},
    {u"login.username", u"Username"},
    {u"login.password", u"Password"},
    {u"login.hidePassword", u"Hide password"},
    {u"login.showPassword", u"Show password"},
    {u"login.connecting", u"Connecting..."},
    {u"login.logIn", u"Log in"},
    {u"login.registerAdmin", u"Register administrator"},
    {u"login.verifyNote",
     u"Before submitting, Velorune verifies the server connection and initialization status."},
    {u"login.invalidAddress", u"Enter a valid HTTP or HTTPS server address."},
    {u"login.addressWithUserInfo", u"Leave the user name and password out of the server address."},
    {u"login.initializationCheckFailed", u"Could not check server initialization status: %1"},
    {u"login.healthInvalidResponse", u"The health check returned an invalid response."},
    {u"login.healthUnexpectedStatus", u"The health check returned status \"%1\" instead of \"ok\"."},
    // A failed connection without a message of its own; English shows the client's message.
    {u"login.serverUnreachable", u"Network request failed"},
    {u"login.qrNoLanAddress",
     u"This computer has no private (LAN) IPv4 address that another device could call back, "
     u"so QR sign-in was not started. Connect to a local network and try again."},
    // discover.*: the discover page.
    {u"discover.searchHint", u"Search tracks, artists, or albums"},
    {u"discover.searchInTracks", u"Search in Tracks"},
    {u"discover.emptyRail", u"Your music library will appear here once songs are available."},
    {u"discover.viewAll", u"View all"},
    {u"discover.refreshing", u"Showing picks from your music library while discovery refreshes."},
    {u"discover.madeForYou", u"Made for you"},
    {u"discover.daily30", u"Daily 30"},
    {u"discover.daily30Subtitle", u"Thirty songs to soundtrack today."},
    {u"discover.ranking", u"Listening ranking"},
    {u"discover.rankingEmpty", u"Start listening to build your ranking."},
    {u"discover.recentPicks", u"Based on recent listening"},
    {u"discover.moreSongs", u"More songs for you"},
    // folders.*: browsing by folder.
    {u"folders.noLibraries", u"No libraries yet"},
    {u"folders.noLibrariesMessage", u"Create a library in Music management to browse folders here."},
    {u"folders.loadFailed", u"Failed to load folder"},
    {u"folders.selectLibrary", u"Select library"},
    {u"folders.emptyFolder", u"No content in this folder"},
    // tracks.*: the tracks page and the track menu, beside the library texts below.
    {u"tracks.noTracks", u"No tracks"},
    {u"tracks.emptyList", u"The server returned an empty track list."},
    {u"tracks.download", u"Download"},
    {u"tracks.downloaded", u"Downloaded"},
    {u"tracks.downloading", u"Downloading"},
    {u"tracks.downloadStarted", u"Downloading “%1”"},
    {u"tracks.downloadStored", u"“%1” is already downloaded"},
    {u"tracks.downloadRunning", u"“%1” is already downloading"},
    {u"tracks.matchMetadata", u"Match metadata"},
    {u"tracks.deleteDownloadTitle", u"Delete local download?"},
    {u"tracks.deleteDownloadPrompt",
     u"Delete the local download for \"%1\"? You can download it again later."},
    {u"tracks.deleteDownloadFailed", u"Could not delete the local download."},
    // mediaLibrary.*: the track library, its details pages and the queue and playlist
    // texts the player and collections screens share (MediaLibraryStrings).
    {u"mediaLibrary.all", u"All"},
    {u"mediaLibrary.allTracks", u"All tracks"},
    {u"mediaLibrary.favorites", u"Favorites"},
    {u"mediaLibrary.downloadedTracks", u"Downloaded"},
    {u"mediaLibrary.albums", u"Albums"},
    {u"mediaLibrary.artists", u"Artists"},
    {u"mediaLibrary.playlists", u"Playlists"},
    {u"mediaLibrary.searchHint", u"Search tracks, artists, or albums"},
    {u"mediaLibrary.noMatchingTracks", u"No matching tracks"},
    {u"mediaLibrary.tryAnotherSearch", u"Try another search or turn off the favorites filter."},
    {u"mediaLibrary.noFavorites", u"No favorites yet"},
    {u"mediaLibrary.noFavoritesMessage", u"Tracks you favorite will appear here."},
    {u"mediaLibrary.noDownloadedTracks", u"No downloaded tracks"},
    {u"mediaLibrary.noDownloadedTracksMessage", u"Downloaded songs will appear here."},
    {u"mediaLibrary.noAlbums", u"No albums available yet."},
    {u"mediaLibrary.noArtists", u"No artists available yet."},
    {u"mediaLibrary.yourLibrary", u"Your library"},
    {u"mediaLibrary.favoritesFirst", u"Favorites appear first"},
    {u"mediaLibrary.sortTracks", u"Sort"},
    // %1 the field the list is sorted by.
    {u"mediaLibrary.sortButton", u"Sort: %1"},
    {u"mediaLibrary.sortByTitle", u"Song title"},
    {u"mediaLibrary.sortByArtist", u"Artist"},
    {u"mediaLibrary.sortByAlbum", u"Album"},
    {u"mediaLibrary.sortByCreated", u"Date added"},
    {u"mediaLibrary.sortAscending", u"Ascending"},
    {u"mediaLibrary.sortDescending", u"Descending"},
    {u"mediaLibrary.selectAll", u"Select all"},
    {u"mediaLibrary.exitSelection", u"Exit selection"},
    {u"mediaLibrary.downloadSelectedTracks", u"Download selected tracks"},
    {u"mediaLibrary.deleteDownloadedTrack", u"Delete local download"},
    {u"mediaLibrary.moreOptions", u"More options"},
    {u"mediaLibrary.playNow", u"Play now"},
    {u"mediaLibrary.playNext", u"Play next"},
    {u"mediaLibrary.addToQueue", u"Add to queue"},
    {u"mediaLibrary.addToPlaylist", u"Add to playlist"},
    {u"mediaLibrary.viewAlbum", u"View album"},
    {u"mediaLibrary.viewArtist", u"View artist"},
    {u"mediaLibrary.songInformation", u"Song information"},
    {u"mediaLibrary.addFavorite", u"Add to favorites"},
    {u"mediaLibrary.removeFavorite", u"Remove from favorites"},
    {u"mediaLibrary.addedToQueue", u"Added to the queue."},
    {u"mediaLibrary.alreadyInQueue", u"This track is already in the queue."},
    {u"mediaLibrary.queuedNext", u"Will play next."},
    {u"mediaLibrary.alreadyPlaying", u"This track is already playing."},
    {u"mediaLibrary.playlistUpdateFailed", u"Could not update the playlist or favorites."},
    // Collections: an edit the server refused for good (%1 what, %2 the status).
    {u"collections.refused", u"The server did not save this change: %1 (HTTP %2)."},
    {u"collections.refused.addFavorite", u"adding a favorite"},
    {u"collections.refused.removeFavorite", u"removing a favorite"},
    {u"collections.refused.createPlaylist", u"creating the playlist “%1”"},
    {u"collections.refused.renamePlaylist", u"renaming the playlist “%1”"},
    {u"collections.refused.deletePlaylist", u"deleting the playlist “%1”"},
    {u"collections.refused.addTrackToPlaylist", u"adding a track to the playlist “%1”"},
    {u"collections.refused.removeTrackFromPlaylist", u"removing a track from the playlist “%1”"},
    {u"collections.tracksUnavailable", u"The server could not be reached: showing what this device holds."},
    // Offline downloads: why a download failed.
    {u"offline.failure.quota", u"Not enough room in the download quota: %1 needed, %2 free of %3."},
    {u"offline.button.download", u"Download to this device"},
    {u"offline.button.queued", u"Waiting to download, press to cancel"},
    {u"offline.button.downloading", u"Downloading, press to pause"},
    {u"offline.button.paused", u"Paused, press to resume"},
    {u"offline.button.failed", u"Download failed, press to retry"},
    {u"offline.button.stored", u"Downloaded"},
    {u"offline.failure.status", u"The server refused the file (HTTP %1)."},
    {u"offline.failure.integrity", u"The downloaded file did not match the server's checksum and was removed."},
    {u"offline.failure.answer", u"The server's answer could not be used for a download."},
    {u"offline.failure.network", u"The connection to the server was lost."},
    {u"offline.failure.unknown", u"The download could not be saved."},
    {u"offline.directoryUnavailable", u"The chosen download folder %1 cannot be reached; the app's own storage is used until it is back."},
    {u"mediaLibrary.trackAddedToPlaylist", u"Added to playlist."},
    {u"mediaLibrary.trackAlreadyInPlaylist", u"This track is already in that playlist."},
    {u"mediaLibrary.noPlaylists", u"No playlists yet."},
    {u"mediaLibrary.newPlaylist", u"New playlist"},
    {u"mediaLibrary.playlistName", u"Playlist name"},
    {u"mediaLibrary.create", u"Create"},
    {u"mediaLibrary.playAlbum", u"Play album"},
    {u"mediaLibrary.playArtist", u"Play artist"},
    {u"mediaLibrary.noTracksInAlbum", u"No playable tracks in this album."},
    {u"mediaLibrary.noTracksByArtist", u"No playable tracks for this artist."},
    {u"mediaLibrary.unknownAlbum", u"Unknown album"},
    {u"mediaLibrary.title", u"Title"},
    {u"mediaLibrary.genre", u"Genre"},
    {u"mediaLibrary.duration", u"Duration"},
    {u"mediaLibrary.fileType", u"File type"},
    {u"mediaLibrary.averageBitrate", u"Average bitrate"},
    {u"mediaLibrary.sampleRate", u"Sample rate"},
    {u"mediaLibrary.path", u"File path"},
    {u"mediaLibrary.identifier", u"Track ID"},
    {u"mediaLibrary.queue", u"Queue"},
    {u"mediaLibrary.clearQueue", u"Clear queue"},
    {u"mediaLibrary.removeFromQueue", u"Remove from queue"},
    {u"mediaLibrary.emptyQueueMessage", u"Your queue is waiting for a track."},
    {u"mediaLibrary.playPlaylist", u"Play playlist"},
    {u"mediaLibrary.deletePlaylist", u"Delete playlist"},
    {u"mediaLibrary.deletePlaylistPrompt", u"Delete this playlist? Your songs will not be deleted."},
    {u"mediaLibrary.noPlaylistTracks", u"No playable tracks in this playlist."},
    {u"mediaLibrary.removeFromPlaylist", u"Remove from playlist"},
    {u"mediaLibrary.trackCount.one", u"%1 track"},
    {u"mediaLibrary.trackCount.other", u"%1 tracks"},
    {u"mediaLibrary.albumCount.one", u"%1 album"},
    {u"mediaLibrary.albumCount.other", u"%1 albums"},
    {u"mediaLibrary.queueSummary.one", u"%1 track · drag to reorder"},
    {u"mediaLibrary.queueSummary.other", u"%1 tracks · drag to reorder"},
    {u"mediaLibrary.selectedTracks", u"%1 selected"},
    {u"mediaLibrary.selectionSummary", u"%1 tracks · %2 selected"},
    {u"mediaLibrary.batchOperationCompleted", u"Completed: %1/%2"},
    {u"mediaLibrary.batchDownloadQueued", u"Added to download queue: %1/%2"},
    {u"mediaLibrary.batchSkipped", u", skipped %1"},
    {u"mediaLibrary.batchFailed", u", failed %1"},
    // player.*: the player screens: layouts, controls, collections and the playback facts.
    {u"player.title", u"Player"},
    {u"player.nothingPlaying", u"Nothing playing"},
    {u"player.nothingPlayingMessage", u"Select a song from the track list first."},
    {u"player.desktopLyrics", u"Desktop lyrics"},
    {u"player.viewLyrics", u"View lyrics"},
    {u"player.hideQueue", u"Hide queue"},
    {u"player.showQueue", u"Show queue"},
    {u"player.position", u"Playback position"},
    {u"player.previous", u"Previous"},
    {u"player.next", u"Next"},
    {u"player.collections", u"Collections"},
    {u"player.yourCollection", u"Your collection"},
    {u"player.collectionEmpty", u"Favorite a track to build your collection."},
    {u"player.playCollection", u"Play collection"},
    {u"player.favoritesSubtitle.one", u"%1 saved track"},
    {u"player.favoritesSubtitle.other", u"%1 saved tracks"},
    {u"player.modeSequential", u"Sequential playback"},
    {u"player.modeRepeatOne", u"Repeat current track"},
    {u"player.modeShuffle", u"Shuffle playback"},
    {u"player.modeRepeatAll", u"Repeat queue"},
    {u"player.chipXiaoAi", u"XiaoAi Speaker"},
    {u"player.chipXiaoAiDevice", u"XiaoAi: %1"},
    {u"player.chipUnknownFormat", u"Unknown"},
    {u"player.chipCache", u"Cache %1"},
    {u"player.chipTranscoding", u"Transcoding"},
    {u"player.chipDirectPlay", u"Direct play"},
    // queue.*: the queue panel (its other texts are the library's).
    {u"queue.nowPlaying", u"Now playing"},
    // sleepTimer.*: the sleep timer's button, sheet and time dialog.
    {u"sleepTimer.title", u"Sleep timer"},
    {u"sleepTimer.active", u"Sleep timer active"},
    {u"sleepTimer.heading", u"Sleep timer"},
    {u"sleepTimer.remaining", u"%1 remaining"},
    {u"sleepTimer.pauseAfterCurrent", u"Pause after the current song"},
    {u"sleepTimer.waitingForCurrent", u"Waiting for the current song to finish"},
    {u"sleepTimer.pauseAfterChapter", u"Pause after the current chapter"},
    {u"sleepTimer.waitingForChapter", u"Waiting for the current chapter to finish"},
    {u"sleepTimer.pauseImmediately", u"Pause immediately"},
    {u"sleepTimer.cancelTimer", u"Cancel timer"},
    {u"sleepTimer.duration", u"Duration"},
    {u"sleepTimer.endTime", u"End time"},
    {u"sleepTimer.presetMinutes", u"%1 minutes"},
    {u"sleepTimer.custom", u"Custom"},
    {u"sleepTimer.durationHint", u"Duration in minutes"},
    {u"sleepTimer.minutesUnit", u"minutes"},
    {u"sleepTimer.whenEnds", u"When the timer ends"},
    {u"sleepTimer.start", u"Start timer"},
    {u"sleepTimer.selectEndTimeTitle", u"Select an end time"},
    {u"sleepTimer.hour", u"Hour"},
    {u"sleepTimer.minute", u"Minute"},
    {u"sleepTimer.selectEndTime", u"Select an end time."},
    {u"sleepTimer.durationError", u"Enter a duration greater than zero."},
    // When a timer chosen by its end time stops: %1 the clock, %2 the time left.
    {u"sleepTimer.endHint", u"Will stop at %1 (in ~%2)"},
    {u"sleepTimer.endHintTomorrow", u"Will stop at tomorrow %1 (in ~%2)"},
    {u"sleepTimer.spanMinutes", u"%1m"},
    {u"sleepTimer.spanHours", u"%1h "},
    {u"sleepTimer.spanHoursMinutes", u"%1h %2m"},
    // lyrics.*: the lyrics page and its timing controls.
    {u"lyrics.title", u"Lyrics"},
    {u"lyrics.noLyrics", u"No lyrics"},
    {u"lyrics.emptyMessage", u"The server returned empty lyrics content."},
    {u"lyrics.untimed", u"These lyrics have no time markers, so playback sync and seeking are unavailable."},
    {u"lyrics.calibrate", u"Lyrics timing"},
    {u"lyrics.offset", u"Lyrics timing"},
    {u"lyrics.delay", u"Delay lyrics by 0.5 seconds"},
    {u"lyrics.advance", u"Show lyrics 0.5 seconds earlier"},
    {u"lyrics.done", u"Done"},
    // The offset label; %1 is the signed offset in seconds.
    {u"lyrics.offsetInSync", u"0.0 s · in sync"},
    {u"lyrics.offsetDelayed", u"%1 s · lyrics delayed"},
    {u"lyrics.offsetEarlier", u"%1 s · lyrics earlier"},
    // The queue panel.
    {u"queue.reorder", u"Move up or down"},
    {u"queue.moveUp", u"Move up"},
    {u"queue.moveDown", u"Move down"},
    // The player page.
    {u"player.trackDetails", u"Track details"},
    {u"player.showLyrics", u"Show lyrics"},
    // Pages, as a screen reader names them.
    {u"page.tracks", u"Tracks"},
    {u"page.discover", u"Discover"},
    {u"page.folders", u"Folders"},
    {u"page.report", u"Listening report"},
    // report.*: the music listening report (the report view's own texts are Chinese only).
    {u"report.plays", u"Plays"},
    {u"report.listeningDays", u"Listening days"},
    {u"report.songs", u"Songs"},
    {u"report.albums", u"Albums"},
    {u"report.popularTracks", u"Popular tracks"},
    // A ranked track's play count; %1 the count.
    {u"report.playCount", u"%1 plays"},
    // scrape.*: the metadata scraping workbench and its candidate detail.
    {u"scrape.title", u"Match metadata"},
    {u"scrape.searchAgain", u"Search again"},
    {u"scrape.searching", u"Searching candidates"},
    {u"scrape.searchingMessage", u"Looking for matches from metadata providers."},
    {u"scrape.noCandidates", u"No suitable candidates"},
    {u"scrape.noCandidatesMessage", u"Improve the file name or embedded tags, then search again."},
    {u"scrape.loadFailed", u"Could not load metadata candidates"},
    {u"scrape.currentTrack", u"Current track"},
    {u"scrape.trackUnavailable", u"Track details are unavailable"},
    {u"scrape.searchDetails", u"Search details"},
    {u"scrape.searchDetailsHint", u"Edit the title, artist, or album before searching again."},
    {u"scrape.reset", u"Reset"},
    {u"scrape.activeSearch", u"Active search"},
    {u"scrape.savedMetadataSearch", u"Searching with the track\u2019s saved metadata."},
    {u"scrape.candidates", u"Candidates"},
    // %1 the number of candidates.
    {u"scrape.candidateCount", u"%1 candidates"},
    // %1 the confidence as a whole percentage.
    {u"scrape.confidence", u"%1% confidence"},
    {u"scrape.candidateDetails", u"Candidate details"},
    {u"scrape.reviewHint", u"Review the field differences and choose what to apply."},
    // %1 the number of fields, %2 the provider.
    {u"scrape.applied", u"Applied %1 fields from %2."},
    {u"scrape.selectAtLeastOne", u"Select at least one field to apply."},
    // %1 the error's text.
    {u"scrape.applyFailed", u"Could not apply metadata: %1"},
    {u"scrape.endpointsMissing", u"This server does not provide the metadata scraping endpoints yet."},
    // %1 the provider.
    {u"scrape.provider", u"Provider: %1"},
    {u"scrape.sourceLink", u"Source link"},
    // %1 the number of chosen fields.
    {u"scrape.fieldsSelected", u"%1 fields selected"},
    {u"scrape.clearSelection", u"Clear selection"},
    {u"scrape.selectAll", u"Select all"},
    {u"scrape.noApplicableFields", u"This candidate does not contain applicable fields."},
    {u"scrape.applySelected", u"Apply selected fields"},
    {u"scrape.applying", u"Applying..."},
    {u"scrape.currentValue", u"Current"},
    {u"scrape.candidateValue", u"Candidate"},
    {u"scrape.notSet", u"Not set"},
    // A field's tick box as a screen reader reads it: the field, its value and the candidate's.
    {u"scrape.fieldChange", u"%1: %2 \u2192 %3"},
    {u"scrape.field.title", u"Title"},
    {u"scrape.field.artist", u"Artist"},
    {u"scrape.field.album", u"Album"},
    {u"scrape.field.albumArtist", u"Album artist"},
    {u"scrape.field.year", u"Year"},
    {u"scrape.field.trackNumber", u"Track number"},
    {u"scrape.field.discNumber", u"Disc number"},
    {u"scrape.field.genre", u"Genre"},
    {u"scrape.field.artworkUrl", u"Artwork"},
    {u"scrape.field.lyrics", u"Lyrics"},
    // management.*: the library management page (its catalog card and folder picker are Chinese only).
    {u"management.title", u"Music management"},
    {u"management.intro", u"Review the server library status, scan its music directory, and configure automatic updates."},
    {u"management.statusTitle", u"Library status"},
    {u"management.refresh", u"Refresh"},
    {u"management.statusReadFailed", u"Could not read library status"},
    {u"management.musicDirectory", u"Music directory"},
    {u"management.scannerStatus", u"Scanner status"},
    {u"management.scanning", u"Scanning"},
    {u"management.idle", u"Idle"},
    {u"management.lastScan", u"Last scan"},
    {u"management.noCompletedScan", u"No completed scan yet"},
    {u"management.lastScanError", u"Last scan error"},
    {u"management.watchTitle", u"Automatic library updates"},
    {u"management.watchDescription", u"Watch the server music directory and update the library when files change."},
    {u"management.watchReadFailed", u"Could not read automatic update status"},
    {u"management.watchSwitch", u"Automatically update library"},
    {u"management.watcherActive", u"Watcher active"},
    {u"management.watcherInactive", u"Watcher inactive"},
    {u"management.watchError", u"Automatic update error"},
    {u"management.watchUpdateFailed", u"Could not update automatic updates"},
    {u"management.scanTitle", u"Scan music library"},
    {u"management.scanDescription", u"Scan the configured server directory for added, updated, or removed audio files."},
    {u"management.fullScan", u"Full scan"},
    {u"management.incrementalScan", u"Scan changes"},
    {u"management.scanningLibrary", u"Scanning library..."},
    {u"management.scanRequestFailed", u"Scan request failed"},
    {u"management.latestScanResult", u"Latest scan result"},
    {u"management.totalTracks", u"Total tracks"},
    {u"management.returnedTracks", u"Returned tracks"},
    {u"management.completedAt", u"Completed at"},
    // %1 the number of tracks.
    {u"management.scanCompleted", u"Library scan completed with %1 tracks."},
    {u"management.scanMissing", u"This server does not provide the library scan endpoint yet."},
    {u"management.scanBusy", u"The server is already scanning the music library. Refresh the status and try again later."},
    // %1 the error's text.
    {u"management.scanFailed", u"Could not scan the library: %1"},
    {u"management.statusMissing", u"This server does not provide the library status endpoint yet."},
    // %1 the error's text.
    {u"management.statusFailed", u"Could not load library status: %1"},
    {u"management.watchMissing", u"This server does not provide automatic library updates yet."},
    // %1 the error's text.
    {u"management.watchFailed", u"Could not load automatic update status: %1"},
    // A date and time as QDateTime::toString writes it in this language.
    {u"management.dateTimePattern", u"MMM d, yyyy HH:mm"},
    // about.*: the about page and its release check; support.*: the support page.
    {u"about.title", u"About Velorune"},
    // %1 the version.
    {u"about.version", u"Version %1"},
    {u"about.tagline", u"Your personal music space."},
    {u"about.checkUpdates", u"Check for updates"},
    {u"about.checkUpdatesSubtitle", u"Query the latest official Velorune release on GitHub."},
    {u"about.latest", u"You are already using the latest version."},
    {u"about.checkFailed", u"Could not check for updates. Try again later."},
    {u"about.noUpdateCheck", u"This build has no update check."},
    {u"about.updateTitle", u"Update available"},
    // %1 the new version.
    {u"about.updateText", u"Velorune %1 is available."},
    {u"about.openDownload", u"Open download page"},
    {u"about.releasePage", u"Release page"},
    {u"about.openLinkFailed", u"Could not open the link."},
    // %1 the exported file.
    {u"about.exportVerified", u"Diagnostic log exported to %1 and verified to include application diagnostics."},
    {u"about.exportUnverified",
     u"Diagnostic log exported to %1, but application diagnostics were unavailable. The file includes the reason."},
    {u"support.title", u"Support the author"},
    {u"support.intro", u"If Velorune is helpful to you, scan the code below to show your support."},
    {u"support.thanks", u"Thank you for supporting Velorune."},
    // settings.*: the settings page; lyricsSettings.*: its lyrics section.
    {u"settings.title", u"Server settings"},
    // %1 the setting's title.
    {u"settings.helpFor", u"Help on %1"},
    {u"settings.configFailed", u"Could not load server settings: %1"},
    {u"settings.preferencesFailed", u"Could not load lyrics settings: %1"},
    {u"settings.saveFailed", u"Could not save lyrics settings: %1"},
    {u"settings.app", u"App"},
    {u"settings.aboutHelp", u"Version, acknowledgements, and app information"},
    {u"settings.backgroundProtection", u"Background playback protection"},
    {u"settings.backgroundProtectionHelp", u"When music is playing, Back from a main page moves Velorune to the background without showing an exit dialog."},
    {u"settings.foldersHelp", u"Adds a folder browser to navigation, with libraries as the first level."},
    {u"settings.capability.title", u"Desktop lyrics"},
    {u"settings.capability.failed", u"Could not load desktop lyrics capabilities: %1"},
    {u"settings.capability.systemOverlay", u"System overlay"},
    {u"settings.capability.transparentWindow", u"Transparent window"},
    {u"settings.capability.clickThrough", u"Click-through"},
    {u"settings.capability.lockPosition", u"Lock position"},
    {u"settings.capability.runtimePermission", u"Runtime permission"},
    {u"settings.capability.supported", u"Supported"},
    {u"settings.capability.notSupported", u"Not supported"},
    {u"settings.capability.required", u"Required"},
    {u"settings.capability.notRequired", u"Not required"},
    {u"lyricsSettings.title", u"Lyrics settings"},
    {u"lyricsSettings.wordByWordGroup", u"Word-by-word lyrics"},
    {u"lyricsSettings.colorsGroup", u"Lyrics colors"},
    {u"lyricsSettings.layoutGroup", u"Display and layout"},
    {u"lyricsSettings.opacity", u"Desktop lyrics background opacity"},
    {u"lyricsSettings.inAppBaseColor", u"In-app lyrics base color"},
    {u"lyricsSettings.desktopBaseColor", u"Desktop lyrics base color"},
    {u"lyricsSettings.wordByWord", u"Enable word-by-word lyrics"},
    {u"lyricsSettings.desktopWordByWord", u"Desktop word-by-word lyrics"},
    {u"lyricsSettings.desktopWordByWordHelp", u"Show the current singing progress with the word color."},
    {u"lyricsSettings.synthesize", u"Simulate when word timings are unavailable"},
    {u"lyricsSettings.synthesizeHelp", u"Experimental: estimates word progress from line duration and text length. It may be significantly inaccurate; enable with caution."},
    {u"lyricsSettings.inAppWordColor", u"In-app word-by-word lyrics color"},
    {u"lyricsSettings.desktopWordColor", u"Desktop word-by-word lyrics color"},
    {u"lyricsSettings.customColor", u"Custom ARGB color"},
    {u"lyricsSettings.colorWhite", u"White"},
    {u"lyricsSettings.colorCyan", u"Cyan"},
    {u"lyricsSettings.colorYellow", u"Yellow"},
    {u"lyricsSettings.colorRed", u"Red"},
    {u"lyricsSettings.colorPurple", u"Purple"},
    {u"lyricsSettings.invalidColor", u"Enter an 8-digit ARGB value, for example #FFFFFFFF."},
    {u"lyricsSettings.inAppFontSize", u"In-app lyrics font size"},
    {u"lyricsSettings.desktopFontSize", u"Desktop lyrics font size"},
    {u"lyricsSettings.desktopAlignment", u"Desktop lyrics alignment"},
    {u"lyricsSettings.inAppAlignment", u"In-app lyrics alignment"},
    {u"lyricsSettings.desktopLines", u"Desktop lyrics lines"},
    {u"lyricsSettings.singleLine", u"Single line"},
    {u"lyricsSettings.doubleLine", u"Double line"},
    {u"lyricsSettings.playerLines", u"Playback page lyric lines"},
    {u"lyricsSettings.oneLine", u"1 line"},
    {u"lyricsSettings.twoLines", u"2 lines"},
    {u"lyricsSettings.threeLines", u"3 lines"},
    {u"lyricsSettings.keepAwake", u"Keep screen awake on lyrics page"},
    {u"lyricsSettings.keepAwakeHelp", u"Do not lock the screen while detailed lyrics are open."},
    {u"lyricsSettings.resetPosition", u"Reset desktop lyrics position on open"},
    {u"lyricsSettings.resetPositionHelp", u"Restore the default position whenever lyrics are shown."},
    {u"lyricsSettings.lockPosition", u"Lock position"},
    {u"lyricsSettings.alignLeft", u"Align lyrics left"},
    {u"lyricsSettings.alignCenter", u"Center lyrics"},
    {u"lyricsSettings.alignRight", u"Align lyrics right"},
    {u"lyricsSettings.alignSplit", u"Split lyrics alignment"},
    // cast.*: what the output device sheet says of the active remote (its other texts are Chinese only).
    {u"cast.remoteUnresponsive", u"Device not responding: it has not answered for a while. You can disconnect."},
    {u"cast.remoteUnresponsiveBadge", u"Not responding"},
    {u"cast.remoteStalled", u"The device reports playing but has stayed at 0:00: it probably cannot reach the server's address."},
};

// The Chinese rows, under the same keys as their English counterparts. A marker's number, not its
// place, ties it to a value, so a sentence may be reordered freely: the quota text names %1, %2,
// %3 in English but %1, %3, %2 here, and the same arguments fit both. The ".one" and ".other" rows
// read alike but both are needed, since countedKey() picks the suffix without knowing the
// language. The date pattern is not prose but a format for QDateTime::toString, so its letters
// must stay format letters.
constexpr TableRow kChineseTexts[] = {
    // Shared: errors, track placeholders, the desktop lyrics capability.
    {L10nKey::networkRequestFailed, u"网络请求失败"},
    {L10nKey::httpStatusSuffix, u"（HTTP 状态码 %1）"},
    {L10nKey::proxySignInRequired, u"代理服务器要求登录。"},
    {L10nKey::proxySignInUnsupported, u"代理服务器要求以 %1 方式登录，本程序不支持该方式。"},
    {L10nKey::untitledTrack, u"未命名曲目"},
    {L10nKey::unknownArtist, u"未知艺人"},
    {L10nKey::lyricsOverlayNotesWindows, u"Windows 原生透明歌词悬浮窗已可用。"},
    {L10nKey::lyricsOverlayNotesLinux, u"桌面歌词悬浮窗已可用。"},
    {L10nKey::lyricsOverlayNotesAndroid, u"授予权限后可使用 Android 系统歌词悬浮窗。"},
    {L10nKey::lyricsOverlayNotesUnsupported, u"当前平台未定义歌词悬浮窗能力。"},
    // common.*: texts shared by many screens.
    {u"common.appName", u"弦栖"},
    {u"common.ok", u"确定"},
    {u"common.cancel", u"取消"},
    {u"common.chooseFile", u"选择文件"},
    {u"common.close", u"关闭"},
    {u"common.delete", u"删除"},
    {u"common.retry", u"重试"},
    {u"common.back", u"返回"},
    {u"common.loading", u"加载中..."},
    {u"common.requestFailed", u"请求失败"},
    {u"common.play", u"播放"},
    {u"common.pause", u"暂停"},
    // A control's name with what it belongs to or acts on, where two would
    // read alike (a colour in each setting, the menu of each track).
    {u"common.inContext", u"%1：%2"},
    // search.*: the controls of a search field.
    {u"search.clear", u"清除搜索"},
    // routing.*: pages that are not built yet.
    {u"routing.pageNotAvailable", u"此页面将在后续版本中提供。"},
    {u"routing.comingSoon", u"即将推出"},
    // navigation.*: the primary destinations (music mode) and the side navigation's entries.
    {u"navigation.tracks", u"曲库"},
    {u"navigation.discover", u"发现"},
    {u"navigation.report", u"听歌报告"},
    {u"navigation.folders", u"按目录浏览"},
    {u"navigation.downloads", u"下载管理"},
    {u"navigation.manageLibrary", u"管理音乐库"},
    {u"navigation.serverSettings", u"服务器设置"},
    // login.*: the sign-in page, its field checks and failures.
    {u"login.title", u"登录弦栖"},
    {u"login.registrationTitle", u"创建管理员账户"},
    {u"login.subtitle", u"连接你的音乐服务器，进入媒体库。"},
    {u"login.sessionEnded", u"登录已失效，请重新登录。"},
    {u"login.registrationSubtitle", u"服务器尚未初始化，请注册第一个管理员账户。"},
    {u"login.lanAddress", u"内网访问地址"},
    {u"login.publicAddress", u"外网访问地址（可选）"},
    {u"login.username", u"用户名"},
    {u"login.password", u"密码"},
    {u"login.hidePassword", u"隐藏密码"},
    {u"login.showPassword", u"显示密码"},
    {u"login.connecting", u"正在连接..."},
    {u"login.logIn", u"登录"},
    {u"login.registerAdmin", u"注册管理员"},
    {u"login.verifyNote", u"提交前，弦栖会验证服务器连接和初始化状态。"},
    {u"login.invalidAddress", u"请输入有效的 HTTP 或 HTTPS 服务器地址。"},
    {u"login.addressWithUserInfo", u"服务器地址中不能包含用户名或密码。"},
    {u"login.initializationCheckFailed", u"无法检查服务器初始化状态：%1"},
    {u"login.healthInvalidResponse", u"服务器健康检查返回了无效响应。"},
    {u"login.healthUnexpectedStatus", u"服务器健康检查状态为“%1”，而不是“ok”。"},
    // A failed connection without a message of its own; English shows the client's message.
    {u"login.serverUnreachable", u"无法连接到服务器，请检查地址和网络后重试。"},
    {u"login.qrNoLanAddress",
     u"本机没有局域网（私有网络）IPv4 地址，其他设备无法回调本机，因此未开启扫码授权。请连接到局域网后重试。"},
    // discover.*: the discover page.
    {u"discover.searchHint", u"搜索曲目、艺人或专辑"},
    {u"discover.searchInTracks", u"在曲库中搜索"},
    {u"discover.emptyRail", u"曲库有歌曲后，这里会为你准备推荐内容。"},
    {u"discover.viewAll", u"查看全部"},
    {u"discover.refreshing", u"发现内容刷新中，先为你展示曲库中的歌曲。"},
    {u"discover.madeForYou", u"猜你喜欢"},
    {u"discover.daily30", u"每日推荐 30 首"},
    {u"discover.daily30Subtitle", u"今天的 30 首音乐陪伴。"},
    {u"discover.ranking", u"听歌排行"},
    {u"discover.rankingEmpty", u"开始听歌后，这里会生成你的听歌排行。"},
    {u"discover.recentPicks", u"最近听歌推荐"},
    {u"discover.moreSongs", u"更多推荐歌曲"},
    // folders.*: browsing by folder.
    {u"folders.noLibraries", u"还没有曲库"},
    {u"folders.noLibrariesMessage", u"在音乐管理中创建曲库并挂载音乐目录后，可在这里按目录浏览。"},
    {u"folders.loadFailed", u"目录加载失败"},
    {u"folders.selectLibrary", u"选择曲库"},
    {u"folders.emptyFolder", u"该目录下没有内容"},
    // tracks.*: the tracks page and the track menu, beside the library texts below.
    {u"tracks.noTracks", u"暂无曲目"},
    {u"tracks.emptyList", u"服务器返回的曲目列表为空。"},
    {u"tracks.download", u"下载"},
    {u"tracks.downloaded", u"已下载"},
    {u"tracks.downloading", u"下载中"},
    {u"tracks.downloadStarted", u"开始下载《%1》"},
    {u"tracks.downloadStored", u"《%1》已下载到本地"},
    {u"tracks.downloadRunning", u"《%1》正在下载"},
    {u"tracks.matchMetadata", u"刮削元数据"},
    {u"tracks.deleteDownloadTitle", u"删除本地下载？"},
    {u"tracks.deleteDownloadPrompt", u"要删除“%1”的本地下载吗？之后可以重新下载。"},
    {u"tracks.deleteDownloadFailed", u"无法删除本地下载。"},
    // mediaLibrary.*: the track library, its details pages and the queue and playlist
    // texts the player and collections screens share (MediaLibraryStrings).
    {u"mediaLibrary.all", u"全部"},
    {u"mediaLibrary.allTracks", u"全部曲目"},
    {u"mediaLibrary.favorites", u"收藏"},
    {u"mediaLibrary.downloadedTracks", u"下载"},
    {u"mediaLibrary.albums", u"专辑"},
    {u"mediaLibrary.artists", u"艺术家"},
    {u"mediaLibrary.playlists", u"歌单"},
    {u"mediaLibrary.searchHint", u"搜索曲目、歌手或专辑"},
    {u"mediaLibrary.noMatchingTracks", u"没有匹配的曲目"},
    {u"mediaLibrary.tryAnotherSearch", u"试试其他关键词，或关闭收藏筛选。"},
    {u"mediaLibrary.noFavorites", u"暂无收藏"},
    {u"mediaLibrary.noFavoritesMessage", u"收藏的曲目会显示在这里。"},
    {u"mediaLibrary.noDownloadedTracks", u"暂无已下载歌曲"},
    {u"mediaLibrary.noDownloadedTracksMessage", u"已下载的歌曲会显示在这里。"},
    {u"mediaLibrary.noAlbums", u"还没有带专辑信息的曲目。"},
    {u"mediaLibrary.noArtists", u"还没有带艺术家信息的曲目。"},
    {u"mediaLibrary.yourLibrary", u"你的媒体库"},
    {u"mediaLibrary.favoritesFirst", u"收藏曲目优先显示"},
    {u"mediaLibrary.sortTracks", u"排序"},
    // %1 the field the list is sorted by.
    {u"mediaLibrary.sortButton", u"排序：%1"},
    {u"mediaLibrary.sortByTitle", u"歌曲名"},
    {u"mediaLibrary.sortByArtist", u"艺术家"},
    {u"mediaLibrary.sortByAlbum", u"专辑"},
    {u"mediaLibrary.sortByCreated", u"创建时间"},
    {u"mediaLibrary.sortAscending", u"升序"},
    {u"mediaLibrary.sortDescending", u"降序"},
    {u"mediaLibrary.selectAll", u"全选"},
    {u"mediaLibrary.exitSelection", u"退出选择"},
    {u"mediaLibrary.downloadSelectedTracks", u"下载所选歌曲"},
    {u"mediaLibrary.deleteDownloadedTrack", u"删除本地下载"},
    {u"mediaLibrary.moreOptions", u"更多操作"},
    {u"mediaLibrary.playNow", u"现在播放"},
    {u"mediaLibrary.playNext", u"下一首播放"},
    {u"mediaLibrary.addToQueue", u"加入队列"},
    {u"mediaLibrary.addToPlaylist", u"加入歌单"},
    {u"mediaLibrary.viewAlbum", u"查看专辑"},
    {u"mediaLibrary.viewArtist", u"查看艺术家"},
    {u"mediaLibrary.songInformation", u"歌曲信息"},
    {u"mediaLibrary.addFavorite", u"收藏"},
    {u"mediaLibrary.removeFavorite", u"取消收藏"},
    {u"mediaLibrary.addedToQueue", u"已加入播放队列。"},
    {u"mediaLibrary.alreadyInQueue", u"这首歌已在播放队列中。"},
    {u"mediaLibrary.queuedNext", u"已设为下一首播放。"},
    {u"mediaLibrary.alreadyPlaying", u"这首歌正在播放。"},
    {u"mediaLibrary.playlistUpdateFailed", u"无法更新歌单或收藏。"},
    // Collections: an edit the server refused for good (%1 what, %2 the status).
    {u"collections.refused", u"服务器未保存这项更改：%1（HTTP %2）。"},
    {u"collections.refused.addFavorite", u"收藏歌曲"},
    {u"collections.refused.removeFavorite", u"取消收藏"},
    {u"collections.refused.createPlaylist", u"新建歌单“%1”"},
    {u"collections.refused.renamePlaylist", u"重命名歌单“%1”"},
    {u"collections.refused.deletePlaylist", u"删除歌单“%1”"},
    {u"collections.refused.addTrackToPlaylist", u"向歌单“%1”添加歌曲"},
    {u"collections.refused.removeTrackFromPlaylist", u"从歌单“%1”移除歌曲"},
    {u"collections.tracksUnavailable", u"无法连接服务器：显示本机保存的内容。"},
    // Offline downloads: why a download failed.
    {u"offline.failure.quota", u"下载空间不足：需要 %1，配额 %3 中剩余 %2。"},
    {u"offline.button.download", u"下载到本地"},
    {u"offline.button.queued", u"等待下载，点击取消"},
    {u"offline.button.downloading", u"下载中，点击暂停"},
    {u"offline.button.paused", u"已暂停，点击继续"},
    {u"offline.button.failed", u"下载失败，点击重试"},
    {u"offline.button.stored", u"已下载到本地"},
    {u"offline.failure.status", u"服务器拒绝提供该文件（HTTP %1）。"},
    {u"offline.failure.integrity", u"下载的文件与服务器的校验值不符，已删除。"},
    {u"offline.failure.answer", u"服务器的应答无法用于下载。"},
    {u"offline.failure.network", u"与服务器的连接中断。"},
    {u"offline.failure.unknown", u"无法保存下载的文件。"},
    {u"offline.directoryUnavailable", u"无法访问所选的下载位置 %1，在它恢复之前使用应用存储。"},
    {u"mediaLibrary.trackAddedToPlaylist", u"已添加到歌单。"},
    {u"mediaLibrary.trackAlreadyInPlaylist", u"这首歌已在该歌单中。"},
    {u"mediaLibrary.noPlaylists", u"还没有自定义歌单。"},
    {u"mediaLibrary.newPlaylist", u"新建歌单"},
    {u"mediaLibrary.playlistName", u"歌单名称"},
    {u"mediaLibrary.create", u"创建"},
    {u"mediaLibrary.playAlbum", u"播放专辑"},
    {u"mediaLibrary.playArtist", u"播放艺术家"},
    {u"mediaLibrary.noTracksInAlbum", u"这个专辑中没有可播放的曲目。"},
    {u"mediaLibrary.noTracksByArtist", u"这个艺术家没有可播放的曲目。"},
    {u"mediaLibrary.unknownAlbum", u"未知专辑"},
    {u"mediaLibrary.title", u"标题"},
    {u"mediaLibrary.genre", u"流派"},
    {u"mediaLibrary.duration", u"时长"},
    {u"mediaLibrary.fileType", u"文件类型"},
    {u"mediaLibrary.averageBitrate", u"平均码率"},
    {u"mediaLibrary.sampleRate", u"采样率"},
    {u"mediaLibrary.path", u"文件路径"},
    {u"mediaLibrary.identifier", u"曲目 ID"},
    {u"mediaLibrary.queue", u"播放队列"},
    {u"mediaLibrary.clearQueue", u"清空队列"},
    {u"mediaLibrary.removeFromQueue", u"从队列移除"},
    {u"mediaLibrary.emptyQueueMessage", u"播放队列还是空的。"},
    {u"mediaLibrary.playPlaylist", u"播放歌单"},
    {u"mediaLibrary.deletePlaylist", u"删除歌单"},
    {u"mediaLibrary.deletePlaylistPrompt", u"确定要删除这个歌单吗？歌曲不会被删除。"},
    {u"mediaLibrary.noPlaylistTracks", u"这个歌单中还没有可播放的曲目。"},
    {u"mediaLibrary.removeFromPlaylist", u"从歌单移除"},
    {u"mediaLibrary.trackCount.one", u"%1 首歌曲"},
    {u"mediaLibrary.trackCount.other", u"%1 首歌曲"},
    {u"mediaLibrary.albumCount.one", u"%1 张专辑"},
    {u"mediaLibrary.albumCount.other", u"%1 张专辑"},
    {u"mediaLibrary.queueSummary.one", u"%1 首歌曲 · 拖动可排序"},
    {u"mediaLibrary.queueSummary.other", u"%1 首歌曲 · 拖动可排序"},
    {u"mediaLibrary.selectedTracks", u"已选 %1 首"},
    {u"mediaLibrary.selectionSummary", u"%1 首歌曲 · 已选 %2 首"},
    {u"mediaLibrary.batchOperationCompleted", u"已完成：%1/%2"},
    {u"mediaLibrary.batchDownloadQueued", u"已加入下载队列：%1/%2"},
    {u"mediaLibrary.batchSkipped", u"，跳过 %1 首"},
    {u"mediaLibrary.batchFailed", u"，失败 %1 首"},
    // player.*: the player screens: layouts, controls, collections and the playback facts.
    {u"player.title", u"播放器"},
    {u"player.nothingPlaying", u"暂无播放"},
    {u"player.nothingPlayingMessage", u"请先从曲目列表选择歌曲。"},
    {u"player.desktopLyrics", u"桌面歌词"},
    {u"player.viewLyrics", u"查看歌词"},
    {u"player.hideQueue", u"隐藏队列"},
    {u"player.showQueue", u"显示队列"},
    {u"player.position", u"播放进度"},
    {u"player.previous", u"上一首"},
    {u"player.next", u"下一首"},
    {u"player.collections", u"收藏与歌单"},
    {u"player.yourCollection", u"我的收藏"},
    {u"player.collectionEmpty", u"收藏曲目以创建你的收藏集。"},
    {u"player.playCollection", u"播放收藏集"},
    {u"player.favoritesSubtitle.one", u"已收藏 %1 首歌曲"},
    {u"player.favoritesSubtitle.other", u"已收藏 %1 首歌曲"},
    {u"player.modeSequential", u"顺序播放"},
    {u"player.modeRepeatOne", u"单曲循环"},
    {u"player.modeShuffle", u"随机播放"},
    {u"player.modeRepeatAll", u"列表循环"},
    {u"player.chipXiaoAi", u"小爱音箱"},
    {u"player.chipXiaoAiDevice", u"小爱音箱: %1"},
    {u"player.chipUnknownFormat", u"未知"},
    {u"player.chipCache", u"缓存 %1"},
    {u"player.chipTranscoding", u"转码"},
    {u"player.chipDirectPlay", u"直接播放"},
    // queue.*: the queue panel (its other texts are the library's).
    {u"queue.nowPlaying", u"正在播放"},
    // sleepTimer.*: the sleep timer's button, sheet and time dialog.
    {u"sleepTimer.title", u"睡眠定时器"},
    {u"sleepTimer.active", u"睡眠定时器已启用"},
    {u"sleepTimer.heading", u"睡眠定时"},
    {u"sleepTimer.remaining", u"剩余 %1"},
    {u"sleepTimer.pauseAfterCurrent", u"当前歌曲播放完后暂停"},
    {u"sleepTimer.waitingForCurrent", u"等待当前歌曲播放完毕"},
    {u"sleepTimer.pauseAfterChapter", u"当前章节播放完后暂停"},
    {u"sleepTimer.waitingForChapter", u"等待当前章节播放完毕"},
    {u"sleepTimer.pauseImmediately", u"立即暂停"},
    {u"sleepTimer.cancelTimer", u"取消定时器"},
    {u"sleepTimer.duration", u"时长"},
    {u"sleepTimer.endTime", u"结束时间"},
    {u"sleepTimer.presetMinutes", u"%1 分钟"},
    {u"sleepTimer.custom", u"自定义"},
    {u"sleepTimer.durationHint", u"时长（分钟）"},
    {u"sleepTimer.minutesUnit", u"分钟"},
    {u"sleepTimer.whenEnds", u"定时结束后"},
    {u"sleepTimer.start", u"启动定时器"},
    {u"sleepTimer.selectEndTimeTitle", u"选择结束时间"},
    {u"sleepTimer.hour", u"小时"},
    {u"sleepTimer.minute", u"分钟"},
    {u"sleepTimer.selectEndTime", u"请选择结束时间。"},
    {u"sleepTimer.durationError", u"请输入大于 0 的时长。"},
    // When a timer chosen by its end time stops: %1 the clock, %2 the time left.
    {u"sleepTimer.endHint", u"将于 %1 停止播放（约 %2后）"},
    {u"sleepTimer.endHintTomorrow", u"将于 次日 %1 停止播放（约 %2后）"},
    {u"sleepTimer.spanMinutes", u"%1 分钟"},
    {u"sleepTimer.spanHours", u"%1 小时 "},
    {u"sleepTimer.spanHoursMinutes", u"%1 小时 %2 分钟"},
    // lyrics.*: the lyrics page and its timing controls.
    {u"lyrics.title", u"歌词"},
    {u"lyrics.noLyrics", u"暂无歌词"},
    {u"lyrics.emptyMessage", u"服务器返回的歌词内容为空。"},
    {u"lyrics.untimed", u"这首歌词没有时间轴，暂不支持随播放进度滚动或点击跳转。"},
    {u"lyrics.calibrate", u"歌词校准"},
    {u"lyrics.offset", u"歌词偏移"},
    {u"lyrics.delay", u"歌词延后 0.5 秒"},
    {u"lyrics.advance", u"歌词提前 0.5 秒"},
    {u"lyrics.done", u"关闭"},
    // The offset label; %1 is the signed offset in seconds.
    {u"lyrics.offsetInSync", u"0.0 秒 · 同步"},
    {u"lyrics.offsetDelayed", u"%1 秒 · 歌词延后"},
    {u"lyrics.offsetEarlier", u"%1 秒 · 歌词提前"},
    // The queue panel.
    {u"queue.reorder", u"上移或下移"},
    {u"queue.moveUp", u"上移"},
    {u"queue.moveDown", u"下移"},
    // The player page.
    {u"player.trackDetails", u"曲目详情"},
    {u"player.showLyrics", u"显示歌词"},
    // Pages, as a screen reader names them.
    {u"page.tracks", u"曲库"},
    {u"page.discover", u"发现"},
    {u"page.folders", u"按目录浏览"},
    {u"page.report", u"听歌报告"},
    // report.*: the music listening report (the report view's own texts are Chinese only).
    {u"report.plays", u"听歌次数"},
    {u"report.listeningDays", u"听歌天数"},
    {u"report.songs", u"歌曲数"},
    {u"report.albums", u"专辑数"},
    {u"report.popularTracks", u"热门歌曲榜"},
    // A ranked track's play count; %1 the count.
    {u"report.playCount", u"%1 次播放"},
    // scrape.*: the metadata scraping workbench and its candidate detail.
    {u"scrape.title", u"匹配元数据"},
    {u"scrape.searchAgain", u"重新搜索"},
    {u"scrape.searching", u"正在搜索候选结果"},
    {u"scrape.searchingMessage", u"正在从元数据来源获取匹配结果。"},
    {u"scrape.noCandidates", u"没有找到合适候选"},
    {u"scrape.noCandidatesMessage", u"可以完善文件名或内嵌标签后再次搜索。"},
    {u"scrape.loadFailed", u"无法获取刮削候选"},
    {u"scrape.currentTrack", u"当前曲目"},
    {u"scrape.trackUnavailable", u"暂时无法读取曲目信息"},
    {u"scrape.searchDetails", u"搜索条件"},
    {u"scrape.searchDetailsHint", u"可修改标题、艺术家和专辑后重新搜索。"},
    {u"scrape.reset", u"重置"},
    {u"scrape.activeSearch", u"当前搜索条件"},
    {u"scrape.savedMetadataSearch", u"正在使用曲目已保存的元数据搜索。"},
    {u"scrape.candidates", u"候选列表"},
    // %1 the number of candidates.
    {u"scrape.candidateCount", u"%1 个候选结果"},
    // %1 the confidence as a whole percentage.
    {u"scrape.confidence", u"置信度 %1%"},
    {u"scrape.candidateDetails", u"候选详情"},
    {u"scrape.reviewHint", u"应用前请检查字段差异，并选择需要更新的字段。"},
    // %1 the number of fields, %2 the provider.
    {u"scrape.applied", u"已从 %2 应用 %1 个字段。"},
    {u"scrape.selectAtLeastOne", u"请至少选择一个要应用的字段。"},
    // %1 the error's text.
    {u"scrape.applyFailed", u"无法应用元数据：%1"},
    {u"scrape.endpointsMissing", u"当前服务器尚未提供元数据刮削接口。"},
    // %1 the provider.
    {u"scrape.provider", u"来源：%1"},
    {u"scrape.sourceLink", u"来源链接"},
    // %1 the number of chosen fields.
    {u"scrape.fieldsSelected", u"已选择 %1 个字段"},
    {u"scrape.clearSelection", u"清空选择"},
    {u"scrape.selectAll", u"全选"},
    {u"scrape.noApplicableFields", u"此候选没有可应用的字段。"},
    {u"scrape.applySelected", u"应用所选字段"},
    {u"scrape.applying", u"正在应用..."},
    {u"scrape.currentValue", u"当前值"},
    {u"scrape.candidateValue", u"候选值"},
    {u"scrape.notSet", u"未设置"},
    {u"scrape.fieldChange", u"%1：%2 \u2192 %3"},
    {u"scrape.field.title", u"标题"},
    {u"scrape.field.artist", u"艺术家"},
    {u"scrape.field.album", u"专辑"},
    {u"scrape.field.albumArtist", u"专辑艺术家"},
    {u"scrape.field.year", u"年份"},
    {u"scrape.field.trackNumber", u"音轨号"},
    {u"scrape.field.discNumber", u"碟片号"},
    {u"scrape.field.genre", u"流派"},
    {u"scrape.field.artworkUrl", u"封面"},
    {u"scrape.field.lyrics", u"歌词"},
    // management.*: the library management page (its catalog card and folder picker are Chinese only).
    {u"management.title", u"音乐管理"},
    {u"management.intro", u"查看服务器曲库状态、扫描音乐目录并配置自动更新。"},
    {u"management.statusTitle", u"曲库状态"},
    {u"management.refresh", u"刷新"},
    {u"management.statusReadFailed", u"无法读取曲库状态"},
    {u"management.musicDirectory", u"音乐目录"},
    {u"management.scannerStatus", u"扫描状态"},
    {u"management.scanning", u"扫描中"},
    {u"management.idle", u"空闲"},
    {u"management.lastScan", u"最后扫描"},
    {u"management.noCompletedScan", u"尚未完成扫描"},
    {u"management.lastScanError", u"最近扫描错误"},
    {u"management.watchTitle", u"自动更新曲库"},
    {u"management.watchDescription", u"监听服务器音乐目录，在文件变化时自动更新曲库。"},
    {u"management.watchReadFailed", u"无法读取自动更新状态"},
    {u"management.watchSwitch", u"自动更新曲库"},
    {u"management.watcherActive", u"监听器运行中"},
    {u"management.watcherInactive", u"监听器未运行"},
    {u"management.watchError", u"自动更新错误"},
    {u"management.watchUpdateFailed", u"无法更新自动更新设置"},
    {u"management.scanTitle", u"扫描音乐库"},
    {u"management.scanDescription", u"扫描服务器配置的音乐目录，发现新增、更新或已移除的音频文件。"},
    {u"management.fullScan", u"全量扫描"},
    {u"management.incrementalScan", u"增量扫描"},
    {u"management.scanningLibrary", u"正在扫描音乐库..."},
    {u"management.scanRequestFailed", u"扫描请求失败"},
    {u"management.latestScanResult", u"本次扫描结果"},
    {u"management.totalTracks", u"曲目总数"},
    {u"management.returnedTracks", u"返回曲目"},
    {u"management.completedAt", u"完成时间"},
    // %1 the number of tracks.
    {u"management.scanCompleted", u"音乐库扫描完成，共 %1 首曲目。"},
    {u"management.scanMissing", u"当前服务器尚未提供曲库扫描接口。"},
    {u"management.scanBusy", u"服务器正在扫描音乐库，请刷新状态后稍后重试。"},
    // %1 the error's text.
    {u"management.scanFailed", u"无法扫描音乐库：%1"},
    {u"management.statusMissing", u"当前服务器尚未提供曲库状态接口。"},
    // %1 the error's text.
    {u"management.statusFailed", u"无法加载曲库状态：%1"},
    {u"management.watchMissing", u"当前服务器尚未提供自动曲库更新接口。"},
    // %1 the error's text.
    {u"management.watchFailed", u"无法加载自动更新状态：%1"},
    // A date and time as QDateTime::toString writes it in this language.
    {u"management.dateTimePattern", u"yyyy年M月d日 HH:mm"},
    // about.*: the about page and its release check; support.*: the support page.
    {u"about.title", u"关于弦栖"},
    // %1 the version.
    {u"about.version", u"版本 %1"},
    {u"about.tagline", u"你的个人音乐空间。"},
    {u"about.checkUpdates", u"检查更新"},
    {u"about.checkUpdatesSubtitle", u"从 GitHub 查询弦栖最新正式版本。"},
    {u"about.latest", u"当前已经是最新版本。"},
    {u"about.checkFailed", u"检查更新失败，请稍后重试。"},
    {u"about.noUpdateCheck", u"此版本不提供检查更新。"},
    {u"about.updateTitle", u"发现新版本"},
    // %1 the new version.
    {u"about.updateText", u"弦栖 %1 已发布。"},
    {u"about.openDownload", u"前往下载"},
    {u"about.releasePage", u"发布页面"},
    {u"about.openLinkFailed", u"无法打开链接。"},
    // %1 the exported file.
    {u"about.exportVerified", u"诊断日志已导出到 %1，并确认包含应用诊断记录。"},
    {u"about.exportUnverified", u"诊断日志已导出到 %1，但应用诊断不可用；文件中已写明原因。"},
    {u"support.title", u"支持作者"},
    {u"support.intro", u"如果弦栖对你有所帮助，欢迎扫描下方赞赏码支持作者。"},
    {u"support.thanks", u"感谢你对弦栖的支持。"},
    // settings.*: the settings page; lyricsSettings.*: its lyrics section.
    {u"settings.title", u"服务器设置"},
    // %1 the setting's title.
    {u"settings.helpFor", u"%1的说明"},
    {u"settings.configFailed", u"无法加载服务器设置：%1"},
    {u"settings.preferencesFailed", u"加载歌词设置失败：%1"},
    {u"settings.saveFailed", u"保存歌词设置失败：%1"},
    {u"settings.app", u"应用"},
    {u"settings.aboutHelp", u"版本、致谢和应用信息"},
    {u"settings.backgroundProtection", u"后台播放保护"},
    {u"settings.backgroundProtectionHelp", u"播放中从主页面返回时，自动转入后台并保留通知栏播放进度，不再弹出退出确认。"},
    {u"settings.foldersHelp", u"在导航中增加“按目录浏览”，以曲库为第一层，逐级浏览挂载目录与文件夹。"},
    {u"settings.capability.title", u"桌面歌词"},
    {u"settings.capability.failed", u"无法加载桌面歌词能力：%1"},
    {u"settings.capability.systemOverlay", u"系统悬浮窗"},
    {u"settings.capability.transparentWindow", u"透明窗口"},
    {u"settings.capability.clickThrough", u"鼠标穿透"},
    {u"settings.capability.lockPosition", u"锁定位置"},
    {u"settings.capability.runtimePermission", u"运行时权限"},
    {u"settings.capability.supported", u"支持"},
    {u"settings.capability.notSupported", u"不支持"},
    {u"settings.capability.required", u"需要"},
    {u"settings.capability.notRequired", u"不需要"},
    {u"lyricsSettings.title", u"歌词设置"},
    {u"lyricsSettings.wordByWordGroup", u"逐字歌词功能"},
    {u"lyricsSettings.colorsGroup", u"歌词颜色"},
    {u"lyricsSettings.layoutGroup", u"显示与布局"},
    {u"lyricsSettings.opacity", u"桌面歌词背景透明度"},
    {u"lyricsSettings.inAppBaseColor", u"应用内歌词底色"},
    {u"lyricsSettings.desktopBaseColor", u"桌面歌词底色"},
    {u"lyricsSettings.wordByWord", u"开启逐字歌词"},
    {u"lyricsSettings.desktopWordByWord", u"桌面逐字歌词"},
    {u"lyricsSettings.desktopWordByWordHelp", u"桌面歌词使用逐字颜色显示当前演唱进度。"},
    {u"lyricsSettings.synthesize", u"无逐字歌词时使用算法模拟"},
    {u"lyricsSettings.synthesizeHelp", u"实验性功能：根据每句时长与字数估算逐字进度，可能存在较大误差，请谨慎开启。"},
    {u"lyricsSettings.inAppWordColor", u"应用内逐字歌词颜色"},
    {u"lyricsSettings.desktopWordColor", u"桌面逐字歌词颜色"},
    {u"lyricsSettings.customColor", u"ARGB 自定义颜色"},
    {u"lyricsSettings.colorWhite", u"白色"},
    {u"lyricsSettings.colorCyan", u"青色"},
    {u"lyricsSettings.colorYellow", u"黄色"},
    {u"lyricsSettings.colorRed", u"红色"},
    {u"lyricsSettings.colorPurple", u"紫色"},
    {u"lyricsSettings.invalidColor", u"请输入 8 位 ARGB 颜色值，例如 #FFFFFFFF。"},
    {u"lyricsSettings.inAppFontSize", u"应用内歌词字号"},
    {u"lyricsSettings.desktopFontSize", u"桌面歌词字号"},
    {u"lyricsSettings.desktopAlignment", u"桌面歌词对齐"},
    {u"lyricsSettings.inAppAlignment", u"应用内歌词对齐"},
    {u"lyricsSettings.desktopLines", u"桌面歌词行数"},
    {u"lyricsSettings.singleLine", u"单行"},
    {u"lyricsSettings.doubleLine", u"双行"},
    {u"lyricsSettings.playerLines", u"播放页歌词行数"},
    {u"lyricsSettings.oneLine", u"1 行"},
    {u"lyricsSettings.twoLines", u"2 行"},
    {u"lyricsSettings.threeLines", u"3 行"},
    {u"lyricsSettings.keepAwake", u"歌词页面屏幕常亮"},
    {u"lyricsSettings.keepAwakeHelp", u"打开详细歌词页面时不自动锁屏。"},
    {u"lyricsSettings.resetPosition", u"打开时重置桌面歌词位置"},
    {u"lyricsSettings.resetPositionHelp", u"每次显示时恢复到默认位置。"},
    {u"lyricsSettings.lockPosition", u"锁定位置"},
    {u"lyricsSettings.alignLeft", u"歌词左对齐"},
    {u"lyricsSettings.alignCenter", u"歌词居中对齐"},
    {u"lyricsSettings.alignRight", u"歌词右对齐"},
    {u"lyricsSettings.alignSplit", u"歌词左右分栏对齐"},
    // cast.*: what the output device sheet says of the active remote (its other texts are Chinese only).
    {u"cast.remoteUnresponsive", u"设备无响应：它已有一段时间没有回应，可以断开连接。"},
    {u"cast.remoteUnresponsiveBadge", u"设备无响应"},
    {u"cast.remoteStalled", u"设备显示正在播放，却一直停在 0:00：它可能无法访问服务器地址。"},
};

// Copies a source array into a hash, so that a lookup does not walk several hundred rows. The
// array is taken by reference to keep its length in the type: N is deduced, and a row added to a
// table needs no count changed elsewhere.
template <std::size_t N>
QHash<QString, QString> makeTable(const TableRow (&rows)[N])
{
    // Keys and values are owned QStrings, so the finished table does not depend on the views it
    // was made from.
    QHash<QString, QString> table;
    // Room for the rows is made once, which spares the hash from growing and rehashing while it is
    // filled.
    table.reserve(qsizetype(N));
    // insert() replaces the value of a key that is already there, so if a key stood twice in a
    // table the later row would win without a message.
    for (const auto& row : rows)
        table.insert(row.key.toString(), row.text.toString());
    // Handed to the AppLocalizations constructor, which moves it into the language object.
    return table;
}

// The active language object, or null until something chooses one. It only receives addresses of
// the two objects in forLanguage(), so it owns nothing, and once set it does not become null
// again. It is atomic because of() may be called from several threads while another switches the
// language; a reader gets either the old object or the new one, both fully built.
std::atomic<const AppLocalizations*> g_current{nullptr};
// Replaces the system's language list when it is set; empty means QLocale is asked. Unlike
// g_current it is a plain object without a lock, so it has to be installed before other threads
// can reach of() or chooseFromSystem().
std::function<QStringList()> g_systemLanguagesSource;

// The one place where the preference list is obtained, shared by the first of() and by
// chooseFromSystem(), so both follow an installed source. The list runs from the most to the least
// wanted language.
QStringList systemPreferredLanguages()
{
    // An installed source is taken at its word: if it returns an empty list, QLocale is not asked
    // after all, and resolveAppLanguage() ends at English. Without a source, the names come from
    // QLocale as tags such as "zh-Hans-CN".
    return g_systemLanguagesSource ? g_systemLanguagesSource() : QLocale::system().uiLanguages();
}

// Stores `next` as the active localisation; true when that changed it.
bool exchangeCurrent(const AppLocalizations* next)
{
    // Storing and reading the old value is one atomic step: when two threads switch to the same
    // language at once, only one of them sees a change and announces it. Comparing addresses is
    // enough, because forLanguage() has exactly one object per language. The first store replaces
    // null and so counts as a change too.
    return g_current.exchange(next) != next;
}

} // namespace

// Finds the supported language in a locale name by its first part alone; region, script, encoding
// and modifier play no role. "zh-Hant-TW" and "zh_CN.UTF-8" both give Chinese, "en" gives English.
// "fr-FR", "C" and an empty name give nothing, and the caller decides what that means:
// resolveAppLanguage() tries its next entry, lookupAppLocalizations() throws.
std::optional<AppLanguage> appLanguageOfLocale(QStringView localeName)
{
    // The language subtag ends at the first separator of a BCP 47 tag or a POSIX
    // locale name. Replacing deprecated codes ("iw", "in", ...) is left out: none
    // of those replacements yields "en" or "zh".
    qsizetype end = 0;
    // Stops at the end of the name when there is no separator, so for a bare "en" the whole name
    // is the language. An empty name does not enter the loop and leaves end at 0.
    while (end < localeName.size()) {
        // Looking at single UTF-16 units is enough, since the separators and the two wanted codes
        // are ASCII.
        const QChar ch = localeName[end];
        // "-" divides the parts of a BCP 47 tag. The others come from POSIX names: "_" before the
        // region, "." before the encoding and "@" before a modifier, as in "en_US.UTF-8" or
        // "en@quot". Without the last two, a name with no region such as "en.UTF-8" would be
        // compared as a whole and not be recognised.
        if (ch == u'-' || ch == u'_' || ch == u'.' || ch == u'@')
            break;
        // After the loop, end is the length of the language part: 2 for "en_US", 1 for "C.UTF-8",
        // 0 for a name that starts with a separator.
        ++end;
    }
    // Still a view into the caller's characters; nothing is copied, and it is not used after this
    // function returns. first(end) needs end to be at most the size, which the loop condition
    // ensures.
    const QStringView language = localeName.first(end);
    // The whole part must match, not just its beginning: "EN-gb" is English, but the three-letter
    // "eng" or "enm" is not.
    if (language.compare(u"en", Qt::CaseInsensitive) == 0)
        return AppLanguage::english;
    // Simplified and traditional Chinese are not told apart, since there is a single Chinese
    // table.
    if (language.compare(u"zh", Qt::CaseInsensitive) == 0)
        return AppLanguage::chinese;
    // Kept distinct from English on purpose of the callers: a default returned here would make
    // resolveAppLanguage() stop at the first foreign entry and miss a supported one further down.
    return std::nullopt;
}

// Makes the key of a text that depends on a number, to be passed to text(). It does not look the
// key up, so the base key must have both a ".one" and a ".other" row; if one is missing, the
// failure appears only for the counts that need it.
QString countedKey(QStringView key, qint64 count)
{
    // Only exactly 1 is singular; 0 and negative counts take ".other". For
    // "mediaLibrary.trackCount", 1 leads to "%1 track" and 0 or 5 to "%1 tracks". The number
    // itself is not filled in here; the caller still passes it to arg().
    return key.toString() + (count == 1 ? QStringLiteral(".one") : QStringLiteral(".other"));
}

// Picks the first entry of the preference list that has a table. With "fr-FR", "zh-CN", "en-US"
// the French entry is passed over and Chinese is chosen, although English is on the list as well,
// because the order of the list decides.
AppLanguage resolveAppLanguage(const QStringList& preferredLanguages)
{
    // Order matters: walking from the front respects the user's ranking.
    for (const QString& name : preferredLanguages) {
        // An unknown or empty entry only moves the search on and does not end it.
        if (const auto language = appLanguageOfLocale(name))
            return *language;
    }
    // Reached for an empty list and for one without a supported language, so this function has an
    // answer for every input, unlike lookupAppLocalizations().
    return AppLanguage::english;
}

// Takes the name and the table by value and moves them in, so a table fresh from makeTable() is
// not copied again. Nothing in this class changes the table afterwards, which is what lets several
// threads read one object without a lock.
AppLocalizations::AppLocalizations(AppLanguage language, QString localeName, Table texts)
    : m_language(language), m_localeName(std::move(localeName)), m_texts(std::move(texts))
{
}

// Tells whether text() would succeed for this key in this language. It is the way to test a key
// that is put together at run time, such as one with a reason or field name at its end, without
// catching an exception.
bool AppLocalizations::hasText(QStringView key) const
{
    // The hash is keyed by QString, so the view is first turned into one; this allocates on each
    // call, as it does in text().
    return m_texts.contains(key.toString());
}

// Returns the text of a key in this object's language, with its %1 markers still in place for the
// caller to fill. A missing key throws rather than giving an empty string or the key itself, so it
// shows up at the first use instead of as a gap on the screen. When a text takes several values,
// one arg(a, b) call is the better choice: in arg(a).arg(b), a first value that itself contains
// "%2" would have that part replaced by the second.
QString AppLocalizations::text(QStringView key) const
{
    // A find rather than operator[] or value(): those give an empty string for a missing key,
    // which could not be told from a row whose text is empty.
    const auto it = m_texts.constFind(key.toString());
    // The message names the key but not the language; when a key exists in only one table, the
    // current language explains why it fails for some users and not for others.
    if (it == m_texts.cend())
        throw ArgumentError(QStringLiteral("Unknown localisation key \"%1\"").arg(key));
    // The returned QString shares its characters with the table and detaches when it is changed,
    // so a caller can edit its copy, as ApiErrorL10n does when it appends the status, without
    // touching the table.
    return *it;
}

// Lets a caller compare the languages: a key in one list and not in the other is one for which
// text() throws after a switch.
QStringList AppLocalizations::keys() const
{
    // The order is that of the hash, not of the source table, and may differ between runs; sort
    // the list or put it in a set before comparing it.
    return m_texts.keys();
}

// The active language object, chosen on first use if nothing has set one. The reference stays
// valid until the program ends, but it stays with the language it was taken for: code that keeps
// it across a setCurrent() goes on reading the old language, so call of() again after a change. It
// is also the default argument of the ApiErrorL10n functions, evaluated at each call.
const AppLocalizations& AppLocalizations::of()
{
    // The usual path once a language is set: one atomic read, with no system query and no parsing
    // of names.
    if (const auto* current = g_current.load())
        return *current;
    // Worked out before anything is stored, so several threads may do this at once on first use.
    // That costs repeated work but no more, since forLanguage() hands each of them the same
    // objects. The preferences are read here only for the first choice; later changes of the
    // system's list need chooseFromSystem().
    const auto* chosen = &forLanguage(resolveAppLanguage(systemPreferredLanguages()));
    // The exchange below succeeds only while g_current is still null. When it fails, it writes the
    // pointer it found into this variable, which is then not null. A plain store could overwrite a
    // language that setCurrent() had set in the meantime: if the system says English and another
    // thread sets Chinese between the load and the exchange, Chinese is kept and returned.
    const AppLocalizations* expected = nullptr;
    // Another thread may have chosen first; its choice stands.
    if (!g_current.compare_exchange_strong(expected, chosen))
        return *expected;
    // This thread's choice is now the active one. No change is announced, because no language was
    // active before it that a screen could have shown.
    return *chosen;
}

// Gives the one object of a language without making it active, so a text can be read in a given
// language whatever the user has chosen. Having a single object per language is a rule others lean
// on: exchangeCurrent() recognises a change by comparing addresses.
const AppLocalizations& AppLocalizations::forLanguage(AppLanguage language)
{
    // A function-local static is built on the first call, and the language guarantees that this
    // happens once even when threads arrive together. The first call builds both tables, whichever
    // language it asks for, so it is the costly one; later calls only pick a reference.
    static const AppLocalizationsEn english;
    // Being static, both objects outlive a language switch, so references given out earlier do not
    // dangle when g_current moves to the other one.
    static const AppLocalizationsZh chinese;
    // The two objects have different classes, and the conditional operator needs one common type;
    // the casts to the base give it that and keep the result a reference. A value other than
    // chinese yields English.
    return language == AppLanguage::chinese ? static_cast<const AppLocalizations&>(chinese)
                                            : static_cast<const AppLocalizations&>(english);
}

// Makes a language active for the callers of of() that come after it. Setting the one that is
// already active does nothing visible.
void AppLocalizations::setCurrent(AppLanguage language)
{
    // The new pointer is stored before the announcement, so a listener that reads its texts again
    // through of() already gets the new language. Announced the other way round, it would fetch
    // the old texts and keep them. The first call counts as a change when nothing was chosen yet,
    // even if of() would have picked the same language.
    if (exchangeCurrent(&forLanguage(language)))
        AppLocalizationsQml::announceLanguageChange();
}

// Drops the current choice in favour of the system's preferences, read afresh. This is the call to
// make when those preferences changed or when the user goes back from a fixed language to the
// system's.
void AppLocalizations::chooseFromSystem()
{
    // Goes through setCurrent(), so a preference list that still leads to the active language
    // causes no announcement.
    setCurrent(resolveAppLanguage(systemPreferredLanguages()));
}

// Installs the function that supplies the preference list in place of QLocale; an empty function
// brings QLocale back. It only changes where the next decision gets its list: if a language is
// already active it stays so, and chooseFromSystem() has to follow for the new source to take
// effect.
void AppLocalizations::setSystemLanguagesSource(std::function<QStringList()> source)
{
    // The function is kept until it is replaced, and it is called at each decision rather than
    // once, so whatever it captures must live that long.
    g_systemLanguagesSource = std::move(source);
}

// Ties the English table to its enum value and locale name. The hash is built here, so each
// further object of this class would hold its own copy of the table; forLanguage() keeps the one
// that the rest of the code shares.
AppLocalizationsEn::AppLocalizationsEn()
    : AppLocalizations(AppLanguage::english, QStringLiteral("en"), makeTable(kEnglishTexts))
{
}

// The counterpart for Chinese. Its name is the bare "zh", without a script or region, which
// appLanguageOfLocale() reads back as the same language. A further language would need its own
// table and class like this one, and also a branch in appLanguageOfLocale() and in forLanguage().
AppLocalizationsZh::AppLocalizationsZh()
    : AppLocalizations(AppLanguage::chinese, QStringLiteral("zh"), makeTable(kChineseTexts))
{
}

// The strict way from a locale name to its texts, for a caller that names one locale and wants to
// know if it is unsupported. "zh-CN" gives the Chinese object; "fr" throws here, whereas
// resolveAppLanguage() would give English for it. The active language is neither read nor changed.
const AppLocalizations& lookupAppLocalizations(QStringView locale)
{
    // The same parser as for the system's list, so a name accepted there is accepted here,
    // whatever its region or letter case.
    const auto language = appLanguageOfLocale(locale);
    // An empty name ends here too, since it has no language part. The message quotes the name as
    // it was passed, not the part that was compared.
    if (!language)
        throw ArgumentError(QStringLiteral("Unsupported locale \"%1\"").arg(locale));
    // The shared object, not a new one, so the reference may be kept for the life of the program.
    return AppLocalizations::forLanguage(*language);
}

} // namespace velorune
