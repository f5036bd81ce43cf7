#pragma once

#include <exception>
#include <functional>
#include <memory>

namespace velorune {

namespace detail {
class SubscriptionBase;
}

struct ListenOptions {
    // Call the listener at once with the current value (previous = null).
    bool fireImmediately = false;
    // Called when a synchronous provider's build fails. Without it the failure
    // is only logged; asynchronous kinds report errors in their AsyncValue.
    std::function<void(const std::exception_ptr&)> onError;
};

// A listener registered on the container from outside the graph. It stays
// active until close() or its destruction; it may outlive the container.
class ProviderSubscription {
public:
    ProviderSubscription() = default;
    explicit ProviderSubscription(std::shared_ptr<detail::SubscriptionBase> subscription);
    ~ProviderSubscription();
    ProviderSubscription(ProviderSubscription&& other) noexcept = default;
    ProviderSubscription& operator=(ProviderSubscription&& other) noexcept;
    ProviderSubscription(const ProviderSubscription&) = delete;
    ProviderSubscription& operator=(const ProviderSubscription&) = delete;

    void close();
    bool isActive() const;

private:
    std::shared_ptr<detail::SubscriptionBase> m_subscription;
};

} // namespace velorune
