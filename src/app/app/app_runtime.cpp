#include "app/app_runtime.h"

#include "app/app_overrides.h"
#include "app/screen_tour.h"
#include "core/state/provider_container.h"
#include "core/util/idle_memory_trim.h"
#include "core/widgets/app_scope.h"
#include "core/widgets/enabled_accessibility.h"
#include "core/widgets/first_frame.h"
#include "core/widgets/shown_accessibility.h"
#include "core/widgets/tool_tip_guard.h"
#include "engine/startup_trace.h"

#include <QLoggingCategory>
#include <QMetaMethod>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <clocale>
#include <mutex>

Q_LOGGING_CATEGORY(lcApp, "velorune.app")

namespace velorune {

void initialiseProcessOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // libmpv refuses to create a player under any other numeric locale.
        std::setlocale(LC_NUMERIC, "C");
        // The application is drawn for the Material style; a style chosen in
        // the environment still wins.
        if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE"))
            QQuickStyle::setStyle(QStringLiteral("Material"));
        // Desktop controls for a mouse, not the touch sizes.
        if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_MATERIAL_VARIANT"))
            qputenv("QT_QUICK_CONTROLS_MATERIAL_VARIANT", "Dense");
        // Screen readers get only the parts of the window that are shown,
        // a disabled control as disabled.
        installShownAccessibility();
        installEnabledAccessibility();
    });
}

const QUrl& AppRuntime::rootUrl()
{
    static const QUrl url(QStringLiteral("qrc:/Velorune/app/PlayerApp.qml"));
    return url;
}

bool AppRuntime::start(const VeloruneAppEntryArgs& args)
{
    initialiseProcessOnce();
    auto* runtime = new AppRuntime(args);
    runtime->holdUntilFirstFrame();
    if (!runtime->loadRoot(rootUrl())) {
        delete runtime;
        return false;
    }
    startScreenTourIfAsked(*runtime->m_container, runtime->m_window);
    // The scene is complete; let the window take its first frame on the next turn.
    QPointer<AppRuntime> alive(runtime);
    QTimer::singleShot(0, runtime, [alive] {
        if (alive && alive->m_args.notifyFirstFrame)
            alive->m_args.notifyFirstFrame(alive->m_args.frameContext);
    });
    return true;
}

AppRuntime::AppRuntime(const VeloruneAppEntryArgs& args)
    : QObject(args.lifetime)
    , m_args(args)
    , m_arguments(args.arguments ? *args.arguments : QStringList())
    , m_window(args.window)
{
    m_args.arguments = &m_arguments;
    std::vector<Override> overrides = screenTourOverrides();
    for (Override& entry : appEntryOverrides(args.messenger))
        overrides.push_back(std::move(entry));
    m_container = std::make_unique<ProviderContainer>(std::move(overrides));
    m_engine = new QQmlEngine(this);
    m_engine->addImportPath(QStringLiteral("qrc:/"));
    AppScope::bind(m_engine, m_container.get());
    installToolTipGuard(*m_engine);
    engine::markStartup("qml-engine");
}

AppRuntime::~AppRuntime()
{
    // The root item belongs to the window's scene; take it out before the engine goes.
    if (m_root) {
        m_root->setParentItem(nullptr);
        delete m_root;
    }
    delete m_engine;
    m_engine = nullptr;
    m_container->dispose();
}

bool AppRuntime::loadRoot(const QUrl& url)
{
    QQmlComponent component(m_engine, url);
    QObject* object = component.create();
    if (!object) {
        qCCritical(lcApp).noquote() << "root view failed to load:" << component.errorString();
        return false;
    }
    engine::markStartup("root-view");
    m_root = qobject_cast<QQuickItem*>(object);
    if (!m_root) {
        qCCritical(lcApp) << "root view is not an item";
        delete object;
        return false;
    }
    traceFirstPage();
    if (m_window) {
        m_root->setParentItem(m_window->contentItem());
        fitRootToWindow();
        connect(m_window, &QWindow::widthChanged, this, &AppRuntime::fitRootToWindow);
        connect(m_window, &QWindow::heightChanged, this, &AppRuntime::fitRootToWindow);
    }
    return true;
}

void AppRuntime::traceFirstPage()
{
    // The router's first page, outside the shell (sign-in) or inside it.
    for (const QString& name : {QStringLiteral("router-outside-page"), QStringLiteral("router-shell")}) {
        QObject* loader = m_root->findChild<QObject*>(name);
        if (!loader)
            continue;
        if (loader->property("item").value<QObject*>()) {
            onPageLoaded();
            return;
        }
        const QMetaObject* type = loader->metaObject();
        const QMetaMethod loaded = type->method(type->indexOfSignal("loaded()"));
        const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("onPageLoaded()"));
        if (loaded.isValid() && slot.isValid())
            m_pageWatches.append(connect(loader, loaded, this, slot));
    }
}

void AppRuntime::onPageLoaded()
{
    for (const QMetaObject::Connection& watch : std::exchange(m_pageWatches, {}))
        disconnect(watch);
    engine::markStartup("first-page");
}

void AppRuntime::holdUntilFirstFrame()
{
    if (!m_window)
        return;
    m_container->read(firstFrameShownProvider.notifier())->setState(false);
    // Drawn on the render thread; what waited runs on this one, after it.
    connect(
        m_window, &QQuickWindow::frameSwapped, this,
        [this] {
            m_container->read(firstFrameShownProvider.notifier())->setState(true);
            // Start-up's passing allocations (QML compilation, the first page's answers).
            requestIdleMemoryTrim();
        },
        Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
}

void AppRuntime::fitRootToWindow()
{
    if (m_root && m_window)
        m_root->setSize(QSizeF(m_window->width(), m_window->height()));
}

} // namespace velorune
