/*
 * Builds the query parameters of a request for one page of tracks, in a fixed order and without
 * those that would filter nothing. The library id passes one shared test first, so that each
 * spelling of "every library" leaves library_id out altogether.
 */
#include "features/tracks/data/tracks_api_records.h"

#include "core/util/text_parse.h"

namespace velorune {

bool isAllLibrariesId(const std::optional<QString>& id)
{
    if (!id)
        return true;
    const QString normalised = trimText(*id).toLower();
    return normalised.isEmpty() || normalised == QLatin1String("all") || normalised == QLatin1String("__all__")
        || normalised == QLatin1String("*");
}

std::optional<QString> libraryQueryParameter(const std::optional<QString>& id)
{
    if (isAllLibrariesId(id))
        return std::nullopt;
    // The id holds a value here, since an absent one already counted as every library; " 7 " is
    // sent as "7".
    return trimText(*id);
}

QList<QPair<QString, QString>> TrackPageRequest::queryParameters() const
{
    QList<QPair<QString, QString>> parameters{
        {QStringLiteral("limit"), QString::number(limit)},
        {QStringLiteral("offset"), QString::number(offset)},
    };
    if (!isBlank(query))
        parameters.append({QStringLiteral("query"), query});
    if (sort && !isBlank(*sort))
        parameters.append({QStringLiteral("sort"), *sort});
    if (order && !isBlank(*order))
        parameters.append({QStringLiteral("order"), *order});
    if (const auto library = libraryQueryParameter(libraryId))
        parameters.append({QStringLiteral("library_id"), *library});
    return parameters;
}

} // namespace velorune
