// The AirPlay bridge behind the server (airplay_bridge.h), for the signed-in
// user ("Authorization: Bearer <token>"):
//   GET  /api/v1/airplay/devices[?refresh=1]   {"devices": [...]}
//   GET  /api/v1/airplay/status[?device_id=]   the receiver's status
//   POST /api/v1/airplay/play                  {"device_id", "track_id", "title", ...}
//   POST /api/v1/airplay/control               {"device_id", "action": stop|pause|resume|seek, "position_ms"}
//   POST /api/v1/airplay/volume                {"device_id", "volume"}
// A command answers {"ok": true}; a bad one 400 and an unknown receiver 404,
// each with {"error": ...}. Other refusals come from the server's faults.

#include "routes.h"
#include "standin_state.h"

#include <algorithm>
#include <variant>

namespace velorune::standin {

// The pointer leads into the receivers list itself, so it holds only until that list is changed.
const AirPlayReceiver* AirPlayBridge::find(const QString& id) const
{
    for (const AirPlayReceiver& receiver : receivers) {
        if (receiver.id == id)
            return &receiver;
    }
    return nullptr;
}

// Positions are places in the track's file, so the end is the start plus the duration. With a
// start of 30000 and a duration of 10000, a receiver at 39000 moved on by 2000 reaches 41000, is
// past 40000, and so stops with its position back at 0.
void AirPlayBridge::advance(std::chrono::milliseconds elapsed)
{
    for (AirPlayReceiverStatus& status : statuses) {
        if (status.state != QLatin1String("playing"))
            continue;
        status.positionMs += elapsed.count();
        // A duration of 0 counts as unknown: such an item has no end and plays on until a command
        // stops it.
        if (status.durationMs > 0 && status.positionMs >= status.startMs + status.durationMs) {
            status.state = QStringLiteral("stopped");
            status.positionMs = 0;
        }
    }
}

namespace {

bool isSignedIn(const RouteRequest& request, const StandinState& state)
{
    return state.accounts.accountForToken(request.bearerToken()).has_value();
}

QJsonObject receiverJson(const AirPlayReceiver& receiver)
{
    return {{QStringLiteral("id"), receiver.id},
            {QStringLiteral("name"), receiver.name},
            {QStringLiteral("model"), receiver.model},
            {QStringLiteral("address"), receiver.address},
            {QStringLiteral("port"), receiver.port},
            {QStringLiteral("protocol"), receiver.protocol},
            {QStringLiteral("is_busy"), receiver.busy}};
}

// The error key is left out when there is no failure, and the four track keys are left out when
// the receiver has had no play. A stop keeps the track id, so a stopped receiver still reports its
// last item.
QJsonObject statusJson(const AirPlayReceiver& receiver, const AirPlayReceiverStatus& status)
{
    QJsonObject json{{QStringLiteral("state"), status.state},
                     {QStringLiteral("device_id"), receiver.id},
                     {QStringLiteral("device_name"), receiver.name},
                     {QStringLiteral("duration_ms"), status.durationMs},
                     {QStringLiteral("position_ms"), status.positionMs},
                     {QStringLiteral("volume"), status.volume}};
    if (!status.error.isEmpty())
        json.insert(QStringLiteral("error"), status.error);
    if (!status.trackId.isEmpty()) {
        json.insert(QStringLiteral("track_id"), status.trackId);
        json.insert(QStringLiteral("title"), status.title);
        json.insert(QStringLiteral("artist"), status.artist);
        json.insert(QStringLiteral("album"), status.album);
    }
    return json;
}

Response ok()
{
    return Response::json(QJsonObject{{QStringLiteral("ok"), true}});
}

// A command's receiver: 401, 400 or 404 when there is none to act on.
std::variant<const AirPlayReceiver*, Response> commandReceiver(const RouteRequest& request, const StandinState& state,
                                                                const QJsonObject& body)
{
    // The order of the tests decides which refusal wins: a signed-out request without a device_id
    // gets 401, not 400.
    if (!isSignedIn(request, state))
        return Response::error(401, QStringLiteral("unauthorized"));
    const QString id = body.value(QStringLiteral("device_id")).toString();
    if (id.isEmpty())
        return Response::error(400, QStringLiteral("device_id is required"));
    const AirPlayReceiver* receiver = state.airPlay.find(id);
    if (!receiver)
        return Response::error(404, QStringLiteral("unknown device"));
    return receiver;
}

bool isWholeNumber(const QJsonValue& value)
{
    return value.isDouble() && value.toDouble() == double(value.toInteger());
}

} // namespace

void registerAirPlayRoutes(Router& router)
{
    router.get(QStringLiteral("/api/v1/airplay/devices"), [](const RouteRequest& request, StandinState& state) {
        if (!isSignedIn(request, state))
            return Response::error(401, QStringLiteral("unauthorized"));
        QJsonArray devices;
        for (const AirPlayReceiver& receiver : std::as_const(state.airPlay.receivers))
            devices.append(receiverJson(receiver));
        return Response::json(QJsonObject{{QStringLiteral("devices"), devices}});
    });

    router.get(QStringLiteral("/api/v1/airplay/status"), [](const RouteRequest& request, StandinState& state) {
        if (!isSignedIn(request, state))
            return Response::error(401, QStringLiteral("unauthorized"));
        // The fallback depends on the parameter being absent, not on its value: an empty device_id
        // is looked up as it stands.
        const QString id = request.hasQuery(QStringLiteral("device_id")) ? request.queryValue(QStringLiteral("device_id"))
                                                                          : state.airPlay.lastPlayed;
        const AirPlayReceiver* receiver = state.airPlay.find(id);
        if (!receiver)
            return Response::error(404, QStringLiteral("unknown device"));
        // value() gives a default status, stopped at volume 40, for a receiver without an entry,
        // and adds nothing to the table.
        return Response::json(statusJson(*receiver, state.airPlay.statuses.value(receiver->id)));
    });

    router.post(QStringLiteral("/api/v1/airplay/play"), [](const RouteRequest& request, StandinState& state) {
        // A body that is not a JSON object is treated as an empty one, so a signed-in caller gets
        // the 400 for the missing device_id.
        const QJsonObject body = request.jsonObject().value_or(QJsonObject());
        const auto found = commandReceiver(request, state, body);
        // The variant holds either a refusal or a receiver, so once this test is passed the
        // std::get below cannot throw.
        if (const Response* refused = std::get_if<Response>(&found))
            return *refused;
        const AirPlayReceiver& receiver = *std::get<const AirPlayReceiver*>(found);
        const QJsonValue volume = body.value(QStringLiteral("volume"));
        // The volume is required here: a play without one is refused, as is one outside 0 to 100.
        if (body.value(QStringLiteral("track_id")).toString().isEmpty() || !isWholeNumber(volume)
            || volume.toInteger() < 0 || volume.toInteger() > 100)
            return Response::error(400, QStringLiteral("invalid play request"));
        // Built from scratch rather than changed in place, so an earlier failure or the last
        // item's fields cannot linger. A missing duration_ms becomes 0, which advance treats as an
        // item without an end.
        AirPlayReceiverStatus status;
        status.state = QStringLiteral("playing");
        status.trackId = body.value(QStringLiteral("track_id")).toString();
        status.title = body.value(QStringLiteral("title")).toString();
        status.artist = body.value(QStringLiteral("artist")).toString();
        status.album = body.value(QStringLiteral("album")).toString();
        status.durationMs = body.value(QStringLiteral("duration_ms")).toInteger();
        status.startMs = body.value(QStringLiteral("start_position_ms")).toInteger();
        // A play from 30000 reports position 30000 at once, not 0.
        status.positionMs = status.startMs;
        status.volume = int(volume.toInteger());
        state.airPlay.statuses.insert(receiver.id, status);
        state.airPlay.lastPlayed = receiver.id;
        return ok();
    });

    router.post(QStringLiteral("/api/v1/airplay/control"), [](const RouteRequest& request, StandinState& state) {
        const QJsonObject body = request.jsonObject().value_or(QJsonObject());
        const auto found = commandReceiver(request, state, body);
        if (const Response* refused = std::get_if<Response>(&found))
            return *refused;
        // The [] adds a default status for a receiver that has none. Its track id is empty, so of
        // the actions below it accepts just stop.
        AirPlayReceiverStatus& status = state.airPlay.statuses[std::get<const AirPlayReceiver*>(found)->id];
        const QString action = body.value(QStringLiteral("action")).toString();
        // A stop does not clear the track id, so pause, resume and seek are still accepted after
        // it.
        const bool hasItem = !status.trackId.isEmpty();
        if (action == QLatin1String("stop")) {
            status.state = QStringLiteral("stopped");
            status.positionMs = 0;
            status.error.clear();
        } else if (action == QLatin1String("pause") && hasItem) {
            // The position stays where it is, so a later resume goes on from there. Unlike stop
            // and resume, pause and seek leave a reported failure in place.
            status.state = QStringLiteral("paused");
        } else if (action == QLatin1String("resume") && hasItem) {
            status.state = QStringLiteral("playing");
            status.error.clear();
        } else if (action == QLatin1String("seek") && hasItem && isWholeNumber(body.value(QStringLiteral("position_ms")))
                   && body.value(QStringLiteral("position_ms")).toInteger() >= 0) {
            // A seek past the end lands on the end: with a start of 30000 and a duration of 10000,
            // asking for 60000 gives 40000. If the receiver is playing, the next advance then
            // stops it.
            status.positionMs =
                std::min(body.value(QStringLiteral("position_ms")).toInteger(), status.startMs + status.durationMs);
        } else {
            return Response::error(400, QStringLiteral("invalid control request"));
        }
        return ok();
    });

    router.post(QStringLiteral("/api/v1/airplay/volume"), [](const RouteRequest& request, StandinState& state) {
        const QJsonObject body = request.jsonObject().value_or(QJsonObject());
        const auto found = commandReceiver(request, state, body);
        if (const Response* refused = std::get_if<Response>(&found))
            return *refused;
        const QJsonValue volume = body.value(QStringLiteral("volume"));
        // The range is tested on the 64-bit value, before the cast to int below could cut it
        // short.
        if (!isWholeNumber(volume) || volume.toInteger() < 0 || volume.toInteger() > 100)
            return Response::error(400, QStringLiteral("invalid volume"));
        // This works before the first play too, as the [] adds a status. The next play replaces
        // the whole status and brings its own volume.
        state.airPlay.statuses[std::get<const AirPlayReceiver*>(found)->id].volume = int(volume.toInteger());
        return ok();
    });
}

} // namespace velorune::standin
