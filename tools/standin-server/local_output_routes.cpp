// The local output service behind the server (local_output_service.h), for
// the signed-in user ("Authorization: Bearer <token>"):
//   GET  /api/v1/local-output/status      {"success", "service_online", "sound_card", "mixer", "playback"}
//   POST /api/v1/local-output/play        {"track_id", "title", "artist", "album", "volume"}
//   POST /api/v1/local-output/control     {"action", "position"}
//   POST /api/v1/local-output/volume      {"volume"}
//   POST /api/v1/local-output/test-play   no body
// A command answers {"success": true}; a bad one 400 with {"error": ...};
// any command while offline 503. Other refusals come from the server's
// faults.

#include "routes.h"
#include "standin_state.h"

#include <cmath>

namespace velorune::standin {

namespace {

// Lets a signed-in client read and steer a simulated player whose whole state is the
// LocalOutputService inside StandinState. Command routes pass through refusal first, then check
// their body, and only then write to the service, so a refused command leaves it as it was. The
// status route checks the session alone, because being offline is something it reports rather than
// an error. statusJson then shows what the commands have written.
bool signedIn(const RouteRequest& request, const StandinState& state)
{
    return state.accounts.accountForToken(request.bearerToken()).has_value();
}

QJsonObject statusJson(const LocalOutputService& service)
{
    if (!service.online)
        return {{QStringLiteral("success"), false},
                {QStringLiteral("service_online"), false},
                {QStringLiteral("error"), QStringLiteral("local output service is not running")}};
    QJsonObject playback{{QStringLiteral("state"), service.state},
                         {QStringLiteral("position"), service.position},
                         {QStringLiteral("volume"), service.volume}};
    // The track fields appear only once something has been played. An empty artist or album is
    // left out, whereas the title is sent even when empty.
    if (!service.trackId.isEmpty()) {
        playback.insert(QStringLiteral("track_id"), service.trackId);
        playback.insert(QStringLiteral("title"), service.title);
        if (!service.artist.isEmpty())
            playback.insert(QStringLiteral("artist"), service.artist);
        if (!service.album.isEmpty())
            playback.insert(QStringLiteral("album"), service.album);
    }
    QJsonObject json{{QStringLiteral("success"), true},
                     {QStringLiteral("service_online"), true},
                     {QStringLiteral("mixer"),
                      QJsonObject{{QStringLiteral("volume"), service.volume}, {QStringLiteral("muted"), service.muted}}},
                     {QStringLiteral("playback"), playback}};
    if (service.card)
        json.insert(QStringLiteral("sound_card"), QJsonObject{{QStringLiteral("card"), *service.card}});
    return json;
}

Response done()
{
    return Response::json(QJsonObject{{QStringLiteral("success"), true}});
}

// Why a command cannot run: not signed in, or the service is down.
std::optional<Response> refusal(const RouteRequest& request, const StandinState& state)
{
    if (!signedIn(request, state))
        return Response::error(401, QStringLiteral("unauthorized"));
    if (!state.localOutput.online)
        return Response::error(503, QStringLiteral("local output service is not running"));
    return std::nullopt;
}

// Accepts a JSON number that is whole and lies between 0 and 100: 50 and 50.0 pass, 50.5, 101 and
// the string "50" do not. A missing key is not a number and fails as well. Callers rely on this
// before toInt, which would turn an unsuitable value into 0.
bool isVolume(const QJsonValue& value)
{
    return value.isDouble() && value.toDouble() == std::trunc(value.toDouble()) && value.toDouble() >= 0
        && value.toDouble() <= 100;
}

// The order of the branches carries the logic: the first ones demand a loaded track where they
// need one, and a known action that fails its condition falls through to the later 400. An empty
// or unknown action ends in the last branch.
Response control(const QJsonObject& body, LocalOutputService& service)
{
    const QString action = body.value(QStringLiteral("action")).toString();
    const bool hasItem = !service.trackId.isEmpty();
    // Needs no track, so stopping twice is fine. The track id is kept, so a later "play" starts
    // the same item again from position 0.
    if (action == QLatin1String("stop")) {
        service.state = QStringLiteral("stopped");
        service.position = 0;
    } else if (action == QLatin1String("pause") && hasItem) {
        service.state = QStringLiteral("paused");
    } else if ((action == QLatin1String("resume") || action == QLatin1String("play")) && hasItem) {
        service.state = QStringLiteral("playing");
    } else if (action == QLatin1String("next") || action == QLatin1String("previous")) {
        // The service keeps no queue of its own; it takes the action and stays.
    } else if (action == QLatin1String("seek") && hasItem && body.value(QStringLiteral("position")).isDouble()
               && body.value(QStringLiteral("position")).toDouble() >= 0) {
        service.position = body.value(QStringLiteral("position")).toDouble();
    } else if (action == QLatin1String("pause") || action == QLatin1String("resume")
               || action == QLatin1String("play") || action == QLatin1String("seek")) {
        return Response::error(400, QStringLiteral("nothing is playing"));
    } else {
        return Response::error(400, QStringLiteral("invalid action"));
    }
    // Reached only by accepted actions, as the refusals return earlier. For "next" and "previous"
    // this is the sole trace they leave.
    service.lastAction = action;
    return done();
}

} // namespace

void registerLocalOutputRoutes(Router& router)
{
    router.get(QStringLiteral("/api/v1/local-output/status"), [](const RouteRequest& request, StandinState& state) {
        if (!signedIn(request, state))
            return Response::error(401, QStringLiteral("unauthorized"));
        return Response::json(statusJson(state.localOutput));
    });

    router.post(QStringLiteral("/api/v1/local-output/play"), [](const RouteRequest& request, StandinState& state) {
        if (auto refused = refusal(request, state))
            return *refused;
        // A missing or malformed body becomes an empty object, which then fails the track_id test
        // and gets the ordinary 400.
        const QJsonObject body = request.jsonObject().value_or(QJsonObject());
        if (body.value(QStringLiteral("track_id")).toString().isEmpty() || !isVolume(body.value(QStringLiteral("volume"))))
            return Response::error(400, QStringLiteral("invalid play request"));
        LocalOutputService& service = state.localOutput;
        // Playing replaces the previous item completely: a text missing from the body becomes
        // empty instead of keeping the old track's value, and the position returns to 0.
        service.trackId = body.value(QStringLiteral("track_id")).toString();
        service.title = body.value(QStringLiteral("title")).toString();
        service.artist = body.value(QStringLiteral("artist")).toString();
        service.album = body.value(QStringLiteral("album")).toString();
        service.volume = body.value(QStringLiteral("volume")).toInt();
        service.state = QStringLiteral("playing");
        service.position = 0;
        return done();
    });

    router.post(QStringLiteral("/api/v1/local-output/control"), [](const RouteRequest& request, StandinState& state) {
        if (auto refused = refusal(request, state))
            return *refused;
        return control(request.jsonObject().value_or(QJsonObject()), state.localOutput);
    });

    router.post(QStringLiteral("/api/v1/local-output/volume"), [](const RouteRequest& request, StandinState& state) {
        if (auto refused = refusal(request, state))
            return *refused;
        const QJsonValue volume = request.jsonObject().value_or(QJsonObject()).value(QStringLiteral("volume"));
        if (!isVolume(volume))
            return Response::error(400, QStringLiteral("invalid volume"));
        // A valid number can still exceed what this host allows, and that gets its own status.
        // With a maxVolume of 80, 120 is answered with 400 and 90 with 409; in both cases the old
        // volume stays.
        if (volume.toInt() > state.localOutput.maxVolume)
            return Response::error(409, QStringLiteral("volume above the host's limit"));
        state.localOutput.volume = volume.toInt();
        return done();
    });

    router.post(QStringLiteral("/api/v1/local-output/test-play"), [](const RouteRequest& request, StandinState& state) {
        if (auto refused = refusal(request, state))
            return *refused;
        // Just counts the request; the current track, state and position are untouched.
        ++state.localOutput.testPlays;
        return done();
    });
}

} // namespace velorune::standin
