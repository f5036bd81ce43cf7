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

    Selection(std::shared_ptr<const DefBase> def, std::function<R(const S&)> projection)
        : m_def(std::move(def))
        , m_projection(std::move(projection))
    {
    }

    R watchIn(ElementBase& dependent) const
    {
        const auto source = dependent.container().elementFor(m_def);
        watchProjected(dependent, *source, boxed(), &boxedEquals<R>);
        return m_projection(stateOf<S>(*source));
    }

    R readIn(ContainerImpl& container) const
    {
        const auto source = container.elementFor(m_def);
        container.ensureFresh(*source);
        return m_projection(stateOf<S>(*source));
    }

    template<class F>
    std::shared_ptr<SubscriptionBase> listenIn(ContainerImpl& container, std::weak_ptr<ElementBase> dependent,
                                               F&& onChange, ListenOptions options) const
    {
        const auto source = container.elementFor(m_def);
        return listenElement(container, std::move(dependent), *source, boxed(), &boxedEquals<R>, true,
                             boxedCallback<R>(std::forward<F>(onChange)), std::move(options.onError),
                             options.fireImmediately);
    }

private:
    StateProjection boxed() const
    {
        return [projection = m_projection](const void* state) { return boxState<R>(projection(unboxState<S>(state))); };
    }

    std::shared_ptr<const DefBase> m_def;
    std::function<R(const S&)> m_projection;
};

// Watching a notifier keeps its provider alive but never rebuilds the watcher.
bool neverChanges(const void* previous, const void* next);

// p.notifier(): the provider's notifier (or state controller), a
// std::shared_ptr<X>.
template<class Handle>
class NotifierListenable {
public:
    using Value = Handle;

    explicit NotifierListenable(std::shared_ptr<const DefBase> def)
        : m_def(std::move(def))
    {
    }

    Handle readIn(ContainerImpl& container) const
    {
        const auto element = container.elementFor(m_def);
        container.ensureFresh(*element);
        return std::static_pointer_cast<typename Handle::element_type>(element->notifierHandle());
    }

    Handle watchIn(ElementBase& dependent) const
    {
        const auto element = dependent.container().elementFor(m_def);
        watchElement(dependent, *element, &neverChanges);
        return std::static_pointer_cast<typename Handle::element_type>(element->notifierHandle());
    }

private:
    std::shared_ptr<const DefBase> m_def;
};

// p.future(): a task for the value of an asynchronous provider, finished
// once the current load settles (the error of a failed load is thrown).
template<class T>
class FutureListenable {
public:
    using Value = QCoro::Task<T>;

    explicit FutureListenable(std::shared_ptr<const DefBase> def)
        : m_def(std::move(def))
    {
    }

    QCoro::Task<T> readIn(ContainerImpl& container) const
    {
        const auto element = container.elementFor(m_def);
        container.ensureFresh(*element);
        return settledValue<T>(element);
    }

    QCoro::Task<T> watchIn(ElementBase& dependent) const
    {
        const auto element = dependent.container().elementFor(m_def);
        watchElement(dependent, *element, &futureReplaced<T>);
        return settledValue<T>(element);
    }

private:
    std::shared_ptr<const DefBase> m_def;
};

// What every provider kind shares: a state of type S, a definition of type
// DefT (named here, instantiated only where a provider is defined or
// overridden).
template<class S, class DefT>
class ProviderCommon {
public:
    using State = S;
    using Value = S;
    using DefType = DefT;

    const QString& name() const { return m_def->name; }
    bool isAutoDispose() const { return m_def->autoDispose; }

    // Watch or listen to a projection of the state: dependents rebuild and
    // listeners hear only when the projection changes (by ==).
    template<class F>
    auto select(F projection) const
    {
        using R = std::decay_t<std::invoke_result_t<F&, const State&>>;
        return Selection<State, R>(m_def, std::function<R(const State&)>(std::move(projection)));
    }

    // ---- listenable protocol ----
    State watchIn(ElementBase& dependent) const
    {
        const auto element = dependent.container().elementFor(m_def);
        watchElement(dependent, *element);
        return stateOf<State>(*element);
    }

    State readIn(ContainerImpl& container) const
    {
        const auto element = container.elementFor(m_def);
        container.ensureFresh(*element);
        return stateOf<State>(*element);
    }

    template<class F>
    std::shared_ptr<SubscriptionBase> listenIn(ContainerImpl& container, std::weak_ptr<ElementBase> dependent,
                                               F&& onChange, ListenOptions options) const
    {
        const auto element = container.elementFor(m_def);
        return listenElement(container, std::move(dependent), *element, {}, nullptr, false,
                             boxedCallback<State>(std::forward<F>(onChange)), std::move(options.onError),
                             options.fireImmediately);
    }

    void invalidateIn(ContainerImpl& container) const { container.invalidate(*m_def); }
    bool existsIn(const ContainerImpl& container) const { return container.exists(*m_def); }

protected:
    explicit ProviderCommon(std::shared_ptr<const DefBase> def)
        : m_def(std::move(def))
    {
    }

    template<class CreateT>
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

    std::shared_ptr<const DefBase> m_def;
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
        : m_core(std::make_shared<Core>(Core{std::move(name), autoDispose, {}}))
    {
        // Members are made here, where the family is defined, so a caller of
        // family(key) does not instantiate the element types again.
        const Core* core = m_core.get();
        m_core->member = [core, create = std::move(create)](const K& key) {
            return P(detail::makeDef<typename P::DefType>(core->name, core->autoDispose, P::bindKey(create, key),
                                                          core, std::make_shared<const detail::Arg<K>>(key)));
        };
    }

    P operator()(const K& key) const { return m_core->member(key); }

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
        std::function<P(const K&)> member;
    };

    std::shared_ptr<Core> m_core;
};

namespace detail {

// The factories every provider kind P shares (P derives from
// ProviderKind<P, ...> and inherits its constructors): a body takes Args...
// (Ref& for the value kinds, nothing for the notifier kinds) and gives R; a
// family's body takes the key after them. S is the state, ElementT the
// element a definition creates.
template<class P, class S, class ElementT, class R, class... Args>
class ProviderKind : public ProviderCommon<S, Def<ElementT, std::function<R(Args...)>>> {
    using Common = ProviderCommon<S, Def<ElementT, std::function<R(Args...)>>>;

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
    explicit ProviderKind(std::shared_ptr<const DefBase> def)
        : Common(std::move(def))
    {
    }
};

} // namespace detail

} // namespace velorune
