/*
 * Talks to the server's download endpoints and turns their JSON into records. Each call builds an
 * HttpRequest and passes it through send, which awaits the fetch and decodes the body; the calls
 * that return a list then give that value to a reader built on listUnder. A track goes both ways:
 * search reads it with fromJson and enqueue writes it out again with toJson, its payload kept as
 * text in between. The only state is the shared client, so no call depends on another having run
 * first.
 */
#include "features/plugins/data/music_download_api.h"

#include "core/network/api_path_segment.h"
#include "core/network/dio_provider.h"
#include "core/network/http/http_client.h"
#include "core/network/http_failure_text.h"
#include "core/util/errors.h"
#include "core/util/json_read.h"
#include "core/util/ordered_json.h"
#include "core/util/text_parse.h"

#include <QStringList>

#include <cmath>

namespace velorune {

namespace {

const QString kBase = QStringLiteral("/api/v1/download");

// A key without a value gives an empty string, so the records cannot tell a missing text from an
// empty one.
QString text(const QJsonObject& json, QAnyStringView key)
{
    return readString(json, {key}).value_or(QString());
}

// Only a missing value falls back. An empty string under the first key counts as present and wins:
// "display_name" of "" with "kind" of "x" gives "".
QString firstText(const QJsonObject& json, QAnyStringView key, QAnyStringView fallback)
{
    // Each present key is type-checked, also one that is not used.
    const std::optional<QString> first = readString(json, {key});
    const std::optional<QString> second = readString(json, {fallback});
    return first ? *first : second.value_or(QString());
}

// Needs only a static Record::fromJson. An exception from one element leaves through here, so a
// list is returned whole or not at all.
template<class Record>
QList<Record> listUnder(const QJsonValue& answer, const QString& key)
{
    // toObject() would turn any other value into an empty object, and the wrong kind of answer
    // would go unnoticed.
    if (!answer.isObject())
        throw TypeError(QStringLiteral("Expected a JSON object as the answer"));
    QList<Record> records;
    for (const QJsonObject& element : readObjectList(answer.toObject().value(key), key))
        records.append(Record::fromJson(element));
    return records;
}

HttpRequest request(const QByteArray& method, const QString& path)
{
    HttpRequest built;
    built.method = method;
    built.path = path;
    return built;
}

// The client is taken by value: the coroutine holds its own reference until the answer is in, even
// when the caller lets go of its client meanwhile. A failed fetch is thrown again at the co_await
// and passes on to the caller.
QCoro::Task<QJsonValue> send(std::shared_ptr<HttpClient> client, HttpRequest request)
{
    auto fetching = client->fetch(std::move(request));
    const HttpResponse response = co_await fetching;
    co_return response.json();
}

} // namespace

QString musicDownloadPayloadText(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        // Qt gives integers and reals the same type, so they are told apart here. toInteger() also
        // keeps digits a double would round: 9007199254740993 does not become 9007199254740992.
        return isJsonInt(value) ? QString::number(value.toInteger()) : doubleText(value.toDouble());
    case QJsonValue::Array:
    case QJsonValue::Object:
        return QString::fromUtf8(OrderedJsonValue(value).toCompactJson());
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("null");
}

MusicDownloadProvider MusicDownloadProvider::fromJson(const QJsonObject& json)
{
    return MusicDownloadProvider{text(json, "id"), firstText(json, "display_name", "kind")};
}

MusicDownloadQuality MusicDownloadQuality::fromJson(const QJsonObject& json)
{
    MusicDownloadQuality quality;
    quality.id = text(json, "id");
    quality.label = firstText(json, "label", "id");
    return quality;
}

MusicDownloadTrack MusicDownloadTrack::fromJson(const QJsonObject& json)
{
    MusicDownloadTrack track;
    track.id = text(json, "id");
    track.title = text(json, "title");
    track.artist = text(json, "artist");
    track.album = text(json, "album");
    track.coverUrl = text(json, "cover_url");
    track.source = text(json, "source");
    const QJsonObject payload = readNestedObject(json.value(QStringLiteral("payload")), u"payload");
    // Values are flattened once, on reading; comparing tracks and writing them back then deals
    // with plain text only.
    for (auto it = payload.begin(); it != payload.end(); ++it)
        track.payload.insert(it.key(), musicDownloadPayloadText(it.value()));
    for (const QJsonObject& quality : readObjectList(json.value(QStringLiteral("qualities")), u"qualities"))
        track.qualities.append(MusicDownloadQuality::fromJson(quality));
    return track;
}

// Writes the same keys that fromJson reads. Payload values go out as JSON strings whatever they
// were on arrival: a 7 from the search comes back as "7" and a null as "null".
OrderedJsonObject MusicDownloadTrack::toJson() const
{
    OrderedJsonObject payloadJson;
    for (auto it = payload.begin(); it != payload.end(); ++it)
        payloadJson.insert(it.key(), it.value());
    OrderedJsonArray qualityJson;
    for (const MusicDownloadQuality& quality : qualities)
        qualityJson.append(OrderedJsonObject{{QStringLiteral("id"), quality.id}, {QStringLiteral("label"), quality.label}});
    return OrderedJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("title"), title},
        {QStringLiteral("artist"), artist},
        {QStringLiteral("album"), album},
        {QStringLiteral("cover_url"), coverUrl},
        {QStringLiteral("source"), source},
        {QStringLiteral("payload"), payloadJson},
        {QStringLiteral("qualities"), qualityJson},
    };
}

