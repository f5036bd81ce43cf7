#include "engine/binary_messenger.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>

namespace velorune::engine {
namespace {

Q_LOGGING_CATEGORY(lcMessenger, "velorune.engine.messenger")

// Runs fn on a later turn of the event loop.
void post(std::function<void()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        qCWarning(lcMessenger) << "no application object: a channel message was dropped";
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

} // namespace

struct LocalBinaryMessenger::Private {
    QHash<QString, BinaryMessageHandler> handlers;
    std::weak_ptr<Private> peer;  // empty: messages go to our own handlers
};

namespace {

// The callback a handler answers through: the first answer is delivered on a
// later turn, and only while the messenger is still alive.
template <typename Messenger>
BinaryReply makeReply(std::weak_ptr<Messenger> weak, QString channel, BinaryReply callback)
{
    struct State {
        BinaryReply callback;
        bool answered = false;
    };
    auto state = std::make_shared<State>();
    state->callback = std::move(callback);
    return [weak = std::move(weak), channel = std::move(channel), state](std::optional<QByteArray> reply) {
        if (state->answered) {
            qCWarning(lcMessenger).noquote() << "a second reply on" << channel << "was ignored";
            return;
        }
        state->answered = true;
        if (!state->callback)
            return;
        post([weak, callback = std::move(state->callback), reply = std::move(reply)] {
            if (auto alive = weak.lock())
                callback(reply);
        });
    };
}

} // namespace

LocalBinaryMessenger::LocalBinaryMessenger() : d(std::make_shared<Private>()) {}

LocalBinaryMessenger::~LocalBinaryMessenger() = default;

void LocalBinaryMessenger::send(const QString& channel, const QByteArray& message, BinaryReply reply)
{
    std::weak_ptr<Private> sender = d;
    std::weak_ptr<Private> receiver = d->peer.expired() ? sender : d->peer;
    post([sender, receiver, channel, message, reply = std::move(reply)]() mutable {
        // The reply is only worth delivering while the sender is alive.
        if (!sender.lock())
            return;
        auto target = receiver.lock();
        const auto it = target ? target->handlers.constFind(channel) : QHash<QString, BinaryMessageHandler>::const_iterator();
        if (!target || it == target->handlers.cend()) {
            if (reply)
                reply(std::nullopt);
            return;
        }
        // A copy: the handler may replace or remove itself while it runs.
        const BinaryMessageHandler handler = it.value();
        handler(message, makeReply(sender, channel, std::move(reply)));
    });
}

void LocalBinaryMessenger::join(LocalBinaryMessenger& a, LocalBinaryMessenger& b)
{
    a.d->peer = b.d;
    b.d->peer = a.d;
}

void LocalBinaryMessenger::setMessageHandler(const QString& channel, BinaryMessageHandler handler)
{
    if (handler)
        d->handlers.insert(channel, std::move(handler));
    else
        d->handlers.remove(channel);
}

bool LocalBinaryMessenger::hasHandler(const QString& channel) const
{
    return d->handlers.contains(channel);
}

} // namespace velorune::engine
