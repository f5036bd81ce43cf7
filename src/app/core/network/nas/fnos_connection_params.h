#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

namespace velorune {

// How a NAS can be reached, as its vendor's relay service tells it.
struct FnosConnectionParams {
    static constexpr int kDefaultHttpPort = 5666;
    static constexpr int kDefaultHttpsPort = 5667;

    QStringList ipv4;       // LAN IPv4 addresses
    QStringList publicIpv4;
    QStringList publicIpv6;
    QStringList relayHosts; // relay host names, possibly with ":443"
    int httpPort = kDefaultHttpPort;
    int httpsPort = kDefaultHttpsPort;
    std::optional<QString> ddns;

    bool operator==(const FnosConnectionParams&) const = default;

    // Reads the "data" object of a relay answer. Lists are taken from arrays
    // only (each element's text, trimmed, empty ones and nulls dropped); a port
    // only when "port" is an object and the member is an integer that is a
    // valid port; anything else keeps the default.
    static FnosConnectionParams fromJson(const QJsonObject& json);
    // The parameters of a whole relay answer {"code":0,"data":{...}}; none for
    // any other answer (another code, no "data" object, not an object).
    static std::optional<FnosConnectionParams> fromRelayAnswer(const QJsonValue& answer);
};

} // namespace velorune
