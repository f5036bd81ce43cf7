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

inline std::unique_ptr<standin::StandinServer> startLowPortStandin(const QString& pathPrefix = {})
{
    QString error;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto port = quint16(20000 + QRandomGenerator::global()->bounded(12000));
        auto server = std::make_unique<standin::StandinServer>(
            standin::StandinOptions{.port = port, .pathPrefix = pathPrefix});
        if (server->start(&error))
            return server;
    }
    throw std::runtime_error(error.toStdString());
}

} // namespace velorune::testing
