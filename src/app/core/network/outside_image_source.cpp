/*
 * Parses the address strictly, requires a host, and returns the parsed URL's own text for http and
 * https only.
 */
#include "core/network/outside_image_source.h"

#include <QUrl>

namespace velorune {

QString outsideImageSource(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https" ? url.toString() : QString();
}

} // namespace velorune
