#include "features/plugins/data/deduplication_api.h"

#include "core/network/dio_provider.h"
#include "core/network/http/http_client.h"
#include "core/util/errors.h"
#include "core/util/json_read.h"
#include "core/util/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace velorune {

namespace {

const QString kNotAnObject = QStringLiteral("Expected a JSON object as the answer");

QJsonObject objectAnswer(const QJsonValue& answer)
{
    if (!answer.isObject())
        throw TypeError(kNotAnObject);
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

// The scan's fields in the order they are checked; the groups from the
// "groups" value by the caller's reader.
template<class ReadGroups>
DuplicateScanResult scanResultFrom(const QJsonObject& json, ReadGroups readGroups)
{
    DuplicateScanResult result;
    result.strategy = readString(json.value(QStringLiteral("strategy")), u"strategy").value_or(QString());
    result.totalGroups = exactInt(json, QStringLiteral("total_groups")).value_or(0);
    result.totalDuplicateTracks = exactInt(json, QStringLiteral("total_duplicate_tracks")).value_or(0);
    result.groups = readGroups(json.value(QStringLiteral("groups")));
    return result;
}

// The one JSON value of a text, as the HTTP client decodes a body (read
// inside "[...]", so one value of any kind); none when it is not exactly one.
std::optional<QJsonValue> oneJsonValue(QByteArrayView text)
{
    QByteArray wrapped;
    wrapped.reserve(text.size() + 2);
    wrapped.append('[').append(text).append(']');
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        return std::nullopt;
    return document.array().at(0);
}

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

// The body is split where the JSON text allows: the contents of every
// top-level "groups" array are read element by element (each element parsed
// on its own), the rest is kept as it came with those contents left out and
// parsed at the end. Qt's parser judges every piece; the splitting checks
// only what lies between the elements, and the nesting limit, which the
// whole body read inside "[...]" would meet (1 024 containers).
struct DuplicateScanStreamReader::State {
    enum class Phase {
        lead,          // before the top-level value
        firstKey,      // after "{"
        nextKey,       // after ","
        key,
        colon,
        value,
        memberValue,
        afterMember,
        firstElement,  // after "[" of "groups"
        nextElement,
        element,
        afterElement,
        rest,          // after the top-level object, or a body that is no object
        broken,        // no JSON: the answer is no object
    };
    enum class Scan { more, endedWith, endedBefore, broken };

    static constexpr int kDepthLimit = 1024;

    Phase phase = Phase::lead;
    QByteArray kept;  // the body without the contents of "groups" arrays
    QByteArray piece; // the key or the element being read
    bool keyEscape = false;
    bool groupsKey = false;

    // The value being scanned.
    bool started = false;
    bool scalar = false;
    bool inString = false;
    bool escaped = false;
    int depth = 0;

    // What the last "groups" array gave (the last of duplicate keys counts,
    // as in the parsed object).
    QList<DuplicateGroup> groups;
    bool nonObject = false;
    std::exception_ptr groupFailure;

    void startValue()
    {
        started = false;
        scalar = false;
        inString = false;
        escaped = false;
        depth = 0;
    }

    // One byte of a value; `base` is the depth of the container it is in.
    Scan scan(char c, QByteArray& out, int base)
    {
        if (!started) {
            started = true;
            if (c == ',' || c == ':' || c == ']' || c == '}')
                return Scan::broken;
            out.append(c);
            if (c == '"')
                inString = true;
            else if (c == '{' || c == '[')
                depth = 1;
            else
                scalar = true;
            return depth > 0 && base + depth > kDepthLimit ? Scan::broken : Scan::more;
        }
        if (scalar) {
            if (isJsonSpace(c) || c == ',' || c == ']' || c == '}')
                return Scan::endedBefore;
            out.append(c);
            return Scan::more;
        }
        out.append(c);
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"') {
                inString = false;
                if (depth == 0)
                    return Scan::endedWith;
            }
            return Scan::more;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (base + ++depth > kDepthLimit)
                return Scan::broken;
        } else if (c == '}' || c == ']') {
            if (--depth == 0)
                return Scan::endedWith;
        }
        return Scan::more;
    }

    void takeElement()
    {
        if (piece.startsWith('{')) {
            QJsonParseError error{};
            const QJsonDocument document = QJsonDocument::fromJson(piece, &error);
            if (error.error != QJsonParseError::NoError || !document.isObject()) {
                phase = Phase::broken;
                return;
            }
            // After a failure the rest is only checked: the reading fails anyway.
            if (!nonObject && !groupFailure) {
                try {
                    groups.append(DuplicateGroup::fromJson(document.object()));
                } catch (...) {
                    groupFailure = std::current_exception();
                    groups.clear();
                }
            }
        } else {
            if (!oneJsonValue(piece)) {
                phase = Phase::broken;
                return;
            }
            nonObject = true;
            groups.clear();
        }
        piece.clear();
    }

