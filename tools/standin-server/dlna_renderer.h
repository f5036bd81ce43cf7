#pragma once

// A stand-in DLNA media renderer on 127.0.0.1, for tests (in-process) and
// `standin-server --dlna-renderer`: it answers SSDP searches on a UDP port of
// its own, serves a device description whose shape a test picks, and takes
// AVTransport and RenderingControl actions over SOAP. Once told to play, it
// fetches the URI it was given (loopback only) and plays it on a clock the
// test drives. Every search, description request, SOAP call and stream fetch
// is recorded.

#include "standin-server/standin_server.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace velorune::standin {

// The description document. In every URL text "{origin}" stands for the
// renderer's "http://127.0.0.1:<port>".
struct RendererDescription {
    // The path the description is served at; its URL is origin + path.
    QString path = QStringLiteral("/description.xml");
    QString friendlyName = QStringLiteral("Stand-in Renderer");
    std::optional<QString> udn = QStringLiteral("uuid:7d4c7c0e-standin-renderer-0001");
    std::optional<QString> manufacturer = QStringLiteral("Velorune");
    std::optional<QString> modelName = QStringLiteral("Stand-in");
    // "dev:friendlyName" instead of "friendlyName" everywhere; every tag name
    // in capitals ("FRIENDLYNAME", "CONTROLURL").
    bool prefixedTags = false;
    bool upperCaseTags = false;
    bool renderingControlFirst = false;
    bool withRenderingControl = true;
    // Written as URLBase when set.
    std::optional<QString> urlBase;
    // The controlURL texts as written.
    QString avTransportControlUrl = QStringLiteral("/upnp/control/AVTransport");
    QString renderingControlUrl = QStringLiteral("/upnp/control/RenderingControl");
    // Attributes on the controlURL elements (some renderers write them).
    bool controlUrlAttributes = false;
};

// How the renderer answers one action instead of its own way.
struct RendererAnswer {
    // A UPnP fault with this error code (HTTP 500); the action has no effect.
    std::optional<int> upnpError;
    // These answer arguments instead of the renderer's own; the action takes effect.
    std::optional<QList<QPair<QString, QString>>> arguments;
    // Before answering.
    std::chrono::milliseconds delay{0};
    // The answer's body goes out one byte per interval (a renderer on a bad
    // link); 0: at once.
    std::chrono::milliseconds trickle{0};
    int times = -1; // how many calls it applies to; -1: until cleared
};

// What the DIDL-Lite of a SetAVTransportURI said, read back by an XML parser.
struct RendererMetadata {
    bool wellFormed = false;
    QString title;       // dc:title
    QString creator;     // dc:creator
    QString artist;      // upnp:artist
    QString album;       // upnp:album
    QString itemClass;   // upnp:class
    QString resource;    // the text of res
    QString protocolInfo;
    QString duration;
};

// One SOAP request, read by an XML parser.
struct RendererSoapCall {
    QString path;
    QMap<QString, QString> headers; // names in lower case
    QByteArray body;
    bool wellFormed = false;        // an envelope with a body and one action in it
    QString serviceType;            // the action element's namespace
    QString action;
    QList<QPair<QString, QString>> arguments;

    QString argument(const QString& name) const;
    QString header(const QString& name) const { return headers.value(name.toLower()); }
};

// One fetch of the URI the renderer was told to play.
struct RendererStreamFetch {
    QString url;
    int status = 0;      // 0: no answer
    qint64 bytes = 0;    // of the body, read up to a limit
    QString error;       // why there was no answer
};

class DlnaRenderer {
public:
    DlnaRenderer();
    ~DlnaRenderer();
    DlnaRenderer(const DlnaRenderer&) = delete;
    DlnaRenderer& operator=(const DlnaRenderer&) = delete;

    // HTTP and SSDP on a loopback address (127.0.0.1 unless another of
    // 127.0.0.0/8 is given: a second host), each on a free port (or httpPort
    // when not 0; ssdpPort when not anyFreeUdpPort: a second host answers
    // searches on the same port as the first).
    bool start(QString* error = nullptr, quint16 httpPort = 0, const QString& address = QStringLiteral("127.0.0.1"),
               int ssdpPort = anyFreeUdpPort);
    void stop();

    quint16 httpPort() const;
    quint16 ssdpPort() const;
    QString origin() const;
    QString descriptionUrl() const;

    void setDescription(const RendererDescription& description);
    RendererDescription description() const;
    // The document as it is served now.
    QByteArray descriptionDocument() const;
    // The description is answered this late (a renderer that hangs).
    void setDescriptionDelay(std::chrono::milliseconds delay);
    // The description's bytes go out one per interval; 0: at once.
    void setDescriptionTrickle(std::chrono::milliseconds interval);

    // Faults of a renderer on a real network. Vanished: the address stays but
    // nothing answers (every request is held unanswered until it comes back
    // or stops; searches go unanswered). Stalled at the start: told to play,
    // it says PLAYING but its position stays at 0:00:00 (it could not fetch
    // the stream).
    void setVanished(bool vanished);
    void setStalledAtStart(bool stalled);

    // One answer per location to every search ("{origin}" replaced); none
    // given: the description URL. `header` is the name as written.
    void setSearchAnswers(const QStringList& locations, const QString& header = QStringLiteral("LOCATION"));
    // Sends an ssdp:alive announcement to 127.0.0.1:port from the SSDP port.
    bool sendNotify(quint16 port, const QString& location = {});

    void setAnswer(const QString& action, const RendererAnswer& answer);
    void clearAnswers();

    // The test's clock: while playing, the position moves on by `elapsed`;
    // at the item's duration the item ends.
    void advanceClock(std::chrono::milliseconds elapsed);
    // The current item ends now, as at its end.
    void endCurrentItem();

    QString transportState() const;
    qint64 positionMs() const;
    int volume() const;
    QString currentUri() const;
    RendererMetadata currentMetadata() const;

    QList<DiscoveryDatagram> searches() const;
    QList<RecordedRequest> descriptionRequests() const;
    QList<RendererSoapCall> soapCalls() const;
    QStringList actions() const; // the actions of soapCalls(), in order
    QList<RendererStreamFetch> streamFetches() const;
    void clearRecords();

    // The DIDL-Lite text read back; for tests of the parser's side alone.
    static RendererMetadata readMetadata(const QString& didl);
    // A SOAP request read back.
    static RendererSoapCall readSoapCall(const QByteArray& body);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace velorune::standin
