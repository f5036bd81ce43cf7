/*
 * Talks to the XiaoAi speaker bridge by one of two routes, picked by the settings: through the
 * server with the shared client, or straight to the bridge with a client built for it. A request
 * starts in Call::make, which fixes address and headers for the route or yields nothing when the
 * settings do not allow one. Reads then run through a common GET whose answers the tolerant
 * readers in the xiaoai namespace interpret, while commands build an ordered JSON body and share a
 * single POST. Status and commands turn HTTP failures into XiaoAiBridgeException; the device list,
 * volume and health check turn any failure into an empty result.
 */
#include "features/output_devices/data/xiaoai_bridge_api.h"

#include "core/network/dio_request_extras.h"
#include "core/network/http/http_client.h"
#include "core/network/http/http_response.h"
#include "core/util/json_read.h"
#include "core/util/ordered_json.h"
#include "features/output_devices/domain/xiaoai_bridge_exception.h"
#include "features/tracks/domain/track.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velorune {

namespace {

// The largest answer the bridge is read for when reached directly: its
// status (with a pushed queue) and speaker list are far smaller.
constexpr qint64 kMaxDirectAnswerBytes = 1024 * 1024;

// Thrown without a status, both when the settings are incomplete and when a direct address is not
// a usable URL: Call::make does not tell the two apart.
const QString kNotConfigured = QStringLiteral("小爱桥接器未配置服务地址");

// Without JSON this gives a null value, which the readers already handle: no devices, no volume,
// no error text, and a format failure in getStatus.
QJsonValue jsonBodyOf(const HttpResponse& response)
{
    return response.hasJson() ? response.json() : QJsonValue();
}

// An empty id means the same as no id, so callers may pass either for the default speaker.
bool hasDevice(const std::optional<QString>& deviceId)
{
    return deviceId && !deviceId->isEmpty();
}

// For the default speaker the key is left out entirely instead of being sent as null or as an
// empty string.
void putDevice(OrderedJsonObject& body, const std::optional<QString>& deviceId)
{
    if (hasDevice(deviceId))
        body.insert(QStringLiteral("device_id"), *deviceId);
}

// Optional fields that are not set are omitted. Only playQueue asks for the duration; it is
// widened to 64 bits before the multiplication, so 215 seconds become 215000 without risk of int
// overflow.
OrderedJsonObject trackJson(const Track& track, bool withDuration)
{
    OrderedJsonObject json{{QStringLiteral("id"), track.id}, {QStringLiteral("title"), track.title}};
    if (track.artist)
        json.insert(QStringLiteral("artist"), *track.artist);
    if (track.album)
        json.insert(QStringLiteral("album"), *track.album);
    if (withDuration && track.durationSeconds)
        json.insert(QStringLiteral("duration_ms"), qint64(*track.durationSeconds) * 1000);
    return json;
}

} // namespace

const Provider<XiaoAiBridgeTimeouts> xiaoAiBridgeTimeoutsProvider(QStringLiteral("xiaoAiBridgeTimeoutsProvider"),
                                                                  [](Ref&) { return XiaoAiBridgeTimeouts{}; });

