#pragma once

// Shared parts of the DLNA tests: a stand-in renderer on 127.0.0.1 and a
// client whose search goes to that renderer's port and whose waits are short.

#include "features/output_devices/data/dlna_client.h"
#include "standin-server/dlna_renderer.h"

#include <memory>

namespace velorune::testing {

std::unique_ptr<standin::DlnaRenderer> startRenderer(const standin::RendererDescription& description = {});

// A renderer on another loopback address ("127.0.0.2": another host of the
// network), answering searches on `ssdpPort` (that of the renderer the
// client searches at, so a search sent to this host alone reaches it).
std::unique_ptr<standin::DlnaRenderer> startRendererAt(const QString& address, int ssdpPort,
                                                       const standin::RendererDescription& description = {});

// The search goes to 127.0.0.1 on that port (a renderer's); a discovery
// takes about 150 ms.
DlnaClientSettings searchOn(quint16 ssdpPort);

// For tests of the running app on a loaded machine, where the renderer
// shares the event loop with the app and its pages: the search stops as
// soon as the one renderer has answered (it holds all it may take, and is
// told to stop then), and an answer may take seconds.
DlnaClientSettings pageSearchOn(quint16 ssdpPort);

// The renderer as discovery would list it (its description read directly).
DlnaDevice describedRenderer(DlnaClient& client, const standin::DlnaRenderer& renderer);

} // namespace velorune::testing
