#pragma once

// Tolerant readers of server JSON. Every record reader goes through these, so
// that aliases, numeric text and missing values are judged one way.
//
// Aliases: a field may come under several keys (snake case, camel case, ...).
// The first key whose value is present AND NOT NULL is chosen; a missing key
// and a key holding null both count as absent and the next key is tried. The
// chosen value alone is converted: when it does not convert, the field is
// absent even if a later alias holds a usable value.
//
//     const auto rate = readInt(json, {"sampleRateHz", "sample_rate", "sample_rate_hz"});
//     const auto title = readString(json, {"title"}).value_or(QStringLiteral("Untitled track"));
//
// Numbers: Qt 6.4 stores every integral number of a parsed JSON text as an
// integer ("7", "7.0" and "7e0" all read as the integer 7); a QJsonValue
// cannot hold an integral double. Doubles are only the non-integral numbers
// and those beyond the 64-bit range. isJsonInt tells the two apart.

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QAnyStringView>

#include <initializer_list>
#include <optional>

namespace velorune {

using JsonKeys = std::initializer_list<QAnyStringView>;

// The value of the first key that is present and not null; none when all are
// missing or null.
std::optional<QJsonValue> firstPresent(const QJsonObject& object, JsonKeys keys);

// True for a JSON number that is an integer (see the note on numbers above).
bool isJsonInt(const QJsonValue& value);

// The text form of a value: a string as it is; an integer in decimal; a double
// by doubleText (7.5 -> "7.5", 1e20 -> "100000000000000000000.0"); true/false ->
// "true"/"false"; null and undefined -> "null"; an array as "[a, b]" and an
// object as "{k: v}" with the elements in their text form (object members
// in QJsonObject's key order).
QString jsonValueText(const QJsonValue& value);

// Text of a value: none for null and undefined; otherwise jsonValueText
// (a string unchanged, the number 42 -> "42").
std::optional<QString> readText(const QJsonValue& value);
std::optional<QString> readText(const QJsonObject& object, JsonKeys keys);

// A value that must be a string: a string unchanged; none for null and
// undefined; any other type throws TypeError naming `field` (may be empty).
std::optional<QString> readString(const QJsonValue& value, QStringView field = {});
std::optional<QString> readString(const QJsonObject& object, JsonKeys keys);

// A string value unchanged; none for every other type (no error).
std::optional<QString> readStringValue(const QJsonValue& value);
// A string value with more than blanks, unchanged; none otherwise.
std::optional<QString> readNonBlankString(const QJsonValue& value);

// Tolerant integer: a JSON integer unchanged; a double truncated toward zero
// (215.7 -> 215; saturated at the 64-bit range); a string by parseIntText
// (blanks around it ignored; "12.5", "2.0", "" -> none); anything else none.
std::optional<qint64> readInt(const QJsonValue& value);
std::optional<qint64> readInt(const QJsonObject& object, JsonKeys keys);

// Strict number as an integer: a number truncated toward zero as readInt does;
// none for null and undefined; any other type (text, bool, ...) throws
// TypeError naming `field`.
std::optional<qint64> readStrictInt(const QJsonValue& value, QStringView field = {});
std::optional<qint64> readStrictInt(const QJsonObject& object, JsonKeys keys);

// A value that must be a boolean: true or false unchanged; none for null and
// undefined; any other type (text "true", 1, ...) throws TypeError naming
// `field`.
std::optional<bool> readStrictBool(const QJsonValue& value, QStringView field = {});
std::optional<bool> readStrictBool(const QJsonObject& object, JsonKeys keys);

// Exact integer: as readStrictInt, but only a JSON integer passes; a number
// with a fraction or beyond the 64-bit range throws TypeError too.
std::optional<qint64> readExactInt(const QJsonValue& value, QStringView field = {});

// Strict nested values: an object (an array) unchanged; none for null and
// undefined; any other value throws TypeError naming `field`.
std::optional<QJsonObject> readStrictObject(const QJsonValue& value, QStringView field = {});
std::optional<QJsonArray> readStrictArray(const QJsonValue& value, QStringView field = {});

// Strict real: any number as a double; none for null and undefined; any
// other type throws TypeError naming `field`.
std::optional<double> readStrictDouble(const QJsonValue& value, QStringView field = {});
std::optional<double> readStrictDouble(const QJsonObject& object, JsonKeys keys);

// A key read only to be type-checked: throws TypeError when the first present
// key holds anything but a number.
void checkStrictNumber(const QJsonObject& object, JsonKeys keys);

// A strict list of objects: none, null and an empty list give an empty list;
// elements that are not objects are skipped; a value that is not a list
// throws TypeError naming `field`.
QList<QJsonObject> readObjectList(const QJsonValue& value, QStringView field = {});

// A strict list of texts: each element in its text form (jsonValueText);
// none and null give an empty list; a value that is not a list throws
// TypeError naming `field`.
QStringList readTextList(const QJsonValue& value, QStringView field = {});

// A nested object read with its defaults: none and null give an empty
// object; a value that is not an object throws TypeError naming `field`.
QJsonObject readNestedObject(const QJsonValue& value, QStringView field = {});

// A count: readInt of the first present key; 0 when that gives none.
qint64 readCount(const QJsonObject& object, JsonKeys keys);

// Tolerant real: a JSON number; a string by parseDoubleText; anything else
// none.
std::optional<double> readDouble(const QJsonValue& value);
std::optional<double> readDouble(const QJsonObject& object, JsonKeys keys);

// Flag: a bool unchanged; a string is true when its lower-cased form is
// exactly "true" (not trimmed); anything else false.
bool readFlag(const QJsonValue& value);

// True only for the JSON value true.
bool isJsonTrue(const QJsonValue& value);

// Tolerant date-time: a string that is not blank is trimmed and parsed by
// parseIsoDateTime; anything else, or text that does not parse, gives none.
std::optional<QDateTime> readDateTime(const QJsonValue& value);
std::optional<QDateTime> readDateTime(const QJsonObject& object, JsonKeys keys);

// Instant: a string that is not blank is parsed as it is (not trimmed) by
// parseIsoDateTime; anything else, or text that does not parse, gives none.
std::optional<QDateTime> readUntrimmedDateTime(const QJsonValue& value);
std::optional<QDateTime> readUntrimmedDateTime(const QJsonObject& object, JsonKeys keys);

// Error text: a string, trimmed; none when that leaves nothing or the value
// is not a string.
std::optional<QString> readTrimmedString(const QJsonValue& value);
std::optional<QString> readTrimmedString(const QJsonObject& object, JsonKeys keys);

// The one JSON value that is the whole text: an object, an array or a scalar
// alike (QJsonDocument takes only the first two). None when the text is not
// exactly one JSON value; `why` then says what the parser found wrong.
std::optional<QJsonValue> parseJsonValue(const QString& text, QString* why = nullptr);

} // namespace velorune
