#pragma once

// Loads a snippet of QML (importing the app module) into an offscreen window,
// with every QML warning collected.

#include "support/qml_warning_guard.h"

#include <QAccessible>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

namespace velorune::testing {

// What a screen reader announces for the item.
inline QString accessibleName(QQuickItem* item)
{
    QAccessibleInterface* iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    return iface ? iface->text(QAccessible::Name) : QString();
}

class WidgetHarness {
public:
    WidgetHarness()
        : guard(&engine)
    {
        engine.addImportPath(QStringLiteral("qrc:/"));
        window.resize(640, 480);
    }

    ~WidgetHarness()
    {
        if (root)
            root->setParentItem(nullptr);
        root.reset();
    }

    // The root item of `qml`, shown in the window; null (with the reason) on failure.
    QQuickItem* load(const QByteArray& qml)
    {
        QQmlComponent component(&engine);
        component.setData(qml, QUrl(QStringLiteral("qrc:/widget_test_view.qml")));
        if (!component.isReady()) {
            error = component.errorString();
            return nullptr;
        }
        std::unique_ptr<QObject> object(component.create());
        auto* item = qobject_cast<QQuickItem*>(object.get());
        if (!item) {
            error = component.errorString();
            return nullptr;
        }
        object.release();
        root.reset(item);
        item->setParentItem(window.contentItem());
        item->setSize(QSizeF(640, 480));
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            error = QStringLiteral("window not exposed");
            return nullptr;
        }
        return item;
    }

    template<class T = QQuickItem>
    T* find(const QString& objectName) const
    {
        return root ? root->findChild<T*>(objectName) : nullptr;
    }

    // The item's centre in window coordinates.
    QPoint centreOf(QQuickItem* item) const
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }

    QQmlEngine engine;
    QmlWarningGuard guard;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> root;
    QString error;
};

} // namespace velorune::testing
