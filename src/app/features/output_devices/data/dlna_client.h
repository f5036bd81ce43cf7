#pragma once

// Finds DLNA renderers on the local network and drives them: an SSDP search,
// their device descriptions over HTTP, and the AVTransport and
// RenderingControl services over SOAP. It talks to the renderers directly,
// never through the Velorune server, over an HTTP client of its own.

#include "core/network/http/http_cancel_token.h"
#include "core/state/provider.h"
#include "features/output_devices/domain/cast_devices.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace velorune {

// Every address, duration and bound of the client. The defaults are the real
// protocol; tests aim the search at a loopback port and shorten the waits.
struct DlnaClientSettings {
    // Where the search goes; tests aim it at a renderer's loopback port.
    QString multicastGroup = QStringLiteral("239.255.255.250");
    quint16 multicastPort = 1900;
    // After each of the three searches.
    std::chrono::milliseconds sendSpacing{150};
    // After the last search's spacing.
    std::chrono::milliseconds listenWindow{3000};
    std::chrono::milliseconds connectTimeout{4000};
    std::chrono::milliseconds receiveTimeout{5000};
    // The whole of one SOAP call or description fetch, however steadily a
    // renderer trickles its answer.
    std::chrono::milliseconds requestDeadline{10000};
    // A host name typed or written in a description is resolved within this.
    std::chrono::milliseconds lookupDeadline{3000};
    // Any host of the network can answer: what it can make us do is bounded.
    // The search listens its whole window, however much it hears; it gives
    // each sender a few places over the search and keeps no more than
    // maxLocations at once (one that names a renderer displacing one that
    // does not). It reads their descriptions while it listens, those that
    // named a renderer first; a location that fails or describes no renderer
    // gives its place to one heard later and is not taken again. Answers
    // forged in any number cost fetches, never the place of a renderer that
    // answers. What the last maxSendersRemembered senders were given is
    // remembered.
    int maxLocationsPerSender = 4;
    int maxLocations = 256;
    int maxSendersRemembered = 4096;
    // For tests of the pages on a loaded machine: the search ends as soon as
    // it holds maxLocations, without waiting out a long window. Never on a
    // real network, where a flood would end it.
    bool stopOnceFull = false;
    // A description is a few kilobytes on the local network, each held to
    // maxDescriptionBytes: this many are read at once.
    int maxParallelFetches = 16;
    // A reading holds its place this long while other locations wait; past
    // it, it yields to them and is read again after them with twice the
    // share (kept going while nothing waits). Slow, silent or unreachable
    // answers heard first cost a renderer a few shares, not their time-outs.
    std::chrono::milliseconds fetchShare{1000};
    // The description fetches end this long after listening stops (they
    // begin as soon as a location is kept).
    std::chrono::milliseconds fetchPhaseLimit{10000};
    qint64 maxDescriptionBytes = 256 * 1024;
    qint64 maxSoapAnswerBytes = 64 * 1024;
};

class DlnaClient {
public:
    explicit DlnaClient(DlnaClientSettings settings = {});
    ~DlnaClient();
    DlnaClient(const DlnaClient&) = delete;
    DlnaClient& operator=(const DlnaClient&) = delete;

    const DlnaClientSettings& settings() const;

    // The renderers that answered, each once (the first description of a
    // UDN on one host wins), in the order their locations were first heard. Never
    // fails. Cancelling closes the socket and aborts the fetches at once;
    // the renderers read by then are returned.
    QCoro::Task<QList<DlnaDevice>> discover(std::optional<HttpCancelToken> cancel = std::nullopt);

    // The renderer an http(s) description URL describes; none when it is no
    // renderer we can drive. HTTP failures propagate.
    QCoro::Task<std::optional<DlnaDevice>> fetchDeviceDescription(QString url);

    // The renderer at one host (an address or a name): a search sent to it
    // alone, on the search port, and the first location it answers that
    // describes a renderer; none when what it names is no renderer. Fails
    // (OutputDeviceError) when the name does not resolve or the host does
    // not answer the search; a failed description fetch propagates.
    QCoro::Task<std::optional<DlnaDevice>> findRendererAt(QString host);

    // SetAVTransportURI with the track's metadata, then Play; Play is not
    // sent when the first fails.
    QCoro::Task<void> play(DlnaDevice device, QString title, std::optional<QString> artist,
                           std::optional<QString> album, std::optional<qint64> durationSeconds, QString streamUrl);
    QCoro::Task<void> pause(DlnaDevice device);
    QCoro::Task<void> resume(DlnaDevice device);
    QCoro::Task<void> stop(DlnaDevice device);
    // Three reads one after another; a failed one leaves its part at its default.
    QCoro::Task<DlnaPlaybackStatus> getStatus(DlnaDevice device);
    // The volume clamped to 0..100; nothing for a renderer without RenderingControl.
    QCoro::Task<void> setVolume(DlnaDevice device, int volume);

    struct Shared;

private:
    std::shared_ptr<Shared> d;
};

extern const Provider<DlnaClientSettings> dlnaClientSettingsProvider;
extern const Provider<std::shared_ptr<DlnaClient>> dlnaClientProvider;

} // namespace velorune
