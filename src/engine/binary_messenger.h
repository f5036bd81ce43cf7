#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace velorune::engine {

// The reply to a message: the reply bytes, or none when no handler took it.
using BinaryReply = std::function<void(std::optional<QByteArray> reply)>;
// A handler answers through the reply callback, at once or later; at most once.
using BinaryMessageHandler = std::function<void(const QByteArray& message, BinaryReply reply)>;

class BinaryMessenger {
public:
    virtual ~BinaryMessenger() = default;
    virtual void send(const QString& channel, const QByteArray& message, BinaryReply reply = {}) = 0;
    // An empty handler removes the channel's handler.
    virtual void setMessageHandler(const QString& channel, BinaryMessageHandler handler) = 0;
};

// Host and app live in one process: messages are delivered on the event loop,
// never inside send(), so a handler may itself send without re-entrancy.
class LocalBinaryMessenger : public BinaryMessenger {
public:
    LocalBinaryMessenger();
    ~LocalBinaryMessenger() override;
    void send(const QString& channel, const QByteArray& message, BinaryReply reply = {}) override;
    void setMessageHandler(const QString& channel, BinaryMessageHandler handler) override;
    bool hasHandler(const QString& channel) const;

    // Joins two ends of one conversation: what one end sends reaches the
    // other end's handlers, so host and app can both handle the same channel
    // name (each its own direction). An unjoined messenger talks to itself.
    static void join(LocalBinaryMessenger& a, LocalBinaryMessenger& b);

private:
    struct Private;
    std::shared_ptr<Private> d;
};

} // namespace velorune::engine
