/*
 * Turns lyrics content into a finished picture without touching a window. renderLyricsOverlay
 * derives its sizes from font size and width, splits the text into at most two lines, places each
 * as a glyph path and takes the height from the paths' bounds. It then paints in layers: dark
 * plate, outline, fill, and in word mode the sung part of the first line on top. The sung share
 * arrives ready in content.progress; wordByWordProgress is the helper that works it out from text
 * indexes. The font family is looked up once and kept.
 */
#include "host/lyrics_overlay_renderer.h"

#include "host/hit_test.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace velorune::host {

// Margins and height limits become whole pixels, while font-based sizes stay fractional until the
// text height is rounded up. For size 22 at 96 dpi a line is 31.9 and the outline about 3.06, so
// the text needs 64 + 7 = 71 pixels and the minimum height is 71 + 2 * 18 = 107 rather than 104.
LyricsOverlayMetrics lyricsOverlayMetrics(double fontSize, int width, int dpi)
{
    const auto d = [dpi](int value) { return scaleToDpi(value, dpi); };
    LyricsOverlayMetrics m;
    m.width = std::max(1, width);
    m.horizontalMargin = d(30);
    m.verticalMargin = d(18);
    m.emSize = float(fontSize * dpi / 96.0);
    m.lineHeight = m.emSize * 1.45f;
    m.outlineWidth = std::max(m.emSize * 5.0f / 36.0f, 1.0f);
    const int textHeight = int(std::ceil(2.0f * m.lineHeight)) + int(std::ceil(2.0f * m.outlineWidth));
    m.minimumHeight = std::max(d(104), textHeight + 2 * m.verticalMargin);
    // Kept at or above the minimum, because renderLyricsOverlay passes both to std::clamp, which
    // needs its bounds in order.
    m.maximumHeight = std::max(d(220), m.minimumHeight);
    m.layoutWidth = std::max(1, m.width - 2 * m.horizontalMargin);
    m.cornerRadiusLimit = float(24.0 * dpi / 96.0);
    return m;
}

// Text after a second line feed is dropped: "a\r\nb\nc" gives "a" and "b". Without a line feed the
// second line is empty.
std::pair<QString, QString> splitLyricsLines(const QString& text)
{
    const auto withoutReturn = [](QString line) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        return line;
    };
    const qsizetype firstBreak = text.indexOf(QLatin1Char('\n'));
    if (firstBreak < 0)
        return {withoutReturn(text), QString()};
    const qsizetype secondBreak = text.indexOf(QLatin1Char('\n'), firstBreak + 1);
    const QString second = secondBreak < 0 ? text.mid(firstBreak + 1)
                                           : text.mid(firstBreak + 1, secondBreak - firstBreak - 1);
    return {withoutReturn(text.left(firstBreak)), withoutReturn(second)};
}

// Blends the four bytes one by one, alpha included. Half way from 0xFFFFFFFF to 0xFF4FC3F7 the red
// byte is 255 + (79 - 255) * 0.5 = 167.
quint32 fadeColor(quint32 base, quint32 word, double share)
{
    const double f = std::clamp(share, 0.0, 1.0);
    quint32 out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const int from = int((base >> shift) & 0xFF);
        const int to = int((word >> shift) & 0xFF);
        const long channel = std::lround(from + (to - from) * f);
        out |= quint32(std::clamp(channel, 0L, 255L)) << shift;
    }
    return out;
}

double wordByWordProgress(int textLength, int completedEnd, int activeStart, int activeEnd, double activeProgress,
                          double progress)
{
    const int n = std::max(0, textLength);
    // Each index has the one before it as its lower bound, which puts them in order and keeps the
    // std::clamp ranges valid. With 10 units, 4 completed and an active word 4..6 half sung, the
    // result is (4 + 0.5 * 2) / 10 = 0.5.
    const int completed = std::clamp(completedEnd, 0, n);
    const int start = std::clamp(activeStart, completed, n);
    const int end = std::clamp(activeEnd, start, n);
    const double active = std::clamp(activeProgress, 0.0, 1.0);
    if (n == 0)
        return std::clamp(progress, 0.0, 1.0);
    return std::clamp((completed + active * (end - start)) / n, 0.0, 1.0);
}

