#include "core/network/http/http_stream_channel.h"

namespace velorune {

HttpStreamChannel::HttpStreamChannel(qint64 bufferBytes) : m_bufferBytes(std::max<qint64>(bufferBytes, 1)) {}

HttpStreamChannel::~HttpStreamChannel()
{
    if (!m_finished)
        m_cancelToken.cancel(QStringLiteral("the stream's reader went away"));
}

QByteArray HttpStreamChannel::take()
{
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
    m_finished = true;
    m_cancelToken.cancel(QStringLiteral("the stream was cancelled"));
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
    m_buffer += bytes;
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

} // namespace velorune
