/*
 * Serialises JSON to compact UTF-8 with a predictable member order. The toCompactJson functions
 * create one byte buffer, and the writeCompact methods and writeJsonValue append to it as they
 * descend, so nested texts are not built separately and copied. Two kinds of tree are walked: the
 * insertion-ordered types dispatch on the variant in OrderedJsonValue, and an array or object held
 * there as a QJsonValue goes to writeJsonValue, which handles it to the bottom. Both routes end in
 * the same writeString and writeDouble, so strings and real numbers come out alike on either.
 */
#include "core/util/ordered_json.h"

#include "core/util/errors.h"
#include "core/util/json_read.h"
#include "core/util/text_parse.h"

#include <cmath>

namespace velorune {

namespace {

// Plain characters are copied in runs, and a run is broken only for an escape. Each escaping
// branch must flush up to i, write the escape and then move runStart past it; leaving out a step
// would lose or repeat characters.
void writeString(QByteArray& out, QStringView text)
{
    static constexpr char hex[] = "0123456789abcdef";
    const auto writeEscape = [&out](char16_t unit) {
        out += "\\u";
        out += hex[(unit >> 12) & 0xF];
        out += hex[(unit >> 8) & 0xF];
        out += hex[(unit >> 4) & 0xF];
        out += hex[unit & 0xF];
    };

    out += '"';
    qsizetype runStart = 0; // start of characters not yet written
    const auto flush = [&](qsizetype end) {
        if (end > runStart)
            out += text.sliced(runStart, end - runStart).toUtf8();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        const char* escape = nullptr;
        switch (unit) {
        case u'"': escape = "\\\""; break;
        case u'\\': escape = "\\\\"; break;
        case u'\b': escape = "\\b"; break;
        case u'\f': escape = "\\f"; break;
        case u'\n': escape = "\\n"; break;
        case u'\r': escape = "\\r"; break;
        case u'\t': escape = "\\t"; break;
        default: break;
        }
        if (escape) {
            flush(i);
            out += escape;
            runStart = i + 1;
        } else if (unit < 0x20) {
            flush(i);
            writeEscape(unit);
            runStart = i + 1;
        } else if (QChar::isHighSurrogate(unit)) {
            // The pair has to reach toUtf8 in one run, since it encodes to a single four-byte
            // sequence. Skipping the low half also keeps the next turn from taking it for an
            // unpaired one.
            if (i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
                ++i; // a proper pair stays in the run
            } else {
                flush(i);
                writeEscape(unit);
                runStart = i + 1;
            }
        } else if (QChar::isLowSurrogate(unit)) {
            flush(i);
            writeEscape(unit);
            runStart = i + 1;
        }
    }
    // Writes what follows the last escape; a text that needs no escape is written here in one
    // piece.
    flush(text.size());
    out += '"';
}

void writeDouble(QByteArray& out, double value)
{
    // JSON has no form for NaN or infinity. When this throws, the parts written earlier stay in
    // `out`, so a caller that passed its own buffer to writeCompact may find it partly filled,
    // such as "[1," for an array whose second element is NaN.
    if (!std::isfinite(value))
        throw ArgumentError(QStringLiteral("JSON cannot hold the number %1").arg(doubleText(value)));
    out += doubleText(value).toLatin1();
}

void writeJsonValue(QByteArray& out, const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out += "null";
        return;
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        return;
    case QJsonValue::Double:
        // Integers must not pass through double, which is exact only up to 2^53: 9007199254740993
        // would come out as 9007199254740992.
        if (isJsonInt(value))
            out += QByteArray::number(value.toInteger());
        else
            writeDouble(out, value.toDouble());
        return;
    case QJsonValue::String:
        writeString(out, value.toString());
        return;
    case QJsonValue::Array: {
        out += '[';
        bool first = true;
        for (const QJsonValue element : value.toArray()) {
            if (!first)
                out += ',';
            first = false;
            writeJsonValue(out, element);
        }
        out += ']';
        return;
    }
    case QJsonValue::Object: {
        out += '{';
        bool first = true;
        // toObject returns by value, so begin() and end() need this one named object to refer to.
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!first)
                out += ',';
            first = false;
            writeString(out, it.key());
            out += ':';
            writeJsonValue(out, it.value());
        }
        out += '}';
        return;
    }
    }
}

} // namespace

// Scalars are unpacked into their own variant alternatives, as if they had been given as C++
// values; arrays and objects stay whole as a QJsonValue. Null and undefined leave m_value at its
// nullptr default, so isNull holds for both.
OrderedJsonValue::OrderedJsonValue(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    case QJsonValue::Bool:
        m_value = value.toBool();
        break;
    case QJsonValue::Double:
        if (isJsonInt(value))
            m_value = value.toInteger();
        else
            m_value = value.toDouble();
        break;
    case QJsonValue::String:
        m_value = value.toString();
        break;
    case QJsonValue::Array:
    case QJsonValue::Object:
        m_value = value;
        break;
    }
}

