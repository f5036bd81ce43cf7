/*
 * Keeps one State behind all copies of a token, so cancelling through one copy is seen by the
 * others and reaches the listeners once.
 */
#include "core/network/http/http_cancel_token.h"

namespace velorune {

struct HttpCancelToken::State {
    detail::HttpCancelNotifier notifier;
    bool cancelled = false;
    QString reason;
};

HttpCancelToken::HttpCancelToken() : d(std::make_shared<State>()) {}

void HttpCancelToken::cancel(const QString& reason)
{
    if (d->cancelled)
        return;
    // Both fields are set before the signal goes out, so a listener that asks isCancelled() or
    // calls cancel() again finds the final state.
    d->cancelled = true;
    d->reason = reason;
    // Keep the state alive while listeners react, whatever they release.
    const auto keep = d;
    Q_EMIT keep->notifier.cancelled(reason);
}

bool HttpCancelToken::isCancelled() const
{
    return d->cancelled;
}

QString HttpCancelToken::reason() const
{
    return d->reason;
}

QMetaObject::Connection HttpCancelToken::onCancel(const QObject* context,
                                                  std::function<void(const QString&)> callback) const
{
    // The signal fires once, so a callback connected after the cancel does not run; check
    // isCancelled() first.
    return QObject::connect(&d->notifier, &detail::HttpCancelNotifier::cancelled, context,
                            std::move(callback));
}

} // namespace velorune
