#pragma once

#include "binary_messenger.h"
#include "standard_codec.h"

#include <QCoroTask>
#include <functional>
#include <memory>

namespace velorune::engine {

// Handed to a method-call handler; the first answer wins, later ones are
// ignored. Dropped without an answer, it replies "not implemented".
class MethodResult {
public:
    explicit MethodResult(BinaryReply reply, const StandardMethodCodec* codec);
    ~MethodResult();
    MethodResult(const MethodResult&) = delete;
    MethodResult& operator=(const MethodResult&) = delete;

    void success(const EncodableValue& value = {});
    void error(const QString& code, const std::optional<QString>& message = std::nullopt,
               const EncodableValue& details = {});
    void notImplemented();
    bool answered() const { return !m_reply; }

private:
    void finish(std::optional<QByteArray> bytes);
    BinaryReply m_reply;
    const StandardMethodCodec* m_codec;
};

using MethodCallHandler = std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;

class MethodChannel {
public:
    MethodChannel(BinaryMessenger* messenger, QString name,
                  const StandardMethodCodec* codec = &StandardMethodCodec::instance());
    ~MethodChannel();

    const QString& name() const { return m_name; }
    // An empty handler removes it. Undecodable calls are answered with an error.
    void setMethodCallHandler(MethodCallHandler handler);

    // Fire and forget, or with a callback for the reply.
    void invokeMethod(const QString& method, const EncodableValue& arguments = {},
                      std::function<void(MethodResponse)> onReply = {});
    // Awaitable form; an undecodable reply becomes an error response with code "decode_error".
    QCoro::Task<MethodResponse> invoke(QString method, EncodableValue arguments = {});

private:
    BinaryMessenger* m_messenger;
    QString m_name;
    const StandardMethodCodec* m_codec;
};

} // namespace velorune::engine
