// The signed-in user's playback progress, GET, PUT and DELETE
// /api/v1/me/playback-progress (one point per account; GET answers {} when
// there is none), and listening events: POST /api/v1/listening/events with
// {"events": [...]} (at most 50; each "event_id" is accepted once per
// account) and GET of the same path, which lists the account's accepted
// events for tests. Failures are switched on with the server's faults.

#include "routes.h"
#include "standin_state.h"

#include <QDateTime>
#include <QSet>

namespace velorune::standin {
namespace {

// Gives no account when the header does not begin with the scheme, or when the token is unknown to
// the accounts. The scheme is matched in any letter case and spaces around the token are dropped,
// so "bearer  abc" looks up "abc". Each handler below turns an empty result into a 401 before it
// touches the state.
std::optional<Account> signedInAccount(const RouteRequest& request, const StandinState& state)
{
    const QString header = request.header(QStringLiteral("authorization")).trimmed();
    const QLatin1String scheme("Bearer ");
    if (!header.startsWith(scheme, Qt::CaseInsensitive))
        return std::nullopt;
    return state.accounts.accountForToken(header.mid(scheme.size()).trimmed());
}

// True for whole numbers from zero up. toInteger() gives 0 for a number that is not whole or does
// not fit 64 bits, so the comparison rejects it: 1.5 becomes 0, and 1.5 is not 0.
bool isCount(const QJsonValue& value)
{
    return value.isDouble() && value.toDouble() >= 0 && value.toDouble() == double(value.toInteger());
}

// An empty array passes, because all_of holds when there is nothing to test; progress with an
// empty queue can therefore be stored.
bool isTextList(const QJsonValue& value)
{
    if (!value.isArray())
        return false;
    // Both iterators must come from one array object; each toArray() call would return a separate
    // one.
    const QJsonArray array = value.toArray();
    return std::all_of(array.begin(), array.end(), [](const QJsonValue& element) { return element.isString(); });
}

bool isListeningEvent(const QJsonValue& value)
{
    if (!value.isObject())
        return false;
    const QJsonObject event = value.toObject();
    // toString() gives an empty string for a missing or non-string value, so one test covers
    // absent, wrongly typed and empty ids.
    return !event.value(QStringLiteral("event_id")).toString().isEmpty()
           && !event.value(QStringLiteral("track_id")).toString().isEmpty()
           && isCount(event.value(QStringLiteral("listened_ms"))) && event.value(QStringLiteral("completed")).isBool()
           && QDateTime::fromString(event.value(QStringLiteral("played_at")).toString(), Qt::ISODateWithMs).isValid();
}

} // namespace

// Appends to `stored` in place and expects events that isListeningEvent has already passed. With
// "a" stored and "a", "b", "b" sent, it adds one "b" and answers 1 accepted, 2 duplicates.
Response acceptEventsOnce(QList<QJsonObject>& stored, const QJsonArray& events)
{
    QSet<QString> known;
    for (const QJsonObject& event : std::as_const(stored))
        known.insert(event.value(QStringLiteral("event_id")).toString());
    int accepted = 0;
    for (const QJsonValue& value : events) {
        const QJsonObject event = value.toObject();
        const QString id = event.value(QStringLiteral("event_id")).toString();
        if (known.contains(id))
            continue;
        // Recorded at once, so that a repeat within the same request is skipped as well as one
        // from an earlier request.
        known.insert(id);
        stored.append(event);
        ++accepted;
    }
    // The duplicates are derived from the total, so both numbers add up to the events sent.
    return Response::json(QJsonObject{{QStringLiteral("accepted"), accepted},
                                      {QStringLiteral("duplicates"), int(events.size()) - accepted}});
}

// Each handler resolves the account first and uses its id as the key, which keeps the accounts'
// data apart.
void registerPlaybackRoutes(Router& router)
{
    const QString progressPath = QStringLiteral("/api/v1/me/playback-progress");
    router.get(progressPath, [](const RouteRequest& request, StandinState& state) {
        const auto account = signedInAccount(request, state);
        if (!account)
            return Response::error(401, QStringLiteral("unauthorized"));
        // value() adds no entry for an account without a point; it gives an empty object.
        return Response::json(state.playback.progress.value(account->id));
    });
    router.put(progressPath, [](const RouteRequest& request, StandinState& state) {
        const auto account = signedInAccount(request, state);
        if (!account)
            return Response::error(401, QStringLiteral("unauthorized"));
        const std::optional<QJsonObject> body = request.jsonObject();
        // The test for a missing body has to come first, since the conditions after it dereference
        // the body.
        if (!body || body->value(QStringLiteral("track_id")).toString().trimmed().isEmpty()
            || !isCount(body->value(QStringLiteral("position_ms")))
            || !isTextList(body->value(QStringLiteral("queue_track_ids")))
            || !isCount(body->value(QStringLiteral("current_index")))) {
            return Response::error(400, QStringLiteral("invalid playback progress"));
        }
        // Built from the checked keys alone, so other fields of the request are not stored.
        QJsonObject point;
        for (const QString key : {QStringLiteral("track_id"), QStringLiteral("position_ms"),
                                  QStringLiteral("queue_track_ids"), QStringLiteral("current_index")}) {
            point.insert(key, body->value(key));
        }
        // The server's clock sets the time; an "updated_at" sent by the client is ignored.
        point.insert(QStringLiteral("updated_at"),
                     QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
        state.playback.progress.insert(account->id, point);
        return Response::json(point);
    });
    router.del(progressPath, [](const RouteRequest& request, StandinState& state) {
        const auto account = signedInAccount(request, state);
        if (!account)
            return Response::error(401, QStringLiteral("unauthorized"));
        // Removing an absent point does nothing, so a repeated DELETE gets the same empty answer.
        state.playback.progress.remove(account->id);
        return Response::empty();
    });

    const QString eventsPath = QStringLiteral("/api/v1/listening/events");
    router.post(eventsPath, [](const RouteRequest& request, StandinState& state) {
        const auto account = signedInAccount(request, state);
        if (!account)
            return Response::error(401, QStringLiteral("unauthorized"));
        const std::optional<QJsonObject> body = request.jsonObject();
        // A missing body becomes a null value, which the array test below rejects together with a
        // missing or wrongly typed "events".
        const QJsonValue events = body ? body->value(QStringLiteral("events")) : QJsonValue();
        if (!events.isArray() || events.toArray().size() > 50)
            return Response::error(400, QStringLiteral("invalid listening events"));
        const QJsonArray array = events.toArray();
        // The whole batch is checked before any of it is stored: one bad event rejects them all
        // with 422.
        if (!std::all_of(array.begin(), array.end(), isListeningEvent))
            return Response::error(422, QStringLiteral("invalid listening event"));

        // operator[] creates the list on an account's first post and gives a reference to it;
        // value() would give a copy, and the appended events would be lost.
        return acceptEventsOnce(state.playback.listeningEvents[account->id], array);
    });
    router.get(eventsPath, [](const RouteRequest& request, StandinState& state) {
        const auto account = signedInAccount(request, state);
        if (!account)
            return Response::error(401, QStringLiteral("unauthorized"));
        QJsonArray events;
        for (const QJsonObject& event : state.playback.listeningEvents.value(account->id))
            events.append(event);
        return Response::json(QJsonObject{{QStringLiteral("events"), events}});
    });
}

} // namespace velorune::standin
