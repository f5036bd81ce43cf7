/*
 * Checks the engine's tagged value type from three sides: its ordering and equality, its integer
 * reads, and its conversion to and from QVariant. Ordering and equality are tested together
 * because values serve as map keys, where lookups need the two to agree. The conversion tests feed
 * in variants, including one made from a JavaScript object, and compare the results with values
 * built by hand. Conversions out are checked separately where the way back loses the original
 * type. Input that has no matching form must throw rather than turn into something else.
 */
#include "engine_test_support.h"
#include "support/test_registry.h"

#include "engine/encodable_value.h"

#include <QDateTime>
#include <QJSEngine>
#include <QTest>
#include <cmath>
#include <limits>

using namespace velorune::engine;

class EncodableValueTest : public QObject {
    Q_OBJECT

private slots:
    // In each row the left value must sort strictly before the right one; the test also checks the
    // reverse direction, so a row never needs a mirrored twin.
    void ordersByAlternativeThenValue_data()
    {
        QTest::addColumn<EncodableValue>("lower");
        QTest::addColumn<EncodableValue>("higher");

        QTest::newRow("null before bool") << EncodableValue() << EncodableValue(false);
        QTest::newRow("false before true") << EncodableValue(false) << EncodableValue(true);
        // The kind of value is compared before its content, so an int32 of 100 still sorts below
        // an int64 of 1.
        QTest::newRow("any int32 before any int64") << EncodableValue(std::int32_t(100)) << EncodableValue(std::int64_t(1));
        QTest::newRow("int32 by value") << EncodableValue(std::int32_t(-5)) << EncodableValue(std::int32_t(3));
        QTest::newRow("int64 by value") << EncodableValue(std::int64_t(-5)) << EncodableValue(std::int64_t(3));
        QTest::newRow("doubles by value") << EncodableValue(-1.5) << EncodableValue(0.5);
        // Built-in comparison with NaN is false in both directions, which would make it unusable
        // as a sorted key. Here it gets a fixed place after infinity.
        QTest::newRow("NaN after infinity") << EncodableValue(std::numeric_limits<double>::infinity())
                                            << EncodableValue(std::numeric_limits<double>::quiet_NaN());
        // Code units decide, not alphabetical order: B is 0x42 and a is 0x61.
        QTest::newRow("strings by code unit") << EncodableValue("B") << EncodableValue("a");
        QTest::newRow("string prefix first") << EncodableValue("ab") << EncodableValue("abc");
        QTest::newRow("bytes by value") << EncodableValue(QByteArray("\x01", 1)) << EncodableValue(QByteArray("\x02", 1));
        // The first differing element settles it: 1 is below 2, so the 9 is not decisive even
        // though the second list is shorter.
        QTest::newRow("lists element by element") << EncodableValue(EncodableList{std::int32_t(1), std::int32_t(9)})
                                                  << EncodableValue(EncodableList{std::int32_t(2)});
        // The braces add a null element, so the lists share their first element and only the
        // length differs.
        QTest::newRow("shorter list first") << EncodableValue(EncodableList{"a"}) << EncodableValue(EncodableList{"a", {}});
        QTest::newRow("maps by entries") << EncodableValue(EncodableMap{{"a", std::int32_t(1)}})
                                         << EncodableValue(EncodableMap{{"a", std::int32_t(2)}});
        // 9 against 0 would sort the other way by content; the element type of the list decides
        // first.
        QTest::newRow("int list before float32 list") << EncodableValue(QList<std::int32_t>{9})
                                                      << EncodableValue(QList<float>{0.f});
    }

    void ordersByAlternativeThenValue()
    {
        QFETCH(EncodableValue, lower);
        QFETCH(EncodableValue, higher);
        // The checks cover strict ordering: one direction holds, the reverse does not, the two are
        // unequal, and a value is neither below itself nor different from its copy.
        QVERIFY(lower < higher);
        QVERIFY(!(higher < lower));
        QVERIFY(!(lower == higher));
        QVERIFY(!(lower < lower));
        QVERIFY(lower == EncodableValue(lower));
    }

