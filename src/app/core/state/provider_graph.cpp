/*
 * Keeps a graph of lazily built elements, joined by subscriptions, up to date. A published state
 * goes to the subscribers: a listener gets a queued callback, a watcher is marked dirty and the
 * watchers above it maybe stale. When the outermost Batch closes, flush runs the queue, brings
 * stale elements with listeners up to date through ensureFresh and rebuild, and repeats until
 * nothing is left. Auto-dispose elements that nobody holds any more are collected by a sweep
 * queued on the event loop.
 */
#include "core/state/provider_graph.h"

#include "core/state/async_value.h"
#include "core/util/errors.h"

#include <QObject>
#include <QTimer>

#include <algorithm>

namespace velorune::detail {

// Shows warnings and above by default; the qCDebug traces of builds and disposals need the
// category enabled.
Q_LOGGING_CATEGORY(lcProviders, "velorune.state", QtWarningMsg)

namespace {

// A loop of listeners that keep changing each other's state would otherwise
// never let the batch end.
constexpr int kMaxFlushRounds = 10000;

// Turns whatever the task throws into a log line. flush relies on this because it runs from
// Batch's destructor, where an escaping exception would end the program.
void runCallback(const std::function<void()>& task, const char* what, const QString& name = {})
{
    try {
        task();
    } catch (const std::exception& error) {
        qCWarning(lcProviders).noquote() << what << name << "threw:" << describeException(error);
    } catch (...) {
        qCWarning(lcProviders).noquote() << what << name << "threw an unknown error";
    }
}

// Removes the first entry pointing at item and keeps the order of the rest. A missing item is
// normal: rebuild and disposeElement move the owner's list away before they call
// removeSubscription.
template<class T>
void eraseOne(std::vector<std::shared_ptr<T>>& list, const T* item)
{
    const auto it = std::find_if(list.begin(), list.end(),
                                 [item](const std::shared_ptr<T>& p) { return p.get() == item; });
    if (it != list.end())
        list.erase(it);
}

} // namespace

// Rethrows the stored exception, since an exception_ptr does not reveal its type otherwise. A
// debug line is enough here: publishError keeps the error for readers and passes it to
// subscribers.
void logBuildFailure(const QString& name, const std::exception_ptr& error)
{
    QString text = QStringLiteral("Unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = describeException(e);
    } catch (...) {
    }
    qCDebug(lcProviders).noquote() << name << "failed:" << text;
}

QString DefBase::debugName() const
{
    if (!arg)
        return name;
    return name + QLatin1Char('(') + arg->describe() + QLatin1Char(')');
}

// Origins are compared by address, arguments by value. Two null arguments match, a single null one
// does not.
bool ElementKey::operator==(const ElementKey& other) const
{
    if (origin != other.origin)
        return false;
    if (!arg || !other.arg)
        return !arg && !other.arg;
    return arg == other.arg || arg->equals(*other.arg);
}

// Must agree with operator==: equal arguments have to return the same hash(), or a lookup misses
// the element and elementFor creates a second one.
std::size_t ElementKeyHash::operator()(const ElementKey& key) const
{
    const auto base = std::hash<const void*>()(key.origin);
    return key.arg ? base ^ (key.arg->hash() * 31u + 0x9e3779b9u) : base;
}

// ---- ElementBase ----

ElementBase::ElementBase(ContainerImpl& container, std::shared_ptr<const DefBase> def, StateEquals equals)
    : m_container(&container)
    , m_def(std::move(def))
    , m_equals(equals)
    , m_refCore(std::make_shared<RefCore>())
    , m_alive(std::make_shared<int>(0))
{
}

ElementBase::~ElementBase() = default;

// The core records the generation it was made in. rebuild and disposeElement advance the counter,
// so a core left over from an earlier build can be told by its older number.
std::shared_ptr<RefCore> ElementBase::newBuildRefCore()
{
    auto core = std::make_shared<RefCore>();
    core->element = weak_from_this();
    core->generation = m_generation;
    return core;
}

void ElementBase::addDisposeCallback(std::function<void()> callback)
{
    m_disposeCallbacks.push_back(std::move(callback));
}

// An open link makes canDispose refuse the element. It ends through closeLink or, at the latest,
// when runDisposeCallbacks ends the build that took it.
std::shared_ptr<KeepAliveState> ElementBase::addKeepAliveLink()
{
    auto link = std::make_shared<KeepAliveState>();
    link->element = weak_from_this();
    link->generation = m_generation;
    m_links.push_back(link);
    return link;
}

bool ElementBase::hasOpenLinks() const
{
    return std::any_of(m_links.begin(), m_links.end(),
                       [](const std::shared_ptr<KeepAliveState>& link) { return link->open; });
}

// Holds the element with a keep-alive link that a timer closes. Only time without subscribers
// counts: the timer starts here if there are none, otherwise when removeSubscription drops the
// last, and addSubscription stops it. With 5 s, a listener returning after 3 s means the next gap
// gets the full 5 s again.
void ElementBase::keepAliveFor(std::chrono::milliseconds duration)
{
    // A repeated call replaces the earlier link. The dispose check this asks for runs after the
    // call and finds the new link open.
    if (m_cacheLink)
        m_container->closeLink(m_cacheLink);
    m_cacheLink = addKeepAliveLink();
    m_cacheDuration = duration;
    if (m_subscribers.empty())
        startCacheTimer();
}

void ElementBase::startCacheTimer()
{
    if (!m_cacheLink || !m_cacheLink->open)
        return;
    if (!m_cacheTimer) {
        m_cacheTimer = std::make_unique<QTimer>();
        m_cacheTimer->setSingleShot(true);
        // The element owns the timer, so the connection ends before the captured pointer does.
        // Closing the link makes the element a candidate for disposal.
        QObject::connect(m_cacheTimer.get(), &QTimer::timeout, [this] {
            if (m_cacheLink)
                m_container->closeLink(m_cacheLink);
        });
    }
    m_cacheTimer->start(m_cacheDuration);
}

void ElementBase::stopCacheTimer()
{
    if (m_cacheTimer)
        m_cacheTimer->stop();
}

void ElementBase::runDisposeCallbacks()
{
    // Taken out first, so a callback that registers another one does not change the list being
    // walked.
    auto callbacks = std::move(m_disposeCallbacks);
    m_disposeCallbacks.clear();
    for (auto it = callbacks.rbegin(); it != callbacks.rend(); ++it)
        runCallback(*it, "onDispose of", name());
    // Links belong to the finished build; the next one has to ask for keep-alive again. They are
    // closed directly, without the dispose check closeLink would schedule.
    for (const auto& link : m_links)
        link->open = false;
    m_links.clear();
    stopCacheTimer();
    m_cacheLink.reset();
}

// Resumes the awaiting coroutines from the queue, not from inside the caller, which may be halfway
// through a state change.
void ElementBase::wakeWaiters()
{
    if (m_waiters.empty())
        return;
    auto waiters = std::move(m_waiters);
    m_waiters.clear();
    for (auto handle : waiters)
        m_container->enqueue([handle] { handle.resume(); });
    // Pending waiters block disposal, and the list has just become empty.
    m_container->scheduleDisposeCheck(*this);
}

// At most one of error and state is set, because publishError clears the state and publish clears
// the error. Neither is set before the first publish.
const void* ElementBase::stateOrThrow() const
{
    if (m_error)
        std::rethrow_exception(m_error);
    if (!m_state)
        throw StateError(name() + QStringLiteral(" has no state yet."));
    return m_state.get();
}

// Replaces the state and tells the subscribers, unless the new value equals the current one. After
// a failure there is nothing to compare with, so even the value from before the failure counts as
// a change.
void ElementBase::publish(StateBox next)
{
    ContainerImpl::Batch batch(*m_container);
    if (m_state && !m_error && m_equals(m_state.get(), next.get()))
        return;
    // Stays null for the first state and after an error; listeners then get a null previous value.
    StateBox previous;
    if (!m_error)
        previous = std::move(m_state);
    m_state = std::move(next);
    m_error = nullptr;
    stateChanged();
    // Walks a copy, because projections run in this loop and may add or close subscriptions; the
    // active check skips those closed on the way.
    const auto subscribers = subscribersSnapshot();
    for (const auto& subscription : subscribers) {
        if (subscription->active)
            subscription->changed(previous, m_state);
    }
}

// Unlike publish this compares nothing, so a repeated failure is reported each time. Dropping the
// state makes the next publish count as a change.
void ElementBase::publishError(std::exception_ptr error)
{
    ContainerImpl::Batch batch(*m_container);
    logBuildFailure(name(), error);
    m_state.reset();
    m_error = std::move(error);
    stateChanged();
    const auto subscribers = subscribersSnapshot();
    for (const auto& subscription : subscribers) {
        if (subscription->active)
            subscription->failed(m_error);
    }
}

std::shared_ptr<void> ElementBase::notifierHandle()
{
    throw StateError(name() + QStringLiteral(" has no notifier."));
}

// Waiters stay suspended through loading states. They are queued before publish reaches the
// subscribers, so they resume ahead of the listeners of the same change.
void AsyncElementBase::stateChanged()
{
    if (m_state && !isLoadingState())
        wakeWaiters();
}

// ---- subscriptions ----

void SubscriptionBase::changed(const StateBox& previous, const StateBox& next)
{
    // A gate returning false means this change does not concern the subscriber.
    if (gate && !gate(previous.get(), next.get()))
        return;
    // A plain or gated watcher only needs to know that something changed, so no projection is
    // computed.
    if (isWatch && !distinct) {
        markDependent();
        return;
    }
    StateBox before;
    StateBox after;
    // A throw from the projection or the comparison lands below, where last is cleared so that the
    // next good result is reported whatever it is.
    try {
        after = project(next);
        // Compares projected values, not whole states. If the projection is a list's length and
        // last is 3, another list of 3 ends here, while one of 4 stores 4 and reports 3 to 4.
        if (distinct) {
            if (last && projectedEquals(last.get(), after.get()))
                return;
            before = std::exchange(last, after);
        } else if (previous) {
            before = project(previous);
        }
    } catch (...) {
        // A failing projection counts as a change; the rebuild sees it.
        last.reset();
        if (isWatch)
            markDependent();
        else
            deliverError(std::current_exception());
        return;
    }
    if (isWatch) {
        markDependent();
        return;
    }
    deliver(std::move(before), std::move(after));
}

void SubscriptionBase::failed(const std::exception_ptr& error)
{
    // Forgotten so that recovery is reported even if the projected value is the same as before the
    // failure.
    last.reset();
    if (isWatch)
        markDependent();
    else
        deliverError(error);
}

// Queues the callback together with both values, so it sees the change as it happened even if the
// state has moved on. The weak pointer and the active check drop it if the subscription was closed
// meanwhile.
void SubscriptionBase::deliver(StateBox before, StateBox after)
{
    const std::weak_ptr<SubscriptionBase> weak = shared_from_this();
    container->enqueue([weak, before = std::move(before), after = std::move(after)] {
        const auto self = weak.lock();
        if (self && self->active && self->onChange)
            self->onChange(before.get(), after.get());
    });
}

void SubscriptionBase::deliverError(const std::exception_ptr& error)
{
    const std::weak_ptr<SubscriptionBase> weak = shared_from_this();
    // The name is taken now because the source may be gone when the task runs.
    const auto sourceElement = source.lock();
    const QString sourceName = sourceElement ? sourceElement->name() : QString();
    container->enqueue([weak, error, sourceName] {
        const auto self = weak.lock();
        if (!self || !self->active)
            return;
        if (self->onError)
            self->onError(error);
        else
            qCDebug(lcProviders).noquote() << "unhandled failure of" << sourceName << describeError(error);
    });
}

// Only marks; the rebuild follows in flush or on the next read. A dependent that no longer exists
// is skipped.
void SubscriptionBase::markDependent()
{
    if (const auto element = dependent.lock())
        container->markNeedsRebuild(*element);
}

// Makes dependent rebuild when source changes. The source is brought up to date before
// subscribing, so its own refresh does not mark the dependent through this new watch.
void watchElement(ElementBase& dependent, ElementBase& source, StateGate gate)
{
    auto& container = source.container();
    container.ensureFresh(source);
    // Watching the same source twice in one build needs one subscription. Gated watches are always
    // added, as each may let different changes through.
    if (!gate && container.hasPlainWatch(dependent, source))
        return;
    auto subscription = std::make_shared<SubscriptionBase>();
    subscription->isWatch = true;
    subscription->plainWatch = !gate;
    subscription->gate = gate;
    subscription->dependent = dependent.weak_from_this();
    container.addSubscription(source, subscription);
}

// Like watchElement, but the dependent is marked only when the projected value differs. If the
// projection throws here, nothing has been subscribed yet.
void watchProjected(ElementBase& dependent, ElementBase& source, StateProjection projection, StateEquals equals)
{
    auto& container = source.container();
    container.ensureFresh(source);
    auto subscription = std::make_shared<SubscriptionBase>();
    subscription->isWatch = true;
    subscription->distinct = true;
    subscription->projectedEquals = equals;
    subscription->projection = std::move(projection);
    // Remembers what the build sees now, so the first change is compared with it. Without a state
    // last stays empty and the first value counts as a change.
    if (source.statePtr())
        subscription->last = subscription->project(source.stateBox());
    subscription->dependent = dependent.weak_from_this();
    container.addSubscription(source, subscription);
}

// Subscribes a callback instead of a rebuild. If dependent is set, that element owns the
// subscription and drops it when it rebuilds or is disposed.
std::shared_ptr<SubscriptionBase> listenElement(ContainerImpl& container, std::weak_ptr<ElementBase> dependent,
                                                ElementBase& source, StateProjection projection,
                                                StateEquals equals, bool distinct, StateCallback onChange,
                                                ErrorCallback onError, bool fireImmediately)
{
    container.ensureFresh(source);
    auto subscription = std::make_shared<SubscriptionBase>();
    subscription->projection = std::move(projection);
    subscription->distinct = distinct;
    subscription->projectedEquals = equals;
    subscription->onChange = std::move(onChange);
    subscription->onError = std::move(onError);
    subscription->dependent = std::move(dependent);
    const bool hasState = source.statePtr() != nullptr;
    if (hasState && distinct)
        subscription->last = subscription->project(source.stateBox());
    container.addSubscription(source, subscription);
    // Has to follow addSubscription, which sets the container that deliver queues on and the
    // active flag checked before the callback runs. The first call gets a null previous value.
    if (fireImmediately) {
        if (hasState)
            subscription->deliver(nullptr, subscription->project(source.stateBox()));
        else if (source.buildError())
            subscription->deliverError(source.buildError());
    }
    return subscription;
}

// Used as a gate, this holds back every change of state, yet the subscription still counts as a
// subscriber. Failures skip the gate and still mark the dependent.
bool neverChanges(const void*, const void*)
{
    return false;
}

// Does not suspend if the element is gone, since nobody would resume the coroutine. It ignores the
// state: on a live element the caller waits for the next wakeWaiters, even if a value is already
// there.
bool SettleAwaiter::await_ready() const noexcept
{
    const auto e = element.lock();
    return !e || e->isDisposed();
}

// Follows directly on await_ready, which has just found the element alive, so the lock is not
// checked.
void SettleAwaiter::await_suspend(std::coroutine_handle<> handle) const
{
    element.lock()->addWaiter(handle);
}

// ---- ContainerImpl ----

ContainerImpl::ContainerImpl(std::vector<std::shared_ptr<const OverrideEntry>> overrides)
    : m_overrides(std::move(overrides))
    , m_eventContext(std::make_unique<QObject>())
{
}

ContainerImpl::~ContainerImpl()
{
    disposeAll();
}

ContainerImpl::Batch::Batch(ContainerImpl& container)
    : m_container(container)
{
    ++m_container.m_batchDepth;
}

// Only the outermost batch flushes; changes made in nested calls are delivered together.
ContainerImpl::Batch::~Batch()
{
    if (--m_container.m_batchDepth == 0)
        m_container.flush();
}

void ContainerImpl::throwIfDisposed() const
{
    if (m_disposed)
        throw StateError(QStringLiteral("The provider container was disposed."));
}

// An override for this exact argument wins over a family-wide one, wherever each stands in the
// list. Among exact matches the first counts, among family-wide ones the last.
std::shared_ptr<const DefBase> ContainerImpl::applyOverride(const std::shared_ptr<const DefBase>& def) const
{
    const OverrideEntry* familyWide = nullptr;
    for (const auto& entry : m_overrides) {
        if (entry->origin != def->origin)
            continue;
        if (entry->wholeFamily) {
            familyWide = entry.get();
            continue;
        }
        if (ElementKey{entry->origin, entry->arg} == ElementKey{def->origin, def->arg})
            return entry->replace(*def);
    }
    return familyWide ? familyWide->replace(*def) : def;
}

// Finds or creates the element without building it; ensureFresh does that. The map key comes from
// the requested definition, but disposeElement erases by the effective one, so a replacement must
// keep origin and argument.
std::shared_ptr<ElementBase> ContainerImpl::elementFor(const std::shared_ptr<const DefBase>& def)
{
    throwIfDisposed();
    ElementKey key{def->origin, def->arg};
    if (const auto it = m_elements.find(key); it != m_elements.end())
        return it->second;

    const auto effective = applyOverride(def);
    auto element = effective->createElement(*this, effective);
    // Cannot be done in the constructor, where no shared pointer to the element exists yet.
    element->m_refCore->element = element;
    element->m_creationIndex = m_nextCreationIndex++;
    m_elements.emplace(std::move(key), element);
    qCDebug(lcProviders).noquote() << "created" << element->name();
    // An auto-dispose provider that is only read goes away again.
    scheduleDisposeCheck(*element);
    return element;
}

std::shared_ptr<ElementBase> ContainerImpl::existingElement(const DefBase& def) const
{
    const auto it = m_elements.find(ElementKey{def.origin, def.arg});
    return it == m_elements.end() ? nullptr : it->second;
}

bool ContainerImpl::exists(const DefBase& def) const
{
    return existingElement(def) != nullptr;
}

// Builds, rebuilds or confirms the element so that its state can be read. Dirty means a watched
// source really changed or it was invalidated; maybe stale means only that something further up
// might have.
void ContainerImpl::ensureFresh(ElementBase& element)
{
    if (element.m_disposed)
        throw StateError(element.name() + QStringLiteral(" was disposed."));
    // Reached again while its own build is still running, so the watches form a cycle.
    if (element.m_building)
        throw StateError(element.name() + QStringLiteral(" depends on itself."));
    if (!element.m_built || element.m_dirty) {
        rebuild(element);
        return;
    }
    if (!element.m_maybeStale)
        return;

    // Something upstream changed: bring what it watches up to date first;
    // it rebuilds only if one of them really changed.
    std::vector<std::shared_ptr<ElementBase>> sources;
    // Copied because refreshing a source can run builds that change subscription lists.
    for (const auto& subscription : element.m_ownSubscriptions) {
        if (!subscription->isWatch || !subscription->active)
            continue;
        if (auto source = subscription->source.lock())
            sources.push_back(std::move(source));
    }
    // A source that publishes a different state marks this element dirty through its watch. The
    // rest can then wait: the new build fetches what it still needs. If A changes but B, which
    // watches it, computes an equal value, B's watchers do not rebuild.
    for (const auto& source : sources) {
        if (element.m_dirty)
            break;
        if (!source->m_disposed)
            ensureFresh(*source);
    }
    element.m_maybeStale = false;
    if (element.m_dirty)
        rebuild(element);
}

void ContainerImpl::rebuild(ElementBase& element)
{
    const auto keep = element.shared_from_this();
    const bool firstBuild = !element.m_built;
    // Cleared before the build, so a change that arrives while it runs can mark the element again.
    element.m_dirty = false;
    element.m_maybeStale = false;
    // Tells this one build that it was asked for by invalidate; the next starts without the mark.
    element.m_refreshBuild = element.m_invalidated;
    element.m_invalidated = false;
    if (!firstBuild)
        element.runDisposeCallbacks();

    // The previous build's subscriptions are dropped after the new build has
    // made its own, so a source watched again never sees zero subscribers.
    auto previous = std::move(element.m_ownSubscriptions);
    element.m_ownSubscriptions.clear();
    ++element.m_generation;

    qCDebug(lcProviders).noquote() << (firstBuild ? "build" : "rebuild") << element.name();
    element.m_building = true;
    // An exception that gets out of performBuild is logged, and the element still counts as built,
    // so reads do not retry it until it is marked again.
    runCallback([&element] { element.performBuild(); }, "build of", element.name());
    element.m_building = false;
    // If D watches B and B watches A, all new, they are created as 0, 1 and 2, then finish
    // building as A 3, B 4 and D 5.
    if (firstBuild) {
        element.m_built = true;
        // Counted from its first build, so dependents come after what they
        // watch and are disposed before it.
        element.m_creationIndex = m_nextCreationIndex++;
    }
    for (const auto& subscription : previous)
        removeSubscription(subscription);
}

// rebuild empties the dependent's list first, so only watches made by the current build are found.
bool ContainerImpl::hasPlainWatch(const ElementBase& dependent, const ElementBase& source) const
{
    return std::any_of(dependent.m_ownSubscriptions.begin(), dependent.m_ownSubscriptions.end(),
                       [&source](const std::shared_ptr<SubscriptionBase>& subscription) {
                           return subscription->active && subscription->plainWatch
                               && subscription->source.lock().get() == &source;
                       });
}

// Links both ends: the source notifies through its list, the dependent uses its own to drop the
// subscription later.
void ContainerImpl::addSubscription(ElementBase& source, const std::shared_ptr<SubscriptionBase>& subscription)
{
    subscription->source = source.weak_from_this();
    subscription->container = this;
    subscription->active = true;
    source.m_subscribers.push_back(subscription);
    if (auto dependent = subscription->dependent.lock())
        dependent->m_ownSubscriptions.push_back(subscription);
    source.stopCacheTimer();
}

// May be called repeatedly; after the first time the inactive flag ends it.
void ContainerImpl::removeSubscription(const std::shared_ptr<SubscriptionBase>& subscription)
{
    if (!subscription->active)
        return;
    subscription->active = false;
    if (auto dependent = subscription->dependent.lock())
        eraseOne(dependent->m_ownSubscriptions, subscription.get());
    auto source = subscription->source.lock();
    if (!source)
        return;
    eraseOne(source->m_subscribers, subscription.get());
    // With a cache duration the open link survives the check until the timer closes it; otherwise
    // the next sweep may dispose the source.
    if (source->m_subscribers.empty() && !source->m_disposed && !m_disposed) {
        source->startCacheTimer();
        scheduleDisposeCheck(*source);
    }
}

// An element already marked maybe stale enters the stale list a second time here; flush checks the
// flags again and skips the spare entry.
void ContainerImpl::markNeedsRebuild(ElementBase& element)
{
    if (element.m_disposed || element.m_dirty)
        return;
    element.m_dirty = true;
    m_stale.push_back(element.weak_from_this());
    propagateMaybeStale(element);
}

// Warns indirect watchers without making them rebuild, so a read before the next flush knows to
// check its sources. Already marked elements are passed over, which keeps shared paths from being
// walked twice.
void ContainerImpl::propagateMaybeStale(ElementBase& element)
{
    for (const auto& subscription : element.m_subscribers) {
        if (!subscription->isWatch || !subscription->active)
            continue;
        const auto dependent = subscription->dependent.lock();
        if (!dependent || dependent->m_disposed || dependent->m_dirty || dependent->m_maybeStale)
            continue;
        dependent->m_maybeStale = true;
        m_stale.push_back(dependent);
        propagateMaybeStale(*dependent);
    }
}

void ContainerImpl::invalidate(const DefBase& def)
{
    if (const auto element = existingElement(def))
        invalidateElement(*element);
}

void ContainerImpl::invalidateFamily(const void* origin)
{
    std::vector<std::shared_ptr<ElementBase>> members;
    for (const auto& [key, element] : m_elements) {
        if (key.origin == origin)
            members.push_back(element);
    }
    for (const auto& element : members)
        invalidateElement(*element);
}

// An element not yet built is skipped, since its first read builds it anyway. One that is already
// dirty still gets the mark, turning its pending rebuild into a refresh.
void ContainerImpl::invalidateElement(ElementBase& element)
{
    if (element.m_disposed || !element.m_built)
        return;
    element.m_invalidated = true;
    markNeedsRebuild(element);
}

// Runs at once if no batch is open. During a flush the depth is raised, so the task is only
// appended and the running loop picks it up.
void ContainerImpl::enqueue(std::function<void()> task)
{
    m_queue.push_back(std::move(task));
    if (m_batchDepth == 0)
        flush();
}

// True if the element has a listener, or if a watcher of it does, directly or further up. Decides
// whether flush rebuilds it or leaves it for the next read.
bool ContainerImpl::isActive(ElementBase& element, std::unordered_map<const ElementBase*, bool>& memo)
{
    if (const auto it = memo.find(&element); it != memo.end())
        return it->second;
    // Entered before the recursion, so coming back to this element ends there instead of looping.
    memo[&element] = false;
    bool active = false;
    for (const auto& subscription : element.m_subscribers) {
        if (subscription->active && !subscription->isWatch) {
            active = true;
            break;
        }
    }
    if (!active) {
        for (const auto& subscription : element.m_subscribers) {
            if (!subscription->active || !subscription->isWatch)
                continue;
            const auto dependent = subscription->dependent.lock();
            if (dependent && !dependent->m_disposed && isActive(*dependent, memo)) {
                active = true;
                break;
            }
        }
    }
    memo[&element] = active;
    return active;
}

void ContainerImpl::flush()
{
    if (m_flushing)
        return;
    m_flushing = true;
    // Keeps batches opened by callbacks and builds from reaching zero and flushing again.
    ++m_batchDepth;
    for (int round = 0;; ++round) {
        while (!m_queue.empty()) {
            auto task = std::move(m_queue.front());
            m_queue.pop_front();
            runCallback(task, "listener");
        }
        // The queue was drained first, so waiters woken by the disposal still resume; rebuilding
        // would be pointless.
        if (m_disposed)
            m_stale.clear();
        if (m_stale.empty())
            break;
        if (round > kMaxFlushRounds) {
            qCCritical(lcProviders) << "providers keep changing each other; dropping the pending updates";
            m_stale.clear();
            m_queue.clear();
            break;
        }
        auto stale = std::move(m_stale);
        m_stale.clear();
        // Lower indexes go first, which puts sources ahead of the elements that first watched
        // them.
        std::sort(stale.begin(), stale.end(), [](const auto& a, const auto& b) {
            const auto ea = a.lock();
            const auto eb = b.lock();
            return (ea ? ea->m_creationIndex : 0) < (eb ? eb->m_creationIndex : 0);
        });
        for (const auto& weak : stale) {
            const auto element = weak.lock();
            if (!element || element->m_disposed || !(element->m_dirty || element->m_maybeStale))
                continue;
            // Fresh for each element, because the rebuild before it may have changed who listens.
            // Skipped elements keep their flags, and ensureFresh acts on those later.
            std::unordered_map<const ElementBase*, bool> memo;
            if (!isActive(*element, memo))
                continue; // rebuilt on its next read
            runCallback([this, &element] { ensureFresh(*element); }, "refresh of", element->name());
        }
    }
    --m_batchDepth;
    m_flushing = false;
}

// Only registers a candidate; whether it may go is decided in the sweep, so a subscriber that
// arrives in between keeps it.
void ContainerImpl::scheduleDisposeCheck(ElementBase& element)
{
    if (!element.def().autoDispose || element.m_disposed || m_disposed)
        return;
    m_disposeCandidates.push_back(element.weak_from_this());
    // One queued sweep serves all candidates, and a running one picks up additions itself.
    if (m_sweepScheduled || m_sweeping)
        return;
    m_sweepScheduled = true;
    // Qt drops calls still queued for a destroyed receiver, so the captured pointer is not used
    // after the container is gone.
    QMetaObject::invokeMethod(m_eventContext.get(), [this] { sweep(); }, Qt::QueuedConnection);
}

bool ContainerImpl::canDispose(const ElementBase& element) const
{
    return element.def().autoDispose && !element.m_disposed && element.m_subscribers.empty()
        && element.m_waiters.empty() && !element.hasOpenLinks();
}

void ContainerImpl::sweep()
{
    m_sweepScheduled = false;
    if (m_disposed)
        return;
    // Coroutines and callbacks set off by disposals wait until the sweep is over. By then
    // m_sweeping is false, so new candidates can schedule another one.
    Batch batch(*this);
    m_sweeping = true;
    while (!m_disposeCandidates.empty()) {
        auto candidates = std::move(m_disposeCandidates);
        m_disposeCandidates.clear();
        for (const auto& weak : candidates) {
            const auto element = weak.lock();
            // Disposing one may leave what it watched without subscribers:
            // those join the candidates of this same sweep.
            if (element && canDispose(*element))
                disposeElement(*element);
        }
    }
    m_sweeping = false;
}

// Closing twice does nothing, and neither does closing a link from an earlier build, which
// runDisposeCallbacks has already closed.
void ContainerImpl::closeLink(const std::shared_ptr<KeepAliveState>& link)
{
    if (!link->open)
        return;
    link->open = false;
    if (const auto element = link->element.lock()) {
        eraseOne(element->m_links, link.get());
        scheduleDisposeCheck(*element);
    }
}

// Takes the element out of the graph, runs its callbacks, lets go of its sources and releases what
// it holds. The local pointer keeps it alive until the end.
void ContainerImpl::disposeElement(ElementBase& element)
{
    const auto keep = element.shared_from_this();
    // Removed before the callbacks run, so one that reads this provider does not get the dying
    // element.
    m_elements.erase(ElementKey{element.def().origin, element.def().arg});
    element.m_disposed = true;
    ++element.m_generation;
    element.m_alive.reset();
    element.m_dirty = false;
    element.m_maybeStale = false;
    qCDebug(lcProviders).noquote() << "dispose" << element.name();

    element.runDisposeCallbacks();
    auto own = std::move(element.m_ownSubscriptions);
    element.m_ownSubscriptions.clear();
    for (const auto& subscription : own)
        removeSubscription(subscription);
    // Empty in a sweep, as canDispose demands it. In disposeAll listeners may remain; they are
    // switched off without a call, and their queued callbacks are dropped too.
    for (const auto& subscription : element.m_subscribers)
        subscription->active = false;
    element.m_subscribers.clear();
    runCallback([&element] { element.release(); }, "release of", element.name());
    element.m_cacheTimer.reset();
    // Whoever awaits its value learns that it is gone.
    element.wakeWaiters();
}

void ContainerImpl::disposeAll()
{
    if (m_disposed)
        return;
    // Set first: from here elementFor throws, and dropped subscriptions schedule no more checks or
    // timers.
    m_disposed = true;
    std::vector<std::shared_ptr<ElementBase>> all;
    all.reserve(m_elements.size());
    for (const auto& [key, element] : m_elements)
        all.push_back(element);
    // Highest index first, so watchers normally go before the sources they were built on.
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
        return a->m_creationIndex > b->m_creationIndex;
    });
    ++m_batchDepth;
    for (const auto& element : all) {
        if (!element->m_disposed)
            disposeElement(*element);
    }
    m_elements.clear();
    m_disposeCandidates.clear();
    --m_batchDepth;
    // Called even inside an outer batch, so woken coroutines resume now. If a flush is already
    // running this returns at once and that flush runs them.
    flush();
}

} // namespace velorune::detail
