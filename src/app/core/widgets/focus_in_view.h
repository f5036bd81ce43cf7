#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace velorune {

// Brings what the Tab key focused into sight, as the QML item `FocusInView`
// placed once in a window: every scrolling area around the newly focused
// item (a page's Flickable, a list) moves just enough to show it. Focus
// given by a click or by code moves nothing.
class FocusInView : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit FocusInView(QQuickItem* parent = nullptr);

    // Scrolls the areas around `item` so that it shows, innermost first.
    static void reveal(QQuickItem* item);

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void focusMoved();

    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_focusConnection;
    bool m_tabbing = false;
};

} // namespace velorune
