// The NAS vendor's relay service's answer to the connection query and the
// candidate addresses made of it. Any body gives parameters or none; ports
// are ports, listed addresses are trimmed and not empty, every candidate
// appears once and the relay ones are https.

#include "fuzz_app_support.h"
#include "fuzz_support.h"

#include "core/network/nas/fnos_connect_resolver.h"
#include "core/util/text_parse.h"

#include <QSet>

using namespace velorune;

namespace {

void checkAddresses(const QStringList& addresses)
{
    for (const QString& address : addresses)
        FUZZ_CHECK(!address.isEmpty() && address == trimText(address), address);
}

void checkRelayAnswer(const QJsonValue& body)
{
    const std::optional<FnosConnectionParams> params = FnosConnectionParams::fromRelayAnswer(body);
    if (params) {
        for (const int port : {params->httpPort, params->httpsPort})
            FUZZ_CHECK(port >= 1 && port <= 65535, QString::number(port));
        for (const QStringList* list : {&params->ipv4, &params->publicIpv4, &params->publicIpv6, &params->relayHosts})
            checkAddresses(*list);
    }
    QSet<QString> seen;
    for (const FnosEndpointCandidate& candidate : FnosConnectResolver::candidatesFor(QStringLiteral("mynas01"), params)) {
        FUZZ_CHECK(!seen.contains(candidate.url), candidate.url);
        seen.insert(candidate.url);
        if (candidate.relay)
            FUZZ_CHECK(candidate.url.startsWith(QLatin1String("https://")), candidate.url);
    }
}

} // namespace

VELORUNE_FUZZ_SERVER_JSON(checkRelayAnswer)
