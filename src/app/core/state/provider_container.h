#pragma once

// The application's one state container. Providers are global constants;
// their state lives here, created lazily on first use. A provider's identity
// is its constant, declared in a header and defined once in a .cpp:
//
//     extern const Provider<std::shared_ptr<TracksApi>> tracksApiProvider;   // tracks_api.h
//     const Provider<std::shared_ptr<TracksApi>> tracksApiProvider(...);      // tracks_api.cpp
//
// Defining it in the header would compile its body and element types again
// in every file that includes it.
//
// Rules:
// - A provider is built on its first read, watch or listen.
// - When a provider's state changes (an equal value does not count), the
//   providers watching it are marked dirty; nothing rebuilds at that moment.
//   When the outermost container call returns, dirty providers that somebody
//   listens to (directly or through watchers) rebuild, each after what it
//   watches and only if one of those really changed: a provider watching two
//   that both depend on a third rebuilds once. Dirty providers nobody listens
//   to rebuild on their next read.
// - Listener callbacks run after the change that caused them, in order, when
//   the outermost container call returns; a listener may change state (its
//   change is delivered after the current one).
// - Auto-dispose providers without watchers, listeners, pending future()
//   awaiters and open keep-alive links are disposed on a later event-loop
//   turn, so a quick re-listen keeps them. Disposal runs onDispose callbacks
//   in reverse order and releases what the provider watched, which may
//   dispose those in turn.
// - A build's onDispose callbacks run just before the provider rebuilds and
//   when it is disposed, the last registered first.
// - A failing synchronous build makes reads rethrow its exception; an
//   asynchronous one becomes an AsyncValue error. Neither escapes further.
// - Everything runs on the GUI thread.

#include "core/state/provider_override.h"
#include "core/state/provider_subscription.h"

#include <memory>
#include <utility>
#include <vector>

namespace velorune {

class ProviderContainer {
public:
    // overrides: overrideWith(provider, factory), overrideWithValue(provider, value).
    explicit ProviderContainer(std::vector<Override> overrides = {});
    ~ProviderContainer();
    ProviderContainer(const ProviderContainer&) = delete;
    ProviderContainer& operator=(const ProviderContainer&) = delete;

    // The current value (AsyncValue for the asynchronous kinds); a failed
    // synchronous build is rethrown. read(p.notifier()) gives the notifier,
    // read(p.future()) a task for the loaded value, read(p.select(f)) f's result.
    template<class L>
    auto read(const L& listenable)
    {
        detail::ContainerImpl::Batch batch(*m_impl);
        return listenable.readIn(*m_impl);
    }

    // Calls onChange(const V* previous, const V& next) on every change until
    // the subscription is closed or destroyed. Keeps the provider alive.
    template<class L, class F>
    [[nodiscard]] ProviderSubscription listen(const L& listenable, F&& onChange, ListenOptions options = {})
    {
        detail::ContainerImpl::Batch batch(*m_impl);
        return ProviderSubscription(listenable.listenIn(*m_impl, {}, std::forward<F>(onChange), std::move(options)));
    }

    // Marks the provider, or every member of a family, for a rebuild (a
    // "refresh": asynchronous kinds keep their previous value meanwhile).
    template<class P>
    void invalidate(const P& provider)
    {
        detail::ContainerImpl::Batch batch(*m_impl);
        provider.invalidateIn(*m_impl);
    }

    // Whether the provider currently has an element (mainly for tests).
    template<class P>
    bool exists(const P& provider) const
    {
        return provider.existsIn(*m_impl);
    }

    // Disposes every provider, the most recently created first. Later reads
    // throw StateError. Also done by the destructor.
    void dispose();
    bool isDisposed() const;

    // For ViewModelRef and the like.
    const std::shared_ptr<detail::ContainerImpl>& impl() const { return m_impl; }

private:
    std::shared_ptr<detail::ContainerImpl> m_impl;
};

} // namespace velorune
