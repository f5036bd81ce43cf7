/*
 * Turns ISO-8601 text into QDateTime or Instant values and writes them back as UTC text. Both
 * parsers share parseIsoFields(), which matches one pattern and checks ranges; they differ in how
 * much of the fraction survives and in Instant's limit on distant dates. Offsets are kept as
 * seconds east of UTC and subtracted last. Conversions from microseconds go through floorDiv(), so
 * instants before 1970 keep a non-negative fraction.
 */
#include "core/util/iso_date_time.h"

#include <QRegularExpression>

#include <chrono>
#include <cstdlib>

namespace velorune {

namespace {

// [0-9], not \d: \d would take digits of other scripts.
const QRegularExpression& isoPattern()
{
    // Without dashes the year group first takes six digits, then backs off until month and day
    // have two each: "20240115" splits into 2024, 01 and 15.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^([+-]?[0-9]{4,6})-?([0-9]{2})-?([0-9]{2}))"                       // date
        R"((?:[ T]([0-9]{2})(?::?([0-9]{2})(?::?([0-9]{2})(?:[.,]([0-9]+))?)?)?)" // time
        R"(( ?[zZ]| ?([-+])([0-9]{2})(?::?([0-9]{2}))?)?)?$)"));                // zone
    return pattern;
}

int capturedInt(const QRegularExpressionMatch& match, int group, int fallback = 0)
{
    // An optional group that took no part in the match is empty, so "T10" reads as minute 0 and
    // second 0.
    const QStringView text = match.capturedView(group);
    return text.isEmpty() ? fallback : text.toInt();
}

// The fields of one ISO-8601 text, checked for range.
struct IsoFields {
    QDate date;
    QTime time; // whole seconds
    int microseconds = 0;
    bool hasZone = false;
    int offsetSeconds = 0; // east of UTC
};

std::optional<IsoFields> parseIsoFields(QStringView text)
{
    const QRegularExpressionMatch match = isoPattern().match(text);
    if (!match.hasMatch())
        return std::nullopt;

    IsoFields fields;
    int year = match.capturedView(1).toInt();
    // ISO year 0 becomes -1 and ISO year -1 becomes -2; formatIsoInstant() undoes the shift.
    if (year <= 0)
        --year; // Qt has no year 0: ISO year 0 is Qt's year -1
    fields.date = QDate(year, capturedInt(match, 2), capturedInt(match, 3));
    if (!fields.date.isValid())
        return std::nullopt;

    const QStringView fraction = match.capturedView(7);
    // Pads or cuts the fraction to six digits: "5" gives 500000, "1234567" gives 123456.
    for (qsizetype i = 0; i < 6; ++i)
        fields.microseconds = fields.microseconds * 10 + (i < fraction.size() ? fraction[i].unicode() - u'0' : 0);
    const int hour = capturedInt(match, 4);
    const int minute = capturedInt(match, 5);
    const int second = capturedInt(match, 6);
    // A leap second written as :60 is refused too.
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    fields.time = QTime(hour, minute, second);

    if (match.capturedView(8).isEmpty())
        return fields;
    fields.hasZone = true;
    // The sign group is empty for "Z", which leaves the offset at 0.
    if (!match.capturedView(9).isEmpty()) {
        const int offsetHours = capturedInt(match, 10);
        const int offsetMinutes = capturedInt(match, 11);
        if (offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        // "+05:30" gives (5 * 60 + 30) * 60 = 19800.
        fields.offsetSeconds = (offsetHours * 60 + offsetMinutes) * 60;
        if (match.capturedView(9) == u"-")
            fields.offsetSeconds = -fields.offsetSeconds;
    }
    return fields;
}

// Floor division, so that instants before the epoch split into a second and
// a non-negative fraction.
qint64 floorDiv(qint64 value, qint64 divisor)
{
    // C++ division rounds toward zero, so an inexact quotient with differing signs is one too
    // high: -1500 / 1000 is -1 and becomes -2.
    const qint64 quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

constexpr qint64 kMaxMilliseconds = 8'640'000'000'000'000; // 100 000 000 days

} // namespace

std::optional<QDateTime> parseIsoDateTime(QStringView text)
{
    const std::optional<IsoFields> fields = parseIsoFields(text);
    if (!fields)
        return std::nullopt;
    // At most 999 ms are added to a whole second, so the time cannot wrap past midnight.
    const QTime time = fields->time.addMSecs(fields->microseconds / 1000);
    if (!fields->hasZone)
        return QDateTime(fields->date, time, Qt::LocalTime);
    // The fields are read as if UTC, then shifted by the offset: 12:00+02:00 becomes 10:00 UTC.
    return QDateTime(fields->date, time, Qt::UTC).addSecs(-fields->offsetSeconds);
}

QString formatIsoUtc(const QDateTime& instant)
{
    if (!instant.isValid())
        return {};
    return instant.toUTC().toString(Qt::ISODateWithMs);
}

Instant Instant::now()
{
    using namespace std::chrono;
    return Instant{duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()};
}

Instant Instant::fromDateTime(const QDateTime& dateTime)
{
    if (!dateTime.isValid())
        return {};
    return Instant{dateTime.toMSecsSinceEpoch() * 1000};
}

QDateTime Instant::toDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(floorDiv(microsecondsSinceEpoch, 1000), Qt::UTC);
}

