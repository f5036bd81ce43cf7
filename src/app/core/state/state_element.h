#pragma once

// Internals: elements that hold a state of type S, the typed subscriptions
// on them, and the helpers the provider kinds use to watch, read and listen.

#include "core/state/async_value.h"
#include "core/state/provider_graph.h"
#include "core/state/provider_subscription.h"
#include "core/util/errors.h"

#include <QDebug>
#include <QHash>
#include <QString>
#include <QCoro/QCoroTask>

#include <concepts>
#include <coroutine>
#include <optional>
#include <type_traits>

namespace velorune::detail {

// ---- definitions and family arguments ----

template<class ElementT, class CreateT>
class Def final : public DefBase {
public:
    using CreateType = CreateT;

    std::shared_ptr<ElementBase> createElement(ContainerImpl& container,
                                               std::shared_ptr<const DefBase> self) const override
    {
        return std::make_shared<ElementT>(container, std::static_pointer_cast<const Def>(self));
    }

    CreateT create;
};

template<class K>
class Arg final : public ArgBase {
public:
    explicit Arg(K key)
        : value(std::move(key))
    {
    }

    std::size_t hash() const override
    {
        using ::qHash; // a qHash in our namespaces would hide Qt's own
        return static_cast<std::size_t>(qHash(value, std::size_t(0)));
    }

    bool equals(const ArgBase& other) const override
    {
        return value == static_cast<const Arg&>(other).value;
    }

    QString describe() const override
    {
        if constexpr (std::is_convertible_v<const K&, QString>) {
            return QString(value);
        } else if constexpr (std::is_arithmetic_v<K>) {
            return QString::number(value);
        } else if constexpr (requires(QDebug debug, const K& key) { debug << key; }) {
            QString text;
            QDebug(&text).noquote().nospace() << value;
            return text;
        } else {
            return QStringLiteral("...");
        }
    }

    K value;
};

template<class DefType>
std::shared_ptr<const DefType> makeDef(QString name, bool autoDispose, typename DefType::CreateType create,
                                       const void* origin = nullptr, std::shared_ptr<const ArgBase> arg = {})
{
    auto def = std::make_shared<DefType>();
    def->name = std::move(name);
    def->autoDispose = autoDispose;
    def->origin = origin ? origin : def.get();
    def->arg = std::move(arg);
    def->create = std::move(create);
    return def;
}

// A task that is finished from the start (values given outright).
template<class T>
QCoro::Task<T> readyTask(T value)
{
    co_return value;
}

// ---- elements holding a state ----

template<class S>
class StateElement : public ElementBase {
public:
    using StateType = S;
    using ElementBase::ElementBase;

    // The state, or the build's failure rethrown.
    const S& stateOrThrow() const
    {
        if (m_error)
            std::rethrow_exception(m_error);
        if (!m_state)
            throw StateError(name() + QStringLiteral(" has no state yet."));
        return *m_state;
    }

    const S* statePtr() const { return (m_state && !m_error) ? &*m_state : nullptr; }
    const std::exception_ptr& buildError() const { return m_error; }

    // Replaces the state; an equal state notifies nobody.
    void publish(S next)
    {
        ContainerImpl::Batch batch(container());
        if (m_state && !m_error && stateEquals(*m_state, next))
            return;
        std::optional<S> previous;
        if (!m_error)
            previous = std::move(m_state);
        m_state = std::move(next);
        m_error = nullptr;
        stateChanged();
        const auto subscribers = subscribersSnapshot();
        for (const auto& subscription : subscribers) {
            if (subscription->active)
                subscription->changed(previous ? &*previous : nullptr, *m_state);
        }
    }

    void publishError(std::exception_ptr error)
    {
        ContainerImpl::Batch batch(container());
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

protected:
    virtual void stateChanged() {}

    std::optional<S> m_state;
    std::exception_ptr m_error;

private:
    std::vector<std::shared_ptr<TypedSubscription<S>>> subscribersSnapshot() const
    {
        std::vector<std::shared_ptr<TypedSubscription<S>>> result;
        result.reserve(subscribers().size());
        for (const auto& subscription : subscribers())
            result.push_back(std::static_pointer_cast<TypedSubscription<S>>(subscription));
        return result;
    }
};

// A watch (marks its dependent dirty) or a listener (queues a callback), on
// the whole state or on a projection of it.
template<class S, class V>
class Subscription final : public TypedSubscription<S> {
public:
    V project(const S& state) const
    {
        if constexpr (std::is_same_v<S, V>) {
            if (!projection)
                return state;
        }
        return projection(state);
    }

