/*
 * Copies, displays and serialises the settings of the three outputs. Each copyWith works on a copy
 * and returns it, and enabled has no way to change through it. The XiaoAi part also works out
 * bridge addresses, falling back to a loopback address when the server URL gives no host. Its
 * toJson returns a QJsonObject, while the other two return finished bytes in a fixed key order.
 */
#include "features/output_devices/domain/output_device_configs.h"

#include "core/util/ordered_json.h"
#include "core/util/text_parse.h"

#include <QUrl>

namespace velorune {

namespace {

const QString kLoopbackBridgeUrl = QStringLiteral("http://127.0.0.1:8090");

} // namespace

bool XiaoAiConfig::isConfigured() const
{
    return useServerProxy || !isBlank(baseUrl);
}

XiaoAiConfig XiaoAiConfig::copyWith(const Changes& changes) const
{
    XiaoAiConfig copy = *this;
    if (changes.autoPushEnabled)
        copy.autoPushEnabled = *changes.autoPushEnabled;
    if (changes.baseUrl)
        copy.baseUrl = *changes.baseUrl;
    if (changes.token)
        copy.token = *changes.token;
    if (changes.useServerProxy)
        copy.useServerProxy = *changes.useServerProxy;
    // Clearing takes the whole branch, so an id or name given along with it cannot bring a speaker
    // back.
    if (changes.clearSelectedDevice) {
        copy.selectedDeviceId.reset();
        copy.selectedDeviceName.reset();
    } else {
        // Id and name are replaced separately: a new id without a name keeps the old speaker's
        // name, so callers should pass both.
        if (changes.selectedDeviceId)
            copy.selectedDeviceId = changes.selectedDeviceId;
        if (changes.selectedDeviceName)
            copy.selectedDeviceName = changes.selectedDeviceName;
    }
    return copy;
}

QString XiaoAiConfig::deriveDefaultBaseUrl(const std::optional<QString>& serverUrl)
{
    if (!serverUrl || isBlank(*serverUrl))
        return kLoopbackBridgeUrl;
    // Strict mode rejects malformed text instead of repairing it. A bare "box" is valid but parses
    // as a path, so its host is empty and the loopback address is used.
    const QUrl url(*serverUrl, QUrl::StrictMode);
    const QString host = url.isValid() ? url.host() : QString();
    if (host.isEmpty())
        return kLoopbackBridgeUrl;
    const QString scheme = url.scheme().isEmpty() ? QStringLiteral("http") : url.scheme();
    // An IPv6 host comes without its brackets.
    const QString hostPart = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return scheme + QStringLiteral("://") + hostPart + QStringLiteral(":8090");
}

QString XiaoAiConfig::effectiveDisplayUrl(const std::optional<QString>& serverBaseUrl) const
{
    // Through the proxy the server's address is shown even if a direct one is stored, since
    // baseUrl is not used then.
    if (useServerProxy) {
        const QString server = serverBaseUrl ? trimText(*serverBaseUrl) : QString();
        return server.isEmpty() ? QStringLiteral("服务端代理 (未配置服务端地址)") : server;
    }
    const QString direct = trimText(baseUrl);
    return direct.isEmpty() ? QStringLiteral("未配置服务地址") : direct;
}

QJsonObject XiaoAiConfig::toJson() const
{
    // The object contains the token in plain text, so it falls under the same rule as the token
    // itself: not to be logged or shown.
    QJsonObject json{
        {QStringLiteral("base_url"), baseUrl},
        {QStringLiteral("token"), token},
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("use_server_proxy"), useServerProxy},
        {QStringLiteral("auto_push_enabled"), autoPushEnabled},
    };
    // The key is left out when no speaker is chosen, whereas AirPlayConfig writes null for the
    // same case.
    if (selectedDeviceId)
        json.insert(QStringLiteral("selected_device_id"), *selectedDeviceId);
    if (selectedDeviceName)
        json.insert(QStringLiteral("selected_device_name"), *selectedDeviceName);
    return json;
}

AirPlayConfig AirPlayConfig::copyWith(const Changes& changes) const
{
    AirPlayConfig copy = *this;
    if (changes.autoPushEnabled)
        copy.autoPushEnabled = *changes.autoPushEnabled;
    // As with the speaker above, an id given alone leaves the previous receiver's name in place.
    if (changes.selectedDeviceId)
        copy.selectedDeviceId = changes.selectedDeviceId;
    if (changes.selectedDeviceName)
        copy.selectedDeviceName = changes.selectedDeviceName;
    return copy;
}

QByteArray AirPlayConfig::toJson() const
{
    // A default-constructed value stands for null, which keeps both keys in the output when no
    // receiver is chosen.
    const auto textOrNull = [](const std::optional<QString>& text) {
        return text ? OrderedJsonValue(*text) : OrderedJsonValue();
    };
    // QJsonObject would sort the keys, so the ordered type is needed to keep them as listed.
    return OrderedJsonObject{
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("auto_push_enabled"), autoPushEnabled},
        {QStringLiteral("selected_device_id"), textOrNull(selectedDeviceId)},
        {QStringLiteral("selected_device_name"), textOrNull(selectedDeviceName)},
        {QStringLiteral("volume"), volume},
    }.toCompactJson();
}

LocalOutputConfig LocalOutputConfig::copyWith(bool newAutoPushEnabled) const
{
    LocalOutputConfig next = *this;
    next.autoPushEnabled = newAutoPushEnabled;
    return next;
}

QByteArray LocalOutputConfig::toJson() const
{
    return OrderedJsonObject{
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("auto_push_enabled"), autoPushEnabled},
        {QStringLiteral("volume"), volume},
    }.toCompactJson();
}

} // namespace velorune
