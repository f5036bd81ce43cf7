#pragma once

#include "core/async/liveness.h"
#include "core/state/provider_base.h"
#include "core/state/ref.h"

#include <functional>
#include <memory>

namespace velorune {

namespace detail {
struct NotifierAccess;
}

// What Notifier and AsyncNotifier share: the provider's Ref and liveness.
// A notifier is created once per provider element and survives rebuilds
// (its fields, caches and counters stay); it is released on disposal.
class NotifierBase {
public:
    NotifierBase() = default;
    virtual ~NotifierBase() = default;
    NotifierBase(const NotifierBase&) = delete;
    NotifierBase& operator=(const NotifierBase&) = delete;

    // Whether the provider is still alive. After a co_await, check a
    // liveness() token taken before it instead: the notifier itself may be
    // gone by then.
    bool mounted() const
    {
        const auto element = m_element.lock();
        return element && !element->isDisposed();
    }

    LivenessToken liveness() const
    {
        const auto element = m_element.lock();
        return element ? LivenessToken(element->aliveToken()) : LivenessToken();
    }

    QString providerName() const
    {
        const auto element = m_element.lock();
        return element ? element->name() : QString();
    }

protected:
    // The provider's own Ref: watch in build, read, listen and invalidate
    // anywhere while the provider lives.
    const Ref& ref() const { return m_ref; }

    std::shared_ptr<detail::ElementBase> lockElement() const
    {
        auto element = m_element.lock();
        if (!element || element->isDisposed())
            throw StateError(QStringLiteral("The notifier's provider was disposed."));
        return element;
    }

    // Null once the provider is disposed.
    std::shared_ptr<detail::ElementBase> elementIfAlive() const
    {
        auto element = m_element.lock();
        return element && !element->isDisposed() ? element : nullptr;
    }

private:
    friend struct detail::NotifierAccess;

    std::weak_ptr<detail::ElementBase> m_element;
    Ref m_ref;
};

namespace detail {

struct NotifierAccess {
    static void attach(NotifierBase& notifier, const std::shared_ptr<ElementBase>& element)
    {
        notifier.m_element = element;
        notifier.m_ref = Ref(element->refCore());
    }
};

// What the elements of the two notifier kinds share: the notifier, created
// by the first build and kept across rebuilds, released on disposal. Self is
// the element kind, Base the element it builds on.
template<class Self, class Base, class N>
class NotifierElementBase : public Base {
public:
    using DefType = Def<Self, std::function<std::shared_ptr<N>()>>;

    template<class... BaseArgs>
    NotifierElementBase(ContainerImpl& container, std::shared_ptr<const DefType> def, BaseArgs... baseArgs)
        : Base(container, def, baseArgs...)
        , m_typedDef(std::move(def))
    {
    }

    std::shared_ptr<void> notifierHandle() override
    {
        if (!m_notifier) {
            if (m_createError)
                std::rethrow_exception(m_createError);
            throw StateError(this->name() + QStringLiteral(" has no notifier."));
        }
        return m_notifier;
    }

protected:
    // Creates the notifier unless there is one. False when creating it
    // failed: createError() says why, and the next build tries again.
    bool ensureNotifier()
    {
        if (m_notifier)
            return true;
        try {
            m_notifier = m_typedDef->create();
            if (!m_notifier)
                throw StateError(this->name() + QStringLiteral(" created no notifier."));
        } catch (...) {
            m_createError = std::current_exception();
            return false;
        }
        NotifierAccess::attach(*m_notifier, this->shared_from_this());
        return true;
    }

    const std::exception_ptr& createError() const { return m_createError; }

    void release() override { m_notifier.reset(); }

