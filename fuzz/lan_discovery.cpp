// Datagrams answering the LAN search: an SSDP answer or announcement, and a
// probe answer. Each is read as the listener reads it (lenient UTF-8) and
// gives a server or a FormatError/ArgumentError, the errors the listener
// drops. A server found is an http(s) URL on the sender's own address, never
// a loopback one unless loopback is allowed.

#include "fuzz_support.h"

#include "core/util/errors.h"
#include "core/util/text_codec.h"
#include "features/auth/domain/discovered_server.h"

#include <QHostAddress>
#include <QUrl>

using namespace velorune;

namespace {

using Reader = DiscoveredServer (*)(const QString&, const QHostAddress&, bool);

void checkRead(Reader read, const QString& text, const QHostAddress& sender, bool allowLoopback)
{
    DiscoveredServer server;
    try {
        server = read(text, sender, allowLoopback);
    } catch (const FormatError&) {
        return;
    } catch (const ArgumentError&) {
        return;
    }
    const QUrl url(server.url);
    FUZZ_CHECK(url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")),
               server.url);
    FUZZ_CHECK(QHostAddress(url.host()) == sender, QStringLiteral("%1 is not on the sender's address").arg(server.url));
    FUZZ_CHECK(allowLoopback || !discovery_detail::isLoopbackUrl(server.url), server.url);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    const QString text = decodeUtf8Lenient(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    static const QHostAddress lanSender(QStringLiteral("192.168.1.20"));
    static const QHostAddress loopbackSender(QHostAddress::LocalHost);
    for (const Reader read : {&DiscoveredServer::fromSsdpPacket, &DiscoveredServer::fromProbePacket}) {
        checkRead(read, text, lanSender, false);
        checkRead(read, text, loopbackSender, false);
        checkRead(read, text, loopbackSender, true);
    }
    return 0;
}
