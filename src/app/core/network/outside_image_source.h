#pragma once

#include <QString>

namespace velorune {

// The address an image from an outside source (a plug-in's answer) is
// loaded from: only an absolute http or https address, which the page loads
// without the server's token, cookies or headers; empty for anything else,
// so a file, resource or data address never reaches the image loader.
QString outsideImageSource(const QString& address);

} // namespace velorune
