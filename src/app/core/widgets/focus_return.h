#pragma once

#include <QList>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace velorune {

// Gives the focus back to the control that opened a popup (a dialog, a
// sheet, a menu) once the popup has closed with the focus in it, as the QML
// item `FocusReturn` placed once in a window: Qt hands it to the window's
// top instead, where the next Tab starts again from the window's first
// control. A popup opened from inside another gives it back to its control
// there, else to that popup's own control; a control gone or hidden
// meanwhile (a choice that opened another page) gets nothing.
//
// A popup closing (its exit transition, ~150 ms after Escape or a choice)
// follows the pointer no more: Qt 6.4 still hovers its entries, and a
// menu's hovered entry takes the focus, with it the keys meant for a
// control the user went on to (a Space pressed at once chose the entry).
// The control has the focus back as the popup starts to close, so a key
// pressed meanwhile (a Space at once after Escape) reaches it.
//
// A popup opened from the keyboard (a reader's press too) with the focus on
// nothing in it gives it to its checked entry, else the one highlighted,
// else its first: a reader hears where it is before the first arrow key.
class FocusReturn : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit FocusReturn(QQuickItem* parent = nullptr);
    ~FocusReturn() override;

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
    void popupClosing();
    void popupShowing();
    void popupOpened();

private:
    struct Control {
        QPointer<QQuickItem> item;
        Qt::FocusReason reason = Qt::OtherFocusReason;
    };
    // An open popup and the controls to give the focus to, nearest first.
    struct Opened {
        QPointer<QQuickItem> popup;
        QList<Control> controls;
        QMetaObject::Connection closing;
        // The control given the focus as the popup started to close.
        QPointer<QQuickItem> given;
    };

    bool holdsNothing(const QQuickItem* item) const;
    void guardWhileClosing(QQuickItem* popupItem);
    void focusMoved();
    void giveBack(QQuickItem* popup);
    void forget();

    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_focusConnection;
    // What last held the focus, the popup it lies in and how it got it.
    QPointer<QQuickItem> m_last;
    QPointer<QQuickItem> m_lastPopup;
    Qt::FocusReason m_lastReason = Qt::OtherFocusReason;
    QList<Opened> m_opened;
    // The popups followed as they close and show again, by their item, and
    // those whose hover is off while they close.
    QList<QPointer<QQuickItem>> m_guarded;
    QList<QPointer<QQuickItem>> m_hoverOff;
    // Popups closing now, and those opened from the keyboard not yet shown whole.
    QList<QPointer<QQuickItem>> m_closing;
    QList<QPointer<QQuickItem>> m_openedByKeyboard;
    // Whether the last press was a key's (else a pointer's).
    bool m_byKeyboard = false;
};

} // namespace velorune
