#pragma once

#include "core/state/provider.h"
#include "features/windows/data/app_messenger_provider.h"
#include "features/windows/data/windows_window_platform.h"

#include <memory>

namespace velorune {

namespace engine {
class MethodChannel;
} // namespace engine

// The window platform over the host channel "com.velorune.player/windows_window".
// It holds nothing but the channel; the channel's handler of incoming calls is
// shared by every client object on the same messenger.
class MethodChannelWindowsWindowPlatform final : public WindowsWindowPlatform {
public:
    static const QString kChannelName;

    explicit MethodChannelWindowsWindowPlatform(engine::BinaryMessenger* messenger);
    ~MethodChannelWindowsWindowPlatform() override;

    QCoro::Task<void> setCloseToTray(bool enabled) override;
    QCoro::Task<void> setPlaybackState(bool isPlaying) override;
    QCoro::Task<void> setDesktopLyricsState(bool enabled, bool locked) override;
    QCoro::Task<void> setWindowTheme(bool dark) override;
    QCoro::Task<void> setHitTestBounds(WindowHitRect titleBar, WindowHitRect maximize, WindowHitRect minimize,
                                       WindowHitRect close, std::int64_t version) override;
    QCoro::Task<bool> isMaximized() override;
    QCoro::Task<void> toggleMaximize() override;
    QCoro::Task<void> minimize() override;
    QCoro::Task<void> startDragging() override;
    QCoro::Task<void> requestClose() override;
    QCoro::Task<void> confirmClose() override;

    void setEventHandler(WindowsWindowEventHandler handler) override;

private:
    std::shared_ptr<engine::MethodChannel> m_channel;
};

// The application's window platform, on the engine's messenger.
extern const Provider<std::shared_ptr<WindowsWindowPlatform>> windowsWindowPlatformProvider;

} // namespace velorune
