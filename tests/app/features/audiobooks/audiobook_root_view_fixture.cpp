#include "audiobook_root_view_fixture.h"

#include "audiobook_player_fixture.h"

#include "features/audiobooks/application/audiobook_mode.h"
#include "features/audiobooks/data/audiobook_api.h"
#include "support/await_task.h"
#include "support/low_port_standin.h"
#include "support/root_sign_in.h"

#include <QTest>

namespace velorune::testing {

void switchPlayerModesInRootView(AppHarness& app)
{
    switchPlayerModes(app.container);
}

bool enterAudiobookModeInRootView(std::unique_ptr<standin::StandinServer>& server, std::unique_ptr<AppHarness>& app,
                                  QSize window, std::vector<Override> more)
{
    // The server and the app go to the caller's pointers at once, so both stay alive there even
    // when a later step returns false.
    server = startLowPortStandin(standin::StandinOptions{.audiobooks = true});
    server->addUser(QStringLiteral("alice"), QStringLiteral("pw"));
    server->addUser(QStringLiteral("bob"), QStringLiteral("pw"));
    AppHarnessOptions options = audiobookRootViewOptions(window);
    for (Override& extra : more)
        options.overrides.push_back(std::move(extra));
    app = std::make_unique<AppHarness>(std::move(options));
    if (!app->loadRoot() || !signInThroughLoginPage(*app, server->port(), QStringLiteral("alice"), QStringLiteral("pw"))) {
        qWarning("alice could not sign in");
        return false;
    }
    if (!QTest::qWaitFor([&] { return app->container.read(audiobookModeAvailableProvider); }, 30000)) {
        qWarning("audiobooks are not offered");
        return false;
    }
    // The restore begun when audiobooks were offered has read the list
    // without this progress; the mode switch's own must not share it.
    settleAudiobookRestore(app->container);
    awaitTask(app->container.read(audiobookApiProvider)
                  ->saveProgress(kModeBook, kModeTrack, 4500, 9000));
    // Drops the requests of the sign-in and the save, so a test finds those made from the switch
    // on.
    server->clearRequests();
    switchPlayerModesInRootView(*app);
    return true;
}

} // namespace velorune::testing
