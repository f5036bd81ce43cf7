/*
 * Formats a track's fields as display text and assembles them into the ordered rows of the details
 * page. Each label function handles its own missing or unusable input, mostly by returning kDash,
 * so trackFactRows() can append rows without checking first. The sample rate label returns an
 * empty optional instead, and that decides whether its row exists.
 */
#include "features/library/presentation/track_facts.h"

#include "features/tracks/presentation/track_presentation.h"
#include "l10n/app_localizations.h"
#include "l10n/media_library_strings.h"
#include "l10n/track_l10n.h"

#include <cmath>

namespace velorune {

namespace {

const QString kDash = QStringLiteral("-");

} // namespace

std::optional<QString> trackSampleRateLabel(std::optional<qint64> hertz)
{
    if (!hertz || *hertz <= 0)
        return std::nullopt;
    // Only whole multiples of 1000 drop the decimal: 96000 gives "96", while 11025 is rounded to
    // one decimal and gives "11.0".
    const QString number = *hertz % 1000 == 0 ? QString::number(*hertz / 1000)
                                               : QString::number(double(*hertz) / 1000.0, 'f', 1);
    return number + QStringLiteral(" kHz");
}

QString trackDurationLabel(std::optional<qint64> seconds)
{
    // An empty result from formatTrackDuration() is what marks a duration as not showable.
    const QString text = formatTrackDuration(seconds);
    return text.isEmpty() ? kDash : text;
}

QString trackFileTypeLabel(const std::optional<QString>& extension)
{
    // Trimming comes before the empty test, so an extension of spaces alone also gives the dash.
    const QString trimmed = extension ? extension->trimmed() : QString();
    return trimmed.isEmpty() ? kDash : trimmed.toUpper();
}

QString trackAverageBitrateLabel(const Track& track)
{
    // Either CUE field is enough to rule out a bitrate, even if size and duration are both known.
    if (track.cueOffsetMs || track.cueDurationMs)
        return kDash;
    // Also keeps the division below from meeting a zero duration.
    if (!track.sizeBytes || !track.durationSeconds || *track.sizeBytes <= 0 || *track.durationSeconds <= 0)
        return kDash;
    // Computed in double so the fraction survives until rounding: 5,000,000 bytes over 240 seconds
    // is 166.67, shown as "167 kbps", where integer division would give 166.
    const double kbps = double(*track.sizeBytes) * 8.0 / double(*track.durationSeconds) / 1000.0;
    return QString::number(qint64(std::round(kbps))) + QStringLiteral(" kbps");
}

QString trackPathLabel(const Track& track)
{
    const QString path = track.path ? track.path->trimmed() : QString();
    if (!path.isEmpty())
        return path;
    const QString fileName = track.fileName ? track.fileName->trimmed() : QString();
    return fileName.isEmpty() ? kDash : fileName;
}

// Yields ten rows, or nine without a sample rate. The path is then at index 7 instead of 8, so
// find a row by its key, not its index. The identifier row has to stay last, because the page
// model's isLast role looks for that key.
QList<TrackFactRow> trackFactRows(const Track& track, const AppLocalizations& l10n)
{
    const MediaLibraryStrings texts(l10n);
    QList<TrackFactRow> rows;
    rows.append({QStringLiteral("title"), QStringLiteral("music_note"), texts.title(), TrackL10n::localizedTitle(track, l10n),
                 {}});
    // The artist text is filled in either way, but the row becomes tappable only when the track
    // really has an artist name.
    rows.append({QStringLiteral("artist"), QStringLiteral("person"), texts.sortByArtist(),
                 TrackL10n::localizedArtist(track, l10n),
                 hasArtistName(track) ? QStringLiteral("viewArtist") : QString()});
    // Both choices use the same test, so the unknown-album text never comes with a viewAlbum
    // action, and the optional album is read only when it holds a name.
    rows.append({QStringLiteral("album"), QStringLiteral("album"), texts.sortByAlbum(),
                 hasAlbumName(track) ? track.album->trimmed() : texts.unknownAlbum(),
                 hasAlbumName(track) ? QStringLiteral("viewAlbum") : QString()});
    rows.append({QStringLiteral("genre"), QStringLiteral("category"), texts.genre(),
                 track.genres.isEmpty() ? kDash : track.genres.join(QStringLiteral(" \u00B7 ")), {}});
    rows.append({QStringLiteral("duration"), QStringLiteral("schedule"), texts.duration(),
                 trackDurationLabel(track.durationSeconds), {}});
    rows.append({QStringLiteral("fileType"), QStringLiteral("audio_file"), texts.fileType(),
                 trackFileTypeLabel(track.extension), {}});
    rows.append({QStringLiteral("averageBitrate"), QStringLiteral("equalizer"), texts.averageBitrate(),
                 trackAverageBitrateLabel(track), {}});
    if (const std::optional<QString> rate = trackSampleRateLabel(track.sampleRateHz))
        rows.append({QStringLiteral("sampleRate"), QStringLiteral("speed"), texts.sampleRate(), *rate, {}});
    rows.append({QStringLiteral("path"), QStringLiteral("folder"), texts.path(), trackPathLabel(track), {}});
    rows.append({QStringLiteral("identifier"), QStringLiteral("tag"), texts.identifier(), track.id, {}});
    return rows;
}

} // namespace velorune
