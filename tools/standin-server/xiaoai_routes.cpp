// The XiaoAi speaker bridge (xiaoai_bridge.h). Its own paths:
//   GET  /api/player/status     {"is_active", "device_name", "queue_name", "current_track", "current_index", "queue_count"}
//   GET  /api/devices           {"devices": [...], "user_device_id"}
//   GET  /api/player/volume     ?device_id= -> {"volume"}
//   POST /api/player/control    {"action", "volume", "device_id"}
//   POST /api/player/play       {"device_id", "track" | "keyword"}
//   POST /api/player/queue      {"device_id", "start_index", "queue_name", "track_ids" | "tracks"}
//   GET  /healthz               204
// The server's proxy paths "/api/v1/xiaoai/{status,devices,volume,control,
// play,queue,health}" answer the same for a signed-in user (401 otherwise).
// A bridge token that is set must come as "x-bridge-token" (403 otherwise).

#include "routes.h"
#include "standin_state.h"

#include <QJsonArray>

namespace velorune::standin {

// Scans speakers in order, so if two entries shared an id the first would win. The result points
// into the speakers list itself: callers change the speaker through it, and it must not be kept
// across a change to that list. An unknown id gives nullptr.
XiaoAiSpeaker* XiaoAiBridge::find(const QString& id)
{
    for (XiaoAiSpeaker& speaker : speakers) {
        if (speaker.deviceId == id)
            return &speaker;
    }
    return nullptr;
}

// Turns the device id of a request into a speaker, and every handler that needs one goes through
// here. The result is nullptr when a given id is unknown or when there are no speakers, so callers
// must check it.
XiaoAiSpeaker* XiaoAiBridge::addressed(const QString& id)
{
    // A given id is final: if it matches nothing, there is no fallback to the selected speaker,
    // and the control, play and volume handlers turn the nullptr into a 404.
    if (!id.isEmpty())
        return find(id);
    // Without an id the first selected speaker is used, and with none selected simply the first in
    // the list. With speakers A and B where only B is selected, an empty id gives B.
    for (XiaoAiSpeaker& speaker : speakers) {
        if (speaker.isSelected)
            return &speaker;
    }
    return speakers.isEmpty() ? nullptr : &speakers.first();
}

namespace {

using Handler = std::function<Response(const RouteRequest&, XiaoAiBridge&)>;

QJsonObject speakerJson(const XiaoAiSpeaker& speaker)
{
    QJsonObject json{{QStringLiteral("device_id"), speaker.deviceId},
                     {QStringLiteral("name"), speaker.name},
                     {QStringLiteral("hardware"), speaker.hardware},
                     {QStringLiteral("enabled"), true},
                     {QStringLiteral("is_selected"), speaker.isSelected},
                     {QStringLiteral("has_custom_account"), !speaker.veloruneUsername.isEmpty()},
                     {QStringLiteral("is_playing"), speaker.isPlaying}};
    // The name is sent only when set, so a client can tell "no own account" by the missing key as
    // well as by has_custom_account.
    if (!speaker.veloruneUsername.isEmpty())
        json.insert(QStringLiteral("velorune_username"), speaker.veloruneUsername);
    // A paused speaker keeps its trackId, so isPlaying must be checked too, or the list would show
    // a track for a speaker that is silent.
    if (speaker.isPlaying && !speaker.trackId.isEmpty())
        json.insert(QStringLiteral("current_track"),
                    QJsonObject{{QStringLiteral("id"), speaker.trackId}, {QStringLiteral("title"), speaker.trackTitle}});
    return json;
}

// A missing or non-string device_id becomes an empty string, which addressed() takes as "the
// default speaker".
QString deviceIdOf(const QJsonObject& body)
{
    return body.value(QStringLiteral("device_id")).toString();
}

// The addressed speaker now plays `track` (an object with "id" and "title").
Response startPlaying(XiaoAiBridge& bridge, const QString& deviceId, const QJsonObject& track)
{
    XiaoAiSpeaker* speaker = bridge.addressed(deviceId);
    if (!speaker)
        return Response::error(404, QStringLiteral("speaker not found"));
    // The speaker's own fields feed the device list, while the bridge's fields below feed the
    // status answer. Both must be set together or the two routes would disagree about what plays.
    speaker->isPlaying = true;
    speaker->trackId = track.value(QStringLiteral("id")).toString();
    speaker->trackTitle = track.value(QStringLiteral("title")).toString();
    bridge.active = true;
    bridge.statusDeviceId = speaker->deviceId;
    bridge.currentTrack = track;
    // This keeps the id as the request gave it, possibly empty, whereas statusDeviceId holds the
    // id of the speaker it resolved to.
    bridge.lastDeviceId = deviceId;
    return Response::json(QJsonObject{{QStringLiteral("success"), true}});
}

// Applies one action to the addressed speaker. The speaker is looked up before the action is
// examined, so an unknown device answers 404 even when the action is invalid too.
Response control(const QJsonObject& body, XiaoAiBridge& bridge)
{
    const QString action = body.value(QStringLiteral("action")).toString();
    const QString deviceId = deviceIdOf(body);
    XiaoAiSpeaker* speaker = bridge.addressed(deviceId);
    if (!speaker)
        return Response::error(404, QStringLiteral("speaker not found"));
    if (action == QLatin1String("volume")) {
        const QJsonValue volume = body.value(QStringLiteral("volume"));
        // Both 0 and 100 are accepted. A missing volume, or a number sent as a string, fails
        // isDouble() and answers 400.
        if (!volume.isDouble() || volume.toDouble() < 0 || volume.toDouble() > 100)
            return Response::error(400, QStringLiteral("invalid volume"));
        bridge.volumes.insert(speaker->deviceId, volume.toInt());
    } else if (action == QLatin1String("pause") || action == QLatin1String("stop")) {
        // The track fields stay as they are, so a later "play" goes on with the same track.
        speaker->isPlaying = false;
        bridge.active = false;
    } else if (action == QLatin1String("play")) {
        speaker->isPlaying = true;
        bridge.active = true;
    } else if (action == QLatin1String("next") || action == QLatin1String("previous")) {
        // Without a queue the step is skipped, which also avoids a modulo by zero, yet the command
        // still succeeds.
        if (bridge.queueCount > 0) {
            // Going back is written as a step of count - 1, so the sum never turns negative before
            // the modulo. With 3 tracks, "previous" from index 0 gives (0 + 2) % 3 = 2, and "next"
            // from index 2 gives (2 + 1) % 3 = 0.
            const int step = action == QLatin1String("next") ? 1 : bridge.queueCount - 1;
            bridge.currentIndex = (bridge.currentIndex + step) % bridge.queueCount;
        }
    } else if (action != QLatin1String("shuffle")) {
        return Response::error(400, QStringLiteral("unknown action"));
    }
    // Reached only by accepted actions: the error returns above leave the status device and the
    // last action and device untouched.
    bridge.statusDeviceId = speaker->deviceId;
    bridge.lastAction = action;
    bridge.lastDeviceId = deviceId;
    return Response::json(QJsonObject{{QStringLiteral("success"), true}});
}

Response play(const QJsonObject& body, XiaoAiBridge& bridge)
{
    // The body is stored before any check, so lastPlay also holds requests that are then refused.
    bridge.lastPlay = body;
    const QJsonValue track = body.value(QStringLiteral("track"));
    // A track counts only with a non-empty string id. Anything else, such as a numeric id, falls
    // through to the keyword.
    if (track.isObject() && !track.toObject().value(QStringLiteral("id")).toString().isEmpty()) {
        // A single track replaces the queue, so the name, count and index are reset and "next" has
        // nothing to step through.
        bridge.queueName.clear();
        bridge.queueCount = 0;
        bridge.currentIndex = 0;
        return startPlaying(bridge, deviceIdOf(body), track.toObject());
    }
    // Trimming makes a keyword of blanks count as missing.
    const QString keyword = body.value(QStringLiteral("keyword")).toString().trimmed();
    if (keyword.isEmpty())
        return Response::error(400, QStringLiteral("track or keyword required"));
    // The bridge's own search: its first hit is named after the words.
    return startPlaying(bridge, deviceIdOf(body),
                        QJsonObject{{QStringLiteral("id"), QStringLiteral("search-1")},
                                    {QStringLiteral("title"), keyword},
                                    {QStringLiteral("artist"), QStringLiteral("曲库")}});
}

// Builds one list of track objects from either form of the body, then starts the chosen entry
// through startPlaying(). As in play(), the body is recorded before it is checked.
Response queue(const QJsonObject& body, XiaoAiBridge& bridge)
{
    bridge.lastQueue = body;
    QJsonArray items;
    const QJsonValue ids = body.value(QStringLiteral("track_ids"));
    const QJsonValue tracks = body.value(QStringLiteral("tracks"));
    // Non-empty track_ids win over tracks when both are sent. Bare ids carry no title, so the id
    // serves as the title as well.
    if (ids.isArray() && !ids.toArray().isEmpty()) {
        for (const QJsonValue& id : ids.toArray())
            items.append(QJsonObject{{QStringLiteral("id"), id.toString()}, {QStringLiteral("title"), id.toString()}});
    } else if (tracks.isArray() && !tracks.toArray().isEmpty()) {
        items = tracks.toArray();
    } else {
        return Response::error(400, QStringLiteral("track_ids or tracks required"));
    }
    // The list has at least one entry here, which std::clamp needs for its upper bound not to fall
    // below 0. With 3 entries, a start_index of 7 becomes 2, and -2 or a missing value becomes 0.
    const int start = std::clamp(body.value(QStringLiteral("start_index")).toInt(), 0, int(items.size()) - 1);
    bridge.queueName = body.value(QStringLiteral("queue_name")).toString();
    bridge.queueCount = int(items.size());
    bridge.currentIndex = start;
    return startPlaying(bridge, deviceIdOf(body), items.at(start).toObject());
}

// Takes the bridge by non-const reference because addressed() hands out a pointer to a changeable
// speaker; nothing is modified here.
QJsonObject statusJson(XiaoAiBridge& bridge)
{
    QJsonObject json{{QStringLiteral("is_active"), bridge.active},
                     {QStringLiteral("state"), bridge.active ? QStringLiteral("playing") : QStringLiteral("idle")},
                     {QStringLiteral("current_index"), bridge.currentIndex},
                     {QStringLiteral("queue_count"), bridge.queueCount}};
    // Names the speaker of the last accepted command, or the default speaker while statusDeviceId
    // is empty. The key is left out if no speaker matches.
    if (const XiaoAiSpeaker* speaker = bridge.addressed(bridge.statusDeviceId))
        json.insert(QStringLiteral("selected_device"),
                    QJsonObject{{QStringLiteral("device_id"), speaker->deviceId},
                                {QStringLiteral("name"), speaker->name}});
    if (!bridge.queueName.isEmpty())
        json.insert(QStringLiteral("queue_name"), bridge.queueName);
    // Pausing does not clear currentTrack, so it is still reported while is_active is false.
    if (!bridge.currentTrack.isEmpty())
        json.insert(QStringLiteral("current_track"), bridge.currentTrack);
    return json;
}

Handler statusRoute()
{
    return [](const RouteRequest&, XiaoAiBridge& bridge) { return Response::json(statusJson(bridge)); };
}

Handler devicesRoute()
{
    return [](const RouteRequest&, XiaoAiBridge& bridge) {
        QJsonArray devices;
        // std::as_const keeps the loop from detaching the Qt container, that is, from copying it
        // when its data is shared.
        for (const XiaoAiSpeaker& speaker : std::as_const(bridge.speakers)) {
            // An unlisted speaker is only hidden from this answer; addressed() still finds it, so
            // commands can reach it.
            if (speaker.listed)
                devices.append(speakerJson(speaker));
        }
        QJsonObject json{{QStringLiteral("devices"), devices}};
        if (!bridge.userDeviceId.isEmpty())
            json.insert(QStringLiteral("user_device_id"), bridge.userDeviceId);
        return Response::json(json);
    };
}

Handler volumeRoute()
{
    return [](const RouteRequest& request, XiaoAiBridge& bridge) {
        const XiaoAiSpeaker* speaker = bridge.addressed(request.queryValue(QStringLiteral("device_id")));
        if (!speaker)
            return Response::error(404, QStringLiteral("speaker not found"));
        // A speaker whose volume was never stored reports 30.
        return Response::json(QJsonObject{{QStringLiteral("volume"), bridge.volumes.value(speaker->deviceId, 30)}});
    };
}

// A command's body must be JSON.
Handler commandRoute(Response (*command)(const QJsonObject&, XiaoAiBridge&))
{
    return [command](const RouteRequest& request, XiaoAiBridge& bridge) {
        const std::optional<QJsonObject> body = request.jsonObject();
        if (!body)
            return Response::error(400, QStringLiteral("invalid JSON"));
        return command(*body, bridge);
    };
}

Handler healthRoute()
{
    // The handler itself looks at nothing, but it is registered through bridge(), so a configured
    // token is required for the health check too.
    return [](const RouteRequest&, XiaoAiBridge&) { return Response::empty(204); };
}

// The bridge's own check of its token.
Router::Handler bridge(Handler handler)
{
    // The handler is captured by value because the lambda outlives this call. The token is read on
    // each request, so a change to it applies from the next one, and an empty token switches the
    // check off.
    return [handler](const RouteRequest& request, StandinState& state) {
        XiaoAiBridge& bridge = state.xiaoAi;
        if (!bridge.token.isEmpty() && request.header(QStringLiteral("x-bridge-token")) != bridge.token)
            return Response::error(403, QStringLiteral("invalid bridge token"));
        return handler(request, bridge);
    };
}

// The server's proxy: the signed-in user first.
Router::Handler proxied(Handler handler)
{
    // Wraps the result of bridge() rather than the bare handler, so a proxied request passes both
    // checks. The user is checked first: a request that fails both gets 401, not 403.
    return [inner = bridge(std::move(handler))](const RouteRequest& request, StandinState& state) {
        if (!state.accounts.accountForToken(request.bearerToken()))
            return Response::error(401, QStringLiteral("unauthorized"));
        return inner(request, state);
    };
}

} // namespace

// Uses the same handler factories as registerXiaoAiBridgeRoutes(), so a change to a handler shows
// on both sets of paths. Only the wrapper and the paths differ.
void registerXiaoAiProxyRoutes(Router& router)
{
    router.get(QStringLiteral("/api/v1/xiaoai/status"), proxied(statusRoute()));
    router.get(QStringLiteral("/api/v1/xiaoai/devices"), proxied(devicesRoute()));
    router.get(QStringLiteral("/api/v1/xiaoai/volume"), proxied(volumeRoute()));
    router.post(QStringLiteral("/api/v1/xiaoai/control"), proxied(commandRoute(&control)));
    router.post(QStringLiteral("/api/v1/xiaoai/play"), proxied(commandRoute(&play)));
    router.post(QStringLiteral("/api/v1/xiaoai/queue"), proxied(commandRoute(&queue)));
    router.get(QStringLiteral("/api/v1/xiaoai/health"), proxied(healthRoute()));
}

// These paths ask for no signed-in user: bridge() alone guards them. A new route needs this
// wrapper or proxied(), since the Router takes handlers over the whole StandinState, not over the
// XiaoAiBridge.
void registerXiaoAiBridgeRoutes(Router& router)
{
    router.get(QStringLiteral("/api/player/status"), bridge(statusRoute()));
    router.get(QStringLiteral("/api/devices"), bridge(devicesRoute()));
    router.get(QStringLiteral("/api/player/volume"), bridge(volumeRoute()));
    router.post(QStringLiteral("/api/player/control"), bridge(commandRoute(&control)));
    router.post(QStringLiteral("/api/player/play"), bridge(commandRoute(&play)));
    router.post(QStringLiteral("/api/player/queue"), bridge(commandRoute(&queue)));
    router.get(QStringLiteral("/healthz"), bridge(healthRoute()));
}

} // namespace velorune::standin
