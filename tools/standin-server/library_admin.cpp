/*
 * Seeds the administration records and carries library events from the code that broadcasts them
 * to the open streams. Opening a stream yields a shared connection of which the hub keeps only a
 * weak reference; a broadcast appends bytes to each connection's buffer, and the stream's own
 * calls wait on a condition variable and take the buffer. One mutex guards the connections, their
 * flags and the stop flag; a change that must wake a waiting stream is announced after the mutex
 * is released.
 */
#include "library_admin.h"

#include <QJsonDocument>

#include <algorithm>

namespace velorune::standin {

LibraryAdminRecords::LibraryAdminRecords()
{
    roots = {LibraryRootFolders{
        QStringLiteral("media"),
        QStringLiteral("Media"),
        QString(),
        {QStringLiteral("music"), QStringLiteral("classical"), QStringLiteral("incoming"),
         QStringLiteral("incoming/rock"), QStringLiteral("incoming/jazz"), QStringLiteral("incoming/jazz/live"),
         QStringLiteral("podcasts")}}};
    // Library ids "1" and "2" and directory ids 1 and 2 are taken here, so the counters in the
    // header start at 3; another seeded entry means raising them.
    libraries = {
        AdminLibrary{QStringLiteral("1"), QStringLiteral("Music"), QStringLiteral("music"), 1,
                     {AdminLibraryDirectory{1, QStringLiteral("media"), QStringLiteral("music")}}},
        AdminLibrary{QStringLiteral("2"), QStringLiteral("Classical"), QStringLiteral("music"), 2,
                     {AdminLibraryDirectory{2, QStringLiteral("media"), QStringLiteral("classical")}}},
    };
}

std::shared_ptr<LibraryEventHub::Connection> LibraryEventHub::open()
{
    auto connection = std::make_shared<Connection>();
    std::scoped_lock lock(m_mutex);
    // Held weakly, so a stream that drops its connection leaves the hub without a call to it;
    // openCount sweeps out the expired entries.
    m_connections.append(connection);
    return connection;
}

void LibraryEventHub::broadcast(const QByteArray& bytes)
{
    {
        std::scoped_lock lock(m_mutex);
        for (const std::weak_ptr<Connection>& weak : std::as_const(m_connections)) {
            if (const std::shared_ptr<Connection> connection = weak.lock(); connection && !connection->closed) {
                connection->pending += bytes;
                // Closing right after the append loses nothing: next hands out pending bytes
                // before it looks at closed.
                if (connection->closeAfterNext)
                    connection->closed = true;
            }
        }
    }
    m_changed.notify_all();
}

void LibraryEventHub::closeAll()
{
    {
        std::scoped_lock lock(m_mutex);
        for (const std::weak_ptr<Connection>& weak : std::as_const(m_connections)) {
            if (const std::shared_ptr<Connection> connection = weak.lock())
                connection->closed = true;
        }
    }
    m_changed.notify_all();
}

void LibraryEventHub::closeAfterNextEvent()
{
    std::scoped_lock lock(m_mutex);
    for (const std::weak_ptr<Connection>& weak : std::as_const(m_connections)) {
        if (const std::shared_ptr<Connection> connection = weak.lock())
            connection->closeAfterNext = true;
    }
}

int LibraryEventHub::openCount()
{
    std::scoped_lock lock(m_mutex);
    m_connections.removeIf([](const std::weak_ptr<Connection>& weak) {
        const std::shared_ptr<Connection> connection = weak.lock();
        return !connection || connection->closed;
    });
    return int(m_connections.size());
}

void LibraryEventHub::setStopping(bool stopping)
{
    {
        std::scoped_lock lock(m_mutex);
        m_stopping = stopping;
        if (stopping)
            m_connections.clear();
    }
    m_changed.notify_all();
}

void LibraryEventHub::setKeepAlive(std::chrono::milliseconds interval)
{
    std::scoped_lock lock(m_mutex);
    // A zero interval would let next return comment lines without a pause.
    m_keepAlive = std::max(interval, std::chrono::milliseconds(1));
}

std::optional<QByteArray> LibraryEventHub::next(const std::shared_ptr<Connection>& connection)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // A wake-up now and then lets a stream notice a client that hung up
        // (the write fails) without an event to send.
        m_changed.wait_for(lock, m_keepAlive,
                           [&] { return m_stopping || connection->closed || !connection->pending.isEmpty(); });
        if (m_stopping)
            return std::nullopt;
        // Bytes come before the closed check, so a closed stream still delivers its last block and
        // ends on the following call.
        if (!connection->pending.isEmpty()) {
            // If "da" is broadcast first and "ta: 1\n" later, the first piece leaves this false
            // and no comment line lands between the two.
            connection->atLineStart = connection->pending.endsWith('\n') || connection->pending.endsWith('\r');
            return std::exchange(connection->pending, QByteArray());
        }
        if (connection->closed)
            return QByteArray();
        // A comment line keeps the connection checked, never inside a line
        // that a test split.
        if (connection->atLineStart)
            return QByteArray(":\n");
    }
}

void LibraryEventHub::setFault(LibraryEventFault fault)
{
    std::scoped_lock lock(m_mutex);
    m_fault = fault;
    m_faultBytes = 0;
}

LibraryEventFault LibraryEventHub::fault()
{
    std::scoped_lock lock(m_mutex);
    return m_fault;
}

std::optional<QByteArray> LibraryEventHub::nextFaulty(const std::shared_ptr<Connection>& connection,
                                                      LibraryEventFault fault, qint64 offset)
{
    if (fault == LibraryEventFault::silent) {
        std::unique_lock lock(m_mutex);
        // No timeout here: a silent stream must not send even a comment line.
        m_changed.wait(lock, [&] { return m_stopping || connection->closed; });
        if (m_stopping)
            return std::nullopt;
        return QByteArray();
    }
    {
        std::scoped_lock lock(m_mutex);
        if (m_stopping)
            return std::nullopt;
    }
    QByteArray bytes;
    // No line break follows in later chunks, so the client reads one data line without an end; the
    // offset keeps this opening to the first chunk.
    if (fault == LibraryEventFault::endlessLine && offset == 0)
        bytes = "event: library.updated\ndata: ";
    bytes += QByteArray(64 * 1024, fault == LibraryEventFault::endlessLine ? 'a' : 'x');
    m_faultBytes += bytes.size();
    return bytes;
}

QByteArray libraryEventBlock(const QString& name, const QJsonObject& data)
{
    QByteArray block = "event: " + name.toUtf8() + '\n';
    if (!data.isEmpty())
        block += "data: " + QJsonDocument(data).toJson(QJsonDocument::Compact) + '\n';
    // The extra line break makes the empty line that ends an event.
    return block + '\n';
}

} // namespace velorune::standin
