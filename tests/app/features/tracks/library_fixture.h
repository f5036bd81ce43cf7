#pragma once

// A stand-in server with a generated library on 127.0.0.1, one signed-in
// account, and a state container whose shared client talks to it with that
// account's token (over in-memory preferences). Shared by the track, folder
// and discovery tests.

#include "core/diagnostics/diag_log.h"
#include "core/network/api_error.h"
#include "core/network/dio_provider.h"
#include "core/network/http/http_client.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/state/state.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "standin-server/standin_server.h"
#include "support/await_task.h"
#include "support/diag_lines.h"

#include <QTest>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace velorune::testing {

struct LibraryServerOptions {
    int tracks = 300;
    bool paging = true;
};

class LibraryFixture {
public:
    explicit LibraryFixture(LibraryServerOptions options = {})
    {
        standin::StandinOptions serverOptions;
        serverOptions.libraryTracks = options.tracks;
        serverOptions.libraryPaging = options.paging;
        server = std::make_unique<standin::StandinServer>(serverOptions);
        QString error;
        if (!server->start(&error))
            throw std::runtime_error(error.toStdString());
        server->addUser(QStringLiteral("listener"), QStringLiteral("listener pass"));
        token = server->issueToken(QStringLiteral("listener"));
        preferences = InMemorySharedPreferences::create();
        reset();
    }

    // A fresh container (and controllers) over the same server and preferences.
    void reset(std::vector<Override> extra = {})
    {
        container.reset();
        extra.push_back(dioProvider.overrideWithValue(client()));
        extra.push_back(sharedPreferencesProvider.overrideWithValue(std::shared_ptr<SharedPreferences>(preferences)));
        container = std::make_unique<ProviderContainer>(std::move(extra));
    }

    // A client signed in as the fixture's account.
    std::shared_ptr<HttpClient> client() const
    {
        HttpClientOptions options;
        options.baseUrl = server->baseUrl();
        options.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
        return std::make_shared<HttpClient>(std::move(options));
    }

    QList<standin::RecordedRequest> requestsTo(const QString& path) const { return server->requestsTo(path); }

    std::unique_ptr<standin::StandinServer> server;
    QString token;
    std::shared_ptr<InMemorySharedPreferences> preferences;
    std::unique_ptr<ProviderContainer> container;
};

// The ApiError a task ended with; none when it succeeded.
template<class T>
std::optional<ApiError> apiErrorOf(QCoro::Task<T> task)
{
    try {
        awaitTask(task);
    } catch (const ApiError& error) {
        return error;
    }
    return std::nullopt;
}

} // namespace velorune::testing
