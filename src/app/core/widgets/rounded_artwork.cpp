/*
 * Makes square pictures with rounded corners, from a picture file or drawn from a colour, and
 * hands them to QML by image address. The address builders write kind, radius and payload; both
 * providers pass these to roundedImageFor, which takes them apart and calls the matching drawing
 * method, so builders and parser have to change together. One provider draws in the calling
 * thread, the other on its own small thread pool, reporting back by signal. The drawing methods
 * share no state, and failures travel through them as null images. The blurred picture has no
 * address of its own.
 */
#include "core/widgets/rounded_artwork.h"

#include "core/widgets/icon_font.h"

#include <QFontMetricsF>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QQuickImageProvider>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <vector>

namespace velorune {

namespace {

// The finite test comes first because std::clamp would let NaN through. Infinity gives 0, while a
// finite 0.7 gives 0.5, which turns a square into a circle.
double clampedRadius(double radius)
{
    return std::isfinite(radius) ? std::clamp(radius, 0.0, 0.5) : 0.0;
}

// Four significant digits: 1/3 is written 0.3333, and radii that differ only past that share one
// address and so one cached picture.
QString radiusText(double radius)
{
    return QString::number(clampedRadius(radius), 'g', 4);
}

// `square` with its corners cut along circular arcs, antialiased.
QImage rounded(const QImage& square, double radius)
{
    const double r = clampedRadius(radius) * square.width();
    if (r <= 0)
        return square.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage out(square.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The picture is the brush, its texture starting at the origin, so its pixels stay where they
    // were and the antialiased arcs fade them out.
    painter.setBrush(QBrush(square));
    painter.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(square.size())), r, r);
    return out;
}

// One pass of a running box average of `radius` along the rows (or the
// columns), the pixels past an edge taken as the edge's.
void boxBlur(QImage& image, int radius, bool rows)
{
    const int lines = rows ? image.height() : image.width();
    const int length = rows ? image.width() : image.height();
    const int window = 2 * radius + 1;
    // A copy of the line, since the averages are written over the image while the window still
    // needs the old values behind it.
    std::vector<QRgb> line(static_cast<size_t>(length));
    for (int l = 0; l < lines; ++l) {
        const auto at = [&](int i) -> QRgb& {
            return rows ? reinterpret_cast<QRgb*>(image.scanLine(l))[i]
                        : reinterpret_cast<QRgb*>(image.scanLine(i))[l];
        };
        for (int i = 0; i < length; ++i)
            line[size_t(i)] = at(i);
        const auto pixel = [&](int i) { return line[size_t(std::clamp(i, 0, length - 1))]; };
        int sum[4] = {0, 0, 0, 0};
        // The window around the first pixel. Later ones come from adding one pixel and dropping
        // one, so the cost per pixel does not grow with the radius.
        for (int i = -radius; i <= radius; ++i) {
            const QRgb p = pixel(i);
            sum[0] += qAlpha(p), sum[1] += qRed(p), sum[2] += qGreen(p), sum[3] += qBlue(p);
        }
        for (int i = 0; i < length; ++i) {
            // Adding the radius before dividing rounds to the nearest: with radius 2, a sum of 13
            // gives 15 / 5 = 3 for 2.6. With premultiplied input, the same rounding of all four
            // channels keeps a colour from exceeding its alpha.
            at(i) = qRgba((sum[1] + radius) / window, (sum[2] + radius) / window, (sum[3] + radius) / window,
                          (sum[0] + radius) / window);
            const QRgb in = pixel(i + radius + 1);
            const QRgb out = pixel(i - radius);
            sum[0] += qAlpha(in) - qAlpha(out), sum[1] += qRed(in) - qRed(out);
            sum[2] += qGreen(in) - qGreen(out), sum[3] += qBlue(in) - qBlue(out);
        }
    }
}

// The middle square of the file at `side` pixels (less for a smaller one).
QImage middleSquare(const QString& path, int side)
{
    QImageReader reader(path);
    // Invalid when the format cannot tell its size before decoding; the file is then read at full
    // size.
    const QSize full = reader.size();
    if (side > 0 && full.isValid() && std::min(full.width(), full.height()) > side) {
        // Decoded at the size covering the square, as the image view would.
        reader.setScaledSize(full.scaled(side, side, Qt::KeepAspectRatioByExpanding));
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // A 3000 × 2000 file at side 300 is decoded to 450 × 300 and loses 75 columns left and right.
    const int cut = std::min(image.width(), image.height());
    return image.copy((image.width() - cut) / 2, (image.height() - cut) / 2, cut, cut);
}

// The picture an address of the providers names ("<kind>/<radius>/<rest>").
QImage roundedImageFor(const QString& id, const QSize& requestedSize)
{
    const qsizetype first = id.indexOf(QLatin1Char('/'));
    const qsizetype second = first < 0 ? -1 : id.indexOf(QLatin1Char('/'), first + 1);
    QImage image;
    if (second > 0) {
        const QStringView kind = QStringView(id).left(first);
        bool ok = false;
        const double radius = QStringView(id).mid(first + 1, second - first - 1).toDouble(&ok);
        const QString rest = id.mid(second + 1);
        // The longer requested side. Zero or less means no size was asked for: a cover is then
        // decoded in full and a tile drawn at 128.
        const int side = std::max(requestedSize.width(), requestedSize.height());
        if (!ok) {
        } else if (kind == QLatin1String("cover")) {
            const QUrl file(rest);
            if (file.isLocalFile())
                image = RoundedArtwork::cover(file.toLocalFile(), side, radius);
        } else if (kind == QLatin1String("tile")) {
            image = RoundedArtwork::tile(QColor::fromString(QLatin1Char('#') + rest), side > 0 ? side : 128, radius);
        } else if (kind == QLatin1String("initial")) {
            // "<aarrggbb>/<initial>"
            const qsizetype slash = rest.indexOf(QLatin1Char('/'));
            // The colour must be there but the initial may be empty: "ff336699/" has its slash at
            // 8 and nothing after it.
            if (slash > 0)
                image = RoundedArtwork::initialTile(QColor::fromString(QLatin1Char('#') + rest.left(slash)),
                                                    QUrl::fromPercentEncoding(rest.mid(slash + 1).toUtf8()),
                                                    side > 0 ? side : 128, radius);
        }
    }
    return image;
}

class RoundedImageProvider final : public QQuickImageProvider {
public:
    RoundedImageProvider()
        : QQuickImageProvider(QQuickImageProvider::Image)
    {
    }

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override
    {
        QImage image = roundedImageFor(id, requestedSize);
        if (size)
            *size = image.size();
        return image;
    }
};

// One picture made on the pool; the response is told on its own thread.
class PooledRoundedJob final : public QObject, public QRunnable {
    Q_OBJECT
public:
    PooledRoundedJob(QString id, QSize requestedSize)
        : m_id(std::move(id))
        , m_requestedSize(requestedSize)
    {
    }

    // Runs on a pool thread. The pool deletes the job afterwards, QRunnable's default, so no
    // pointer to it may be kept.
    void run() override { Q_EMIT done(roundedImageFor(m_id, m_requestedSize)); }

Q_SIGNALS:
    void done(const QImage& image);

private:
    QString m_id;
    QSize m_requestedSize;
};

class PooledRoundedResponse final : public QQuickImageResponse {
public:
    PooledRoundedResponse(const QString& id, const QSize& requestedSize, QThreadPool& pool)
    {
        auto* job = new PooledRoundedJob(id, requestedSize);
        // Connected before the start, or a quick job could be done and deleted first. The signal
        // comes from a pool thread, so the lambda is queued to the response's thread and m_image
        // needs no lock. With the response as context, a result arriving after its end is dropped.
        connect(job, &PooledRoundedJob::done, this, [this](const QImage& image) {
            m_image = image;
            Q_EMIT finished();
        });
        pool.start(job);
    }

    QQuickTextureFactory* textureFactory() const override
    {
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }

private:
    QImage m_image;
};

class PooledRoundedImageProvider final : public QQuickAsyncImageProvider {
public:
    // Half the cores, within 2 to 4 threads: 6 cores give 3, 16 give 4.
    PooledRoundedImageProvider() { m_pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 2, 4)); }

    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override
    {
        return new PooledRoundedResponse(id, requestedSize, m_pool);
    }

private:
    // Its destructor waits for the jobs, so none outlives the provider.
    QThreadPool m_pool;
};

} // namespace

