#pragma once

#include "standin-server/standin_server.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace velorune::standin {

// What the server tells a client that looks for it on the LAN.
struct DiscoveryAnnouncement {
    QString baseUrl;   // LOCATION of the SSDP answer, "url" of the probe answer
    quint16 port = 0;  // "x-velorune-port", "port"
    QString name;      // SERVER, "name"
};

// The unicast answer to an SSDP search for the music service; none for any
// other datagram (another search target, an announcement, a malformed text).
std::optional<QByteArray> ssdpAnswerTo(const QByteArray& datagram, const DiscoveryAnnouncement& announcement);

// The JSON answer to the probe text; none for any other datagram.
std::optional<QByteArray> probeAnswerTo(const QByteArray& datagram, const DiscoveryAnnouncement& announcement);

// A UDP socket bound to 127.0.0.1 on `requested` (or anyFreeUdpPort); its
// port in *bound. -1 with *error when the port cannot be had.
int openLoopbackUdp(int requested, quint16* bound, const char* what, QString* error,
                    const char* loopbackAddress = "127.0.0.1");

// Answers LAN discovery on 127.0.0.1 from a thread of its own: SSDP searches
// on one UDP port, the probe on another, each answer sent back to the sender.
// Every datagram received is recorded.
class DiscoveryResponder {
public:
    DiscoveryResponder();
    ~DiscoveryResponder();
    DiscoveryResponder(const DiscoveryResponder&) = delete;
    DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

    // Each port: 0 leaves that responder off, anyFreeUdpPort takes any free
    // port. False with *error when a port cannot be had.
    bool start(const DiscoveryAnnouncement& announcement, int ssdpPort, int probePort, QString* error);
    void stop();

    quint16 ssdpPort() const;   // 0 when off
    quint16 probePort() const;  // 0 when off

    QList<DiscoveryDatagram> datagrams() const;
    void clearDatagrams();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace velorune::standin