    std::shared_ptr<N> m_notifier;

private:
    std::shared_ptr<const DefType> m_typedDef;
    std::exception_ptr m_createError;
};

// What NotifierProvider and AsyncNotifierProvider share (P derives from it
// and inherits its constructors): without a factory, the notifier N is
// default-constructed (for a family, constructed from the key);
// read(p.notifier()) gives it.
template<class P, class S, class ElementT, class N>
class NotifierProviderKind : public ProviderKind<P, S, ElementT, std::shared_ptr<N>> {
    using Kind = ProviderKind<P, S, ElementT, std::shared_ptr<N>>;

public:
    using typename Kind::Create;
    template<class K>
    using FamilyCreate = typename Kind::template FamilyCreate<K>;

    using Kind::Kind;
    using Kind::autoDispose;
    using Kind::autoDisposeFamily;
    using Kind::family;

    explicit NotifierProviderKind(QString name)
        : Kind(std::move(name), construct())
    {
    }

    static P autoDispose(QString name) { return Kind::autoDispose(std::move(name), construct()); }

    template<class K>
    static ProviderFamily<P, K> family(QString name)
    {
        return Kind::template family<K>(std::move(name), constructFromKey<K>());
    }

    template<class K>
    static ProviderFamily<P, K> autoDisposeFamily(QString name)
    {
        return Kind::template autoDisposeFamily<K>(std::move(name), constructFromKey<K>());
    }

    NotifierListenable<std::shared_ptr<N>> notifier() const
    {
        return NotifierListenable<std::shared_ptr<N>>(this->m_def);
    }

private:
    static Create construct()
    {
        return [] { return std::make_shared<N>(); };
    }

    template<class K>
    static FamilyCreate<K> constructFromKey()
    {
        return [](const K& key) { return std::make_shared<N>(key); };
    }
};

} // namespace detail

// Synchronous state with a build and operations that publish new states:
//
//     class CurrentLibraryController : public Notifier<QString> {
//     public:
//         QString build() override { return QStringLiteral("all"); }
//         void select(const QString& id) { setState(id.trimmed().isEmpty() ? "all" : id.trimmed()); }
//     };
//     const NotifierProvider<CurrentLibraryController> currentLibraryIdProvider("currentLibraryIdProvider");
//
// A failing build puts the provider in an error state: reads rethrow it.
template<class S>
class Notifier : public NotifierBase {
public:
    using State = S;

    virtual S build() = 0;

    // The current state; rethrows a failed build; StateError once disposed.
    S state() const { return detail::stateOf<S>(*lockElement()); }

protected:
    // Publishes a new state (an equal one notifies nobody). Ignored once the
    // provider is disposed.
    void setState(S next)
    {
        if (const auto element = elementIfAlive())
            element->publish(detail::boxState<S>(std::move(next)));
    }
};

namespace detail {

template<class N>
class NotifierElement final : public NotifierElementBase<NotifierElement<N>, ElementBase, N> {
    using Base = NotifierElementBase<NotifierElement<N>, ElementBase, N>;

public:
    NotifierElement(ContainerImpl& container, std::shared_ptr<const typename Base::DefType> def)
        : Base(container, std::move(def), &boxedEquals<typename N::State>)
    {
    }

protected:
    void performBuild() override
    {
        if (!this->ensureNotifier()) {
            this->publishError(this->createError());
            return;
        }
        try {
            this->publish(boxState<typename N::State>(this->m_notifier->build()));
        } catch (...) {
            this->publishError(std::current_exception());
        }
    }
};

} // namespace detail

// The provider of a Notifier subclass N; watching it gives N's state, and
// read(p.notifier()) gives the notifier for its operations. For a family,
// N is constructed from the key unless a factory is given. overrideWith
// takes a factory of a replacement notifier (a fake subclass of N, say).
template<class N>
class NotifierProvider
    : public detail::NotifierProviderKind<NotifierProvider<N>, typename N::State, detail::NotifierElement<N>, N> {
    using Kind = detail::NotifierProviderKind<NotifierProvider<N>, typename N::State, detail::NotifierElement<N>, N>;

public:
    using Kind::Kind;
};

} // namespace velorune
