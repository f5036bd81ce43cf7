#pragma once

// The head of a request to the LAN authorisation's callback server, read
// apart from its socket.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace velorune {

struct LanQrRequestHead {
    QByteArray method;
    // The target's path alone, percent-encoded: a query or an absolute form
    // does not change it.
    QString path;
    qint64 contentLength = 0;
    bool expectContinue = false;
};

// The head: the bytes before the blank line that ends it. None when the
// connection is to be dropped: a request line that is not three words ending
// in "HTTP/1.x", a Content-Length that is not a number from 0 to
// maxBodyBytes, or a transfer coding other than "identity" (bodies come with
// a length).
std::optional<LanQrRequestHead> parseLanQrRequestHead(QByteArrayView head, qint64 maxBodyBytes);

} // namespace velorune
