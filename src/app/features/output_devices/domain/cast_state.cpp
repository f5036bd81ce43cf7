/*
 * Derives new cast states and the screens' view of the active remote. copyWith merges changes into
 * a copy and leaves the original as it was; remote() takes the target from activeCastDevice and
 * reads the status of the same kind, with DLNA time texts turned into milliseconds by
 * parseDlnaTimeMs. Both check AirPlay before DLNA and must keep the same order, or a target could
 * be paired with the other kind's status.
 */
#include "features/output_devices/domain/cast_state.h"

#include "core/util/text_parse.h"

#include <QStringList>

#include <cmath>

namespace velorune {

CastState CastState::copyWith(Changes changes) const
{
    CastState copy = *this;
    if (changes.devices)
        copy.devices = std::move(*changes.devices);
    if (changes.airPlayDevices)
        copy.airPlayDevices = std::move(*changes.airPlayDevices);
    if (changes.isDiscovering)
        copy.isDiscovering = *changes.isDiscovering;
    // Sets this kind only. An AirPlay target already in the state stays and would win in
    // activeCastDevice, so a switch of kind needs a copy with clearActiveDevice first.
    if (changes.activeDevice)
        copy.activeDevice = std::move(changes.activeDevice);
    if (changes.activeAirPlayDevice)
        copy.activeAirPlayDevice = std::move(changes.activeAirPlayDevice);
    if (changes.playbackStatus)
        copy.playbackStatus = std::move(changes.playbackStatus);
    if (changes.airPlayStatus)
        copy.airPlayStatus = std::move(changes.airPlayStatus);
    if (changes.volume)
        copy.volume = *changes.volume;
    if (changes.isCasting)
        copy.isCasting = *changes.isCasting;
    // Assigned without a test, unlike its neighbours: an error that should outlive this copy has
    // to be passed again.
    copy.error = std::move(changes.error);
    if (changes.remoteUnresponsive)
        copy.remoteUnresponsive = *changes.remoteUnresponsive;
    if (changes.remoteStalled)
        copy.remoteStalled = *changes.remoteStalled;
    // Comes last so that it wins over any target or status given in the same changes. The device
    // lists, the volume and isCasting are left alone.
    if (changes.clearActiveDevice) {
        copy.activeDevice.reset();
        copy.activeAirPlayDevice.reset();
        copy.playbackStatus.reset();
        copy.airPlayStatus.reset();
        copy.remoteUnresponsive = false;
        copy.remoteStalled = false;
    }
    return copy;
}

std::optional<CastDevice> CastState::activeCastDevice() const
{
    if (activeAirPlayDevice)
        return CastDevice::fromAirPlay(*activeAirPlayDevice);
    if (activeDevice)
        return CastDevice::fromDlna(*activeDevice);
    return std::nullopt;
}

CastRemoteState CastState::remote() const
{
    CastRemoteState remote;
    remote.device = activeCastDevice();
    // Without an active target, a flag left over in the state is not shown.
    remote.unresponsive = remote.device && remoteUnresponsive;
    if (activeAirPlayDevice) {
        // Until the first status arrives the remote has its device but is neither playing nor
        // paused, with zero times.
        if (airPlayStatus) {
            remote.isPlaying = airPlayStatus->isPlaying();
            remote.isPaused = airPlayStatus->isPaused();
            remote.title = airPlayStatus->title;
            remote.artist = airPlayStatus->artist;
            remote.positionMs = airPlayStatus->positionMs;
            remote.durationMs = airPlayStatus->durationMs;
            remote.error = airPlayStatus->error;
        }
    } else if (activeDevice && playbackStatus) {
        remote.isPlaying = playbackStatus->isPlaying();
        remote.isPaused = playbackStatus->isPaused();
        remote.positionMs = parseDlnaTimeMs(playbackStatus->relTime);
        remote.durationMs = parseDlnaTimeMs(playbackStatus->trackDuration);
        // Playing nothing is not shown as playing.
        remote.stalled = remoteStalled;
        // Has to follow the assignment of isPlaying above, which would otherwise undo it.
        if (remoteStalled)
            remote.isPlaying = false;
    }
    return remote;
}

qint64 parseDlnaTimeMs(const std::optional<QString>& text)
{
    if (!text || text->isEmpty())
        return 0;
    const QStringList parts = text->split(QLatin1Char(':'));
    // "3:25" has two parts and "NOT_IMPLEMENTED" one, so both read as 0.
    if (parts.size() != 3)
        return 0;
    const auto finiteOrZero = [](std::optional<double> value) {
        return value && std::isfinite(*value) ? *value : 0.0;
    };
    const double hours = double(parseIntText(parts.at(0)).value_or(0));
    const double minutes = double(parseIntText(parts.at(1)).value_or(0));
    const double seconds = finiteOrZero(parseDoubleText(parts.at(2)));
    // "0:03:25.5" gives (0 + 180 + 25.5) * 1000 = 205500. Working in double keeps huge hour values
    // from overflowing an integer before the range check.
    const double ms = (hours * 3600 + minutes * 60 + seconds) * 1000;
    // Beyond what milliseconds can count, the text is no time either.
    if (!std::isfinite(ms) || std::fabs(ms) >= 9.0e18)
        return 0;
    // The bound above lies below the qint64 maximum of about 9.22e18, so the rounded value fits.
    return std::llround(ms);
}

} // namespace velorune
