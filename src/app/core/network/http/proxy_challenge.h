#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QPair>
#include <QString>

namespace velorune::detail {

// One challenge of a proxy's Proxy-Authenticate fields (RFC 9110): its
// scheme in lower case, and a token68 or its parameters (names in lower
// case, values unquoted).
struct ProxyChallenge {
    QByteArray scheme;
    QByteArray token68;
    QList<QPair<QByteArray, QByteArray>> params;

    QByteArray param(QByteArrayView name) const;
};

// The most challenges and parameters of one challenge taken from an answer.
constexpr qsizetype kMaxProxyChallenges = 16;
constexpr qsizetype kMaxChallengeParams = 32;

// Every challenge of the field values, in order. A challenge that does not
// parse, or whose values hold a control character, is left out.
QList<ProxyChallenge> parseProxyChallenges(const QList<QByteArray>& fields);

// The Proxy-Authorization value answering one challenge (Basic, or Digest
// of RFC 7616 with MD5 or SHA-256, "-sess" or not, qop "auth" or none)
// with a user and password; `cnonce` and `count` are the client's nonce and
// the nonce's use count. Empty when the challenge is not one this client
// speaks.
QByteArray answerProxyChallenge(const ProxyChallenge& challenge, const QString& user, const QString& password,
                                QByteArrayView method, QByteArrayView uri, const QByteArray& cnonce, quint32 count);

// Of the challenges, the one this client answers best (Digest SHA-256, then
// Digest MD5, then Basic); null when none.
const ProxyChallenge* strongestProxyChallenge(const QList<ProxyChallenge>& challenges);

// What a proxy's 407 leads to.
enum class ProxyChallengeOutcome {
    // Its challenge is kept: the request goes again, signed in.
    answer,
    // The settings name no user for the proxy, or the credentials sent
    // were refused.
    signInRequired,
    // The proxy asks only for ways of signing in this client does not speak.
    unsupported,
};

// The challenges proxies sent, kept for the rest of the process per proxy
// and user: credentials go to a proxy only once it asked for them, and then
// with each request to it, so that a request that may not be sent twice
// goes signed in the first time.
class ProxySignIns {
public:
    // "Proxy-Authorization: ...\r\n" for a request to the proxy (`uri`: the
    // request target: "host:port" for CONNECT), or nothing before it asked.
    static QByteArray fieldFor(const QNetworkProxy& proxy, QByteArrayView method, QByteArrayView uri);
    // Takes the challenges of a 407 (the raw Proxy-Authenticate values);
    // `sentSignIn`: the refused request carried credentials. In `why`, for
    // an unsupported one, the schemes asked for.
    static ProxyChallengeOutcome take(const QNetworkProxy& proxy, const QList<QByteArray>& fields, bool sentSignIn,
                                      QString* why);
    // Forgets every challenge (for tests).
    static void forgetAll();
};

} // namespace velorune::detail
