#pragma once

#include "core/state/future_provider.h"
#include "core/state/provider.h"
#include "features/desktop_lyrics/domain/lyrics_overlay_status.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace velorune {

namespace engine {
class BinaryMessenger;
class MethodChannel;
} // namespace engine

// The desktop lyrics overlay window drawn by the host program. No operation
// throws: every failure comes back as an error status.
class DesktopLyricsOverlay {
public:
    virtual ~DesktopLyricsOverlay() = default;

    // Validated here first: an out-of-range value answers an error status
    // without reaching the host.
    virtual QCoro::Task<LyricsOverlayStatus> configure(double backgroundOpacity, qint64 textColor, double fontSize,
                                                       LyricsTextAlignment textAlignment, bool resetPosition) = 0;
    // Draws the text and shows the overlay; a line break separates two lines.
    virtual QCoro::Task<LyricsOverlayStatus> show(QString text) = 0;
    // Redraws without showing a hidden overlay.
    virtual QCoro::Task<LyricsOverlayStatus> update(QString text) = 0;
    virtual QCoro::Task<LyricsOverlayStatus> updateWordByWord(DesktopLyricsWordFrame frame) = 0;
    virtual QCoro::Task<LyricsOverlayStatus> hide() = 0;
    virtual QCoro::Task<LyricsOverlayStatus> dispose() = 0;
    // Locked: clicks pass through and it stays put; unlocked: it can be dragged.
    virtual QCoro::Task<LyricsOverlayStatus> setLocked(bool locked) = 0;
    virtual QCoro::Task<LyricsOverlayStatus> getStatus() = 0;
    virtual QCoro::Task<LyricsOverlayStatus> requestPermission() = 0;
    // Every failure gives LyricsOverlayCapability::unavailable().
    virtual QCoro::Task<LyricsOverlayCapability> getCapability() = 0;
};

// The overlay over the host channel "com.velorune.player/desktop_lyrics".
// Holds nothing but the channel.
class MethodChannelDesktopLyricsOverlay final : public DesktopLyricsOverlay {
public:
    static const QString kChannelName;

    explicit MethodChannelDesktopLyricsOverlay(engine::BinaryMessenger* messenger);
    ~MethodChannelDesktopLyricsOverlay() override;

    QCoro::Task<LyricsOverlayStatus> configure(double backgroundOpacity, qint64 textColor, double fontSize,
                                               LyricsTextAlignment textAlignment, bool resetPosition) override;
    QCoro::Task<LyricsOverlayStatus> show(QString text) override;
    QCoro::Task<LyricsOverlayStatus> update(QString text) override;
    QCoro::Task<LyricsOverlayStatus> updateWordByWord(DesktopLyricsWordFrame frame) override;
    QCoro::Task<LyricsOverlayStatus> hide() override;
    QCoro::Task<LyricsOverlayStatus> dispose() override;
    QCoro::Task<LyricsOverlayStatus> setLocked(bool locked) override;
    QCoro::Task<LyricsOverlayStatus> getStatus() override;
    QCoro::Task<LyricsOverlayStatus> requestPermission() override;
    QCoro::Task<LyricsOverlayCapability> getCapability() override;

private:
    std::shared_ptr<engine::MethodChannel> m_channel;
};

// The application's overlay, on the engine's messenger. Disposing the
// provider (the end of the application) sends "dispose" without waiting.
extern const Provider<std::shared_ptr<DesktopLyricsOverlay>> desktopLyricsOverlayProvider;

// The overlay's capability, asked once and kept.
extern const FutureProvider<LyricsOverlayCapability> desktopLyricsCapabilityProvider;

} // namespace velorune
