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

void FocusInView::reveal(QQuickItem* item)
{
    for (QQuickItem* area = item->parentItem(); area; area = area->parentItem()) {
        if (!isScrollingArea(area))
            continue;
        const QRectF shown = area->mapRectFromItem(item, item->boundingRect());
        const qreal contentY = area->property("contentY").toReal();
        qreal next = contentY;
        if (shown.height() + 2 * kRevealMargin >= area->height() || shown.top() < kRevealMargin)
            next = contentY + shown.top() - kRevealMargin;
        else if (shown.bottom() > area->height() - kRevealMargin)
            next = contentY + shown.bottom() - area->height() + kRevealMargin;
        const qreal top = area->property("originY").toReal() - area->property("topMargin").toReal();
        const qreal bottom = area->property("originY").toReal() + area->property("contentHeight").toReal()
                             + area->property("bottomMargin").toReal() - area->height();
        next = std::clamp(next, top, std::max(top, bottom));
        if (!qFuzzyCompare(next, contentY))
            area->setProperty("contentY", next);
    }
}

} // namespace velorune
