// A renderer's device description, fetched from the location it announced.
// A renderer read has a friendly name, and every control URL it gives (and the
// URL the client then posts to) is an http(s) URL on the host that served the
// description: a description must not point our SOAP calls, with the stream
// URLs they carry, at another host.

#include "fuzz_support.h"

#include "core/network/http/http_request.h"
#include "features/output_devices/data/dlna_protocol.h"

#include <QHostAddress>
#include <QUrl>

using namespace velorune;

namespace {

bool sameHost(const QUrl& url, const QUrl& description)
{
    const QString host = url.host();
    if (host.isEmpty())
        return false;
    const QHostAddress address(host);
    const QHostAddress expected(description.host());
    if (!address.isNull() && !expected.isNull())
        return address.isEqual(expected, QHostAddress::ConvertV4MappedToIPv4);
    return host.compare(description.host(), Qt::CaseInsensitive) == 0;
}

void checkControlUrl(const QString& controlUrl, const QUrl& description)
{
    for (const QUrl& url : {QUrl(controlUrl), joinRequestUrl(QString(), controlUrl, {})}) {
        if (url.isEmpty())
            continue; // the client refuses the request
        FUZZ_CHECK(url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")),
                   controlUrl);
        FUZZ_CHECK(sameHost(url, description),
                   QStringLiteral("%1 (as %2) is not on %3").arg(controlUrl, url.toString(), description.host()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::ensureApplication();
    const QByteArrayView document(reinterpret_cast<const char*>(data), qsizetype(size));
    static const QUrl descriptions[] = {
        QUrl(QStringLiteral("http://10.0.0.5:49152/dev/desc.xml")),
        QUrl(QStringLiteral("https://[fd00::5]/description.xml")),
        QUrl(QStringLiteral("http://renderer.lan:8080/upnp/desc.xml")),
    };
    for (const QUrl& description : descriptions) {
        const std::optional<DlnaDevice> device = dlna::readDeviceDescription(document, description);
        if (!device)
            continue;
        FUZZ_CHECK(!device->friendlyName.isEmpty());
        FUZZ_CHECK(!device->id.isEmpty());
        FUZZ_CHECK(device->host == description.host(), device->host);
        checkControlUrl(device->avTransportControlUrl, description);
        if (device->renderingControlUrl)
            checkControlUrl(*device->renderingControlUrl, description);
    }
    return 0;
}