QUrl RoundedArtwork::coverUrl(const QUrl& file, double radius, bool pooled)
{
    if (!file.isLocalFile())
        return {};
    return QUrl((pooled ? QStringLiteral("image://roundedpool/cover/") : QStringLiteral("image://rounded/cover/"))
                + radiusText(radius) + QLatin1Char('/') + file.toString(QUrl::FullyEncoded));
}

QUrl RoundedArtwork::tileUrl(const QColor& color, double radius)
{
    if (!color.isValid())
        return {};
    // Dropping the first character removes the '#' of "#aarrggbb", which would start the URL's
    // fragment; roundedImageFor puts it back.
    return QUrl(QStringLiteral("image://rounded/tile/") + radiusText(radius) + QLatin1Char('/')
                + color.name(QColor::HexArgb).mid(1));
}

QUrl RoundedArtwork::initialTileUrl(const QColor& color, const QString& initial, double radius)
{
    if (!color.isValid())
        return {};
    // The initial is percent-encoded so that a '?' or '#' stays part of the path; roundedImageFor
    // decodes it.
    return QUrl(QStringLiteral("image://roundedpool/initial/") + radiusText(radius) + QLatin1Char('/')
                + color.name(QColor::HexArgb).mid(1) + QLatin1Char('/')
                + QString::fromLatin1(QUrl::toPercentEncoding(initial)));
}

