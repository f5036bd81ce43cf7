// A proxy's answer to the opening of a tunnel, as it comes off the
// connection: an HTTP proxy's answer to CONNECT or a SOCKS5 proxy's replies.
// The first byte picks the kind, whether the settings name a user, the kind
// of host and the piece size. Whatever the bytes, the opening takes no more
// than it is offered, never more than it asked for, nothing after the
// answer that opened the tunnel, a bounded amount while it is still open to
// more; it ends once the input has ended; and it reads the same however the
// bytes are cut.

#include "fuzz_support.h"

#include "core/network/http/http_response_reader.h"
#include "core/network/http/proxy_handshake.h"

#include <algorithm>

using namespace velorune;
using namespace velorune::detail;

namespace {

struct Opening {
    ProxyHandshake::State state = ProxyHandshake::State::opening;
    qint64 taken = 0;
    QByteArray sent;
    bool asksForSignIn = false;
};

Opening openWith(const QByteArray& input, ProxyHandshake::Kind kind, const QUrl& url, const QNetworkProxy& proxy,
                 qsizetype piece)
{
    ProxyHandshake handshake(kind, url, proxy);
    Opening opening;
    opening.sent = handshake.start();
    // What a proxy's answer may take before it must have ended one way or the other.
    const qint64 bound = kind == ProxyHandshake::Kind::httpConnect ? HttpResponseReader::kMaxHeadBytes + handshake.wants()
                                                                    : 2 + 2 + 4 + 1 + 255 + 2;
    bool ended = false;
    while (handshake.state() == ProxyHandshake::State::opening) {
        if (opening.taken >= input.size()) {
            FUZZ_CHECK(!ended, QStringLiteral("still opening after the end of input"));
            handshake.endOfInput();
            ended = true;
            continue;
        }
        const qint64 wants = handshake.wants();
        FUZZ_CHECK(wants > 0);
        const QByteArray offered = input.mid(opening.taken, std::min<qint64>(wants, piece));
        QByteArray reply;
        const qint64 taken = handshake.feed(offered, reply);
        FUZZ_CHECK(taken >= 0 && taken <= offered.size(), QString::number(taken));
        // Still waiting: everything offered was the proxy's answer.
        FUZZ_CHECK(handshake.state() != ProxyHandshake::State::opening || taken == offered.size());
        opening.taken += taken;
        opening.sent += reply;
        FUZZ_CHECK(handshake.state() != ProxyHandshake::State::opening || opening.taken <= bound,
                   QString::number(opening.taken));
    }
    opening.state = handshake.state();
    opening.asksForSignIn = handshake.asksForSignIn();
    FUZZ_CHECK(opening.state != ProxyHandshake::State::failed || !handshake.failure().isEmpty());
    if (opening.state == ProxyHandshake::State::open && kind == ProxyHandshake::Kind::httpConnect)
        FUZZ_CHECK(input.first(opening.taken).endsWith('\n'), QStringLiteral("took bytes after the head"));
    return opening;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzz::Split input = fuzz::splitFirstByte(fuzz::inputBytes(data, size));
    const auto kind = (input.selector & 1) ? ProxyHandshake::Kind::socks5 : ProxyHandshake::Kind::httpConnect;
    const QNetworkProxy proxy((input.selector & 1) ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy,
                              QStringLiteral("127.0.0.1"), 1080, (input.selector & 2) ? QStringLiteral("ann") : QString(),
                              (input.selector & 2) ? QStringLiteral("s3cret") : QString());
    static const QUrl hosts[] = {QUrl(QStringLiteral("https://music.test:8443/")), QUrl(QStringLiteral("http://192.0.2.7/")),
                                 QUrl(QStringLiteral("https://[2001:db8::7]/")), QUrl(QStringLiteral("http://bücher.test/"))};
    const QUrl& url = hosts[(input.selector >> 2) & 3];
    const qsizetype piece = 1 + ((input.selector >> 4) & 15) * 37;

    const Opening whole = openWith(input.rest, kind, url, proxy, std::max<qsizetype>(input.rest.size(), 1));
    const Opening cut = openWith(input.rest, kind, url, proxy, piece);
    FUZZ_CHECK(whole.state == cut.state && whole.asksForSignIn == cut.asksForSignIn);
    if (whole.state == ProxyHandshake::State::open)
        FUZZ_CHECK(whole.taken == cut.taken && whole.sent == cut.sent);
    return 0;
}
