#include "features/output_devices/data/output_device_clients.h"

#include "core/network/dio_provider.h"
#include "core/network/http/http_client.h"
#include "core/network/http/http_response.h"
#include "features/tracks/domain/track.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace velorune {

namespace {

const QString kAirPlayControl = QStringLiteral("/api/v1/airplay/control");
const QString kLocalOutputControl = QStringLiteral("/api/v1/local-output/control");
constexpr int kDefaultVolume = 60;

QCoro::Task<void> send(std::shared_ptr<HttpClient> client, QString path, QJsonObject body)
{
    auto posting = client->post(path, QJsonValue(body));
    co_await posting;
}

void putOptional(QJsonObject& body, const QString& key, const std::optional<QString>& value)
{
    if (value)
        body.insert(key, *value);
}

std::optional<int> volumeIn(const QJsonValue& section)
{
    const QJsonValue volume = section.toObject().value(QStringLiteral("volume"));
    if (!section.isObject() || !volume.isDouble())
        return std::nullopt;
    return int(volume.toDouble());
}

} // namespace

AirPlayClient::AirPlayClient(std::shared_ptr<HttpClient> client)
    : m_client(std::move(client))
{
}

QCoro::Task<QStringList> AirPlayClient::getDeviceIds() const
{
    const std::shared_ptr<HttpClient> client = m_client;
    auto fetching = client->get(QStringLiteral("/api/v1/airplay/devices"));
    const HttpResponse response = co_await fetching;
    const QJsonValue answer = response.hasJson() ? response.json() : QJsonValue();
    QJsonArray devices;
    if (answer.isArray())
        devices = answer.toArray();
    else if (answer.toObject().value(QStringLiteral("devices")).isArray())
        devices = answer.toObject().value(QStringLiteral("devices")).toArray();
    QStringList ids;
    for (const QJsonValue& device : std::as_const(devices)) {
        const QJsonValue id = device.toObject().value(QStringLiteral("id"));
        const QString text = id.isString() ? id.toString() : id.isDouble() ? QString::number(id.toDouble()) : QString();
        if (device.isObject() && !text.isEmpty())
            ids.append(text);
    }
    co_return ids;
}

QCoro::Task<void> AirPlayClient::playTrack(QString deviceId, Track track, int volume) const
{
    QJsonObject body{{QStringLiteral("device_id"), deviceId},
                     {QStringLiteral("track_id"), track.id},
                     {QStringLiteral("title"), track.title}};
    putOptional(body, QStringLiteral("artist"), track.artist);
    putOptional(body, QStringLiteral("album"), track.album);
    if (track.durationSeconds)
        body.insert(QStringLiteral("duration_ms"), double(*track.durationSeconds * 1000));
    body.insert(QStringLiteral("start_position_ms"), 0);
    body.insert(QStringLiteral("volume"), std::clamp(volume, 0, 100));
    return send(m_client, QStringLiteral("/api/v1/airplay/play"), std::move(body));
}

QCoro::Task<void> AirPlayClient::control(QString deviceId, QString action) const
{
    return send(m_client, kAirPlayControl,
                QJsonObject{{QStringLiteral("device_id"), deviceId}, {QStringLiteral("action"), action}});
}

QCoro::Task<void> AirPlayClient::seek(QString deviceId, qint64 positionMs) const
{
    return send(m_client, kAirPlayControl,
                QJsonObject{{QStringLiteral("device_id"), deviceId},
                            {QStringLiteral("action"), QStringLiteral("seek")},
                            {QStringLiteral("position_ms"), double(std::max<qint64>(positionMs, 0))}});
}

LocalOutputClient::LocalOutputClient(std::shared_ptr<HttpClient> client)
    : m_client(std::move(client))
{
}

QCoro::Task<int> LocalOutputClient::getVolume() const
{
    const std::shared_ptr<HttpClient> client = m_client;
    try {
        auto fetching = client->get(QStringLiteral("/api/v1/local-output/status"));
        const HttpResponse response = co_await fetching;
        const QJsonObject status = response.hasJson() ? response.json().toObject() : QJsonObject();
        if (const auto playing = volumeIn(status.value(QStringLiteral("playback"))))
            co_return *playing;
        if (const auto mixer = volumeIn(status.value(QStringLiteral("mixer"))))
            co_return *mixer;
    } catch (const std::exception&) {
        // An unreachable service reads as one without a volume.
    }
    co_return kDefaultVolume;
}

QCoro::Task<void> LocalOutputClient::playTrack(Track track, int volume) const
{
    QJsonObject body{{QStringLiteral("track_id"), track.id}, {QStringLiteral("title"), track.title}};
    putOptional(body, QStringLiteral("artist"), track.artist);
    putOptional(body, QStringLiteral("album"), track.album);
    body.insert(QStringLiteral("volume"), volume);
    return send(m_client, QStringLiteral("/api/v1/local-output/play"), std::move(body));
}

QCoro::Task<void> LocalOutputClient::control(QString action, std::optional<double> position) const
{
    QJsonObject body{{QStringLiteral("action"), action}};
    if (position)
        body.insert(QStringLiteral("position"), *position);
    return send(m_client, kLocalOutputControl, std::move(body));
}

QCoro::Task<void> LocalOutputClient::seek(double seconds) const
{
    return control(QStringLiteral("seek"), seconds);
}

XiaoAiBridgeApi::XiaoAiBridgeApi(std::shared_ptr<HttpClient> client)
    : m_client(std::move(client))
{
}

QCoro::Task<void> XiaoAiBridgeApi::playTrack(std::optional<QString> deviceId, Track track) const
{
    QJsonObject body;
    if (deviceId && !deviceId->isEmpty())
        body.insert(QStringLiteral("device_id"), *deviceId);
    QJsonObject sent{{QStringLiteral("id"), track.id}, {QStringLiteral("title"), track.title}};
    putOptional(sent, QStringLiteral("artist"), track.artist);
    putOptional(sent, QStringLiteral("album"), track.album);
    body.insert(QStringLiteral("track"), sent);
    return send(m_client, QStringLiteral("/api/v1/xiaoai/play"), std::move(body));
}

QCoro::Task<void> XiaoAiBridgeApi::control(std::optional<QString> deviceId, XiaoAiControlAction action) const
{
    QJsonObject body{{QStringLiteral("action"), xiaoAiActionWord(action)}};
    if (deviceId && !deviceId->isEmpty())
        body.insert(QStringLiteral("device_id"), *deviceId);
    return send(m_client, QStringLiteral("/api/v1/xiaoai/control"), std::move(body));
}

const Provider<std::shared_ptr<AirPlayClient>> airPlayClientProvider(
    QStringLiteral("airPlayClientProvider"),
    [](Ref& ref) { return std::make_shared<AirPlayClient>(ref.watch(dioProvider)); });

const Provider<std::shared_ptr<LocalOutputClient>> localOutputClientProvider(
    QStringLiteral("localOutputClientProvider"),
    [](Ref& ref) { return std::make_shared<LocalOutputClient>(ref.watch(dioProvider)); });

const Provider<std::shared_ptr<XiaoAiBridgeApi>> xiaoAiBridgeApiProvider(
    QStringLiteral("xiaoAiBridgeApiProvider"),
    [](Ref& ref) { return std::make_shared<XiaoAiBridgeApi>(ref.watch(dioProvider)); });

} // namespace velorune
