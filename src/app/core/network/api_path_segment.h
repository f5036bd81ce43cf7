#pragma once

#include <QString>

namespace velorune {

// An id (track, library, folder) as one percent-encoded path segment, so "/",
// "?" or "#" inside it never reach another endpoint. The empty text, "." and
// ".." are refused with an ApiError: the URL layer would fold them into the
// path and step out of the endpoint.
QString apiPathSegment(const QString& id);

} // namespace velorune
