/*
 * Carries a streamed body from a running request to its reader. openHttpStream() starts
 * streamIntoChannel() detached and waits for the head or the end; push() collects bytes in
 * m_buffer until take() empties it. Once finish(), cancel() or overrun() has set m_finished, the
 * outcome is fixed, and later heads, bytes or failures are ignored.
 */
#include "core/network/http/http_stream_channel.h"

#include "core/async/detached.h"
#include "core/async/next_signal.h"
#include "core/network/http/http_client.h"

namespace velorune {

HttpStreamChannel::HttpStreamChannel(qint64 bufferBytes) : m_bufferBytes(std::max<qint64>(bufferBytes, 1)) {}

HttpStreamChannel::~HttpStreamChannel()
{
    if (!m_finished)
        m_cancelToken.cancel(QStringLiteral("the stream's reader went away"));
}

QByteArray HttpStreamChannel::take()
{
    // The buffer is emptied before the signal, so bytes pushed by a slot of drained() land in the
    // new buffer.
    QByteArray bytes = std::exchange(m_buffer, QByteArray());
    if (!bytes.isEmpty() && !m_finished)
        Q_EMIT drained();
    return bytes;
}

void HttpStreamChannel::cancel()
{
    if (m_finished)
        return;
    m_cancelled = true;
    m_buffer.clear();
    // Set before the token is cancelled, so that a failure the cancellation causes in the request
    // is ignored by finish().
    m_finished = true;
    m_cancelToken.cancel(QStringLiteral("the stream was cancelled"));
    Q_EMIT changed();
}

void HttpStreamChannel::limitBody(qint64 bytes)
{
    m_bodyLimit = std::max<qint64>(bytes, 0);
    if (m_pushed > *m_bodyLimit)
        overrun();
}

void HttpStreamChannel::overrun()
{
    if (m_finished)
        return;
    m_overran = true;
    // What arrived within the limit stays for the reader.
    if (m_pushed > *m_bodyLimit)
        m_buffer.chop(std::min<qint64>(m_pushed - *m_bodyLimit, m_buffer.size()));
    m_finished = true;
    m_cancelToken.cancel(QStringLiteral("the body is longer than the %1 bytes declared").arg(*m_bodyLimit));
    Q_EMIT changed();
}

void HttpStreamChannel::deliverHead(Head head)
{
    if (m_finished || m_head)
        return;
    m_head = std::move(head);
    Q_EMIT changed();
}

void HttpStreamChannel::push(const QByteArray& bytes)
{
    if (m_finished || bytes.isEmpty())
        return;
    m_pushed += bytes.size();
    m_buffer += bytes;
    if (m_bodyLimit && m_pushed > *m_bodyLimit) {
        overrun();
        return;
    }
    Q_EMIT changed();
}

void HttpStreamChannel::finish(std::exception_ptr failure)
{
    if (m_finished)
        return;
    m_finished = true;
    m_failure = std::move(failure);
    Q_EMIT changed();
}

// Parameters are taken by value so that the coroutine keeps client and channel alive while it
// runs.
QCoro::Task<void> streamIntoChannel(std::shared_ptr<HttpClient> client, HttpRequest request,
                                    std::shared_ptr<HttpStreamChannel> channel)
{
    request.responseType = HttpResponseType::stream;
    request.streamChannel = channel;
    try {
        auto fetching = client->fetch(std::move(request));
        co_await fetching;
        channel->finish();
    } catch (...) {
        channel->finish(std::current_exception());
    }
}

QCoro::Task<bool> openHttpStream(std::shared_ptr<HttpClient> client, HttpRequest request,
                                 std::shared_ptr<HttpStreamChannel> channel)
{
    runDetached(streamIntoChannel(std::move(client), std::move(request), channel), QStringLiteral("streamed request"));
    // Checked before waiting, as the head may already be there, and again after each signal, since
    // changed() also reports pushed bytes.
    while (!channel->head() && !channel->isFinished()) {
        NextSignal next;
        next.on(channel.get(), &HttpStreamChannel::changed);
        co_await next;
    }
    if (channel->head())
        co_return true;
    if (channel->failure())
        std::rethrow_exception(channel->failure());
    co_return false;
}

} // namespace velorune