// With an empty album the line is "artist · source", without a doubled separator; with all three
// empty it is empty.
QString MusicDownloadTrack::detailLine() const
{
    QStringList parts;
    for (const QString& part : {artist, album, source}) {
        if (!part.isEmpty())
            parts.append(part);
    }
    return parts.join(QStringLiteral(" · "));
}

MusicDownloadJob MusicDownloadJob::fromJson(const QJsonObject& json)
{
    const QJsonObject track = readNestedObject(json.value(QStringLiteral("track")), u"track");
    MusicDownloadJob job;
    job.id = text(json, "id");
    job.status = text(json, "status");
    // Both titles are read before one is chosen, so a job title of the wrong type fails the record
    // even where the track's title is used. An empty track title still wins; only a missing one
    // falls back.
    const std::optional<QString> trackTitle = readString(track, {"title"});
    const std::optional<QString> ownTitle = readString(json, {"title"});
    job.title = trackTitle ? *trackTitle : ownTitle.value_or(QString());
    // Missing byte counts become 0, and a total of 0 makes statusLine leave the percentage out.
    job.progressBytes = readStrictInt(json, {"progress_bytes"}).value_or(0);
    job.totalBytes = readStrictInt(json, {"total_bytes"}).value_or(0);
    job.errorMessage = text(json, "error_message");
    return job;
}

// The comparison is exact and case-sensitive, so a status word not listed here counts as finished.
bool MusicDownloadJob::isActive() const
{
    return status == u"queued" || status == u"resolving" || status == u"downloading" || status == u"indexing";
}

QString MusicDownloadJob::statusLine() const
{
    if (!errorMessage.isEmpty())
        return status + QStringLiteral(" · ") + errorMessage;
    if (totalBytes >= 1) {
        // The total is at least 1 here, so the division is defined, and working in double keeps
        // the multiplication by 100 from overflowing. Halves round away from zero: 1 of 8 bytes is
        // 12.5 and shows as 13%. Nothing caps the result, so progress beyond the total shows more
        // than 100%.
        const double percent = std::round(double(progressBytes) * 100.0 / double(totalBytes));
        return status + QStringLiteral(" · ") + QString::number(qint64(percent)) + QLatin1Char('%');
    }
    return status;
}

QList<MusicDownloadProvider> musicDownloadProvidersFromAnswer(const QJsonValue& answer)
{
    return listUnder<MusicDownloadProvider>(answer, QStringLiteral("providers"));
}

