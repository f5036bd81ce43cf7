#pragma once

// The Velorune server's endpoints for the output devices, over the shared
// HTTP client (the current server, the signed-in user's authorisation):
// the AirPlay bridge under "/api/v1/airplay", the local output service under
// "/api/v1/local-output" (the XiaoAi bridge's client is
// xiaoai_bridge_api.h). These services sit behind the server: a 401 from one of
// them does not end the user's session.

#include "core/state/provider.h"
#include "features/output_devices/domain/cast_devices.h"
#include "features/output_devices/domain/local_output_status.h"
#include "features/output_devices/domain/output_device_errors.h"

#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace velorune {

class HttpClient;
struct Track;

// The readers of the AirPlay bridge's answers (outside data: every shape is
// read without failing).
namespace airplay {
// A list, or an object whose "devices" is a list; entries that are not
// objects or have an empty id are dropped; anything else gives none.
QList<AirPlayDevice> readDevices(const QJsonValue& answer);
// An object read as a status; anything else the default ("stopped").
AirPlayPlaybackStatus readStatus(const QJsonValue& answer);
// The error text of a body object: "error", else "message" when "error" is
// absent or null; none when that text is blank (a blank "error" hides a
// "message" beside it).
std::optional<QString> extractError(const QJsonValue& body);
// A failed command: the body's error text, else the HTTP failure's message,
// else the operation's fallback message.
AirPlayException commandFailure(std::optional<int> status, const QJsonValue& body, const QString& failureMessage,
                                const QString& fallback);
} // namespace airplay

class AirPlayClient {
public:
    explicit AirPlayClient(std::shared_ptr<HttpClient> client);

    // The receivers the bridge lists, in its order; refresh asks it to look
    // for receivers again. An HTTP failure gives none.
    QCoro::Task<QList<AirPlayDevice>> getDevices(bool refresh = false) const;
    // The status of the receiver (the bridge's own choice for an empty id).
    // A 401 is passed on; any other HTTP failure reads as "offline".
    QCoro::Task<AirPlayPlaybackStatus> getStatus(QString deviceId) const;

    // The commands fail with AirPlayException. A cast starts the track at
    // startMs into its file (0: its start; a chapter's start); volumes are
    // clamped to 0..100, a negative position is sent as 0.
    QCoro::Task<void> playTrack(QString deviceId, Track track, int volume, qint64 startMs = 0) const;
    QCoro::Task<void> stop(QString deviceId) const;
    QCoro::Task<void> pause(QString deviceId) const;
    QCoro::Task<void> resume(QString deviceId) const;
    QCoro::Task<void> seek(QString deviceId, qint64 positionMs) const;
    QCoro::Task<void> setVolume(QString deviceId, int volume) const;

private:
    std::shared_ptr<HttpClient> m_client;
};

// Unlike the AirPlay client it does not translate failures: a command
// fails with the HTTP client's own failure.
class LocalOutputClient {
public:
    explicit LocalOutputClient(std::shared_ptr<HttpClient> client);

    // Never fails: an answer that is no object reads as offline, a failed
    // request as offline with the failure's text.
    QCoro::Task<LocalOutputStatus> getStatus() const;
    // The action goes to the service as it is; "position" only when given.
    QCoro::Task<void> control(QString action, std::optional<double> position = std::nullopt) const;
    // The volume is sent unchanged.
    QCoro::Task<void> playTrack(Track track, int volume) const;
    QCoro::Task<void> seek(double seconds) const;
    QCoro::Task<void> setVolume(int volume) const;
    // A request without a body.
    QCoro::Task<void> testPlay() const;

private:
    std::shared_ptr<HttpClient> m_client;
};

extern const Provider<std::shared_ptr<AirPlayClient>> airPlayClientProvider;
extern const Provider<std::shared_ptr<LocalOutputClient>> localOutputClientProvider;

} // namespace velorune
