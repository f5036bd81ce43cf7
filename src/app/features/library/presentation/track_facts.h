#pragma once

// The facts the track details page lists about one track, each as the text
// shown for it ("-" for a missing value).

#include "features/tracks/domain/track.h"

#include <QList>
#include <QString>

#include <optional>

namespace velorune {

class AppLocalizations;

// 44100 Hz reads "44.1 kHz", 48000 Hz "48 kHz"; none for a missing or
// non-positive rate. (The player screens write rates the same way; this
// layer may not include theirs.)
std::optional<QString> trackSampleRateLabel(std::optional<qint64> hertz);

// The duration as m:ss, or "-".
QString trackDurationLabel(std::optional<qint64> seconds);
// The trimmed extension in upper case ("flac" reads "FLAC"), or "-".
QString trackFileTypeLabel(const std::optional<QString>& extension);
// size × 8 ÷ duration ÷ 1000, rounded half away from zero, and " kbps"; "-"
// without a positive size and duration, and for a track cut from a CUE sheet
// (its file size covers the whole sheet, not the track).
QString trackAverageBitrateLabel(const Track& track);
// The trimmed path, else the trimmed file name, else "-".
QString trackPathLabel(const Track& track);

struct TrackFactRow {
    QString key;   // title, artist, album, genre, duration, fileType, averageBitrate, sampleRate, path, identifier
    QString icon;  // an icon name of the icon font
    QString label;
    QString value;
    // What a tap opens: "viewArtist", "viewAlbum", or "" (not tappable).
    QString action;

    bool operator==(const TrackFactRow&) const = default;
};

// Every row in order; the sample rate row is left out when the track has no
// positive rate.
QList<TrackFactRow> trackFactRows(const Track& track, const AppLocalizations& l10n);

} // namespace velorune
