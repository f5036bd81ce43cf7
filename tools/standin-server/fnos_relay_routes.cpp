// The NAS vendor's relay service, as far as the player uses it: the connection
// query. A test points the player's relay origin at this server; the NAS it
// describes is this server itself, reached over the address the query came to.
// The signature's constants are shared secrets of the real service, so this
// stand-in checks only the form of the signature headers; tests recompute the
// signature from the recorded request.

#include "routes.h"
#include "standin_state.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace velorune::standin {
namespace {

Response relayFailure(int code, const QString& message)
{
    return Response::json(QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("msg"), message}});
}

bool isNasIdentifier(const QString& text)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[a-zA-Z0-9_-]{4,32}")));
    return pattern.match(text).hasMatch();
}

bool hasSignatureHeaders(const RouteRequest& request)
{
    static const QRegularExpression sign(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
    static const QRegularExpression authx(QRegularExpression::anchoredPattern(
        QStringLiteral("nonce=[1-9][0-9]{5}&timestamp=[0-9]+&sign=[0-9a-f]{32}")));
    return sign.match(request.header(QStringLiteral("fn-sign"))).hasMatch()
        && authx.match(request.header(QStringLiteral("authx"))).hasMatch();
}

// The host and port the client addressed, from the Host header.
std::pair<QString, int> addressedHost(const RouteRequest& request, const QString& fallbackHost)
{
    const QString host = request.header(QStringLiteral("host"));
    const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0 || host.endsWith(QLatin1Char(']')))
        return {host.isEmpty() ? fallbackHost : host, 0};
    bool ok = false;
    const int port = host.mid(colon + 1).toInt(&ok);
    return {host.left(colon), ok ? port : 0};
}

} // namespace

void registerFnosRelayRoutes(Router& router)
{
    router.post(QStringLiteral("/api/v1/fn/con"), [](const RouteRequest& request, StandinState& state) {
        const std::optional<QJsonObject> body = request.jsonObject();
        const QString fnId = body ? body->value(QStringLiteral("fnId")).toString() : QString();
        if (!isNasIdentifier(fnId))
            return relayFailure(400, QStringLiteral("invalid fnId"));
        if (!hasSignatureHeaders(request))
            return relayFailure(401, QStringLiteral("invalid signature"));

        const auto [host, port] = addressedHost(request, state.options.host);
        QJsonObject data{
            {QStringLiteral("fnId"), fnId},
            {QStringLiteral("ipv4"), QJsonArray{host}},
            {QStringLiteral("publicIpv4"), QJsonArray{}},
            {QStringLiteral("publicIpv6"), QJsonArray{}},
            {QStringLiteral("fn"), QJsonArray{}},
        };
        if (port > 0) {
            data.insert(QStringLiteral("port"),
                        QJsonObject{{QStringLiteral("httpPort"), port}, {QStringLiteral("httpsPort"), port}});
        }
        return Response::json(QJsonObject{
            {QStringLiteral("code"), 0}, {QStringLiteral("msg"), QStringLiteral("success")}, {QStringLiteral("data"), data}});
    });
}

} // namespace velorune::standin
