#pragma once

// A stream whose route goes through a proxy reaches libmpv through the
// program's own HTTP client (the route, the proxy's sign-in, deadlines and
// bounds of every other request), under a protocol of its own: libmpv is
// given "velorune-routed://N" and reads through callbacks, so neither the
// proxy's credentials nor the stream's token reach libmpv. A direct route
// stays libmpv's own.

#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <utility>

struct mpv_handle;

namespace velorune {

using HttpHeaderList = QList<std::pair<QString, QString>>;

class RoutedStreams : public QObject {
    Q_OBJECT
public:
    static constexpr char kProtocol[] = "velorune-routed";

    struct Timeouts {
        std::chrono::milliseconds connect{8000};
        // Nothing came for this long: the stream fails (libmpv's own
        // network time-out on the direct route).
        std::chrono::milliseconds receive{30000};
    };

    explicit RoutedStreams(Timeouts timeouts, QObject* parent = nullptr);
    ~RoutedStreams() override;

    // What libmpv opens for `url`: the URL itself where its route is direct
    // (or it is no http(s) URL), else a name of the protocol, the URL and
    // its headers kept with it.
    QString urlFor(const QString& url, const HttpHeaderList& headers);
    // Whether a URL urlFor gave is one of the protocol.
    static bool isRouted(const QString& url);
    // Serves the protocol for the player; false when libmpv refused.
    bool registerWith(mpv_handle* handle);
    // Ends every read and opening under way, and every later one: before
    // the player is taken down, which waits for them.
    void shutDown();

    // The streams the player holds open now (for tests).
    int openStreams() const;

Q_SIGNALS:
    // What ended a routed stream, as libmpv words it for its own ("http:
    // HTTP error 404 Not Found", "tcp: ..."): for the player's error text.
    void problem(const QString& text);

public:
    struct Core;
    struct Stream;

private:
    void startFetch(const std::shared_ptr<Stream>& stream, quint64 generation, qint64 offset);

    std::unique_ptr<Core> d;
};

} // namespace velorune
