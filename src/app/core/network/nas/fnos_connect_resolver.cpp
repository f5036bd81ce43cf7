/*
 * Finds a NAS identifier in typed text, asks the relay origins where that NAS can be reached and
 * builds an ordered list of base URLs from the answer. resolveCandidates joins the steps:
 * extractFnosId, then a signed query through runQuery, then candidatesFor, which still yields a
 * relay URL when the query gave nothing and a primary relay domain is set. The relay domains come
 * from ServerDefaults, and rules that depend on a domain are skipped while it is empty. Request
 * body and signature must be built from the same identifier, time and nonce, so both go through
 * queryBody and generateAuthHeaders.
 */
#include "core/network/nas/fnos_connect_resolver.h"

#include "core/config/server_defaults.h"
#include "core/diagnostics/diag_log.h"
#include "core/util/json_read.h"
#include "core/util/ordered_json.h"
#include "core/util/text_codec.h"
#include "core/util/text_parse.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

namespace velorune {

const QString FnosConnectResolver::appPath = QStringLiteral("/app/velorune");
// Used both as the request path and inside the signed text of generateAuthHeaders, so the two
// cannot drift apart.
const QString FnosConnectResolver::queryPath = QStringLiteral("/api/v1/fn/con");

namespace {

// The relay service's own host labels on the primary domain; never a NAS.
const QString kCheckLabel = QStringLiteral("check");
const QString kCtestLabel = QStringLiteral("ctest");
// 65536 bytes, handed to the client as its response limit.
constexpr qint64 kMaxRelayAnswerBytes = 64 * 1024;

bool startsWithHttpScheme(const QString& text)
{
    return text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"));
}

// A URL with a host (QUrl lower-cases it); none when it does not parse or has none.
std::optional<QUrl> parsedHttpUrl(const QString& text)
{
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

// The part of `text` before "." + domain when it ends so; none otherwise
// (and never for an empty domain).
std::optional<QString> partBeforeDomain(const QString& text, const QString& domain)
{
    // With the domain "relay.example", "mynas.relay.example" gives "mynas". The dot in the suffix
    // keeps "myrelay.example" from matching, and the bare domain gives none.
    if (domain.isEmpty())
        return std::nullopt;
    const QString suffix = QLatin1Char('.') + domain;
    if (!text.endsWith(suffix))
        return std::nullopt;
    return text.left(text.size() - suffix.size());
}

// The empty checks matter: a text such as "/mynas" has an empty part before its slash, which would
// otherwise equal an unset domain.
bool equalsRelayDomain(const QString& text, const ServerDefaults& defaults)
{
    return (!defaults.primaryRelayDomain.isEmpty() && text == defaults.primaryRelayDomain)
        || (!defaults.secondaryRelayDomain.isEmpty() && text == defaults.secondaryRelayDomain);
}

// The first segment of a URL's path ("/mynas/x" -> "mynas"); empty when none.
QString firstPathSegment(const QUrl& url)
{
    QString path = url.path(QUrl::FullyDecoded);
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return path.section(QLatin1Char('/'), 0, 0);
}

QString md5Hex(const QByteArray& bytes)
{
    return toHexLower(QCryptographicHash::hash(bytes, QCryptographicHash::Md5));
}

int randomNonce()
{
    // The upper bound is exclusive, so the result runs from 100000 to 999999 and has six digits
    // each time.
    return static_cast<int>(QRandomGenerator::system()->bounded(100000, 1000000));
}

// The parameters in a relay answer {"code":0,"data":{...}}; none for any other answer.
std::optional<FnosConnectionParams> paramsFromAnswer(const HttpResponse& response)
{
    if (!response.hasJson())
        return std::nullopt;
    return FnosConnectionParams::fromRelayAnswer(response.json());
}

QString urlFor(const QString& scheme, const QString& host, int port)
{
    return scheme + QStringLiteral("://") + host + QLatin1Char(':') + QString::number(port)
        + FnosConnectResolver::appPath;
}

// Held by value in the coroutine's frame, so a query that is still waiting keeps its own client
// handle, settings and functions.
struct QueryInputs {
    HttpClient client;
    FnosRelaySettings settings;
    std::function<qint64()> clock;
    std::function<int()> nonceSource;
};

// Tries the origins one after another and stops at the first usable answer. An exception is logged
// and the loop goes on; an answer that arrives but holds no parameters moves on to the next origin
// without a log line.
QCoro::Task<std::optional<FnosConnectionParams>> runQuery(QueryInputs inputs, QString identifier)
{
    if (!inputs.settings.canSign())
        co_return std::nullopt;
    // The body is the same for every origin. generateAuthHeaders hashes queryBody(identifier)
    // again, so these bytes must be sent unchanged for the hash to fit.
    const QByteArray body = FnosConnectResolver::queryBody(identifier);
    for (const QString& origin : inputs.settings.effectiveQueryOrigins()) {
        try {
            HttpRequest request;
            request.method = "POST";
            request.baseUrl = origin;
            request.path = FnosConnectResolver::queryPath;
            // Signed anew for every attempt: the signature covers time and nonce.
            request.headers = FnosConnectResolver::generateAuthHeaders(identifier, inputs.clock(),
                                                                       inputs.nonceSource(), inputs.settings);
            request.body = HttpRawBody{body, QByteArrayLiteral("application/json")};
            // The signature headers stay with the relay: a redirect is a failed answer.
            request.redirects = HttpRedirectPolicy::manual;
            request.responseType = HttpResponseType::json;
            auto task = inputs.client.fetch(std::move(request));
            const HttpResponse response = co_await task;
            if (auto params = paramsFromAnswer(response))
                co_return params;
        } catch (const std::exception& error) {
            DiagLog::warn(QStringLiteral("network"), QStringLiteral("fnos_connect_query_failed"),
                          {.error = DiagLog::errorText(error),
                           .fields = {{QStringLiteral("host"), origin}, {QStringLiteral("fnId"), identifier}}});
        }
    }
    co_return std::nullopt;
}

} // namespace

// The timeouts are read from m_options, not from the moved-from parameter; this works because
// m_options is declared before m_client and is thus initialised first. With the default options
// the deadline is 4000 + 6000 = 10000 ms.
FnosConnectResolver::FnosConnectResolver(FnosConnectResolverOptions options)
    : m_options(std::move(options))
    , m_client(HttpClientOptions{
          .baseUrl = {},
          .connectTimeout = m_options.connectTimeout,
          .receiveTimeout = m_options.receiveTimeout,
          .headers = {},
          .acceptStatus = {},
          .followRedirects = false,
          .responseType = HttpResponseType::json,
          // The answer is a small JSON object.
          .maxResponseBytes = kMaxRelayAnswerBytes,
          .deadline = m_options.connectTimeout + m_options.receiveTimeout,
      })
{
    // Filled in once here, so runQuery can call both functions without checking; calling an empty
    // std::function would throw.
    if (!m_options.clock)
        m_options.clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
    if (!m_options.nonceSource)
        m_options.nonceSource = randomNonce;
}

bool FnosConnectResolver::matchesIdentifierPattern(const QString& text)
{
    // The pattern is anchored, so the whole text must fit: "mynas" passes, "nas" is too short and
    // "nas.local" fails on its dot.
    static const QRegularExpression identifier(QRegularExpression::anchoredPattern(QStringLiteral("[a-zA-Z0-9_-]{4,32}")));
    static const QRegularExpression dottedIpv4(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,3}(\\.[0-9]{1,3}){3}")));
    return identifier.match(text).hasMatch() && !dottedIpv4.match(text).hasMatch()
        && text.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0;
}

// Looser than extractFnosId: a relay domain anywhere in the text is enough. The bare domain
// "relay.example" gives true here although no identifier can be extracted from it, so callers must
// still handle an empty result there.
bool FnosConnectResolver::isFnosIdentifier(const QString& value)
{
    const QString text = trimText(value);
    if (text.isEmpty())
        return false;
    const ServerDefaults defaults = ServerDefaults::current();
    for (const QString& domain : {defaults.primaryRelayDomain, defaults.secondaryRelayDomain}) {
        // Every string contains the empty string, so an unset domain has to be skipped or all
        // input would count as a relay address.
        if (!domain.isEmpty() && text.contains(domain))
            return true;
    }
    QString item;
    if (startsWithHttpScheme(text)) {
        const auto url = parsedHttpUrl(text);
        // A URL that does not parse is matched as a whole and fails, since ":" and "/" are not in
        // the identifier pattern.
        item = url ? url->host() : text;
    } else {
        item = text.section(QLatin1Char('/'), 0, 0);
    }
    return matchesIdentifierPattern(item);
}

// Tries the most specific reading first: a label in front of a relay domain, then the path segment
// after a bare relay domain, then a host that itself looks like an identifier. A URL that yields
// nothing falls through to the plain-text rules, where its first part is "http:" or "https:" and
// matches none of them.
std::optional<QString> FnosConnectResolver::extractFnosId(const QString& value)
{
    const QString text = trimText(value);
    if (text.isEmpty())
        return std::nullopt;
    const ServerDefaults defaults = ServerDefaults::current();
    const QString& primary = defaults.primaryRelayDomain;
    const QString& secondary = defaults.secondaryRelayDomain;

    if (startsWithHttpScheme(text)) {
        if (const auto url = parsedHttpUrl(text)) {
            const QString host = url->host();
            const auto primaryLabel = trimmedOrNone(partBeforeDomain(host, primary));
            if (primaryLabel && *primaryLabel != kCheckLabel && *primaryLabel != kCtestLabel)
                return primaryLabel;
            if (const auto label = trimmedOrNone(partBeforeDomain(host, secondary)))
                return label;
            if (equalsRelayDomain(host, defaults)) {
                const QString segment = firstPathSegment(*url);
                if (!segment.isEmpty())
                    return segment;
            }
            if (matchesIdentifierPattern(host))
                return host;
        }
    }

    // Without a scheme, "mynas.relay.example/app" and "relay.example/mynas" both give "mynas".
    QString first = text;
    if (text.contains(QLatin1Char('/'))) {
        const QStringList parts = text.split(QLatin1Char('/'));
        first = parts.first();
        if (const auto label = trimmedOrNone(partBeforeDomain(first, primary)))
            return label;
        // An empty second part names no NAS.
        if (parts.size() >= 2 && equalsRelayDomain(first, defaults) && !parts.at(1).isEmpty())
            return parts.at(1);
    }
    if (const auto label = trimmedOrNone(partBeforeDomain(first, primary)))
        return label;
    if (const auto label = trimmedOrNone(partBeforeDomain(first, secondary)))
        return label;
    if (matchesIdentifierPattern(first))
        return first;
    return std::nullopt;
}

QByteArray FnosConnectResolver::queryBody(const QString& identifier)
{
    return OrderedJsonObject{{QStringLiteral("fnId"), identifier}}.toCompactJson();
}

// Reads clock, nonce and settings itself; runQuery uses the other overload so that the resolver's
// own clock and nonce source apply.
HttpHeaders FnosConnectResolver::generateAuthHeaders(const QString& identifier)
{
    return generateAuthHeaders(identifier, QDateTime::currentMSecsSinceEpoch(), randomNonce(),
                               FnosRelaySettings::current());
}

// Both signatures use the same timestamp, and authx repeats nonce and timestamp in the clear
// beside its hash. The order of the parts and their separators are part of what is hashed, so any
// change alters the signature.
HttpHeaders FnosConnectResolver::generateAuthHeaders(const QString& identifier, qint64 timestampMs, int nonce,
                                                     const FnosRelaySettings& settings)
{
    const QString timestamp = QString::number(timestampMs);
    const QString nonceText = QString::number(nonce);
    const QChar tick(QLatin1Char('`'));
    // For identifier "mynas" and timestamp 5000 the text is prefix`mynas`5000`suffix.
    const QString signText = settings.signPrefix + tick + identifier + tick + timestamp + tick + settings.signSuffix;
    // With nonce 123456 and timestamp 5000 this joins to keyOne_/api/v1/fn/con_123456_5000_<MD5 of
    // the body>_keyTwo.
    const QString authText = QStringList{settings.keyOne, queryPath, nonceText, timestamp,
                                         md5Hex(queryBody(identifier)), settings.keyTwo}
                                 .join(QLatin1Char('_'));
    HttpHeaders headers;
    headers.set(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    headers.set(QStringLiteral("fn-sign"), sha256Hex(signText.toUtf8()));
    headers.set(QStringLiteral("authx"), QStringLiteral("nonce=") + nonceText + QStringLiteral("&timestamp=")
                                             + timestamp + QStringLiteral("&sign=") + md5Hex(authText.toUtf8()));
    return headers;
}

// Not a coroutine itself: the settings are read at the moment of the call, and a later change does
// not affect a query under way.
QCoro::Task<std::optional<FnosConnectionParams>> FnosConnectResolver::queryConnectionParams(QString identifier) const
{
    // Everything the query needs is copied: it does not depend on this object
    // staying alive.
    return runQuery(QueryInputs{m_client, FnosRelaySettings::current(), m_options.clock, m_options.nonceSource},
                    std::move(identifier));
}

QCoro::Task<QList<FnosEndpointCandidate>> FnosConnectResolver::resolveCandidates(QString text) const
{
    const std::optional<QString> identifier = extractFnosId(text);
    if (!identifier)
        co_return QList<FnosEndpointCandidate>{};
    const QString id = *identifier;
    auto query = queryConnectionParams(id);
    // Nothing of this object is touched from here on.
    const std::optional<FnosConnectionParams> params = co_await query;
    co_return candidatesFor(id, params);
}

// The order of the add calls is the order of the result. When a URL comes up twice the first kind
// wins: an address listed as both LAN and public IPv4 on the same ports stays a LAN candidate.
QList<FnosEndpointCandidate> FnosConnectResolver::candidatesFor(const QString& identifier,
                                                                 const std::optional<FnosConnectionParams>& params)
{
    const QString primary = ServerDefaults::current().primaryRelayDomain;
    QList<FnosEndpointCandidate> candidates;
    QSet<QString> seen;
    const auto add = [&](const QString& url, FnosEndpointKind kind) {
        if (seen.contains(url))
            return;
        seen.insert(url);
        const bool relay = kind == FnosEndpointKind::relay;
        candidates.append(FnosEndpointCandidate{.url = url, .kind = kind, .relay = relay});
    };

    if (!params) {
        if (!primary.isEmpty())
            add(QStringLiteral("https://") + identifier + QLatin1Char('.') + primary + appPath, FnosEndpointKind::relay);
        return candidates;
    }

    const auto addPlainThenTls = [&](const QString& host, FnosEndpointKind kind) {
        add(urlFor(QStringLiteral("http"), host, params->httpPort), kind);
        add(urlFor(QStringLiteral("https"), host, params->httpsPort), kind);
    };
    for (const QString& address : params->ipv4)
        addPlainThenTls(address, FnosEndpointKind::lan);
    for (const QString& address : params->publicIpv6)
        addPlainThenTls(QLatin1Char('[') + address + QLatin1Char(']'), FnosEndpointKind::publicIpv6);
    for (const QString& address : params->publicIpv4)
        addPlainThenTls(address, FnosEndpointKind::publicIpv4);
    // fromJson does not trim this name as it does the address lists, so blanks are dealt with
    // here. Unlike the addresses, the name gets its https URL first.
    if (params->ddns && !isBlank(*params->ddns)) {
        const QString name = trimText(*params->ddns);
        add(urlFor(QStringLiteral("https"), name, params->httpsPort), FnosEndpointKind::ddns);
        add(urlFor(QStringLiteral("http"), name, params->httpPort), FnosEndpointKind::ddns);
    }

    // An answer without relay hosts still gets a relay candidate, the same URL as when there is no
    // answer at all, because the ":443" added here is cut off again below.
    QStringList relayHosts = params->relayHosts;
    if (relayHosts.isEmpty() && !primary.isEmpty())
        relayHosts.append(identifier + QLatin1Char('.') + primary + QStringLiteral(":443"));
    for (QString host : relayHosts) {
        // 443 is the default port of https; dropping it lets "mynas.relay.example" and
        // "mynas.relay.example:443" count as one URL. Any other port stays.
        if (host.endsWith(QLatin1String(":443")))
            host.chop(4);
        add(QStringLiteral("https://") + host + appPath, FnosEndpointKind::relay);
    }
    return candidates;
}

void FnosConnectResolver::close()
{
    m_client.close();
}

const Provider<std::shared_ptr<FnosConnectResolver>> fnosConnectResolverProvider(
    QStringLiteral("fnosConnectResolverProvider"), [](Ref& ref) {
        auto resolver = std::make_shared<FnosConnectResolver>();
        // The callback shares ownership, so the resolver is still there to be closed even if every
        // user has let go of it.
        ref.onDispose([resolver] { resolver->close(); });
        return resolver;
    });

} // namespace velorune
