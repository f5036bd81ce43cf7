/*
 * Keeps one native lyrics window and the content it shows. show, update and updateWordByWord first
 * call ensureWindow, which builds the window when it is missing, then change m_content and end in
 * render, which draws the picture, fits the window to it and hands it over for painting. configure
 * stores the style even without a window, and screen changes also lead to render. The surface
 * reads the lock and the drag helper through pointers into its owner, so it must be destroyed
 * before them. Failures leave their reason in m_lastError, which a successful render clears.
 */
#include "host/lyrics_overlay_window.h"

#include "host/platform/window_drag.h"
#include "host/platform/x11_compositing.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace velorune::host {

const QString LyricsOverlayWindow::kTitle = QStringLiteral("Velorune Lyrics");

namespace {

const QString kReadyNotes = QStringLiteral(
    "Native transparent topmost lyrics window is available. Drag to move; locking and click-through are available "
    "through the native setLocked channel extension.");

// Falls back to the primary screen when the cursor is on none. The result can still be null, so
// callers check it.
QScreen* screenUnderCursor()
{
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    return screen ? screen : QGuiApplication::primaryScreen();
}

} // namespace

// The braces fill keepsOnTop, transparent, clickThrough, drag and notes in that order. X11 must
// match "xcb" exactly, while Wayland is matched by prefix so that names such as "wayland-egl"
// count too; the last branch leaves the flags false.
LyricsOverlaySupport lyricsOverlaySupportFor(const QString& platformName, bool compositing)
{
    LyricsOverlaySupport support;
    if (platformName == QLatin1String("xcb") && compositing) {
        support = {true, true, true, true, kReadyNotes};
    } else if (platformName == QLatin1String("xcb")) {
        support = {true, false, true, true,
                   QStringLiteral("No compositing manager runs in this X session, so the lyrics window cannot be "
                                  "transparent: its lines show on a dark box. Turn on the desktop's compositing (or "
                                  "start a compositing manager) to see through it. Drag to move; locking and "
                                  "click-through are available.")};
    } else if (platformName.startsWith(QLatin1String("wayland"))) {
        support = {false, true, true, true,
                   QStringLiteral("This Wayland session does not let the lyrics window stay above other windows or "
                                  "choose where it appears, so other windows may cover it. Drag to move; locking and "
                                  "click-through are available. Start the player with QT_QPA_PLATFORM=xcb to keep "
                                  "it on top.")};
    } else {
        support.notes = QStringLiteral("This session has no desktop window system for the lyrics window.");
    }
    return support;
}

// The window itself: shows the last picture as it is, alpha and all, and
// hands a press to the window manager's move while the overlay is unlocked.
class OverlaySurface final : public QRasterWindow {
public:
    OverlaySurface(WindowDrag* drag, const bool* locked) : m_drag(drag), m_locked(locked) {}

    void setPicture(QImage picture)
    {
        m_picture = std::move(picture);
        QRasterWindow::update();
    }
    const QImage& picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Source mode replaces the pixels, alpha included. Under the default blending a
        // transparent fill would change nothing and the previous picture would show through the
        // new one.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(QRect(QPoint(), size()), Qt::transparent);
        painter.drawImage(QPoint(), m_picture);
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (*m_locked || event->button() != Qt::LeftButton) {
            event->ignore();
            return;
        }
        if (m_drag)
            m_drag->startMove(*this);
        event->accept();
    }

private:
    WindowDrag* m_drag;
    const bool* m_locked;
    QImage m_picture;
};

LyricsOverlayWindow::LyricsOverlayWindow(QObject* parent)
    : LyricsOverlayWindow(createSystemWindowDrag(), parent)
{
}

LyricsOverlayWindow::LyricsOverlayWindow(std::unique_ptr<WindowDrag> drag, QObject* parent)
    : QObject(parent)
    , m_drag(std::move(drag))
{
    // Decided once, at construction: an overlay made before the QGuiApplication gets no window
    // later either.
    m_rendererReady = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    if (!m_rendererReady)
        m_lastError = QStringLiteral("The native lyrics renderer is unavailable.");
}

LyricsOverlayWindow::~LyricsOverlayWindow()
{
    destroyOverlay();
}

