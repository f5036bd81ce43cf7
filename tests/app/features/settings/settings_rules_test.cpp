// The settings screens' value rules: ARGB colours typed by hand, the bitrate
// rule, storage sizes and the opacity label.

#include "features/settings/domain/settings_rules.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;

class SettingsRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void argbTextIsReadStrictly_data()
    {
        QTest::addColumn<QString>("text");
        // 64 bits are needed: 0xFF00FF00 is 4278255360, beyond a signed 32-bit integer. No colour
        // is negative, which leaves -1 free to mean refused.
        QTest::addColumn<qint64>("expected"); // -1: refused

        QTest::newRow("bare digits") << "ff00ff00" << qint64(0xFF00FF00);
        QTest::newRow("with #") << "#FF00FF00" << qint64(0xFF00FF00);
        QTest::newRow("blanks around, lower case") << " #ff00ff00 " << qint64(0xFF00FF00);
        QTest::newRow("three digits") << "#FFF" << qint64(-1);
        QTest::newRow("not hexadecimal") << "FF00FF0G" << qint64(-1);
        QTest::newRow("two #") << "##FF00FF00" << qint64(-1);
        QTest::newRow("0x form") << "0xFF00FF00" << qint64(-1);
        // Nine characters, as many as "#FF00FF00" has, so the length alone cannot decide.
        QTest::newRow("nine digits") << "FF00FF000" << qint64(-1);
    }

    void argbTextIsReadStrictly()
    {
        QFETCH(QString, text);
        QFETCH(qint64, expected);
        const std::optional<qint64> value = parseArgbColor(text);
        QCOMPARE(value.value_or(-1), expected);
        // Every accepted row spells the same colour, so one expected text serves them all and
        // shows that reading and formatting agree.
        if (value)
            QCOMPARE(formatArgbColor(*value), QStringLiteral("#FF00FF00"));
    }

    void argbValuesAreShownWithEightDigits()
    {
        // Leading zeros have to stay: without them A0B would be taken for a three-digit colour,
        // which the reader refuses.
        QCOMPARE(formatArgbColor(0x00000A0B), QStringLiteral("#00000A0B"));
        QCOMPARE(formatArgbColor(0xFFFFFFFFLL), QStringLiteral("#FFFFFFFF"));
    }

    void bitratesFollowTheServersRule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored"); // empty: ignored

        QTest::newRow("capital K") << "192K" << "192k";
        QTest::newRow("blanks around") << " 320k " << "320k";
        QTest::newRow("lowest") << "32k" << "32k";
        // Both ends, 32 and 512, are allowed; the next two rows are one step outside them.
        QTest::newRow("highest") << "512k" << "512k";
        QTest::newRow("too low") << "31k" << "";
        QTest::newRow("too high") << "513k" << "";
        QTest::newRow("leading zero") << "0192k" << "";
        QTest::newRow("no k") << "192" << "";
        QTest::newRow("kbps") << "192kbps" << "";
    }

    void bitratesFollowTheServersRule()
    {
        QFETCH(QString, text);
        QFETCH(QString, stored);
        // A refused bitrate becomes an empty string here, to match the empty column.
        QCOMPARE(acceptedBitrate(text).value_or(QString()), stored);
    }

    void sizesReadAsAPersonReadsThem_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // The unit is chosen from the bytes before rounding: 1048575 / 1024 is 1023.999, shown as
        // 1024 KB and not as 1 MB.
        QTest::newRow("just under a MiB") << qint64(1048575) << "1024 KB";
        QTest::newRow("a MiB") << qint64(1048576) << "1 MB";
        // Gigabytes carry one decimal, megabytes none.
        QTest::newRow("a GiB") << qint64(1073741824) << "1.0 GB";
        QTest::newRow("nothing") << qint64(0) << "0 KB";
        QTest::newRow("128 MiB") << qint64(134217728) << "128 MB";
    }

    void sizesReadAsAPersonReadsThem()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(formatStorageBytes(bytes), text);
    }

    void opacityAndQuotaBounds()
    {
        QCOMPARE(opacityPercentText(0.35), QStringLiteral("35%"));
        // 1.4 would read 140%, so the value is limited to 1 first.
        QCOMPARE(opacityPercentText(1.4), QStringLiteral("100%"));
        QCOMPARE(clampCacheQuota(1), kMinCacheQuotaBytes);
        QCOMPARE(clampCacheQuota(kMaxCacheQuotaBytes * 2), kMaxCacheQuotaBytes);
    }

    void theQuotaSliderStaysInItsRange_data()
    {
        QTest::addColumn<double>("position");
        QTest::addColumn<qint64>("quota");
        QTest::newRow("below the left end") << 1.0 << kMinCacheQuotaBytes;
        QTest::newRow("above the right end") << 2e11 << kMaxCacheQuotaBytes;
        // Cutting the fraction off would give 1073741823, one byte short of a GiB.
        QTest::newRow("a fraction of a byte rounds") << 1073741823.6 << qint64(1073741824);
        // NaN compares false with any bound, so an ordinary clamp may let it through; the minimum
        // is the answer expected.
        QTest::newRow("not a number") << qQNaN() << kMinCacheQuotaBytes;
    }

    void theQuotaSliderStaysInItsRange()
    {
        QFETCH(double, position);
        QFETCH(qint64, quota);
        QCOMPARE(cacheQuotaFromSlider(position), quota);
    }

    void cacheUsageIsAFraction_data()
    {
        QTest::addColumn<qint64>("used");
        QTest::addColumn<qint64>("quota");
        QTest::addColumn<double>("fraction");
        QTest::newRow("a quarter") << qint64(256) << qint64(1024) << 0.25;
        // 4096 / 1024 is 4, held at 1 so that a usage bar cannot pass its end.
        QTest::newRow("over the quota") << qint64(4096) << qint64(1024) << 1.0;
        // Dividing by this quota would give infinity, so 0 needs an answer of its own.
        QTest::newRow("a quota of 0 shows empty") << qint64(4096) << qint64(0) << 0.0;
        QTest::newRow("nothing cached") << qint64(0) << qint64(1024) << 0.0;
    }

    void cacheUsageIsAFraction()
    {
        QFETCH(qint64, used);
        QFETCH(qint64, quota);
        QFETCH(double, fraction);
        // QCOMPARE allows doubles a small relative difference, which for an expected 0.0 is none:
        // those rows need an exact zero.
        QCOMPARE(cacheUsageFraction(used, quota), fraction);
    }
};

VELORUNE_TEST_CLASS(SettingsRulesTest)
#include "settings_rules_test.moc"
