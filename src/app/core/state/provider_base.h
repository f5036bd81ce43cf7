#pragma once

// What every provider kind shares: identity and name, the way Ref and the
// container watch, read and listen to it ("listenables"), select(), families
// keyed by an argument, and the factories (autoDispose, family, overrideWith).
//
// A listenable offers three members that Ref, ProviderContainer and
// ViewModelRef call:
//   Value watchIn(ElementBase& dependent)    // read and depend on it
//   Value readIn(ContainerImpl&)             // read only
//   listenIn(ContainerImpl&, dependent, onChange(const V* previous, const V& next), ListenOptions)

#include "core/state/provider_override.h"
#include "core/state/state_element.h"

#include <functional>
#include <memory>
#include <type_traits>

namespace velorune {

template<class P, class K>
class ProviderFamily;

namespace detail {

// p.select(f): the projection f of the provider's state.
template<class S, class R>
class Selection {
public:
    using Value = R;
    using Resolver = std::function<std::shared_ptr<StateElement<S>>(ContainerImpl&)>;

    Selection(Resolver resolve, std::function<R(const S&)> projection)
        : m_resolve(std::move(resolve))
        , m_projection(std::move(projection))
    {
    }

    R watchIn(ElementBase& dependent) const
    {
        const auto source = m_resolve(dependent.container());
        watchSelected<S, R>(dependent, *source, m_projection);
        return m_projection(source->stateOrThrow());
    }

    R readIn(ContainerImpl& container) const
    {
        const auto source = m_resolve(container);
        container.ensureFresh(*source);
        return m_projection(source->stateOrThrow());
    }

    template<class F>
    std::shared_ptr<SubscriptionBase> listenIn(ContainerImpl& container, std::weak_ptr<ElementBase> dependent,
                                               F&& onChange, ListenOptions options) const
    {
        const auto source = m_resolve(container);
        return listenState<S, R>(container, std::move(dependent), *source, m_projection, true,
                                 std::function<void(const R*, const R&)>(std::forward<F>(onChange)),
                                 std::move(options));
    }

private:
    Resolver m_resolve;
    std::function<R(const S&)> m_projection;
};

// p.notifier(): the provider's notifier (or state controller). Watching it
// keeps the provider alive but never rebuilds the watcher.
template<class ElementT, class Handle>
class NotifierListenable {
public:
    using Value = Handle;

    explicit NotifierListenable(std::shared_ptr<const typename ElementT::DefType> def)
        : m_def(std::move(def))
    {
    }

    Handle readIn(ContainerImpl& container) const
    {
        const auto element = resolve(container);
        container.ensureFresh(*element);
        return element->notifierOrThrow();
    }

    Handle watchIn(ElementBase& dependent) const
    {
        using S = typename ElementT::StateType;
        const auto element = resolve(dependent.container());
        watchState<S>(dependent, *element, [](const S*, const S&) { return false; });
        return element->notifierOrThrow();
    }

private:
    std::shared_ptr<ElementT> resolve(ContainerImpl& container) const
    {
        return std::static_pointer_cast<ElementT>(container.elementFor(m_def));
    }

    std::shared_ptr<const typename ElementT::DefType> m_def;
};

// p.future(): a task for the value of an asynchronous provider, finished
// once the current load settles (the error of a failed load is thrown).
template<class ElementT, class T>
class FutureListenable {
public:
    using Value = QCoro::Task<T>;

    explicit FutureListenable(std::shared_ptr<const typename ElementT::DefType> def)
        : m_def(std::move(def))
    {
    }

    QCoro::Task<T> readIn(ContainerImpl& container) const
    {
        const auto element = resolve(container);
        container.ensureFresh(*element);
        return AsyncElement<T>::settled(element->weakSelf());
    }

    QCoro::Task<T> watchIn(ElementBase& dependent) const
    {
        const auto element = resolve(dependent.container());
        watchState<AsyncValue<T>>(dependent, *element, &futureReplaced<T>);
        return AsyncElement<T>::settled(element->weakSelf());
    }

private:
    std::shared_ptr<ElementT> resolve(ContainerImpl& container) const
    {
        return std::static_pointer_cast<ElementT>(container.elementFor(m_def));
    }

    std::shared_ptr<const typename ElementT::DefType> m_def;
};

template<class ElementT, class CreateT>
class ProviderCommon {
public:
    using Element = ElementT;
    using State = typename ElementT::StateType;
    using Value = State;
    using DefType = typename ElementT::DefType;
    static_assert(std::is_same_v<typename DefType::CreateType, CreateT>);

    const QString& name() const { return m_def->name; }
    bool isAutoDispose() const { return m_def->autoDispose; }

    // Watch or listen to a projection of the state: dependents rebuild and
    // listeners hear only when the projection changes (by ==).
    template<class F>
    auto select(F projection) const
    {
        using R = std::decay_t<std::invoke_result_t<F&, const State&>>;
        const auto def = m_def;
        return Selection<State, R>(
            [def](ContainerImpl& container) -> std::shared_ptr<StateElement<State>> {
                return std::static_pointer_cast<ElementT>(container.elementFor(def));
            },
            std::function<R(const State&)>(std::move(projection)));
    }

    // ---- listenable protocol ----
    State watchIn(ElementBase& dependent) const
    {
        const auto element = resolve(dependent.container());
        watchState<State>(dependent, *element);
        return element->stateOrThrow();
    }

