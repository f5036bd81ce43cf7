#pragma once

#include "host/hit_test.h"
#include "host/host_window.h"

#include <QObject>
#include <QPointF>
#include <QRect>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QAction;
class QMenu;
class QMouseEvent;
class QQuickWindow;
class QTimer;

namespace velorune::host {

class ColorSchemeSource;
class TrayIcon;
class WindowDrag;

// The main window: a frameless Qt Quick window whose caption, caption buttons
// and resize borders are decided by a hit test over the rectangles the
// application reports; it follows the desktop's light or dark preference,
// keeps the tray icon with its menu, and asks the application before it
// closes (or hides in the tray instead).
class MainWindow : public QObject, public HostWindow {
    Q_OBJECT
public:
    // A close the application has not confirmed within this time closes the
    // window anyway: an application that hangs must not keep it open.
    static constexpr std::chrono::milliseconds kCloseConfirmationLimit{5000};

    // Everything that needs the desktop, replaceable in tests.
    struct Services {
        Services();
        ~Services();
        Services(Services&&) noexcept;
        Services& operator=(Services&&) noexcept;

        std::unique_ptr<TrayIcon> tray;
        std::unique_ptr<ColorSchemeSource> colorScheme;
        std::unique_ptr<WindowDrag> drag;
        // How long a close waits for the application's confirmation before
        // the window closes without it.
        std::chrono::milliseconds closeConfirmationLimit = kCloseConfirmationLimit;

        // The desktop's own tray, portal and window manager.
        static Services system();
    };

    static const QString kTrayToolTip;
    static const QString kTrayBalloonTitle;
    static const QString kTrayBalloonText;

    explicit MainWindow(Services services, QObject* parent = nullptr);
    ~MainWindow() override;

    // Creates the hidden window at the given logical geometry (tearing down a
    // previous one) and runs handleCreate; false (with the reason) when that fails.
    bool open(const QString& title, const QRect& geometry, QString* error = nullptr);
    QQuickWindow* window() const { return m_window.get(); }

    // Destroying the window also ends the event loop.
    void setExitOnDestroy(bool exit) { m_exitOnDestroy = exit; }
    // The first show, once the application has drawn its first frame.
    bool showNormal();
    // Physical pixels of the client area (the whole window).
    QRect clientArea() const;
    // What a point (logical pixels of the window) acts as.
    HitRegion hitTestAt(QPointF position) const;
    bool darkTheme() const { return m_dark; }
    QMenu* trayMenu() const { return m_trayMenu.get(); }

    void setCloseToTray(bool enabled) override;
    void setPlaybackState(bool isPlaying) override;
    void setWindowTheme(bool dark) override;
    void setDesktopLyricsState(bool enabled, bool locked) override;
    void setHitTestBounds(const HitTestBounds& bounds, std::uint64_t version) override;
    void minimize() override;
    void toggleMaximize() override;
    bool isMaximized() const override;
    void startDragging() override;
    void requestClose() override;
    void showAndFocus() override;
    void confirmClose() override;
    void setCloseRequestHandler(CloseRequestHandler handler) override;
    void setTrayCommandHandler(TrayCommandHandler handler) override;
    void addTrayIcon() override;
    void removeTrayIcon();

    std::optional<HitTestBounds> hitTestBounds() const { return m_bounds; }
    std::uint64_t hitTestVersion() const { return m_hitTestVersion; }

Q_SIGNALS:
    // The window is gone (after a confirmed close); the application with it.
    void windowDestroyed();

protected:
    // Runs once the hidden window exists; false fails open().
    virtual bool handleCreate(QString* error);
    // Runs before the window goes.
    virtual void handleDestroy();
    // Every close request: true when it was dealt with and the window stays.
    virtual bool handleCloseRequest();

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void tearDown();
    void destroyWindow();
    void closeRequested();
    void waitForCloseConfirmation();
    void closeUnconfirmed();
    void applyWindowTheme();
    void applyClearColor();
    void updateTrayLabels();
    void chooseTrayCommand(TrayCommand command);
    bool handleMousePress(QMouseEvent* event);
    void updateCursor(HitRegion region);

    Services m_services;
    std::unique_ptr<QQuickWindow> m_window;
    std::unique_ptr<QMenu> m_trayMenu;
    QAction* m_playPauseAction = nullptr;
    QAction* m_lyricsAction = nullptr;
    QAction* m_lyricsLockAction = nullptr;

    bool m_exitOnDestroy = false;
    // Hidden in the tray on close until the application says otherwise.
    bool m_closeToTray = true;
    bool m_closePending = false;
    // Runs while a close waits for the application's confirmation.
    QTimer* m_closeWait = nullptr;
    bool m_trayIconAdded = false;
    // The window channel asked for the icon (it may come later than that).
    bool m_trayIconWanted = false;
    bool m_trayBalloonShown = false;
    bool m_isPlaying = false;
    bool m_desktopLyricsEnabled = false;
    bool m_desktopLyricsLocked = false;
    std::uint64_t m_hitTestVersion = 0;
    std::optional<HitTestBounds> m_bounds;
    CloseRequestHandler m_closeRequestHandler;
    TrayCommandHandler m_trayCommandHandler;

    bool m_dark = false;
    // The application's theme once it said; until then the desktop's.
    std::optional<bool> m_appDark;
    bool m_paletteOverridden = false;
    bool m_resizeCursorShown = false;
    // A press the frame took: its release and double click are not the application's.
    bool m_swallowRelease = false;
    HitRegion m_lastPressRegion = HitRegion::Client;
    quint64 m_lastPressTime = 0;
    QPointF m_lastPressPosition;
    bool m_destroyQueued = false;
};

} // namespace velorune::host
