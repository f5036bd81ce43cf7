/*
 * Keeps the stack of pages in m_items and turns each navigation into a change of it. go, push and
 * refresh read the guard state, resolve the location through the route table and the redirects,
 * and build entries from the match; pop only takes the top off. Each change of the stack goes
 * through announce, which brings the shell rows up to date and then emits the signals. Pages that
 * left are delivered after that, because a result callback may navigate again and must find the
 * new stack in place.
 */
#include "core/routing/app_router.h"

#include "core/diagnostics/diag_log.h"
#include "core/util/errors.h"
#include "core/util/idle_memory_trim.h"

#include <QJSEngine>
#include <QQmlEngine>

#include <exception>
#include <utility>

namespace velorune {
namespace {

const QString kModule = QStringLiteral("router");

QVariantMap toVariantMap(const QMap<QString, QString>& map)
{
    QVariantMap result;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

QMap<QString, QString> toStringMap(const QVariantMap& map)
{
    QMap<QString, QString> result;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        result.insert(it.key(), it.value().toString());
    return result;
}

} // namespace

QVariantMap NavigationEntry::toVariantMap() const
{
    return {
        {QStringLiteral("key"), key},
        {QStringLiteral("location"), location},
        {QStringLiteral("routeName"), routeName},
        {QStringLiteral("page"), page},
        {QStringLiteral("pageProperties"), pageProperties},
        {QStringLiteral("pathParameters"), velorune::toVariantMap(pathParameters)},
        {QStringLiteral("queryParameters"), velorune::toVariantMap(queryParameters)},
        {QStringLiteral("extra"), extra},
        {QStringLiteral("inShell"), inShell},
        {QStringLiteral("primary"), primary},
        {QStringLiteral("error"), error},
    };
}

AppRouter::AppRouter(std::shared_ptr<const RouteTable> table, GuardStateReader readGuardState, QObject* parent)
    : QObject(parent)
    , m_table(std::move(table))
    , m_readGuardState(std::move(readGuardState))
    , m_shellEntries({{"entryKey", [](const NavigationEntry& e) { return QVariant(e.key); }},
                      {"route", [](const NavigationEntry& e) { return QVariant(e.toVariantMap()); }}})
{
    // QML sees the router but never owns it.
    QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);
    // Comes last, as it needs the members above. When the guard state cannot be read the stack
    // stays empty, and refresh() then tries the root path again.
    go(QStringLiteral("/"));
}

// Pages still on the stack keep their pushers waiting: resuming them while
// the router goes away would hand them a dangling router.
AppRouter::~AppRouter() = default;

QString AppRouter::location() const
{
    return m_items.isEmpty() ? QString() : m_items.constLast().entry.location;
}

QList<NavigationEntry> AppRouter::entries() const
{
    QList<NavigationEntry> entries;
    entries.reserve(m_items.size());
    for (const Item& item : m_items)
        entries << item.entry;
    return entries;
}

QVariantMap AppRouter::top() const
{
    return m_items.isEmpty() ? QVariantMap() : m_items.constLast().entry.toVariantMap();
}

void AppRouter::updateShellEntries()
{
    QList<NavigationEntry> shell;
    // Pages outside the shell are skipped, so laying one on top leaves the shell's rows as they
    // are.
    for (const Item& item : m_items) {
        if (item.entry.inShell)
            shell << item.entry;
    }
    const QList<NavigationEntry>& shown = m_shellEntries.rows();
    int keep = 0;
    // Keys 1, 2, 3 shown against 1, 2, 5 wanted give keep = 2: row 3 is removed and 5 appended,
    // while the first two rows stay untouched.
    while (keep < shown.size() && keep < shell.size() && shown[keep].key == shell[keep].key)
        ++keep;
    if (keep < shown.size())
        m_shellEntries.remove(keep, int(shown.size()) - keep);
    m_shellEntries.append(shell.mid(keep));
}

void AppRouter::go(const QString& location, const QVariant& extra)
{
    RouteGuardState state;
    const auto resolution = resolve(location, state);
    // Only an unreadable guard state stops here; a location that fails to resolve goes on and
    // replaces the stack with an error page.
    if (!resolution)
        return;
    replaceStack(pagesFor(*resolution, state, extra));
}

void AppRouter::push(const QString& location, const QVariant& extra, const QJSValue& onResult)
{
    pushPage(location, extra, onResult);
}

SharedOutcome<QVariant> AppRouter::pushForResult(const QString& location, const QVariant& extra)
{
    return pushPage(location, extra, QJSValue());
}

bool AppRouter::pop(const QVariant& result)
{
    if (!canPop()) {
        DiagLog::warn(kModule, QStringLiteral("pop_refused"), {.fields = {{QStringLiteral("location"), location()}}});
        return false;
    }
    const QString previous = location();
    Item top = m_items.takeLast();
    announce(previous);
    deliver(std::move(top), result);
    return true;
}

void AppRouter::popOr(const QString& fallback)
{
    if (canPop())
        pop();
    else
        go(fallback);
}

QString AppRouter::namedLocation(const QString& name, const QVariantMap& pathParameters,
                                 const QVariantMap& queryParameters) const
{
    try {
        return m_table->namedLocation(name, toStringMap(pathParameters), toStringMap(queryParameters));
    } catch (const std::exception& e) {
        // QML calls this too, and could not catch a C++ exception, so a failure becomes an empty
        // string.
        DiagLog::warn(kModule, QStringLiteral("named_location_failed"), {.error = DiagLog::errorText(e)});
        return {};
    }
}

void AppRouter::refresh()
{
    if (m_items.isEmpty()) {
        go(QStringLiteral("/"));
        return;
    }
    const QString current = location();
    RouteGuardState state;
    const auto resolution = resolve(current, state);
    if (!resolution)
        return;
    if (resolution->location == current) {
        // The same place may show another page now (the role changed): the
        // top page is built anew; whoever waits for its result still does.
        const QList<NavigationEntry> fresh = pagesFor(*resolution, state, m_items.constLast().entry.extra);
        // Only the page component is compared. An entry thrown away here has used up its key,
        // which leaves a gap in the numbering but no duplicate.
        if (fresh.isEmpty() || fresh.constLast().page == m_items.constLast().entry.page)
            return;
        // Just the entry is exchanged; outcome and onResult stay in the item. The entry's new key
        // makes updateShellEntries replace its row.
        m_items.last().entry = fresh.constLast();
        announce(current);
        return;
    }
    // The extra of the old top page travels to the new location, while all pushers still waiting
    // get an invalid result.
    replaceStack(pagesFor(*resolution, state, m_items.constLast().entry.extra));
}

std::optional<RouteResolution> AppRouter::resolve(const QString& location, RouteGuardState& state) const
{
    try {
        // Handed back to the caller, so that pagesFor chooses pages by the same reading the
        // redirects used.
        state = m_readGuardState();
    } catch (...) {
        DiagLog::warn(kModule, QStringLiteral("navigation_dropped"),
                      {.error = DiagLog::errorText(std::current_exception()),
                       .fields = {{QStringLiteral("location"), location}}});
        return std::nullopt;
    }
    RouteResolution resolution =
        resolveRoute(*m_table, location, [&state](const QString& path) { return appGlobalRedirect(path, state); });
    if (!resolution.ok()) {
        DiagLog::warn(kModule, QStringLiteral("navigation_failed"),
                      {.error = resolution.error, .fields = {{QStringLiteral("location"), location}}});
    }
    return resolution;
}

QList<NavigationEntry> AppRouter::pagesFor(const RouteResolution& resolution, const RouteGuardState& state,
                                           const QVariant& extra)
{
    // The entry keeps inShell false, so an error page is shown outside the shell.
    if (!resolution.match) {
        NavigationEntry failed;
        failed.key = m_nextKey++;
        failed.location = resolution.location;
        failed.error = resolution.error;
        failed.extra = extra;
        return {failed};
    }
    const RouteMatch& match = *resolution.match;
    QList<NavigationEntry> pages;
    // For a parent and its child, with keys 8 and 9 say, entry 0 is the parent at its own path and
    // entry 1 the child. Both get all path parameters; only the child gets the query and the
    // extra.
    for (qsizetype i = 0; i < match.routes.size(); ++i) {
        const RouteDefinition& route = *match.routes[i];
        const bool matched = i == match.routes.size() - 1;
        NavigationEntry entry;
        entry.key = m_nextKey++;
        entry.location = match.locationOf(i);
        entry.routeName = route.name;
        entry.page = route.choosePage ? route.choosePage(state) : route.page;
        entry.pageProperties = route.pageProperties;
        entry.pathParameters = match.pathParameters;
        if (matched) {
            // The query and the extra belong to the page that was asked for.
            entry.queryParameters = match.location.queryParameters;
            entry.extra = extra;
        }
        entry.inShell = route.inShell;
        entry.primary = route.primary;
        pages << entry;
    }
    return pages;
}

void AppRouter::replaceStack(const QList<NavigationEntry>& pages)
{
    const QString previous = location();
    // Emptied first, so a callback that navigates during delivery works on the new stack and not
    // on the removed pages.
    QList<Item> removed = std::exchange(m_items, {});
    for (const NavigationEntry& page : pages)
        m_items << Item{page, {}, {}};
    announce(previous);
    // Top first, as pages leave a stack.
    while (!removed.isEmpty())
        deliver(removed.takeLast(), QVariant());
}

SharedOutcome<QVariant> AppRouter::pushPage(const QString& location, const QVariant& extra, const QJSValue& onResult)
{
    RouteGuardState state;
    const auto resolution = resolve(location, state);
    if (!resolution) {
        // Nothing was pushed, so nothing will come back.
        SharedOutcome<QVariant> none;
        // Settled at once, or a caller awaiting the outcome would wait forever.
        deliver(Item{{}, none, onResult}, QVariant());
        return none;
    }
    const QString previous = this->location();
    // Only the matched page is laid on top; its parents are built but dropped, unlike in go.
    Item item{pagesFor(*resolution, state, extra).constLast(), {}, onResult};
    const SharedOutcome<QVariant> outcome = item.outcome;
    m_items << std::move(item);
    announce(previous);
    return outcome;
}

void AppRouter::announce(const QString& previousLocation)
{
    // The page left behind and its data go once the new one is built.
    requestIdleMemoryTrim();
    // Counted before the signals, so their handlers read the new number.
    ++m_navigations;
    updateShellEntries();
    Q_EMIT stackChanged();
    // Pushing the location already on top changes the stack but not this text, so only
    // stackChanged is emitted.
    if (location() != previousLocation)
        Q_EMIT locationChanged();
}

// Takes the item by value, so it lives through a callback that navigates and changes the stack.
void AppRouter::deliver(Item item, const QVariant& result)
{
    item.outcome.setValue(result);
    if (!item.onResult.isCallable())
        return;
    QJSEngine* engine = qjsEngine(this);
    const QJSValue argument = engine && result.isValid() ? engine->toScriptValue(result) : QJSValue();
    const QJSValue answer = item.onResult.call({argument});
    // A throwing script function comes back as an error value; it is logged and the navigation
    // stands.
    if (answer.isError()) {
        DiagLog::warn(kModule, QStringLiteral("result_callback_failed"),
                      {.error = answer.toString(), .fields = {{QStringLiteral("location"), item.entry.location}}});
    }
}

} // namespace velorune
