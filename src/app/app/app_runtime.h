#pragma once

#include "engine/app_entry.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

class QQmlEngine;

namespace velorune {
class ProviderContainer;
}
class QQuickItem;
class QQuickWindow;

namespace velorune {

// Owns the QML engine and the root view inside the host's window. Lives under
// the engine's lifetime object, so stopping the engine tears it all down.
class AppRuntime : public QObject {
    Q_OBJECT
public:
    static bool start(const VeloruneAppEntryArgs& args);
    ~AppRuntime() override;

    QQmlEngine* qmlEngine() const { return m_engine; }
    ProviderContainer* container() const { return m_container.get(); }
    QQuickItem* rootItem() const { return m_root; }

    // Loads a root component into the window; false (and a logged reason) on failure.
    bool loadRoot(const QUrl& url);

    static const QUrl& rootUrl();

private Q_SLOTS:
    void onPageLoaded();

private:
    explicit AppRuntime(const VeloruneAppEntryArgs& args);
    void fitRootToWindow();
    // Work the first page does not show waits for the window's first frame.
    void holdUntilFirstFrame();
    void traceFirstPage();

    VeloruneAppEntryArgs m_args;
    QStringList m_arguments;
    QPointer<QQuickWindow> m_window;
    // Outlives the engine: every view-model holds on to it until it goes.
    std::unique_ptr<ProviderContainer> m_container;
    QQmlEngine* m_engine = nullptr;
    QQuickItem* m_root = nullptr;
    QList<QMetaObject::Connection> m_pageWatches;
};

// Prepares process-wide libraries the app needs exactly once (the media engine).
void initialiseProcessOnce();

} // namespace velorune