    // Gives whether the byte was used; false: read it again in the new phase.
    bool step(char c)
    {
        switch (phase) {
        case Phase::lead:
            kept.append(c);
            if (c == '{')
                phase = Phase::firstKey;
            else if (!isJsonSpace(c))
                phase = Phase::rest;
            return true;
        case Phase::firstKey:
        case Phase::nextKey:
            if (isJsonSpace(c)) {
                kept.append(c);
            } else if (c == '}' && phase == Phase::firstKey) {
                kept.append(c);
                phase = Phase::rest;
            } else if (c == '"') {
                kept.append(c);
                piece = QByteArray(1, c);
                keyEscape = false;
                phase = Phase::key;
            } else {
                phase = Phase::broken;
            }
            return true;
        case Phase::key:
            kept.append(c);
            piece.append(c);
            if (keyEscape) {
                keyEscape = false;
            } else if (c == '\\') {
                keyEscape = true;
            } else if (c == '"') {
                const std::optional<QJsonValue> key = oneJsonValue(piece);
                groupsKey = key && key->toString() == u"groups";
                piece.clear();
                if (groupsKey) {
                    groups.clear();
                    nonObject = false;
                    groupFailure = nullptr;
                }
                phase = Phase::colon;
            }
            return true;
        case Phase::colon:
            kept.append(c);
            if (c == ':')
                phase = Phase::value;
            else if (!isJsonSpace(c))
                phase = Phase::broken;
            return true;
        case Phase::value:
            if (isJsonSpace(c)) {
                kept.append(c);
                return true;
            }
            if (groupsKey && c == '[') {
                kept.append(c);
                phase = Phase::firstElement;
                return true;
            }
            startValue();
            phase = Phase::memberValue;
            return false;
        case Phase::memberValue:
            switch (scan(c, kept, 2)) {
            case Scan::more:
                return true;
            case Scan::endedWith:
                phase = Phase::afterMember;
                return true;
            case Scan::endedBefore:
                phase = Phase::afterMember;
                return false;
            case Scan::broken:
                phase = Phase::broken;
                return true;
            }
            return true;
        case Phase::afterMember:
            kept.append(c);
            if (c == ',')
                phase = Phase::nextKey;
            else if (c == '}')
                phase = Phase::rest;
            else if (!isJsonSpace(c))
                phase = Phase::broken;
            return true;
        case Phase::firstElement:
        case Phase::nextElement:
            if (isJsonSpace(c))
                return true;
            if (c == ']' && phase == Phase::firstElement) {
                kept.append(c);
                phase = Phase::afterMember;
                return true;
            }
            startValue();
            piece.clear();
            phase = Phase::element;
            return false;
        case Phase::element:
            switch (scan(c, piece, 3)) {
            case Scan::more:
                return true;
            case Scan::endedWith:
                phase = Phase::afterElement;
                takeElement();
                return true;
            case Scan::endedBefore:
                phase = Phase::afterElement;
                takeElement();
                return phase == Phase::broken;
            case Scan::broken:
                phase = Phase::broken;
                return true;
            }
            return true;
        case Phase::afterElement:
            if (c == ',') {
                phase = Phase::nextElement;
            } else if (c == ']') {
                kept.append(c);
                phase = Phase::afterMember;
            } else if (!isJsonSpace(c)) {
                phase = Phase::broken;
            }
            return true;
        case Phase::rest:
            kept.append(c);
            return true;
        case Phase::broken:
            return true;
        }
        return true;
    }
};

DuplicateScanStreamReader::DuplicateScanStreamReader()
    : d(std::make_unique<State>())
{
}

DuplicateScanStreamReader::~DuplicateScanStreamReader() = default;

void DuplicateScanStreamReader::feed(QByteArrayView chunk)
{
    const char* at = chunk.data();
    const char* const end = at + chunk.size();
    while (at < end && d->phase != State::Phase::broken) {
        if (d->phase == State::Phase::element && d->started && !d->scalar && !d->escaped) {
            // Within an element's container only quotes, backslashes in
            // texts and brackets outside them matter: the bytes up to the
            // next one go to the piece at once.
            const char* run = at;
            if (d->inString) {
                while (run < end && *run != '"' && *run != '\\')
                    ++run;
            } else {
                while (run < end && *run != '"' && *run != '{' && *run != '}' && *run != '[' && *run != ']')
                    ++run;
            }
            d->piece.append(at, run - at);
            at = run;
            if (at == end)
                break;
        }
        while (!d->step(*at)) {
        }
        ++at;
    }
}

DuplicateScanResult DuplicateScanStreamReader::finish()
{
    // Only a closed top-level object can be one; the rest is judged as the
    // client judges a body.
    if (d->phase != State::Phase::rest || d->kept.trimmed().isEmpty())
        throw TypeError(kNotAnObject);
    const std::optional<QJsonValue> answer = oneJsonValue(d->kept);
    return scanResultFrom(objectAnswer(answer.value_or(QJsonValue(QJsonValue::Undefined))),
                          [this](const QJsonValue& value) {
                              if (!readStrictArray(value, u"groups"))
                                  return QList<DuplicateGroup>();
                              if (d->nonObject)
                                  throw TypeError(QStringLiteral("Expected objects in \"groups\""));
                              if (d->groupFailure)
                                  std::rethrow_exception(d->groupFailure);
                              return std::move(d->groups);
                          });
}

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
    return scanResultFrom(objectAnswer(answer), [](const QJsonValue& value) {
        const QList<QJsonObject> objects = strictObjects(value, u"groups");
        QList<DuplicateGroup> groups;
        groups.reserve(objects.size());
        for (const QJsonObject& group : objects)
            groups.append(DuplicateGroup::fromJson(group));
        return groups;
    });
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
    // Read as it arrives, within the bounds the client sets for a body it
    // holds. (A re-send after a part of an answer arrived fails the reading:
    // the parts never make one object.)
    request.responseType = HttpResponseType::stream;
    request.maxResponseBytes = m_client->options().maxResponseBytes;
    request.deadline = m_client->options().deadline;
    const auto reader = std::make_shared<DuplicateScanStreamReader>();
    request.onChunk = [reader](const QByteArray& chunk) { reader->feed(chunk); };
    auto fetching = m_client->fetch(std::move(request));
    const HttpResponse response = co_await fetching;
    // The client decodes JSON only under a JSON content type.
    if (!response.headers.value(QStringLiteral("Content-Type")).contains(QLatin1String("json"), Qt::CaseInsensitive))
        throw TypeError(kNotAnObject);
    co_return reader->finish();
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
