#include "audiobook_root_view_fixture.h"

#include "features/audiobooks/application/audiobook_mode.h"
#include "features/audiobooks/data/audiobook_api.h"
#include "features/preferences/data/player_preferences_keys.h"
#include "support/await_task.h"
#include "support/low_port_standin.h"
#include "support/root_sign_in.h"

#include <QTest>

namespace velorune::testing {

void switchPlayerModesInRootView(AppHarness& app)
{
    ProviderContainer& c = app.container;
    awaitTask(togglePlayerMode(PlayerModeSwitch{
        .available = c.read(audiobookModeAvailableProvider),
        .current = c.read(effectivePlayerModeProvider),
        .musicPlayer = c.read(playerControllerProvider.notifier()),
        .audiobookPlayer = c.read(audiobookPlayerProvider.notifier()),
        .preferences = c.read(playerPreferencesProvider.notifier()),
    }));
}

bool enterAudiobookModeInRootView(std::unique_ptr<standin::StandinServer>& server, std::unique_ptr<AppHarness>& app,
                                  QSize window)
{
    server = startLowPortStandin(standin::StandinOptions{.audiobooks = true});
    server->addUser(QStringLiteral("alice"), QStringLiteral("pw"));
    server->addUser(QStringLiteral("bob"), QStringLiteral("pw"));
    AppHarnessOptions options;
    options.windowSize = window;
    options.preferences.insert(PlayerPreferencesKeys::audiobookModeEnabled, true);
    options.preferences.insert(PlayerPreferencesKeys::glassNavigationEnabled, false);
    options.overrides.push_back(playerAudioOutputProvider.overrideWithValue(QStringLiteral("null")));
    app = std::make_unique<AppHarness>(std::move(options));
    if (!app->loadRoot() || !signInThroughLoginPage(*app, server->port(), QStringLiteral("alice"), QStringLiteral("pw"))) {
        qWarning("alice could not sign in");
        return false;
    }
    awaitTask(app->container.read(audiobookApiProvider)
                  ->saveProgress(QStringLiteral("ab-shared"), QStringLiteral("abt-shared"), 4500, 9000));
    if (!QTest::qWaitFor([&] { return app->container.read(audiobookModeAvailableProvider); }, 30000)) {
        qWarning("audiobooks are not offered");
        return false;
    }
    server->clearRequests();
    switchPlayerModesInRootView(*app);
    return true;
}

} // namespace velorune::testing
