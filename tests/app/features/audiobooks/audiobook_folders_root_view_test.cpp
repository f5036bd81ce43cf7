// The audiobook folder browser in the running root view against the
// stand-in on 127.0.0.1, in audiobook mode: the libraries, a library's
// folder, its books; the trail and the back requests of folder browsing
// lead back up; a book opens its page.

#include "features/audiobooks/application/audiobook_mode.h"
#include "core/routing/folders_back_channel.h"
#include "features/playback/application/player_controller.h"
#include "features/preferences/data/player_preferences_keys.h"
#include "standin-server/standin_server.h"
#include "support/app_harness.h"
#include "support/low_port_standin.h"
#include "support/root_sign_in.h"
#include "support/test_registry.h"

#include <QQuickItem>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

// Upper bound in milliseconds, so 30 s, for the sign-in and the waits below. A wait ends as soon
// as its condition holds, so a passing run does not spend it.
constexpr int kFoldersWait = 30000;

} // namespace

class AudiobookFoldersRootViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandinServer> m_server;
    // Declared after the server, so that it is destroyed first even where cleanup() has not run.
    std::unique_ptr<AppHarness> m_app;

    QQuickItem* waitFor(const QString& name)
    {
        // Polls while events are processed, since the pages fill in only after the server has
        // answered. On a timeout it gives null and does not fail the test itself.
        if (!QTest::qWaitFor([&] { return m_app->find(name) != nullptr; }, kFoldersWait))
            return nullptr;
        return m_app->find(name);
    }

private Q_SLOTS:
    void cleanup()
    {
        // The app goes before the server it talks to.
        m_app.reset();
        m_server.reset();
    }

    void foldersLeadDownAndBack()
    {
        m_server = startLowPortStandin(standin::StandinOptions{.audiobooks = true});
        QVERIFY(m_server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));
        AppHarnessOptions options;
        // These three make audiobook mode the stored mode with folder browsing on. The mode comes
        // into force only once the server's status is known as well, which is waited for after the
        // sign-in.
        options.preferences.insert(PlayerPreferencesKeys::audiobookModeEnabled, true);
        options.preferences.insert(PlayerPreferencesKeys::foldersBrowseEnabled, true);
        options.preferences.insert(PlayerPreferencesKeys::playerMode, QStringLiteral("audiobook"));
        options.overrides.push_back(playerAudioOutputProvider.overrideWithValue(QStringLiteral("null")));
        options.windowSize = QSize(1280, 900);
        m_app = std::make_unique<AppHarness>(std::move(options));
        QVERIFY2(m_app->loadRoot(), qPrintable(m_app->error));
        QVERIFY(signInThroughLoginPage(*m_app, m_server->port(), QStringLiteral("alice"), QStringLiteral("pw"),
                                       kFoldersWait));
        // Until the server has answered, the mode in force is music even with audiobooks stored,
        // so the route is opened only after this.
        QVERIFY(QTest::qWaitFor([&] { return m_app->container.read(audiobookModeAvailableProvider); }, kFoldersWait));
        m_app->router()->go(QStringLiteral("/folders"));
        QQuickItem* library = waitFor(QStringLiteral("audiobook-library-row-0"));
        QVERIFY(library);
        // The row can be found while the page transition still runs; the click waits until it
        // stands at its final place.
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->pageTransitionRunning(), kFoldersWait);
        QVERIFY(AppHarness::accessibleName(library).contains(QStringLiteral("本有声书")));

        m_app->click(library);
        QQuickItem* folder = waitFor(QStringLiteral("audiobook-folder-books"));
        QVERIFY(folder);
        FoldersBackChannel& channel = FoldersBackChannel::instance();
        // The page claims back requests some time after the library opens, not within the click,
        // hence the wait.
        QTRY_VERIFY_WITH_TIMEOUT(channel.canHandleBack(), kFoldersWait);
        m_app->click(folder);
        QVERIFY(waitFor(QStringLiteral("audiobook-book-ab-shared")));
        // Crumb 0 is the list of libraries, 1 the library and 2 the first folder below it, here
        // "books".
        QVERIFY(waitFor(QStringLiteral("audiobook-crumb-2")));
        QCOMPARE(m_app->find(QStringLiteral("audiobook-crumb-2"))->property("text").toString(), QStringLiteral("books"));

        // The library's crumb leads to its root; a back request to the list.
        m_app->click(m_app->find(QStringLiteral("audiobook-crumb-1")));
        QVERIFY(waitFor(QStringLiteral("audiobook-folder-books")));
        // From the library's root one request is enough to reach the list. There nothing is left
        // to go back to, and the claim on back requests is dropped.
        channel.requestBack();
        QVERIFY(waitFor(QStringLiteral("audiobook-library-row-0")));
        QTRY_VERIFY_WITH_TIMEOUT(!channel.canHandleBack(), kFoldersWait);

        // Down again and into a book.
        m_app->click(m_app->find(QStringLiteral("audiobook-library-row-0")));
        m_app->click(waitFor(QStringLiteral("audiobook-folder-books")));
        QQuickItem* book = waitFor(QStringLiteral("audiobook-book-ab-shared"));
        QVERIFY(book);
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->pageTransitionRunning(), kFoldersWait);
        m_app->click(book);
        // The route ends in the book's id, the same id that names its cell in the grid.
        QTRY_COMPARE_WITH_TIMEOUT(m_app->location(), QStringLiteral("/audiobooks/books/ab-shared"), kFoldersWait);
    }
};

VELORUNE_TEST_CLASS(AudiobookFoldersRootViewTest)
#include "audiobook_folders_root_view_test.moc"
