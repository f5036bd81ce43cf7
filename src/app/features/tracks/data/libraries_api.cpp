#include "features/tracks/data/libraries_api.h"

#include "core/network/api_error.h"
#include "core/network/dio_provider.h"
#include "core/network/http/http_client.h"
#include "core/util/json_read.h"
#include "features/tracks/domain/track.h"

#include <QJsonArray>

namespace velorune {


LibrarySummary LibrarySummary::fromJson(const QJsonObject& json)
{
    LibrarySummary library;
    library.id = readText(json.value(QLatin1String("id"))).value_or(QString());
    library.name = readText(json.value(QLatin1String("name"))).value_or(QString());
    library.trackCount = Track::intFromJson(json.value(QLatin1String("track_count"))).value_or(0);
    library.kind = readText(json.value(QLatin1String("kind"))).value_or(QString());
    const QJsonValue directories = json.value(QLatin1String("directories"));
    library.directoryCount = directories.isArray() ? directories.toArray().size() : 0;
    return library;
}

QList<LibrarySummary> browsableMusicLibraries(const QList<LibrarySummary>& libraries)
{
    QList<LibrarySummary> result;
    for (const LibrarySummary& library : libraries) {
        if (library.kind.trimmed().toLower() != QLatin1String("audiobook"))
            result.append(library);
    }
    return result;
}

const FutureProvider<QList<LibrarySummary>> librariesProvider = FutureProvider<QList<LibrarySummary>>::autoDispose(
    QStringLiteral("librariesProvider"), [](Ref& ref) -> QCoro::Task<QList<LibrarySummary>> {
        const std::shared_ptr<HttpClient> client = ref.watch(dioProvider);
        try {
            auto task = client->get(QStringLiteral("/api/v1/libraries"));
            const HttpResponse response = co_await task;
            QList<LibrarySummary> libraries;
            const QJsonValue list = response.json().toObject().value(QLatin1String("libraries"));
            for (const QJsonValue entry : list.toArray()) {
                if (entry.isObject())
                    libraries.append(LibrarySummary::fromJson(entry.toObject()));
            }
            co_return libraries;
        } catch (...) {
            throw ApiError::fromObject(std::current_exception());
        }
    });

} // namespace velorune
