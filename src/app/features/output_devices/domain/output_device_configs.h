#pragma once

// The settings of the three outputs that can follow the players: a XiaoAi
// speaker, an AirPlay receiver and the server host's sound card. Auto-push
// is in force only while the output is enabled as well.

#include <QString>

#include <optional>

namespace velorune {

struct XiaoAiConfig {
    bool enabled = true;
    // Through the server's proxy paths; false asks for a direct connection
    // to the bridge, which this client does not make.
    bool useServerProxy = true;
    bool autoPushEnabled = false;
    // None: the bridge's own default speaker.
    std::optional<QString> selectedDeviceId;
    std::optional<QString> selectedDeviceName;

    bool isAutoPushActive() const { return enabled && autoPushEnabled; }
    bool operator==(const XiaoAiConfig&) const = default;
};

struct AirPlayConfig {
    bool enabled = true;
    bool autoPushEnabled = false;
    std::optional<QString> selectedDeviceId;
    std::optional<QString> selectedDeviceName;
    // Every cast asks for this volume; it is not stored.
    int volume = 60;

    bool isAutoPushActive() const { return enabled && autoPushEnabled; }
    bool operator==(const AirPlayConfig&) const = default;
};

struct LocalOutputConfig {
    bool enabled = true;
    bool autoPushEnabled = false;
    int volume = 60;

    bool isAutoPushActive() const { return enabled && autoPushEnabled; }
    bool operator==(const LocalOutputConfig&) const = default;
};

} // namespace velorune
