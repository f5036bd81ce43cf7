#pragma once

#include "core/state/async_value.h"
#include "core/state/notifier.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace velorune {

// Asynchronous state with a build and operations; the state is an
// AsyncValue<T>:
//
//     class PaginatedTracksController : public AsyncNotifier<PaginatedTracksState> {
//     public:
//         QCoro::Task<PaginatedTracksState> build() override
//         {
//             const auto libraryId = ref().watch(currentLibraryIdProvider);
//             auto api = ref().read(tracksApiProvider);
//             // A named request: g++ 12 destroys an aggregate temporary
//             // inside a co_await expression twice.
//             const TrackPageRequest request{.limit = 100, .offset = 0, .libraryId = libraryId};
//             const auto page = co_await api->fetchTracksPage(request);
//             co_return PaginatedTracksState::firstPage(page);
//         }
//         QCoro::Task<void> loadMore();
//     };
//     inline const auto paginatedTracksProvider =
//         AsyncNotifierProvider<PaginatedTracksController>::autoDispose("paginatedTracksProvider");
//
// While build() runs the state is loading (keeping the previous value on a
// rebuild); its result becomes data, its failure an error that keeps the
// previous value. A rebuild started while an older build still runs wins:
// the older result is dropped. The notifier is kept alive until its build
// finishes, but operations (loadMore) must take liveness() before a
// co_await and check it after.
template<class T>
class AsyncNotifier : public NotifierBase {
public:
    using State = AsyncValue<T>;
    using Value = T;

    virtual QCoro::Task<T> build() = 0;

    AsyncValue<T> state() const
    {
        return std::static_pointer_cast<detail::AsyncElement<T>>(lockElement())->asyncState();
    }

    // The value once the current load settles; a failed load throws.
    QCoro::Task<T> future() const
    {
        const auto element = elementIfAlive();
        if (!element)
            return detail::AsyncElement<T>::settled({});
        return detail::AsyncElement<T>::settled(std::static_pointer_cast<detail::AsyncElement<T>>(element));
    }

protected:
    // Publishes exactly this state (AsyncValue<T>::loading() has no previous
    // value; use copyWithPrevious to keep it). Ignored once disposed.
    void setState(AsyncValue<T> next)
    {
        if (const auto element = elementIfAlive())
            std::static_pointer_cast<detail::AsyncElement<T>>(element)->publish(std::move(next));
    }

    void setData(T value) { setState(AsyncValue<T>::data(std::move(value))); }
};

namespace detail {

template<class N>
class AsyncNotifierElement final : public AsyncElement<typename N::Value> {
public:
    using DefType = Def<AsyncNotifierElement, std::function<std::shared_ptr<N>()>>;

    AsyncNotifierElement(ContainerImpl& container, std::shared_ptr<const DefType> def)
        : AsyncElement<typename N::Value>(container, def)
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
        using V = typename N::Value;
        if (!m_notifier && !createNotifier(*this, m_notifier, m_typedDef->create, m_createError)) {
            this->publish(AsyncValue<V>::error(m_createError).copyWithPrevious(this->asyncState()));
            return;
        }
        const auto notifier = m_notifier;
        this->startBuild([notifier] { return notifier->build(); }, notifier);
    }

    void release() override { m_notifier.reset(); }

private:
    std::shared_ptr<const DefType> m_typedDef;
    std::shared_ptr<N> m_notifier;
    std::exception_ptr m_createError;
};

} // namespace detail

// The provider of an AsyncNotifier subclass N; watching it gives
// AsyncValue<N::Value>; read(p.notifier()) gives the notifier; read(p.future())
// awaits the current load. For a family, N is constructed from the key
// unless a factory is given.
template<class N>
class AsyncNotifierProvider
    : public detail::ProviderCommon<detail::AsyncNotifierElement<N>, std::function<std::shared_ptr<N>()>> {
    using Common = detail::ProviderCommon<detail::AsyncNotifierElement<N>, std::function<std::shared_ptr<N>()>>;

public:
    using typename Common::DefType;
    using Create = std::function<std::shared_ptr<N>()>;
    template<class K>
    using FamilyCreate = std::function<std::shared_ptr<N>(const K&)>;

    explicit AsyncNotifierProvider(QString name)
        : AsyncNotifierProvider(std::move(name), [] { return std::make_shared<N>(); })
    {
    }

    AsyncNotifierProvider(QString name, Create create)
        : Common(detail::makeDef<DefType>(std::move(name), false, std::move(create)))
    {
    }

    static AsyncNotifierProvider autoDispose(QString name, Create create = [] { return std::make_shared<N>(); })
    {
        return AsyncNotifierProvider(detail::makeDef<DefType>(std::move(name), true, std::move(create)));
    }

    template<class K>
    static ProviderFamily<AsyncNotifierProvider, K> family(QString name, FamilyCreate<K> create = [](const K& key) {
        return std::make_shared<N>(key);
    })
    {
        return ProviderFamily<AsyncNotifierProvider, K>(std::move(name), false, std::move(create));
    }

    template<class K>
    static ProviderFamily<AsyncNotifierProvider, K> autoDisposeFamily(
        QString name, FamilyCreate<K> create = [](const K& key) { return std::make_shared<N>(key); })
    {
        return ProviderFamily<AsyncNotifierProvider, K>(std::move(name), true, std::move(create));
    }

    detail::NotifierListenable<detail::AsyncNotifierElement<N>, std::shared_ptr<N>> notifier() const
    {
        return detail::NotifierListenable<detail::AsyncNotifierElement<N>, std::shared_ptr<N>>(this->m_def);
    }

    detail::FutureListenable<detail::AsyncNotifierElement<N>, typename N::Value> future() const
    {
        return detail::FutureListenable<detail::AsyncNotifierElement<N>, typename N::Value>(this->m_def);
    }

    Override overrideWith(Create create) const { return this->makeOverride(std::move(create)); }

    template<class K>
    static Create bindKey(const FamilyCreate<K>& create, const K& key)
    {
        return [create, key] { return create(key); };
    }

private:
    template<class, class>
    friend class ProviderFamily;

    explicit AsyncNotifierProvider(std::shared_ptr<const DefType> def)
        : Common(std::move(def))
    {
    }
};

} // namespace velorune
