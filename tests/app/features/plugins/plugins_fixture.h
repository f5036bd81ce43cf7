#pragma once

// A stand-in with a library whose first songs have copies, and the music
// download plug-ins, on 127.0.0.1; one account; a state container whose
// shared client talks to it with that account's token.

#include "core/state/state.h"
#include "standin-server/standin_server.h"

#include <memory>
#include <vector>

namespace velorune::testing {

class PluginsFixture {
public:
    static constexpr int kDuplicateSongs = 3;

    PluginsFixture();
    ~PluginsFixture();

    // A fresh container over the same server.
    void reset(std::vector<Override> extra = {});

    std::unique_ptr<standin::StandinServer> server;
    QString token;
    std::unique_ptr<ProviderContainer> container;
};

} // namespace velorune::testing