QList<MusicDownloadTrack> musicDownloadTracksFromAnswer(const QJsonValue& answer)
{
    return listUnder<MusicDownloadTrack>(answer, QStringLiteral("tracks"));
}

QList<MusicDownloadJob> musicDownloadJobsFromAnswer(const QJsonValue& answer)
{
    return listUnder<MusicDownloadJob>(answer, QStringLiteral("jobs"));
}

QString musicDownloadErrorText(const std::exception_ptr& failure)
{
    return httpFailureBodyText(failure);
}

MusicDownloadApi::MusicDownloadApi(std::shared_ptr<HttpClient> client)
    : m_client(std::move(client))
{
}

QCoro::Task<QList<MusicDownloadTrack>> MusicDownloadApi::search(QString query, std::optional<QString> providerId)
{
    HttpRequest searching = request("GET", kBase + QStringLiteral("/search"));
    searching.query.append({QStringLiteral("q"), query});
    // Only an absent id leaves the parameter out; an empty string would still be sent as
    // "provider".
    if (providerId)
        searching.query.append({QStringLiteral("provider"), *providerId});
    auto sending = send(m_client, std::move(searching));
    const QJsonValue answer = co_await sending;
    co_return musicDownloadTracksFromAnswer(answer);
}

QCoro::Task<QList<MusicDownloadProvider>> MusicDownloadApi::providers()
{
    auto sending = send(m_client, request("GET", kBase + QStringLiteral("/providers")));
    const QJsonValue answer = co_await sending;
    co_return musicDownloadProvidersFromAnswer(answer);
}

QCoro::Task<QList<MusicDownloadJob>> MusicDownloadApi::jobs()
{
    auto sending = send(m_client, request("GET", kBase + QStringLiteral("/jobs")));
    const QJsonValue answer = co_await sending;
    co_return musicDownloadJobsFromAnswer(answer);
}

QCoro::Task<void> MusicDownloadApi::enqueue(MusicDownloadTrack track, MusicDownloadQuality quality)
{
    // The plug-in id is copied from the payload to the top level of the body and also stays inside
    // the track. Without one, "plugin_id" is still written, with a default OrderedJsonValue.
    const auto plugin = track.payload.constFind(QStringLiteral("provider_plugin_id"));
    const OrderedJsonObject body{
        {QStringLiteral("plugin_id"), plugin == track.payload.constEnd() ? OrderedJsonValue() : OrderedJsonValue(*plugin)},
        {QStringLiteral("track"), track.toJson()},
        {QStringLiteral("quality"), quality.id},
    };
    HttpRequest queuing = request("POST", kBase + QStringLiteral("/jobs"));
    // The body is handed over as finished bytes, so its content type has to be named here.
    queuing.body = HttpRawBody{body.toCompactJson(), QByteArrayLiteral("application/json")};
    auto sending = send(m_client, std::move(queuing));
    // The decoded answer is dropped; awaiting it is what brings a failure to the caller.
    co_await sending;
}

QCoro::Task<void> MusicDownloadApi::remove(QString jobId)
{
    // Refused before anything is sent when the id cannot be one segment.
    const QString path = kBase + QStringLiteral("/jobs/") + apiPathSegment(jobId);
    auto sending = send(m_client, request("DELETE", path));
    co_await sending;
}

QCoro::Task<void> MusicDownloadApi::cancel(QString jobId)
{
    // The id is encoded before the suffix is added, so a slash inside it cannot shift "/cancel" to
    // another path level.
    const QString path = kBase + QStringLiteral("/jobs/") + apiPathSegment(jobId) + QStringLiteral("/cancel");
    auto sending = send(m_client, request("POST", path));
    co_await sending;
}

// Watching dioProvider makes a new api when the client changes; a caller still holding the earlier
// one keeps that one's client.
const Provider<std::shared_ptr<MusicDownloadApi>> musicDownloadApiProvider(
    QStringLiteral("musicDownloadApiProvider"),
    [](Ref& ref) { return std::make_shared<MusicDownloadApi>(ref.watch(dioProvider)); });

} // namespace velorune
