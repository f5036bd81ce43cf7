#pragma once

// The HTTP client of the XiaoAi speaker bridge. In proxy mode it goes
// through the shared client to the server's "/api/v1/xiaoai/" paths (the
// server's address and the user's authorization); in direct mode through a
// client of its own straight to the bridge's address, which sends nothing
// but the bridge token and follows no redirect.

#include "core/state/provider.h"
#include "features/output_devices/domain/output_device_configs.h"
#include "features/output_devices/domain/xiaoai_control_action.h"
#include "features/output_devices/domain/xiaoai_records.h"

#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace velorune {

class HttpClient;
class XiaoAiBridgeException;
struct Track;

// The bridge's time-outs (tests shorten them).
struct XiaoAiBridgeTimeouts {
    std::chrono::milliseconds connect{4000};
    std::chrono::milliseconds receive{6000};
    // The volume read and the health check, in both modes.
    std::chrono::milliseconds probe{4000};
};

extern const Provider<XiaoAiBridgeTimeouts> xiaoAiBridgeTimeoutsProvider;

namespace xiaoai {
// The speaker list of an answer: an array, or an object's "devices" (with
// its "user_device_id" marking that speaker as the user's); anything else
// is empty. Entries that are not objects are skipped; a field of the wrong
// type fails the read (TypeError).
QList<XiaoAiDevice> readDevices(const QJsonValue& answer);
// The volume of {"volume": number}, truncated; none otherwise.
std::optional<int> readVolume(const QJsonValue& answer);
// The failure of a command from its answer: the body's "error" when it is
// there and not null, else `failureMessage`, else `fallback`.
XiaoAiBridgeException commandFailure(std::optional<int> status, const QJsonValue& body, const QString& failureMessage,
                                     const QString& fallback);
// The direct address without surrounding blanks and trailing slashes.
QString normalizedBaseUrl(const QString& baseUrl);
// Whether a direct address can be used: http or https with a host.
bool isUsableDirectUrl(const QString& baseUrl);
} // namespace xiaoai

class XiaoAiBridgeApi {
public:
    // `shared` serves proxy mode; direct mode makes a client of its own.
    XiaoAiBridgeApi(XiaoAiConfig config, std::shared_ptr<HttpClient> shared, XiaoAiBridgeTimeouts timeouts = {});
    ~XiaoAiBridgeApi();

    const XiaoAiConfig& config() const { return m_config; }
    // Cancels the direct client's requests in flight and refuses new ones.
    void close();

    QCoro::Task<XiaoAiPlaybackStatus> getStatus() const;
    // Never fail: an empty list, none, false.
    QCoro::Task<QList<XiaoAiDevice>> getDevices() const;
    QCoro::Task<std::optional<int>> getVolume(std::optional<QString> deviceId) const;
    QCoro::Task<bool> checkHealth() const;

    // Fail with XiaoAiBridgeException. No device id (or an empty one)
    // addresses the bridge's default speaker.
    QCoro::Task<void> setVolume(std::optional<QString> deviceId, int volume) const;
    QCoro::Task<void> control(XiaoAiControlAction action, std::optional<QString> deviceId) const;
    // The track when given, else the keyword (which must not be empty).
    QCoro::Task<void> playTrack(std::optional<QString> deviceId, std::optional<QString> keyword,
                                std::optional<Track> track) const;
    // The ids when there are any, else the tracks.
    QCoro::Task<void> playQueue(std::optional<QString> deviceId, std::optional<QString> queueName, int startIndex,
                                std::optional<QStringList> trackIds, std::optional<QList<Track>> tracks) const;

private:
    struct Call;
    QCoro::Task<QJsonValue> read(QString directPath, QString proxyPath, std::optional<QString> deviceId,
                                 bool probe) const;
    QCoro::Task<void> command(QString directPath, QString proxyPath, QByteArray body, QString answerText,
                              QString requestText) const;
    std::shared_ptr<HttpClient> clientOfMode() const;

    XiaoAiConfig m_config;
    std::shared_ptr<HttpClient> m_shared;
    std::shared_ptr<HttpClient> m_direct;
    XiaoAiBridgeTimeouts m_timeouts;
};

} // namespace velorune
