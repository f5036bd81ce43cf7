/*
 * Runs a frameless Qt Quick window and does the work a system frame would: it decides which points
 * are caption, buttons or resize borders, and whether a close hides, waits or destroys. Mouse and
 * close events arrive through an event filter on the window; those that hitTestAt places on the
 * frame are kept from the application. Close requests meet in closeRequested, and a final close is
 * queued, so destruction runs on a later turn of the event loop. The tray menu and the theme state
 * belong to this object and outlive each window, so the methods that touch the window check for it
 * first.
 */
#include "host/main_window.h"

#include "engine/startup_trace.h"
#include "host/host_log.h"
#include "host/platform/desktop_color_scheme.h"
#include "host/platform/tray_icon.h"
#include "host/platform/window_drag.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPalette>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTimer>

#include <cmath>

namespace velorune::host {

const QString MainWindow::kTrayToolTip = QStringLiteral("Velorune");
const QString MainWindow::kTrayBalloonTitle = QStringLiteral("Velorune");
const QString MainWindow::kTrayBalloonText = QStringLiteral("应用已收进系统托盘，播放将继续");

namespace {

// Lightness runs from 0 to 255. The window colour of darkPalette, 0x1F 0x1F 0x23, gives 33 and
// counts as dark; that of lightPalette gives 247 and counts as light.
bool isDarkPalette(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

// Palettes for a desktop that states a preference its Qt theme does not
// follow; the other roles are derived from the button and window colours.
QPalette darkPalette()
{
    // Button colour first, window colour second; isDarkPalette looks at the second only.
    return QPalette(QColor(0x3A, 0x3A, 0x3E), QColor(0x1F, 0x1F, 0x23));
}

QPalette lightPalette()
{
    return QPalette(QColor(0xEC, 0xEC, 0xEE), QColor(0xF6, 0xF6, 0xF8));
}

// Opposite edges and corners share a cursor. updateCursor asks only for regions that resizeEdges
// maps to an edge, so the arrow is just the fallback.
Qt::CursorShape cursorFor(HitRegion region)
{
    switch (region) {
    case HitRegion::Left:
    case HitRegion::Right:
        return Qt::SizeHorCursor;
    case HitRegion::Top:
    case HitRegion::Bottom:
        return Qt::SizeVerCursor;
    case HitRegion::TopLeft:
    case HitRegion::BottomRight:
        return Qt::SizeFDiagCursor;
    case HitRegion::TopRight:
    case HitRegion::BottomLeft:
        return Qt::SizeBDiagCursor;
    default:
        return Qt::ArrowCursor;
    }
}

} // namespace

// Defined here because the header only forward declares the service types, and a unique_ptr needs
// the complete type to destroy what it holds.
MainWindow::Services::Services() = default;
MainWindow::Services::~Services() = default;
MainWindow::Services::Services(Services&&) noexcept = default;
MainWindow::Services& MainWindow::Services::operator=(Services&&) noexcept = default;

MainWindow::Services MainWindow::Services::system()
{
    Services services;
    services.tray = createSystemTrayIcon();
    engine::markStartup("tray-icon-created");
    // Only asks: the portal's answer comes later and reaches the window through the changed
    // signal.
    services.colorScheme = createDesktopColorScheme();
    engine::markStartup("colour-scheme-asked");
    services.drag = createSystemWindowDrag();
    return services;
}

MainWindow::MainWindow(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    // The drag service is used without a null check further down, so it must exist; the tray and
    // the colour scheme may be null.
    if (!m_services.drag)
        m_services.drag = createSystemWindowDrag();
    m_closeWait = new QTimer(this);
    m_closeWait->setSingleShot(true);
    m_closeWait->setInterval(m_services.closeConfirmationLimit);
    connect(m_closeWait, &QTimer::timeout, this, &MainWindow::closeUnconfirmed);
    if (m_services.tray) {
        connect(m_services.tray.get(), &TrayIcon::activated, this, [this] {
            if (m_window)
                showAndFocus();
        });
    }
    // A change may come before open or after the window is gone; then only the palette and m_dark
    // are updated.
    if (m_services.colorScheme)
        connect(m_services.colorScheme.get(), &ColorSchemeSource::changed, this, &MainWindow::applyWindowTheme);

    m_trayMenu = std::make_unique<QMenu>();
    // The command is captured by value, as the parameter is gone by the time the action is
    // triggered. Items added without a text get theirs from updateTrayLabels.
    const auto addItem = [this](TrayCommand command) {
        QAction* action = m_trayMenu->addAction(QString());
        connect(action, &QAction::triggered, this, [this, command] { chooseTrayCommand(command); });
        return action;
    };
    addItem(TrayCommand::Show)->setText(QStringLiteral("显示主界面"));
    m_playPauseAction = addItem(TrayCommand::PlayPause);
    addItem(TrayCommand::Previous)->setText(QStringLiteral("上一首"));
    addItem(TrayCommand::Next)->setText(QStringLiteral("下一首"));
    m_lyricsAction = addItem(TrayCommand::ToggleDesktopLyrics);
    m_lyricsLockAction = addItem(TrayCommand::ToggleDesktopLyricsLock);
    m_trayMenu->addSeparator();
    addItem(TrayCommand::Exit)->setText(QStringLiteral("退出程序"));
    // Has to follow the creation of all three stored actions, which it uses without checking.
    updateTrayLabels();
}

MainWindow::~MainWindow()
{
    // A derived window has torn its own parts down already; this leaves the
    // window itself.
    removeTrayIcon();
    // The filter goes first, so that events sent while the window is being destroyed do not come
    // back to this half-destroyed object.
    if (m_window)
        m_window->removeEventFilter(this);
    m_window.reset();
    // An empty palette hands the choice back to the Qt theme.
    if (m_paletteOverridden)
        QGuiApplication::setPalette(QPalette());
}

bool MainWindow::open(const QString& title, const QRect& geometry, QString* error)
{
    // Makes open repeatable, and means handleDestroy runs even before the first handleCreate: an
    // override must cope with having nothing to destroy.
    tearDown();
    m_window = std::make_unique<QQuickWindow>();
    // Its scene graph's first look at OpenGL: a cost the bare window pays too.
    engine::markStartup("quick-window");
    // No system caption: the application draws its own title bar.
    m_window->setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinMaxButtonsHint
                       | Qt::WindowCloseButtonHint);
    m_window->setTitle(title);
    m_window->setGeometry(geometry);
    m_window->setIcon(QGuiApplication::windowIcon());
    m_window->installEventFilter(this);
    // Before handleCreate, so a derived window already finds the clear colour and darkTheme()
    // settled.
    applyWindowTheme();
    if (!handleCreate(error)) {
        // A failed handleCreate may have built some parts; handleDestroy gets to release them
        // before the window goes.
        tearDown();
        return false;
    }
    return true;
}

bool MainWindow::handleCreate(QString*)
{
    return true;
}

void MainWindow::handleDestroy() {}

void MainWindow::tearDown()
{
    removeTrayIcon();
    // Otherwise a later close request could put the icon back for a window nobody asked it for.
    m_trayIconWanted = false;
    if (m_window)
        m_window->removeEventFilter(this);
    // Runs while the window still exists, so derived parts that hang on it can be released first.
    handleDestroy();
    m_window.reset();
    m_closeWait->stop();
    m_resizeCursorShown = false;
    m_swallowRelease = false;
}

void MainWindow::destroyWindow()
{
    // Cleared first, so a window opened later can queue its own destruction.
    m_destroyQueued = false;
    if (!m_window)
        return;
    tearDown();
    // Sent after the teardown, when window() is already null, and before the event loop is told to
    // end.
    Q_EMIT windowDestroyed();
    if (m_exitOnDestroy)
        QCoreApplication::quit();
}

bool MainWindow::showNormal()
{
    if (!m_window)
        return false;
    m_window->show();
    return true;
}

QRect MainWindow::clientArea() const
{
    if (!m_window)
        return {};
    // Qt sizes are logical: 1280 by 720 at a ratio of 1.5 gives 1920 by 1080 physical pixels.
    const qreal ratio = m_window->devicePixelRatio();
    return QRect(0, 0, qRound(m_window->width() * ratio), qRound(m_window->height() * ratio));
}

HitRegion MainWindow::hitTestAt(QPointF position) const
{
    if (!m_window)
        return HitRegion::Client;
    const qreal ratio = m_window->devicePixelRatio();
    const QRect client = clientArea();
    // A point belongs to the physical pixel it lies in.
    const auto x = qint64(std::floor(position.x() * ratio + 1e-6));
    // The small addition absorbs rounding: physical 33 divided and multiplied by the ratio again
    // may come out just below 33, and floor alone would give 32. Floor, unlike a cast, also keeps
    // points outside the window outside: -0.5 becomes -1, not 0.
    const auto y = qint64(std::floor(position.y() * ratio + 1e-6));
    // The ratio is passed on as a DPI value: 1.5 becomes 144.
    return hitTestNonClient(x, y, client.width(), client.height(), qRound(96 * ratio), isMaximized(), m_bounds);
}

void MainWindow::setCloseToTray(bool enabled)
{
    m_closeToTray = enabled;
}

void MainWindow::setPlaybackState(bool isPlaying)
{
    m_isPlaying = isPlaying;
    updateTrayLabels();
}

void MainWindow::setDesktopLyricsState(bool enabled, bool locked)
{
    m_desktopLyricsEnabled = enabled;
    m_desktopLyricsLocked = locked;
    updateTrayLabels();
}

void MainWindow::setHitTestBounds(const HitTestBounds& bounds, std::uint64_t version)
{
    if (!m_window)
        return;
    // Version 0 means unversioned: it is accepted and leaves the stored version alone. After
    // version 7, another 7 or a 5 is dropped, 8 is taken, and 0 is taken with 7 still stored.
    if (version != 0) {
        if (version <= m_hitTestVersion)
            return;  // an older set that arrived late
        m_hitTestVersion = version;
    }
    m_bounds = bounds;
}

void MainWindow::minimize()
{
    // Keeps the maximised state, so restoring brings the window back maximised.
    if (m_window)
        m_window->setWindowStates(m_window->windowStates() | Qt::WindowMinimized);
}

void MainWindow::toggleMaximize()
{
    if (!m_window)
        return;
    if (isMaximized())
        m_window->showNormal();
    else
        m_window->showMaximized();
}

bool MainWindow::isMaximized() const
{
    // The flag stays set while a maximised window is minimised, which showAndFocus relies on.
    return m_window && m_window->windowStates().testFlag(Qt::WindowMaximized);
}

void MainWindow::startDragging()
{
    if (m_window && !m_services.drag->startMove(*m_window))
        qCDebug(lcHost) << "the window system cannot move the window";
}

void MainWindow::requestClose()
{
    // Takes the same path as the window's own close event, so it may end in the tray too.
    if (m_window)
        closeRequested();
}

void MainWindow::showAndFocus()
{
    if (!m_window)
        return;
    // Both calls also end the minimised state. Choosing by the maximised flag keeps a window that
    // was maximised before it was minimised from coming back at its normal size.
    if (isMaximized())
        m_window->showMaximized();
    else
        m_window->showNormal();
    m_window->raise();
    m_window->requestActivate();
    // Activation alone gives the window the focus; this passes the keyboard on to the scene inside
    // it.
    if (QQuickItem* content = m_window->contentItem())
        content->forceActiveFocus();
}

void MainWindow::confirmClose()
{
    // The close is final from here, so a further close request must not turn it into hiding in the
    // tray.
    m_closeToTray = false;
    m_closePending = false;
    m_closeWait->stop();
    if (!m_window)
        return;
    // Gone from the screen at once; torn down on the next turn, after the
    // answer to the application's call is on its way.
    m_window->hide();
    // A second confirmation, or one that follows an unanswered request, must not queue the
    // destruction twice.
    if (!m_destroyQueued) {
        m_destroyQueued = true;
        QMetaObject::invokeMethod(this, &MainWindow::destroyWindow, Qt::QueuedConnection);
    }
}

void MainWindow::setCloseRequestHandler(CloseRequestHandler handler)
{
    // With no handler set, handleCloseRequest reports the close as not dealt with and the window
    // is destroyed.
    m_closeRequestHandler = std::move(handler);
}

void MainWindow::setTrayCommandHandler(TrayCommandHandler handler)
{
    m_trayCommandHandler = std::move(handler);
}

void MainWindow::addTrayIcon()
{
    if (m_trayIconAdded || !m_window || !m_services.tray)
        return;
    // Remembered before the attempt: if no tray takes the icon now, handleCloseRequest tries again
    // later.
    m_trayIconWanted = true;
    m_trayIconAdded = m_services.tray->show(m_window->icon(), kTrayToolTip, m_trayMenu.get());
    engine::markStartup("tray-icon-shown");
    if (!m_trayIconAdded)
        qCInfo(lcHost) << "no system tray for now: closing the window asks the application instead of hiding it";
}

void MainWindow::removeTrayIcon()
{
    // Hides only an icon that was shown, so repeated calls do nothing more. The wish for an icon
    // is left alone; tearDown clears that itself.
    if (m_trayIconAdded && m_services.tray)
        m_services.tray->hide();
    m_trayIconAdded = false;
}

void MainWindow::closeRequested()
{
    // A true result means the window stays for now, hidden or waiting for the application's
    // answer. The close event, the frame's close button and requestClose all end up here.
    if (!handleCloseRequest() && !m_destroyQueued) {
        // Nobody to ask: the window goes, on the next turn (the request may
        // come from inside a channel call).
        m_destroyQueued = true;
        QMetaObject::invokeMethod(this, &MainWindow::destroyWindow, Qt::QueuedConnection);
    }
}

bool MainWindow::handleCloseRequest()
{
    // A tray that came up after the start (a panel started later) takes the icon now.
    if (m_closeToTray && m_trayIconWanted && !m_trayIconAdded && m_services.tray && m_services.tray->available())
        addTrayIcon();
    // Hidden only where the tray can bring the window back.
    if (m_closeToTray && m_trayIconAdded && m_services.tray && m_services.tray->available()) {
        m_window->hide();
        // Shown once in the life of this object, not once per window.
        if (!m_trayBalloonShown) {
            m_services.tray->showMessage(kTrayBalloonTitle, kTrayBalloonText);
            m_trayBalloonShown = true;
        }
        return true;
    }
    if (m_closePending)
        return true;  // the application is still answering the last one
    // Only confirmClose clears this, called by the application or by the timer when the answer
    // stays away.
    m_closePending = true;
    if (m_closeRequestHandler) {
        // Started before the handler runs: a handler that confirms at once stops the timer through
        // confirmClose. Started afterwards, it would go on running for a close already settled.
        waitForCloseConfirmation();
        m_closeRequestHandler(false);
        return true;
    }
    return false;
}

void MainWindow::waitForCloseConfirmation()
{
    // A running wait is not restarted, so repeated requests cannot put off the end: with the 5000
    // ms limit, asking at 0 and again at 4000 still ends at 5000.
    if (!m_closeWait->isActive())
        m_closeWait->start();
}

void MainWindow::closeUnconfirmed()
{
    if (!m_window)
        return;
    qCWarning(lcHost) << "the application did not confirm the close in time; closing the window without it";
    // From here on the same steps as for a confirmed close.
    confirmClose();
}

void MainWindow::applyWindowTheme()
{
    const ColorScheme scheme = m_services.colorScheme ? m_services.colorScheme->current() : ColorScheme::NoPreference;
    // The application's "follow the system" theme reads the palette: make it
    // say what the desktop prefers.
    if (scheme == ColorScheme::NoPreference) {
        if (m_paletteOverridden) {
            m_paletteOverridden = false;
            QGuiApplication::setPalette(QPalette());
        }
    } else {
        // The palette is replaced only where it disagrees. With a light Qt theme, Dark installs
        // the dark palette; a later Light finds that dark one and installs the light one; a later
        // NoPreference returns to the theme.
        const bool wantDark = scheme == ColorScheme::Dark;
        if (isDarkPalette(QGuiApplication::palette()) != wantDark) {
            m_paletteOverridden = true;
            QGuiApplication::setPalette(wantDark ? darkPalette() : lightPalette());
        }
    }
    // Read again, since the palette may just have changed; with no stated preference it gives the
    // Qt theme's own side.
    m_dark = isDarkPalette(QGuiApplication::palette());
    applyClearColor();
}

void MainWindow::applyClearColor()
{
    // The application's scaffold colours: its root draws no background of
    // its own, the clear colour is the background.
    if (m_window)
        m_window->setColor(m_appDark.value_or(m_dark) ? QColor(0x09, 0x0B, 0x13) : QColor(0xFD, 0xF7, 0xFF));
}

void MainWindow::setWindowTheme(bool dark)
{
    // From the first call on the application's choice decides the clear colour, whatever the
    // desktop does; m_dark, and with it darkTheme(), still follows the desktop.
    m_appDark = dark;
    applyClearColor();
}

void MainWindow::updateTrayLabels()
{
    // The labels name what a click will do, not the present state: while playing, the item offers
    // to pause.
    m_playPauseAction->setText(m_isPlaying ? QStringLiteral("暂停") : QStringLiteral("播放"));
    m_lyricsAction->setText(m_desktopLyricsEnabled ? QStringLiteral("关闭桌面歌词") : QStringLiteral("开启桌面歌词"));
    m_lyricsLockAction->setText(m_desktopLyricsLocked ? QStringLiteral("解锁桌面歌词")
                                                      : QStringLiteral("锁定桌面歌词"));
}

void MainWindow::chooseTrayCommand(TrayCommand command)
{
    if (!m_trayCommandHandler)
        return;
    // The tray's exit asks the application too, and ends without it as well.
    if (command == TrayCommand::Exit && m_window)
        waitForCloseConfirmation();
    // Exit goes straight to the handler and not through handleCloseRequest, so it does not hide
    // the window in the tray.
    m_trayCommandHandler(command);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window.get())
        return false;
    switch (event->type()) {
    case QEvent::Close:
        // An accepted close event would let Qt close the window at once, before anyone has been
        // asked.
        event->ignore();
        closeRequested();
        return true;
    case QEvent::MouseButtonPress:
        return handleMousePress(static_cast<QMouseEvent*>(event));
    case QEvent::MouseButtonRelease: {
        if (!m_swallowRelease)
            return false;
        // The frame keeps the releases until no button is held: with left and right both down,
        // letting go of left is swallowed and the flag stays for right.
        if (static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton)
            m_swallowRelease = false;
        return true;
    }
    case QEvent::MouseButtonDblClick:
        // Only keeps the event from the application; handleMousePress has recognised the double
        // click from the two presses.
        return m_swallowRelease || hitTestAt(static_cast<QMouseEvent*>(event)->position()) != HitRegion::Client;
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // The cursor stays as it is while a button is held, so it does not flicker during a drag
        // across the borders.
        if (mouse->buttons() == Qt::NoButton)
            updateCursor(hitTestAt(mouse->position()));
        // A press the frame took is not the application's to drag.
        return m_swallowRelease;
    }
    case QEvent::ThemeChange:
        applyWindowTheme();
        return false;
    default:
        return false;
    }
}

