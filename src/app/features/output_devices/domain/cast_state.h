#pragma once

// What the cast controller knows and shows: the targets found so far, the
// active one with its last status, the remote volume, a busy flag and the
// last failure to show.

#include "features/output_devices/domain/cast_devices.h"

#include <QList>
#include <QString>

#include <optional>

namespace velorune {

struct CastState {
    // In the order first found.
    QList<DlnaDevice> devices;
    QList<AirPlayDevice> airPlayDevices;
    bool isDiscovering = false;
    // At most one of the two is set.
    std::optional<DlnaDevice> activeDevice;
    std::optional<AirPlayDevice> activeAirPlayDevice;
    std::optional<DlnaPlaybackStatus> playbackStatus;
    std::optional<AirPlayPlaybackStatus> airPlayStatus;
    // The controls offer 0..100; the clients clamp what they send.
    int volume = 50;
    // The cast of the active remote or a manual addition is running.
    bool isCasting = false;
    std::optional<QString> error;
    // The active remote left several status reads unanswered in a row.
    bool remoteUnresponsive = false;
    // The active renderer reports playing yet has stayed at 0:00:00 well
    // past the start: it did not get the stream.
    bool remoteStalled = false;

    // A given field replaces the old value, an absent one keeps it, except
    // the error: every copy that names none clears it. clearActiveDevice
    // drops both active targets, both statuses and what was said of the
    // remote, whatever else is given.
    struct Changes {
        std::optional<QList<DlnaDevice>> devices;
        std::optional<QList<AirPlayDevice>> airPlayDevices;
        std::optional<bool> isDiscovering;
        std::optional<DlnaDevice> activeDevice;
        std::optional<AirPlayDevice> activeAirPlayDevice;
        std::optional<DlnaPlaybackStatus> playbackStatus;
        std::optional<AirPlayPlaybackStatus> airPlayStatus;
        std::optional<int> volume;
        std::optional<bool> isCasting;
        std::optional<QString> error;
        std::optional<bool> remoteUnresponsive;
        std::optional<bool> remoteStalled;
        bool clearActiveDevice = false;
    };
    CastState copyWith(Changes changes) const;

    // The active receiver, else the active renderer; none while idle.
    std::optional<CastDevice> activeCastDevice() const;
    // The active remote as screens show it.
    CastRemoteState remote() const;
};

// A renderer's "h:mm:ss[.fff]" in milliseconds, rounded half away from zero;
// 0 for none, for another shape and for a part that does not read as a
// finite number (hours and minutes as integers, seconds as a real number).
qint64 parseDlnaTimeMs(const std::optional<QString>& text);

} // namespace velorune
