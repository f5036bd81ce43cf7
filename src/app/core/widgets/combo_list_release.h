#pragma once

#include <QList>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace velorune {

// The entries of a combo box's list live only while the list shows: placed
// once in a window, it lets the list of every combo box opened there give
// its entries back as it closes and take them again as it opens. Qt 6.4
// deletes the entries kept by a closed list after the list itself when the
// page around the combo box goes, and with a screen reader listening the
// player crashed there (leaving the playlist import page after its plug-in
// list had been open).
class ComboListRelease : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit ComboListRelease(QQuickItem* parent = nullptr);

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private Q_SLOTS:
    // The popup that sent it closed, or is about to show.
    void listClosed();
    void listOpening();

private:
    void watchWindowTop();
    void watchOverlay(QQuickItem* overlay);
    void popupShown(QQuickItem* popupItem);

    QPointer<QQuickWindow> m_window;
    QPointer<QQuickItem> m_overlay;
    QList<QMetaObject::Connection> m_watching;
    // The combo boxes' lists followed, by their popup.
    QList<QPointer<QObject>> m_followed;
};

} // namespace velorune