bool MainWindow::handleMousePress(QMouseEvent* event)
{
    const HitRegion region = hitTestAt(event->position());
    if (region == HitRegion::Client) {
        m_swallowRelease = false;
        // A press in the content breaks a pair: the next caption press counts as a first click.
        m_lastPressRegion = HitRegion::Client;
        return false;
    }
    // Like a system frame: the application sees no input over its caption,
    // caption buttons and borders.
    m_swallowRelease = true;
    if (event->button() != Qt::LeftButton)
        return true;

    const QStyleHints* hints = QGuiApplication::styleHints();
    // Both presses must hit the same region, close in time and place. The times are unsigned, so a
    // timestamp earlier than the last one wraps to a huge difference and does not count.
    const bool secondClick = region == m_lastPressRegion
                             && event->timestamp() - m_lastPressTime <= quint64(hints->mouseDoubleClickInterval())
                             && (event->position() - m_lastPressPosition).manhattanLength()
                                    <= hints->mouseDoubleClickDistance();
    // Client never matches a frame press, so a third quick press starts over: on the caption the
    // first moves, the second toggles, the third moves again.
    m_lastPressRegion = secondClick ? HitRegion::Client : region;
    m_lastPressTime = event->timestamp();
    m_lastPressPosition = event->position();
    if (secondClick) {
        // A double click acts once: on the caption it toggles maximise.
        if (region == HitRegion::Caption)
            toggleMaximize();
        return true;
    }

    // Frame buttons act on the press, not on the release. The second press of a double click has
    // returned above, so it cannot undo a maximise just made.
    switch (region) {
    case HitRegion::MinimizeButton:
        minimize();
        break;
    case HitRegion::MaximizeButton:
        toggleMaximize();
        break;
    case HitRegion::CloseButton:
        closeRequested();
        break;
    case HitRegion::Caption:
        if (!m_services.drag->startMove(*m_window))
            qCDebug(lcHost) << "the window system cannot move the window";
        break;
    default:
        // What is left is taken as a resize border, and resizeEdges tells which edges follow the
        // pointer.
        if (!m_services.drag->startResize(*m_window, resizeEdges(region)))
            qCDebug(lcHost) << "the window system cannot resize the window";
        break;
    }
    return true;
}

void MainWindow::updateCursor(HitRegion region)
{
    if (!resizeEdges(region)) {
        // The cursor is reset only if it was set here, so one chosen by the application is left
        // alone.
        if (m_resizeCursorShown) {
            m_resizeCursorShown = false;
            m_window->unsetCursor();
        }
        return;
    }
    m_resizeCursorShown = true;
    m_window->setCursor(cursorFor(region));
}

} // namespace velorune::host
