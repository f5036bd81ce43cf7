/*
 * Drives AirPlay devices and the server's local output by requests to the server, over the HTTP
 * client both classes are given. Requests start from companionRequest, and commands go through
 * postAirPlay or postLocalOutput. Reads turn a failed request into an empty or offline result,
 * except that the AirPlay status read passes a 401 on. Commands report failure: AirPlay ones with
 * an AirPlayException, local ones with the HTTP client's own error.
 */
#include "features/output_devices/data/output_device_clients.h"

#include "core/network/dio_provider.h"
#include "core/network/dio_request_extras.h"
#include "core/network/http/http_client.h"
#include "core/network/http/http_response.h"
#include "core/util/json_read.h"
#include "core/util/ordered_json.h"
#include "core/util/text_parse.h"
#include "features/output_devices/domain/output_device_errors.h"
#include "features/tracks/domain/track.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace velorune {

namespace {

const QString kAirPlayDevices = QStringLiteral("/api/v1/airplay/devices");
const QString kAirPlayStatus = QStringLiteral("/api/v1/airplay/status");
const QString kAirPlayPlay = QStringLiteral("/api/v1/airplay/play");
const QString kAirPlayControl = QStringLiteral("/api/v1/airplay/control");
const QString kAirPlayVolume = QStringLiteral("/api/v1/airplay/volume");
const QString kLocalOutputStatus = QStringLiteral("/api/v1/local-output/status");
const QString kLocalOutputControl = QStringLiteral("/api/v1/local-output/control");
const QString kLocalOutputPlay = QStringLiteral("/api/v1/local-output/play");
const QString kLocalOutputVolume = QStringLiteral("/api/v1/local-output/volume");
const QString kLocalOutputTestPlay = QStringLiteral("/api/v1/local-output/test-play");

// A request to a service behind the server: it carries the session, but the
// service's 401 is its own.
HttpRequest companionRequest()
{
    HttpRequest request;
    request.extras.insert(DioRequestExtras::keepSessionOnUnauthorized, true);
    return request;
}

QJsonValue jsonBodyOf(const HttpResponse& response)
{
    // A body that is no JSON becomes a null value, which the readers below take as an answer
    // without content instead of failing on it.
    return response.hasJson() ? response.json() : QJsonValue();
}

// A local output command: its keys in the order given; any failure is the
// HTTP client's own.
QCoro::Task<void> postLocalOutput(std::shared_ptr<HttpClient> client, QString path, std::optional<OrderedJsonObject> body)
{
    // Left at its default, this sends no body at all, which is not the same as an empty object.
    // The JSON goes out as raw bytes because a QJsonObject would sort its keys.
    HttpBody sent;
    if (body)
        sent = HttpRawBody{body->toCompactJson(), QByteArrayLiteral("application/json")};
    auto posting = client->post(path, std::move(sent), companionRequest());
    co_await posting;
}

// One AirPlay command: every answer comes back here, and one of 400 or
// above, or a failed request, ends it with an AirPlayException.
QCoro::Task<void> postAirPlay(std::shared_ptr<HttpClient> client, QString path, OrderedJsonObject body,
                              QString fallback)
{
    HttpRequest request = companionRequest();
    // With each status accepted, a 400 or 500 arrives as a response whose body can still be read
    // for the service's own error text.
    request.acceptStatus = [](int) { return true; };
    // Both ways of failing fill this and success returns before the end, so it is set whenever the
    // throw is reached. Exceptions of other types pass through unchanged.
    std::optional<AirPlayException> failure;
    try {
        auto posting =
            client->post(path, HttpRawBody{body.toCompactJson(), QByteArrayLiteral("application/json")}, std::move(request));
        const HttpResponse response = co_await posting;
        if (response.status < 400)
            co_return;
        failure = airplay::commandFailure(response.status, jsonBodyOf(response),
                                          httpFailureMessage(HttpFailureKind::badResponse, response.status), fallback);
    } catch (const HttpException& error) {
        // A request that got no answer has no response here; the null body then leaves the wording
        // to the HTTP error's message.
        const std::optional<HttpResponse>& answer = error.response();
        failure = airplay::commandFailure(error.status(), answer ? jsonBodyOf(*answer) : QJsonValue(), error.message(),
                                          fallback);
    }
    throw *failure;
}

OrderedJsonObject airPlayAction(const QString& deviceId, const QString& action)
{
    return OrderedJsonObject{{QStringLiteral("device_id"), deviceId}, {QStringLiteral("action"), action}};
}

} // namespace

// ---- AirPlay --------------------------------------------------------------

