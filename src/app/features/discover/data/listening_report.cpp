/*
 * Fetches one year's listening report over HTTP and reads the ranked tracks out of its JSON. The
 * provider checks the year, sends the request and hands the decoded body to fromJson. Reading is
 * lenient about the outer shape: a body without a usable list gives an empty report, not an error.
 */
#include "features/discover/data/listening_report.h"

#include "core/network/api_error.h"
#include "core/network/dio_provider.h"
#include "core/network/http/http_client.h"
#include "core/util/errors.h"
#include "core/util/text_parse.h"

#include <QJsonArray>
#include <QJsonObject>

namespace velorune {

ListeningReport ListeningReport::fromJson(const QJsonValue& body)
{
    ListeningReport report;
    if (!body.isObject())
        return report;
    const QJsonObject object = body.toObject();
    QJsonValue list;
    // The first key that holds a list wins, even an empty one: with "top_tracks" null and
    // "hot_tracks" [], the report is empty and "popular_tracks" is not looked at.
    for (const QLatin1String key :
         {QLatin1String("top_tracks"), QLatin1String("hot_tracks"), QLatin1String("popular_tracks")}) {
        list = object.value(key);
        if (list.isArray())
            break;
    }
    if (!list.isArray())
        return report;
    for (const QJsonValue element : list.toArray()) {
        if (!element.isObject())
            continue;
        const QJsonObject entry = element.toObject();
        const QJsonValue wrapped = entry.value(QLatin1String("track"));
        const QJsonObject trackJson = wrapped.isObject() ? wrapped.toObject() : entry;
        // Tested before Track::fromJson, so an entry without an id is skipped unparsed.
        if (!Track::hasId(trackJson))
            continue;
        report.topTracks.append(Track::fromJson(trackJson));
    }
    return report;
}

const ProviderFamily<FutureProvider<ListeningReport>, int> listeningReportProvider =
    FutureProvider<ListeningReport>::family<int>(
        QStringLiteral("listeningReportProvider"), [](Ref& ref, const int& key) -> QCoro::Task<ListeningReport> {
            const int year = key;
            // Stays outside the try block, where the catch would turn ArgumentError into an
            // ApiError.
            if (year < 1000 || year > 9999)
                throw ArgumentError(QStringLiteral("Must be a four-digit year."));
            const std::shared_ptr<HttpClient> client = ref.watch(dioProvider);
            try {
                HttpRequest request;
                request.query.append({QStringLiteral("year"), QString::number(year)});
                auto task = client->get(QStringLiteral("/api/v1/listening/report"), std::move(request));
                const HttpResponse response = co_await task;
                // Read inside the try block, so a track that fails to parse also ends as ApiError.
                co_return ListeningReport::fromJson(response.json());
            } catch (...) {
                throw ApiError::fromObject(std::current_exception());
            }
        });

} // namespace velorune
