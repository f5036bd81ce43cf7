/*
 * Turns a list of tracks into JSON text under a key derived from the scope, and reads it back
 * leniently, so that missing, blank or malformed text gives an empty list. Loads read the
 * preferences directly, while saves and clears work out their keys at the call and then run as
 * steps of one serial queue. Those steps hold the preferences and the keys themselves, not the
 * repository.
 */
#include "features/playback/data/queue_repository.h"

#include "core/artwork/artwork_cache_keys.h"
#include "core/async/thread_pool_work.h"
#include "core/platform/storage/shared_preferences.h"
#include "core/util/json_read.h"
#include "core/util/ordered_json.h"
#include "features/playback/data/playback_data_store.h"

#include <QCoro/QCoroFuture>
#include <QJsonArray>
#include <QSet>

namespace velorune {

namespace {

// Folds a missing and a blank scope into one case, so both key builders treat them alike. The
// trimmed text goes into the key, so " a " and "a" name the same queue.
std::optional<QString> usableScope(const std::optional<QString>& scopeKey)
{
    if (!scopeKey)
        return std::nullopt;
    const QString trimmed = scopeKey->trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

// None covers an absent key, blank text, text that does not parse and JSON that is not an array. A
// stored "[]" is different: it comes back as an array with no elements.
std::optional<QJsonArray> storedArray(const SharedPreferences& preferences, const QString& key)
{
    const std::optional<QString> text = preferences.getString(key);
    if (!text || text->trimmed().isEmpty())
        return std::nullopt;
    const std::optional<QJsonValue> value = parseJsonValue(*text);
    if (!value || !value->isArray())
        return std::nullopt;
    return value->toArray();
}

} // namespace

SharedPreferencesQueueRepository::SharedPreferencesQueueRepository(std::shared_ptr<SharedPreferences> preferences,
                                                                   QString storageKey)
    : m_preferences(std::move(preferences))
    , m_storageKey(std::move(storageKey))
{
}

// Scope "a" gives "player.queue.v2.a"; without a scope the key passed to the constructor is used
// unchanged. Changing either form would leave queues already stored out of reach.
QString SharedPreferencesQueueRepository::tracksKey(const std::optional<QString>& scopeKey) const
{
    const auto scope = usableScope(scopeKey);
    return scope ? QStringLiteral("player.queue.v2.") + *scope : m_storageKey;
}

QString SharedPreferencesQueueRepository::trackIdsKey(const std::optional<QString>& scopeKey)
{
    const auto scope = usableScope(scopeKey);
    return scope ? QStringLiteral("player.queue.ids.v2.") + *scope : QStringLiteral("player.queue.ids.v1");
}

// Members are written in the order they are inserted. An absent artist, album, duration or stream
// URL is left out altogether, while genres is written even when the list is empty.
QByteArray SharedPreferencesQueueRepository::trackToJson(const Track& track)
{
    OrderedJsonObject object{{QStringLiteral("id"), track.id}, {QStringLiteral("title"), track.title}};
    if (track.artist)
        object.insert(QStringLiteral("artist"), *track.artist);
    if (track.album)
        object.insert(QStringLiteral("album"), *track.album);
    OrderedJsonArray genres;
    for (const QString& genre : track.genres)
        genres.append(genre);
    object.insert(QStringLiteral("genres"), genres);
    if (track.durationSeconds)
        object.insert(QStringLiteral("durationSeconds"), *track.durationSeconds);
    // A token in the server's URL is a credential: it is not kept on disk.
    if (track.streamUrl)
        object.insert(QStringLiteral("streamUrl"), stripAccessToken(*track.streamUrl));
    return object.toCompactJson();
}

QCoro::Task<QList<Track>> SharedPreferencesQueueRepository::loadQueue(std::optional<QString> scopeKey)
{
    const std::optional<QJsonArray> array = storedArray(*m_preferences, tracksKey(scopeKey));
    if (!array)
        co_return QList<Track>{};
    QList<Track> tracks;
    try {
        for (const QJsonValue& element : *array) {
            // Elements that are not objects, or have no usable id, are skipped one by one before
            // the track is parsed; only an exception gives up the whole list.
            if (!element.isObject())
                continue;
            const QJsonObject object = element.toObject();
            const std::optional<QString> id = readText(object.value(QStringLiteral("id")));
            if (!id || id->trimmed().isEmpty())
                continue;
            tracks.append(Track::fromJson(object));
        }
    } catch (const std::exception&) {
        // One unreadable element discards the whole stored queue.
        co_return QList<Track>{};
    }
    co_return tracks;
}

QCoro::Task<QStringList> SharedPreferencesQueueRepository::loadQueueTrackIds(std::optional<QString> scopeKey)
{
    const std::optional<QJsonArray> array = storedArray(*m_preferences, trackIdsKey(scopeKey));
    QStringList ids;
    if (!array)
        co_return ids;
    // The set only detects repeats; the list keeps the order of first appearance. Stored ["b", "
    // a", "b", null] gives b, a.
    QSet<QString> seen;
    for (const QJsonValue& element : *array) {
        if (element.isNull() || element.isUndefined())
            continue; // no id, not the text "null"
        const QString id = jsonValueText(element).trimmed();
        if (id.isEmpty() || seen.contains(id))
            continue;
        seen.insert(id);
        ids.append(id);
    }
    co_return ids;
}

// Joins the objects by hand, with a comma before each one but the first: two tracks give
// [{...},{...}] and no tracks give "[]". It touches nothing but its argument, which is what lets
// it run on a pool thread.
QString SharedPreferencesQueueRepository::queueText(const QList<Track>& tracks)
{
    QByteArray json("[");
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        if (i > 0)
            json.append(',');
        json.append(trackToJson(tracks.at(i)));
    }
    json.append(']');
    return QString::fromUtf8(json);
}

QCoro::Task<void> SharedPreferencesQueueRepository::saveQueue(QList<Track> tracks, std::optional<QString> scopeKey)
{
    const auto preferences = m_preferences;
    // The encoding belongs to the step, not to the time before it is queued. Otherwise a short
    // queue saved just after a long one could finish encoding first and be overwritten by the
    // older one.
    auto step = m_writes->enqueue(
        [preferences, key = tracksKey(scopeKey), tracks = std::move(tracks)]() -> QCoro::Task<void> {
            // The pool's task gets a copy of its own: nothing it reads can
            // go away or change under it.
            const QFuture<QString> encoding = runOnThreadPool([tracks] { return queueText(tracks); });
            const QString text = co_await encoding;
            auto writing = preferences->setString(key, text);
            co_await writing;
        });
    // Waiting for the step is what brings a failure of the store back to the caller.
    co_await step;
}

QCoro::Task<void> SharedPreferencesQueueRepository::clearQueue(std::optional<QString> scopeKey)
{
    const auto preferences = m_preferences;
    // Both removals form one step, so no save from this repository can land between them. The
    // track ids go along with the tracks, so that no id list outlives the queue it belongs to.
    auto step = m_writes->enqueue(
        [preferences, key = tracksKey(scopeKey), idsKey = trackIdsKey(scopeKey)]() -> QCoro::Task<void> {
            auto removingTracks = preferences->remove(key);
            co_await removingTracks;
            auto removingIds = preferences->remove(idsKey);
            co_await removingIds;
        });
    co_await step;
}

const Provider<std::shared_ptr<QueueRepository>> queueRepositoryProvider(
    QStringLiteral("queueRepositoryProvider"), [](Ref& ref) -> std::shared_ptr<QueueRepository> {
        return std::make_shared<SharedPreferencesQueueRepository>(ref.read(playbackDataStoreProvider));
    });

} // namespace velorune
