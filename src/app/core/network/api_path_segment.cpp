/*
 * Percent-encodes an id as one path segment and throws for the three ids that may not stand as a
 * segment.
 */
#include "core/network/api_path_segment.h"

#include "core/network/api_error.h"
#include "core/util/text_codec.h"

namespace velorune {

QString apiPathSegment(const QString& id)
{
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String(".."))
        throw ApiError(QStringLiteral("Invalid path segment: \"%1\"").arg(id));
    return encodeUriComponent(id);
}

} // namespace velorune
