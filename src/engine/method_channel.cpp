#include "engine/method_channel.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <coroutine>
#include <exception>

namespace velorune::engine {
namespace {

Q_LOGGING_CATEGORY(lcChannel, "velorune.engine.channel")

const QString kDecodeError = QStringLiteral("decode_error");

MethodResponse decodeReply(const StandardMethodCodec* codec, const std::optional<QByteArray>& reply)
{
    MethodResponse response;
    if (!reply) {
        response.noHandler = true;
        return response;
    }
    try {
        return codec->decodeEnvelope(*reply);
    } catch (const CodecError& e) {
        response.kind = MethodResponse::Kind::Error;
        response.errorCode = kDecodeError;
        response.errorMessage = QString::fromUtf8(e.what());
        return response;
    }
}

// Where invoke() waits: completed once, by the reply or by its loss.
struct PendingReply {
    std::optional<MethodResponse> response;
    std::coroutine_handle<> waiter;

    void complete(MethodResponse value)
    {
        if (response)
            return;
        response = std::move(value);
        if (auto waiting = std::exchange(waiter, {}))
            waiting.resume();
    }
};

// Holds a plain pointer: the waiting coroutine's frame keeps the reply alive.
struct PendingReplyAwaiter {
    PendingReply* pending;
    bool await_ready() const noexcept { return pending->response.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept { pending->waiter = handle; }
    MethodResponse await_resume() { return std::move(*pending->response); }
};

// Lives inside the reply callback. When the callback is dropped unanswered (the
// receiver kept no reply, or the messenger went away), the waiting coroutine
// still ends, on a later turn, with "not implemented".
struct ReplyLossGuard {
    std::shared_ptr<PendingReply> pending;
    ~ReplyLossGuard()
    {
        if (pending->response)
            return;
        QCoreApplication* app = QCoreApplication::instance();
        if (!app || QCoreApplication::closingDown())
            return;
        QMetaObject::invokeMethod(
            app, [pending = pending] { pending->complete(MethodResponse{}); }, Qt::QueuedConnection);
    }
};

} // namespace

MethodResult::MethodResult(BinaryReply reply, const StandardMethodCodec* codec)
    : m_reply(std::move(reply)), m_codec(codec)
{
}

MethodResult::~MethodResult()
{
    if (m_reply)
        finish(QByteArray());  // dropped unanswered: not implemented
}

void MethodResult::success(const EncodableValue& value)
{
    if (answered())
        return;
    finish(m_codec->encodeSuccessEnvelope(value));
}

void MethodResult::error(const QString& code, const std::optional<QString>& message, const EncodableValue& details)
{
    if (answered())
        return;
    finish(m_codec->encodeErrorEnvelope(code, message, details));
}

void MethodResult::notImplemented()
{
    if (answered())
        return;
    finish(QByteArray());
}

void MethodResult::finish(std::optional<QByteArray> bytes)
{
    BinaryReply reply = std::exchange(m_reply, nullptr);
    reply(std::move(bytes));
}

MethodChannel::MethodChannel(BinaryMessenger* messenger, QString name, const StandardMethodCodec* codec)
    : m_messenger(messenger), m_name(std::move(name)), m_codec(codec)
{
}

MethodChannel::~MethodChannel() = default;

void MethodChannel::setMethodCallHandler(MethodCallHandler handler)
{
    if (!handler) {
        m_messenger->setMessageHandler(m_name, {});
        return;
    }
    m_messenger->setMessageHandler(
        m_name, [codec = m_codec, name = m_name, handler = std::move(handler)](const QByteArray& message,
                                                                              BinaryReply reply) {
            MethodCall call;
            try {
                call = codec->decodeMethodCall(message);
            } catch (const CodecError& e) {
                qCWarning(lcChannel).noquote() << "undecodable call on" << name << ":" << e.what();
                if (reply)
                    reply(codec->encodeErrorEnvelope(kDecodeError, QString::fromUtf8(e.what()), {}));
                return;
            }
            try {
                handler(call, std::make_unique<MethodResult>(std::move(reply), codec));
            } catch (const std::exception& e) {
                // An exception must not unwind through the event loop; the result
                // went with it, so the caller hears "not implemented".
                qCWarning(lcChannel).noquote() << "handler of" << name << "method" << call.method
                                               << "threw:" << e.what();
            }
        });
}

void MethodChannel::invokeMethod(const QString& method, const EncodableValue& arguments,
                                 std::function<void(MethodResponse)> onReply)
{
    const QByteArray message = m_codec->encodeMethodCall(MethodCall{method, arguments});
    if (!onReply) {
        m_messenger->send(m_name, message);
        return;
    }
    m_messenger->send(m_name, message,
                      [codec = m_codec, onReply = std::move(onReply)](std::optional<QByteArray> reply) {
                          onReply(decodeReply(codec, reply));
                      });
}

QCoro::Task<MethodResponse> MethodChannel::invoke(QString method, EncodableValue arguments)
{
    auto pending = std::make_shared<PendingReply>();
    std::shared_ptr<ReplyLossGuard> guard(new ReplyLossGuard{pending});
    invokeMethod(method, arguments, [guard](MethodResponse response) { guard->pending->complete(std::move(response)); });
    guard.reset();
    // Nothing of this channel is touched after the suspension. The awaiter is a
    // named local: g++ 12 can destroy a temporary co_await operand twice.
    PendingReplyAwaiter awaiter{pending.get()};
    MethodResponse response = co_await awaiter;
    co_return response;
}

} // namespace velorune::engine
