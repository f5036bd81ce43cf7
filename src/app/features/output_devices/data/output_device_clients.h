#pragma once

// The Velorune server's endpoints for the output devices, over the shared
// HTTP client (the current server, the signed-in user's authorisation):
// the AirPlay bridge under "/api/v1/airplay", the local output service under
// "/api/v1/local-output" and the XiaoAi bridge's proxy paths under
// "/api/v1/xiaoai". Commands fail with the HTTP client's failure.

#include "core/state/provider.h"
#include "features/output_devices/domain/xiaoai_control_action.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace velorune {

class HttpClient;
struct Track;

class AirPlayClient {
public:
    explicit AirPlayClient(std::shared_ptr<HttpClient> client);

    // The receivers' ids in the server's order; entries without an id are
    // dropped and an answer of another shape gives none.
    QCoro::Task<QStringList> getDeviceIds() const;
    // Casts the track from its start; the volume is clamped to 0..100.
    QCoro::Task<void> playTrack(QString deviceId, Track track, int volume) const;
    // "stop", "pause" or "resume".
    QCoro::Task<void> control(QString deviceId, QString action) const;
    // A negative position is sent as 0.
    QCoro::Task<void> seek(QString deviceId, qint64 positionMs) const;

private:
    std::shared_ptr<HttpClient> m_client;
};

class LocalOutputClient {
public:
    explicit LocalOutputClient(std::shared_ptr<HttpClient> client);

    // The volume the service reports ("volume" of "playback", else of
    // "mixer"); 60 when it reports none or cannot be asked.
    QCoro::Task<int> getVolume() const;
    QCoro::Task<void> playTrack(Track track, int volume) const;
    // The action goes to the service as it is; "position" only when given.
    QCoro::Task<void> control(QString action, std::optional<double> position = std::nullopt) const;
    QCoro::Task<void> seek(double seconds) const;

private:
    std::shared_ptr<HttpClient> m_client;
};

// The XiaoAi bridge reached through the server's proxy paths. No device id
// (or an empty one) addresses the bridge's default speaker.
class XiaoAiBridgeApi {
public:
    explicit XiaoAiBridgeApi(std::shared_ptr<HttpClient> client);

    QCoro::Task<void> playTrack(std::optional<QString> deviceId, Track track) const;
    QCoro::Task<void> control(std::optional<QString> deviceId, XiaoAiControlAction action) const;

private:
    std::shared_ptr<HttpClient> m_client;
};

extern const Provider<std::shared_ptr<AirPlayClient>> airPlayClientProvider;
extern const Provider<std::shared_ptr<LocalOutputClient>> localOutputClientProvider;
extern const Provider<std::shared_ptr<XiaoAiBridgeApi>> xiaoAiBridgeApiProvider;

} // namespace velorune
