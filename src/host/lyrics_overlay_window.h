#pragma once

#include "host/lyrics_overlay.h"

#include <QImage>
#include <QObject>
#include <QRect>
#include <memory>

class QWindow;

namespace velorune::host {

class OverlaySurface;
class WindowDrag;

// The desktop lyrics window: frameless, translucent, above other windows,
// never taking the focus. It appears centred near the bottom of the screen
// under the cursor, can be dragged anywhere while unlocked and lets every
// click through while locked. The style and the lock outlive the window.
class LyricsOverlayWindow : public QObject, public LyricsOverlay {
    Q_OBJECT
public:
    static const QString kTitle;

    explicit LyricsOverlayWindow(QObject* parent = nullptr);
    // Drags through the given window manager instead of the desktop's.
    explicit LyricsOverlayWindow(std::unique_ptr<WindowDrag> drag, QObject* parent = nullptr);
    ~LyricsOverlayWindow() override;

    // Where a new window goes on a screen's work area (logical pixels):
    // centred, at most 960 wide with 16 free on each side, its bottom edge 92
    // above the work area's bottom.
    static QRect defaultGeometry(const QRect& workArea, int height = 104);

    bool isRendererReady() const override { return m_rendererReady; }
    bool isVisible() const override;
    bool isLocked() const override { return m_locked; }
    QString lastError() const override { return m_lastError; }
    LyricsOverlaySupport support() const override;

    bool configure(double backgroundOpacity, quint32 textColor, double fontSize, LyricsAlignment alignment,
                   bool resetPosition) override;
    bool show(const QString& text) override;
    bool update(const QString& text) override;
    bool updateWordByWord(const WordByWordFrame& frame) override;
    void hide() override;
    void destroyOverlay() override;
    void setLocked(bool locked) override;

    bool ensureWindow();
    bool resetPosition();
    bool render();

    // The window while there is one, and what it shows.
    QWindow* window() const;
    QImage picture() const;
    const LyricsOverlayContent& content() const { return m_content; }

private:
    void setText(const QString& text);
    void applyLock();

    std::unique_ptr<WindowDrag> m_drag;
    std::unique_ptr<OverlaySurface> m_window;
    bool m_rendererReady = false;
    QString m_lastError;
    LyricsOverlayContent m_content;
    bool m_visible = false;
    bool m_locked = false;
};

} // namespace velorune::host
