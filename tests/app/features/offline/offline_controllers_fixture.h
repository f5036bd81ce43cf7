#pragma once

// The offline controllers in a container of their own: the stand-in server
// on 127.0.0.1 behind the shared client, the stores of the signed-in user
// (a state the test switches: empty means signed out) in a temporary
// application data folder, a folder picker that hands over what the test
// chose, and in-memory preferences.

#include "core/state/provider_container.h"
#include "core/state/state_provider.h"
#include "features/offline/application/offline_providers.h"
#include "features/offline/data/offline_cache_repository.h"
#include "features/offline/data/offline_download_directory.h"
#include "features/tracks/domain/track.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace velorune {
class InMemorySharedPreferences;
namespace standin {
class StandinServer;
}
} // namespace velorune

namespace velorune::testing {

// The signed-in user of the fixture's stores; empty: signed out.
extern const StateProvider<QString> offlineTestUserProvider;

class ScriptedDirectoryPicker final : public OfflineDownloadDirectoryPicker {
public:
    std::optional<QString> answer;
    int calls = 0;
    QCoro::Task<std::optional<QString>> selectDirectory(std::optional<QString> initialDirectory) override;
};

class OfflineControllersFixture {
public:
    explicit OfflineControllersFixture(qint64 largeTrackBytes = 0);
    ~OfflineControllersFixture();

    // A fresh container over the same folder, server and preferences (the
    // application started again), signed in as `user`.
    void restart(const QString& user = QStringLiteral("alice"));
    void signInAs(const QString& user);

    ProviderContainer& container() { return *m_container; }
    QString applicationData() const { return m_dir.path(); }
    QString defaultDirectory() const;
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // A store of the user on a root, as the container builds it.
    std::unique_ptr<OfflineCacheRepository> storeAt(const QString& root, const QString& user = QStringLiteral("alice")) const;
    // A server track as the library gives it.
    Track track(int index) const;
    Track largeTrack() const;

    std::unique_ptr<standin::StandinServer> server;
    std::shared_ptr<InMemorySharedPreferences> preferences;
    std::shared_ptr<ScriptedDirectoryPicker> picker = std::make_shared<ScriptedDirectoryPicker>();
    // The stall limit and retry waits of the next restart(); the program's own when unset.
    std::optional<OfflineDownloadTimings> timings;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ProviderContainer> m_container;
};

} // namespace velorune::testing
