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
//     const AsyncNotifierProvider<PaginatedTracksController> paginatedTracksProvider =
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

    AsyncValue<T> state() const { return detail::unboxState<AsyncValue<T>>(lockElement()->stateBox().get()); }

    // The value once the current load settles; a failed load throws.
    QCoro::Task<T> future() const { return detail::settledValue<T>(elementIfAlive()); }

protected:
    // Publishes exactly this state (AsyncValue<T>::loading() has no previous
    // value; use copyWithPrevious to keep it). Ignored once disposed.
    void setState(AsyncValue<T> next)
    {
        if (const auto element = elementIfAlive())
            element->publish(detail::boxState<AsyncValue<T>>(std::move(next)));
    }

    void setData(T value) { setState(AsyncValue<T>::data(std::move(value))); }
};

namespace detail {

template<class N>
class AsyncNotifierElement final
    : public NotifierElementBase<AsyncNotifierElement<N>, AsyncElement<typename N::Value>, N> {
public:
    using NotifierElementBase<AsyncNotifierElement<N>, AsyncElement<typename N::Value>, N>::NotifierElementBase;

protected:
    void performBuild() override
    {
        using V = typename N::Value;
        if (!this->ensureNotifier()) {
            this->publish(boxState(AsyncValue<V>::error(this->createError()).copyWithPrevious(this->asyncState())));
            return;
        }
        const auto notifier = this->m_notifier;
        this->startBuild([notifier] { return notifier->build(); }, notifier);
    }
};

} // namespace detail

// The provider of an AsyncNotifier subclass N; watching it gives
// AsyncValue<N::Value>; read(p.notifier()) gives the notifier; read(p.future())
// awaits the current load. For a family, N is constructed from the key
// unless a factory is given.
template<class N>
class AsyncNotifierProvider
    : public detail::NotifierProviderKind<AsyncNotifierProvider<N>, AsyncValue<typename N::Value>,
                                          detail::AsyncNotifierElement<N>, N> {
    using Kind = detail::NotifierProviderKind<AsyncNotifierProvider<N>, AsyncValue<typename N::Value>,
                                              detail::AsyncNotifierElement<N>, N>;

public:
    using Kind::Kind;

    detail::FutureListenable<typename N::Value> future() const
    {
        return detail::FutureListenable<typename N::Value>(this->m_def);
    }
};

} // namespace velorune
