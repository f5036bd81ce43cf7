#include "dlna_fixture.h"

#include "support/await_task.h"

#include <stdexcept>

namespace velorune::testing {

using namespace std::chrono_literals;

std::unique_ptr<standin::DlnaRenderer> startRenderer(const standin::RendererDescription& description)
{
    auto renderer = std::make_unique<standin::DlnaRenderer>();
    renderer->setDescription(description);
    QString error;
    if (!renderer->start(&error))
        throw std::runtime_error(error.toStdString());
    return renderer;
}

std::unique_ptr<standin::DlnaRenderer> startRendererAt(const QString& address, int ssdpPort,
                                                       const standin::RendererDescription& description)
{
    auto renderer = std::make_unique<standin::DlnaRenderer>();
    renderer->setDescription(description);
    QString error;
    if (!renderer->start(&error, 0, address, ssdpPort))
        throw std::runtime_error(error.toStdString());
    return renderer;
}

DlnaClientSettings searchOn(quint16 ssdpPort)
{
    DlnaClientSettings settings;
    settings.multicastGroup = QStringLiteral("127.0.0.1");
    settings.multicastPort = ssdpPort;
    settings.sendSpacing = 10ms;
    settings.listenWindow = 120ms;
    settings.connectTimeout = 2s;
    settings.receiveTimeout = 2s;
    settings.fetchPhaseLimit = 3s;
    return settings;
}

DlnaClientSettings pageSearchOn(quint16 ssdpPort)
{
    // The group, the port and the 10 ms spacing carry over from searchOn; the longer waits below
    // replace its short ones.
    DlnaClientSettings settings = searchOn(ssdpPort);
    settings.maxLocations = 1;
    settings.stopOnceFull = true;
    settings.listenWindow = 10s;
    settings.connectTimeout = 15s;
    settings.receiveTimeout = 15s;
    settings.fetchPhaseLimit = 15s;
    return settings;
}

DlnaDevice describedRenderer(DlnaClient& client, const standin::DlnaRenderer& renderer)
{
    auto fetching = client.fetchDeviceDescription(renderer.descriptionUrl());
    const std::optional<DlnaDevice> device = awaitTask(fetching);
    if (!device)
        throw std::runtime_error("the stand-in renderer's description describes no renderer");
    return *device;
}

} // namespace velorune::testing
