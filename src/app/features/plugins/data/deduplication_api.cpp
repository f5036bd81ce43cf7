#include "features/plugins/data/deduplication_api.h"

#include "core/network/dio_provider.h"
#include "core/network/http/http_client.h"
#include "core/util/errors.h"
#include "core/util/json_read.h"
#include "core/util/ordered_json.h"

namespace velorune {

namespace {

QJsonObject objectAnswer(const QJsonValue& answer)
{
    if (!answer.isObject())
        throw TypeError(QStringLiteral("Expected a JSON object as the answer"));
    return answer.toObject();
}

// Every element must be an object: another value fails the reading.
QList<QJsonObject> strictObjects(const QJsonValue& value, QStringView field)
{
    QList<QJsonObject> objects;
    const std::optional<QJsonArray> list = readStrictArray(value, field);
    if (!list)
        return objects;
    objects.reserve(list->size());
    for (const QJsonValue& element : *list) {
        if (!element.isObject())
            throw TypeError(QStringLiteral("Expected objects in \"%1\"").arg(field));
        objects.append(element.toObject());
    }
    return objects;
}

std::optional<qint64> exactInt(const QJsonObject& json, const QString& key)
{
    return readExactInt(json.value(key), key);
}

} // namespace

DuplicateGroup DuplicateGroup::fromJson(const QJsonObject& json)
{
    DuplicateGroup group;
    group.title = readString(json.value(QStringLiteral("title")), u"title").value_or(QString());
    group.artist = readString(json.value(QStringLiteral("artist")), u"artist").value_or(QString());
    group.keepTrack = Track::fromJson(readNestedObject(json.value(QStringLiteral("keep_track")), u"keep_track"));
    for (const QJsonObject& track : strictObjects(json.value(QStringLiteral("duplicate_tracks")), u"duplicate_tracks"))
        group.duplicateTracks.append(Track::fromJson(track));
    return group;
}

DuplicateScanResult DuplicateScanResult::fromAnswer(const QJsonValue& answer)
{
    const QJsonObject json = objectAnswer(answer);
    DuplicateScanResult result;
    result.strategy = readString(json.value(QStringLiteral("strategy")), u"strategy").value_or(QString());
    result.totalGroups = exactInt(json, QStringLiteral("total_groups")).value_or(0);
    result.totalDuplicateTracks = exactInt(json, QStringLiteral("total_duplicate_tracks")).value_or(0);
    const QList<QJsonObject> groups = strictObjects(json.value(QStringLiteral("groups")), u"groups");
    result.groups.reserve(groups.size());
    for (const QJsonObject& group : groups)
        result.groups.append(DuplicateGroup::fromJson(group));
    return result;
}

QStringList DuplicateScanResult::duplicateIds() const
{
    QStringList ids;
    for (const DuplicateGroup& group : groups) {
        for (const Track& track : group.duplicateTracks)
            ids.append(track.id);
    }
    return ids;
}

DuplicateScanResult DuplicateScanResult::without(const QSet<QString>& hiddenIds) const
{
    DuplicateScanResult rebuilt;
    rebuilt.strategy = strategy;
    rebuilt.groups.reserve(groups.size());
    for (const DuplicateGroup& group : groups) {
        DuplicateGroup kept = group;
        kept.duplicateTracks.removeIf([&](const Track& track) { return hiddenIds.contains(track.id); });
        if (kept.duplicateTracks.isEmpty())
            continue;
        rebuilt.totalDuplicateTracks += kept.duplicateTracks.size();
        rebuilt.groups.append(std::move(kept));
    }
    rebuilt.totalGroups = rebuilt.groups.size();
    return rebuilt;
}

qint64 duplicateHiddenCountFromAnswer(const QJsonValue& answer)
{
    const QJsonObject json = objectAnswer(answer);
    for (const QString& key : {QStringLiteral("count"), QStringLiteral("hidden_count")}) {
        const QJsonValue value = json.value(key);
        if (isJsonInt(value))
            return value.toInteger();
    }
    return 0;
}

const QList<DuplicateStrategy>& duplicateStrategies()
{
    static const QList<DuplicateStrategy> strategies = {
        {QStringLiteral("max_size"), QStringLiteral("保留文件体积最大的 (无损/高质优先)")},
        {QStringLiteral("min_size"), QStringLiteral("保留文件体积最小的 (节省存储)")},
        {QStringLiteral("max_bitrate"), QStringLiteral("保留比特率最高的")},
        {QStringLiteral("max_sample_rate"), QStringLiteral("保留采样率最高的")},
    };
    return strategies;
}

DeduplicationApi::DeduplicationApi(std::shared_ptr<HttpClient> client)
    : m_client(std::move(client))
{
}

QCoro::Task<DuplicateScanResult> DeduplicationApi::scanDuplicates(QString strategy)
{
    HttpRequest request;
    request.method = "GET";
    request.path = QStringLiteral("/api/v1/tracks/duplicates");
    request.query.append({QStringLiteral("strategy"), strategy});
    auto fetching = m_client->fetch(std::move(request));
    const HttpResponse response = co_await fetching;
    co_return DuplicateScanResult::fromAnswer(response.json());
}

QCoro::Task<qint64> DeduplicationApi::batchHideDuplicates(QStringList trackIds)
{
    OrderedJsonArray ids;
    for (const QString& id : std::as_const(trackIds))
        ids.append(id);
    HttpRequest request;
    request.method = "POST";
    request.path = QStringLiteral("/api/v1/tracks/duplicates/hide");
    request.body = HttpRawBody{OrderedJsonObject{{QStringLiteral("track_ids"), ids}}.toCompactJson(),
                               QByteArrayLiteral("application/json")};
    auto fetching = m_client->fetch(std::move(request));
    const HttpResponse response = co_await fetching;
    co_return duplicateHiddenCountFromAnswer(response.json());
}

const Provider<std::shared_ptr<DeduplicationApi>> deduplicationApiProvider(
    QStringLiteral("deduplicationApiProvider"),
    [](Ref& ref) { return std::make_shared<DeduplicationApi>(ref.watch(dioProvider)); });

} // namespace velorune
