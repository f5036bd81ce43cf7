#pragma once

#include "l10n/app_localizations.h"

#include <QString>

#include <concepts>
#include <optional>

namespace velorune {

// A record with a `title` text, such as the track record.
template <typename T>
concept HasTrackTitle = requires(const T& track) {
    { track.title } -> std::convertible_to<QString>;
};

// A record with an optional `artist` text, such as the track record.
template <typename T>
concept HasTrackArtist = requires(const T& track) {
    { track.artist } -> std::convertible_to<std::optional<QString>>;
};

// Display texts of a track's title and artist, with localised placeholders.
struct TrackL10n final {
    TrackL10n() = delete;

    // The title as stored, unless it is blank or the reader's own "Untitled
    // track" (both after trimming): then the localised placeholder.
    static QString localizedTitle(const QString& title,
                                  const AppLocalizations& l10n = AppLocalizations::of());
    // The artist as stored, unless it is absent or blank: then "Unknown artist".
    static QString localizedArtist(const std::optional<QString>& artist,
                                   const AppLocalizations& l10n = AppLocalizations::of());

    template <HasTrackTitle Track>
    static QString localizedTitle(const Track& track,
                                  const AppLocalizations& l10n = AppLocalizations::of())
    {
        return localizedTitle(QString(track.title), l10n);
    }

    template <HasTrackArtist Track>
    static QString localizedArtist(const Track& track,
                                   const AppLocalizations& l10n = AppLocalizations::of())
    {
        return localizedArtist(std::optional<QString>(track.artist), l10n);
    }
};

} // namespace velorune
