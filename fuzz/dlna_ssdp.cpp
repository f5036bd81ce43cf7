// A renderer's SSDP answer or announcement. The LOCATION read is trimmed text
// on one line; a location accepted is an http(s) URL on the address the
// datagram came from, and so is the URL the description is then fetched from.
// Whether it names a renderer comes from its ST or NT alone.

#include "fuzz_support.h"

#include "core/network/http/http_request.h"
#include "core/util/text_parse.h"
#include "features/output_devices/data/dlna_protocol.h"

#include <QHostAddress>
#include <QUrl>

using namespace velorune;

namespace {

bool isWebScheme(const QUrl& url)
{
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

bool onSender(const QUrl& url, const QHostAddress& sender)
{
    const QHostAddress host(url.host());
    return !host.isNull() && host.isEqual(sender, QHostAddress::ConvertV4MappedToIPv4);
}

void checkAccepted(QByteArrayView datagram, const QHostAddress& sender)
{
    const std::optional<QUrl> url = dlna::acceptedSsdpLocation(datagram, sender);
    if (!url)
        return;
    FUZZ_CHECK(dlna::ssdpLocation(datagram).has_value());
    FUZZ_CHECK(url->isValid() && isWebScheme(*url), url->toString());
    FUZZ_CHECK(onSender(*url, sender), QStringLiteral("%1 is not on %2").arg(url->toString(), sender.toString()));
    // What the description fetch asks for.
    const QUrl fetched = joinRequestUrl(QString(), url->toString(QUrl::FullyEncoded), {});
    if (fetched.isValid()) {
        FUZZ_CHECK(isWebScheme(fetched) && onSender(fetched, sender),
                   QStringLiteral("%1 is fetched as %2").arg(url->toString(), fetched.toString()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    const QByteArrayView datagram(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const std::optional<QString> location = dlna::ssdpLocation(datagram)) {
        FUZZ_CHECK(!location->isEmpty() && *location == trimText(*location), *location);
        FUZZ_CHECK(!location->contains(u'\n') && !location->contains(u'\r'), *location);
    }
    static const QHostAddress senders[] = {
        QHostAddress(QStringLiteral("10.0.0.5")),
        QHostAddress(QStringLiteral("127.0.0.1")),
        QHostAddress(QStringLiteral("::ffff:10.0.0.5")),
        QHostAddress(QStringLiteral("fd00::5")),
    };
    for (const QHostAddress& sender : senders)
        checkAccepted(datagram, sender);
    // Only an ST or NT naming the renderer's device or service type counts.
    if (dlna::ssdpNamesRenderer(datagram)) {
        const QString text = QString::fromUtf8(datagram);
        FUZZ_CHECK(text.contains(u"urn:schemas-upnp-org:device:MediaRenderer:", Qt::CaseInsensitive)
                       || text.contains(u"urn:schemas-upnp-org:service:AVTransport:", Qt::CaseInsensitive),
                   text);
    }
    return 0;
}