    void changed(const S* previous, const S& next) override
    {
        if (gate && !gate(previous, next))
            return;
        if (this->isWatch && !distinct) {
            markDependent();
            return;
        }
        std::optional<V> before;
        std::optional<V> after;
        try {
            after.emplace(project(next));
            if (distinct) {
                if (last && stateEquals(*last, *after))
                    return;
                before = std::exchange(last, after);
            } else if (previous) {
                before.emplace(project(*previous));
            }
        } catch (...) {
            // A failing projection counts as a change; the rebuild sees it.
            last.reset();
            if (this->isWatch)
                markDependent();
            else
                deliverError(std::current_exception());
            return;
        }
        if (this->isWatch) {
            markDependent();
            return;
        }
        deliver(std::move(before), std::move(*after));
    }

    void failed(const std::exception_ptr& error) override
    {
        last.reset();
        if (this->isWatch)
            markDependent();
        else
            deliverError(error);
    }

    void deliver(std::optional<V> before, V after)
    {
        const std::weak_ptr<Subscription> weak = selfPtr();
        this->container->enqueue([weak, before = std::move(before), after = std::move(after)] {
            const auto self = weak.lock();
            if (self && self->active && self->onChange)
                self->onChange(before ? &*before : nullptr, after);
        });
    }

    void deliverError(const std::exception_ptr& error)
    {
        const std::weak_ptr<Subscription> weak = selfPtr();
        const auto source = this->source.lock();
        const QString sourceName = source ? source->name() : QString();
        this->container->enqueue([weak, error, sourceName] {
            const auto self = weak.lock();
            if (!self || !self->active)
                return;
            if (self->onError)
                self->onError(error);
            else
                qCDebug(lcProviders).noquote() << "unhandled failure of" << sourceName << describeError(error);
        });
    }

    std::function<V(const S&)> projection;
    // Select: only a projection that differs (by ==) from the last one counts.
    bool distinct = false;
    std::optional<V> last;
    // Which changes count at all (future(): only those that replace the future).
    std::function<bool(const S*, const S&)> gate;
    std::function<void(const V*, const V&)> onChange;
    std::function<void(const std::exception_ptr&)> onError;

private:
    std::shared_ptr<Subscription> selfPtr()
    {
        return std::static_pointer_cast<Subscription>(this->shared_from_this());
    }

    void markDependent()
    {
        if (const auto dependent = this->dependent.lock())
            this->container->markNeedsRebuild(*dependent);
    }
};

template<class S>
using Gate = std::function<bool(const S*, const S&)>;

// The dependent rebuilds when the source's state changes (as the gate says).
template<class S>
void watchState(ElementBase& dependent, StateElement<S>& source, Gate<S> gate = {})
{
    auto& container = source.container();
    container.ensureFresh(source);
    if (!gate && container.hasPlainWatch(dependent, source))
        return;
    auto subscription = std::make_shared<Subscription<S, S>>();
    subscription->isWatch = true;
    subscription->plainWatch = !gate;
    subscription->gate = std::move(gate);
    subscription->dependent = dependent.weak_from_this();
    container.addSubscription(source, subscription);
}

// The dependent rebuilds when the projection of the source's state changes.
template<class S, class R>
void watchSelected(ElementBase& dependent, StateElement<S>& source, std::function<R(const S&)> projection)
{
    auto& container = source.container();
    container.ensureFresh(source);
    auto subscription = std::make_shared<Subscription<S, R>>();
    subscription->isWatch = true;
    subscription->distinct = true;
    subscription->projection = std::move(projection);
    if (const S* current = source.statePtr())
        subscription->last = subscription->project(*current);
    subscription->dependent = dependent.weak_from_this();
    container.addSubscription(source, subscription);
}

template<class S, class V>
std::shared_ptr<SubscriptionBase> listenState(ContainerImpl& container, std::weak_ptr<ElementBase> dependent,
                                              StateElement<S>& source, std::function<V(const S&)> projection,
                                              bool distinct, std::function<void(const V*, const V&)> onChange,
                                              ListenOptions options)
{
    container.ensureFresh(source);
    auto subscription = std::make_shared<Subscription<S, V>>();
    subscription->projection = std::move(projection);
    subscription->distinct = distinct;
    subscription->onChange = std::move(onChange);
    subscription->onError = std::move(options.onError);
    subscription->dependent = std::move(dependent);
    const S* current = source.statePtr();
    if (current && distinct)
        subscription->last = subscription->project(*current);
    container.addSubscription(source, subscription);
    if (options.fireImmediately) {
        if (current)
            subscription->deliver(std::nullopt, subscription->project(*current));
        else if (source.buildError())
            subscription->deliverError(source.buildError());
    }
    return subscription;
}

// ---- asynchronous elements ----

// Suspends a coroutine until the element's state next settles (or the
// element goes away).
struct SettleAwaiter {
    std::weak_ptr<ElementBase> element;

