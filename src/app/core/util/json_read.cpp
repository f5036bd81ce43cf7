/*
 * Reads typed values out of QJsonValue and QJsonObject for callers that may find a field under
 * several names. The overloads taking keys pick a value with choose() and pass it to the matching
 * single-value reader. Null and missing both count as absent. The lenient readers convert what
 * they can and otherwise give none or a default, while the strict ones throw TypeError through
 * throwWrongType() when a present value has the wrong type. parseJsonValue() goes from text to a
 * value, and jsonValueText() from a value to display text.
 */
#include "core/util/json_read.h"

#include "core/util/errors.h"
#include "core/util/iso_date_time.h"
#include "core/util/text_parse.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMetaType>
#include <QStringList>
#include <QVariant>

#include <cmath>
#include <limits>

namespace velorune {

namespace {

// The key is kept beside the value so that a strict reader can name the field in its error.
struct Chosen {
    QString key;
    QJsonValue value{QJsonValue::Undefined}; // when no key is present
};

// Keys are tried in the caller's order and a null does not stop the search: for {"a": null, "b":
// 3} with keys a, b the result is b's 3. A present value of the wrong type does stop it, even if a
// later key would fit.
Chosen choose(const QJsonObject& object, JsonKeys keys)
{
    for (const QAnyStringView key : keys) {
        const QString name = key.toString();
        const QJsonValue value = object.value(name);
        if (!value.isNull() && !value.isUndefined())
            return {name, value};
    }
    return {};
}

QString jsonTypeName(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

// Gives texts such as: Expected a string for "id" but found a number. An empty field leaves out
// the "for" part.
[[noreturn]] void throwWrongType(const QJsonValue& value, QStringView field, const char* expected)
{
    const QString where = field.isEmpty() ? QString() : QStringLiteral(" for \"%1\"").arg(field);
    throw TypeError(QStringLiteral("Expected %1%2 but found %3")
                        .arg(QLatin1StringView(expected), where, jsonTypeName(value)));
}

// Drops the fraction toward zero (2.9 gives 2, -2.9 gives -2) and clamps to the qint64 range,
// because casting a double outside that range is undefined behaviour.
qint64 truncateToInt(double value)
{
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (std::isnan(value))
        return 0;
    // The upper test includes equality since 2^63 itself is one past the largest qint64, while
    // -2^63 is exactly the smallest and may be cast.
    if (value >= limit)
        return std::numeric_limits<qint64>::max();
    if (value < -limit)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(std::trunc(value));
}

qint64 numberToInt(const QJsonValue& value)
{
    // Integers skip the double, which is exact only up to 2^53: 9007199254740993 would come back
    // as 9007199254740992.
    if (isJsonInt(value))
        return value.toInteger();
    return truncateToInt(value.toDouble());
}

} // namespace

// When the keys hold nothing but nulls the result is none, not a JSON null.
std::optional<QJsonValue> firstPresent(const QJsonObject& object, JsonKeys keys)
{
    Chosen chosen = choose(object, keys);
    if (chosen.value.isUndefined())
        return std::nullopt;
    return chosen.value;
}

bool isJsonInt(const QJsonValue& value)
{
    // QJsonValue reports integers and fractions alike as Double; only the variant's type tells
    // which one is stored.
    return value.isDouble() && value.toVariant().typeId() == QMetaType::LongLong;
}

// Recursive text for display, not JSON: strings get no quotes or escapes, so {"a": [1, "x"]} gives
// {a: [1, x]} and cannot be parsed back reliably.
QString jsonValueText(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        if (isJsonInt(value))
            return QString::number(value.toInteger());
        return doubleText(value.toDouble());
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array: {
        QStringList parts;
        for (const QJsonValue element : value.toArray())
            parts.append(jsonValueText(element));
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case QJsonValue::Object: {
        QStringList parts;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            parts.append(it.key() + QStringLiteral(": ") + jsonValueText(it.value()));
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    }
    return QStringLiteral("null");
}

std::optional<QString> readText(const QJsonValue& value)
{
    // Tested here because jsonValueText() would turn an absent value into the word "null".
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    return jsonValueText(value);
}

std::optional<QString> readText(const QJsonObject& object, JsonKeys keys)
{
    return readText(choose(object, keys).value);
}

std::optional<QString> readString(const QJsonValue& value, QStringView field)
{
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    if (!value.isString())
        throwWrongType(value, field, "a string");
    return value.toString();
}

std::optional<QString> readString(const QJsonObject& object, JsonKeys keys)
{
    const Chosen chosen = choose(object, keys);
    // The key is empty only when the value is undefined, and that returns none before any error
    // text is built.
    return readString(chosen.value, chosen.key);
}

std::optional<QString> readStringValue(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<QString> readNonBlankString(const QJsonValue& value)
{
    // Blankness only decides whether there is a result; the text is returned with its surrounding
    // blanks.
    if (!value.isString() || isBlank(value.toString()))
        return std::nullopt;
    return value.toString();
}

// Numbers are truncated and strings go through parseIntText(); booleans, arrays and objects give
// none.
std::optional<qint64> readInt(const QJsonValue& value)
{
    if (value.isDouble())
        return numberToInt(value);
    if (value.isString())
        return parseIntText(value.toString());
    return std::nullopt;
}

std::optional<qint64> readInt(const QJsonObject& object, JsonKeys keys)
{
    return readInt(choose(object, keys).value);
}

// Strict about the type, not about fractions: 2.9 is accepted as 2. readExactInt() throws for it
// instead.
std::optional<qint64> readStrictInt(const QJsonValue& value, QStringView field)
{
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    if (!value.isDouble())
        throwWrongType(value, field, "a number");
    return numberToInt(value);
}

std::optional<qint64> readExactInt(const QJsonValue& value, QStringView field)
{
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    // Refuses strings and fractional numbers alike, so nothing is rounded on the way.
    if (!isJsonInt(value))
        throwWrongType(value, field, "an integer");
    return value.toInteger();
}

std::optional<QJsonObject> readStrictObject(const QJsonValue& value, QStringView field)
{
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    if (!value.isObject())
        throwWrongType(value, field, "an object");
    return value.toObject();
}

std::optional<QJsonArray> readStrictArray(const QJsonValue& value, QStringView field)
{
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    if (!value.isArray())
        throwWrongType(value, field, "an array");
    return value.toArray();
}

std::optional<qint64> readStrictInt(const QJsonObject& object, JsonKeys keys)
{
    const Chosen chosen = choose(object, keys);
    return readStrictInt(chosen.value, chosen.key);
}

std::optional<bool> readStrictBool(const QJsonValue& value, QStringView field)
{
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    if (!value.isBool())
        throwWrongType(value, field, "a boolean");
    return value.toBool();
}

std::optional<bool> readStrictBool(const QJsonObject& object, JsonKeys keys)
{
    const Chosen chosen = choose(object, keys);
    return readStrictBool(chosen.value, chosen.key);
}

std::optional<double> readStrictDouble(const QJsonValue& value, QStringView field)
{
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    if (!value.isDouble())
        throwWrongType(value, field, "a number");
    return value.toDouble();
}

std::optional<double> readStrictDouble(const QJsonObject& object, JsonKeys keys)
{
    const Chosen chosen = choose(object, keys);
    return readStrictDouble(chosen.value, chosen.key);
}

void checkStrictNumber(const QJsonObject& object, JsonKeys keys)
{
    const Chosen chosen = choose(object, keys);
    // Called only for its TypeError; the number is dropped, and an absent field passes.
    readStrictDouble(chosen.value, chosen.key);
}

QList<QJsonObject> readObjectList(const QJsonValue& value, QStringView field)
{
    QList<QJsonObject> objects;
    const std::optional<QJsonArray> array = readStrictArray(value, field);
    if (!array)
        return objects;
    objects.reserve(array->size());
    for (const QJsonValue element : *array) {
        // Elements that are not objects are skipped without an error, so the result can be shorter
        // than the array: [{}, 1, {}] gives two. A value that is present but not an array still
        // throws.
        if (element.isObject())
            objects.append(element.toObject());
    }
    return objects;
}

QStringList readTextList(const QJsonValue& value, QStringView field)
{
    QStringList texts;
    const std::optional<QJsonArray> array = readStrictArray(value, field);
    if (!array)
        return texts;
    texts.reserve(array->size());
    // Each element yields one text, a null becoming "null", so positions match those in the array.
    for (const QJsonValue element : *array)
        texts.append(jsonValueText(element));
    return texts;
}

QJsonObject readNestedObject(const QJsonValue& value, QStringView field)
{
    // Absent gives an empty object, but a value of another type still throws.
    return readStrictObject(value, field).value_or(QJsonObject());
}

qint64 readCount(const QJsonObject& object, JsonKeys keys)
{
    // Zero stands for both a missing and an unreadable count; a negative number is passed on
    // unchanged.
    return readInt(object, keys).value_or(0);
}

std::optional<double> readDouble(const QJsonValue& value)
{
    if (value.isDouble())
        return value.toDouble();
    if (value.isString())
        return parseDoubleText(value.toString());
    return std::nullopt;
}

std::optional<double> readDouble(const QJsonObject& object, JsonKeys keys)
{
    return readDouble(choose(object, keys).value);
}

// Accepts a boolean or the word "true" in any letter case. Numbers do not count, so 1 gives false.
bool readFlag(const QJsonValue& value)
{
    if (value.isBool())
        return value.toBool();
    if (value.isString())
        return value.toString().toLower() == QStringLiteral("true");
    return false;
}

// Unlike readFlag(), the string "true" gives false here.
bool isJsonTrue(const QJsonValue& value)
{
    return value.isBool() && value.toBool();
}

std::optional<QDateTime> readDateTime(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    // Trimming first is the sole difference from readUntrimmedDateTime(), where a leading blank
    // makes the ISO pattern fail.
    return readUntrimmedDateTime(QJsonValue(trimText(value.toString())));
}

std::optional<QDateTime> readDateTime(const QJsonObject& object, JsonKeys keys)
{
    return readDateTime(choose(object, keys).value);
}

std::optional<QDateTime> readUntrimmedDateTime(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    if (trimTextView(text).isEmpty())
        return std::nullopt;
    return parseIsoDateTime(text);
}

std::optional<QDateTime> readUntrimmedDateTime(const QJsonObject& object, JsonKeys keys)
{
    return readUntrimmedDateTime(choose(object, keys).value);
}

std::optional<QString> readTrimmedString(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    // The view below points into this string, so it must stay a named local until the result is
    // copied out.
    const QString text = value.toString();
    const QStringView trimmed = trimTextView(text);
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed.toString();
}

std::optional<QString> readTrimmedString(const QJsonObject& object, JsonKeys keys)
{
    return readTrimmedString(choose(object, keys).value);
}

std::optional<QJsonValue> parseJsonValue(const QString& text, QString* why)
{
    // "[T]" is an array of exactly one element only when T is one JSON value.
    QJsonParseError error{};
    // The brackets let a bare scalar such as 5 be parsed as a document as well.
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + QByteArray("]"), &error);
    // The size test catches what parses without an error: "1,2" gives two elements and empty text
    // gives none.
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1) {
        if (why) {
            // The offset counts UTF-8 bytes; one is taken off for the added bracket, so parser
            // offset 4 is reported as 3, and the result never goes below 0.
            const QString reason = error.error != QJsonParseError::NoError ? error.errorString()
                                                                            : QStringLiteral("not exactly one value");
            *why = QStringLiteral("%1 (at offset %2)").arg(reason).arg(qMax(0, error.offset - 1));
        }
        return std::nullopt;
    }
    return document.array().at(0);
}

} // namespace velorune