    void equalityAgreesWithOrder()
    {
        // The width is part of the value.
        QVERIFY(!(EncodableValue(std::int32_t(1)) == EncodableValue(std::int64_t(1))));
        // -0.0 and 0.0 are one key; NaN equals NaN, so it can be found again in a map.
        QVERIFY(EncodableValue(-0.0) == EncodableValue(0.0));
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QVERIFY(EncodableValue(nan) == EncodableValue(nan));

        // The two keys with the number 1 differ in width, so they must not merge. The lookups
        // below then find the right one by width, and find NaN at all.
        EncodableMap map{{std::int32_t(1), "int32"}, {std::int64_t(1), "int64"}, {nan, "nan"}};
        QCOMPARE(map.size(), std::size_t(3));
        VELORUNE_COMPARE_VALUES(map.at(std::int64_t(1)), EncodableValue("int64"));
        VELORUNE_COMPARE_VALUES(map.at(nan), EncodableValue("nan"));
    }

    void integerReadsEitherWidth()
    {
        QCOMPARE(EncodableValue(std::int32_t(-3)).integer(), std::optional<std::int64_t>(-3));
        // 2 to the power 40 does not fit in 32 bits, so a read that narrowed on the way would fail
        // here.
        QCOMPARE(EncodableValue(std::int64_t(1) << 40).integer(), std::optional<std::int64_t>(std::int64_t(1) << 40));
        // A whole-numbered double is still not an integer, and text is not parsed; both give an
        // empty optional.
        QCOMPARE(EncodableValue(3.0).integer(), std::nullopt);
        QCOMPARE(EncodableValue("3").integer(), std::nullopt);
    }

    void bridgesToVariant_data()
    {
        QTest::addColumn<QVariant>("variant");
        QTest::addColumn<EncodableValue>("value");
        QTest::addColumn<bool>("roundTrips");  // value -> variant -> value gives the value back

        QTest::newRow("invalid") << QVariant() << EncodableValue() << true;
        // Null converts back to an invalid QVariant, not to one holding a nullptr, so only the
        // forward direction is compared.
        QTest::newRow("nullptr") << QVariant::fromValue(nullptr) << EncodableValue() << false;
        QTest::newRow("bool") << QVariant(true) << EncodableValue(true) << true;
        QTest::newRow("int") << QVariant(-7) << EncodableValue(std::int32_t(-7)) << true;
        // The width follows the variant's type, not the size of the number: 7 would fit in 32 bits
        // but stays 64-bit.
        QTest::newRow("qlonglong stays 64-bit") << QVariant::fromValue(qlonglong(7)) << EncodableValue(std::int64_t(7))
                                                << true;
        // 4000000000 is above the int32 maximum of 2147483647, so an unsigned int widens to int64.
        // Its way back yields a signed 64-bit variant, hence no round trip.
        QTest::newRow("uint") << QVariant(4000000000u) << EncodableValue(std::int64_t(4000000000)) << false;
        QTest::newRow("double") << QVariant(0.25) << EncodableValue(0.25) << true;
        // 0.5 is exact in both float and double, so widening does not change the number; only the
        // variant's type is lost.
        QTest::newRow("float") << QVariant(0.5f) << EncodableValue(0.5) << false;
        QTest::newRow("string") << QVariant(QStringLiteral("x\u00e9")) << EncodableValue(QStringLiteral("x\u00e9")) << true;
        // The explicit length of 2 keeps the leading zero byte, which would otherwise end the
        // string at once.
        QTest::newRow("bytes") << QVariant(QByteArray("\0\xff", 2)) << EncodableValue(QByteArray("\0\xff", 2)) << true;
        QTest::newRow("string list") << QVariant(QStringList{"a", "b"}) << EncodableValue(EncodableList{"a", "b"})
                                     << false;
        QTest::newRow("list") << QVariant(QVariantList{1, QString("s"), QVariant()})
                              << EncodableValue(EncodableList{std::int32_t(1), "s", {}}) << true;
        QTest::newRow("map") << QVariant(QVariantMap{{"k", QVariantList{true}}, {"n", qlonglong(2)}})
                             << EncodableValue(EncodableMap{{"k", EncodableList{true}}, {"n", std::int64_t(2)}}) << true;
        QTest::newRow("hash") << QVariant(QVariantHash{{"k", 1.5}}) << EncodableValue(EncodableMap{{"k", 1.5}}) << false;
        // A typed Qt list arrives as a general list of int32 values, not as the packed int32 list.
        QTest::newRow("typed container") << QVariant::fromValue(QList<int>{3, 4})
                                         << EncodableValue(EncodableList{std::int32_t(3), std::int32_t(4)}) << false;
    }

