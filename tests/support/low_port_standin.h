#pragma once

// A stand-in server on 127.0.0.1 below port 32768. The server configuration
// takes loopback URLs with higher ports for tunnel endpoints and never keeps
// them, so tests that store a stand-in's address need a lower port.
// (Header only: for suites that link the stand-in library.)

#include "standin-server/standin_server.h"

#include <QRandomGenerator>

#include <memory>
#include <stdexcept>

namespace velorune::testing {

// The options' port is chosen here.
inline std::unique_ptr<standin::StandinServer> startLowPortStandin(standin::StandinOptions options)
{
    QString error;
    for (int attempt = 0; attempt < 100; ++attempt) {
        options.port = quint16(20000 + QRandomGenerator::global()->bounded(12000));
        auto server = std::make_unique<standin::StandinServer>(options);
        if (server->start(&error))
            return server;
    }
    throw std::runtime_error(error.toStdString());
}

inline std::unique_ptr<standin::StandinServer> startLowPortStandin(const QString& pathPrefix = {})
{
    return startLowPortStandin(standin::StandinOptions{.pathPrefix = pathPrefix});
}

} // namespace velorune::testing
