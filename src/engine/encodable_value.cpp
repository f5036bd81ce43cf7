/*
 * Orders, compares and converts message values between the codec's variant and QVariant. Both
 * operators rest on compareValues, which recurses through lists and maps, and std::map relies on
 * that order to keep EncodableMap keys sorted and unique. toVariant and fromVariant likewise call
 * themselves for nested content. A trip to QVariant and back keeps scalars, strings and byte
 * arrays, but typed number lists return as plain lists, floats as doubles and map keys as strings.
 * fromVariant throws on what it cannot represent, and nested conversions let that exception pass
 * to the caller.
 */
#include "engine/encodable_value.h"

#include <QAssociativeIterable>
#include <QJSValue>
#include <QLoggingCategory>
#include <QSequentialIterable>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace velorune::engine {
namespace {

Q_LOGGING_CATEGORY(lcValue, "velorune.engine.value")

template <typename T> int compareScalar(const T& a, const T& b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Weak order on floating point: NaN after everything and equal to itself,
// -0.0 equal to 0.0. Keeps map keys and == consistent.
template <typename F> int compareFloat(F a, F b)
{
    // NaN is settled before compareScalar, where neither side would be less and NaN would equal
    // every number: 1 and 2 would both equal NaN yet differ, which breaks the ordering std::map
    // needs.
    const bool aNan = std::isnan(a);
    const bool bNan = std::isnan(b);
    if (aNan || bNan)
        return aNan == bNan ? 0 : (aNan ? 1 : -1);
    return compareScalar(a, b);
}

// Declared early because compareMaps and compareValues call each other.
int compareValues(const EncodableValue& a, const EncodableValue& b);

template <typename List, typename Compare> int compareLists(const List& a, const List& b, Compare compare)
{
    // The first differing item decides, and length counts only when one list is a prefix of the
    // other: [1, 2] comes before [1, 2, 0], but [1, 3] comes after [1, 2, 9].
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (const int c = compare(a.at(i), b.at(i)))
            return c;
    }
    return compareScalar(a.size(), b.size());
}

int compareMaps(const EncodableMap& a, const EncodableMap& b)
{
    // Both maps iterate in key order, so equal maps line up pair by pair however they were filled.
    // A pair's key is compared before its value, and the smaller map comes first when all shared
    // pairs match.
    auto ia = a.begin();
    auto ib = b.begin();
    for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
        if (const int c = compareValues(ia->first, ib->first))
            return c;
        if (const int c = compareValues(ia->second, ib->second))
            return c;
    }
    return compareScalar(a.size(), b.size());
}