namespace xiaoai {

// Works in two passes: first find the entry list and, for the object form, the user's device id;
// then convert the entries in their original order. A bare array has no place for that id, so
// there only the entries' own flags count.
QList<XiaoAiDevice> readDevices(const QJsonValue& answer)
{
    QJsonArray entries;
    std::optional<QString> userDeviceId;
    if (answer.isArray()) {
        entries = answer.toArray();
    } else if (answer.isObject()) {
        const QJsonObject object = answer.toObject();
        const QJsonValue devices = object.value(QStringLiteral("devices"));
        if (!devices.isArray())
            return {};
        entries = devices.toArray();
        const QJsonValue user = object.value(QStringLiteral("user_device_id"));
        if (!user.isUndefined() && !user.isNull() && !jsonValueText(user).isEmpty())
            userDeviceId = jsonValueText(user);
    } else {
        return {};
    }
    QList<XiaoAiDevice> devices;
    // as_const keeps the loop from detaching, and so copying, the shared Qt array.
    for (const QJsonValue& entry : std::as_const(entries)) {
        if (!entry.isObject())
            continue;
        XiaoAiDevice device = XiaoAiDevice::fromJson(entry.toObject());
        // The outer id can only add the mark. An entry that already carries it keeps it even when
        // its id differs, so more than one speaker may end up marked.
        if (userDeviceId && device.deviceId == *userDeviceId && !device.isUserDevice)
            device = device.copyWith(true);
        devices.append(std::move(device));
    }
    return devices;
}

// toObject() gives an empty object for anything that is not one, so a null or array answer falls
// out at the number check below.
std::optional<int> readVolume(const QJsonValue& answer)
{
    const QJsonValue volume = answer.toObject().value(QStringLiteral("volume"));
    if (!volume.isDouble())
        return std::nullopt;
    const double value = volume.toDouble();
    if (!std::isfinite(value))
        return std::nullopt;
    // The clamp comes before the cast because converting a double outside int's range is undefined
    // behaviour. 35.9 gives 35 and 3e10 gives 2147483647; there is no limit to 0..100 here.
    return int(std::clamp(std::trunc(value), double(std::numeric_limits<int>::min()),
                          double(std::numeric_limits<int>::max())));
}

// An "error" of any type other than null is turned into text and wins, even when that text is
// empty. The status is carried along unchanged in both cases.
XiaoAiBridgeException commandFailure(std::optional<int> status, const QJsonValue& body, const QString& failureMessage,
                                     const QString& fallback)
{
    if (body.isObject()) {
        const QJsonValue error = body.toObject().value(QStringLiteral("error"));
        if (!error.isUndefined() && !error.isNull())
            return XiaoAiBridgeException(jsonValueText(error), status);
    }
    return XiaoAiBridgeException(failureMessage.isEmpty() ? fallback : failureMessage, status);
}

QString normalizedBaseUrl(const QString& baseUrl)
{
    // Blanks go first, since a slash followed by a blank would not be seen as trailing. The loop
    // removes repeated slashes too, so the paths appended later, which begin with "/", join with
    // exactly one.
    QString url = baseUrl.trimmed();
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

bool isUsableDirectUrl(const QString& baseUrl)
{
    // Strict mode rejects a malformed address instead of repairing it. An address typed without
    // its scheme fails the http/https test, and one with a scheme alone fails the host test.
    const QUrl url(normalizedBaseUrl(baseUrl), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

} // namespace xiaoai

XiaoAiBridgeApi::XiaoAiBridgeApi(XiaoAiConfig config, std::shared_ptr<HttpClient> shared,
                                 XiaoAiBridgeTimeouts timeouts)
    : m_config(std::move(config))
    , m_shared(std::move(shared))
    , m_timeouts(timeouts)
{
    // Reads m_config because the config parameter has already been moved from. In proxy mode
    // m_direct stays null, which close() relies on.
    if (!m_config.useServerProxy) {
        HttpClientOptions options;
        options.connectTimeout = m_timeouts.connect;
        options.receiveTimeout = m_timeouts.receive;
        // The token goes to the configured address and nowhere else.
        options.followRedirects = false;
        // The bridge's answers are small (a status, a list of a few
        // speakers): a larger one is refused, not read into memory.
        options.maxResponseBytes = kMaxDirectAnswerBytes;
        m_direct = std::make_shared<HttpClient>(std::move(options));
    }
}

XiaoAiBridgeApi::~XiaoAiBridgeApi() = default;

// Does nothing in proxy mode: the shared client also serves others, so its requests must not be
// cancelled from here.
void XiaoAiBridgeApi::close()
{
    if (m_direct)
        m_direct->close(true);
}

std::shared_ptr<HttpClient> XiaoAiBridgeApi::clientOfMode() const
{
    return m_config.useServerProxy ? m_shared : m_direct;
}

// One request's address and headers in the current mode; none when the
// bridge cannot be reached as configured.
struct XiaoAiBridgeApi::Call {
    // Every request passes through here, so the rules about which secret goes where are kept in
    // one place. Time-outs, query and accepted statuses are left to the caller.
    static std::optional<HttpRequest> make(const XiaoAiConfig& config, const QString& directPath,
                                           const QString& proxyPath)
    {
        // The address is only tested in direct mode, as the proxy route never builds its path from
        // baseUrl.
        if (!config.isConfigured() || (!config.useServerProxy && !xiaoai::isUsableDirectUrl(config.baseUrl)))
            return std::nullopt;
        HttpRequest request;
        request.headers.set(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
        // A token of blanks counts as none, and then neither token header is sent.
        const QString token = config.token.trimmed();
        if (!token.isEmpty())
            request.headers.set(QStringLiteral("x-bridge-token"), token);
        // The proxy path stays relative and no Authorization header is set, leaving that header to
        // the user's own authorization on the shared client. The bridge token travels in
        // "x-bridge-token" alone.
        if (config.useServerProxy) {
            request.path = proxyPath;
            // The bridge's refusals are its own, not the server's.
            request.extras.insert(DioRequestExtras::keepSessionOnUnauthorized, true);
        } else {
            request.path = xiaoai::normalizedBaseUrl(config.baseUrl) + directPath;
            request.redirects = HttpRedirectPolicy::manual;
            if (!token.isEmpty())
                request.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
        }
        return request;
    }
};

// Strings are taken by value so that the coroutine frame owns them across the await. HTTP failures
// are not translated here: getStatus rewords them, while getDevices and getVolume swallow them.
QCoro::Task<QJsonValue> XiaoAiBridgeApi::read(QString directPath, QString proxyPath, std::optional<QString> deviceId,
                                              bool probe) const
{
    std::optional<HttpRequest> request = Call::make(m_config, directPath, proxyPath);
    if (!request)
        throw XiaoAiBridgeException(kNotConfigured, std::nullopt);
    if (hasDevice(deviceId))
        request->query = {{QStringLiteral("device_id"), *deviceId}};
    // Set on the request itself, so the limits hold for the shared client as well, whose own
    // time-outs are not chosen here.
    if (probe) {
        request->connectTimeout = m_timeouts.probe;
        request->receiveTimeout = m_timeouts.probe;
    }
    const std::shared_ptr<HttpClient> client = clientOfMode();
    // Copied out first: the order in which arguments are evaluated is not fixed, so request->path
    // could already be moved from if it were passed beside std::move(*request).
    const QString target = request->path;
    auto fetching = client->get(target, std::move(*request));
    const HttpResponse response = co_await fetching;
    co_return jsonBodyOf(response);
}

QCoro::Task<XiaoAiPlaybackStatus> XiaoAiBridgeApi::getStatus() const
{
    QJsonValue body;
    try {
        auto reading = read(QStringLiteral("/api/player/status"), QStringLiteral("/api/v1/xiaoai/status"),
                            std::nullopt, false);
        body = co_await reading;
    } catch (const HttpException& error) {
        // A failure without a response, such as a lost connection, passes a null body, so the text
        // comes from the error's own message, or from the fallback if that is empty.
        throw xiaoai::commandFailure(error.status(), error.response() ? jsonBodyOf(*error.response()) : QJsonValue(),
                                     error.message(), QStringLiteral("请求小爱状态失败"));
    }
    // A successful request may still bring no JSON or an array. That is reported with the received
    // value in the text and no status, since the HTTP exchange itself did not fail.
    if (!body.isObject())
        throw XiaoAiBridgeException(QStringLiteral("响应格式异常: ") + jsonValueText(body), std::nullopt);
    co_return XiaoAiPlaybackStatus::fromJson(body.toObject());
}

// The catch also covers missing settings and an entry that cannot be read, so one bad entry
// empties the whole list. Callers cannot tell a failure from a bridge without speakers.
QCoro::Task<QList<XiaoAiDevice>> XiaoAiBridgeApi::getDevices() const
{
    try {
        auto reading =
            read(QStringLiteral("/api/devices"), QStringLiteral("/api/v1/xiaoai/devices"), std::nullopt, false);
        const QJsonValue body = co_await reading;
        co_return xiaoai::readDevices(body);
    } catch (...) {
        co_return QList<XiaoAiDevice>();
    }
}

QCoro::Task<std::optional<int>> XiaoAiBridgeApi::getVolume(std::optional<QString> deviceId) const
{
    try {
        auto reading =
            read(QStringLiteral("/api/player/volume"), QStringLiteral("/api/v1/xiaoai/volume"), deviceId, true);
        const QJsonValue body = co_await reading;
        co_return xiaoai::readVolume(body);
    } catch (...) {
        co_return std::nullopt;
    }
}

// Does not use read() because the outcome depends on the status, which read() discards. The body
// is fetched as plain bytes, so it need not be JSON.
QCoro::Task<bool> XiaoAiBridgeApi::checkHealth() const
{
    std::optional<HttpRequest> request =
        Call::make(m_config, QStringLiteral("/healthz"), QStringLiteral("/api/v1/xiaoai/health"));
    if (!request)
        co_return false;
    request->connectTimeout = m_timeouts.probe;
    request->receiveTimeout = m_timeouts.probe;
    request->responseType = HttpResponseType::bytes;
    try {
        const std::shared_ptr<HttpClient> client = clientOfMode();
        const QString target = request->path;
        auto fetching = client->get(target, std::move(*request));
        const HttpResponse response = co_await fetching;
        co_return response.status >= 200 && response.status <= 299;
    } catch (...) {
        co_return false;
    }
}

// Carries every command. A status below 400 ends it quietly. A 500 with {"error": "busy"} throws
// "busy" with status 500; without such a body the standard message for the status is used, and
// answerText only if that is empty. requestText plays the same last-resort part when the request
// itself fails.
QCoro::Task<void> XiaoAiBridgeApi::command(QString directPath, QString proxyPath, QByteArray body, QString answerText,
                                           QString requestText) const
{
    std::optional<HttpRequest> request = Call::make(m_config, directPath, proxyPath);
    if (!request)
        throw XiaoAiBridgeException(kNotConfigured, std::nullopt);
    // Every answer comes back here; a network failure (reset, aborted,
    // cancelled) still throws, whatever status came with it.
    request->acceptStatus = [](int) { return true; };
    // Both failure paths fill this and leave through the single throw at the end. Exceptions other
    // than HttpException are not caught and reach the caller as they are.
    std::optional<XiaoAiBridgeException> failure;
    try {
        const std::shared_ptr<HttpClient> client = clientOfMode();
        const QString target = request->path;
        auto posting =
            client->post(target, HttpRawBody{body, QByteArrayLiteral("application/json")}, std::move(*request));
        const HttpResponse response = co_await posting;
        if (response.status < 400)
            co_return;
        // As the client's own failure of that status would read.
        failure = xiaoai::commandFailure(response.status, jsonBodyOf(response),
                                         httpFailureMessage(HttpFailureKind::badResponse, response.status),
                                         answerText);
    } catch (const HttpException& error) {
        failure = xiaoai::commandFailure(error.status(),
                                         error.response() ? jsonBodyOf(*error.response()) : QJsonValue(),
                                         error.message(), requestText);
    }
    throw *failure;
}

QCoro::Task<void> XiaoAiBridgeApi::setVolume(std::optional<QString> deviceId, int volume) const
{
    // The volume is clamped before sending: 130 goes out as 100 and -5 as 0.
    OrderedJsonObject body{{QStringLiteral("action"), QStringLiteral("volume")},
                           {QStringLiteral("volume"), std::clamp(volume, 0, 100)}};
    putDevice(body, deviceId);
    auto sending = command(QStringLiteral("/api/player/control"), QStringLiteral("/api/v1/xiaoai/control"),
                   body.toCompactJson(), QStringLiteral("音量设置失败"), QStringLiteral("发送音量调节指令失败"));
    co_await sending;
}

QCoro::Task<void> XiaoAiBridgeApi::control(XiaoAiControlAction action, std::optional<QString> deviceId) const
{
    OrderedJsonObject body{{QStringLiteral("action"), xiaoAiActionWord(action)}};
    putDevice(body, deviceId);
    auto sending = command(QStringLiteral("/api/player/control"), QStringLiteral("/api/v1/xiaoai/control"),
                   body.toCompactJson(), QStringLiteral("小爱控制指令执行失败"), QStringLiteral("发送控制指令失败"));
    co_await sending;
}

QCoro::Task<void> XiaoAiBridgeApi::playTrack(std::optional<QString> deviceId, std::optional<QString> keyword,
                                             std::optional<Track> track) const
{
    // Checked before the arguments, so with missing settings the caller hears about those first.
    // command() checks again and also catches an unusable direct address.
    if (!m_config.isConfigured())
        throw XiaoAiBridgeException(kNotConfigured, std::nullopt);
    OrderedJsonObject body;
    putDevice(body, deviceId);
    // A track wins over a keyword given with it. With neither, or with an empty keyword, the call
    // fails before anything is sent.
    if (track)
        body.insert(QStringLiteral("track"), trackJson(*track, false));
    else if (keyword && !keyword->isEmpty())
        body.insert(QStringLiteral("keyword"), *keyword);
    else
        throw XiaoAiBridgeException(QStringLiteral("必须指定曲目或搜索关键词"), std::nullopt);
    auto sending = command(QStringLiteral("/api/player/play"), QStringLiteral("/api/v1/xiaoai/play"), body.toCompactJson(),
                   QStringLiteral("小爱播放失败"), QStringLiteral("发送播放指令失败"));
    co_await sending;
}

QCoro::Task<void> XiaoAiBridgeApi::playQueue(std::optional<QString> deviceId, std::optional<QString> queueName,
                                             int startIndex, std::optional<QStringList> trackIds,
                                             std::optional<QList<Track>> tracks) const
{
    if (!m_config.isConfigured())
        throw XiaoAiBridgeException(kNotConfigured, std::nullopt);
    OrderedJsonObject body;
    putDevice(body, deviceId);
    // Sent as given, without a check against the length of the list that follows.
    body.insert(QStringLiteral("start_index"), startIndex);
    if (queueName)
        body.insert(QStringLiteral("queue_name"), *queueName);
    // An empty id list counts as absent, so the tracks are used instead. When both lists have
    // entries only the ids are sent, and when neither has, nothing is sent and the call fails.
    if (trackIds && !trackIds->isEmpty()) {
        OrderedJsonArray ids;
        for (const QString& id : std::as_const(*trackIds))
            ids.append(id);
        body.insert(QStringLiteral("track_ids"), std::move(ids));
    } else if (tracks && !tracks->isEmpty()) {
        OrderedJsonArray sent;
        for (const Track& track : std::as_const(*tracks))
            sent.append(trackJson(track, true));
        body.insert(QStringLiteral("tracks"), std::move(sent));
    } else {
        throw XiaoAiBridgeException(QStringLiteral("必须指定歌单或待播歌曲列表"), std::nullopt);
    }
    auto sending = command(QStringLiteral("/api/player/queue"), QStringLiteral("/api/v1/xiaoai/queue"), body.toCompactJson(),
                   QStringLiteral("小爱队列推送失败"), QStringLiteral("发送队列推送失败"));
    co_await sending;
}

} // namespace velorune