    bool await_ready() const noexcept
    {
        const auto e = element.lock();
        return !e || e->isDisposed();
    }
    void await_suspend(std::coroutine_handle<> handle) const { element.lock()->addWaiter(handle); }
    void await_resume() const noexcept {}
};

template<class T>
class AsyncElement : public StateElement<AsyncValue<T>> {
public:
    AsyncElement(ContainerImpl& container, std::shared_ptr<const DefBase> def)
        : StateElement<AsyncValue<T>>(container, std::move(def))
    {
        this->m_state = AsyncValue<T>::loading();
    }

    const AsyncValue<T>& asyncState() const { return *this->m_state; }

    // The value once the state is no longer loading; the error of an error
    // state is thrown. Keeps the element alive while it waits.
    static QCoro::Task<T> settled(std::weak_ptr<AsyncElement> weak)
    {
        QString name = QStringLiteral("The provider");
        if (const auto self = weak.lock())
            name = self->name();
        for (;;) {
            {
                const auto self = weak.lock();
                if (!self || self->isDisposed())
                    throw StateError(name + QStringLiteral(" was disposed before it finished loading."));
                const AsyncValue<T>& state = self->asyncState();
                if (!state.isLoading()) {
                    if (state.kind() == AsyncValue<T>::Kind::Error)
                        std::rethrow_exception(state.error());
                    co_return *state.value();
                }
            }
            // A named awaiter: g++ 12 destroys an aggregate temporary inside
            // a co_await expression twice.
            SettleAwaiter awaiter{weak};
            co_await awaiter;
        }
    }

    std::weak_ptr<AsyncElement> weakSelf()
    {
        return std::static_pointer_cast<AsyncElement>(this->shared_from_this());
    }

protected:
    // Starts a build. A newer build makes an older one's result be dropped;
    // so does disposal. A build that finishes without suspending publishes
    // its value at once, with no loading state in between.
    void startBuild(const std::function<QCoro::Task<T>()>& launch, std::shared_ptr<void> keep)
    {
        const auto generation = this->generation();
        std::optional<QCoro::Task<T>> task;
        try {
            task.emplace(launch());
        } catch (...) {
            this->publish(AsyncValue<T>::error(std::current_exception()).copyWithPrevious(*this->m_state));
            return;
        }
        if (!task->isReady())
            this->publish(AsyncValue<T>::loading().copyWithPrevious(*this->m_state, this->isRefreshBuild()));
        drive(std::move(*task), generation, weakSelf(), std::move(keep));
    }

    void stateChanged() override
    {
        if (!this->m_state->isLoading())
            this->wakeWaiters();
    }

private:
    static QCoro::Task<void> drive(QCoro::Task<T> task, std::uint64_t generation,
                                   std::weak_ptr<AsyncElement> weak, std::shared_ptr<void> keep)
    {
        std::optional<T> value;
        std::exception_ptr error;
        try {
            value.emplace(co_await task);
        } catch (...) {
            error = std::current_exception();
        }
        const auto self = weak.lock();
        if (!self || self->isDisposed() || self->generation() != generation)
            co_return; // replaced by a newer build, or disposed
        if (error) {
            logBuildFailure(self->name(), error);
            self->publish(AsyncValue<T>::error(error).copyWithPrevious(self->asyncState()));
        } else {
            self->publish(AsyncValue<T>::data(std::move(*value)));
        }
        keep.reset();
    }
};

// future(): a dependent is told only when the provider's future is replaced:
// a new load starts from a settled state, or a settled state is replaced by
// another. The completion of a pending load resumes its awaiters instead.
template<class T>
bool futureReplaced(const AsyncValue<T>* previous, const AsyncValue<T>&)
{
    return !previous || !previous->isLoading();
}

} // namespace velorune::detail
