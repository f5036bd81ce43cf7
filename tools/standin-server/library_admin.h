#pragma once

// The library administration side of the stand-in: the libraries with their
// directories, the authorised root folders, the scanner, automatic updates,
// and the library event stream's connections.

#include "standin-server/standin_server.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace velorune::standin {

struct AdminLibraryDirectory {
    qint64 id = 0;
    QString root;
    QString path;                        // under the root; empty: the root itself
};

struct AdminLibrary {
    QString id;
    QString name;
    QString kind = QStringLiteral("music");
    int catalogLibrary = 0;              // 1 or 2: the generated library's tracks; 0: none
    QList<AdminLibraryDirectory> directories;
};

struct LibraryAdminRecords {
    QList<AdminLibrary> libraries;
    QList<LibraryRootFolders> roots;
    qint64 nextDirectoryId = 3;
    int nextLibraryId = 3;
    QString musicDirectory = QStringLiteral("/music");
    bool watchEnabled = true;
    std::chrono::milliseconds scanDuration{0};
    int tracksFoundByScan = 0;
    std::optional<std::chrono::steady_clock::time_point> scanningUntil;
    std::optional<QDateTime> lastScannedAt;

    LibraryAdminRecords();
};

// The open event streams. Its own lock: the streams wait outside the state's.
class LibraryEventHub {
public:
    struct Connection {
        QByteArray pending;
        bool closed = false;
        bool closeAfterNext = false;
        bool atLineStart = true;
    };

    std::shared_ptr<Connection> open();
    // To every open stream, as one write.
    void broadcast(const QByteArray& bytes);
    // Every open stream ends cleanly (after what it still has to send).
    void closeAll();
    // The next open stream ends right after the next block it is sent.
    void closeAfterNextEvent();
    int openCount();
    void setStopping(bool stopping);
    void setKeepAlive(std::chrono::milliseconds interval);
    // Waits for bytes (a while at most: then a comment line, or nothing
    // inside a line): empty at a clean end, none when the server stops.
    std::optional<QByteArray> next(const std::shared_ptr<Connection>& connection);

    void setFault(LibraryEventFault fault);
    LibraryEventFault fault();
    // A faulty stream's next bytes: endless ones at once, a silent one
    // nothing until the streams close (empty) or the server stops (none).
    std::optional<QByteArray> nextFaulty(const std::shared_ptr<Connection>& connection, LibraryEventFault fault,
                                         qint64 offset);
    qint64 faultBytes() const { return m_faultBytes; }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QList<std::weak_ptr<Connection>> m_connections;
    bool m_stopping = false;
    std::chrono::milliseconds m_keepAlive{200};
    LibraryEventFault m_fault = LibraryEventFault::none;
    std::atomic<qint64> m_faultBytes{0};
};

// "event: <name>\ndata: <json>\n\n"
QByteArray libraryEventBlock(const QString& name, const QJsonObject& data);

} // namespace velorune::standin
