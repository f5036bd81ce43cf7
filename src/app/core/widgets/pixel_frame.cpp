/*
 * Rounds the item's box to the window's device pixels and announces it when it differs from the
 * last one. Changes of size, visibility, scene or parent, and moves of the items above, only ask
 * for a polish; updatePolish() then works the box out once for however many changes came before
 * it.
 */
#include "core/widgets/pixel_frame.h"

#include <QQuickWindow>

#include <cmath>

namespace velorune {

PixelFrame::PixelFrame(QQuickItem* parent)
    : QQuickItem(parent)
{
}

PixelFrame::~PixelFrame()
{
    unfollow();
}

void PixelFrame::itemChange(ItemChange change, const ItemChangeData& value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemVisibleHasChanged || change == ItemSceneChange || change == ItemParentHasChanged)
        follow();
}

void PixelFrame::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    polish();
}

void PixelFrame::unfollow()
{
    for (const QMetaObject::Connection& connection : std::as_const(m_following))
        disconnect(connection);
    m_following.clear();
}

void PixelFrame::follow()
{
    unfollow();
    polish();
    // Only while it shows: a ring is hidden most of the time.
    if (!isVisible() || !window())
        return;
    const auto moved = [this] { polish(); };
    // An item is not told when an ancestor moves, so each one up to the root is watched. A new
    // parent anywhere makes this chain stale, and follow() builds it again.
    for (QQuickItem* up = parentItem(); up; up = up->parentItem()) {
        m_following << connect(up, &QQuickItem::xChanged, this, moved)
                    << connect(up, &QQuickItem::yChanged, this, moved)
                    << connect(up, &QQuickItem::scaleChanged, this, moved)
                    << connect(up, &QQuickItem::parentChanged, this, [this] { follow(); });
    }
}

void PixelFrame::updatePolish()
{
    QRectF box(0, 0, width(), height());
    if (QQuickWindow* shown = window()) {
        const qreal ratio = shown->effectiveDevicePixelRatio();
        const QRectF scene = mapRectToScene(box);
        // At a ratio of 1.5 an edge at 10.5 lies at 15.75 device pixels, rounds to 16 and comes
        // back as about 10.67.
        const auto snap = [ratio](qreal at) { return std::round(at * ratio) / ratio; };
        box = mapRectFromScene(QRectF(QPointF(snap(scene.left()), snap(scene.top())),
                                      QPointF(snap(scene.right()), snap(scene.bottom()))));
    }
    if (box == m_pixelBox)
        return;
    m_pixelBox = box;
    Q_EMIT pixelBoxChanged();
}

} // namespace velorune
