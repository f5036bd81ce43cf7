#pragma once

#include "router.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace velorune::standin {

struct ByteRange {
    enum class Kind { Whole, Partial, Unsatisfiable };
    Kind kind = Kind::Whole;
    qint64 first = 0;
    qint64 last = -1;                    // inclusive
};

// Reads a Range header against a resource of `size` bytes. Only one range of
// unit "bytes" is served ("a-b", "a-", "-n"); anything else malformed or a
// list of ranges asks for the whole resource, as HTTP allows.
ByteRange parseByteRange(const QString& header, qint64 size);

// The answer to GET or HEAD of a whole resource that honours the request's
// Range: 200, 206 with Content-Range, or 416 with "bytes */size".
Response rangedResponse(const RouteRequest& request, const QByteArray& data, const QByteArray& contentType);

// The same for a resource of `size` bytes that `bytes(first, count)` makes
// on demand: only the part asked for is made.
Response rangedResponse(const RouteRequest& request, qint64 size, const QByteArray& contentType,
                        const std::function<QByteArray(qint64 first, qint64 count)>& bytes);

} // namespace velorune::standin