QString lyricsOverlayFontFamily()
{
    static const QString family = [] {
        for (const char* candidate : {"Noto Sans CJK SC", "Source Han Sans SC", "WenQuanYi Micro Hei"}) {
            const QString name = QString::fromLatin1(candidate);
            if (QFontDatabase::hasFamily(name))
                return name;
        }
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    return family;
}

namespace {

// One line laid out as the overlay shows it: cut with an ellipsis when too
// wide, placed in its box by the alignment.
struct PlacedLine {
    QString shown;
    // How much of the line is shown before the ellipsis.
    qsizetype shownPrefix = 0;
    qreal x = 0;
    qreal top = 0;
};

// index is the line's slot, so a second line keeps its place even when the first is empty: at size
// 22 its top is 18 + 31.9 = 49.9.
PlacedLine placeLine(const QString& line, const QFontMetricsF& metrics, const LyricsOverlayMetrics& m, int index,
                     Qt::Alignment alignment)
{
    PlacedLine placed;
    placed.shown = metrics.elidedText(line, Qt::ElideRight, m.layoutWidth);
    const qsizetype common = std::min(placed.shown.size(), line.size());
    // Counts the leading units that survived the cut by comparing with the full line; the match
    // normally ends at the ellipsis. An uncut line gives its whole length.
    while (placed.shownPrefix < common && placed.shown.at(placed.shownPrefix) == line.at(placed.shownPrefix))
        ++placed.shownPrefix;
    const qreal advance = metrics.horizontalAdvance(placed.shown);
    placed.x = m.horizontalMargin;
    if (alignment == Qt::AlignHCenter)
        placed.x += (m.layoutWidth - advance) / 2;
    else if (alignment == Qt::AlignRight)
        placed.x += m.layoutWidth - advance;
    placed.top = m.verticalMargin + index * qreal(m.lineHeight);
    return placed;
}

Qt::Alignment lineAlignment(LyricsAlignment alignment, int index)
{
    switch (alignment) {
    case LyricsAlignment::Left:
        return Qt::AlignLeft;
    case LyricsAlignment::Center:
        return Qt::AlignHCenter;
    case LyricsAlignment::Right:
        return Qt::AlignRight;
    case LyricsAlignment::Split:
        return index == 0 ? Qt::AlignLeft : Qt::AlignRight;
    }
    // Reached for a value outside the enumerators, which a cast from a number can produce; such a
    // line is centred.
    return Qt::AlignHCenter;
}

// Colours each character of the first line by how much of it is sung: the
// ones before the boundary in the word colour, the one under it blended.
void fadeByCharacter(QPainter& painter, const QPainterPath& path, const QString& line, const PlacedLine& placed,
                     const QFont& font, const LyricsOverlayContent& content, const LyricsOverlayMetrics& m)
{
    // Ranges of UTF-16 units, one per code point, so both halves of a surrogate pair are coloured
    // together.
    QList<std::pair<qsizetype, qsizetype>> characters;
    for (qsizetype i = 0; i < line.size();) {
        const qsizetype length =
            line.at(i).isHighSurrogate() && i + 1 < line.size() && line.at(i + 1).isLowSurrogate() ? 2 : 1;
        characters.append({i, i + length});
        i += length;
    }
    // Progress counted in characters: 4 characters at 0.6 give 2.4, so two take the full word
    // colour, the third is blended at 0.4 and the fourth keeps the base fill.
    const double sung = characters.size() * std::clamp(content.progress, 0.0, 1.0);

    // Laid out from the same string and font as the path, so that cursor positions line up with
    // the drawn glyphs.
    QTextLayout layout(placed.shown, font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine textLine = layout.createLine();
    layout.endLayout();
    if (!textLine.isValid())
        return;

    for (qsizetype k = 0; k < characters.size(); ++k) {
        const double share = std::clamp(sung - double(k), 0.0, 1.0);
        if (share <= 0)
            break;
        const auto [start, end] = characters.at(k);
        // Characters the ellipsis took have no box of their own.
        if (end > placed.shownPrefix)
            break;
        const qreal left = textLine.cursorToX(int(start));
        const qreal right = textLine.cursorToX(int(end));
        const QRectF box(placed.x + std::min(left, right), placed.top, std::abs(right - left), m.lineHeight);
        painter.setClipRect(box);
        painter.fillPath(path, QColor::fromRgba(fadeColor(content.baseColor, content.wordColor, share)));
        painter.setClipping(false);
    }
}

} // namespace

QImage renderLyricsOverlay(const LyricsOverlayContent& content, const QString& fontFamily, qreal devicePixelRatio)
{
    const LyricsOverlayMetrics m = lyricsOverlayMetrics(content.fontSize, content.width);
    QFont font(fontFamily);
    font.setBold(true);
    font.setPixelSize(std::max(1, int(std::lround(m.emSize))));
    const QFontMetricsF metrics(font);

    // With secondary text the main text is taken whole as the first line; it is split at line
    // feeds only when there is none.
    const auto [line1, line2] = content.secondaryText.isEmpty() ? splitLyricsLines(content.text)
                                                                : std::pair{content.text, content.secondaryText};
    const QString lines[2] = {line1, line2};
    QPainterPath paths[2];
    PlacedLine placed[2];
    QRectF bounds;
    bool hasText = false;
    for (int i = 0; i < 2; ++i) {
        if (lines[i].isEmpty())
            continue;
        placed[i] = placeLine(lines[i], metrics, m, i, lineAlignment(content.alignment, i));
        paths[i].addText(placed[i].x, placed[i].top + metrics.ascent(), font, placed[i].shown);
        bounds = hasText ? bounds.united(paths[i].boundingRect()) : paths[i].boundingRect();
        hasText = true;
    }

    const int width = m.width;
    const int height = hasText ? std::clamp(int(std::ceil(bounds.bottom())) + m.verticalMargin, m.minimumHeight,
                                            m.maximumHeight)
                               : m.minimumHeight;
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    // Rounded up to whole device pixels: a height of 107 at ratio 1.5 gives 161. With the ratio
    // set on the image, the painter below works in logical coordinates.
    QImage image(int(std::ceil(width * ratio)), int(std::ceil(height * ratio)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    if (!hasText)
        return image;

    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);

    if (content.backgroundOpacity > 0) {
        const QRectF plate(QPointF(std::max(bounds.left() - m.horizontalMargin, 0.0),
                                   std::max(bounds.top() - m.verticalMargin, 0.0)),
                           QPointF(std::min(bounds.right() + m.horizontalMargin, qreal(width)),
                                   std::min(bounds.bottom() + m.verticalMargin, qreal(height))));
        const qreal radius = std::min({plate.height() / 2, plate.width() / 2, qreal(m.cornerRadiusLimit)});
        QPainterPath platePath;
        if (radius > 0)
            platePath.addRoundedRect(plate, radius, radius);
        else
            platePath.addRect(plate);
        const int alpha = int(std::lround(std::clamp(content.backgroundOpacity, 0.0, 1.0) * 255));
        painter.fillPath(platePath, QColor(0, 0, 0, alpha));
    }

    // The outline takes 224/255 of the text colour's alpha, also in word mode: 255 gives 224 and
    // 128 gives 112.
    const int outlineAlpha = int((content.textColor >> 24) * 224 / 255);
    const QPen pen(QColor(0, 0, 0, outlineAlpha), m.outlineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    const QColor fill = QColor::fromRgba(content.wordMode ? content.baseColor : content.textColor);

    if (!line1.isEmpty()) {
        // The pen is centred on the glyph edge, so the fill has to follow the stroke to cover its
        // inner half; the reverse order would thin the letters.
        painter.strokePath(paths[0], pen);
        painter.fillPath(paths[0], fill);
        if (content.wordMode && content.progress > 0) {
            if (content.leftToRightFill) {
                const QRectF lineBounds = paths[0].boundingRect();
                painter.setClipRect(QRectF(lineBounds.left(), lineBounds.top(),
                                           std::min(content.progress, 1.0) * lineBounds.width(),
                                           lineBounds.height()));
                painter.fillPath(paths[0], QColor::fromRgba(content.wordColor));
                painter.setClipping(false);
            } else {
                fadeByCharacter(painter, paths[0], line1, placed[0], font, content, m);
            }
        }
    }
    if (!line2.isEmpty()) {
        painter.strokePath(paths[1], pen);
        painter.fillPath(paths[1], fill);
    }
    return image;
}

} // namespace velorune::host
