#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <map>
#include <optional>
#include <variant>

namespace velorune::engine {

class EncodableValue;
using EncodableList = QList<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue>;

// One value of the standard message codec. The alternatives keep the wire
// types apart (an int32 is not an int64, an int list is not a list of ints).
using EncodableVariant = std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, QString,
                                      QByteArray, QList<std::int32_t>, QList<std::int64_t>, QList<double>,
                                      EncodableList, EncodableMap, QList<float>>;

class EncodableValue : public EncodableVariant {
public:
    using EncodableVariant::EncodableVariant;
    using EncodableVariant::operator=;
    EncodableValue() = default;
    EncodableValue(const char* text) : EncodableVariant(QString::fromUtf8(text)) {}
    EncodableValue(const QLatin1String& text) : EncodableVariant(QString(text)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(*this); }
    template <typename T> bool is() const { return std::holds_alternative<T>(*this); }
    template <typename T> const T* get() const { return std::get_if<T>(this); }

    // Either integer width as a 64-bit value; none for anything else.
    std::optional<std::int64_t> integer() const;

    // Bridges for the app side, which works with QVariant and QML values.
    // Typed number lists become plain lists of numbers; map keys that are not
    // text use their text form (a null, list or map key is left out).
    QVariant toVariant() const;
    // Throws std::invalid_argument for a type the codec has no form for.
    static EncodableValue fromVariant(const QVariant& value);

    // A total order: by alternative first, then by value. Doubles follow the
    // weak order (-0.0 equals 0.0, every NaN equals every other NaN), so NaN
    // keys stay usable in maps; == agrees with <.
    friend bool operator<(const EncodableValue& a, const EncodableValue& b);
    friend bool operator==(const EncodableValue& a, const EncodableValue& b);
};

} // namespace velorune::engine
