#pragma once

// Internals of the state container: the elements (one per created provider),
// the subscriptions between them and the container core that schedules
// rebuilds, notifications and auto-disposal. Feature code uses the public
// types of provider_container.h, ref.h and the provider kinds instead.
//
// Rules the core keeps:
// - A change of an element's state marks the elements watching it dirty at
//   once and flags everything further down as "maybe stale". Nothing is
//   rebuilt at that moment.
// - User callbacks (listeners, future() waiters) are queued and delivered in
//   order when the outermost container call returns (a "batch"), so a
//   listener may change state freely: its change is queued behind the
//   delivery in progress.
// - At the end of a batch, stale elements that somebody listens to (directly
//   or through watchers) are brought up to date: each first refreshes what it
//   watches and rebuilds only when one of those really changed. A diamond
//   therefore rebuilds its bottom once. Stale elements nobody listens to stay
//   stale and rebuild on their next read.
// - An auto-dispose element without subscribers, future() waiters and open
//   keep-alive links is disposed on a later event-loop turn, so a quick
//   re-listen keeps it.

#include <QLoggingCategory>
#include <QString>

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class QObject;
class QTimer;

namespace velorune::detail {

Q_DECLARE_LOGGING_CATEGORY(lcProviders)

// Kept out of coroutine bodies: the logging macros declare local types.
void logBuildFailure(const QString& name, const std::exception_ptr& error);

class ContainerImpl;
class ElementBase;

// The argument of a family member; members of one family share the type.
class ArgBase {
public:
    virtual ~ArgBase() = default;
    virtual std::size_t hash() const = 0;
    virtual bool equals(const ArgBase& other) const = 0;
    virtual QString describe() const = 0;
};

// What a provider constant stands for: its name, flags, identity and how to
// create its element. Copies of a provider share one definition.
class DefBase {
public:
    DefBase() = default;
    DefBase(const DefBase&) = default;
    DefBase& operator=(const DefBase&) = default;
    virtual ~DefBase() = default;
    virtual std::shared_ptr<ElementBase> createElement(
        ContainerImpl& container, std::shared_ptr<const DefBase> self) const = 0;

    QString debugName() const;

    QString name;
    bool autoDispose = false;
    // The provider itself, or its family for a family member.
    const void* origin = nullptr;
    std::shared_ptr<const ArgBase> arg;
};

struct ElementKey {
    const void* origin = nullptr;
    std::shared_ptr<const ArgBase> arg;
    bool operator==(const ElementKey& other) const;
};

struct ElementKeyHash {
    std::size_t operator()(const ElementKey& key) const;
};

// A replacement for a provider (or a whole family) given to the container.
struct OverrideEntry {
    const void* origin = nullptr;
    std::shared_ptr<const ArgBase> arg;
    bool wholeFamily = false;
    std::function<std::shared_ptr<const DefBase>(const DefBase& original)> replace;
};

// A state held by an element: immutable once published, shared by every
// reader and listener. The typed layers (provider kinds) box and unbox it, so
// the container's core is compiled once instead of once per state type.
using StateBox = std::shared_ptr<const void>;
// == on two boxed values of one type; a type without == always differs.
using StateEquals = bool (*)(const void* a, const void* b);
// Which changes count for a subscription (previous may be null).
using StateGate = bool (*)(const void* previous, const void* next);
// The boxed projection of a boxed state (select()).
using StateProjection = std::function<StateBox(const void* state)>;
// A listener's callback on boxed values (previous may be null).
using StateCallback = std::function<void(const void* previous, const void* next)>;
using ErrorCallback = std::function<void(const std::exception_ptr&)>;

// One edge from a source element to a watcher (dependency) or a listener,
// on the whole state or on a projection of it.
class SubscriptionBase : public std::enable_shared_from_this<SubscriptionBase> {
public:
    // The source published `next` after `previous` (null after an error or
    // at the first state).
    void changed(const StateBox& previous, const StateBox& next);
    void failed(const std::exception_ptr& error);
    // Queues the listener's callback.
    void deliver(StateBox before, StateBox after);
    void deliverError(const std::exception_ptr& error);
    StateBox project(const StateBox& state) const { return projection ? projection(state.get()) : state; }

    std::weak_ptr<ElementBase> source;
    // The element that holds it (watch or ref.listen); empty for a listener
    // from outside the graph.
    std::weak_ptr<ElementBase> dependent;
    ContainerImpl* container = nullptr;
    bool isWatch = false;
    // A plain watch (no projection): one per source and dependent is enough.
    bool plainWatch = false;
    bool active = true;

