#pragma once

#include "host/lyrics_overlay_renderer.h"

#include <QString>
#include <QtGlobal>

namespace velorune::host {

// What the window system lets the overlay do in this session.
struct LyricsOverlaySupport {
    bool keepsOnTop = false;
    bool transparent = false;
    bool clickThrough = false;
    bool drag = false;
    // Tells the user what the overlay can do here, and why not where it cannot.
    QString notes;
};

// The support of a session by the name of Qt's platform plug-in: an X11
// session can do everything, but shows the window transparent only while a
// compositing manager runs; a Wayland one cannot keep a window above the
// others or choose where it goes; anything else has no desktop to show on.
LyricsOverlaySupport lyricsOverlaySupportFor(const QString& platformName, bool compositing = true);

// One frame of word-by-word lyrics: how far the first line is sung. The
// indexes count UTF-16 units of the text.
struct WordByWordFrame {
    QString text;
    QString secondaryText;
    quint32 baseColor = 0xFFFFFFFF;
    quint32 wordColor = 0xFF4FC3F7;
    double progress = 0;
    int completedTextEnd = 0;
    int activeTextStart = 0;
    int activeTextEnd = 0;
    double activeProgress = 0;
    bool leftToRightFill = false;
};

// The desktop lyrics window as the desktop lyrics channel drives it. Each
// operation that can fail answers false and keeps the reason in lastError().
class LyricsOverlay {
public:
    virtual ~LyricsOverlay() = default;

    virtual bool isRendererReady() const = 0;
    // Shown by the host and visible on screen.
    virtual bool isVisible() const = 0;
    virtual bool isLocked() const = 0;
    virtual QString lastError() const = 0;
    virtual LyricsOverlaySupport support() const = 0;

    // The style waits for the next show when there is no window.
    virtual bool configure(double backgroundOpacity, quint32 textColor, double fontSize, LyricsAlignment alignment,
                           bool resetPosition) = 0;
    virtual bool show(const QString& text) = 0;
    // As show, but the window keeps its visibility.
    virtual bool update(const QString& text) = 0;
    virtual bool updateWordByWord(const WordByWordFrame& frame) = 0;
    virtual void hide() = 0;
    // The window goes with its text; style and lock stay for the next show.
    virtual void destroyOverlay() = 0;
    // Locked: clicks pass through to the windows below; unlocked: it drags.
    virtual void setLocked(bool locked) = 0;
};

} // namespace velorune::host
