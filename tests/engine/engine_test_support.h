/*
 * Gives the engine tests a way to print a value, compare two values with a useful failure message,
 * and wait for an asynchronous channel reply. The comparison macro stores both sides first, then
 * tests them with the value type's own equality and prints both on a mismatch. It rests on
 * QVERIFY2, which returns from the calling function on failure, so it belongs directly in a test
 * function returning void.
 */
#pragma once

// Small helpers shared by the engine tests.

#include "engine/method_channel.h"

#include <QStringList>
#include <QTest>
#include <memory>
#include <optional>

// Lets test tables carry these values as columns. The macro must stand at global scope, so it
// comes before the namespace opens.
Q_DECLARE_METATYPE(velorune::engine::EncodableValue)

namespace velorune::engine::testing {

// A readable form of a value for failure messages; keeps the wire types apart.
inline QString describe(const EncodableValue& value)
{
    // The type name in front keeps packed lists apart from general ones: int32s[1, 2] against
    // [int32(1), int32(2)].
    auto numbers = [](const auto& list, const char* type) {
        QStringList parts;
        for (const auto& n : list)
            parts.append(QString::number(n));
        return QStringLiteral("%1[%2]").arg(QLatin1String(type), parts.join(QLatin1String(", ")));
    };
    // The numbers are positions in the value's list of alternatives. Each case dereferences the
    // pointer for its own type unchecked, so a change to that list must be matched here.
    switch (value.index()) {
    case 0:
        return QStringLiteral("null");
    case 1:
        return *value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case 2:
        return QStringLiteral("int32(%1)").arg(*value.get<std::int32_t>());
    case 3:
        return QStringLiteral("int64(%1)").arg(*value.get<std::int64_t>());
    case 4:
        // Seventeen significant digits tell any two different finite doubles apart; 0.1 prints as
        // 0.10000000000000001.
        return QStringLiteral("double(%1)").arg(*value.get<double>(), 0, 'g', 17);
    case 5:
        return QLatin1Char('"') + *value.get<QString>() + QLatin1Char('"');
    case 6:
        return QStringLiteral("bytes(%1)").arg(QString::fromLatin1(value.get<QByteArray>()->toHex()));
    case 7:
        return numbers(*value.get<QList<std::int32_t>>(), "int32s");
    case 8:
        return numbers(*value.get<QList<std::int64_t>>(), "int64s");
    case 9:
        return numbers(*value.get<QList<double>>(), "float64s");
    case 10: {
        QStringList parts;
        // Items go through this same function, so nested lists and maps print to their full depth.
        for (const auto& item : *value.get<EncodableList>())
            parts.append(describe(item));
        return QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
    }
    case 11: {
        QStringList parts;
        for (const auto& [k, v] : *value.get<EncodableMap>())
            parts.append(describe(k) + QLatin1String(": ") + describe(v));
        return QLatin1Char('{') + parts.join(QLatin1String(", ")) + QLatin1Char('}');
    }
    case 12:
        return numbers(*value.get<QList<float>>(), "float32s");
    }
    return QStringLiteral("?");
}

// Evaluates each side once.
#define VELORUNE_COMPARE_VALUES(actual, expected)                                                         \
    do {                                                                                                 \
        const ::velorune::engine::EncodableValue velorune_actual_ = (actual);                            \
        const ::velorune::engine::EncodableValue velorune_expected_ = (expected);                        \
        QVERIFY2(velorune_actual_ == velorune_expected_,                                                 \
                 qPrintable(QStringLiteral("got %1, expected %2")                                        \
                                .arg(::velorune::engine::testing::describe(velorune_actual_),            \
                                     ::velorune::engine::testing::describe(velorune_expected_))));       \
    } while (false)

// Runs a channel call to its end on the event loop, with a bound.
inline std::optional<MethodResponse> awaitResponse(QCoro::Task<MethodResponse> task, int timeoutMs = 5000)
{
    // The callback holds its own share of the result, so a reply that comes after the timeout
    // still writes to live storage.
    auto out = std::make_shared<std::optional<MethodResponse>>();
    auto done = task.then([out](MethodResponse response) { *out = std::move(response); });
    (void)QTest::qWaitFor([&] { return out->has_value(); }, timeoutMs);
    // Empty when no reply came within the limit, so callers must check before reading it.
    return *out;
}

} // namespace velorune::engine::testing
