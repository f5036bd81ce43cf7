/*
 * Keeps a playback resume point on the server: save sends it with PUT, load reads it with GET and
 * clear removes it with DELETE, all on the same path. Each first goes through sessionFor, which
 * throws before a request is built unless the signed-in account fits the wanted scope. toJson
 * brings queue and index into line with the track on the way out, while fromJson drops unusable
 * input on the way in.
 */
#include "features/playback/data/dio_playback_resume_repository.h"

#include "core/network/http/http_client.h"
#include "core/util/errors.h"
#include "core/util/json_read.h"
#include "core/util/media_time.h"

#include <QJsonArray>
#include <QJsonObject>

namespace velorune {

namespace {

std::optional<qint64> integerPart(const QJsonValue& value)
{
    // A number sent as text, such as "12", is refused rather than converted.
    if (!value.isDouble())
        return std::nullopt;
    return readInt(value);
}

} // namespace

DioPlaybackResumeRepository::DioPlaybackResumeRepository(std::shared_ptr<HttpClient> client,
                                                         PlaybackServerSessionSource session)
    : m_client(std::move(client))
    , m_session(std::move(session))
{
}

PlaybackServerSession DioPlaybackResumeRepository::sessionFor(const std::optional<QString>& scope,
                                                              bool scopeRequired) const
{
    // save and clear must name an account, since they change the stored point; load may leave it
    // out and then takes whichever session is signed in.
    if (scopeRequired && scope.value_or(QString()).trimmed().isEmpty())
        throw StateError(QStringLiteral("No account scope for the playback progress."));
    const std::optional<PlaybackServerSession> session = m_session ? m_session() : std::nullopt;
    if (!session)
        throw StateError(QStringLiteral("No signed-in session for the playback progress."));
    // The server keeps one point per user; the scope only says whose it must be.
    const QString wanted = scope.value_or(QString()).trimmed();
    // The wanted scope is trimmed before this comparison and the session's key is not: " u1 "
    // matches a key of "u1".
    if (!wanted.isEmpty() && wanted != session->scopeKey)
        throw StateError(QStringLiteral("The signed-in account is not the one of this playback progress."));
    return *session;
}

std::optional<PlaybackResumeSnapshot> DioPlaybackResumeRepository::fromJson(const QJsonValue& body)
{
    if (!body.isObject())
        return std::nullopt;
    const QJsonObject object = body.toObject();
    const QString trackId = readText(object.value(QStringLiteral("track_id"))).value_or(QString()).trimmed();
    const std::optional<qint64> positionMs = integerPart(object.value(QStringLiteral("position_ms")));
    // A position beyond any track's length is no position.
    if (trackId.isEmpty() || !positionMs || *positionMs > kMaxMediaMilliseconds)
        return std::nullopt;

    PlaybackResumeSnapshot snapshot;
    snapshot.trackId = trackId;
    snapshot.position = resumePositionFromMilliseconds(*positionMs);
    const QJsonValue queue = object.value(QStringLiteral("queue_track_ids"));
    // A missing or malformed queue leaves the list empty but keeps the snapshot, since track and
    // position are enough.
    if (queue.isArray()) {
        for (const QJsonValue& element : queue.toArray()) {
            if (element.isNull() || element.isUndefined())
                continue; // no id, not the text "null"
            const QString id = jsonValueText(element).trimmed();
            if (!id.isEmpty())
                snapshot.queueTrackIds.append(id);
        }
    }
    // Not checked against the queue here, so a reader must do that; -1 stands for a missing or
    // non-numeric index.
    snapshot.currentIndex = int(integerPart(object.value(QStringLiteral("current_index"))).value_or(-1));
    if (const auto updatedAt = readDateTime(object.value(QStringLiteral("updated_at"))))
        snapshot.updatedAt = updatedAt->toUTC();
    return snapshot;
}

QJsonObject DioPlaybackResumeRepository::toJson(const PlaybackResumeSnapshot& snapshot)
{
    QStringList queue = snapshot.queueTrackIds;
    int index = snapshot.currentIndex;
    if (queue.contains(snapshot.trackId)) {
        // A fitting index is kept because a track can be queued twice: for a, b, a with track a,
        // index 2 stays 2, where indexOf would give 0. Index 1 does not fit and becomes 0.
        if (index < 0 || index >= queue.size() || queue.at(index) != snapshot.trackId)
            index = int(queue.indexOf(snapshot.trackId));
    } else {
        // Track d with the queue a, b is sent as d, a, b with index 0, so the index points at the
        // track in either branch.
        queue.prepend(snapshot.trackId);
        index = 0;
    }
    QJsonObject body;
    body.insert(QStringLiteral("track_id"), snapshot.trackId);
    body.insert(QStringLiteral("position_ms"),
                qint64(std::chrono::duration_cast<std::chrono::milliseconds>(snapshot.position).count()));
    body.insert(QStringLiteral("queue_track_ids"), QJsonArray::fromStringList(queue));
    body.insert(QStringLiteral("current_index"), std::max(0, index));
    return body;
}

QCoro::Task<void> DioPlaybackResumeRepository::save(PlaybackResumeSnapshot snapshot, std::optional<QString> scope)
{
    HttpRequest request = pinnedSessionRequest(sessionFor(scope, true), "PUT", path);
    request.body = QJsonValue(toJson(snapshot));
    // The local copy holds the client through the suspension, even if the repository is destroyed
    // meanwhile.
    const auto client = m_client;
    auto sending = client->fetch(std::move(request));
    co_await sending;
}

QCoro::Task<std::optional<PlaybackResumeSnapshot>> DioPlaybackResumeRepository::load(std::optional<QString> scope)
{
    HttpRequest request = pinnedSessionRequest(sessionFor(scope, false), "GET", path);
    const auto client = m_client;
    auto fetching = client->fetch(std::move(request));
    const HttpResponse response = co_await fetching;
    // An empty result means that the body held no usable point; an exception from fetch passes
    // through to the caller.
    co_return fromJson(response.json());
}

QCoro::Task<void> DioPlaybackResumeRepository::clear(std::optional<QString> scope)
{
    HttpRequest request = pinnedSessionRequest(sessionFor(scope, true), "DELETE", path);
    const auto client = m_client;
    auto sending = client->fetch(std::move(request));
    co_await sending;
}

} // namespace velorune