    // Empty: the state itself.
    StateProjection projection;
    // Select: only a projection that differs (by ==) from the last one counts.
    bool distinct = false;
    StateEquals projectedEquals = nullptr;
    StateBox last;
    // Which changes count at all (future(): only those that replace the future).
    StateGate gate = nullptr;
    StateCallback onChange;
    ErrorCallback onError;

private:
    void markDependent();
};

// The handle behind Ref: which element, and for a build's own Ref which
// build (0 when it is the element's lasting Ref).
struct RefCore {
    std::weak_ptr<ElementBase> element;
    std::uint64_t generation = 0;
};

struct KeepAliveState {
    std::weak_ptr<ElementBase> element;
    std::uint64_t generation = 0;
    bool open = true;
};

class ElementBase : public std::enable_shared_from_this<ElementBase> {
public:
    ElementBase(ContainerImpl& container, std::shared_ptr<const DefBase> def, StateEquals equals);
    virtual ~ElementBase();
    ElementBase(const ElementBase&) = delete;
    ElementBase& operator=(const ElementBase&) = delete;

    const DefBase& def() const { return *m_def; }
    QString name() const { return m_def->debugName(); }
    ContainerImpl& container() const { return *m_container; }

    bool isDisposed() const { return m_disposed; }
    bool isBuilt() const { return m_built; }
    std::uint64_t generation() const { return m_generation; }
    // Whether the running build was caused by an invalidation of this element
    // itself (a refresh) rather than by a change of what it watches.
    bool isRefreshBuild() const { return m_refreshBuild; }

    std::shared_ptr<RefCore> refCore() const { return m_refCore; }
    std::weak_ptr<const void> aliveToken() const { return m_alive; }

    void addDisposeCallback(std::function<void()> callback);
    std::shared_ptr<KeepAliveState> addKeepAliveLink();
    void keepAliveFor(std::chrono::milliseconds duration);
    bool hasOpenLinks() const;

    const std::vector<std::shared_ptr<SubscriptionBase>>& subscribers() const { return m_subscribers; }
    const std::vector<std::shared_ptr<SubscriptionBase>>& ownSubscriptions() const { return m_ownSubscriptions; }

    // A Ref core for one build: it may watch and register callbacks only
    // while that build is the current one.
    std::shared_ptr<RefCore> newBuildRefCore();

    // Coroutines waiting for the next settled state (future()). While any
    // waits, the element is not auto-disposed.
    void addWaiter(std::coroutine_handle<> handle) { m_waiters.push_back(handle); }
    void wakeWaiters();

    // ---- the state ----
    // The state; null while there is none or after a failed build.
    const void* statePtr() const { return (m_state && !m_error) ? m_state.get() : nullptr; }
    const StateBox& stateBox() const { return m_state; }
    // The state, or the build's failure rethrown.
    const void* stateOrThrow() const;
    const std::exception_ptr& buildError() const { return m_error; }
    // Replaces the state; an equal state notifies nobody.
    void publish(StateBox next);
    void publishError(std::exception_ptr error);

    // The notifier (or state controller) of the notifier kinds.
    virtual std::shared_ptr<void> notifierHandle();

protected:
    virtual void stateChanged() {}

    StateBox m_state;
    std::exception_ptr m_error;

    // Runs the provider's body for the current generation. Failures of the
    // body become the element's error state; nothing escapes.
    virtual void performBuild() = 0;
    // Kind-specific release on disposal (notifier detach and the like).
    virtual void release() {}

private:
    friend class ContainerImpl;

    void runDisposeCallbacks();
    void startCacheTimer();
    void stopCacheTimer();

    std::vector<std::shared_ptr<SubscriptionBase>> subscribersSnapshot() const { return m_subscribers; }

    ContainerImpl* m_container;
    std::shared_ptr<const DefBase> m_def;
    StateEquals m_equals;
    std::shared_ptr<RefCore> m_refCore;
    std::shared_ptr<const void> m_alive;
    std::uint64_t m_creationIndex = 0;
    std::uint64_t m_generation = 0;

    bool m_built = false;
    bool m_building = false;
    bool m_dirty = false;
    bool m_maybeStale = false;
    bool m_disposed = false;
    bool m_refreshBuild = false;
    bool m_invalidated = false;

    std::vector<std::shared_ptr<SubscriptionBase>> m_subscribers;
    std::vector<std::shared_ptr<SubscriptionBase>> m_ownSubscriptions;
    std::vector<std::function<void()>> m_disposeCallbacks;
    std::vector<std::shared_ptr<KeepAliveState>> m_links;
    std::vector<std::coroutine_handle<>> m_waiters;