    State readIn(ContainerImpl& container) const
    {
        const auto element = resolve(container);
        container.ensureFresh(*element);
        return element->stateOrThrow();
    }

    template<class F>
    std::shared_ptr<SubscriptionBase> listenIn(ContainerImpl& container, std::weak_ptr<ElementBase> dependent,
                                               F&& onChange, ListenOptions options) const
    {
        const auto element = resolve(container);
        return listenState<State, State>(container, std::move(dependent), *element, {}, false,
                                         std::function<void(const State*, const State&)>(
                                             std::forward<F>(onChange)),
                                         std::move(options));
    }

    void invalidateIn(ContainerImpl& container) const { container.invalidate(*m_def); }
    bool existsIn(const ContainerImpl& container) const { return container.exists(*m_def); }

protected:
    explicit ProviderCommon(std::shared_ptr<const DefType> def)
        : m_def(std::move(def))
    {
    }

    std::shared_ptr<ElementT> resolve(ContainerImpl& container) const
    {
        return std::static_pointer_cast<ElementT>(container.elementFor(m_def));
    }

    Override makeOverride(CreateT create) const
    {
        auto entry = std::make_shared<OverrideEntry>();
        entry->origin = m_def->origin;
        entry->arg = m_def->arg;
        entry->replace = [create = std::move(create)](const DefBase& original) -> std::shared_ptr<const DefBase> {
            auto def = std::make_shared<DefType>(static_cast<const DefType&>(original));
            def->create = create;
            return def;
        };
        return Override(std::move(entry));
    }

    std::shared_ptr<const DefType> m_def;
};

} // namespace detail

// select(provider, projection), the same as provider.select(projection).
template<class P, class F>
auto select(const P& provider, F projection)
{
    return provider.select(std::move(projection));
}

// A family of providers of kind P keyed by K (equality and qHash required):
// family(key) is the member for that key; members with equal keys are one
// provider, each with its own element (auto-disposed on its own when the
// family is auto-dispose).
template<class P, class K>
class ProviderFamily {
public:
    using Create = typename P::template FamilyCreate<K>;

    ProviderFamily(QString name, bool autoDispose, Create create)
        : m_core(std::make_shared<const Core>(Core{std::move(name), autoDispose, std::move(create)}))
    {
    }

    P operator()(const K& key) const
    {
        return P(detail::makeDef<typename P::DefType>(m_core->name, m_core->autoDispose,
                                                      P::bindKey(m_core->create, key), m_core.get(),
                                                      std::make_shared<const detail::Arg<K>>(key)));
    }

    const QString& name() const { return m_core->name; }
    bool isAutoDispose() const { return m_core->autoDispose; }

    // Replaces the body of every member.
    Override overrideWith(Create create) const
    {
        auto entry = std::make_shared<detail::OverrideEntry>();
        entry->origin = m_core.get();
        entry->wholeFamily = true;
        entry->replace = [create = std::move(create)](const detail::DefBase& original)
            -> std::shared_ptr<const detail::DefBase> {
            using DefType = typename P::DefType;
            auto def = std::make_shared<DefType>(static_cast<const DefType&>(original));
            def->create = P::bindKey(create, static_cast<const detail::Arg<K>&>(*original.arg).value);
            return def;
        };
        return Override(std::move(entry));
    }

    // Invalidating a family invalidates every member that exists.
    void invalidateIn(detail::ContainerImpl& container) const { container.invalidateFamily(m_core.get()); }

private:
    struct Core {
        QString name;
        bool autoDispose;
        Create create;
    };

    std::shared_ptr<const Core> m_core;
};

namespace detail {

// The factories every provider kind P shares (P derives from
// ProviderKind<P, ...> and inherits its constructors): a body takes Args...
// (Ref& for the value kinds, nothing for the notifier kinds) and gives R; a
// family's body takes the key after them.
template<class P, class ElementT, class R, class... Args>
class ProviderKind : public ProviderCommon<ElementT, std::function<R(Args...)>> {
    using Common = ProviderCommon<ElementT, std::function<R(Args...)>>;

public:
    using typename Common::DefType;
    using Create = std::function<R(Args...)>;
    template<class K>
    using FamilyCreate = std::function<R(Args..., const K&)>;

    ProviderKind(QString name, Create create)
        : Common(makeDef<DefType>(std::move(name), false, std::move(create)))
    {
    }

    static P autoDispose(QString name, Create create)
    {
        return P(makeDef<DefType>(std::move(name), true, std::move(create)));
    }

    template<class K>
    static ProviderFamily<P, K> family(QString name, FamilyCreate<K> create)
    {
        return ProviderFamily<P, K>(std::move(name), false, std::move(create));
    }

    template<class K>
    static ProviderFamily<P, K> autoDisposeFamily(QString name, FamilyCreate<K> create)
    {
        return ProviderFamily<P, K>(std::move(name), true, std::move(create));
    }

    Override overrideWith(Create create) const { return this->makeOverride(std::move(create)); }

    template<class K>
    static Create bindKey(const FamilyCreate<K>& create, const K& key)
    {
        return [create, key](Args... args) { return create(std::forward<Args>(args)..., key); };
    }

private:
    template<class, class>
    friend class velorune::ProviderFamily;

    // Inherited by P; usable here and by ProviderFamily only.
    explicit ProviderKind(std::shared_ptr<const DefType> def)
        : Common(std::move(def))
    {
    }
};

} // namespace detail

} // namespace velorune
