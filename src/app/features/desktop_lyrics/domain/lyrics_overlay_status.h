#pragma once

#include "engine/encodable_value.h"

#include <QString>

#include <optional>

namespace velorune {

// Which platform answered the overlay. The Linux host answers "linux"
// (linuxDesktop: the bare word is a compiler macro); the other names are what
// other hosts of the same channel answer.
enum class LyricsOverlayPlatform { windows, android, unsupported, linuxDesktop };

enum class LyricsOverlayState {
    unsupported,
    permissionGranted,
    permissionDenied,
    permissionRequestOpened,
    notificationPermissionDenied,
    showRequested,
    visible,
    updated,
    hidden,
    disposed,
    error,
};

// Travels over the channel as its name.
enum class LyricsTextAlignment { left, center, right, split };

QString toName(LyricsOverlayPlatform value);
QString toName(LyricsOverlayState value);
QString toName(LyricsTextAlignment value);
// "LyricsOverlayState.visible" and the like, for log lines.
QString toText(LyricsOverlayState value);
std::optional<LyricsOverlayPlatform> lyricsOverlayPlatformFromName(const QString& name);
std::optional<LyricsOverlayState> lyricsOverlayStateFromName(const QString& name);

// The platform of the host program this client talks to.
inline constexpr LyricsOverlayPlatform kHostOverlayPlatform = LyricsOverlayPlatform::linuxDesktop;

// How the client's own messages begin: "Desktop lyrics " (then the method
// and what went wrong); only a Windows host's begin "Windows desktop lyrics ".
QString overlayMessagePrefix(LyricsOverlayPlatform host = kHostOverlayPlatform);

// What the overlay reported after a call.
struct LyricsOverlayStatus {
    LyricsOverlayPlatform platform = kHostOverlayPlatform;
    LyricsOverlayState state = LyricsOverlayState::error;
    bool canDrawOverlays = false;
    // Only meaningful on Android; desktop hosts never send it.
    bool canPostNotifications = false;
    bool isVisible = false;
    QString message;

    bool isSuccess() const;

    // The host's platform, state error, every flag false.
    static LyricsOverlayStatus error(const QString& message);
    // Reads a reply map. Throws TypeError when "platform", "state" or
    // "message" is present and not text.
    static LyricsOverlayStatus fromNativeMap(const engine::EncodableMap& map);

    bool operator==(const LyricsOverlayStatus&) const = default;
};

// What the overlay can do on this desktop.
struct LyricsOverlayCapability {
    LyricsOverlayPlatform platform = kHostOverlayPlatform;
    bool supportsSystemOverlay = false;
    bool supportsTransparentWindow = false;
    bool supportsClickThrough = false;
    bool supportsLockPosition = false;
    bool requiresRuntimePermission = false;
    // The host's own words on what the overlay can do in this session (why
    // not, where it cannot); empty when it gave none.
    QString notes;

    // The host's platform with every flag false.
    static LyricsOverlayCapability unavailable() { return {}; }

    bool operator==(const LyricsOverlayCapability&) const = default;
};

// One frame of word-by-word progress. Indexes are UTF-16 code units of
// `text`; the host takes a frame only with
// completedTextEnd <= activeTextStart <= activeTextEnd and both progress
// values finite within 0..1.
struct DesktopLyricsWordFrame {
    QString text;
    QString secondaryText;
    qint64 baseColor = 0;
    qint64 wordColor = 0;
    double progress = 0;
    int completedTextEnd = 0;
    int activeTextStart = 0;
    int activeTextEnd = 0;
    double activeProgress = 0;
    bool leftToRightFill = false;

    bool operator==(const DesktopLyricsWordFrame&) const = default;
};

} // namespace velorune