QImage RoundedArtwork::cover(const QString& path, int side, double radius)
{
    const QImage image = middleSquare(path, side);
    return image.isNull() ? image : rounded(image, radius);
}

QImage RoundedArtwork::blurred(const QString& path, int side, double blur)
{
    // boxBlur reads the scan lines as QRgb, which this format allows. A null image stays null
    // through the conversion.
    QImage image = middleSquare(path, side).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image;
    // Three box passes each way come close to a Gaussian of that radius.
    const int radius = qRound(clampedRadius(blur) * image.width() / 3);
    // A side of 300 with a blur of 0.1 gives 10, a window of 21 pixels; a side of 10 gives 0, and
    // the picture comes back sharp.
    if (radius <= 0)
        return image;
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(image, radius, true);
        boxBlur(image, radius, false);
    }
    return image;
}

QImage RoundedArtwork::tile(const QColor& color, int side, double radius)
{
    if (!color.isValid() || side <= 0)
        return {};
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double s = side;
    QLinearGradient gradient(0, 0, s, s);
    gradient.setColorAt(0, color);
    gradient.setColorAt(1, color.darker(190));
    painter.fillRect(image.rect(), gradient);
    painter.setBrush(QColor(255, 255, 255, qRound(255 * 0.08)));
    // At side 100 this circle spans 45 to 135 across and -35 to 55 down, running off the top
    // right; the second, -20 to 35 and 60 to 115, runs off the bottom left.
    painter.drawEllipse(QRectF(s * 0.45, -s * 0.35, s * 0.9, s * 0.9));
    painter.setBrush(QColor(255, 255, 255, qRound(255 * 0.06)));
    painter.drawEllipse(QRectF(-s * 0.2, s * 0.6, s * 0.55, s * 0.55));
    // Painting has to be finished before rounded reads the image.
    painter.end();
    return rounded(image, radius);
}

QImage RoundedArtwork::initialTile(const QColor& color, const QString& initial, int side, double radius)
{
    if (!color.isValid() || side <= 0)
        return {};
    // Placed as the items it replaces were: the glyph a third of the side,
    // up and right of the middle; the initial at the bottom left.
    const double s = side;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::NoPen);
    QLinearGradient gradient(0, 0, 0, s);
    gradient.setColorAt(0, color);
    gradient.setColorAt(1, color.darker(190));
    painter.setBrush(gradient);
    const double r = clampedRadius(radius) * s;
    // Only the background follows the arcs; the glyph and the initial are drawn over it unclipped.
    painter.drawRoundedRect(QRectF(0, 0, s, s), r, r);

    const double glyph = std::max(12.0, s * 0.32);
    // Rendered at twice its size and scaled down smoothly: at side 100, 64 pixels go into a box of
    // 32, from 44 to 76 across and 24 to 56 down.
    const QImage icon = IconFont::render(QStringLiteral("album"), qRound(glyph * 2), Qt::white);
    painter.setOpacity(0.85);
    painter.drawImage(QRectF(s * 0.6 - glyph / 2, s * 0.4 - glyph / 2, glyph, glyph), icon);
    painter.setOpacity(1);

    if (!initial.isEmpty()) {
        QFont font;
        font.setPixelSize(std::max(9, int(s * 0.28)));
        font.setWeight(QFont::Black);
        const QFontMetricsF metrics(font);
        painter.setFont(font);
        painter.setPen(Qt::white);
        // drawText takes the baseline: at side 100 with a descent of 6 it lies at 90, leaving 4
        // below the descent.
        painter.drawText(QPointF(s * 0.1, s - s * 0.04 - metrics.descent()), initial);
    }
    painter.end();
    return image;
}

QQuickImageProvider* RoundedArtwork::createImageProvider()
{
    return new RoundedImageProvider;
}

QQuickAsyncImageProvider* RoundedArtwork::createPooledImageProvider()
{
    return new PooledRoundedImageProvider;
}

} // namespace velorune

#include "rounded_artwork.moc"
