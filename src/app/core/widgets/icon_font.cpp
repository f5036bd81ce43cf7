/*
 * Turns an icon's name into a glyph by letting text layout apply the font's ligatures, then paints
 * that glyph into a square image. The font is loaded once, on first use, and its path and family
 * are kept from then on. glyphIndex() decides whether a name is an icon and remembers the answer;
 * render() asks it first and then shapes the name again at the wanted size. The image provider
 * splits the id it is given into name and colour and leaves the drawing to render().
 */
#include "core/widgets/icon_font.h"

#include <QFontDatabase>
#include <QGlyphRun>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QPainter>
#include <QQuickImageProvider>
#include <QRawFont>
#include <QStandardPaths>
#include <QTextLayout>
#include <QUrlQuery>

Q_LOGGING_CATEGORY(lcIcons, "velorune.icons")

namespace velorune {

namespace {

struct Loaded {
    QString path;
    QString family;
};

const Loaded& loaded()
{
    // Runs once, and a failure is kept too: a font installed later is not found until the
    // application restarts. A file that is found but unreadable leaves the path set and the family
    // empty.
    static const Loaded font = [] {
        Loaded found;
        found.path = QStandardPaths::locate(QStandardPaths::GenericDataLocation, IconFont::relativePath());
        if (found.path.isEmpty()) {
            qCCritical(lcIcons).noquote() << "the icon font" << IconFont::relativePath()
                                          << "is not installed (scripts/setup installs it)";
            return found;
        }
        const QStringList families = QFontDatabase::applicationFontFamilies(QFontDatabase::addApplicationFont(found.path));
        if (families.isEmpty())
            qCCritical(lcIcons).noquote() << "the icon font" << found.path << "cannot be read";
        else
            found.family = families.constFirst();
        return found;
    }();
    return font;
}

// The icon's glyph as the font's ligature gives it.
QGlyphRun shaped(const QString& name, int pixelSize)
{
    QFont font(IconFont::family());
    font.setPixelSize(pixelSize);
    QString text = name;
    text.replace(QLatin1Char('-'), QLatin1Char('_'));
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    // A ligature folds the whole name into one glyph. A longer name the font has no ligature for
    // stays several glyphs, and the empty run returned here marks it as unknown.
    if (runs.size() != 1 || runs.constFirst().glyphIndexes().size() != 1)
        return {};
    return runs.constFirst();
}

class IconImageProvider final : public QQuickImageProvider {
public:
    IconImageProvider()
        : QQuickImageProvider(QQuickImageProvider::Image)
    {
    }

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override
    {
        // The icon is square: the width asked for wins over the height, so 24 by 32 gives 24
        // pixels.
        const int edge = requestedSize.width() > 0 ? requestedSize.width()
                         : requestedSize.height() > 0 ? requestedSize.height() : 48;
        // "<name>" or "<name>?color=<aarrggbb>".
        const qsizetype query = id.indexOf(QLatin1Char('?'));
        QColor color = Qt::white;
        if (query >= 0) {
            const QUrlQuery items(id.mid(query + 1));
            // With eight digits the first two are the alpha: "ff336699" is an opaque blue. A
            // missing or malformed colour leaves the icon white.
            const QColor asked = QColor::fromString(QLatin1Char('#') + items.queryItemValue(QStringLiteral("color")));
            if (asked.isValid())
                color = asked;
        }
        QImage image = IconFont::render(query >= 0 ? id.left(query) : id, edge, color);
        if (size)
            *size = image.size();
        return image;
    }
};

} // namespace

QString IconFont::relativePath()
{
    return QStringLiteral("fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");
}

QString IconFont::filePath()
{
    return loaded().path;
}

QString IconFont::family()
{
    return loaded().family;
}

int IconFont::glyphIndex(const QString& name)
{
    static QMutex mutex;
    static QHash<QString, int> known;
    // Image providers can be called from Qt Quick's loading threads as well as the GUI thread, so
    // the shared cache is locked.
    const QMutexLocker lock(&mutex);
    const auto it = known.constFind(name);
    if (it != known.constEnd())
        return *it;
    int index = -1;
    if (!family().isEmpty() && !name.isEmpty()) {
        const QGlyphRun run = shaped(name, 24);
        // Glyph 0 is a font's sign for a missing character, and another family means that Qt fell
        // back to a different font. Either leaves -1, which is cached like a hit.
        if (!run.glyphIndexes().isEmpty() && run.glyphIndexes().constFirst() != 0
            && run.rawFont().familyName() == family())
            index = int(run.glyphIndexes().constFirst());
    }
    known.insert(name, index);
    return index;
}

QImage IconFont::render(const QString& name, int size, const QColor& color)
{
    if (size <= 0 || glyphIndex(name) < 0) {
        qCWarning(lcIcons).noquote() << "no icon named" << name;
        return {};
    }
    const QGlyphRun run = shaped(name, size);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(color);
    // The glyph's em box centred in the square.
    const QRawFont font = run.rawFont();
    const qreal advance = font.advancesForGlyphIndexes(run.glyphIndexes()).value(0).x();
    const qreal height = font.ascent() + font.descent();
    QGlyphRun glyph = run;
    glyph.setPositions({QPointF(0, 0)});
    // The point given is on the baseline, hence the added ascent. For size 24, ascent 26 and
    // descent 2, the top is at -2 and the baseline at 24.
    painter.drawGlyphRun(QPointF((size - advance) / 2, (size - height) / 2 + font.ascent()), glyph);
    return image;
}

QString IconFont::imageId(const QString& name, const QColor& color)
{
    if (!color.isValid())
        return name;
    // The "#" is dropped because it would start a URL's fragment; requestImage() puts it back.
    return name + QStringLiteral("?color=") + color.name(QColor::HexArgb).mid(1);
}

QQuickImageProvider* IconFont::createImageProvider()
{
    return new IconImageProvider;
}

} // namespace velorune
