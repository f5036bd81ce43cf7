#pragma once

// Internals: the typed edge of the container. The core (provider_graph.h)
// keeps states boxed; these helpers box and unbox them, define the provider
// definitions and family arguments, and hold the asynchronous element.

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

// ---- boxes ----

template<class S>
StateBox boxState(S value)
{
    return std::make_shared<const S>(std::move(value));
}

template<class S>
const S& unboxState(const void* state)
{
    return *static_cast<const S*>(state);
}

template<class S>
bool boxedEquals(const void* a, const void* b)
{
    return stateEquals(unboxState<S>(a), unboxState<S>(b));
}

// The state of an element of type S, or its build's failure rethrown.
template<class S>
const S& stateOf(const ElementBase& element)
{
    return unboxState<S>(element.stateOrThrow());
}

// f(const V* previous, const V& next) as a callback on boxed values.
template<class V, class F>
StateCallback boxedCallback(F&& onChange)
{
    return [fn = std::forward<F>(onChange)](const void* previous, const void* next) mutable {
        fn(previous ? &unboxState<V>(previous) : nullptr, unboxState<V>(next));
    };
}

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

// ---- asynchronous elements ----

// The value once the element's state (an AsyncValue<T>) is no longer
// loading; the error of an error state is thrown. Keeps the element alive
// while it waits.
template<class T>
QCoro::Task<T> settledValue(std::weak_ptr<ElementBase> weak)
{
    QString name = QStringLiteral("The provider");
    if (const auto self = weak.lock())
        name = self->name();
    for (;;) {
        {
            const auto self = weak.lock();
            if (!self || self->isDisposed())
                throw StateError(name + QStringLiteral(" was disposed before it finished loading."));
            const auto& state = unboxState<AsyncValue<T>>(self->stateBox().get());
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

template<class T>
class AsyncElement : public AsyncElementBase {
public:
    AsyncElement(ContainerImpl& container, std::shared_ptr<const DefBase> def)
        : AsyncElementBase(container, std::move(def), &boxedEquals<AsyncValue<T>>)
    {
        this->m_state = boxState(AsyncValue<T>::loading());
    }

    const AsyncValue<T>& asyncState() const { return unboxState<AsyncValue<T>>(this->m_state.get()); }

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
            this->publish(boxState(AsyncValue<T>::error(std::current_exception()).copyWithPrevious(asyncState())));
            return;
        }
        if (!task->isReady())
            this->publish(
                boxState(AsyncValue<T>::loading().copyWithPrevious(asyncState(), this->isRefreshBuild())));
        drive(std::move(*task), generation,
              std::static_pointer_cast<AsyncElement>(this->shared_from_this()), std::move(keep));
    }

    bool isLoadingState() const override { return asyncState().isLoading(); }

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
            self->publish(boxState(AsyncValue<T>::error(error).copyWithPrevious(self->asyncState())));
        } else {
            self->publish(boxState(AsyncValue<T>::data(std::move(*value))));
        }
        keep.reset();
    }
};

// future(): a dependent is told only when the provider's future is replaced:
// a new load starts from a settled state, or a settled state is replaced by
// another. The completion of a pending load resumes its awaiters instead.
template<class T>
bool futureReplaced(const void* previous, const void*)
{
    return !previous || !unboxState<AsyncValue<T>>(previous).isLoading();
}

} // namespace velorune::detail
