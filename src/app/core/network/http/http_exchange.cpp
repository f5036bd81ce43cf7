#include "core/network/http/http_exchange.h"

#include <QIODevice>

#include <algorithm>
#include <cstring>
#include <utility>

namespace velorune::detail {

namespace {

// A body that can be read once and never rewound: Qt sends a request again
// by itself when the connection drops before any answer, unless its body
// cannot be read from the start again (it then fails the request).
class SentOnceBody final : public QIODevice {
public:
    explicit SentOnceBody(QByteArray bytes)
        : m_bytes(std::move(bytes))
    {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override { return m_bytes.size() - m_read + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return m_read >= m_bytes.size() && QIODevice::bytesAvailable() == 0; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 count = std::min<qint64>(maxSize, m_bytes.size() - m_read);
        if (count <= 0)
            return m_read >= m_bytes.size() ? -1 : 0;
        std::memcpy(data, m_bytes.constData() + m_read, size_t(count));
        m_read += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_read = 0;
};

} // namespace

HttpExchange::HttpExchange(QNetworkAccessManager* manager, Setup setup)
    : m_manager(manager), m_setup(std::move(setup))
{
    m_connectTimer.setSingleShot(true);
    m_receiveTimer.setSingleShot(true);
    m_deadlineTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        abort(HttpAbortReason::connectTimeout,
              QStringLiteral("no connection within %1 ms").arg(m_setup.connectTimeout.count()));
    });
    connect(&m_receiveTimer, &QTimer::timeout, this, [this] {
        abort(HttpAbortReason::receiveTimeout,
              QStringLiteral("nothing received for %1 ms").arg(m_setup.receiveTimeout.count()));
    });
    connect(&m_deadlineTimer, &QTimer::timeout, this, [this] {
        deadlineExpired = true;
        abort(m_reached ? HttpAbortReason::receiveTimeout : HttpAbortReason::connectTimeout,
              QStringLiteral("the request's deadline ran out"));
    });
}

HttpExchange::~HttpExchange()
{
    endSending();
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
    if (m_setup.cancelToken) {
        if (m_setup.cancelToken->isCancelled()) {
            abort(HttpAbortReason::cancel, m_setup.cancelToken->reason());
            return;
        }
        m_setup.cancelToken->onCancel(this, [this](const QString& reason) {
            abort(HttpAbortReason::cancel, reason);
        });
    }
    if (m_setup.deadline.count() > 0)
        m_deadlineTimer.start(m_setup.deadline);
}

void HttpExchange::endSending()
{
    if (auto ended = std::exchange(m_sendingEnded, {}))
        ended();
}

void HttpExchange::send(std::function<void()> ended)
{
    if (m_done || m_reply) {
        if (ended)
            ended();
        return;
    }
    m_sendingEnded = std::move(ended);
    const auto& method = m_setup.method;
    auto& request = m_setup.request;
    if (method == "GET" && !m_setup.body)
        m_reply = m_manager->get(request);
    else if (method == "HEAD" && !m_setup.body)
        m_reply = m_manager->head(request);
    else if (method == "DELETE" && !m_setup.body)
        m_reply = m_manager->deleteResource(request);
    else if (m_setup.body && m_setup.sentOnce) {
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        request.setHeader(QNetworkRequest::ContentLengthHeader, m_setup.body->size());
        auto* device = new SentOnceBody(*m_setup.body);
        m_reply = m_manager->sendCustomRequest(request, method, device);
        device->setParent(m_reply);
    } else if (m_setup.body)
        m_reply = m_manager->sendCustomRequest(request, method, *m_setup.body);
    else
        m_reply = m_manager->sendCustomRequest(request, method);

    QNetworkReply* reply = m_reply;
    if (m_setup.channel) {
        // The connection is read only as far as the reader keeps up.
        reply->setReadBufferSize(m_setup.channel->bufferBytes());
        connect(m_setup.channel.get(), &HttpStreamChannel::drained, this, [this] {
            markActivity();
            deliverChunk();
        });
    }
    connect(reply, &QNetworkReply::requestSent, this, &HttpExchange::markActivity);
    connect(reply, &QNetworkReply::encrypted, this, &HttpExchange::markActivity);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
        markActivity();
        decideStreaming();
        // A body announced larger than allowed is not waited for.
        if (m_setup.maxBodyBytes > 0 && m_setup.method != "HEAD" && m_reply) {
            const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && !withinLimit(length.toLongLong()))
                return;
        }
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
        takeBody();
    });
    connect(reply, &QNetworkReply::finished, this, &HttpExchange::onFinished);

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
    m_reached = true;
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
    if (streamed && m_setup.channel) {
        HttpStreamChannel::Head head;
        head.status = code.toInt();
        for (const auto& [name, value] : m_reply->rawHeaderPairs())
            head.headers.set(QString::fromLatin1(name), QString::fromUtf8(value));
        head.url = m_reply->url();
        m_setup.channel->deliverHead(std::move(head));
    }
}

bool HttpExchange::withinLimit(qint64 bytes)
{
    if (m_setup.maxBodyBytes <= 0 || bytes <= m_setup.maxBodyBytes)
        return true;
    abort(HttpAbortReason::tooLarge, QStringLiteral("the answer is larger than %1 bytes").arg(m_setup.maxBodyBytes));
    return false;
}

// A bounded body is taken in as it arrives, so no more than the limit (and
// one chunk) is ever held.
void HttpExchange::takeBody()
{
    if (m_setup.maxBodyBytes <= 0 || streamed || m_done || !m_reply || !m_reply->isOpen())
        return;
    const QByteArray chunk = m_reply->readAll();
    m_bodyBytes += chunk.size();
    if (withinLimit(m_bodyBytes))
        body += chunk;
}

void HttpExchange::deliverChunk(bool all)
{
    if (!streamed || !m_reply || !m_reply->isOpen() || chunkError)
        return;
    if (m_setup.channel) {
        // At the end the rest is handed over whole (no more than the read buffer).
        // One read fills the room the reader left: a chunk handed to an empty
        // channel is shared with it, not copied again.
        while ((all || m_setup.channel->wantsMore()) && m_reply && m_reply->bytesAvailable() > 0) {
            const qint64 room = all ? m_reply->bytesAvailable() : m_setup.channel->room();
            const QByteArray chunk = m_reply->read(std::min(m_reply->bytesAvailable(), room));
            m_bodyBytes += chunk.size();
            if (!withinLimit(m_bodyBytes))
                return;
            m_setup.channel->push(chunk);
        }
        return;
    }
    const QByteArray chunk = m_reply->readAll();
    m_bodyBytes += chunk.size();
    if (!withinLimit(m_bodyBytes))
        return;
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
    m_deadlineTimer.stop();
    if (m_reply) {
        decideStreaming();
        if (abortReason == HttpAbortReason::none) {
            if (m_reply->error() == QNetworkReply::NoError) {
                deliverChunk(true);
                takeBody();
            } else if (m_setup.channel) {
                // A body the connection cut short still hands over what
                // arrived, however far the read buffer ran ahead.
                deliverChunk(true);
            }
        }
        // Taking the last part in may have gone over the limit.
        if (m_done)
            return;
        error = m_reply->error();
        errorString = m_reply->errorString();
        const QVariant code = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (code.isValid())
            status = code.toInt();
        reasonPhrase = m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        headers = m_reply->rawHeaderPairs();
        url = m_reply->url();
        if (!streamed && m_reply->isOpen() && m_setup.maxBodyBytes <= 0)
            body = m_reply->readAll();
        m_reply->disconnect(this);
    }
    m_done = true;
    endSending();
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
