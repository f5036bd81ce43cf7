#pragma once

// JSON texts whose member order is fixed (hashed texts, envelopes, QR texts,
// request bodies that a peer compares byte for byte). QJsonObject sorts its
// keys; these types keep insertion order.
//
//     const QByteArray body = OrderedJsonObject{
//         {"server", serverUrl},
//         {"user", userId},
//         {"flags", OrderedJsonArray{1, 2.5, true, nullptr}},
//     }.toCompactJson();                    // {"server":"...","user":"...","flags":[1,2.5,true,null]}
//
// The compact text has no blanks; strings escape only '"', '\\', control
// characters (\b \f \n \r \t, others as \u00xx) and unpaired surrogates
// (\udxxx); "/" and every other character are written as they are (UTF-8).
// Integers are written in decimal; a double by doubleText (0.5 -> 0.5,
// 3.0 -> 3.0, 1e21 -> 1e+21); a non-finite double throws ArgumentError.
// Note that a QJsonValue holding 3.0 already is the integer 3 in Qt 6.4:
// pass a C++ double to keep a real number real.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

namespace velorune {

class OrderedJsonObject;
class OrderedJsonArray;

class OrderedJsonValue {
public:
    OrderedJsonValue() noexcept = default; // null
    OrderedJsonValue(std::nullptr_t) noexcept {}
    OrderedJsonValue(bool value) noexcept : m_value(value) {}
    template<std::integral I>
        requires(!std::same_as<I, bool> && !std::same_as<I, char>)
    OrderedJsonValue(I value) : m_value(checkedInteger(value))
    {
    }
    OrderedJsonValue(double value) noexcept : m_value(value) {}
    OrderedJsonValue(const QString& value) : m_value(value) {}
    OrderedJsonValue(const char* utf8) : m_value(QString::fromUtf8(utf8)) {}
    OrderedJsonValue(QLatin1StringView value) : m_value(QString(value)) {}
    // A QJsonValue, QJsonArray or QJsonObject is written as it is (objects in
    // QJsonObject's sorted key order); undefined is written as null.
    OrderedJsonValue(const QJsonValue& value);
    OrderedJsonValue(const QJsonArray& value) : OrderedJsonValue(QJsonValue(value)) {}
    OrderedJsonValue(const QJsonObject& value) : OrderedJsonValue(QJsonValue(value)) {}
    OrderedJsonValue(OrderedJsonObject value);
    OrderedJsonValue(OrderedJsonArray value);

    bool isNull() const noexcept { return std::holds_alternative<std::nullptr_t>(m_value); }

    // Appends the compact text of this value to `out` (UTF-8).
    void writeCompact(QByteArray& out) const;
    QByteArray toCompactJson() const;

private:
    template<std::integral I>
    static qint64 checkedInteger(I value)
    {
        if constexpr (std::is_unsigned_v<I> && sizeof(I) >= sizeof(qint64)) {
            if (value > static_cast<I>(std::numeric_limits<qint64>::max()))
                throwOutOfRange();
        }
        return static_cast<qint64>(value);
    }
    [[noreturn]] static void throwOutOfRange();

    std::variant<std::nullptr_t, bool, qint64, double, QString, QJsonValue,
                 std::shared_ptr<const OrderedJsonObject>, std::shared_ptr<const OrderedJsonArray>>
        m_value{nullptr};
};

class OrderedJsonObject {
public:
    using Member = std::pair<QString, OrderedJsonValue>;

    OrderedJsonObject() = default;
    OrderedJsonObject(std::initializer_list<Member> members);

    // Adds the member at the end; a key that is already there keeps its place
    // and takes the new value.
    OrderedJsonObject& insert(const QString& key, OrderedJsonValue value);
    bool remove(const QString& key);
    bool contains(const QString& key) const;
    // The value under `key`; null when there is none.
    OrderedJsonValue value(const QString& key) const;

    const QList<Member>& members() const noexcept { return m_members; }
    qsizetype size() const noexcept { return m_members.size(); }
    bool isEmpty() const noexcept { return m_members.isEmpty(); }

    void writeCompact(QByteArray& out) const;
    QByteArray toCompactJson() const;

private:
    QList<Member> m_members;
};

class OrderedJsonArray {
public:
    OrderedJsonArray() = default;
    // Beware: OrderedJsonArray{other} nests `other`; copy with `= other`.
    OrderedJsonArray(std::initializer_list<OrderedJsonValue> elements) : m_elements(elements) {}

    OrderedJsonArray& append(OrderedJsonValue value)
    {
        m_elements.append(std::move(value));
        return *this;
    }
    const QList<OrderedJsonValue>& elements() const noexcept { return m_elements; }
    qsizetype size() const noexcept { return m_elements.size(); }
    bool isEmpty() const noexcept { return m_elements.isEmpty(); }

    void writeCompact(QByteArray& out) const;
    QByteArray toCompactJson() const;

private:
    QList<OrderedJsonValue> m_elements;
};

// Compact text of any QJsonValue under the same rules (for texts that are
// hashed or compared, where QJsonDocument's output is not specified enough).
QByteArray toCompactJson(const QJsonValue& value);

// The compact JSON string literal of `text`, quotes included.
QByteArray jsonStringLiteral(const QString& text);

} // namespace velorune