std::optional<Instant> parseIsoInstant(QStringView text)
{
    const std::optional<IsoFields> fields = parseIsoFields(text);
    if (!fields)
        return std::nullopt;
    const QDateTime wholeSeconds = fields->hasZone ? QDateTime(fields->date, fields->time, Qt::UTC)
                                                   : QDateTime(fields->date, fields->time, Qt::LocalTime);
    if (!wholeSeconds.isValid())
        return std::nullopt;
    const qint64 milliseconds = wholeSeconds.toMSecsSinceEpoch() - qint64(fields->offsetSeconds) * 1000;
    // Checked before scaling to microseconds: the limit times 1000 is 8.64e18, which still fits in
    // qint64 (about 9.22e18).
    if (std::llabs(milliseconds) > kMaxMilliseconds)
        return std::nullopt;
    return Instant{milliseconds * 1000 + fields->microseconds};
}

QString formatIsoInstant(Instant instant)
{
    const qint64 micros = instant.microsecondsSinceEpoch;
    const qint64 seconds = floorDiv(micros, 1'000'000);
    // Lies in 0..999999 even before the epoch: -1 microsecond gives second -1 and fraction 999999,
    // written as 23:59:59.999999 on 1969-12-31.
    const qint64 fraction = micros - seconds * 1'000'000;
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    const QDate date = utc.date();
    const QTime time = utc.time();
    // Qt's year -1 is ISO year 0.
    const int year = date.year() < 0 ? date.year() + 1 : date.year();

    // Written digit by digit: indexes of thousands of entries format two
    // instants each.
    QString text;
    text.reserve(28);
    // Fills the buffer from the right with leading zeros. The value must not be negative, the
    // width must not exceed 8, and digits beyond the width are lost.
    const auto digits = [&text](qint64 value, int width) {
        char16_t buffer[8];
        for (int i = width - 1; i >= 0; --i) {
            buffer[i] = char16_t(u'0' + value % 10);
            value /= 10;
        }
        text.append(QStringView(buffer, width));
    };
    if (year >= 0 && year <= 9999) {
        digits(year, 4);
    } else {
        text.append(year < 0 ? u'-' : u'+');
        digits(std::abs(year), 6);
    }
    text.append(u'-');
    digits(date.month(), 2);
    text.append(u'-');
    digits(date.day(), 2);
    text.append(u'T');
    digits(time.hour(), 2);
    text.append(u':');
    digits(time.minute(), 2);
    text.append(u':');
    digits(time.second(), 2);
    text.append(u'.');
    digits(fraction / 1000, 3);
    // A fraction of 123456 writes "123" and then "456"; 123000 stops after "123".
    if (fraction % 1000 != 0)
        digits(fraction % 1000, 3);
    text.append(u'Z');
    return text;
}

} // namespace velorune
