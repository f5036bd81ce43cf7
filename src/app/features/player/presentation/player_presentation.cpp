/*
 * Turns playback state, durations and page locations into the texts, fractions, sizes and
 * addresses that player views draw. Apart from ShownProgress, which remembers what it last
 * reported, the functions here keep no state of their own. Durations arrive in microseconds and
 * are cut to whole seconds for texts and to whole milliseconds for fractions and slider values.
 * The slider functions belong together: the maximum bounds the buffered mark and the seek target,
 * and the value is clamped to the same duration.
 */
#include "features/player/presentation/player_presentation.h"

#include "core/config/server_url.h"
#include "core/network/media_access_token.h"
#include "core/routing/route_table.h"
#include "core/util/errors.h"

#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

namespace velorune {
namespace {

// A remainder that never goes below zero, for negative durations.
qint64 floorMod(qint64 value, qint64 divisor)
{
    // In C++ the remainder takes the sign of the dividend, so -5 % 60 is -5 and comes back as 55.
    // The divisor must be positive.
    const qint64 rest = value % divisor;
    return rest < 0 ? rest + divisor : rest;
}

QString twoDigits(qint64 value)
{
    // Pads to at least two places, so 7 gives "07"; longer numbers stay whole.
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

qint64 wholeSeconds(std::chrono::microseconds duration)
{
    // The cast cuts toward zero: 59.9 s counts as 59.
    return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

bool sameText(const std::optional<QString>& a, const std::optional<QString>& b)
{
    // Once both agree on having a value, a set `a` means `b` may be read too. A missing text and
    // an empty one count as different.
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

} // namespace

QString formatPlaybackTime(std::chrono::microseconds duration)
{
    const qint64 seconds = wholeSeconds(duration);
    // 3725 s splits into 1 hour, 125 / 60 = 2 minutes and 5 seconds, shown as "1:02:05".
    const qint64 hours = seconds / 3600;
    const qint64 minutes = floorMod(seconds, 3600) / 60;
    const qint64 rest = floorMod(seconds, 60);
    // Minutes stay unpadded below an hour, so 65 s reads "1:05".
    if (hours == 0)
        return QString::number(minutes) + QLatin1Char(':') + twoDigits(rest);
    return QString::number(hours) + QLatin1Char(':') + twoDigits(minutes) + QLatin1Char(':') + twoDigits(rest);
}

std::optional<QString> formatSampleRate(std::optional<qint64> hz)
{
    if (!hz || *hz <= 0)
        return std::nullopt;
    const double khz = double(*hz) / 1000.0;
    // 48000 Hz divides evenly and prints as "48"; 44100 Hz leaves a fraction and prints with one
    // decimal as "44.1".
    const QString number = std::floor(khz) == khz ? QString::number(*hz / 1000) : QString::number(khz, 'f', 1);
    return number + QStringLiteral(" kHz");
}

QString formatCacheDuration(std::chrono::microseconds duration)
{
    // 359999 s is 99:59:59. Negative lengths become 0 here, so the plain remainders below need no
    // floorMod.
    const qint64 seconds = std::clamp<qint64>(wholeSeconds(duration), 0, 359999);
    const qint64 hours = seconds / 3600;
    const qint64 minutes = (seconds % 3600) / 60;
    const qint64 rest = seconds % 60;
    // Minutes are padded here, unlike in formatPlaybackTime: 65 s reads "01:05".
    if (hours == 0)
        return twoDigits(minutes) + QLatin1Char(':') + twoDigits(rest);
    return QString::number(hours) + QLatin1Char(':') + twoDigits(minutes) + QLatin1Char(':') + twoDigits(rest);
}

QStringList playbackInfoChipLabels(const PlaybackInfoChipsInput& input, const AppLocalizations& l10n)
{
    // The format chip and the last one, transcoding or direct play, are always present; the others
    // appear only when their input has something to show.
    QStringList labels;
    if (input.xiaoAiActive) {
        const bool named = input.xiaoAiDeviceName && !input.xiaoAiDeviceName->isEmpty();
        if (named)
            labels << l10n.text(u"player.chipXiaoAiDevice").arg(*input.xiaoAiDeviceName);
        else
            labels << l10n.text(u"player.chipXiaoAi");
    }
    // Trimming first makes a format of blanks count as unknown.
    QString format = input.audioFormat ? input.audioFormat->trimmed() : QString();
    if (format.isEmpty())
        format = l10n.text(u"player.chipUnknownFormat");
    labels << format.toUpper();
    if (const auto rate = formatSampleRate(input.sampleRateHz))
        labels << *rate;
    // Rounds to whole kilobits, so 319.6 shows as "320 kbps".
    if (input.bitrateKbps && *input.bitrateKbps > 0)
        labels << QString::number(std::llround(*input.bitrateKbps)) + QStringLiteral(" kbps");
    if (input.cachedDuration.count() > 0)
        labels << l10n.text(u"player.chipCache").arg(formatCacheDuration(input.cachedDuration));
    labels << l10n.text(input.isTranscoding ? u"player.chipTranscoding" : u"player.chipDirectPlay");
    return labels;
}

QString buildArtworkUrl(const QString& baseUrl, const QString& trackId)
{
    // As one path segment they would climb the server's path instead.
    if (trackId == QLatin1String(".") || trackId == QLatin1String(".."))
        throw ArgumentError(QStringLiteral("No artwork address for the track id \"%1\"").arg(trackId));
    const QString base = normalizeServerUrl(baseUrl);
    const QUrl url = buildServerUri(base, {QStringLiteral("api"), QStringLiteral("v1"), QStringLiteral("tracks"),
                                           trackId, QStringLiteral("artwork")});
    // The full encoding keeps reserved and non-ASCII characters percent-escaped in the returned
    // string.
    return appendMediaAccessToken(url).toString(QUrl::FullyEncoded);
}

PlayerBarSummary PlayerBarSummary::fromPlayback(const PlaybackState& state)
{
    // The values fill the struct by position, so they must keep the order of its fields; two
    // swapped flags would still compile. Buffering counts as loading.
    return {state.currentTrack, state.status == PlaybackStatus::loading || state.isBuffering, state.isPlaying(),
            state.canSkipPrevious(), state.canSkipNext()};
}

bool PlayerBarSummary::operator==(const PlayerBarSummary& other) const
{
    // Comparing the presence of a track here lets the code below read both tracks after testing
    // just one.
    if (isLoading != other.isLoading || isPlaying != other.isPlaying || canSkipPrevious != other.canSkipPrevious
        || canSkipNext != other.canSkipNext || track.has_value() != other.track.has_value()) {
        return false;
    }
    if (!track)
        return true;
    const Track& a = *track;
    const Track& b = *other.track;
    // Only these four fields count, so a track whose album or genres changed still compares equal.
    return a.id == b.id && a.title == b.title && sameText(a.artist, b.artist) && sameText(a.artworkUrl, b.artworkUrl);
}

double playbackProgress(std::chrono::microseconds position, std::chrono::microseconds duration)
{
    const qint64 total = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    // A duration under one millisecond counts as none, which also keeps the division below from a
    // zero divisor.
    if (total < 1)
        return 0.0;
    const qint64 played = std::chrono::duration_cast<std::chrono::milliseconds>(position).count();
    // 30 s of 120 s gives 0.25; a position past the end gives 1.
    return std::clamp(double(played) / double(total), 0.0, 1.0);
}

bool ShownProgress::follow(std::chrono::microseconds position, std::chrono::microseconds duration, bool anew)
{
    const auto second = std::chrono::duration_cast<std::chrono::seconds>(position);
    // m_second is empty until the first call, so that call always gets past this test. With an
    // unchanged duration, 1.25 s, 1.5 s and 1.75 s share second 1 and stop here without being
    // stored; 2.0 s goes on.
    if (!anew && second == m_second && duration == m_duration)
        return false;
    m_second = second;
    m_duration = duration;
    // Must be taken before m_position is overwritten.
    const bool moved = position != m_position;
    m_position = position;
    const double next = playbackProgress(position, duration);
    // A new duration or `anew` alone is not enough: at position 0 the fraction stays 0 whatever
    // the duration, and nothing is reported.
    if (next == m_value && !moved)
        return false;
    m_value = next;
    return true;
}

bool hidesPlayerBar(const QString& location)
{
    const QString path = ParsedLocation::parse(location).path;
    // The player page must match exactly, while lyrics pages match by prefix.
    return path == QStringLiteral("/player") || path.startsWith(QStringLiteral("/player/lyrics/"));
}

bool showsPlayerChrome(const QString& location)
{
    // An empty location is not parsed; its empty path matches no prefix below, so the chrome
    // shows.
    const QString path = location.isEmpty() ? QString() : ParsedLocation::parse(location).path;
    for (const QStringView prefix : {u"/settings", u"/about", u"/support"}) {
        if (path.startsWith(prefix))
            return false;
    }
    return true;
}

double progressRingRadius(double width)
{
    return width / 2.0 - 1.4 - 1.5;
}

double progressRingSweepDegrees(double progress)
{
    // Written as a negation so that NaN, for which each comparison is false, also gives 0.
    if (!(progress > 0.0))
        return 0.0;
    return 360.0 * std::min(progress, 1.0);
}

double glassCapsuleWidth(int destinationCount)
{
    return 56.0 * destinationCount + 18.0;
}

double fitScale(double available, double content)
{
    // Testing the content first keeps a zero size out of the division. 300 available for 400 of
    // content gives 0.75.
    if (content <= 0.0 || available >= content)
        return 1.0;
    return std::max(0.0, available / content);
}

} // namespace velorune

namespace velorune {

namespace {

qint64 wholeMilliseconds(std::chrono::microseconds duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

} // namespace

qint64 seekSliderMaximum(std::chrono::microseconds duration)
{
    const qint64 ms = wholeMilliseconds(duration);
    return ms > 0 ? ms : 1;
}

qint64 seekSliderValue(std::chrono::microseconds position, std::chrono::microseconds duration)
{
    // Uses 0 rather than the slider's maximum of 1 when there is no duration, so the value is then
    // 0. The lower bound also keeps the clamp's limits in order.
    const qint64 length = std::max<qint64>(wholeMilliseconds(duration), 0);
    return std::clamp<qint64>(wholeMilliseconds(position), 0, length);
}

double seekSliderBuffered(std::chrono::microseconds buffer, double shown, qint64 maximum)
{
    const double buffered = std::clamp<double>(double(wholeMilliseconds(buffer)), 0.0, double(maximum));
    // With 30000 buffered and the thumb at 45000 the mark stands at 45000.
    return std::max(buffered, shown);
}

qint64 seekSliderTarget(double value, qint64 maximum)
{
    // A clamp lets NaN through, and rounding NaN has no defined result.
    if (std::isnan(value))
        return 0;
    return std::llround(std::clamp(value, 0.0, double(maximum)));
}

QString playbackModeLabel(PlaybackMode mode, const AppLocalizations& l10n)
{
    switch (mode) {
    case PlaybackMode::sequential:
        return l10n.text(u"player.modeSequential");
    case PlaybackMode::repeatOne:
        return l10n.text(u"player.modeRepeatOne");
    case PlaybackMode::shuffle:
        return l10n.text(u"player.modeShuffle");
    case PlaybackMode::repeatAll:
        break;
    }
    return l10n.text(u"player.modeRepeatAll");
}

QString playbackModeIconName(PlaybackMode mode)
{
    // Sequential and repeat-all share one icon; only their labels tell them apart.
    switch (mode) {
    case PlaybackMode::repeatOne:
        return QStringLiteral("repeat-one");
    case PlaybackMode::shuffle:
        return QStringLiteral("shuffle");
    case PlaybackMode::sequential:
    case PlaybackMode::repeatAll:
        break;
    }
    return QStringLiteral("repeat");
}

bool playerActionRowStacked(bool compact, bool hasDesktopLyricsToggle, double width)
{
    return compact && hasDesktopLyricsToggle && width < 448;
}

double playerStageArtworkSide(double width, double height)
{
    const double side = std::min(width, height);
    const double least = height >= 420 ? 240 : 180;
    // An area of 900 x 600 gives 510, 300 x 200 gives 200, and 200 x 500 gives 240.
    return std::min(std::max(side, least), 510.0);
}

double playerStageSwipeThreshold(double viewportWidth)
{
    // A width of 390 asks for 70.2; the bounds take over below about 267 and above about 489.
    return std::clamp(viewportWidth * 0.18, 48.0, 88.0);
}

int playerStageSwipeTarget(int startPage, double distance, double velocity, double viewportWidth)
{
    // Distance decides first, and speed counts only for a drag that fell short. At a width of 390,
    // a drag of -30 at -500 from page 0 settles on page 1.
    int direction = 0;
    if (std::abs(distance) >= playerStageSwipeThreshold(viewportWidth))
        direction = distance > 0 ? 1 : -1;
    else if (std::abs(velocity) >= 420)
        direction = velocity > 0 ? 1 : -1;
    // A drag to the right goes back a page, one to the left forward.
    return std::clamp(startPage - direction, 0, 1);
}

} // namespace velorune
