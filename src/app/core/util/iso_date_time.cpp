#include "core/util/iso_date_time.h"

#include <QRegularExpression>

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

    if (match.capturedView(8).isEmpty())
        return QDateTime(date, time, Qt::LocalTime);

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
    return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
}

QString formatIsoUtc(const QDateTime& instant)
{
    if (!instant.isValid())
        return {};
    return instant.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace velorune
