/*
 * Draws a full circle as the track and an arc over it for the progress. Each setter stores a
 * changed value, signals it and asks for a repaint; an equal value does none of these, so repeated
 * assignments cost no painting. paint then works from the stored members and the item's size.
 */
#include "features/player/presentation/circular_progress_ring.h"

#include "features/player/presentation/player_presentation.h"

#include <QPainter>
#include <QPen>

namespace velorune {

CircularProgressRing::CircularProgressRing(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void CircularProgressRing::setProgress(double progress)
{
    if (progress == m_progress)
        return;
    m_progress = progress;
    Q_EMIT progressChanged();
    update();
}

void CircularProgressRing::setTrackColor(const QColor& color)
{
    if (color == m_trackColor)
        return;
    m_trackColor = color;
    Q_EMIT trackColorChanged();
    update();
}

void CircularProgressRing::setProgressColor(const QColor& color)
{
    if (color == m_progressColor)
        return;
    m_progressColor = color;
    Q_EMIT progressColorChanged();
    update();
}

void CircularProgressRing::paint(QPainter* painter)
{
    // Counted before the early returns, so calls that draw nothing are included.
    ++m_paintCount;
    const double r = progressRingRadius(width());
    if (r <= 0)
        return;
    // The radius comes from the width alone; the height only places the centre.
    const QPointF centre(width() / 2.0, height() / 2.0);
    const QRectF circle(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(m_trackColor, strokeWidth()));
    painter->drawEllipse(circle);
    // A sweep of 90 becomes a span of -1440 starting at 1440, so the arc runs clockwise from
    // twelve to three o'clock.
    const double sweep = progressRingSweepDegrees(m_progress);
    if (sweep <= 0)
        return;
    QPen arc(m_progressColor, strokeWidth());
    arc.setCapStyle(Qt::RoundCap);
    painter->setPen(arc);
    // Qt counts angles anticlockwise from three o'clock in 1/16 degrees.
    painter->drawArc(circle, 90 * 16, -qRound(sweep * 16));
}

} // namespace velorune
