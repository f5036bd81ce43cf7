/*
 * Turns the challenges a proxy sends with a 407 into the Proxy-Authorization field of later
 * requests. ProxySignIns::take parses the fields, picks the strongest challenge that can be
 * answered and keeps it with a fresh client nonce; ProxySignIns::fieldFor looks it up and computes
 * an answer for the method and target at hand. Both share one process-wide table behind a mutex,
 * so a request can use what an earlier one learned. speaks() is the gate in front of the Digest
 * code: only after it has said yes may the optionals of digestAlgorithm and digestQop be
 * dereferenced.
 */
#include "core/network/http/proxy_challenge.h"

#include <QCryptographicHash>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>

namespace velorune::detail {

namespace {

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// '=' is not among them: readInto counts the trailing ones itself, since the same sign also parts
// a parameter's name from its value.
bool isToken68Char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || QByteArrayView("-._~+/").contains(c);
}

// The cast matters where char is signed: a UTF-8 byte such as 0xc3 would be negative there and
// count as below 0x20. A tab counts as a control character too.
bool hasControl(QByteArrayView text)
{
    for (const char c : text) {
        if (uchar(c) < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

// Reads the challenges of one field.
class ChallengeReader {
public:
    explicit ChallengeReader(QByteArrayView text) : m_text(text) {}

    // Appends to what earlier fields gave. Commas separate challenges and parameters alike, so a
    // name is judged by what follows it: with '=' it is a parameter of the current challenge,
    // otherwise the scheme of a new one. `Digest realm="a", nonce=b, Basic realm="c"` gives digest
    // with two parameters, then basic with one.
    void readInto(QList<ProxyChallenge>& out)
    {
        // Null at the start of each field, so a parameter cannot join a challenge of the field
        // before. It points into `out` and is set anew after each append, which may move the
        // elements.
        ProxyChallenge* current = nullptr;
        bool broken = false;
        // One more than the limit may be appended: the 16th challenge has all its parameters once
        // the 17th begins, and parseProxyChallenges cuts the extra one off.
        while (out.size() <= kMaxProxyChallenges) {
            skip(" \t,");
            if (m_at >= m_text.size())
                break;
            const QByteArray name = token();
            if (name.isEmpty()) {
                // Nothing of the grammar: the rest of the field is not read.
                broken = true;
                break;
            }
            const qsizetype afterName = m_at;
            skip(" \t");
            if (current && m_at < m_text.size() && m_text.at(m_at) == '=') {
                ++m_at;
                skip(" \t");
                QByteArray value;
                if (!valueInto(value)) {
                    broken = true;
                    break;
                }
                // Parameters past the limit are still parsed, only not kept, so that reading stays
                // in step with the text.
                if (current->params.size() < kMaxChallengeParams)
                    current->params.append({name.toLower(), value});
                continue;
            }
            // A new challenge: its scheme, then perhaps a token68.
            out.append(ProxyChallenge{name.toLower(), {}, {}});
            current = &out.last();
            if (m_at == afterName)
                continue;
            // Looks ahead without moving m_at. In `Basic realm="x"` the run `realm=` is followed
            // by a quote, so m_at stays and the next round reads a parameter; in `Negotiate abc==,
            // Basic` the run ends at a comma and `abc==` is taken whole.
            const qsizetype start = m_at;
            qsizetype end = start;
            while (end < m_text.size() && isToken68Char(m_text.at(end)))
                ++end;
            qsizetype equals = end;
            while (equals < m_text.size() && m_text.at(equals) == '=')
                ++equals;
            qsizetype rest = equals;
            while (rest < m_text.size() && (m_text.at(rest) == ' ' || m_text.at(rest) == '\t'))
                ++rest;
            // "abc==" alone (up to a comma or the end) is a token68; "a=b" a parameter.
            if (end > start && (rest >= m_text.size() || m_text.at(rest) == ',')) {
                current->token68 = m_text.sliced(start, equals - start).toByteArray();
                m_at = rest;
            }
        }
        // Drops the challenge being read when the text broke; those before it stay. If the field
        // broke before its first challenge, `current` is null and the last one of an earlier field
        // is left alone.
        if (broken && current && current == &out.last())
            out.removeLast();
    }

private:
    void skip(QByteArrayView set)
    {
        while (m_at < m_text.size() && set.contains(m_text.at(m_at)))
            ++m_at;
    }

    QByteArray token()
    {
        const qsizetype start = m_at;
        while (m_at < m_text.size() && isTokenChar(m_text.at(m_at)))
            ++m_at;
        return m_text.sliced(start, m_at - start).toByteArray();
    }

    // In a quoted string a backslash stands for the character after it, and an empty string is a
    // valid value. A missing closing quote fails, and so does a bare value without a single token
    // character.
    bool valueInto(QByteArray& value)
    {
        if (m_at < m_text.size() && m_text.at(m_at) == '"') {
            ++m_at;
            while (m_at < m_text.size()) {
                const char c = m_text.at(m_at++);
                if (c == '"')
                    return true;
                if (c == '\\') {
                    if (m_at >= m_text.size())
                        return false;
                    value += m_text.at(m_at++);
                    continue;
                }
                value += c;
            }
            return false;
        }
        value = token();
        return !value.isEmpty();
    }

    QByteArrayView m_text;
    qsizetype m_at = 0;
};

// The reverse of valueInto: quotes and backslashes get their escapes back, so a"b becomes "a\"b".
QByteArray quoted(QByteArrayView value)
{
    QByteArray out = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

struct DigestAlgorithm {
    QCryptographicHash::Algorithm hash;
    // The "-sess" form, where the hash of the credentials is hashed once more with both nonces.
    bool session = false;
    // As the proxy spelt it, to be echoed in the answer; empty when it named none, and then the
    // answer names none either.
    QByteArray name;
};

// No algorithm means MD5. Names match in any case; an unknown one gives nullopt, which makes
// speaks() turn the challenge down.
std::optional<DigestAlgorithm> digestAlgorithm(const ProxyChallenge& challenge)
{
    const QByteArray name = challenge.param("algorithm");
    const QByteArray lower = name.toLower();
    if (lower.isEmpty() || lower == "md5")
        return DigestAlgorithm{QCryptographicHash::Md5, false, name.isEmpty() ? QByteArray() : name};
    if (lower == "md5-sess")
        return DigestAlgorithm{QCryptographicHash::Md5, true, name};
    if (lower == "sha-256")
        return DigestAlgorithm{QCryptographicHash::Sha256, false, name};
    if (lower == "sha-256-sess")
        return DigestAlgorithm{QCryptographicHash::Sha256, true, name};
    return std::nullopt;
}

// Whether qop offers "auth"; none offered is RFC 2069's form.
std::optional<bool> digestQop(const ProxyChallenge& challenge)
{
    bool given = false;
    for (const auto& [name, value] : challenge.params) {
        if (name != "qop")
            continue;
        given = true;
        for (const QByteArray& option : value.split(',')) {
            if (option.trimmed().toLower() == "auth")
                return true;
        }
    }
    // `auth-int` alone ends here with nullopt and cannot be answered, `auth-int, auth` has already
    // returned true, and a challenge without qop gives false, which selects the shorter response
    // hash.
    if (given)
        return std::nullopt;
    return false;
}

bool speaks(const ProxyChallenge& challenge)
{
    if (challenge.scheme == "basic")
        return true;
    if (challenge.scheme != "digest" || challenge.param("nonce").isEmpty() || !digestAlgorithm(challenge)
        || !digestQop(challenge))
        return false;
    return true;
}

// Zero means the challenge cannot be answered, so strongestProxyChallenge, which starts from zero,
// never picks it.
int strength(const ProxyChallenge& challenge)
{
    if (!speaks(challenge))
        return 0;
    if (challenge.scheme == "basic")
        return 1;
    return digestAlgorithm(challenge)->hash == QCryptographicHash::Sha256 ? 3 : 2;
}

// The password is not part of the key: fieldFor takes it from the proxy passed in, so a changed
// password is used with the challenge already kept.
QString keyOf(const QNetworkProxy& proxy)
{
    return proxy.hostName().toLower() + QLatin1Char(':') + QString::number(proxy.port()) + QLatin1Char(' ')
        + QString::number(int(proxy.type())) + QLatin1Char(' ') + proxy.user();
}

struct Kept {
    ProxyChallenge challenge;
    QByteArray cnonce;
    // Answers made with this nonce so far. It goes out as nc, which has to grow with each use of
    // the same nonce.
    quint32 count = 0;
};

struct Memory {
    QMutex mutex;
    QHash<QString, Kept> kept;
};

Memory& memory()
{
    static Memory instance;
    return instance;
}

// 16 random bytes from the system generator, written as 32 hex digits.
QByteArray newClientNonce()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex();
}

} // namespace

// Compares exactly, so `name` has to be in lower case as the parser stores it. The first of
// several equal names wins, and an absent parameter looks the same as an empty one.
QByteArray ProxyChallenge::param(QByteArrayView name) const
{
    for (const auto& [known, value] : params) {
        if (known == name)
            return value;
    }
    return {};
}

QList<ProxyChallenge> parseProxyChallenges(const QList<QByteArray>& fields)
{
    QList<ProxyChallenge> challenges;
    for (const QByteArray& field : fields) {
        ChallengeReader(field).readInto(challenges);
        if (challenges.size() > kMaxProxyChallenges) {
            // Cut before the filter below runs, so a challenge past the limit does not take the
            // place of one the filter drops.
            challenges.resize(kMaxProxyChallenges);
            break;
        }
    }
    // Values go back into a head of this client's: none with a line break.
    challenges.removeIf([](const ProxyChallenge& challenge) {
        if (hasControl(challenge.token68))
            return true;
        for (const auto& [name, value] : challenge.params) {
            if (hasControl(value))
                return true;
        }
        return false;
    });
    return challenges;
}

QByteArray answerProxyChallenge(const ProxyChallenge& challenge, const QString& user, const QString& password,
                                QByteArrayView method, QByteArrayView uri, const QByteArray& cnonce, quint32 count)
{
    if (!speaks(challenge))
        return {};
    const QByteArray userBytes = user.toUtf8();
    const QByteArray passwordBytes = password.toUtf8();
    if (challenge.scheme == "basic")
        return "Basic " + (userBytes + ':' + passwordBytes).toBase64();

    const DigestAlgorithm algorithm = *digestAlgorithm(challenge);
    const bool qop = *digestQop(challenge);
    const auto hash = [&algorithm](const QByteArray& text) {
        return QCryptographicHash::hash(text, algorithm.hash).toHex();
    };
    const QByteArray realm = challenge.param("realm");
    const QByteArray nonce = challenge.param("nonce");
    // Eight hex digits, as Digest demands: a count of 10 becomes 0000000a.
    const QByteArray nc = QByteArray::number(count, 16).rightJustified(8, '0');
    QByteArray ha1 = hash(userBytes + ':' + realm + ':' + passwordBytes);
    if (algorithm.session)
        ha1 = hash(ha1 + ':' + nonce + ':' + cnonce);
    const QByteArray ha2 = hash(method.toByteArray() + ':' + uri.toByteArray());
    const QByteArray response =
        qop ? hash(ha1 + ':' + nonce + ':' + nc + ':' + cnonce + ":auth:" + ha2) : hash(ha1 + ':' + nonce + ':' + ha2);
    // Only the name shown in the field is replaced by its hash; ha1 above is made from the plain
    // name either way.
    const bool userhash = challenge.param("userhash").toLower() == "true";
    QByteArray value = "Digest username=" + quoted(userhash ? hash(userBytes + ':' + realm) : userBytes)
        + ", realm=" + quoted(realm) + ", nonce=" + quoted(nonce) + ", uri=" + quoted(uri) + ", response=\""
        + response + '"';
    if (!algorithm.name.isEmpty())
        value += ", algorithm=" + algorithm.name;
    if (qop)
        value += ", qop=auth, nc=" + nc + ", cnonce=" + quoted(cnonce);
    if (const QByteArray opaque = challenge.param("opaque"); !opaque.isEmpty())
        value += ", opaque=" + quoted(opaque);
    if (userhash)
        value += ", userhash=true";
    return value;
}

// Only a greater strength replaces the best so far, so the first of equals wins. The result points
// into `challenges` and lives no longer than that list.
const ProxyChallenge* strongestProxyChallenge(const QList<ProxyChallenge>& challenges)
{
    const ProxyChallenge* best = nullptr;
    for (const ProxyChallenge& challenge : challenges) {
        if (strength(challenge) > (best ? strength(*best) : 0))
            best = &challenge;
    }
    return best;
}

QByteArray ProxySignIns::fieldFor(const QNetworkProxy& proxy, QByteArrayView method, QByteArrayView uri)
{
    if (proxy.user().isEmpty())
        return {};
    Memory& m = memory();
    // Held until the answer is made, because the count in the entry is raised below: two requests
    // at once must not send the same nc.
    const QMutexLocker lock(&m.mutex);
    const auto found = m.kept.find(keyOf(proxy));
    if (found == m.kept.end())
        return {};
    // take() stores a count of 0 and it is raised before use, so the first answer carries nc
    // 00000001.
    const QByteArray value = answerProxyChallenge(found->challenge, proxy.user(), proxy.password(), method, uri,
                                                  found->cnonce, ++found->count);
    return value.isEmpty() ? QByteArray() : "Proxy-Authorization: " + value + "\r\n";
}

// What the proxy asks for is judged before the settings are: a proxy offering only unknown schemes
// gives `unsupported` even when no user is set. `why` may be null and is written for that outcome
// alone.
ProxyChallengeOutcome ProxySignIns::take(const QNetworkProxy& proxy, const QList<QByteArray>& fields, bool sentSignIn,
                                         QString* why)
{
    const QList<ProxyChallenge> challenges = parseProxyChallenges(fields);
    const ProxyChallenge* best = strongestProxyChallenge(challenges);
    if (!best) {
        QStringList schemes;
        for (const ProxyChallenge& challenge : challenges) {
            // As the proxy spelt it is lost; the usual capitals read better.
            const QString name = QString::fromLatin1(challenge.scheme);
            const QString shown = name == QLatin1String("ntlm") || name == QLatin1String("spnego")
                ? name.toUpper()
                : name.left(1).toUpper() + name.mid(1);
            if (!schemes.contains(shown))
                schemes.append(shown);
        }
        // Not one challenge could be read, so there is no scheme to name as unsupported.
        if (schemes.isEmpty())
            return ProxyChallengeOutcome::signInRequired;
        if (why)
            *why = schemes.join(QLatin1String(", "));
        return ProxyChallengeOutcome::unsupported;
    }
    if (proxy.user().isEmpty())
        return ProxyChallengeOutcome::signInRequired;
    // Refused although signed in: a wrong password, unless only the nonce
    // went stale.
    if (sentSignIn && best->param("stale").toLower() != "true")
        return ProxyChallengeOutcome::signInRequired;
    Memory& m = memory();
    const QMutexLocker lock(&m.mutex);
    // Replaces an older challenge under the same key; the new nonce starts with its own client
    // nonce and a count of 0. The challenge is copied, since `best` points into a local list.
    m.kept.insert(keyOf(proxy), Kept{*best, newClientNonce(), 0});
    return ProxyChallengeOutcome::answer;
}

void ProxySignIns::forgetAll()
{
    Memory& m = memory();
    const QMutexLocker lock(&m.mutex);
    m.kept.clear();
}

} // namespace velorune::detail
