#pragma once

#include "core/async/liveness.h"
#include "core/state/provider_graph.h"
#include "core/state/provider_subscription.h"

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace velorune {

// Lets an auto-dispose provider stay alive without listeners until close().
// Links of a build are closed when the provider rebuilds or is disposed.
class KeepAliveLink {
public:
    KeepAliveLink() = default;
    explicit KeepAliveLink(std::shared_ptr<detail::KeepAliveState> state)
        : m_state(std::move(state))
    {
    }

    void close();
    bool isOpen() const { return m_state && m_state->open; }

private:
    std::shared_ptr<detail::KeepAliveState> m_state;
};

// A provider's handle on the container: what its build uses to watch, read
// and listen to other providers and to register clean-up. A cheap copyable
// handle: closures may keep a copy.
//
// The Ref given to a build belongs to that build: once the provider has
// rebuilt or been disposed, watch, listen, onDispose and keepAlive through it
// throw StateError (read and invalidate still work while the provider
// lives). A notifier's ref() lasts as long as the notifier is attached.
class Ref {
public:
    Ref() = default;
    explicit Ref(std::shared_ptr<detail::RefCore> core)
        : m_core(std::move(core))
    {
    }

    // Reads the provider and rebuilds this one when it changes. For the
    // asynchronous kinds the value is their AsyncValue; watch(p.future())
    // gives a task for the value; watch(p.select(f)) rebuilds only when f's
    // result changes (by ==).
    template<class L>
    auto watch(const L& listenable) const
    {
        const auto element = lockForGraph("watch");
        detail::ContainerImpl::Batch batch(element->container());
        return listenable.watchIn(*element);
    }

    // Reads the current value without depending on it.
    template<class L>
    auto read(const L& listenable) const
    {
        const auto element = lockElement("read");
        detail::ContainerImpl::Batch batch(element->container());
        return listenable.readIn(element->container());
    }

    // Calls onChange(previous, next) on each change while this build lasts.
    template<class L, class F>
    void listen(const L& listenable, F&& onChange, ListenOptions options = {}) const
    {
        const auto element = lockForGraph("listen");
        detail::ContainerImpl::Batch batch(element->container());
        listenable.listenIn(element->container(), element, std::forward<F>(onChange), std::move(options));
    }

    // Marks the provider (or every member of a family) for a rebuild.
    template<class P>
    void invalidate(const P& provider) const
    {
        const auto element = lockElement("invalidate");
        detail::ContainerImpl::Batch batch(element->container());
        provider.invalidateIn(element->container());
    }

    void invalidateSelf() const;

    // Runs when this build is replaced by a rebuild or the provider is
    // disposed; callbacks run in reverse order of registration.
    void onDispose(std::function<void()> callback) const;

    // Keeps an auto-dispose provider alive until the link is closed.
    KeepAliveLink keepAlive() const;

    // Keeps an auto-dispose provider alive for `duration` after its last
    // listener left; a listener that comes back in time cancels the countdown.
    void keepAliveFor(std::chrono::milliseconds duration) const;

    // Whether the build this Ref belongs to is still the provider's current one.
    bool mounted() const;
    // Goes false when the provider is disposed.
    LivenessToken liveness() const;

    QString providerName() const;

private:
    std::shared_ptr<detail::ElementBase> lockElement(const char* operation) const;
    std::shared_ptr<detail::ElementBase> lockForGraph(const char* operation) const;

    std::shared_ptr<detail::RefCore> m_core;
};

} // namespace velorune
