#include "core/network/http/http_exchange.h"

#include <utility>

namespace velorune::detail {

HttpExchange::HttpExchange(QNetworkAccessManager* manager, Setup setup)
    : m_manager(manager), m_setup(std::move(setup))
{
    m_connectTimer.setSingleShot(true);
    m_receiveTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        abort(HttpAbortReason::connectTimeout,
              QStringLiteral("no connection within %1 ms").arg(m_setup.connectTimeout.count()));
    });
    connect(&m_receiveTimer, &QTimer::timeout, this, [this] {
        abort(HttpAbortReason::receiveTimeout,
              QStringLiteral("nothing received for %1 ms").arg(m_setup.receiveTimeout.count()));
    });
}

HttpExchange::~HttpExchange()
{
    if (m_reply) {
        m_reply->disconnect(this);
        if (!m_reply->isFinished())
            m_reply->abort();
        m_reply->deleteLater();
    }
}

void HttpExchange::Deleter::operator()(HttpExchange* exchange) const
{
    exchange->m_continuation = {};
    exchange->m_setup.onChunk = {};
    exchange->deleteLater();
}

void HttpExchange::start()
{
    const auto& method = m_setup.method;
    auto& request = m_setup.request;
    if (method == "GET" && !m_setup.body)
        m_reply = m_manager->get(request);
    else if (method == "HEAD" && !m_setup.body)
        m_reply = m_manager->head(request);
    else if (method == "DELETE" && !m_setup.body)
        m_reply = m_manager->deleteResource(request);
    else if (m_setup.body)
        m_reply = m_manager->sendCustomRequest(request, method, *m_setup.body);
    else
        m_reply = m_manager->sendCustomRequest(request, method);

    QNetworkReply* reply = m_reply;
    connect(reply, &QNetworkReply::requestSent, this, &HttpExchange::markActivity);
    connect(reply, &QNetworkReply::encrypted, this, &HttpExchange::markActivity);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
        markActivity();
        decideStreaming();
    });
    connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64) {
        if (sent > 0)
            markActivity();
    });
    connect(reply, &QNetworkReply::downloadProgress, this, &HttpExchange::markActivity);
    connect(reply, &QNetworkReply::readyRead, this, [this] {
        markActivity();
        decideStreaming();
        deliverChunk();
    });
    connect(reply, &QNetworkReply::finished, this, &HttpExchange::onFinished);

    if (m_setup.cancelToken) {
        m_setup.cancelToken->onCancel(this, [this](const QString& reason) {
            abort(HttpAbortReason::cancel, reason);
        });
    }
    if (m_setup.connectTimeout.count() > 0)
        m_connectTimer.start(m_setup.connectTimeout);
    // Without a connect time-out the receive time-out starts at once.
    else
        markConnected();
}

void HttpExchange::abort(HttpAbortReason reason, const QString& detail)
{
    if (m_done)
        return;
    abortReason = reason;
    abortDetail = detail;
    if (m_reply)
        m_reply->abort(); // finishes at once
    else
        onFinished();
}

void HttpExchange::markConnected()
{
    if (m_connected)
        return;
    m_connected = true;
    m_connectTimer.stop();
    if (m_setup.receiveTimeout.count() > 0)
        m_receiveTimer.start(m_setup.receiveTimeout);
}

void HttpExchange::markActivity()
{
    if (m_done)
        return;
    if (!m_connected) {
        markConnected();
        return;
    }
    if (m_setup.receiveTimeout.count() > 0)
        m_receiveTimer.start(m_setup.receiveTimeout);
}

void HttpExchange::decideStreaming()
{
    if (m_streamDecided || !m_setup.streamBody || !m_reply)
        return;
    const QVariant code = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!code.isValid())
        return;
    m_streamDecided = true;
    streamed = m_setup.streamBody(code.toInt());
}

void HttpExchange::deliverChunk()
{
    if (!streamed || !m_reply || !m_reply->isOpen() || chunkError)
        return;
    const QByteArray chunk = m_reply->readAll();
    if (chunk.isEmpty() || !m_setup.onChunk)
        return;
    try {
        m_setup.onChunk(chunk);
    } catch (...) {
        chunkError = std::current_exception();
        if (!m_done && m_reply)
            m_reply->abort();
    }
}

void HttpExchange::onFinished()
{
    if (m_done)
        return;
    m_connectTimer.stop();
    m_receiveTimer.stop();
    if (m_reply) {
        decideStreaming();
        if (m_reply->error() == QNetworkReply::NoError && abortReason == HttpAbortReason::none)
            deliverChunk();
        error = m_reply->error();
        errorString = m_reply->errorString();
        const QVariant code = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (code.isValid())
            status = code.toInt();
        reasonPhrase = m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        headers = m_reply->rawHeaderPairs();
        url = m_reply->url();
        if (!streamed && m_reply->isOpen())
            body = m_reply->readAll();
        m_reply->disconnect(this);
    }
    m_done = true;
    if (m_continuation) {
        // Resume from the event loop: the awaiting code may end this exchange,
        // which must not happen inside the reply's own signal.
        QMetaObject::invokeMethod(this, [this] {
            if (auto handle = std::exchange(m_continuation, {}))
                handle.resume();
        }, Qt::QueuedConnection);
    }
}

} // namespace velorune::detail
