#pragma once

#include <QHash>
#include <QJSValue>
#include <QList>
#include <QVariantMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QJSEngine;
class QQmlEngine;

namespace velorune {

class AppRouter;
class ProviderContainer;

// What every page reaches through the QML singleton `App`: the router, the
// page components by name, and the application-wide transient messages.
//
// A QML engine is bound to one state container (the application's, or a
// test's) before it loads anything; view-models find their container
// through it. Without a container (a QML file loaded on its own) `App.router`
// is null and view-models stay empty.
class AppScope : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(App)
    QML_SINGLETON
    Q_PROPERTY(velorune::AppRouter* router READ router CONSTANT)
    Q_PROPERTY(bool hasContainer READ hasContainer CONSTANT)
    Q_PROPERTY(int pageDepth READ pageDepth NOTIFY pageDepthChanged)

public:
    static AppScope* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);
    ~AppScope() override;

    // Binds `engine` to `container` until unbind (or the engine goes away).
    // The container must outlive everything the engine creates.
    static void bind(QQmlEngine* engine, ProviderContainer* container);
    static void unbind(QQmlEngine* engine);
    // The container of the engine that created `qmlObject`; null when none.
    static ProviderContainer* containerFor(const QObject* qmlObject);
    static ProviderContainer* containerFor(const QQmlEngine* engine);
    // The engine's singleton once QML has asked for it; null before.
    static AppScope* of(const QQmlEngine* engine);
    static AppScope* of(const QObject* qmlObject);

    AppRouter* router() const { return m_router.get(); }
    bool hasContainer() const { return m_container != nullptr; }
    ProviderContainer* container() const { return m_container; }

    // The component of a page: "qrc:/Velorune/<folder>/<Name>.qml" of the
    // module's file with that name, or the placeholder of pages still to come.
    Q_INVOKABLE QUrl pageUrl(const QString& pageName) const { return pageUrlFor(pageName); }
    static QUrl pageUrlFor(const QString& pageName);
    // Whether the module has a page of that name.
    Q_INVOKABLE bool hasPage(const QString& pageName) const;

    // Lays a page that has no location (the QR scanner, say) over everything,
    // for as long as the router's page beneath it stays. `onResult` gets the
    // value given to popPage(), or undefined when the page goes any other way.
    Q_INVOKABLE void pushPage(const QString& pageName, const QVariantMap& properties = QVariantMap(),
                              const QJSValue& onResult = QJSValue());
    // Takes the top pushed page off; false when none is shown.
    Q_INVOKABLE bool popPage(const QVariant& result = QVariant());
    int pageDepth() const { return int(m_pages.size()); }

    // A transient message at the bottom of the window.
    Q_INVOKABLE void showMessage(const QString& text, int milliseconds = 4000);

Q_SIGNALS:
    void messageRequested(const QString& text, int milliseconds);
    // The view shows `url` with `properties` on top of its pushed pages.
    void pagePushed(const QUrl& url, const QVariantMap& properties);
    // The view takes its top `count` pushed pages off.
    void pagesPopped(int count);
    void pageDepthChanged();

private:
    struct PushedPage {
        // The router page it sits on; it goes when that page goes.
        int anchorKey = 0;
        QJSValue onResult;
    };

    AppScope(QQmlEngine* engine, ProviderContainer* container);
    void dropPagesWithoutAnchor();
    void deliver(const PushedPage& page, const QVariant& result);

    QQmlEngine* m_engine = nullptr;
    ProviderContainer* m_container = nullptr;
    std::shared_ptr<AppRouter> m_router;
    QList<PushedPage> m_pages;
};

} // namespace velorune
