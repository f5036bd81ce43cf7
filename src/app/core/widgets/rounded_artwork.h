#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <QUrl>

class QQuickAsyncImageProvider;
class QQuickImageProvider;

namespace velorune {

// Pictures whose corners are rounded once, when they are decoded, rather than
// through an offscreen layer per view (a layer is a texture and a renderer of
// its own in every row of a list). The provider "rounded" serves them; the
// Image's sourceSize is the size decoded, and the pixel cache of the engine
// keeps them per address and size:
//   image://rounded/cover/<radius>/<file URL>: a picture file cropped to its
//     centred square (as PreserveAspectCrop shows it);
//   image://rounded/tile/<radius>/<aarrggbb>: the drawn tile behind a missing
//     cover of the player: a diagonal gradient from the colour to its dark
//     shade under two faint circles;
//   image://roundedpool/initial/<radius>/<aarrggbb>/<initial>: the drawn tile
//     behind a missing book cover: a gradient from the colour down to its
//     dark shade, a faint book glyph and the title's initial (none when
//     empty); one picture where a view would make five items per cell.
// <radius> is the corner radius as a fraction of the side (0 to 0.5).
// The provider "roundedpool" serves the same pictures made on a few threads
// at once, always asynchronously: the cells of long views ask it, since Qt's
// one image reader thread would make a screen of covers one after another.
// Initial tiles always come from it, covers when asked.
class RoundedArtwork {
public:
    static QUrl coverUrl(const QUrl& file, double radius, bool pooled = false);
    static QUrl tileUrl(const QColor& color, double radius);
    static QUrl initialTileUrl(const QColor& color, const QString& initial, double radius);

    // The square picture of the file at `side` pixels (less for a smaller
    // picture); a null image for a file that cannot be read.
    static QImage cover(const QString& path, int side, double radius);
    static QImage tile(const QColor& color, int side, double radius);
    static QImage initialTile(const QColor& color, const QString& initial, int side, double radius);
    // The cover's middle square at `side` pixels (less for a smaller
    // picture), blurred with a radius of `blur` × side, its edges held.
    static QImage blurred(const QString& path, int side, double blur);

    // The provider of "image://rounded/...", for an engine to own.
    static QQuickImageProvider* createImageProvider();
    // The provider of "image://roundedpool/...".
    static QQuickAsyncImageProvider* createPooledImageProvider();
};

} // namespace velorune
