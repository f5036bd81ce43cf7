#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QUrl>
#include <memory>

namespace velorune::standin::testing {

// One finished exchange, as a client of the stand-in sees it.
struct HttpResult {
    bool finished = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = -1;                     // -1: no HTTP answer at all
    QByteArray body;
    std::unique_ptr<QNetworkReply> reply;   // for its headers

    QByteArray header(const QByteArray& name) const { return reply ? reply->rawHeader(name) : QByteArray(); }
};

inline std::unique_ptr<QNetworkReply> startRequest(QNetworkAccessManager& manager, const QByteArray& method,
                                                   const QUrl& url,
                                                   const QList<QPair<QByteArray, QByteArray>>& headers = {},
                                                   const QByteArray& body = {})
{
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    // As a custom verb, HEAD would make the manager wait for the body that
    // Content-Length announces.
    if (method == "HEAD")
        return std::unique_ptr<QNetworkReply>(manager.head(request));
    return std::unique_ptr<QNetworkReply>(manager.sendCustomRequest(request, method, body));
}

// The bound only ends a test that has failed: a loaded 2-core machine can take
// several seconds to generate a large library on its first request.
inline HttpResult finish(std::unique_ptr<QNetworkReply> reply, int timeoutMs = 30000)
{
    HttpResult result;
    if (!reply->isFinished()) {
        QSignalSpy spy(reply.get(), &QNetworkReply::finished);
        spy.wait(timeoutMs);
    }
    result.finished = reply->isFinished();
    result.error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    result.status = status.isValid() ? status.toInt() : -1;
    result.body = reply->readAll();
    result.reply = std::move(reply);
    return result;
}

inline HttpResult request(QNetworkAccessManager& manager, const QByteArray& method, const QUrl& url,
                          const QList<QPair<QByteArray, QByteArray>>& headers = {}, const QByteArray& body = {})
{
    return finish(startRequest(manager, method, url, headers, body));
}

} // namespace velorune::standin::testing