namespace airplay {

QList<AirPlayDevice> readDevices(const QJsonValue& answer)
{
    QJsonArray entries;
    // Both a bare array and an object with a "devices" array are accepted. toObject gives an empty
    // object for other kinds, so such an answer ends as an empty list.
    if (answer.isArray())
        entries = answer.toArray();
    else if (answer.toObject().value(QStringLiteral("devices")).isArray())
        entries = answer.toObject().value(QStringLiteral("devices")).toArray();
    QList<AirPlayDevice> devices;
    for (const QJsonValue& entry : std::as_const(entries)) {
        if (!entry.isObject())
            continue;
        AirPlayDevice device = AirPlayDevice::fromJson(entry.toObject());
        // Commands address a device by its id, so an entry without one could not be used.
        if (!device.id.isEmpty())
            devices.append(std::move(device));
    }
    return devices;
}

AirPlayPlaybackStatus readStatus(const QJsonValue& answer)
{
    // An answer that is no object gives a default status, a separate case from the offline()
    // status of a failed request.
    return answer.isObject() ? AirPlayPlaybackStatus::fromJson(answer.toObject()) : AirPlayPlaybackStatus();
}

std::optional<QString> extractError(const QJsonValue& body)
{
    if (!body.isObject())
        return std::nullopt;
    const QJsonObject object = body.toObject();
    QJsonValue value = object.value(QStringLiteral("error"));
    // The message is consulted when "error" is missing or null. A blank "error" does not fall back
    // to it: the result is none.
    if (value.isUndefined() || value.isNull())
        value = object.value(QStringLiteral("message"));
    const std::optional<QString> text = readText(value);
    if (!text || isBlank(*text))
        return std::nullopt;
    return text;
}

AirPlayException commandFailure(std::optional<int> status, const QJsonValue& body, const QString& failureMessage,
                                const QString& fallback)
{
    // The service's own words come first, then the HTTP failure's text, and the fallback when that
    // text is empty. For a 503 with {"message":"busy"} the exception says "busy" and carries 503.
    if (const std::optional<QString> error = extractError(body))
        return AirPlayException(*error, status);
    return AirPlayException(failureMessage.isEmpty() ? fallback : failureMessage, status);
}

} // namespace airplay

AirPlayClient::AirPlayClient(std::shared_ptr<HttpClient> client)
    : m_client(std::move(client))
{
}

QCoro::Task<QList<AirPlayDevice>> AirPlayClient::getDevices(bool refresh) const
{
    // The copy lives in the coroutine's frame, so the HTTP client outlasts the wait even when this
    // object is destroyed meanwhile. Code after the co_await must not touch a member.
    const std::shared_ptr<HttpClient> client = m_client;
    HttpRequest request = companionRequest();
    if (refresh)
        request.query = {{QStringLiteral("refresh"), QStringLiteral("1")}};
    try {
        auto fetching = client->get(kAirPlayDevices, std::move(request));
        const HttpResponse response = co_await fetching;
        co_return airplay::readDevices(jsonBodyOf(response));
    } catch (const HttpException&) {
        // The caller cannot tell a failed request from a network without devices.
        co_return QList<AirPlayDevice>();
    }
}

QCoro::Task<AirPlayPlaybackStatus> AirPlayClient::getStatus(QString deviceId) const
{
    const std::shared_ptr<HttpClient> client = m_client;
    HttpRequest request = companionRequest();
    if (!deviceId.isEmpty())
        request.query = {{QStringLiteral("device_id"), deviceId}};
    try {
        auto fetching = client->get(kAirPlayStatus, std::move(request));
        const HttpResponse response = co_await fetching;
        co_return airplay::readStatus(jsonBodyOf(response));
    } catch (const HttpException& error) {
        // A 401 goes to the caller instead of passing for a device that is offline.
        if (error.status() == 401)
            throw;
        co_return AirPlayPlaybackStatus::offline();
    }
}

QCoro::Task<void> AirPlayClient::playTrack(QString deviceId, Track track, int volume, qint64 startMs) const
{
    OrderedJsonObject body{{QStringLiteral("device_id"), deviceId},
                           {QStringLiteral("track_id"), track.id},
                           {QStringLiteral("title"), track.title}};
    if (track.artist)
        body.insert(QStringLiteral("artist"), *track.artist);
    if (track.album)
        body.insert(QStringLiteral("album"), *track.album);
    // Track lengths are in seconds and this key is in milliseconds: 215 becomes 215000. An unknown
    // length leaves the key out, as with artist and album.
    if (track.durationSeconds)
        body.insert(QStringLiteral("duration_ms"), *track.durationSeconds * 1000);
    // A negative start becomes 0, and the volume next is held to 0..100, so 140 is sent as 100.
    body.insert(QStringLiteral("start_position_ms"), std::max<qint64>(startMs, 0));
    body.insert(QStringLiteral("volume"), std::clamp(volume, 0, 100));
    // This method is no coroutine: it builds the whole body first, and the helper takes client and
    // body by value, so the task does not need this object to stay alive.
    return postAirPlay(m_client, kAirPlayPlay, std::move(body), QStringLiteral("投送失败"));
}

