/*
 * Keeps a resume point as separate preferences, one per field, whose keys are all built by one
 * function from the scope and a base name. Saves and clears run as steps of one serial queue, and
 * the saves also share the encoded text of the last queue. Loading reads the fields directly and
 * treats the track id and position as essential, the rest as optional. The upload mark is a
 * further preference beside the point, set separately and removed when the point is cleared.
 */
#include "features/playback/data/shared_preferences_playback_resume_repository.h"

#include "core/async/thread_pool_work.h"
#include "core/platform/storage/shared_preferences.h"
#include "core/util/iso_date_time.h"
#include "core/util/json_read.h"
#include "core/util/media_time.h"
#include "core/util/ordered_json.h"

#include <QCoro/QCoroFuture>
#include <QJsonArray>

namespace velorune {

namespace {

// These names are used as they stand without a scope and as the tail of the scoped keys, so
// changing one cuts off points already stored in both forms.
const QString kTrackId = QStringLiteral("player.resume.track_id.v1");
const QString kPosition = QStringLiteral("player.resume.position_ms.v1");
const QString kUpdatedAt = QStringLiteral("player.resume.updated_at.v1");
const QString kQueueIds = QStringLiteral("player.resume.queue_track_ids.v1");
const QString kCurrentIndex = QStringLiteral("player.resume.current_index.v1");
const QString kUploadPending = QStringLiteral("player.resume.upload_pending.v1");

// Anything but a JSON array gives an empty list, so a damaged queue does not cost the track and
// position. Blank ids are dropped but repeated ones are kept: ["a", "a", ""] gives a, a.
QStringList decodeQueueTrackIds(const std::optional<QString>& text)
{
    QStringList ids;
    if (!text || text->isEmpty())
        return ids;
    const std::optional<QJsonValue> value = parseJsonValue(*text);
    if (!value || !value->isArray())
        return ids;
    for (const QJsonValue& element : value->toArray()) {
        if (element.isNull() || element.isUndefined())
            continue; // no id, not the text "null"
        const QString id = jsonValueText(element).trimmed();
        if (!id.isEmpty())
            ids.append(id);
    }
    return ids;
}

} // namespace

SharedPreferencesPlaybackResumeRepository::SharedPreferencesPlaybackResumeRepository(
    std::shared_ptr<SharedPreferences> preferences)
    : m_preferences(std::move(preferences))
{
}

// Scope " u " and "player.resume.track_id.v1" give "player.resume.v2.u.player.resume.track_id.v1".
// A blank scope counts as none.
QString SharedPreferencesPlaybackResumeRepository::key(const std::optional<QString>& scope, const QString& legacyKey)
{
    const QString trimmed = scope.value_or(QString()).trimmed();
    if (trimmed.isEmpty())
        return legacyKey;
    return QStringLiteral("player.resume.v2.") + trimmed + QChar('.') + legacyKey;
}

QCoro::Task<void> SharedPreferencesPlaybackResumeRepository::save(PlaybackResumeSnapshot snapshot,
                                                                  std::optional<QString> scope)
{
    const auto preferences = m_preferences;
    // Taken before the step is queued, so a point without a time of its own gets the time of the
    // call, not the later moment at which its turn comes.
    const QDateTime updatedAt = snapshot.updatedAt.value_or(QDateTime::currentDateTimeUtc());
    auto step = m_writes->queue.enqueue([writes = m_writes, preferences, updatedAt, snapshot = std::move(snapshot),
                                   scope]() -> QCoro::Task<void> {
        // The null text marks that nothing has been encoded yet. Comparing the ids alone would not
        // do: an empty first queue equals the empty lastQueue, and a null text would be stored
        // instead of "[]". The remembered text depends on the ids only, so saves of different
        // scopes can share it.
        if (writes->lastQueueText.isNull() || snapshot.queueTrackIds != writes->lastQueue) {
            // The ids of a long queue are written out on the thread pool,
            // from a copy of its own.
            const QFuture<QString> encoding = runOnThreadPool([ids = snapshot.queueTrackIds] {
                OrderedJsonArray array;
                for (const QString& id : ids)
                    array.append(id);
                return QString::fromUtf8(array.toCompactJson());
            });
            const QString text = co_await encoding;
            // Both are replaced together, after the encoding has succeeded and with no suspension
            // between them, so the ids and the text always describe the same queue.
            writes->lastQueue = snapshot.queueTrackIds;
            writes->lastQueueText = text;
        }
        const QString queueText = writes->lastQueueText;

        auto trackId = preferences->setString(key(scope, kTrackId), snapshot.trackId);
        co_await trackId;
        // The cast cuts toward zero, so any fraction of a millisecond is dropped rather than
        // rounded.
        const qint64 positionMs = std::chrono::duration_cast<std::chrono::milliseconds>(snapshot.position).count();
        auto position = preferences->setInt(key(scope, kPosition), positionMs);
        co_await position;
        auto stamp = preferences->setString(key(scope, kUpdatedAt), formatIsoUtc(updatedAt));
        co_await stamp;
        auto queue = preferences->setString(key(scope, kQueueIds), queueText);
        co_await queue;
        auto index = preferences->setInt(key(scope, kCurrentIndex), snapshot.currentIndex);
        co_await index;
    });
    co_await step;
}

QCoro::Task<std::optional<PlaybackResumeSnapshot>> SharedPreferencesPlaybackResumeRepository::load(
    std::optional<QString> scope)
{
    const SharedPreferences& preferences = *m_preferences;
    const QString trackId = preferences.getString(key(scope, kTrackId)).value_or(QString()).trimmed();
    const std::optional<qint64> positionMs = preferences.getInt(key(scope, kPosition));
    // This check must also turn away a missing position, because the value is dereferenced below.
    if (trackId.isEmpty() || !boundedMediaMilliseconds(positionMs))
        co_return std::nullopt;

    PlaybackResumeSnapshot snapshot;
    snapshot.trackId = trackId;
    snapshot.position = resumePositionFromMilliseconds(*positionMs);
    snapshot.queueTrackIds = decodeQueueTrackIds(preferences.getString(key(scope, kQueueIds)));
    // With no stored index the snapshot gets -1, which keeps it apart from index 0, the first
    // entry.
    snapshot.currentIndex = int(preferences.getInt(key(scope, kCurrentIndex)).value_or(-1));
    // A missing or unreadable time leaves updatedAt empty; the point itself is still returned.
    if (const auto text = preferences.getString(key(scope, kUpdatedAt))) {
        if (const auto parsed = parseIsoDateTime(*text))
            snapshot.updatedAt = parsed->toUTC();
    }
    co_return snapshot;
}

QCoro::Task<void> SharedPreferencesPlaybackResumeRepository::clear(std::optional<QString> scope)
{
    const auto preferences = m_preferences;
    auto step = m_writes->queue.enqueue([preferences, scope]() -> QCoro::Task<void> {
        // The track id goes first: once it is gone, load finds no point, even if the remaining
        // removals never happen.
        const QStringList legacyKeys{kTrackId, kPosition, kUpdatedAt, kQueueIds, kCurrentIndex};
        for (const QString& legacyKey : legacyKeys) {
            auto removing = preferences->remove(key(scope, legacyKey));
            co_await removing;
        }
        // Without this, a mark left from the old point would make the next one stored under this
        // scope look as if it still had to be uploaded.
        auto unmarking = preferences->remove(key(scope, kUploadPending));
        co_await unmarking;
    });
    co_await step;
}

bool SharedPreferencesPlaybackResumeRepository::isUploadPending(const std::optional<QString>& scope) const
{
    return m_preferences->getBool(key(scope, kUploadPending)).value_or(false);
}

QCoro::Task<void> SharedPreferencesPlaybackResumeRepository::setUploadPending(std::optional<QString> scope,
                                                                             bool pending)
{
    const auto preferences = m_preferences;
    // Not pending is stored as an absent key, which isUploadPending reads as false.
    auto writing = pending ? preferences->setBool(key(scope, kUploadPending), true)
                           : preferences->remove(key(scope, kUploadPending));
    co_await writing;
}

} // namespace velorune
