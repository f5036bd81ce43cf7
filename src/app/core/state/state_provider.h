#pragma once

#include "core/state/provider_base.h"
#include "core/state/ref.h"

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
    explicit StateController(std::weak_ptr<detail::StateElement<T>> element)
        : m_element(std::move(element))
    {
    }

    T state() const { return lock()->stateOrThrow(); }

    // An equal value notifies nobody.
    void setState(T value) { lock()->publish(std::move(value)); }

    // setState(fn(state()))
    template<class F>
    void update(F&& fn)
    {
        setState(std::forward<F>(fn)(state()));
    }

private:
    std::shared_ptr<detail::StateElement<T>> lock() const
    {
        auto element = m_element.lock();
        if (!element || element->isDisposed())
            throw StateError(QStringLiteral("The state provider was disposed."));
        return element;
    }

    std::weak_ptr<detail::StateElement<T>> m_element;
};

namespace detail {

template<class T>
class StateProviderElement final : public StateElement<T> {
public:
    using DefType = Def<StateProviderElement, std::function<T(Ref&)>>;

    StateProviderElement(ContainerImpl& container, std::shared_ptr<const DefType> def)
        : StateElement<T>(container, def)
        , m_typedDef(std::move(def))
    {
    }

    std::shared_ptr<StateController<T>> notifierOrThrow()
    {
        if (!m_controller) {
            m_controller = std::make_shared<StateController<T>>(
                std::static_pointer_cast<StateElement<T>>(this->shared_from_this()));
        }
        return m_controller;
    }

protected:
    // A rebuild (something watched changed, or an invalidation) starts
    // again from the initial value.
    void performBuild() override
    {
        Ref ref(this->newBuildRefCore());
        try {
            this->publish(m_typedDef->create(ref));
        } catch (...) {
            this->publishError(std::current_exception());
        }
    }

private:
    std::shared_ptr<const DefType> m_typedDef;
    std::shared_ptr<StateController<T>> m_controller;
};

} // namespace detail

// Simple state with a setter (a counter, a flag):
//
//     inline const auto unauthorizedGenerationProvider =
//         StateProvider<int>("unauthorizedGenerationProvider", [](Ref&) { return 0; });
//     container.read(unauthorizedGenerationProvider.notifier())->update([](int n) { return n + 1; });
template<class T>
class StateProvider : public detail::ProviderCommon<detail::StateProviderElement<T>, std::function<T(Ref&)>> {
    using Common = detail::ProviderCommon<detail::StateProviderElement<T>, std::function<T(Ref&)>>;

public:
    using typename Common::DefType;
    using Create = std::function<T(Ref&)>;
    template<class K>
    using FamilyCreate = std::function<T(Ref&, const K&)>;

    StateProvider(QString name, Create initial)
        : Common(detail::makeDef<DefType>(std::move(name), false, std::move(initial)))
    {
    }

    static StateProvider autoDispose(QString name, Create initial)
    {
        return StateProvider(detail::makeDef<DefType>(std::move(name), true, std::move(initial)));
    }

    template<class K>
    static ProviderFamily<StateProvider, K> family(QString name, FamilyCreate<K> initial)
    {
        return ProviderFamily<StateProvider, K>(std::move(name), false, std::move(initial));
    }

    template<class K>
    static ProviderFamily<StateProvider, K> autoDisposeFamily(QString name, FamilyCreate<K> initial)
    {
        return ProviderFamily<StateProvider, K>(std::move(name), true, std::move(initial));
    }

    detail::NotifierListenable<detail::StateProviderElement<T>, std::shared_ptr<StateController<T>>> notifier() const
    {
        return detail::NotifierListenable<detail::StateProviderElement<T>, std::shared_ptr<StateController<T>>>(
            this->m_def);
    }

    Override overrideWith(Create initial) const { return this->makeOverride(std::move(initial)); }

    Override overrideWithValue(T value) const
    {
        return overrideWith([value = std::move(value)](Ref&) { return value; });
    }

    template<class K>
    static Create bindKey(const FamilyCreate<K>& create, const K& key)
    {
        return [create, key](Ref& ref) { return create(ref, key); };
    }

private:
    template<class, class>
    friend class ProviderFamily;

    explicit StateProvider(std::shared_ptr<const DefType> def)
        : Common(std::move(def))
    {
    }
};

} // namespace velorune