// A 1920x1040 work area at the origin gives width 960, x = 480 and, for height 107, y = 1040 - 92
// - 107 = 841. One 800 wide gives width 768 and x = 16.
QRect LyricsOverlayWindow::defaultGeometry(const QRect& workArea, int height)
{
    const int width = std::min(std::max(1, workArea.width() - 32), 960);
    const int x = workArea.x() + (workArea.width() - width) / 2;
    const int y = workArea.y() + workArea.height() - 92 - height;
    return QRect(x, y, width, height);
}

bool LyricsOverlayWindow::isVisible() const
{
    return m_visible && m_window && m_window->isVisible();
}

// An unknown compositing state counts as running.
LyricsOverlaySupport LyricsOverlayWindow::support() const
{
    // Asked each time: a compositing manager can start or stop at any moment.
    return lyricsOverlaySupportFor(QGuiApplication::platformName(), compositingManagerRunning().value_or(true));
}

QWindow* LyricsOverlayWindow::window() const
{
    return m_window.get();
}

QImage LyricsOverlayWindow::picture() const
{
    return m_window ? m_window->picture() : QImage();
}

// Makes a window but does not show it. m_window is set only once the native window exists, so a
// failure leaves none behind and the next call can try again.
bool LyricsOverlayWindow::ensureWindow()
{
    if (m_window)
        return true;
    if (!m_rendererReady) {
        if (m_lastError.isEmpty())
            m_lastError = QStringLiteral("The native lyrics renderer is unavailable.");
        return false;
    }
    QScreen* screen = screenUnderCursor();
    if (!screen) {
        m_lastError = QStringLiteral("No screen is available for the lyrics overlay window.");
        return false;
    }
    const QRect geometry = defaultGeometry(screen->availableGeometry());

    auto surface = std::make_unique<OverlaySurface>(m_drag.get(), &m_locked);
    // Alpha bits and flags are set before create(), so that the native window is made with them.
    QSurfaceFormat format = surface->format();
    format.setAlphaBufferSize(8);
    surface->setFormat(format);
    surface->setTitle(kTitle);
    surface->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                      | (m_locked ? Qt::WindowTransparentForInput : Qt::WindowFlags()));
    // Shown over other windows without taking the focus from them.
    surface->setProperty("_q_showWithoutActivating", true);
    surface->setScreen(screen);
    surface->setGeometry(geometry);
    surface->create();
    if (!surface->handle()) {
        m_lastError = QStringLiteral("The lyrics overlay window could not be created.");
        return false;
    }
    m_window = std::move(surface);
    applyLock();

    // A new screen or a changed one (resolution, scale) needs a new picture.
    const auto watchScreen = [this](QScreen* watched) {
        if (!watched)
            return;
        // m_window is the context object, so these connections end with the window.
        for (auto signal : {&QScreen::geometryChanged, &QScreen::availableGeometryChanged})
            connect(watched, signal, m_window.get(), [this] { render(); });
        connect(watched, &QScreen::logicalDotsPerInchChanged, m_window.get(), [this] { render(); });
    };
    watchScreen(m_window->screen());
    connect(m_window.get(), &QWindow::screenChanged, m_window.get(), [this, watchScreen](QScreen* now) {
        // Drops the old screen's connections first; otherwise that screen would go on triggering
        // renders, and coming back to it would connect it twice.
        for (QScreen* other : QGuiApplication::screens())
            disconnect(other, nullptr, m_window.get(), nullptr);
        watchScreen(now);
        render();
    });

    m_content.width = geometry.width();
    m_lastError.clear();
    return true;
}

// Without a window there is nothing to move, and a new one starts at the default place anyway.
bool LyricsOverlayWindow::resetPosition()
{
    if (!m_window)
        return true;
    QScreen* screen = screenUnderCursor();
    if (!screen) {
        m_lastError = QStringLiteral("No screen is available for the lyrics overlay window.");
        return false;
    }
    // Keeps its size: only the place is the default one.
    const QRect work = screen->availableGeometry();
    m_window->setPosition(work.x() + (work.width() - m_window->width()) / 2,
                          work.y() + work.height() - 92 - m_window->height());
    return true;
}

bool LyricsOverlayWindow::render()
{
    if (!m_window) {
        m_lastError = QStringLiteral("The lyrics overlay window has not been created.");
        return false;
    }
    QImage picture = renderLyricsOverlay(m_content, lyricsOverlayFontFamily(), m_window->devicePixelRatio());
    // Back to logical size: 161 device pixels at ratio 1.5 are 107.3, so 107. The width comes from
    // the content, as the picture's may have been rounded up.
    const QSize logical(m_content.width, int(std::lround(picture.height() / picture.devicePixelRatio())));
    if (m_window->size() != logical)
        m_window->resize(logical);
    m_window->setPicture(std::move(picture));
    m_lastError.clear();
    return true;
}

