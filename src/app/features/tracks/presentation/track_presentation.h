#pragma once

// What every view that lists tracks shows of a track: the duration text,
// the artist and detail lines, the artwork address and its placeholder, and
// the entries of the per-track menu with their enable rules.

#include "features/tracks/domain/track.h"
#include "features/tracks/domain/track_initials.h"
#include "features/tracks/domain/track_sorting.h"

#include <QList>
#include <QString>

#include <optional>

namespace velorune {

class AppLocalizations;

// "m:ss" with no hour part (3600 s reads "60:00"); "" for none or negative.
QString formatTrackDuration(std::optional<qint64> seconds);

// The artist or album is present and not blank.
bool hasArtistName(const Track& track);
bool hasAlbumName(const Track& track);

// The display artist, then " · " and the trimmed album when asked and present.
QString trackArtistLine(const Track& track, bool showAlbum, const AppLocalizations& l10n);
// The duration and the genres joined with " · "; "" when there is neither.
QString trackDetailLine(const Track& track);

// Artwork is fetched in three sizes only, so near sizes share a cached file.
int trackArtworkBucket(double size, double devicePixelRatio);
// base (trailing slashes dropped) + "/api/v1/tracks/<id>/artwork?size=<bucket>",
// with the media access token; used unchanged when it is not a valid URL.
// Empty (no artwork) for an id no path segment can carry ("", "." or "..").
QString trackArtworkUrl(const QString& serverBaseUrl, const QString& trackId, int bucket);

// The placeholder's text: the trimmed album when there is one, else the
// display title.
QString trackArtworkPlaceholderText(const Track& track, const AppLocalizations& l10n);
// Which colour pair the placeholder takes: the sum of the text's UTF-16 code
// units modulo 3 (0 primary, 1 secondary, 2 tertiary container colours).
int trackArtworkPlaceholderTone(const QString& text);
// The first code unit of the text in upper case, "♪" for an empty text.
QString trackArtworkPlaceholderInitial(const QString& text);

enum class TrackMenuAction {
    playNow,
    playNext,
    addToQueue,
    addToPlaylist,
    viewAlbum,
    viewArtist,
    information,
    toggleFavorite,
    lyrics,
    scrape,
    editMetadata,
    hideFromLibrary,
    download,
    deleteDownload,
    pushToXiaoAi,
};

QString toName(TrackMenuAction action);
std::optional<TrackMenuAction> trackMenuActionFromName(const QString& name);

struct TrackMenuEntry {
    TrackMenuAction action;
    QString icon; // an icon name of the icon font
    QString label;
    bool enabled = true;
    bool dividerBefore = false; // a divider is drawn above the entry

    bool operator==(const TrackMenuEntry&) const = default;
};

// Where the track's permanent download stands, as the menu tells it.
enum class TrackDownloadState { none, running, stored };

struct TrackMenuOptions {
    bool isFavorite = false;
    // The download button sits beside the menu; the Download entry is left out.
    bool showDownloadButton = false;
    // The screen can delete the local download: the entry is listed.
    bool canDeleteDownload = false;
    TrackDownloadState download = TrackDownloadState::none;
};

// The menu's entries in order, built each time the menu opens.
QList<TrackMenuEntry> trackMenuEntries(const Track& track, const TrackMenuOptions& options,
                                       const AppLocalizations& l10n);

// One letter of the initials rail: its resolved jump target, or none when
// the server gave no entry for it (the letter is disabled).
struct TrackInitialRailItem {
    QString letter;
    std::optional<TrackInitialCount> anchor;

    bool operator==(const TrackInitialRailItem&) const = default;
};

// Every letter of the rail's alphabet, in the rail's direction.
QList<TrackInitialRailItem> trackInitialRailItems(const QList<TrackInitialCount>& initials, bool descending);

// The sort labels: "Song title", "Artist", "Album", "Date added"; "Ascending",
// "Descending"; the button reads "Sort：<field>" (a full-width colon in both
// languages).
QString trackSortFieldLabel(TrackSortField field, const AppLocalizations& l10n);
QString trackSortDirectionLabel(TrackSortDirection direction, const AppLocalizations& l10n);
QString trackSortButtonLabel(TrackSortField field, const AppLocalizations& l10n);

// A lyric snippet of the server cleaned for display: time and info tags
// dropped, line breaks as " / ", runs of blanks and ellipses made single,
// slashes and blanks trimmed at both ends.
QString cleanLyricSnippet(const QString& text);
// The snippet as Qt's styled text: every piece HTML-escaped, the parts the
// server marked (<mark>...</mark>, any case, across lines) in bold in
// `highlightColor`; the marker tags themselves never shown.
QString highlightedLyricSnippet(const QString& text, const QString& highlightColor);

} // namespace velorune
