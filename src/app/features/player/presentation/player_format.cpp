/*
 * Turns the loosely typed values QML passes into the types the player's presentation functions
 * take, and forwards each call to them. No state is kept between calls, so a result depends on the
 * arguments and the forwarded function alone. The conversions cover times in milliseconds, which
 * may be NaN or infinite, and optional values, which may be undefined or null.
 */
#include "features/player/presentation/player_format.h"

#include "features/player/presentation/player_presentation.h"
#include "l10n/app_localizations.h"

#include <chrono>
#include <cmath>

namespace velorune {
namespace {

// An undefined QML value arrives as an invalid QVariant, a null one as a valid QVariant that is
// null, so both tests are needed.
bool present(const QVariant& value)
{
    return value.isValid() && !value.isNull();
}

std::chrono::microseconds fromMilliseconds(double milliseconds)
{
    // Converting NaN or infinity to an integer is undefined behaviour in C++, so such input counts
    // as zero.
    if (!std::isfinite(milliseconds))
        return std::chrono::microseconds(0);
    // The cast cuts toward zero: 1.5 ms gives 1500 µs, and 0.0015 ms gives 1 µs.
    return std::chrono::microseconds(qint64(milliseconds * 1000.0));
}

} // namespace

PlayerFormat::PlayerFormat(QObject* parent)
    : QObject(parent)
{
}

QString PlayerFormat::playbackTime(double milliseconds) const
{
    return formatPlaybackTime(fromMilliseconds(milliseconds));
}

QStringList PlayerFormat::infoChipLabels(const QVariant& audioFormat, const QVariant& bitrateKbps,
                                         const QVariant& sampleRateHz, bool isTranscoding,
                                         double cachedMilliseconds, bool xiaoAiActive,
                                         const QVariant& xiaoAiDeviceName, const QString& locale) const
{
    // An absent optional leaves its field as the input struct initialises it, rather than storing
    // an empty string or a zero that would look like a real value.
    PlaybackInfoChipsInput input;
    if (present(audioFormat))
        input.audioFormat = audioFormat.toString();
    if (present(bitrateKbps))
        input.bitrateKbps = bitrateKbps.toDouble();
    if (present(sampleRateHz))
        input.sampleRateHz = sampleRateHz.toLongLong();
    input.isTranscoding = isTranscoding;
    input.cachedDuration = fromMilliseconds(cachedMilliseconds);
    input.xiaoAiActive = xiaoAiActive;
    if (present(xiaoAiDeviceName))
        input.xiaoAiDeviceName = xiaoAiDeviceName.toString();
    return playbackInfoChipLabels(input, lookupAppLocalizations(locale));
}

bool PlayerFormat::isButton(QObject* item) const
{
    // The test goes by class name along the meta-object chain, so subclasses count too and the
    // private Qt Quick header isn't needed. A null item gives false.
    return item && item->inherits("QQuickAbstractButton");
}

bool PlayerFormat::hidesPlayerBar(const QString& location) const
{
    // The namespace must be spelled out: inside the class the bare name finds this method first,
    // and the call would recurse without end.
    return velorune::hidesPlayerBar(location);
}

bool PlayerFormat::showsPlayerChrome(const QString& location) const
{
    return velorune::showsPlayerChrome(location);
}

double PlayerFormat::glassCapsuleWidth(int destinationCount) const
{
    return velorune::glassCapsuleWidth(destinationCount);
}

double PlayerFormat::fitScale(double available, double content) const
{
    return velorune::fitScale(available, content);
}

bool PlayerFormat::actionRowStacked(bool compact, bool hasDesktopLyricsToggle, double width) const
{
    return playerActionRowStacked(compact, hasDesktopLyricsToggle, width);
}

double PlayerFormat::stageArtworkSide(double width, double height) const
{
    return playerStageArtworkSide(width, height);
}

double PlayerFormat::stageSwipeThreshold(double viewportWidth) const
{
    return playerStageSwipeThreshold(viewportWidth);
}

int PlayerFormat::stageSwipeTarget(int startPage, double distance, double velocity, double viewportWidth) const
{
    return playerStageSwipeTarget(startPage, distance, velocity, viewportWidth);
}

} // namespace velorune