    std::shared_ptr<KeepAliveState> m_cacheLink;
    std::chrono::milliseconds m_cacheDuration{0};
    std::unique_ptr<QTimer> m_cacheTimer;
};

class ContainerImpl {
public:
    explicit ContainerImpl(std::vector<std::shared_ptr<const OverrideEntry>> overrides);
    ~ContainerImpl();
    ContainerImpl(const ContainerImpl&) = delete;
    ContainerImpl& operator=(const ContainerImpl&) = delete;

    // Every entry into the container opens a batch; the outermost one
    // delivers queued callbacks and refreshes listened stale elements when it
    // closes.
    class Batch {
    public:
        explicit Batch(ContainerImpl& container);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        ContainerImpl& m_container;
    };

    bool isDisposed() const { return m_disposed; }
    void throwIfDisposed() const;

    // The element of a provider, created (not built) on first use.
    std::shared_ptr<ElementBase> elementFor(const std::shared_ptr<const DefBase>& def);
    std::shared_ptr<ElementBase> existingElement(const DefBase& def) const;

    // Builds the element when it never was, rebuilds it when dirty, and
    // refreshes what it watches when it may be stale.
    void ensureFresh(ElementBase& element);

    void addSubscription(ElementBase& source, const std::shared_ptr<SubscriptionBase>& subscription);
    void removeSubscription(const std::shared_ptr<SubscriptionBase>& subscription);
    // A plain watch the dependent already holds on the source, if any.
    bool hasPlainWatch(const ElementBase& dependent, const ElementBase& source) const;

    void markNeedsRebuild(ElementBase& element);
    void invalidate(const DefBase& def);
    void invalidateFamily(const void* origin);
    void invalidateElement(ElementBase& element);

    void enqueue(std::function<void()> task);
    void scheduleDisposeCheck(ElementBase& element);
    void closeLink(const std::shared_ptr<KeepAliveState>& link);

    bool exists(const DefBase& def) const;
    void disposeAll();

private:
    void flush();
    void sweep();
    void rebuild(ElementBase& element);
    void disposeElement(ElementBase& element);
    void propagateMaybeStale(ElementBase& element);
    bool isActive(ElementBase& element, std::unordered_map<const ElementBase*, bool>& memo);
    bool canDispose(const ElementBase& element) const;
    void runGuarded(const std::function<void()>& task, const char* what);
    std::shared_ptr<const DefBase> applyOverride(const std::shared_ptr<const DefBase>& def) const;

    std::vector<std::shared_ptr<const OverrideEntry>> m_overrides;
    std::unordered_map<ElementKey, std::shared_ptr<ElementBase>, ElementKeyHash> m_elements;
    std::uint64_t m_nextCreationIndex = 1;

    int m_batchDepth = 0;
    bool m_flushing = false;
    bool m_disposed = false;
    std::deque<std::function<void()>> m_queue;
    std::vector<std::weak_ptr<ElementBase>> m_stale;

    std::unique_ptr<QObject> m_eventContext;
    std::vector<std::weak_ptr<ElementBase>> m_disposeCandidates;
    bool m_sweepScheduled = false;
    bool m_sweeping = false;
};

// What the asynchronous kinds share that is not typed: a state that is an
// AsyncValue, whose settling wakes future() awaiters.
class AsyncElementBase : public ElementBase {
public:
    using ElementBase::ElementBase;

protected:
    void stateChanged() override;
    // Whether the boxed AsyncValue is loading.
    virtual bool isLoadingState() const = 0;
};

// The dependent rebuilds when the source's state changes (as the gate says).
void watchElement(ElementBase& dependent, ElementBase& source, StateGate gate = nullptr);
// The dependent rebuilds when the projection of the source's state changes.
void watchProjected(ElementBase& dependent, ElementBase& source, StateProjection projection, StateEquals equals);
// A listener on the source (on a projection when one is given; distinct:
// only projections that differ count).
std::shared_ptr<SubscriptionBase> listenElement(ContainerImpl& container, std::weak_ptr<ElementBase> dependent,
                                                ElementBase& source, StateProjection projection,
                                                StateEquals equals, bool distinct, StateCallback onChange,
                                                ErrorCallback onError, bool fireImmediately);

// Suspends a coroutine until the element's state next settles (or the
// element goes away).
struct SettleAwaiter {
    std::weak_ptr<ElementBase> element;

    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> handle) const;
    void await_resume() const noexcept {}
};

} // namespace velorune::detail
