#include "core/util/iso_date_time.h"

#include <QRegularExpression>

#include <cstdlib>

namespace velorune {

namespace {

// [0-9], not \d: \d would take digits of other scripts.
const QRegularExpression& isoPattern()
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^([+-]?[0-9]{4,6})-?([0-9]{2})-?([0-9]{2}))"                       // date
        R"((?:[ T]([0-9]{2})(?::?([0-9]{2})(?::?([0-9]{2})(?:[.,]([0-9]+))?)?)?)" // time
        R"(( ?[zZ]| ?([-+])([0-9]{2})(?::?([0-9]{2}))?)?)?$)"));                // zone
    return pattern;
}

// ISO counts a year 0, Qt does not.
int isoYear(const QDate& date)
{
    return date.year() < 0 ? date.year() + 1 : date.year();
}

// The years the writers below write and the parser reads back: four digits,
// or a sign and six digits beyond 0 .. 9999.
constexpr int kLargestIsoYear = 999999;

bool withinWritableYears(const QDateTime& instant)
{
    for (const QDate& date : {instant.date(), instant.toUTC().date()}) {
        if (!date.isValid() || std::abs(isoYear(date)) > kLargestIsoYear)
            return false;
    }
    return true;
}

int capturedInt(const QRegularExpressionMatch& match, int group, int fallback = 0)
{
    const QStringView text = match.capturedView(group);
    return text.isEmpty() ? fallback : text.toInt();
}

} // namespace

std::optional<QDateTime> parseIsoDateTime(QStringView text)
{
    const QRegularExpressionMatch match = isoPattern().match(text);
    if (!match.hasMatch())
        return std::nullopt;

    int year = match.capturedView(1).toInt();
    if (year <= 0)
        --year; // Qt has no year 0: ISO year 0 is Qt's year -1
    const QDate date(year, capturedInt(match, 2), capturedInt(match, 3));
    if (!date.isValid())
        return std::nullopt;

    int millis = 0;
    const QStringView fraction = match.capturedView(7);
    for (qsizetype i = 0; i < 3; ++i)
        millis = millis * 10 + (i < fraction.size() ? fraction[i].unicode() - u'0' : 0);
    const int hour = capturedInt(match, 4);
    const int minute = capturedInt(match, 5);
    const int second = capturedInt(match, 6);
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const QTime time(hour, minute, second, millis);

    if (match.capturedView(8).isEmpty()) {
        QDateTime local(date, time, Qt::LocalTime);
        if (!withinWritableYears(local))
            return std::nullopt;
        return local;
    }

    int offsetSeconds = 0;
    if (!match.capturedView(9).isEmpty()) {
        const int offsetHours = capturedInt(match, 10);
        const int offsetMinutes = capturedInt(match, 11);
        if (offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = (offsetHours * 60 + offsetMinutes) * 60;
        if (match.capturedView(9) == u"-")
            offsetSeconds = -offsetSeconds;
    }
    const QDateTime instant = QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
    if (!withinWritableYears(instant))
        return std::nullopt;
    return instant;
}

QString formatIsoDateTime(const QDateTime& instant)
{
    if (!instant.isValid())
        return {};
    const QDate date = instant.date();
    const QTime time = instant.time();
    const int year = isoYear(date);
    const QString yearText = year >= 0 && year <= 9999
        ? QStringLiteral("%1").arg(year, 4, 10, QLatin1Char('0'))
        : (year < 0 ? QStringLiteral("-") : QStringLiteral("+"))
            + QStringLiteral("%1").arg(std::abs(year), 6, 10, QLatin1Char('0'));
    QString text = yearText
        + QStringLiteral("-%1-%2T%3:%4:%5.%6")
              .arg(date.month(), 2, 10, QLatin1Char('0'))
              .arg(date.day(), 2, 10, QLatin1Char('0'))
              .arg(time.hour(), 2, 10, QLatin1Char('0'))
              .arg(time.minute(), 2, 10, QLatin1Char('0'))
              .arg(time.second(), 2, 10, QLatin1Char('0'))
              .arg(time.msec(), 3, 10, QLatin1Char('0'));
    if (instant.timeSpec() == Qt::UTC)
        text += QLatin1Char('Z');
    return text;
}

QString formatIsoUtc(const QDateTime& instant)
{
    return formatIsoDateTime(instant.toUTC());
}

} // namespace velorune
