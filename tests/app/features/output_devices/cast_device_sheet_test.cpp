// The output device sheet's rules: which sections it shows (a status that
// is loading or failed comes in as absent; the "enabled" switches play no
// part) and how it writes times.

#include "features/output_devices/presentation/cast_device_sheet.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;

// Runs two table-driven checks on plain functions, so no window, server or player is needed. Each
// _data slot fills a table, and Qt Test calls the slot of the same name once per row, which
// fetches its columns, calls formatCastDuration or castSheetSections and compares the result with
// the expectation. Rows share no state, so their order does not matter.
class CastDeviceSheetTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void formatsDurations_data()
    {
        QTest::addColumn<qint64>("milliseconds");
        QTest::addColumn<QString>("text");
        // The qint64 wrapper is needed because a streamed value must have exactly the column's
        // type; a bare 0 is an int and would stop the test at run time.
        QTest::newRow("zero") << qint64(0) << "0:00";
        QTest::newRow("negative") << qint64(-5) << "0:00";
        // Part seconds are cut off, not rounded: 59999 ms gives 0:59, not 1:00.
        QTest::newRow("59.999 s") << qint64(59999) << "0:59";
        QTest::newRow("61 s") << qint64(61000) << "1:01";
        QTest::newRow("ten minutes") << qint64(600000) << "10:00";
        // 3723 s is 3600 + 2 * 60 + 3; once there is an hour, the minutes are padded to two
        // digits.
        QTest::newRow("1:02:03") << qint64(3723000) << "1:02:03";
    }
    void formatsDurations()
    {
        QFETCH(qint64, milliseconds);
        QFETCH(QString, text);
        QCOMPARE(formatCastDuration(milliseconds), text);
    }

    void sections_data()
    {
        QTest::addColumn<CastSheetInputs>("inputs");
        // The expected values are positional and all bool, so reordering the struct's fields would
        // still compile but change what each row means.
        QTest::addColumn<CastSheetSections>("sections");
        // remote, local, xiaoai, airplay, no-plugins, link
        QTest::newRow("nothing") << CastSheetInputs{} << CastSheetSections{false, false, false, false, true, false};
        // A DLNA remote brings its card but does not count as a plug-in, so noPlugins stays true.
        QTest::newRow("a DLNA remote") << CastSheetInputs{.remoteActive = true}
                                       << CastSheetSections{true, false, false, false, true, false};
        // An AirPlay remote also brings up the AirPlay section, even with zero receivers.
        QTest::newRow("an AirPlay remote") << CastSheetInputs{.remoteActive = true, .remoteIsAirPlay = true}
                                           << CastSheetSections{true, false, false, true, false, true};
        QTest::newRow("local online") << CastSheetInputs{.localOutputOnline = true}
                                      << CastSheetSections{false, true, false, false, false, true};
        QTest::newRow("local playing") << CastSheetInputs{.localOutputPlaying = true}
                                       << CastSheetSections{false, true, false, false, false, true};
        QTest::newRow("local auto-push while offline") << CastSheetInputs{.localOutputAutoPush = true}
                                                       << CastSheetSections{false, true, false, false, false, true};
        QTest::newRow("XiaoAi active") << CastSheetInputs{.xiaoAiActive = true}
                                       << CastSheetSections{false, false, true, false, false, true};
        QTest::newRow("XiaoAi auto-push") << CastSheetInputs{.xiaoAiAutoPush = true}
                                          << CastSheetSections{false, false, true, false, false, true};
        QTest::newRow("XiaoAi configured with speakers") << CastSheetInputs{.xiaoAiConfigured = true, .xiaoAiSpeakers = 2}
                                                         << CastSheetSections{false, false, true, false, false, true};
        // Being configured is not enough without a speaker, and the next row shows the reverse:
        // two speakers without configuration show nothing either.
        QTest::newRow("XiaoAi configured, no speakers") << CastSheetInputs{.xiaoAiConfigured = true}
                                                        << CastSheetSections{false, false, false, false, true, false};
        QTest::newRow("XiaoAi speakers, not configured") << CastSheetInputs{.xiaoAiSpeakers = 2}
                                                         << CastSheetSections{false, false, false, false, true, false};
        QTest::newRow("AirPlay receivers") << CastSheetInputs{.airPlayReceivers = 1}
                                           << CastSheetSections{false, false, false, true, false, true};
        QTest::newRow("AirPlay auto-push") << CastSheetInputs{.airPlayAutoPush = true}
                                           << CastSheetSections{false, false, false, true, false, true};
    }
    void sections()
    {
        QFETCH(CastSheetInputs, inputs);
        QFETCH(CastSheetSections, sections);
        const CastSheetSections shown = castSheetSections(inputs);
        // Comparing field by field makes a failure name the section; the first mismatch ends that
        // row.
        QCOMPARE(shown.remoteCard, sections.remoteCard);
        QCOMPARE(shown.localOutput, sections.localOutput);
        QCOMPARE(shown.xiaoAi, sections.xiaoAi);
        QCOMPARE(shown.airPlay, sections.airPlay);
        QCOMPARE(shown.noPlugins, sections.noPlugins);
        QCOMPARE(shown.pluginLink, sections.pluginLink);
    }
};

VELORUNE_TEST_CLASS(CastDeviceSheetTest)
#include "cast_device_sheet_test.moc"
