#pragma once

// ISO-8601 instants as servers and stores write them.

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <compare>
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
// give none.
std::optional<QDateTime> parseIsoDateTime(QStringView text);

// The instant in UTC as "yyyy-MM-ddTHH:mm:ss.zzzZ" (always three fraction
// digits). An invalid QDateTime gives the empty text.
QString formatIsoUtc(const QDateTime& instant);

// A point on the UTC time line with microseconds, which QDateTime cannot hold.
// The default is the Unix epoch.
struct Instant {
    qint64 microsecondsSinceEpoch = 0;

    // The system clock.
    static Instant now();
    static Instant fromMicroseconds(qint64 microseconds) { return Instant{microseconds}; }
    // Milliseconds exactly; an invalid QDateTime gives the epoch.
    static Instant fromDateTime(const QDateTime& dateTime);
    // In UTC, cut to milliseconds.
    QDateTime toDateTime() const;

    friend auto operator<=>(const Instant&, const Instant&) = default;
};

// parseIsoDateTime's grammar, keeping six digits of the fraction (further
// digits are dropped). Text without a zone is local time. Instants beyond
// 100 000 000 days from the epoch either way give none.
std::optional<Instant> parseIsoInstant(QStringView text);

// "yyyy-MM-ddTHH:mm:ss.mmmZ", with three more digits when the microseconds
// are not zero ("...:08.123456Z"). Years outside 0..9999 take a sign and six
// digits ("+010000", "-000001").
QString formatIsoInstant(Instant instant);

} // namespace velorune
