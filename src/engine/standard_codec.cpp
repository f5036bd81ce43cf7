/*
 * Turns EncodableValue trees into bytes and back, and frames method calls and replies on top of
 * that. A value is a type byte followed by its payload, if it has one; writeValueAt and
 * Reader::readValue recurse through lists and maps and must mirror each other in sizes, padding
 * and depth limit. The method codec puts several values back to back in one buffer and reads them
 * with one position handed from call to call. Malformed or too deeply nested input ends in a
 * CodecError, and the decoders that take a whole message also refuse leftover bytes.
 */
#include "engine/standard_codec.h"

#include <QStringDecoder>
#include <bit>
#include <cstring>
#include <limits>
#include <string>

namespace velorune::engine {
namespace {

// These numbers are the bytes in the message, so renumbering an entry breaks the format. 5 has no
// entry: readValue refuses it as an unknown type.
enum Type : std::uint8_t {
    kNull = 0,
    kTrue = 1,
    kFalse = 2,
    kInt32 = 3,
    kInt64 = 4,
    kFloat64 = 6,
    kString = 7,
    kUint8List = 8,
    kInt32List = 9,
    kInt64List = 10,
    kFloat64List = 11,
    kList = 12,
    kMap = 13,
    kFloat32List = 14,
};

// Deeper nesting than this is refused rather than risking the stack.
constexpr int kMaxDepth = 512;

// Works on the unsigned type of the same width, so the shifts act on the plain bit pattern and the
// result does not depend on the host's byte order. An int32 of -2 becomes 0xfffffffe and is
// written as fe ff ff ff.
template <typename T> void writeLittleEndian(QByteArray& out, T value)
{
    using U = std::make_unsigned_t<std::conditional_t<std::is_floating_point_v<T>,
                                                      std::conditional_t<sizeof(T) == 8, std::int64_t, std::int32_t>, T>>;
    const U bits = std::bit_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(U); ++i)
        out.append(char((bits >> (8 * i)) & 0xff));
}

// Sizes up to 253 take one byte; 254 and 255 are markers for a 16-bit or 32-bit size after them.
// So 253 is written as fd, 254 as fe fe 00, and 65536 as ff 00 00 01 00.
void writeSize(QByteArray& out, qsizetype size)
{
    if (size < 254) {
        out.append(char(size));
    } else if (size <= 0xffff) {
        out.append(char(254));
        writeLittleEndian(out, std::uint16_t(size));
    } else if (quint64(size) <= 0xffffffffu) {
        out.append(char(255));
        writeLittleEndian(out, std::uint32_t(size));
    } else {
        throw CodecError("a value of " + std::to_string(size) + " elements is too large for the standard codec");
    }
}

// Padding is relative to the start of the whole message.
void writeAlignment(QByteArray& out, qsizetype alignment)
{
    while (out.size() % alignment != 0)
        out.append('\0');
}

// The padding comes after the size and is written even for an empty list, because readNumberList
// skips it before looking at the count. At the start of a message, a one-element int64 list takes
// type, size, six zero bytes and eight data bytes: 16 in all.
template <typename T> void writeNumberList(QByteArray& out, Type type, const QList<T>& list, qsizetype alignment)
{
    out.append(char(type));
    writeSize(out, list.size());
    writeAlignment(out, alignment);
    for (const T& item : list)
        writeLittleEndian(out, item);
}

void writeValueAt(QByteArray& out, const EncodableValue& value, int depth)
{
    // The outermost value has depth 0, so a number inside 512 nested lists still passes and one
    // more list is refused. The reader applies the same limit. A throw leaves the bytes written so
    // far in the buffer.
    if (depth > kMaxDepth)
        throw CodecError("value nests deeper than " + std::to_string(kMaxDepth) + " levels");
    // The cases are positions of the alternatives inside EncodableValue, not type bytes: index 12
    // is written as type 14. Reordering those alternatives means changing these cases too.
    switch (value.index()) {
    case 0:
        out.append(char(kNull));
        return;
    case 1:
        out.append(char(*value.get<bool>() ? kTrue : kFalse));
        return;
    case 2:
        out.append(char(kInt32));
        writeLittleEndian(out, *value.get<std::int32_t>());
        return;
    case 3:
        out.append(char(kInt64));
        writeLittleEndian(out, *value.get<std::int64_t>());
        return;
    case 4:
        out.append(char(kFloat64));
        writeAlignment(out, 8);
        writeLittleEndian(out, *value.get<double>());
        return;
    case 5: {
        // The size counts UTF-8 bytes, not QString characters, so the conversion has to come
        // first: a single é gives size 2.
        const QByteArray utf8 = value.get<QString>()->toUtf8();
        out.append(char(kString));
        writeSize(out, utf8.size());
        out.append(utf8);
        return;
    }
    case 6: {
        const QByteArray& bytes = *value.get<QByteArray>();
        out.append(char(kUint8List));
        writeSize(out, bytes.size());
        out.append(bytes);
        return;
    }
    case 7:
        writeNumberList(out, kInt32List, *value.get<QList<std::int32_t>>(), 4);
        return;
    case 8:
        writeNumberList(out, kInt64List, *value.get<QList<std::int64_t>>(), 8);
        return;
    case 9:
        writeNumberList(out, kFloat64List, *value.get<QList<double>>(), 8);
        return;
    case 10: {
        const auto& list = *value.get<EncodableList>();
        out.append(char(kList));
        writeSize(out, list.size());
        for (const EncodableValue& item : list)
            writeValueAt(out, item, depth + 1);
        return;
    }
    case 11: {
        const auto& map = *value.get<EncodableMap>();
        out.append(char(kMap));
        writeSize(out, qsizetype(map.size()));
        for (const auto& [key, item] : map) {
            writeValueAt(out, key, depth + 1);
            writeValueAt(out, item, depth + 1);
        }
        return;
    }
    case 12:
        writeNumberList(out, kFloat32List, *value.get<QList<float>>(), 4);
        return;
    }
    // Reached only for an index outside 0 to 12, for example after an alternative is added without
    // a case here.
    throw CodecError("value holds no known alternative");
}

// Reads with bounds checks everywhere: every failure is a CodecError.
class Reader {
public:
    Reader(const QByteArray& bytes, qsizetype& pos) : m_bytes(bytes), m_pos(pos)
    {
        if (m_pos < 0 || m_pos > m_bytes.size())
            throw CodecError("read position " + std::to_string(m_pos) + " lies outside the message");
    }

