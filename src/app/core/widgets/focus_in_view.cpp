#include "core/widgets/focus_in_view.h"

#include <QKeyEvent>
#include <QQuickWindow>

#include <algorithm>

namespace velorune {

namespace {

// Room left between the focused item and the area's edge, so its focus
// ring shows whole.
constexpr qreal kRevealMargin = 8;

bool isScrollingArea(const QQuickItem* item)
{
    return item->inherits("QQuickFlickable") && item->property("interactive").toBool();
}

} // namespace

FocusInView::FocusInView(QQuickItem* parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents, false);
    setVisible(false);
}

void FocusInView::itemChange(ItemChange change, const ItemChangeData& value)
{
    QQuickItem::itemChange(change, value);
    if (change != ItemSceneChange)
        return;
    if (m_window) {
        m_window->removeEventFilter(this);
        disconnect(m_focusConnection);
    }
    m_window = value.window;
    if (m_window) {
        m_window->installEventFilter(this);
        m_focusConnection = connect(m_window, &QQuickWindow::activeFocusItemChanged, this, &FocusInView::focusMoved);
    }
}

bool FocusInView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        m_tabbing = key == Qt::Key_Tab || key == Qt::Key_Backtab;
    } else if (event->type() == QEvent::KeyRelease || event->type() == QEvent::MouseButtonPress) {
        m_tabbing = false;
    }
    return QQuickItem::eventFilter(watched, event);
}

void FocusInView::focusMoved()
{
    if (!m_tabbing || !m_window)
        return;
    QQuickItem* focused = m_window->activeFocusItem();
    if (focused && focused != m_window->contentItem())
        reveal(focused);
}

namespace {

// Moves one axis of the area ("Y": contentY, originY, topMargin, ...) so
// that [start, end) in the area's own coordinates shows.
void revealAlong(QQuickItem* area, qreal start, qreal end, qreal size, const char* axis)
{
    const auto property = [&](const char* name) { return QByteArray(name).replace('?', axis); };
    const bool vertical = axis[0] == 'Y';
    const qreal content = area->property(property("content?")).toReal();
    qreal next = content;
    if (end - start + 2 * kRevealMargin >= size || start < kRevealMargin)
        next = content + start - kRevealMargin;
    else if (end > size - kRevealMargin)
        next = content + end - size + kRevealMargin;
    const qreal origin = area->property(property("origin?")).toReal();
    const qreal first = origin - area->property(vertical ? "topMargin" : "leftMargin").toReal();
    const qreal last = origin + area->property(vertical ? "contentHeight" : "contentWidth").toReal()
                       + area->property(vertical ? "bottomMargin" : "rightMargin").toReal() - size;
    next = std::clamp(next, first, std::max(first, last));
    if (!qFuzzyCompare(next, content))
        area->setProperty(property("content?"), next);
}

} // namespace

void FocusInView::reveal(QQuickItem* item)
{
    // Content that has just appeared is laid out at the window's next frame
    // (a positioner or layout sizes itself then): until then the item's
    // place and the area's content height are the old ones, and a busy
    // machine takes a while to draw that frame.
    for (QQuickItem* up = item; up; up = up->parentItem())
        up->ensurePolished();
    for (QQuickItem* area = item->parentItem(); area; area = area->parentItem()) {
        if (!isScrollingArea(area))
            continue;
        // The item's own box: a text field's bounding rectangle is its text's.
        QRectF shown = area->mapRectFromItem(item, QRectF(0, 0, item->width(), item->height()));
        revealAlong(area, shown.top(), shown.bottom(), area->height(), "Y");
        shown = area->mapRectFromItem(item, QRectF(0, 0, item->width(), item->height()));
        revealAlong(area, shown.left(), shown.right(), area->width(), "X");
    }
}

} // namespace velorune
