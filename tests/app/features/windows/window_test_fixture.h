#pragma once

// The window channel as the title bar sees it: a host that records what it
// is sent and answers isMaximized as told, now or when the test releases it.

#include "core/async/shared_outcome.h"
#include "features/windows/data/windows_window_platform.h"

#include <QList>
#include <QStringList>

namespace velorune::testing {

class ScriptedWindowPlatform final : public WindowsWindowPlatform {
public:
    struct Bounds {
        WindowHitRect titleBar;
        WindowHitRect maximize;
        WindowHitRect minimize;
        WindowHitRect close;
        std::int64_t version = 0;
    };

    QCoro::Task<void> setCloseToTray(bool) override { return record(QStringLiteral("setCloseToTray")); }
    QCoro::Task<void> setPlaybackState(bool) override { return record(QStringLiteral("setPlaybackState")); }
    QCoro::Task<void> setWindowTheme(bool) override { return record(QStringLiteral("setWindowTheme")); }
    QCoro::Task<void> setDesktopLyricsState(bool, bool) override
    {
        return record(QStringLiteral("setDesktopLyricsState"));
    }
    QCoro::Task<void> setHitTestBounds(WindowHitRect titleBar, WindowHitRect maximize, WindowHitRect minimize,
                                       WindowHitRect close, std::int64_t version) override;
    QCoro::Task<bool> isMaximized() override;
    QCoro::Task<void> toggleMaximize() override;
    QCoro::Task<void> minimize() override { return record(QStringLiteral("minimize")); }
    QCoro::Task<void> startDragging() override { return record(QStringLiteral("startDragging")); }
    QCoro::Task<void> requestClose() override { return record(QStringLiteral("requestClose")); }
    QCoro::Task<void> confirmClose() override { return record(QStringLiteral("confirmClose")); }
    void setEventHandler(WindowsWindowEventHandler) override {}

    // Every call's method name, in order.
    QStringList calls;
    QList<Bounds> bounds;
    // What isMaximized answers; toggleMaximize flips it, as the host does.
    bool maximized = false;
    // Held isMaximized replies wait for releaseMaximized (oldest first by default).
    bool holdMaximized = false;
    // isMaximized fails with a host error.
    bool failMaximized = false;
    int heldMaximized() const { return int(m_held.size()); }
    void releaseMaximized(int index, bool value);

    int count(const QString& method) const { return int(calls.count(method)); }

private:
    QCoro::Task<void> record(QString method)
    {
        calls.append(method);
        co_return;
    }

    QList<SharedOutcome<bool>> m_held;
};

} // namespace velorune::testing
