/*
 * Opens a tunnel through a proxy as a state machine that only consumes and produces bytes; the
 * caller owns the connection. start() gives the first message, then feed() takes the proxy's bytes
 * and fills in the next message until state() leaves `opening`. HTTP proxies go through
 * HttpResponseReader in feedHttp, SOCKS5 ones through counted steps in feedSocks. Both report how
 * many bytes they took, and the caller has to leave the rest on the connection, as it already
 * belongs to the tunnel. Failures pass through fail(), which keeps the first one.
 */
#include "core/network/http/proxy_handshake.h"

#include "core/network/http/http_response_reader.h"
#include "core/network/http/proxy_challenge.h"

#include <QHostAddress>

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace velorune::detail {

namespace {

// Offered to the head reader at a time; the reader holds the head to its bounds.
constexpr qint64 kHttpStep = 16 * 1024;

constexpr char kSocksVersion = 0x05;
constexpr char kNoSignIn = 0x00;
constexpr char kUserAndPassword = 0x02;
// The cast keeps the comparison with a received char true where char is signed: there the byte
// reads as -1, not 255.
constexpr char kNoMethodAccepted = char(0xff);
constexpr char kAddressIpv4 = 0x01;
constexpr char kAddressName = 0x03;
constexpr char kAddressIpv6 = 0x04;
// RFC 1929: each of the user name and the password in one length byte.
constexpr qsizetype kSocksFieldMax = 255;

// Built with an explicit length, since these messages contain zero bytes that would end a C
// string.
QByteArray bytesOf(std::initializer_list<char> bytes)
{
    return QByteArray(bytes.begin(), qsizetype(bytes.size()));
}

} // namespace

// One entry for each matching field, in order and not split at commas: a comma may also stand
// inside a challenge, which parseProxyChallenges sorts out.
QList<QByteArray> proxyChallengeFields(const QList<QPair<QByteArray, QByteArray>>& headers)
{
    QList<QByteArray> fields;
    for (const auto& [name, value] : headers) {
        if (name.compare("proxy-authenticate", Qt::CaseInsensitive) == 0)
            fields.append(value);
    }
    return fields;
}

// Every type but Socks5Proxy gives httpConnect, even NoProxy, so whether a proxy is used at all
// has to be settled before.
ProxyHandshake::Kind ProxyHandshake::kindOf(const QNetworkProxy& proxy)
{
    return proxy.type() == QNetworkProxy::Socks5Proxy ? Kind::socks5 : Kind::httpConnect;
}

ProxyHandshake::ProxyHandshake(Kind kind, const QUrl& url, const QNetworkProxy& proxy)
    : m_kind(kind), m_proxy(proxy)
{
    const bool secure = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    m_host = url.host(QUrl::FullyEncoded).toLatin1();
    // The port goes into the request in both protocols, so a URL without one gets its scheme's
    // default: 443 for https, 80 for anything else.
    m_port = quint16(url.port(secure ? 443 : 80));
}

ProxyHandshake::~ProxyHandshake() = default;

// Counts only while opening: a later failure does not replace the first, and an open tunnel cannot
// turn into a failed one.
void ProxyHandshake::fail(QNetworkReply::NetworkError error, const QString& why)
{
    if (m_state != State::opening)
        return;
    m_state = State::failed;
    m_error = error;
    m_failure = why;
}

// Gives its message once; a second call returns nothing. It may also return nothing because it
// failed, so state() has to be checked before waiting for the proxy.
QByteArray ProxyHandshake::start()
{
    if (m_step != Step::start || m_state != State::opening)
        return {};
    if (m_kind == Kind::httpConnect) {
        m_step = Step::answer;
        // A head that carries no body, whatever its fields say (RFC 9110).
        m_reader = std::make_unique<HttpResponseReader>(HttpResponseReader::Options{.headRequest = true});
        // An IPv6 host needs its brackets back to set it apart from the port: ::1 with port 443
        // becomes [::1]:443.
        const QByteArray authority =
            (m_host.contains(':') ? '[' + m_host + ']' : m_host) + ':' + QByteArray::number(m_port);
        // Gets the same authority as the request line, because a Digest answer hashes it. The
        // result is empty or a whole line with its line break, so it fits into the head below as
        // it is.
        const QByteArray signIn = ProxySignIns::fieldFor(m_proxy, "CONNECT", authority);
        m_sentSignIn = !signIn.isEmpty();
        return "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n" + signIn + "\r\n";
    }
    // A name's length is sent in one byte, so 255 is the most it can say. Address literals pass,
    // as socksConnect sends them in binary.
    if (QHostAddress address; !address.setAddress(QString::fromLatin1(m_host)) && m_host.size() > kSocksFieldMax) {
        fail(QNetworkReply::HostNotFoundError, QStringLiteral("The host name is too long for a SOCKS proxy."));
        return {};
    }
    m_step = Step::method;
    // The proxy answers with two bytes: its version and the method it chose.
    m_need = 2;
    // Version, number of methods, then the methods: 05 01 00 without a user, 05 02 00 02 with one.
    if (m_proxy.user().isEmpty())
        return bytesOf({kSocksVersion, 1, kNoSignIn});
    return bytesOf({kSocksVersion, 2, kNoSignIn, kUserAndPassword});
}

// For SOCKS the exact number of bytes the step still lacks; for HTTP just an upper bound, as the
// length of a head is not known beforehand.
qint64 ProxyHandshake::wants() const
{
    if (m_state != State::opening || m_step == Step::start)
        return 0;
    return m_kind == Kind::httpConnect ? kHttpStep : m_need;
}

qint64 ProxyHandshake::feed(QByteArrayView bytes, QByteArray& reply)
{
    if (m_state != State::opening || m_step == Step::start || bytes.isEmpty())
        return 0;
    return m_kind == Kind::httpConnect ? feedHttp(bytes) : feedSocks(bytes, reply);
}

// Goes through fail(), so a connection that closes after the tunnel opened, or after an earlier
// failure, changes nothing here.
void ProxyHandshake::endOfInput()
{
    fail(QNetworkReply::ProxyConnectionClosedError, QStringLiteral("The proxy closed the connection before the tunnel was open."));
}

qint64 ProxyHandshake::feedHttp(QByteArrayView bytes)
{
    HttpResponseReader& reader = *m_reader;
    reader.feed(bytes.toByteArray());
    QByteArray none;
    while (reader.advance(0, none)) {
    }
    if (reader.hasFailed()) {
        fail(QNetworkReply::UnknownProxyError, QStringLiteral("The proxy's answer to CONNECT: ") + reader.failure());
        return bytes.size();
    }
    // Without a complete head all the bytes are part of it; the reader keeps them and the next
    // call goes on from there.
    if (!reader.hasHead())
        return bytes.size();
    // Only the head was the proxy's; what came after it is the tunnel's.
    const qint64 taken = bytes.size() - reader.bufferedBytes();
    // The first byte past the head is reached in this call, so what the reader still buffers came
    // from `bytes`: of 120 bytes with 20 still buffered, 100 were taken.
    const int status = reader.status();
    if (status >= 200 && status < 300) {
        m_state = State::open;
    } else if (status == 407) {
        m_asksForSignIn = true;
        m_challenges = proxyChallengeFields(reader.headers());
        fail(QNetworkReply::ProxyAuthenticationRequiredError, QStringLiteral("the proxy answered 407"));
    } else {
        fail(QNetworkReply::ProxyConnectionRefusedError,
             QStringLiteral("The proxy refused the tunnel: %1 %2").arg(status).arg(QString::fromLatin1(reader.reason())));
    }
    // The state has left `opening` on each path to here, so feed() no longer reaches the reader.
    // Headers and reason had to be read before this.
    m_reader.reset();
    return taken;
}

// Version, command, a reserved zero, the kind of address, the address, then the port with its high
// byte first: 443 goes out as 01 bb.
QByteArray ProxyHandshake::socksConnect() const
{
    QByteArray request = bytesOf({kSocksVersion, 0x01 /* connect */, 0x00});
    QHostAddress address;
    if (address.setAddress(QString::fromLatin1(m_host)) && address.protocol() == QAbstractSocket::IPv4Protocol) {
        // The number is in host order, so shifting gives the octets in network order on any
        // machine.
        const quint32 ip = address.toIPv4Address();
        request += kAddressIpv4;
        request += bytesOf({char(ip >> 24), char(ip >> 16), char(ip >> 8), char(ip)});
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        const Q_IPV6ADDR ip = address.toIPv6Address();
        request += kAddressIpv6;
        request += QByteArray(reinterpret_cast<const char*>(ip.c), 16);
    } else {
        // The proxy looks the name up, as it does for a browser.
        request += kAddressName;
        // Fits into one byte because start() has already refused names of more than 255.
        request += char(m_host.size());
        request += m_host;
    }
    return request + bytesOf({char(m_port >> 8), char(m_port & 0xff)});
}

// Each step gathers m_need bytes, across calls if they come in pieces, and then either ends the
// handshake or sets m_need for the next step. It must do one of the two: with m_need at 0 the next
// round would index an empty `got`. Several steps may run in one call. For a reply with an IPv4
// address, 4 and then 6 bytes are read, so of 12 offered 10 are taken.
qint64 ProxyHandshake::feedSocks(QByteArrayView bytes, QByteArray& reply)
{
    qint64 taken = 0;
    while (m_state == State::opening && taken < bytes.size()) {
        // Every step waits for a known number of bytes: nothing past the
        // proxy's answer is taken.
        QByteArray part = bytes.sliced(taken, std::min<qint64>(m_need, bytes.size() - taken)).toByteArray();
        taken += part.size();
        m_need -= part.size();
        m_pending += part;
        if (m_need > 0)
            break;
        const QByteArray got = std::exchange(m_pending, {});
        switch (m_step) {
        case Step::method:
            if (got.at(0) != kSocksVersion) {
                fail(QNetworkReply::UnknownProxyError, QStringLiteral("The proxy does not answer as a SOCKS5 proxy."));
            } else if (got.at(1) == kNoSignIn) {
                reply += socksConnect();
                m_step = Step::reply;
                m_need = 4;
            } else if (got.at(1) == kUserAndPassword && !m_proxy.user().isEmpty()) {
                const QByteArray user = m_proxy.user().toUtf8();
                const QByteArray password = m_proxy.password().toUtf8();
                // Counted in UTF-8 bytes, not characters. Each length goes out as one byte, where
                // 256 would turn into 0.
                if (user.size() > kSocksFieldMax || password.size() > kSocksFieldMax) {
                    m_asksForSignIn = true;
                    fail(QNetworkReply::ProxyAuthenticationRequiredError,
                         QStringLiteral("The SOCKS proxy's user name or password is longer than 255 bytes."));
                    break;
                }
                // The leading 0x01 is the version of the sign-in exchange, not of SOCKS. User "ab"
                // with password "xyz" gives 01 02 a b 03 x y z.
                reply += bytesOf({0x01, char(user.size())}) + user + char(password.size()) + password;
                m_step = Step::signIn;
                m_need = 2;
            } else if (got.at(1) == kNoMethodAccepted) {
                m_asksForSignIn = true;
                fail(QNetworkReply::ProxyAuthenticationRequiredError,
                     QStringLiteral("The SOCKS proxy accepts none of the ways of signing in offered."));
            } else {
                fail(QNetworkReply::UnknownProxyError, QStringLiteral("The SOCKS proxy chose a way of signing in not offered."));
            }
            break;
        case Step::signIn:
            if (got.at(1) != 0x00) {
                m_asksForSignIn = true;
                fail(QNetworkReply::ProxyAuthenticationRequiredError,
                     QStringLiteral("The SOCKS proxy refused the user name and password."));
                break;
            }
            reply += socksConnect();
            m_step = Step::reply;
            m_need = 4;
            break;
        // The four bytes are the version, the result, a reserved zero and the kind of address,
        // which decides how much is still to come.
        case Step::reply: {
            if (got.at(0) != kSocksVersion || got.at(2) != 0x00) {
                fail(QNetworkReply::UnknownProxyError, QStringLiteral("The proxy does not answer as a SOCKS5 proxy."));
                break;
            }
            switch (got.at(1)) {
            case 0x00:
                break;
            case 0x03: // network unreachable
            case 0x04: // host unreachable
                fail(QNetworkReply::HostNotFoundError, QStringLiteral("The SOCKS proxy cannot reach the host."));
                break;
            case 0x05:
                fail(QNetworkReply::ConnectionRefusedError, QStringLiteral("The host refused the SOCKS proxy's connection."));
                break;
            default:
                fail(QNetworkReply::ProxyConnectionRefusedError,
                     QStringLiteral("The SOCKS proxy refused the connection (reply %1).").arg(int(quint8(got.at(1)))));
                break;
            }
            // The breaks above leave only the inner switch, so a refusal has to be caught here
            // before the address is looked at.
            if (m_state != State::opening)
                break;
            // The address the proxy connected from, and its port: read, not used.
            if (got.at(3) == kAddressIpv4) {
                m_need = 4 + 2;
            } else if (got.at(3) == kAddressIpv6) {
                m_need = 16 + 2;
            } else if (got.at(3) == kAddressName) {
                // A name has no fixed length: its length byte is read alone first.
                m_need = 1;
                m_step = Step::replyNameLength;
                break;
            } else {
                fail(QNetworkReply::UnknownProxyError, QStringLiteral("The SOCKS proxy's answer names an unknown kind of address."));
                break;
            }
            m_step = Step::replyAddress;
            break;
        }
        case Step::replyNameLength:
            // Read as unsigned, since a length of 200 would be negative in a signed char. The 2 is
            // the port, so 200 makes 202 bytes.
            m_need = quint8(got.at(0)) + 2;
            m_step = Step::replyAddress;
            break;
        // The address had to be read to its end although nothing uses it: bytes left behind would
        // show up as the tunnel's first data.
        case Step::replyAddress:
            m_state = State::open;
            break;
        // Not reached: feed() returns before `start` is left, and `answer` belongs to the HTTP
        // kind.
        case Step::start:
        case Step::answer:
            break;
        }
    }
    return taken;
}

} // namespace velorune::detail
