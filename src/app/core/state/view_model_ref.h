#pragma once

#include "core/async/liveness.h"
#include "core/state/provider_container.h"
#include "core/state/provider_graph.h"
#include "core/state/provider_subscription.h"

#include <QMetaObject>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

class QObject;

namespace velorune {

// A view-model's access to the container. velorune::ViewModel owns one and
// hands it out as ref() once attached; the view-model watches providers in
// onAttached() and emits its property signals from the callbacks:
//
//     void TracksPageModel::onAttached()
//     {
//         m_tracks = ref().watch(paginatedTracksProvider, [this](const AsyncValue<PaginatedTracksState>& next) {
//             m_tracks = next;
//             Q_EMIT tracksChanged();
//         });
//     }
//
// Every subscription is released when the ViewModelRef or its owner is
// destroyed (or on release()); no callback runs after that. Check a
// liveness() token after each co_await before touching the view-model.
class ViewModelRef {
public:
    explicit ViewModelRef(ProviderContainer& container, QObject* owner = nullptr);
    ~ViewModelRef();
    ViewModelRef(const ViewModelRef&) = delete;
    ViewModelRef& operator=(const ViewModelRef&) = delete;

    // The current value; onChange() or onChange(const V& next) runs on every
    // later change. Keeps the provider alive.
    template<class L, class F>
    auto watch(const L& listenable, F&& onChange)
    {
        auto& container = lockContainer();
        detail::ContainerImpl::Batch batch(container);
        using V = std::decay_t<decltype(listenable.readIn(container))>;
        std::function<void(const V*, const V&)> callback;
        if constexpr (std::is_invocable_v<F&, const V&>) {
            callback = [fn = std::forward<F>(onChange)](const V*, const V& next) mutable { fn(next); };
        } else {
            static_assert(std::is_invocable_v<F&>, "onChange takes the new value or nothing");
            callback = [fn = std::forward<F>(onChange)](const V*, const V&) mutable { fn(); };
        }
        m_subscriptions.emplace_back(listenable.listenIn(container, {}, std::move(callback), ListenOptions{}));
        return listenable.readIn(container);
    }

    // onChange(const V* previous, const V& next) on every change.
    template<class L, class F>
    void listen(const L& listenable, F&& onChange, ListenOptions options = {})
    {
        auto& container = lockContainer();
        detail::ContainerImpl::Batch batch(container);
        m_subscriptions.emplace_back(
            listenable.listenIn(container, {}, std::forward<F>(onChange), std::move(options)));
    }

    template<class L>
    auto read(const L& listenable) const
    {
        auto& container = lockContainer();
        detail::ContainerImpl::Batch batch(container);
        return listenable.readIn(container);
    }

    template<class P>
    void invalidate(const P& provider) const
    {
        auto& container = lockContainer();
        detail::ContainerImpl::Batch batch(container);
        provider.invalidateIn(container);
    }

    // Goes false when the view-model is destroyed or released.
    LivenessToken liveness() const { return LivenessToken(m_alive); }

    // Drops every subscription for good; later watches throw StateError.
    void release();
    bool isReleased() const { return m_released; }

private:
    detail::ContainerImpl& lockContainer() const;

    std::weak_ptr<detail::ContainerImpl> m_container;
    std::vector<ProviderSubscription> m_subscriptions;
    std::shared_ptr<const void> m_alive;
    QMetaObject::Connection m_ownerConnection;
    bool m_released = false;
};

} // namespace velorune
