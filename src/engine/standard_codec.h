#pragma once

#include "encodable_value.h"

#include <QByteArray>
#include <optional>
#include <stdexcept>

namespace velorune::engine {

// Malformed bytes on a channel: reported, never a crash.
class CodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The standard message codec: byte-exact with the toolkit's own format.
class StandardMessageCodec {
public:
    static const StandardMessageCodec& instance();
    QByteArray encodeMessage(const EncodableValue& value) const;
    // Throws CodecError on truncated, unknown or trailing bytes.
    EncodableValue decodeMessage(const QByteArray& bytes) const;

    void writeValue(QByteArray& out, const EncodableValue& value) const;
    EncodableValue readValue(const QByteArray& bytes, qsizetype& pos) const;
};

struct MethodCall {
    QString method;
    EncodableValue arguments;
};

// A reply as the caller sees it. NotImplemented also covers a channel with
// no handler at all (noHandler is then true: the plug-in is missing).
struct MethodResponse {
    enum class Kind { Success, Error, NotImplemented };
    Kind kind = Kind::NotImplemented;
    EncodableValue value;          // success value
    QString errorCode;             // error
    std::optional<QString> errorMessage;
    EncodableValue errorDetails;
    bool noHandler = false;

    bool isSuccess() const { return kind == Kind::Success; }
    bool isError() const { return kind == Kind::Error; }
    bool isNotImplemented() const { return kind == Kind::NotImplemented; }
};

class StandardMethodCodec {
public:
    static const StandardMethodCodec& instance();

    QByteArray encodeMethodCall(const MethodCall& call) const;
    MethodCall decodeMethodCall(const QByteArray& bytes) const;   // throws CodecError

    QByteArray encodeSuccessEnvelope(const EncodableValue& value) const;
    QByteArray encodeErrorEnvelope(const QString& code, const std::optional<QString>& message,
                                   const EncodableValue& details) const;
    // An empty reply means "not implemented".
    MethodResponse decodeEnvelope(const QByteArray& bytes) const;  // throws CodecError
};

} // namespace velorune::engine
