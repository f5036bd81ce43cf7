#pragma once

#include <QColor>
#include <QImage>
#include <QString>

class QQuickImageProvider;

namespace velorune {

// The application's one icon set: the Material Icons font, read from the
// system's font folder (Debian's fonts-material-design-icons-iconfont,
// installed by scripts/setup). An icon is named by the font's own name for
// it ("play_arrow", "queue_music"; a "-" reads as "_"). QML shows icons as
// the images "image://icons/<name>" (Theme.icon), drawn white, or
// "image://icons/<name>?color=<aarrggbb>", drawn in that colour: a view
// tints an icon by asking for it in its colour, not with an effect (an
// effect is an offscreen texture per icon, and its module is slow to load).
class IconFont {
public:
    // Where the font file lies under the system's data folders.
    static QString relativePath();
    // The font file found; empty when it is not installed.
    static QString filePath();
    // The font's family once loaded; empty when the file is missing.
    static QString family();
    // The font's glyph of that icon; -1 for a name the font does not know.
    static int glyphIndex(const QString& name);
    // The icon drawn in `color` (white by default) on transparent in a
    // square of `size` pixels; a null image for an unknown name or without
    // the font.
    static QImage render(const QString& name, int size, const QColor& color = Qt::white);
    // The image id of an icon in a colour (the part after "image://icons/");
    // an invalid colour gives the plain, white icon.
    static QString imageId(const QString& name, const QColor& color);
    // The provider of "image://icons/<name>", for an engine to own.
    static QQuickImageProvider* createImageProvider();
};

} // namespace velorune
