// ISO-8601 instants: every form servers write must parse to the right
// instant, and nothing else may.

#include "core/util/iso_date_time.h"
#include "support/test_registry.h"

#include <QTest>
#include <QTimeZone>

using namespace velorune;

// Checks parsing and formatting of ISO-8601 text, first as QDateTime with milliseconds and then as
// Instant with microseconds. The data functions supply rows of text and expected result, and Qt
// Test runs the function of the same name once per row. Text with a zone is compared in its UTC
// form, while text without one is compared by its local date and clock fields, so the expectations
// do not depend on the machine's time zone.
class IsoDateTimeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parsesInstantsWithZone_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("utc"); // formatIsoUtc of the result
        const auto row = [](const char* text, const char* utc) {
            // The input doubles as the row name, so a failure names the text that caused it.
            QTest::newRow(text) << QString::fromLatin1(text) << QString::fromLatin1(utc);
        };
        row("2024-03-05T06:07:08Z", "2024-03-05T06:07:08.000Z");
        row("2024-03-05T06:07:08.123Z", "2024-03-05T06:07:08.123Z");
        // QDateTime holds milliseconds, so the digits after the third are dropped here. The
        // Instant tests further down keep six.
        row("2024-03-05T06:07:08.123456Z", "2024-03-05T06:07:08.123Z");
        row("2024-03-05T06:07:08.1239Z", "2024-03-05T06:07:08.123Z"); // cut, not rounded
        row("2024-03-05T06:07:08.5Z", "2024-03-05T06:07:08.500Z");
        // A comma is accepted as the decimal sign, and the digits are a fraction, not a count:
        // ",25" means 250 ms.
        row("2024-03-05T06:07:08,25Z", "2024-03-05T06:07:08.250Z");
        row("2024-03-05 06:07:08Z", "2024-03-05T06:07:08.000Z");
        row("2024-03-05T06:07:08z", "2024-03-05T06:07:08.000Z");
        row("2024-03-05T06:07:08 Z", "2024-03-05T06:07:08.000Z");
        // The offset is subtracted to reach UTC: 06:07:08 at +02:00 is 04:07:08.
        row("2024-03-05T06:07:08+02:00", "2024-03-05T04:07:08.000Z");
        row("2024-03-05T06:07:08+0200", "2024-03-05T04:07:08.000Z");
        // An offset may be hours alone. A negative one is added back, so 06:07:08 becomes
        // 11:07:08.
        row("2024-03-05T06:07:08-05", "2024-03-05T11:07:08.000Z");
        row("2024-03-05T06:07:08 +05:30", "2024-03-05T00:37:08.000Z");
        // Applying the offset can change the date: 23:30 plus one hour is 00:30 on the next day.
        // The row below crosses midnight the other way.
        row("2024-03-05T23:30:00-01:00", "2024-03-06T00:30:00.000Z");
        row("2024-03-05T00:10:00+01:00", "2024-03-04T23:10:00.000Z");
        row("20240305T060708Z", "2024-03-05T06:07:08.000Z");
        // Left-out seconds count as zero, and so do left-out minutes in the next row.
        row("2024-03-05T06:07Z", "2024-03-05T06:07:00.000Z");
        row("2024-03-05T06Z", "2024-03-05T06:00:00.000Z");
        row("2024-02-29T12:00:00Z", "2024-02-29T12:00:00.000Z");
        // A year with a sign is written with six digits.
        row("+002024-03-05T06:07:08Z", "2024-03-05T06:07:08.000Z");
    }

    void parsesInstantsWithZone()
    {
        QFETCH(QString, text);
        QFETCH(QString, utc);
        const std::optional<QDateTime> parsed = parseIsoDateTime(text);
        QVERIFY(parsed);
        // The result is in UTC even where the text had another offset. The original offset is not
        // kept.
        QCOMPARE(parsed->timeSpec(), Qt::UTC);
        QCOMPARE(formatIsoUtc(*parsed), utc);
    }

    void textWithoutZoneIsLocalTime_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QTime>("time");
        QTest::newRow("date only") << QStringLiteral("2024-03-05") << QDate(2024, 3, 5) << QTime(0, 0);
        QTest::newRow("compact date") << QStringLiteral("20240305") << QDate(2024, 3, 5) << QTime(0, 0);
        QTest::newRow("date and time") << QStringLiteral("2024-03-05T06:07:08.009") << QDate(2024, 3, 5)
                                       << QTime(6, 7, 8, 9);
        QTest::newRow("blank separator") << QStringLiteral("2024-03-05 06:07") << QDate(2024, 3, 5)
                                         << QTime(6, 7);
    }

    void textWithoutZoneIsLocalTime()
    {
        QFETCH(QString, text);
        QFETCH(QDate, date);
        QFETCH(QTime, time);
        const std::optional<QDateTime> parsed = parseIsoDateTime(text);
        QVERIFY(parsed);
        // Checks the kind of time as well as the fields, since a UTC result with the same date and
        // clock would pass the two comparisons below.
        QCOMPARE(parsed->timeSpec(), Qt::LocalTime);
        QCOMPARE(parsed->date(), date);
        QCOMPARE(parsed->time(), time);
    }

    void rejectsOtherText_data()
    {
        QTest::addColumn<QString>("text");
        // Includes near misses of accepted forms: 29 February in a year that is not a leap year,
        // hour 24, second 60, single-digit fields, a lowercase "t" although a lowercase "z" is
        // fine, a zone after a bare date, and blanks around the text.
        for (const char* text : {"", "2024", "2024-3-5", "2024-03-5", "2024-13-01", "2024-00-10",
                                 "2024-02-30", "2023-02-29", "2024-03-05T24:00:00Z", "2024-03-05T06:60Z",
                                 "2024-03-05T06:07:60Z", "2024-03-05T06:07:08+25:00", "2024-03-05T06:07:08+02:61",
                                 "2024-03-05X06:07", "2024-03-05t06:07", " 2024-03-05", "2024-03-05 ",
                                 "2024-03-05T06:07:08.Z", "2024-03-05Z", "2024-03-05T6:07",
                                 "2024-03-05T06:07:08ZZ", "2024-03-05T06:07:08 UTC", "05/03/2024", "now"}) {
            // The empty text cannot serve as a readable row name, so that row gets a word instead.
            QTest::newRow(text[0] ? text : "empty") << QString::fromLatin1(text);
        }
        // These characters are digits in Unicode but not in ASCII, so a parser testing with
        // QChar::isDigit would let them through. They do not fit in Latin-1, hence the separate
        // row.
        QTest::newRow("full-width digits") << QStringView(u"\uFF12\uFF10\uFF12\uFF14-03-05").toString();
    }

    void rejectsOtherText()
    {
        QFETCH(QString, text);
        QVERIFY(!parseIsoDateTime(text));
    }

    void formatsUtcWithMilliseconds()
    {
        const QDateTime utc(QDate(2024, 3, 5), QTime(6, 7, 8, 9), Qt::UTC);
        QCOMPARE(formatIsoUtc(utc), QStringLiteral("2024-03-05T06:07:08.009Z"));

        // The zone is 3600 seconds ahead of UTC, so 01:00 there is written as 00:00.
        const QDateTime offset(QDate(2024, 3, 5), QTime(1, 0), QTimeZone(3600));
        QCOMPARE(formatIsoUtc(offset), QStringLiteral("2024-03-05T00:00:00.000Z"));

        // An invalid date-time gives an empty string rather than made-up text.
        QCOMPARE(formatIsoUtc(QDateTime()), QString());

        const QDateTime local(QDate(2023, 11, 20), QTime(22, 45, 1, 250), Qt::LocalTime);
        const std::optional<QDateTime> back = parseIsoDateTime(formatIsoUtc(local));
        QVERIFY(back);
        // Compared as milliseconds since the epoch because one side is local time and the other
        // UTC. The moment has to match, not the clock fields.
        QCOMPARE(back->toMSecsSinceEpoch(), local.toMSecsSinceEpoch());
    }
    // Instants keep microseconds; the text shows them only when there are some.
    void instantsKeepMicroseconds_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("formatted");
        const auto row = [](const char* text, const char* formatted) {
            QTest::newRow(text) << QString::fromLatin1(text) << QString::fromLatin1(formatted);
        };
        row("2024-03-05T06:07:08.123456Z", "2024-03-05T06:07:08.123456Z");
        // The seventh digit is dropped, so .1234567 gives .123456 and not .123457.
        row("2024-03-05T06:07:08.1234567Z", "2024-03-05T06:07:08.123456Z"); // cut, not rounded
        row("2024-03-05T06:07:08.123Z", "2024-03-05T06:07:08.123Z");
        row("2024-03-05T06:07:08.000001Z", "2024-03-05T06:07:08.000001Z");
        row("2024-03-05T06:07:08Z", "2024-03-05T06:07:08.000Z");
        row("2024-03-05T06:07:08.5+02:00", "2024-03-05T04:07:08.500Z");
        // This is one microsecond before the epoch, a count of -1. Splitting it into seconds and
        // fraction has to round down, as rounding toward zero would land on the wrong second.
        row("1969-12-31T23:59:59.999999Z", "1969-12-31T23:59:59.999999Z");
        row("0000-01-01T00:00:00Z", "0000-01-01T00:00:00.000Z");
        // Years from 0000 to 9999 are written with four digits. Outside that range the text has a
        // sign and six digits, as in this row and the next.
        row("+010000-01-01T00:00:00Z", "+010000-01-01T00:00:00.000Z");
        row("-000001-06-01T00:00:00Z", "-000001-06-01T00:00:00.000Z");
    }
    void instantsKeepMicroseconds()
    {
        QFETCH(QString, text);
        QFETCH(QString, formatted);
        const std::optional<Instant> instant = parseIsoInstant(text);
        QVERIFY(instant);
        QCOMPARE(formatIsoInstant(*instant), formatted);
        // Parsing the formatted text must give back the identical instant, so formatting loses
        // nothing the instant held.
        QCOMPARE(parseIsoInstant(formatted), instant);
    }

    void instantsMeetDateTimes()
    {
        const std::optional<Instant> epoch = parseIsoInstant(u"1970-01-01T00:00:00.000001Z");
        QVERIFY(epoch);
        QCOMPARE(epoch->microsecondsSinceEpoch, 1);
        // -1 microsecond becomes -1 millisecond, since the conversion rounds down. Rounding toward
        // zero would give the epoch itself.
        QCOMPARE(Instant::fromMicroseconds(-1).toDateTime(), QDateTime::fromMSecsSinceEpoch(-1, Qt::UTC));
        const QDateTime local(QDate(2023, 11, 20), QTime(22, 45, 1, 250), Qt::LocalTime);
        // Text without a zone is taken as local time here too, so it matches the instant made from
        // the same local date-time.
        QCOMPARE(parseIsoInstant(u"2023-11-20T22:45:01.250"), Instant::fromDateTime(local));
        // An invalid date-time maps to the default Instant instead of failing.
        QCOMPARE(Instant::fromDateTime(QDateTime()), Instant());
        QVERIFY(Instant::now() > parseIsoInstant(u"2020-01-01T00:00:00Z"));
        // Beyond 100 000 000 days of the epoch, and text that is no instant.
        QVERIFY(!parseIsoInstant(u"+275800-01-01T00:00:00Z"));
        QVERIFY(!parseIsoInstant(u"2024-02-30T00:00:00Z"));
        QVERIFY(!parseIsoInstant(u"yesterday"));
    }
};

#include "iso_date_time_test.moc"
VELORUNE_TEST_CLASS(IsoDateTimeTest)
