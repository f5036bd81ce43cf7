/*
 * Owns one outside listener's subscription and detaches it on close, destruction or move
 * assignment. Detaching goes through the subscription's own container, inside a batch.
 */
#include "core/state/provider_subscription.h"

#include "core/state/provider_graph.h"

namespace velorune {

ProviderSubscription::ProviderSubscription(std::shared_ptr<detail::SubscriptionBase> subscription)
    : m_subscription(std::move(subscription))
{
}

ProviderSubscription::~ProviderSubscription()
{
    close();
}

ProviderSubscription& ProviderSubscription::operator=(ProviderSubscription&& other) noexcept
{
    // Without this test, assigning a handle to itself would close its own listener.
    if (this != &other) {
        close();
        m_subscription = std::move(other.m_subscription);
    }
    return *this;
}

void ProviderSubscription::close()
{
    // Taking the pointer out first leaves the handle empty, so a second or nested close() returns
    // early.
    const auto subscription = std::move(m_subscription);
    m_subscription.reset();
    // An active subscription implies a live container: disposal deactivates
    // every subscription it still holds.
    if (!subscription || !subscription->active || !subscription->container)
        return;
    detail::ContainerImpl::Batch batch(*subscription->container);
    subscription->container->removeSubscription(subscription);
}

bool ProviderSubscription::isActive() const
{
    return m_subscription && m_subscription->active;
}

} // namespace velorune
