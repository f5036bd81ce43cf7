#pragma once

#include <QList>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace velorune {

// The ring around what the keyboard focused, as the QML item
// `FocusIndicator` placed once in a window, its look given by its children
// (filling it). The style shows the focus of most controls as a faint shade
// (an icon button's grey disc, 1.5:1 against its card), so the ring is drawn
// over the window, above its popups, around the focused control and inside
// the areas that clip it; it follows the control as it moves. A control that
// draws a ring of its own (a `FocusFrame`) is left to it.
//
// A control that had the focus from the keyboard, was disabled while it
// still held it (a row busy with what it started) and is enabled again gets
// it back as keyboard focus: Qt gives it back as focus by code, and the
// control showed no ring while the keyboard was still on it. A page such a
// control then opens (a book's resume, busy until the player opens) sees it
// was opened from the keyboard and gives its first stop the focus.
class FocusIndicator : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit FocusIndicator(QQuickItem* parent = nullptr);
    ~FocusIndicator() override;

    // The area the ring takes around `item` in the window, inside whatever
    // clips it; empty where the item does not show.
    static QRectF ringArea(const QQuickItem* item);

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void updatePolish() override;

private Q_SLOTS:
    // Something the ring's place or look depends on changed.
    void schedule() { polish(); }

private:
    void focusMoved();
    void follow(QQuickItem* item);
    void unfollow();
    bool shownFor(const QQuickItem* item) const;

    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_focusConnection;
    QList<QMetaObject::Connection> m_following;
    // The item the ring is around.
    QPointer<QQuickItem> m_target;
    // The control that last took the focus from the keyboard, how, and
    // whether it lost the focus by being disabled.
    QPointer<QQuickItem> m_keyboardHolder;
    Qt::FocusReason m_keyboardReason = Qt::TabFocusReason;
    bool m_holderDisabled = false;
};

} // namespace velorune
