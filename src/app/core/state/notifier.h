#pragma once

#include "core/state/liveness_token.h"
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

template<class N, class Create>
bool createNotifier(ElementBase& element, std::shared_ptr<N>& slot, const Create& create, std::exception_ptr& error)
{
    try {
        slot = create();
        if (!slot)
            throw StateError(element.name() + QStringLiteral(" created no notifier."));
    } catch (...) {
        error = std::current_exception();
        return false;
    }
    NotifierAccess::attach(*slot, element.shared_from_this());
    return true;
}

} // namespace detail

// Synchronous state with a build and operations that publish new states:
//
//     class CurrentLibraryController : public Notifier<QString> {
//     public:
//         QString build() override { return QStringLiteral("all"); }
//         void select(const QString& id) { setState(id.trimmed().isEmpty() ? "all" : id.trimmed()); }
//     };
//     inline const auto currentLibraryIdProvider =
//         NotifierProvider<CurrentLibraryController>("currentLibraryIdProvider");
//
// A failing build puts the provider in an error state: reads rethrow it.
template<class S>
class Notifier : public NotifierBase {
public:
    using State = S;

    virtual S build() = 0;

    // The current state; rethrows a failed build; StateError once disposed.
    S state() const { return lockState()->stateOrThrow(); }

protected:
    // Publishes a new state (an equal one notifies nobody). Ignored once the
    // provider is disposed.
    void setState(S next)
    {
        if (const auto element = elementIfAlive())
            std::static_pointer_cast<detail::StateElement<S>>(element)->publish(std::move(next));
    }

private:
    std::shared_ptr<detail::StateElement<S>> lockState() const
    {
        return std::static_pointer_cast<detail::StateElement<S>>(lockElement());
    }
};

namespace detail {

template<class N>
class NotifierElement final : public StateElement<typename N::State> {
public:
    using DefType = Def<NotifierElement, std::function<std::shared_ptr<N>()>>;

    NotifierElement(ContainerImpl& container, std::shared_ptr<const DefType> def)
        : StateElement<typename N::State>(container, def)
        , m_typedDef(std::move(def))
    {
    }

    std::shared_ptr<N> notifierOrThrow() const
    {
        if (!m_notifier) {
            if (m_createError)
                std::rethrow_exception(m_createError);
            throw StateError(this->name() + QStringLiteral(" has no notifier."));
        }
        return m_notifier;
    }

protected:
    void performBuild() override
    {
        if (!m_notifier && !createNotifier(*this, m_notifier, m_typedDef->create, m_createError)) {
            this->publishError(m_createError);
            return;
        }
        try {
            this->publish(m_notifier->build());
        } catch (...) {
            this->publishError(std::current_exception());
        }
    }

    void release() override { m_notifier.reset(); }

private:
    std::shared_ptr<const DefType> m_typedDef;
    std::shared_ptr<N> m_notifier;
    std::exception_ptr m_createError;
};

} // namespace detail

// The provider of a Notifier subclass N; watching it gives N's state, and
// read(p.notifier()) gives the notifier for its operations. For a family,
// N is constructed from the key unless a factory is given.
template<class N>
class NotifierProvider
    : public detail::ProviderCommon<detail::NotifierElement<N>, std::function<std::shared_ptr<N>()>> {
    using Common = detail::ProviderCommon<detail::NotifierElement<N>, std::function<std::shared_ptr<N>()>>;

public:
    using typename Common::DefType;
    using Create = std::function<std::shared_ptr<N>()>;
    template<class K>
    using FamilyCreate = std::function<std::shared_ptr<N>(const K&)>;

    explicit NotifierProvider(QString name)
        : NotifierProvider(std::move(name), [] { return std::make_shared<N>(); })
    {
    }

    NotifierProvider(QString name, Create create)
        : Common(detail::makeDef<DefType>(std::move(name), false, std::move(create)))
    {
    }

    static NotifierProvider autoDispose(QString name, Create create = [] { return std::make_shared<N>(); })
    {
        return NotifierProvider(detail::makeDef<DefType>(std::move(name), true, std::move(create)));
    }

    template<class K>
    static ProviderFamily<NotifierProvider, K> family(QString name, FamilyCreate<K> create = [](const K& key) {
        return std::make_shared<N>(key);
    })
    {
        return ProviderFamily<NotifierProvider, K>(std::move(name), false, std::move(create));
    }

    template<class K>
    static ProviderFamily<NotifierProvider, K> autoDisposeFamily(QString name, FamilyCreate<K> create = [](const K& key) {
        return std::make_shared<N>(key);
    })
    {
        return ProviderFamily<NotifierProvider, K>(std::move(name), true, std::move(create));
    }

    detail::NotifierListenable<detail::NotifierElement<N>, std::shared_ptr<N>> notifier() const
    {
        return detail::NotifierListenable<detail::NotifierElement<N>, std::shared_ptr<N>>(this->m_def);
    }

    // A factory of a replacement notifier (a fake subclass of N, say).
    Override overrideWith(Create create) const { return this->makeOverride(std::move(create)); }

    template<class K>
    static Create bindKey(const FamilyCreate<K>& create, const K& key)
    {
        return [create, key] { return create(key); };
    }

private:
    template<class, class>
    friend class ProviderFamily;

    explicit NotifierProvider(std::shared_ptr<const DefType> def)
        : Common(std::move(def))
    {
    }
};

} // namespace velorune
