#pragma once

#include <QByteArray>
#include <QString>

namespace velorune::standin {

// httplib does not hand its connection sockets to handlers, so the server
// finds its side of a connection among the process's sockets by address.

// Shuts down (without closing) the accepted connection on localPort whose peer
// is peerAddress:peerPort: the client sees the connection end with no answer.
bool shutdownConnection(quint16 localPort, const QString& peerAddress, int peerPort);

// Makes the next close of that connection a reset (no orderly end).
bool resetOnClose(quint16 localPort, const QString& peerAddress, int peerPort);

// Writes the bytes on that connection as they are (past httplib); false when
// it is gone or took not all of them.
bool writeToConnection(quint16 localPort, const QString& peerAddress, int peerPort, const QByteArray& bytes);

// Shuts down every accepted connection on localPort, so idle keep-alive
// connections do not hold the server's workers while it stops.
int shutdownConnections(quint16 localPort);

} // namespace velorune::standin
