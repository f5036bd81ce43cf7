// The "Add to playlist" sheet from the keyboard, in the running root view
// against the stand-in: it opens with its first entry focused and showing
// it, Down and Up move between the entries, Return on a playlist adds the
// track to it (the sheet had the focus on itself, and only Escape worked).

#include "features/collections/application/collections_controller.h"
#include "features/playback/application/player_controller.h"
#include "l10n/app_localizations.h"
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

// Milliseconds. The QTRY macros go on as soon as their condition holds, so the long limit costs
// time only when a step fails.
constexpr int kSheetKeysWait = 15000;

// Gives a placeholder in place of a null item, so a polled comparison can run while nothing has
// the focus, and a failure prints which item held it. An item without an object name gives an
// empty text, which differs from the placeholder.
QString sheetKeysFocusName(QQuickWindow& window)
{
    QQuickItem* focused = window.activeFocusItem();
    return focused ? focused->objectName() : QStringLiteral("<nothing>");
}

} // namespace

class PlaylistSheetKeysTest : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandinServer> m_server;
    // Declared after the server, so that it is also destroyed before it when the members go in
    // reverse order.
    std::unique_ptr<AppHarness> m_app;

private Q_SLOTS:
    // Qt Test runs this before every test function, so each one starts with its own server, user
    // and signed-in window. The server must be up first, because the sign-in needs its port.
    void init()
    {
        // The last check compares the message with its English text, so the language is fixed
        // before the app loads.
        AppLocalizations::setCurrent(AppLanguage::english);
        m_server = startLowPortStandin();
        QVERIFY(m_server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));
        // The key steps expect Road before Night in the sheet, which is the order of seeding and
        // not of the alphabet.
        QVERIFY(m_server->seedPlaylist(QStringLiteral("alice"), QStringLiteral("p-road"), QStringLiteral("Road"), {}));
        QVERIFY(m_server->seedPlaylist(QStringLiteral("alice"), QStringLiteral("p-night"), QStringLiteral("Night"), {}));
        AppHarnessOptions options;
        options.windowSize = QSize(1280, 900);
        options.overrides = {playerAudioOutputProvider.overrideWithValue(QStringLiteral("null"))};
        m_app = std::make_unique<AppHarness>(std::move(options));
        QVERIFY2(m_app->loadRoot(), qPrintable(m_app->error));
        QVERIFY(signInThroughLoginPage(*m_app, m_server->port(), QStringLiteral("alice"), QStringLiteral("pw"),
                                       kSheetKeysWait));
    }

    void cleanup()
    {
        // The app goes first, so that it is not left running against a server that is already
        // gone.
        m_app.reset();
        m_server.reset();
    }

    void theKeysChooseAPlaylist()
    {
        QQuickWindow& window = m_app->window;
        m_app->router()->go(QStringLiteral("/tracks"));
        QQuickItem* row = nullptr;
        // The assignment sits inside the polled condition: every try looks the row up again, and
        // the item found stays in the variable for the steps after it.
        QTRY_VERIFY_WITH_TIMEOUT((row = m_app->find(QStringLiteral("track_row_t1"))) != nullptr, kSheetKeysWait);
        // The playlists are known before the sheet takes them.
        QTRY_COMPARE_WITH_TIMEOUT(m_app->container.read(playlistsProvider).size(), 2, kSheetKeysWait);
        QQuickItem* menuButton = AppHarness::findIn(row, QStringLiteral("track-menu-button"), true);
        QVERIFY(menuButton);
        // Key events go to the window's active focus item, so the button needs the focus before
        // Space is sent. The Tab reason makes it count as keyboard focus.
        menuButton->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&window, Qt::Key_Space);
        QQuickItem* entry = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((entry = m_app->find(QStringLiteral("track-menu-addToPlaylist"))) != nullptr,
                                 kSheetKeysWait);
        entry->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&window, Qt::Key_Return);

        // Open, its first entry has the focus and shows it.
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("playlist-sheet-p-night")), kSheetKeysWait);
        // Polled apart from the entry above, since the entries can exist before the focus has
        // reached the first one.
        QTRY_COMPARE_WITH_TIMEOUT(sheetKeysFocusName(window), QStringLiteral("playlist-sheet-new"), kSheetKeysWait);
        // Qt Quick Controls set visualFocus when the focus came by a keyboard reason such as Tab.
        // Focus given without one would pass the name check above and still fail here.
        QVERIFY(window.activeFocusItem()->property("visualFocus").toBool());

        QTest::keyClick(&window, Qt::Key_Down);
        // A plain comparison, without polling: the focus has to have moved by the time keyClick
        // returns.
        QCOMPARE(sheetKeysFocusName(window), QStringLiteral("playlist-sheet-p-road"));
        QTest::keyClick(&window, Qt::Key_Down);
        QCOMPARE(sheetKeysFocusName(window), QStringLiteral("playlist-sheet-p-night"));
        // The last stays the last; Up goes back, Tab on as Down does.
        QTest::keyClick(&window, Qt::Key_Down);
        QCOMPARE(sheetKeysFocusName(window), QStringLiteral("playlist-sheet-p-night"));
        QTest::keyClick(&window, Qt::Key_Up);
        QCOMPARE(sheetKeysFocusName(window), QStringLiteral("playlist-sheet-p-road"));
        // Moving by arrow key has to keep the visible focus too, not just the first focus on
        // opening.
        QVERIFY(window.activeFocusItem()->property("visualFocus").toBool());
        QTest::keyClick(&window, Qt::Key_Tab);
        QCOMPARE(sheetKeysFocusName(window), QStringLiteral("playlist-sheet-p-night"));

        QTest::keyClick(&window, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->find(QStringLiteral("playlist-sheet-p-night")), kSheetKeysWait);
        // The message item may not exist yet. Until it does, the expression gives an empty text
        // and the polling goes on, where reading the property at once would go through a null
        // pointer.
        QTRY_COMPARE_WITH_TIMEOUT(m_app->find(QStringLiteral("track-workflow-message-text"))
                                      ? m_app->find(QStringLiteral("track-workflow-message-text"))->property("text").toString()
                                      : QString(),
                                  QStringLiteral("Added to playlist."), kSheetKeysWait);
    }
};

VELORUNE_TEST_CLASS(PlaylistSheetKeysTest)
#include "playlist_sheet_keys_test.moc"
