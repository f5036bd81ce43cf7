#pragma once

// ISO-8601 instants as servers and stores write them.

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <optional>

namespace velorune {

// Parses an ISO-8601 date or date-time. The text is not trimmed.
//   date:   [+-]YYYY (4 to 6 digits) "-" MM "-" DD, or without the dashes
//   time:   after "T" or one blank: HH, optionally ":"MM, optionally ":"SS, optionally
//           a fraction after "." or "," (any number of digits; Qt keeps
//           milliseconds, further digits are dropped); the colons may be left out
//   zone:   optionally "Z" or "z", or "+"/"-" HH with optional [":"]MM, each
//           optionally after one blank
// With a zone the result is in UTC; without one it is local time (date-only
// text is local midnight). Out-of-range fields (month 13, 25:00, Feb 30)
// give none, and so does an instant whose year, in UTC or local time, lies
// beyond six digits (the writers below could not write it back).
std::optional<QDateTime> parseIsoDateTime(QStringView text);

// The instant in its own time as "yyyy-MM-ddTHH:mm:ss.zzz" (always three
// fraction digits), with "Z" after a UTC one and no zone otherwise; a year
// outside 0 .. 9999 as a sign and six digits ("+020225-..."), which
// parseIsoDateTime reads back (Qt's own ISO text is empty for such years). An
// invalid QDateTime gives the empty text.
QString formatIsoDateTime(const QDateTime& instant);

// The instant in UTC, as formatIsoDateTime writes it: "...Z".
QString formatIsoUtc(const QDateTime& instant);

} // namespace velorune