QCoro::Task<void> AirPlayClient::stop(QString deviceId) const
{
    return postAirPlay(m_client, kAirPlayControl, airPlayAction(deviceId, QStringLiteral("stop")),
                       QStringLiteral("停止失败"));
}

QCoro::Task<void> AirPlayClient::pause(QString deviceId) const
{
    return postAirPlay(m_client, kAirPlayControl, airPlayAction(deviceId, QStringLiteral("pause")),
                       QStringLiteral("暂停失败"));
}

QCoro::Task<void> AirPlayClient::resume(QString deviceId) const
{
    return postAirPlay(m_client, kAirPlayControl, airPlayAction(deviceId, QStringLiteral("resume")),
                       QStringLiteral("恢复播放失败"));
}

QCoro::Task<void> AirPlayClient::seek(QString deviceId, qint64 positionMs) const
{
    OrderedJsonObject body = airPlayAction(deviceId, QStringLiteral("seek"));
    // Appended after device_id and action, and never negative: -250 is sent as 0.
    body.insert(QStringLiteral("position_ms"), std::max<qint64>(positionMs, 0));
    return postAirPlay(m_client, kAirPlayControl, std::move(body), QStringLiteral("跳转失败"));
}

QCoro::Task<void> AirPlayClient::setVolume(QString deviceId, int volume) const
{
    return postAirPlay(m_client, kAirPlayVolume,
                       OrderedJsonObject{{QStringLiteral("device_id"), deviceId},
                                         {QStringLiteral("volume"), std::clamp(volume, 0, 100)}},
                       QStringLiteral("音量调节失败"));
}

// ---- Local output ---------------------------------------------------------

LocalOutputClient::LocalOutputClient(std::shared_ptr<HttpClient> client)
    : m_client(std::move(client))
{
}

QCoro::Task<LocalOutputStatus> LocalOutputClient::getStatus() const
{
    const std::shared_ptr<HttpClient> client = m_client;
    // Exceptions of all types are caught, and a 401 is not set apart as it is for AirPlay. The
    // pointer keeps the exception alive past the handler, so its text can be read after it.
    std::exception_ptr failure;
    try {
        auto fetching = client->get(kLocalOutputStatus, companionRequest());
        const HttpResponse response = co_await fetching;
        const QJsonValue answer = jsonBodyOf(response);
        // An answer that is no object counts as offline without a reason, whereas a failure adds
        // its text below.
        co_return answer.isObject() ? LocalOutputStatus::fromJson(answer.toObject()) : LocalOutputStatus::offline();
    } catch (...) {
        failure = std::current_exception();
    }
    co_return LocalOutputStatus::offline(failureText(failure));
}

QCoro::Task<void> LocalOutputClient::control(QString action, std::optional<double> position) const
{
    OrderedJsonObject body{{QStringLiteral("action"), action}};
    // The optional is tested and not its value, so a position of 0 is still sent.
    if (position)
        body.insert(QStringLiteral("position"), *position);
    return postLocalOutput(m_client, kLocalOutputControl, std::move(body));
}

QCoro::Task<void> LocalOutputClient::playTrack(Track track, int volume) const
{
    OrderedJsonObject body{{QStringLiteral("track_id"), track.id}, {QStringLiteral("title"), track.title}};
    if (track.artist)
        body.insert(QStringLiteral("artist"), *track.artist);
    if (track.album)
        body.insert(QStringLiteral("album"), *track.album);
    // The volume goes out as given; unlike in the AirPlay client, nothing here holds it to 0..100.
    body.insert(QStringLiteral("volume"), volume);
    return postLocalOutput(m_client, kLocalOutputPlay, std::move(body));
}

QCoro::Task<void> LocalOutputClient::seek(double seconds) const
{
    return control(QStringLiteral("seek"), seconds);
}

QCoro::Task<void> LocalOutputClient::setVolume(int volume) const
{
    return postLocalOutput(m_client, kLocalOutputVolume, OrderedJsonObject{{QStringLiteral("volume"), volume}});
}

QCoro::Task<void> LocalOutputClient::testPlay() const
{
    // With nullopt the request goes out without a body.
    return postLocalOutput(m_client, kLocalOutputTestPlay, std::nullopt);
}

// This provider and the next take the HTTP client from dioProvider, unlike the DLNA client, which
// has one of its own.
const Provider<std::shared_ptr<AirPlayClient>> airPlayClientProvider(
    QStringLiteral("airPlayClientProvider"),
    [](Ref& ref) { return std::make_shared<AirPlayClient>(ref.watch(dioProvider)); });

const Provider<std::shared_ptr<LocalOutputClient>> localOutputClientProvider(
    QStringLiteral("localOutputClientProvider"),
    [](Ref& ref) { return std::make_shared<LocalOutputClient>(ref.watch(dioProvider)); });

} // namespace velorune
