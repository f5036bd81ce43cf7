/*
 * Paints a rounded, coloured box with a large glyph cut off at its corner. Setters go through one
 * template that stores a changed value and emits the shared signal, which the constructor ties to
 * a repaint; paint then works from the fields alone.
 */
#include "core/widgets/rounded_placeholder.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace velorune {

RoundedPlaceholder::RoundedPlaceholder(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &RoundedPlaceholder::appearanceChanged, this, [this] { update(); });
}

template<typename T>
void RoundedPlaceholder::set(T& field, const T& value)
{
    // An equal value emits nothing, so a binding that yields the same result causes no repaint.
    if (field == value)
        return;
    field = value;
    Q_EMIT appearanceChanged();
}

void RoundedPlaceholder::setColor(const QColor& color) { set(m_color, color); }
void RoundedPlaceholder::setRadius(qreal radius) { set(m_radius, radius); }
void RoundedPlaceholder::setGlyph(const QString& glyph) { set(m_glyph, glyph); }
void RoundedPlaceholder::setGlyphColor(const QColor& color) { set(m_glyphColor, color); }
void RoundedPlaceholder::setGlyphFont(const QFont& font) { set(m_glyphFont, font); }
void RoundedPlaceholder::setGlyphOverhang(const QPointF& overhang) { set(m_glyphOverhang, overhang); }

void RoundedPlaceholder::paint(QPainter* painter)
{
    const QRectF box(0, 0, width(), height());
    if (box.isEmpty())
        return;
    QPainterPath shape;
    // A 100 × 40 box turns a radius of 30 into 20. The empty box was ruled out above, so the upper
    // bound is above 0, as std::clamp needs.
    const qreal r = std::clamp(m_radius, 0.0, std::min(box.width(), box.height()) / 2);
    shape.addRoundedRect(box, r, r);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(shape, m_color);
    if (m_glyph.isEmpty() || m_glyphColor.alpha() == 0)
        return;
    // Laid out as a text item lays out one line, its box placed past the
    // bottom right corner by the overhang.
    QTextLayout layout(m_glyph, m_glyphFont);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    // With a width of 80, a text of 50 and an overhang of 10, the text starts at 40 and ends 10
    // past the edge.
    const QPointF at(box.width() - line.naturalTextWidth() + m_glyphOverhang.x(),
                     box.height() - line.height() + m_glyphOverhang.y());
    painter->setClipPath(shape);
    painter->setPen(m_glyphColor);
    layout.draw(painter, at);
}

} // namespace velorune
