/*
 * Parses a request head line by line, giving none at the first line it cannot accept and skipping
 * headers it does not use.
 */
#include "features/auth/data/lan_qr_request_head.h"

#include <QList>
#include <QUrl>

namespace velorune {

std::optional<LanQrRequestHead> parseLanQrRequestHead(QByteArrayView head, qint64 maxBodyBytes)
{
    // Splitting at the line feed leaves the carriage return, which trimmed() removes. An empty
    // head still yields one line, so first() is valid and the word count rejects it.
    const QList<QByteArray> lines = head.toByteArray().split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1."))
        return std::nullopt;
    LanQrRequestHead parsed;
    parsed.method = requestLine[0];
    parsed.path = QUrl(QString::fromLatin1(requestLine[1])).path(QUrl::FullyEncoded);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Skips lines without a colon or with nothing before it.
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            bool ok = false;
            parsed.contentLength = value.toLongLong(&ok);
            if (!ok || parsed.contentLength < 0 || parsed.contentLength > maxBodyBytes)
                return std::nullopt;
        } else if (name == "transfer-encoding" && value.toLower() != "identity") {
            return std::nullopt;
        } else if (name == "expect" && value.toLower() == "100-continue") {
            parsed.expectContinue = true;
        }
    }
    return parsed;
}

} // namespace velorune