int compareValues(const EncodableValue& a, const EncodableValue& b)
{
    // Past this check both sides hold the same alternative, which makes each dereference of b.get
    // below valid. It also places an int32 of 5 before an int64 of 3, and never equal to an int64
    // of 5.
    if (a.index() != b.index())
        return compareScalar(a.index(), b.index());
    if (const auto* x = a.get<bool>())
        return compareScalar(*x, *b.get<bool>());
    if (const auto* x = a.get<std::int32_t>())
        return compareScalar(*x, *b.get<std::int32_t>());
    if (const auto* x = a.get<std::int64_t>())
        return compareScalar(*x, *b.get<std::int64_t>());
    if (const auto* x = a.get<double>())
        return compareFloat(*x, *b.get<double>());
    // The comparison goes by code units, not by locale, so map order does not change with the
    // user's language. The result is cut down to -1, 0 or 1 like the other branches.
    if (const auto* x = a.get<QString>()) {
        const int c = x->compare(*b.get<QString>(), Qt::CaseSensitive);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (const auto* x = a.get<QByteArray>()) {
        const int c = x->compare(*b.get<QByteArray>());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (const auto* x = a.get<QList<std::int32_t>>())
        return compareLists(*x, *b.get<QList<std::int32_t>>(), compareScalar<std::int32_t>);
    if (const auto* x = a.get<QList<std::int64_t>>())
        return compareLists(*x, *b.get<QList<std::int64_t>>(), compareScalar<std::int64_t>);
    if (const auto* x = a.get<QList<double>>())
        return compareLists(*x, *b.get<QList<double>>(), compareFloat<double>);
    if (const auto* x = a.get<EncodableList>())
        return compareLists(*x, *b.get<EncodableList>(), compareValues);
    if (const auto* x = a.get<EncodableMap>())
        return compareMaps(*x, *b.get<EncodableMap>());
    if (const auto* x = a.get<QList<float>>())
        return compareLists(*x, *b.get<QList<float>>(), compareFloat<float>);
    return 0;  // both null
}

template <typename T> QVariantList numbersToVariant(const QList<T>& list)
{
    QVariantList out;
    out.reserve(list.size());
    for (const T& item : list) {
        // std::int64_t may be long or long long depending on the platform; the cast gives a
        // LongLong variant on all of them, the same type toVariant uses for a single int64.
        if constexpr (std::is_same_v<T, std::int64_t>)
            out.append(QVariant::fromValue(qlonglong(item)));
        else if constexpr (std::is_same_v<T, float>)
            out.append(QVariant(double(item)));
        else
            out.append(QVariant(item));
    }
    return out;
}

// The text form of a map key that is not a string; empty when it has none.
std::optional<QString> keyText(const EncodableValue& key)
{
    if (const auto* s = key.get<QString>())
        return *s;
    if (const auto n = key.integer())
        return QString::number(*n);
    if (const auto* b = key.get<bool>())
        return *b ? QStringLiteral("true") : QStringLiteral("false");
    // 17 significant digits keep distinct finite doubles apart as text: 0.1 becomes
    // "0.10000000000000001", while 1.0 is plain "1".
    if (const auto* d = key.get<double>())
        return QString::number(*d, 'g', std::numeric_limits<double>::max_digits10);
    return std::nullopt;
}

EncodableMap mapFromVariant(const QVariantMap& map)
{
    EncodableMap out;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        out.emplace(EncodableValue(it.key()), EncodableValue::fromVariant(it.value()));
    return out;
}

// The hash iterates in no fixed order, but the resulting map sorts its keys, so equal hashes give
// equal maps.
EncodableMap mapFromVariant(const QVariantHash& hash)
{
    EncodableMap out;
    for (auto it = hash.cbegin(); it != hash.cend(); ++it)
        out.emplace(EncodableValue(it.key()), EncodableValue::fromVariant(it.value()));
    return out;
}

EncodableList listFromVariant(const QVariantList& list)
{
    EncodableList out;
    out.reserve(list.size());
    for (const QVariant& item : list)
        out.append(EncodableValue::fromVariant(item));
    return out;
}

} // namespace

// std::map reaches this through std::less for every EncodableMap lookup and insertion, so a change
// to the order affects which keys count as duplicates.
bool operator<(const EncodableValue& a, const EncodableValue& b)
{
    return compareValues(a, b) < 0;
}

bool operator==(const EncodableValue& a, const EncodableValue& b)
{
    return compareValues(a, b) == 0;
}

std::optional<std::int64_t> EncodableValue::integer() const
{
    if (const auto* x = get<std::int32_t>())
        return *x;
    if (const auto* x = get<std::int64_t>())
        return *x;
    return std::nullopt;
}

QVariant EncodableValue::toVariant() const
{
    // The case numbers are positions in EncodableVariant's list of alternatives. Inserting or
    // moving an alternative there shifts them, and the cases must follow.
    switch (index()) {
    case 0:
        return {};
    case 1:
        return QVariant(*get<bool>());
    case 2:
        return QVariant(int(*get<std::int32_t>()));
    case 3:
        return QVariant::fromValue(qlonglong(*get<std::int64_t>()));
    case 4:
        return QVariant(*get<double>());
    case 5:
        return QVariant(*get<QString>());
    case 6:
        return QVariant(*get<QByteArray>());
    case 7:
        return numbersToVariant(*get<QList<std::int32_t>>());
    case 8:
        return numbersToVariant(*get<QList<std::int64_t>>());
    case 9:
        return numbersToVariant(*get<QList<double>>());
    case 10: {
        QVariantList out;
        const auto& list = *get<EncodableList>();
        out.reserve(list.size());
        for (const EncodableValue& item : list)
            out.append(item.toVariant());
        return out;
    }
    case 11: {
        QVariantMap out;
        for (const auto& [key, value] : *get<EncodableMap>()) {
            // Different keys can share one text: an int32 1 and the string "1" both give "1".
            // Insert replaces, so the string's value stays, as strings sort after integers.
            const auto text = keyText(key);
            if (!text) {
                qCWarning(lcValue) << "a map key without a text form was left out";
                continue;
            }
            out.insert(*text, value.toVariant());
        }
        return out;
    }
    case 12:
        return numbersToVariant(*get<QList<float>>());
    }
    return {};
}

EncodableValue EncodableValue::fromVariant(const QVariant& value)
{
    // Only an invalid or nullptr variant becomes null here; a variant holding a null QString goes
    // on to the switch and becomes an empty string.
    if (!value.isValid() || value.typeId() == QMetaType::Nullptr)
        return {};
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return std::int32_t(value.toInt());
    // Unsigned 32-bit values need the wider type: 4294967295 does not fit an int32. A small value
    // such as 5 is still sent as an int64, since the type decides the width, not the number.
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return std::int64_t(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong n = value.toULongLong();
        // Checked before the cast, which would turn 9223372036854775808 into a negative number.
        if (n > qulonglong(std::numeric_limits<std::int64_t>::max()))
            throw std::invalid_argument("an unsigned integer above the 64-bit signed range cannot be sent on a channel");
        return std::int64_t(n);
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QChar:
        return QString(value.toChar());
    case QMetaType::QByteArray:
        return value.toByteArray();
    case QMetaType::QStringList: {
        EncodableList out;
        for (const QString& s : value.toStringList())
            out.append(s);
        return out;
    }
    case QMetaType::QVariantList:
        return listFromVariant(value.toList());
    case QMetaType::QVariantMap:
        return mapFromVariant(value.toMap());
    case QMetaType::QVariantHash:
        return mapFromVariant(value.toHash());
    default:
        break;
    }
    // QJSValue's type id comes from a function call at run time, so it is tested here instead of
    // in a case label. The unwrapped content then runs through the whole conversion again.
    if (value.typeId() == qMetaTypeId<QJSValue>()) {
        const QJSValue js = value.value<QJSValue>();
        if (js.isNull() || js.isUndefined())
            return {};
        return fromVariant(js.toVariant());
    }
    // Other registered containers (QList<int>, QMap<QString, T>, ...).
    if (QMetaType::canView(value.metaType(), QMetaType::fromType<QSequentialIterable>()))
        return listFromVariant(value.toList());
    if (QMetaType::canView(value.metaType(), QMetaType::fromType<QAssociativeIterable>()))
        return mapFromVariant(value.toMap());
    // One unsupported item inside a list or map ends the entire conversion, with no partial
    // result. The fallback name avoids building a string from a null type name.
    throw std::invalid_argument(std::string("a value of type ") + (value.typeName() ? value.typeName() : "unknown")
                                + " cannot be sent on a channel");
}

} // namespace velorune::engine