    void bridgesToVariant()
    {
        QFETCH(QVariant, variant);
        QFETCH(EncodableValue, value);
        QFETCH(bool, roundTrips);
        VELORUNE_COMPARE_VALUES(EncodableValue::fromVariant(variant), value);
        // The forward check above applies to every row. Rows marked false change type on the way
        // out, so comparing their variants would fail.
        if (roundTrips) {
            QCOMPARE(value.toVariant(), variant);
            VELORUNE_COMPARE_VALUES(EncodableValue::fromVariant(value.toVariant()), value);
        }
    }

    void typedListsAndKeysBecomePlainVariants()
    {
        // Packed lists leave as ordinary QVariantLists: 64-bit items stay qlonglong, and float
        // items become double.
        const QVariant ints = EncodableValue(QList<std::int64_t>{1, 2}).toVariant();
        QCOMPARE(ints, QVariant(QVariantList{qlonglong(1), qlonglong(2)}));
        QCOMPARE(EncodableValue(QList<float>{0.5f}).toVariant(), QVariant(QVariantList{0.5}));

        // QVariantMap keys are strings, so the int32 key 3 becomes "3". The entry with a list as
        // its key is left out, while a null value under a string key stays as an invalid QVariant.
        const QVariantMap map =
            EncodableValue(EncodableMap{{std::int32_t(3), "three"}, {EncodableList{}, "dropped"}, {"k", {}}})
                .toVariant()
                .toMap();
        // The extra parentheses keep the preprocessor from splitting the braced map at its commas.
        QCOMPARE(map, (QVariantMap{{"3", QStringLiteral("three")}, {"k", QVariant()}}));
    }

    void readsQmlValues()
    {
        QJSEngine js;
        // Without the round brackets, JavaScript would read the leading brace as a block instead
        // of an object.
        const QJSValue object = js.evaluate(QStringLiteral("({ name: 'n', flags: [true, false], nothing: null })"));
        const EncodableValue value = EncodableValue::fromVariant(QVariant::fromValue(object));
        const auto* map = value.get<EncodableMap>();
        // The pointer is null when the value holds another kind. The macro leaves the slot on
        // failure, so the lookups below never dereference null.
        QVERIFY2(map, qPrintable(velorune::engine::testing::describe(value)));
        VELORUNE_COMPARE_VALUES(map->at("name"), EncodableValue("n"));
        VELORUNE_COMPARE_VALUES(map->at("flags"), EncodableValue(EncodableList{true, false}));
        QVERIFY(map->at("nothing").isNull());
    }

    void refusesValuesWithoutAWireForm()
    {
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 EncodableValue::fromVariant(QDateTime::currentDateTimeUtc()));
        // The largest unsigned 64-bit number, 18446744073709551615, is above the int64 maximum of
        // 9223372036854775807, so it must be refused instead of wrapping to a negative.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 EncodableValue::fromVariant(QVariant(std::numeric_limits<qulonglong>::max())));
        // Nested, too: nothing is silently dropped.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 EncodableValue::fromVariant(QVariantList{1, QDateTime::currentDateTimeUtc()}));
    }
};

#include "encodable_value_test.moc"
VELORUNE_TEST_CLASS(EncodableValueTest)