// Holding the object through a shared pointer lets the value and object types contain each other.
// Copies of the value share one subtree, which is const and so cannot change under another copy.
OrderedJsonValue::OrderedJsonValue(OrderedJsonObject value)
    : m_value(std::make_shared<const OrderedJsonObject>(std::move(value)))
{
}

OrderedJsonValue::OrderedJsonValue(OrderedJsonArray value)
    : m_value(std::make_shared<const OrderedJsonArray>(std::move(value)))
{
}

// Reached for unsigned 64-bit integers above 9223372036854775807, which the cast to qint64 would
// turn negative.
void OrderedJsonValue::throwOutOfRange()
{
    throw RangeError(QStringLiteral("The integer is outside the range JSON numbers are written in."));
}

void OrderedJsonValue::writeCompact(QByteArray& out) const
{
    std::visit(
        [&out](const auto& value) {
            using V = std::decay_t<decltype(value)>;
            // The branch is chosen at compile time for each alternative. The final else takes the
            // two shared pointers, whose targets write themselves; a new alternative without its
            // own branch would land there too.
            if constexpr (std::is_same_v<V, std::nullptr_t>)
                out += "null";
            else if constexpr (std::is_same_v<V, bool>)
                out += value ? "true" : "false";
            else if constexpr (std::is_same_v<V, qint64>)
                out += QByteArray::number(value);
            else if constexpr (std::is_same_v<V, double>)
                writeDouble(out, value);
            else if constexpr (std::is_same_v<V, QString>)
                writeString(out, value);
            else if constexpr (std::is_same_v<V, QJsonValue>)
                writeJsonValue(out, value);
            else
                value->writeCompact(out);
        },
        m_value);
}

QByteArray OrderedJsonValue::toCompactJson() const
{
    QByteArray out;
    writeCompact(out);
    return out;
}

// Going through insert settles repeated keys: a=1, b=2, a=3 gives {"a":3,"b":2}, the first place
// with the last value.
OrderedJsonObject::OrderedJsonObject(std::initializer_list<Member> members)
{
    for (const Member& member : members)
        insert(member.first, member.second);
}

// The list is searched from the front, as it is the only index. This keeps keys unique, which
// remove, contains and value rely on when they stop at the first match.
OrderedJsonObject& OrderedJsonObject::insert(const QString& key, OrderedJsonValue value)
{
    for (Member& member : m_members) {
        if (member.first == key) {
            member.second = std::move(value);
            return *this;
        }
    }
    m_members.append({key, std::move(value)});
    return *this;
}

// The remaining members keep their order. Inserting the same key again later puts it at the end,
// not in its old place.
bool OrderedJsonObject::remove(const QString& key)
{
    for (qsizetype i = 0; i < m_members.size(); ++i) {
        if (m_members[i].first == key) {
            m_members.removeAt(i);
            return true;
        }
    }
    return false;
}

// Tells a missing key from one that holds null, which value() answers alike.
bool OrderedJsonObject::contains(const QString& key) const
{
    for (const Member& member : m_members) {
        if (member.first == key)
            return true;
    }
    return false;
}

OrderedJsonValue OrderedJsonObject::value(const QString& key) const
{
    for (const Member& member : m_members) {
        if (member.first == key)
            return member.second;
    }
    return {};
}

void OrderedJsonObject::writeCompact(QByteArray& out) const
{
    out += '{';
    // The comma goes before each member but the first, so none trails and an empty object gives
    // {}.
    bool first = true;
    for (const Member& member : m_members) {
        if (!first)
            out += ',';
        first = false;
        writeString(out, member.first);
        out += ':';
        member.second.writeCompact(out);
    }
    out += '}';
}

QByteArray OrderedJsonObject::toCompactJson() const
{
    QByteArray out;
    writeCompact(out);
    return out;
}

void OrderedJsonArray::writeCompact(QByteArray& out) const
{
    out += '[';
    bool first = true;
    for (const OrderedJsonValue& element : m_elements) {
        if (!first)
            out += ',';
        first = false;
        element.writeCompact(out);
    }
    out += ']';
}

QByteArray OrderedJsonArray::toCompactJson() const
{
    QByteArray out;
    writeCompact(out);
    return out;
}

// Objects inside `value` come out in QJsonObject's key order; insertion order is kept only by
// OrderedJsonObject.
QByteArray toCompactJson(const QJsonValue& value)
{
    QByteArray out;
    writeJsonValue(out, value);
    return out;
}

// Uses the same escaping as keys and string values above, so the bytes match theirs; an empty text
// gives just the two quotes.
QByteArray jsonStringLiteral(const QString& text)
{
    QByteArray out;
    writeString(out, text);
    return out;
}

} // namespace velorune
