#pragma once

// Shared bits of the media player tests: a headless configuration and a recorder
// that keeps the order in which the player's signals arrive.

#include "core/platform/media/media_player.h"

#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QStringList>

#include <memory>

namespace velorune::testing {

constexpr int kMediaTimeoutMs = 10000;

inline MediaPlayerConfig headlessConfig()
{
    MediaPlayerConfig config;
    config.audioOutput = QStringLiteral("null");
    config.logLevel = QStringLiteral("warn");
    return config;
}

// The null output normally keeps real time; untimed it decodes as fast as it can,
// which is all a test of the end of a file needs.
inline void makeUntimed(MediaPlayer& player)
{
    player.setMpvProperty(QStringLiteral("ao-null-untimed"), QStringLiteral("yes"));
}

// Answers every request with the full length announced and only the first part
// of the body sent, then hangs up: a connection that breaks off mid-stream.
class BreakingOffServer : public QTcpServer {
public:
    BreakingOffServer(QByteArray body, qsizetype sent) : m_body(std::move(body)), m_sent(sent)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                auto request = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
                    *request += socket->readAll();
                    if (!request->contains("\r\n\r\n"))
                        return;
                    request->clear();
                    ++requests;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: audio/wav\r\nContent-Length: "
                                  + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n");
                    socket->write(m_body.left(m_sent));
                    socket->disconnectFromHost();
                });
            }
        });
    }

    // The requests answered so far.
    int requests = 0;

private:
    QByteArray m_body;
    qsizetype m_sent;
};

// Records the transport signals as short texts, in order.
class SignalRecorder : public QObject {
public:
    explicit SignalRecorder(MediaPlayer* player) : QObject(player)
    {
        connect(player, &MediaPlayer::playingChanged, this,
                [this](bool on) { events.append(on ? QStringLiteral("playing") : QStringLiteral("not-playing")); });
        connect(player, &MediaPlayer::completed, this, [this] { events.append(QStringLiteral("completed")); });
        connect(player, &MediaPlayer::errorOccurred, this, [this](const QString& text) {
            events.append(QStringLiteral("error"));
            errors.append(text);
        });
        connect(player, &MediaPlayer::positionChanged, this,
                [this](std::chrono::milliseconds ms) { positions.append(ms.count()); });
    }

    int count(const QString& event) const { return int(events.count(event)); }

    QStringList events;
    QStringList errors;
    QList<qint64> positions;
};

} // namespace velorune::testing
