#pragma once

// The collections controller in a state container over in-memory preferences
// and secure storage, with the real authentication controller signed in to
// a stand-in server on 127.0.0.1 (below port 32768, so its address is kept).
// The store can hold its loads until the test lets them go.

#include "core/async/shared_outcome.h"
#include "core/config/server_defaults.h"
#include "core/platform/file_picker.h"
#include "core/platform/storage/in_memory_secure_storage.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/state/state.h"
#include "features/auth/domain/auth_session.h"
#include "features/collections/application/collections_controller.h"
#include "features/collections/data/collections_repository.h"
#include "standin-server/standin_server.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace velorune::testing {

// A file picker that hands over the file a test names next.
class TempFilePicker final : public FilePicker {
public:
    QCoro::Task<std::optional<PickedFile>> pickFile() override;
    QCoro::Task<std::optional<PickedFile>> pickFile(QStringList nameFilters) override;
    std::optional<PickedFile> next;
    int picks = 0;
    // What the last pick offered.
    QStringList nameFilters;
};

// The real store, whose loads wait while held.
class GatedCollectionsRepository final : public CollectionsRepository {
public:
    explicit GatedCollectionsRepository(std::shared_ptr<CollectionsRepository> inner);

    QCoro::Task<CollectionsCache> load(CollectionsScope scope) override;
    QCoro::Task<void> save(CollectionsScope scope, CollectionsCache cache) override;
    QString createPlaylistId() override;

    void hold();
    void release();

    int loads = 0;
    int waiting = 0; // loads held right now

private:
    std::shared_ptr<CollectionsRepository> m_inner;
    std::optional<SharedOutcome<void>> m_gate;
};

struct CollectionsFixtureOptions {
    // Shared with an earlier fixture to start the application again.
    std::shared_ptr<InMemorySharedPreferences> preferences;
    std::shared_ptr<InMemorySecureStorage> secureStorage;
    // More overrides; they win over the fixture's own.
    std::vector<Override> overrides;
};

class CollectionsFixture {
public:
    CollectionsFixture(standin::StandinServer& server, CollectionsFixtureOptions options = {});
    ~CollectionsFixture();

    std::shared_ptr<CollectionsController> controller();
    // The published value; fails the test when there is none.
    CollectionsState state();
    bool hasValue();
    // Waits until the controller has published a value.
    void waitLoaded();

    // Signs in with the password (the collections follow the account).
    void signIn(const QString& username, const QString& password);
    void signOut();
    std::optional<AuthSession> session();
    CollectionsScope scopeOf(const QString& username);

    // Queues a synchronisation of the current scope and waits for it.
    void sync();
    // The stored cache of the user's scope on this server.
    CollectionsCache storedCache(const QString& username);

    standin::StandinServer& server;
    ScopedServerDefaults defaults;
    std::shared_ptr<InMemorySharedPreferences> preferences;
    std::shared_ptr<InMemorySecureStorage> secureStorage;
    std::shared_ptr<GatedCollectionsRepository> repository;
    ProviderContainer container;
};

// Requests the server received under /api/v1/me, as "METHOD path" in order.
QStringList collectionsRequests(const standin::StandinServer& server);

// A direct request to the server as `username` with a fresh token: the
// server's collections of that user (another device's view).
QJsonObject serverCollections(standin::StandinServer& server, const QString& username);
// Another device changes the user's collections: the answer's status.
int changeOnServer(standin::StandinServer& server, const QString& username, const QByteArray& method,
                   const QString& path, const QByteArray& body = {});

} // namespace velorune::testing
