/*
 * Turns a Range header into a checked byte interval and builds the HTTP answer from it. Parsing
 * yields one of three kinds, and the response code switches on that kind to choose 200, 206 or
 * 416. Positions are inclusive and, for a partial range, already clamped to the resource, so the
 * byte source is asked only for bytes that exist. The overload taking a byte array wraps it as
 * such a source and shares the same path.
 */
#include "byte_ranges.h"

namespace velorune::standin {
namespace {

std::optional<qint64> parseDigits(QStringView text)
{
    // Digits are checked by hand because toLongLong would also accept a sign, as in "+5". A number
    // too large for qint64 clears ok and also yields nothing, which makes the caller serve the
    // whole resource.
    if (text.isEmpty())
        return std::nullopt;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

} // namespace

ByteRange parseByteRange(const QString& header, qint64 size)
{
    const ByteRange whole;
    const QString text = header.trimmed();
    const QLatin1String unit("bytes=");
    if (!text.startsWith(unit, Qt::CaseInsensitive))
        return whole;
    const QStringView spec = QStringView(text).mid(unit.size()).trimmed();
    if (spec.contains(QLatin1Char(',')))
        return whole;
    const qsizetype dash = spec.indexOf(QLatin1Char('-'));
    if (dash < 0)
        return whole;
    const QStringView firstText = spec.left(dash).trimmed();
    const QStringView lastText = spec.mid(dash + 1).trimmed();

    ByteRange range;
    range.kind = ByteRange::Kind::Partial;
    if (firstText.isEmpty()) {
        const auto suffix = parseDigits(lastText);
        if (!suffix)
            return whole;
        if (*suffix == 0 || size == 0)
            return {ByteRange::Kind::Unsatisfiable};
        // A suffix counts from the end: "-50" of 200 bytes gives 150 to 199, and "-500" is clamped
        // to 0 to 199.
        range.first = std::max<qint64>(0, size - *suffix);
        range.last = size - 1;
        return range;
    }
    const auto first = parseDigits(firstText);
    if (!first)
        return whole;
    std::optional<qint64> last;
    if (!lastText.isEmpty()) {
        last = parseDigits(lastText);
        // A reversed range such as "300-200" is malformed and must be caught before the size test
        // below, or it could answer 416 instead of the whole resource.
        if (!last || *last < *first)
            return whole;
    }
    if (*first >= size)
        return {ByteRange::Kind::Unsatisfiable};
    range.first = *first;
    // An end past the resource is cut back: "100-999" of 200 bytes gives 100 to 199.
    range.last = last ? std::min(*last, size - 1) : size - 1;
    return range;
}

Response rangedResponse(const RouteRequest& request, const QByteArray& data, const QByteArray& contentType)
{
    return rangedResponse(request, data.size(), contentType,
                          [&data](qint64 first, qint64 count) { return data.mid(first, count); });
}

Response rangedResponse(const RouteRequest& request, qint64 size, const QByteArray& contentType,
                        const std::function<QByteArray(qint64 first, qint64 count)>& bytes)
{
    const ByteRange range = parseByteRange(request.header(QStringLiteral("range")), size);
    Response response;
    switch (range.kind) {
    case ByteRange::Kind::Whole:
        response = Response::data(bytes(0, size), contentType);
        break;
    case ByteRange::Kind::Partial:
        // Both ends are inclusive, hence the added one: 150 to 199 is 50 bytes.
        response = Response::data(bytes(range.first, range.last - range.first + 1), contentType, 206);
        response.withHeader("Content-Range",
                            QByteArray("bytes ") + QByteArray::number(range.first) + '-'
                                + QByteArray::number(range.last) + '/' + QByteArray::number(size));
        break;
    case ByteRange::Kind::Unsatisfiable:
        response = Response::empty(416);
        response.withHeader("Content-Range", "bytes */" + QByteArray::number(size));
        break;
    }
    // Set after the switch because each case assigns a new response and would drop an earlier
    // header.
    response.withHeader("Accept-Ranges", "bytes");
    return response;
}

} // namespace velorune::standin
