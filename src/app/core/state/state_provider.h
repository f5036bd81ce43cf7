#pragma once

#include "core/state/provider.h"

#include <functional>
#include <memory>

namespace velorune {

namespace detail {
template<class T>
class StateProviderElement;
}

// The setter of a StateProvider, from read(provider.notifier()).
template<class T>
class StateController {
public:
    explicit StateController(std::weak_ptr<detail::ElementBase> element)
        : m_element(std::move(element))
    {
    }

    T state() const { return detail::stateOf<T>(*lock()); }

    // An equal value notifies nobody.
    void setState(T value) { lock()->publish(detail::boxState<T>(std::move(value))); }

    // setState(fn(state()))
    template<class F>
    void update(F&& fn)
    {
        setState(std::forward<F>(fn)(state()));
    }

private:
    std::shared_ptr<detail::ElementBase> lock() const
    {
        auto element = m_element.lock();
        if (!element || element->isDisposed())
            throw StateError(QStringLiteral("The state provider was disposed."));
        return element;
    }

    std::weak_ptr<detail::ElementBase> m_element;
};

namespace detail {

// A rebuild (something watched changed, or an invalidation) starts again
// from the initial value.
template<class T>
class StateProviderElement final : public ComputedElement<StateProviderElement<T>, T> {
public:
    using ComputedElement<StateProviderElement<T>, T>::ComputedElement;

    std::shared_ptr<void> notifierHandle() override
    {
        if (!m_controller)
            m_controller = std::make_shared<StateController<T>>(this->weak_from_this());
        return m_controller;
    }

private:
    std::shared_ptr<StateController<T>> m_controller;
};

} // namespace detail

// Simple state with a setter (a counter, a flag):
//
//     const StateProvider<int> unauthorizedGenerationProvider("unauthorizedGenerationProvider",
//                                                             [](Ref&) { return 0; });
//     container.read(unauthorizedGenerationProvider.notifier())->update([](int n) { return n + 1; });
template<class T>
class StateProvider : public detail::ProviderKind<StateProvider<T>, T, detail::StateProviderElement<T>, T, Ref&> {
    using Kind = detail::ProviderKind<StateProvider<T>, T, detail::StateProviderElement<T>, T, Ref&>;

public:
    using Kind::Kind; // the body gives the initial value

    detail::NotifierListenable<std::shared_ptr<StateController<T>>> notifier() const
    {
        return detail::NotifierListenable<std::shared_ptr<StateController<T>>>(this->m_def);
    }

    Override overrideWithValue(T value) const
    {
        return this->overrideWith([value = std::move(value)](Ref&) { return value; });
    }
};

} // namespace velorune
