#pragma once

// The settings of the three outputs that can follow the players: a XiaoAi
// speaker, an AirPlay receiver and the server host's sound card. Auto-push
// is in force only while the output is enabled as well.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace velorune {

struct XiaoAiConfig {
    // The bridge's own address for a direct connection (scheme, host, port).
    QString baseUrl;
    // The bridge's access token; empty when none is set. A secret: never
    // logged or shown.
    QString token;
    bool enabled = true;
    // Through the server's proxy paths; false: straight to baseUrl.
    bool useServerProxy = true;
    bool autoPushEnabled = false;
    // None: the bridge's own default speaker.
    std::optional<QString> selectedDeviceId;
    std::optional<QString> selectedDeviceName;

    bool isAutoPushActive() const { return enabled && autoPushEnabled; }
    // Through the proxy, or a direct address that is more than blanks.
    bool isConfigured() const;

    // Each given field replaces the old one (so none cannot be set this
    // way); enabled is always kept. clearSelectedDevice drops the chosen
    // speaker and ignores a given id or name.
    struct Changes {
        std::optional<bool> autoPushEnabled;
        std::optional<QString> baseUrl;
        bool clearSelectedDevice = false;
        std::optional<QString> selectedDeviceId;
        std::optional<QString> selectedDeviceName;
        std::optional<QString> token;
        std::optional<bool> useServerProxy;
    };
    XiaoAiConfig copyWith(const Changes& changes) const;

    // The direct address proposed while none is set: the server's host on
    // port 8090 with the server's scheme; "http://127.0.0.1:8090" without a
    // usable server URL.
    static QString deriveDefaultBaseUrl(const std::optional<QString>& serverUrl);
    // Where the bridge is reached, for display.
    QString effectiveDisplayUrl(const std::optional<QString>& serverBaseUrl) const;
    // The selected speaker only when there is one.
    QJsonObject toJson() const;

    bool operator==(const XiaoAiConfig&) const = default;
};

struct AirPlayConfig {
    bool enabled = true;
    bool autoPushEnabled = false;
    std::optional<QString> selectedDeviceId;
    std::optional<QString> selectedDeviceName;
    // Fixed; it is not stored and no request uses it.
    int volume = 60;

    bool isAutoPushActive() const { return enabled && autoPushEnabled; }

    // A given value replaces the old one; a receiver can be replaced but
    // not cleared this way.
    struct Changes {
        std::optional<bool> autoPushEnabled;
        std::optional<QString> selectedDeviceId;
        std::optional<QString> selectedDeviceName;
    };
    AirPlayConfig copyWith(const Changes& changes) const;
    // "enabled", "auto_push_enabled", "selected_device_id",
    // "selected_device_name" (null when none), "volume", in this order.
    QByteArray toJson() const;

    bool operator==(const AirPlayConfig&) const = default;
};

struct LocalOutputConfig {
    bool enabled = true;
    bool autoPushEnabled = false;
    // Fixed; it is not stored and no request uses it.
    int volume = 60;

    bool isAutoPushActive() const { return enabled && autoPushEnabled; }
    LocalOutputConfig copyWith(bool newAutoPushEnabled) const;
    // "enabled", "auto_push_enabled", "volume", in this order.
    QByteArray toJson() const;
    bool operator==(const LocalOutputConfig&) const = default;
};

} // namespace velorune
