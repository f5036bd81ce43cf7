/*
 * Reads the relay service's answer into connection parameters. fromRelayAnswer checks the envelope
 * and fromJson reads the data leniently: a missing or mistyped address list or port becomes an
 * empty list or the default port instead of failing the whole answer.
 */
#include "core/network/nas/fnos_connection_params.h"

#include "core/util/json_read.h"
#include "core/util/text_parse.h"

#include <QJsonArray>

namespace velorune {
namespace {

// Unusable elements are dropped one by one and the rest keep their order. Duplicates stay;
// candidatesFor removes equal URLs.
QStringList readTextList(const QJsonObject& json, const QString& key)
{
    QStringList result;
    const QJsonValue value = json.value(key);
    if (!value.isArray())
        return result;
    for (const QJsonValue element : value.toArray()) {
        // A null element has no text of its own; "null" is no address.
        const std::optional<QString> text = readText(element);
        if (!text)
            continue;
        const QString trimmed = trimText(*text);
        if (!trimmed.isEmpty())
            result.append(trimmed);
    }
    return result;
}

// Each port falls back by itself: with httpPort 70000 and httpsPort 8001, the first becomes the
// default and the second is kept.
int readPort(const QJsonValue& port, const QString& key, int fallback)
{
    if (!port.isObject())
        return fallback;
    const QJsonValue value = port.toObject().value(key);
    if (!isJsonInt(value))
        return fallback;
    const qint64 number = value.toInteger();
    // An integer that is no port would only make unusable URLs.
    return number >= 1 && number <= 65535 ? static_cast<int>(number) : fallback;
}

} // namespace

FnosConnectionParams FnosConnectionParams::fromJson(const QJsonObject& json)
{
    FnosConnectionParams params;
    params.ipv4 = readTextList(json, QStringLiteral("ipv4"));
    params.publicIpv4 = readTextList(json, QStringLiteral("publicIpv4"));
    params.publicIpv6 = readTextList(json, QStringLiteral("publicIpv6"));
    params.relayHosts = readTextList(json, QStringLiteral("fn"));
    const QJsonValue port = json.value(QStringLiteral("port"));
    params.httpPort = readPort(port, QStringLiteral("httpPort"), kDefaultHttpPort);
    params.httpsPort = readPort(port, QStringLiteral("httpsPort"), kDefaultHttpsPort);
    params.ddns = readText(json.value(QStringLiteral("ddns")));
    return params;
}

std::optional<FnosConnectionParams> FnosConnectionParams::fromRelayAnswer(const QJsonValue& answer)
{
    if (!answer.isObject())
        return std::nullopt;
    const QJsonObject object = answer.toObject();
    const QJsonValue code = object.value(QStringLiteral("code"));
    const QJsonValue data = object.value(QStringLiteral("data"));
    // A non-zero code gives none, so runQuery tries the next origin. An empty data object is
    // accepted and gives empty lists with default ports, which leaves candidatesFor with its relay
    // fallback.
    if (!isJsonInt(code) || code.toInteger() != 0 || !data.isObject())
        return std::nullopt;
    return fromJson(data.toObject());
}

} // namespace velorune
