/*
 * Ties QML engines to their state containers and implements the App singleton. bind() stores the
 * container in a map keyed by engine; create() builds the singleton from that entry, and
 * containerFor() and of() look the same entry up later. Pushed pages form a list beside the
 * router's stack: pushPage and popPage change it and tell the view by signals, and a router change
 * drops the pages whose anchor has gone.
 */
#include "core/widgets/app_scope.h"

#include "core/diagnostics/diag_log.h"
#include "core/routing/app_router.h"
#include "core/routing/router_provider.h"
#include "core/state/provider_container.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QJSEngine>
#include <QSet>
#include <QQmlEngine>

#include <exception>

namespace velorune {
namespace {

struct Binding {
    ProviderContainer* container = nullptr;
    QPointer<AppScope> scope;
};

// Engines and their containers; everything lives on the GUI thread.
QHash<const QQmlEngine*, Binding>& bindings()
{
    static QHash<const QQmlEngine*, Binding> map;
    return map;
}

// The engine's entry, made (and tied to the engine's life) on first use.
Binding& entryFor(QQmlEngine* engine)
{
    auto& map = bindings();
    auto it = map.find(engine);
    if (it == map.end()) {
        it = map.insert(engine, Binding{});
        // The key is a bare address, so an entry left behind could be taken for that of a later
        // engine at the same address.
        QObject::connect(engine, &QObject::destroyed, [engine] { bindings().remove(engine); });
    }
    return *it;
}

const QString kPlaceholderPage = QStringLiteral("PlaceholderPage");

// Every QML file of the module by its base name, found once.
const QHash<QString, QUrl>& modulePages()
{
    static const QHash<QString, QUrl> pages = [] {
        QHash<QString, QUrl> found;
        QDirIterator it(QStringLiteral(":/Velorune"), {QStringLiteral("*.qml")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The path starts with ":/", so "qrc" before it makes "qrc:/Velorune/...". Files with
            // the same base name share one key, and the one found last stays.
            found.insert(QFileInfo(path).completeBaseName(), QUrl(QStringLiteral("qrc") + path));
        }
        return found;
    }();
    return pages;
}

} // namespace

AppScope::AppScope(QQmlEngine* engine, ProviderContainer* container)
    : m_engine(engine)
    , m_container(container)
{
    if (!m_container)
        return;
    // When reading the router throws, m_router stays null: the singleton still comes to be, and
    // QML sees a null App.router.
    try {
        m_router = m_container->read(routerProvider);
        connect(m_router.get(), &AppRouter::stackChanged, this, &AppScope::dropPagesWithoutAnchor);
    } catch (...) {
        DiagLog::error(QStringLiteral("router"), QStringLiteral("router_unavailable"),
                       {.error = DiagLog::errorText(std::current_exception())});
    }
}

AppScope::~AppScope()
{
    auto& map = bindings();
    const auto it = map.find(m_engine);
    // Clears only its own mark, as the entry may hold another scope by now. m_engine serves as a
    // key here and is not dereferenced.
    if (it != map.end() && it->scope == this)
        it->scope = nullptr;
}

// bind() has to come first: the container is read once here, so a later bind() changes
// containerFor() but not this scope.
AppScope* AppScope::create(QQmlEngine* qmlEngine, QJSEngine*)
{
    Binding& binding = entryFor(qmlEngine);
    auto* scope = new AppScope(qmlEngine, binding.container);
    binding.scope = scope;
    return scope;
}

void AppScope::bind(QQmlEngine* engine, ProviderContainer* container)
{
    entryFor(engine).container = container;
}

void AppScope::unbind(QQmlEngine* engine)
{
    bindings().remove(engine);
}

ProviderContainer* AppScope::containerFor(const QQmlEngine* engine)
{
    const auto it = bindings().constFind(engine);
    return it == bindings().cend() ? nullptr : it->container;
}

ProviderContainer* AppScope::containerFor(const QObject* qmlObject)
{
    return qmlObject ? containerFor(qmlEngine(qmlObject)) : nullptr;
}

AppScope* AppScope::of(const QQmlEngine* engine)
{
    const auto it = bindings().constFind(engine);
    return it == bindings().cend() ? nullptr : it->scope.data();
}

AppScope* AppScope::of(const QObject* qmlObject)
{
    return qmlObject ? of(qmlEngine(qmlObject)) : nullptr;
}

QUrl AppScope::pageUrlFor(const QString& pageName)
{
    const auto& pages = modulePages();
    const auto it = pages.constFind(pageName);
    return it != pages.cend() ? *it : pages.value(kPlaceholderPage);
}

bool AppScope::hasPage(const QString& pageName) const
{
    return modulePages().contains(pageName);
}

void AppScope::pushPage(const QString& pageName, const QVariantMap& properties, const QJSValue& onResult)
{
    const QList<NavigationEntry> entries = m_router ? m_router->entries() : QList<NavigationEntry>();
    // The anchor is the topmost router entry of this moment; the key is 0 when there is no router
    // or no entry.
    m_pages.append({entries.isEmpty() ? 0 : entries.constLast().key, onResult});
    Q_EMIT pagePushed(pageUrl(pageName), properties);
    Q_EMIT pageDepthChanged();
}

bool AppScope::popPage(const QVariant& result)
{
    if (m_pages.isEmpty())
        return false;
    // Taken off the list before any signal or callback, so listeners read the new depth and the
    // callback may push or pop again.
    const PushedPage page = m_pages.takeLast();
    Q_EMIT pagesPopped(1);
    Q_EMIT pageDepthChanged();
    deliver(page, result);
    return true;
}

void AppScope::dropPagesWithoutAnchor()
{
    QSet<int> keys;
    for (const NavigationEntry& entry : m_router->entries())
        keys.insert(entry.key);
    // Keeps the run of pages from the bottom whose anchors still exist. A page above the first
    // missing anchor goes too, as the view takes pages off its top only: with anchors 3, 5, 3 and
    // router keys 1 and 3, one page stays and two are dropped.
    qsizetype keep = 0;
    while (keep < m_pages.size() && keys.contains(m_pages[keep].anchorKey))
        ++keep;
    if (keep == m_pages.size())
        return;
    const QList<PushedPage> dropped = m_pages.mid(keep);
    m_pages.resize(keep);
    Q_EMIT pagesPopped(int(dropped.size()));
    Q_EMIT pageDepthChanged();
    for (qsizetype i = dropped.size() - 1; i >= 0; --i)
        deliver(dropped[i], QVariant());
}

void AppScope::deliver(const PushedPage& page, const QVariant& result)
{
    if (!page.onResult.isCallable())
        return;
    QJSEngine* engine = qjsEngine(this);
    QJSValue callback = page.onResult;
    // A default QJSValue is undefined, which is what the callback gets when there is no result.
    const QJSValue argument = engine && result.isValid() ? engine->toScriptValue(result) : QJSValue();
    const QJSValue answer = callback.call({argument});
    // The page is already off, so a failing callback is logged and undoes nothing.
    if (answer.isError()) {
        DiagLog::warn(QStringLiteral("router"), QStringLiteral("result_callback_failed"), {.error = answer.toString()});
    }
}

void AppScope::showMessage(const QString& text, int milliseconds)
{
    Q_EMIT messageRequested(text, milliseconds);
}

} // namespace velorune