// The values are checked before the first is stored, so a rejected call leaves the style as it
// was. Opacity runs 0..1 and font size 14..36, ends included.
bool LyricsOverlayWindow::configure(double backgroundOpacity, quint32 textColor, double fontSize,
                                    LyricsAlignment alignment, bool resetPositionToo)
{
    if (!std::isfinite(backgroundOpacity) || backgroundOpacity < 0 || backgroundOpacity > 1
        || !std::isfinite(fontSize) || fontSize < 14 || fontSize > 36) {
        m_lastError = QStringLiteral("The lyrics overlay configuration is invalid.");
        return false;
    }
    m_content.backgroundOpacity = backgroundOpacity;
    m_content.textColor = textColor;
    m_content.fontSize = fontSize;
    m_content.alignment = alignment;
    if (!m_window)
        return true;
    // Rendering comes first because resetPosition places the window by its height, which a new
    // font size may change.
    if (!render())
        return false;
    return !resetPositionToo || resetPosition();
}

// Clears what a word-by-word frame may have left, so plain text is not drawn with its second line
// or colours.
void LyricsOverlayWindow::setText(const QString& text)
{
    m_content.text = text;
    m_content.secondaryText.clear();
    m_content.wordMode = false;
}

bool LyricsOverlayWindow::show(const QString& text)
{
    if (!ensureWindow())
        return false;
    setText(text);
    // Rendered before it is shown, so the window does not appear with an old or empty picture.
    if (!render())
        return false;
    m_window->show();
    m_window->raise();
    m_visible = true;
    return true;
}

bool LyricsOverlayWindow::update(const QString& text)
{
    if (!ensureWindow())
        return false;
    setText(text);
    return render();
}

bool LyricsOverlayWindow::updateWordByWord(const WordByWordFrame& frame)
{
    // A window that could not be made keeps its own reason.
    if (!ensureWindow())
        return false;
    // std::clamp lets NaN through, so it has to be stopped before it reaches the progress sum. The
    // stored content stays as it was.
    if (!std::isfinite(frame.progress) || !std::isfinite(frame.activeProgress)) {
        m_lastError = QStringLiteral("The word-by-word lyrics frame is invalid.");
        return false;
    }
    m_content.text = frame.text;
    m_content.secondaryText = frame.secondaryText;
    m_content.wordMode = true;
    m_content.baseColor = frame.baseColor;
    m_content.wordColor = frame.wordColor;
    m_content.progress = wordByWordProgress(int(frame.text.size()), frame.completedTextEnd, frame.activeTextStart,
                                            frame.activeTextEnd, frame.activeProgress, frame.progress);
    m_content.leftToRightFill = frame.leftToRightFill;
    return render();
}

// Keeps the window and its content, so the next show reuses its place and style.
void LyricsOverlayWindow::hide()
{
    if (m_window)
        m_window->hide();
    m_visible = false;
}

void LyricsOverlayWindow::destroyOverlay()
{
    m_visible = false;
    // m_window is emptied before the surface dies, so code that runs during its destruction finds
    // no window rather than one half gone.
    std::unique_ptr<OverlaySurface> window = std::move(m_window);
    window.reset();
    m_content.text.clear();
    m_content.width = 0;
}

void LyricsOverlayWindow::setLocked(bool locked)
{
    // Stored first: the surface reads it on each press, and ensureWindow uses it for the flags of
    // a later window.
    m_locked = locked;
    if (m_window)
        applyLock();
}

// Requires m_window. A hidden window stays hidden; a shown one is raised again after the flag
// change.
void LyricsOverlayWindow::applyLock()
{
    const bool wasShown = m_window->isVisible();
    m_window->setFlag(Qt::WindowTransparentForInput, m_locked);
    if (m_locked)
        m_window->unsetCursor();
    else
        m_window->setCursor(Qt::SizeAllCursor);
    // Some window systems take the window down to change its input handling.
    if (wasShown && !m_window->isVisible())
        m_window->show();
    if (wasShown)
        m_window->raise();
}

} // namespace velorune::host