    EncodableValue readValue(int depth)
    {
        if (depth > kMaxDepth)
            throw CodecError("message nests deeper than " + std::to_string(kMaxDepth) + " levels");
        // Kept for the error texts, which name the offset of the type byte after the position has
        // moved on.
        const qsizetype at = m_pos;
        const auto type = std::uint8_t(need(1)[0]);
        m_pos += 1;
        switch (type) {
        case kNull:
            return {};
        case kTrue:
            return true;
        case kFalse:
            return false;
        case kInt32:
            return readNumber<std::int32_t>();
        case kInt64:
            return readNumber<std::int64_t>();
        case kFloat64:
            skipAlignment(8);
            return readNumber<double>();
        case kString: {
            const qsizetype size = readSize();
            const char* data = need(size, "string");
            // Stateless makes a sequence cut off at the end an error instead of saved state, and
            // ConvertInitialBom keeps a leading byte order mark as a character. The result must be
            // a QString, not auto: decode() converts lazily, and hasError() means something only
            // after the conversion has run.
            QStringDecoder decoder(QStringDecoder::Utf8,
                                   QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
            QString text = decoder.decode(QByteArrayView(data, size));
            if (decoder.hasError())
                throw CodecError("string at offset " + std::to_string(at) + " is not valid UTF-8");
            m_pos += size;
            return text;
        }
        case kUint8List: {
            const qsizetype size = readSize();
            const char* data = need(size, "byte list");
            m_pos += size;
            // This constructor copies the bytes, so the value does not depend on the message
            // buffer staying alive.
            return QByteArray(data, size);
        }
        case kInt32List:
            return readNumberList<std::int32_t>(4, "int32 list");
        case kInt64List:
            return readNumberList<std::int64_t>(8, "int64 list");
        case kFloat64List:
            return readNumberList<double>(8, "float64 list");
        case kFloat32List:
            return readNumberList<float>(4, "float32 list");
        case kList: {
            const qsizetype size = readSize();
            // Each element takes at least one byte: a size past the end is refused
            // before anything is allocated.
            if (size > remaining())
                throw sizePastEnd("list", size);
            EncodableList list;
            list.reserve(size);
            for (qsizetype i = 0; i < size; ++i)
                list.append(readValue(depth + 1));
            return list;
        }
        case kMap: {
            const qsizetype size = readSize();
            // An entry needs at least one type byte for its key and one for its value, so five
            // remaining bytes can hold two entries at most.
            if (size > remaining() / 2)
                throw sizePastEnd("map", size);
            EncodableMap map;
            for (qsizetype i = 0; i < size; ++i) {
                // Key and value are read in separate statements because the order in which
                // function arguments are evaluated is unspecified, and the key comes first in the
                // message.
                EncodableValue key = readValue(depth + 1);
                EncodableValue value = readValue(depth + 1);
                // A repeated key keeps its last value, so the map can end up with fewer entries
                // than the size announced.
                map.insert_or_assign(std::move(key), std::move(value));
            }
            return map;
        }
        default:
            throw CodecError("unknown type byte " + std::to_string(type) + " at offset " + std::to_string(at));
        }
    }

private:
    qsizetype remaining() const { return m_bytes.size() - m_pos; }

    // Checks that the bytes are there and returns a pointer to them without moving the position;
    // the caller advances it afterwards. Comparing with remaining() avoids a sum of position and
    // count that could overflow.
    const char* need(qsizetype count, const char* what = "value")
    {
        if (count > remaining()) {
            throw CodecError(std::string("message truncated: ") + what + " at offset " + std::to_string(m_pos)
                             + " needs " + std::to_string(count) + " bytes, " + std::to_string(remaining())
                             + " left");
        }
        return m_bytes.constData() + m_pos;
    }

    CodecError sizePastEnd(const char* what, qsizetype size) const
    {
        return CodecError(std::string(what) + " of " + std::to_string(size) + " elements at offset "
                          + std::to_string(m_pos) + " runs past the end of the message");
    }

    // Builds the value byte by byte, so the data needs no particular memory alignment. The cast to
    // uint8_t comes before widening: where char is signed, a byte of 80 would otherwise extend to
    // ffffff80 and spoil the higher bits.
    template <typename T> T readNumber()
    {
        const char* data = need(sizeof(T));
        using U = std::make_unsigned_t<std::conditional_t<
            std::is_floating_point_v<T>, std::conditional_t<sizeof(T) == 8, std::int64_t, std::int32_t>, T>>;
        U bits = 0;
        for (std::size_t i = 0; i < sizeof(U); ++i)
            bits |= U(std::uint8_t(data[i])) << (8 * i);
        m_pos += sizeof(T);
        return std::bit_cast<T>(bits);
    }

    // Reverses writeSize but does not insist on the shortest form: fe 05 00 is read as 5.
    qsizetype readSize()
    {
        const auto marker = std::uint8_t(need(1, "size")[0]);
        m_pos += 1;
        if (marker < 254)
            return marker;
        if (marker == 254)
            return readNumber<std::uint16_t>();
        return qsizetype(readNumber<std::uint32_t>());
    }

    void skipAlignment(qsizetype alignment)
    {
        // The outer modulo turns a full step into none: with alignment 8, position 3 gives 5
        // bytes, while position 8 gives 0 rather than 8. The skipped bytes are not checked to be
        // zero.
        const qsizetype padding = (alignment - m_pos % alignment) % alignment;
        need(padding, "alignment padding");
        m_pos += padding;
    }

    template <typename T> QList<T> readNumberList(qsizetype alignment, const char* what)
    {
        const qsizetype size = readSize();
        skipAlignment(alignment);
        // Dividing the remaining bytes, rather than multiplying the size, cannot overflow, and the
        // check comes before reserve() so that a false size allocates nothing. With 20 bytes left,
        // at most two doubles fit.
        if (size > remaining() / qsizetype(sizeof(T)))
            throw sizePastEnd(what, size);
        QList<T> list;
        list.reserve(size);
        for (qsizetype i = 0; i < size; ++i)
            list.append(readNumber<T>());
        return list;
    }

    const QByteArray& m_bytes;
    // This refers to the caller's variable, which is how consecutive readValue calls continue
    // where the last one stopped. After a throw it may stand in the middle of a value.
    qsizetype& m_pos;
};

// Needed by the whole-message decoders because readValue stops after one value and leaves the rest
// to its caller.
void expectEnd(const QByteArray& bytes, qsizetype pos)
{
    if (pos != bytes.size())
        throw CodecError(std::to_string(bytes.size() - pos) + " trailing bytes after the value at offset "
                         + std::to_string(pos));
}

// First byte of a reply. The third outcome, not implemented, has no number here: it is a reply of
// zero bytes.
enum Envelope : std::uint8_t { kSuccessEnvelope = 0, kErrorEnvelope = 1 };

} // namespace

const StandardMessageCodec& StandardMessageCodec::instance()
{
    static const StandardMessageCodec codec;
    return codec;
}

QByteArray StandardMessageCodec::encodeMessage(const EncodableValue& value) const
{
    QByteArray out;
    writeValue(out, value);
    return out;
}

EncodableValue StandardMessageCodec::decodeMessage(const QByteArray& bytes) const
{
    // Even null is encoded as one byte, so zero bytes cannot stand for a value.
    if (bytes.isEmpty())
        throw CodecError("empty message");
    qsizetype pos = 0;
    EncodableValue value = readValue(bytes, pos);
    expectEnd(bytes, pos);
    return value;
}

// Appends to what the buffer already holds, and padding counts those bytes too. Encoding a value
// separately and joining it on later could therefore misplace its numbers.
void StandardMessageCodec::writeValue(QByteArray& out, const EncodableValue& value) const
{
    writeValueAt(out, value, 0);
}

EncodableValue StandardMessageCodec::readValue(const QByteArray& bytes, qsizetype& pos) const
{
    return Reader(bytes, pos).readValue(0);
}

const StandardMethodCodec& StandardMethodCodec::instance()
{
    static const StandardMethodCodec codec;
    return codec;
}

// The two values follow each other without a count or separator. Method "a" with null arguments
// becomes 07 01 61 00; the null must be there, since decodeMethodCall reads a second value in any
// case.
QByteArray StandardMethodCodec::encodeMethodCall(const MethodCall& call) const
{
    const auto& codec = StandardMessageCodec::instance();
    QByteArray out;
    codec.writeValue(out, call.method);
    codec.writeValue(out, call.arguments);
    return out;
}

MethodCall StandardMethodCodec::decodeMethodCall(const QByteArray& bytes) const
{
    const auto& codec = StandardMessageCodec::instance();
    qsizetype pos = 0;
    EncodableValue method = codec.readValue(bytes, pos);
    const auto* name = method.get<QString>();
    if (!name)
        throw CodecError("method call does not start with a method name");
    MethodCall call{*name, codec.readValue(bytes, pos)};
    expectEnd(bytes, pos);
    return call;
}

QByteArray StandardMethodCodec::encodeSuccessEnvelope(const EncodableValue& value) const
{
    QByteArray out;
    // Goes in before the value so that the padding allows for it: a double has its type byte at
    // offset 1, then six zero bytes, and its data at offset 8.
    out.append(char(kSuccessEnvelope));
    StandardMessageCodec::instance().writeValue(out, value);
    return out;
}

QByteArray StandardMethodCodec::encodeErrorEnvelope(const QString& code, const std::optional<QString>& message,
                                                    const EncodableValue& details) const
{
    const auto& codec = StandardMessageCodec::instance();
    QByteArray out;
    out.append(char(kErrorEnvelope));
    codec.writeValue(out, code);
    // An absent message is still written, as null, so that the details stay the third value. An
    // empty string remains distinct from no message.
    codec.writeValue(out, message ? EncodableValue(*message) : EncodableValue());
    codec.writeValue(out, details);
    return out;
}

MethodResponse StandardMethodCodec::decodeEnvelope(const QByteArray& bytes) const
{
    MethodResponse response;
    // The default kind of a MethodResponse is NotImplemented, and noHandler stays false here.
    if (bytes.isEmpty())
        return response;  // not implemented

    const auto& codec = StandardMessageCodec::instance();
    // Reading starts at 1 in the full buffer instead of in a copy without the envelope byte,
    // because alignment is counted from the start of the message.
    qsizetype pos = 1;
    const auto kind = std::uint8_t(bytes.at(0));
    if (kind == kSuccessEnvelope) {
        response.kind = MethodResponse::Kind::Success;
        response.value = codec.readValue(bytes, pos);
        expectEnd(bytes, pos);
        return response;
    }
    if (kind != kErrorEnvelope)
        throw CodecError("unknown envelope type " + std::to_string(kind));

    EncodableValue code = codec.readValue(bytes, pos);
    if (!code.is<QString>())
        throw CodecError("error envelope has no error code string");
    EncodableValue message = codec.readValue(bytes, pos);
    if (!message.isNull() && !message.is<QString>())
        throw CodecError("error envelope message is neither a string nor null");
    response.kind = MethodResponse::Kind::Error;
    response.errorCode = *code.get<QString>();
    // A null message leaves errorMessage unset.
    if (const auto* text = message.get<QString>())
        response.errorMessage = *text;
    response.errorDetails = codec.readValue(bytes, pos);
    // Some senders add a stack trace; it is accepted and not kept.
    if (pos < bytes.size()) {
        const EncodableValue stackTrace = codec.readValue(bytes, pos);
        if (!stackTrace.isNull() && !stackTrace.is<QString>())
            throw CodecError("error envelope stack trace is neither a string nor null");
    }
    expectEnd(bytes, pos);
    return response;
}

} // namespace velorune::engine
