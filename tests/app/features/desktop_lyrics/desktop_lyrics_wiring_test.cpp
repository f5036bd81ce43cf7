// The desktop lyrics controller as the application builds it: fed by the
// music player, the stored preferences and the track's lyrics offset.

#include "desktop_lyrics_fixture.h"
#include "features/lyrics/application/lyrics_offset_controller.h"
#include "features/preferences/application/player_preferences_controller.h"
#include "features/preferences/data/player_preferences_keys.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using velorune::testing::awaitTask;
using velorune::testing::playbackOf;
using velorune::testing::WiredLyricsWorld;

namespace {

constexpr int kWiringWait = 5000;

const QString kWiringPlain = QStringLiteral("[00:10.00]第一行\n[00:20.00]第二行\n[00:30.00]第三行\n");

} // namespace

class DesktopLyricsWiringTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The player's states reach the overlay: a new track loads its lyrics.
    void thePlayersStatesReachTheOverlay()
    {
        WiredLyricsWorld world;
        world.lyrics->texts.insert(QStringLiteral("a"), kWiringPlain);
        world.lyrics->texts.insert(QStringLiteral("b"), QStringLiteral("[00:01.00]乙"));
        world.loadPreferences();
        awaitTask(world.controller()->enable());

        world.player->publish(playbackOf(QStringLiteral("a"), 21000, PlaybackStatus::paused));
        QTRY_COMPARE_WITH_TIMEOUT(world.overlay->shownText, QStringLiteral("第二行"), kWiringWait);
        world.player->publish(playbackOf(QStringLiteral("b"), 2000, PlaybackStatus::paused));
        QTRY_COMPARE_WITH_TIMEOUT(world.overlay->shownText, QStringLiteral("乙"), kWiringWait);
        world.player->publish(playbackOf(QStringLiteral("b"), 2000, PlaybackStatus::stopped));
        QTRY_VERIFY_WITH_TIMEOUT(!world.overlay->visible, kWiringWait);
    }

    // The in-app sweep fill also turns on desktop word frames; a colour fade does not.
    void wordFramesFollowThePreferences_data()
    {
        QTest::addColumn<bool>("desktopWordByWord");
        QTest::addColumn<bool>("wordByWord");
        QTest::addColumn<QString>("renderMode");
        QTest::addColumn<bool>("frames");

        QTest::newRow("desktop word frames on") << true << false << "colorFade" << true;
        QTest::newRow("in-app sweep fill") << false << true << "leftToRightFill" << true;
        QTest::newRow("in-app colour fade") << false << true << "colorFade" << false;
        QTest::newRow("all off") << false << false << "leftToRightFill" << false;
    }

    void wordFramesFollowThePreferences()
    {
        QFETCH(bool, desktopWordByWord);
        QFETCH(bool, wordByWord);
        QFETCH(QString, renderMode);
        QFETCH(bool, frames);
        WiredLyricsWorld world({{PlayerPreferencesKeys::desktopWordByWordEnabled, desktopWordByWord},
                                {PlayerPreferencesKeys::wordByWordEnabled, wordByWord},
                                {PlayerPreferencesKeys::wordByWordRenderMode, renderMode}});
        world.lyrics->texts.insert(QStringLiteral("a"), kWiringPlain);
        world.loadPreferences();
        world.player->publish(playbackOf(QStringLiteral("a"), 10200, PlaybackStatus::paused));
        awaitTask(world.controller()->enable());
        QTRY_VERIFY_WITH_TIMEOUT(world.overlay->visible, kWiringWait);
        QCOMPARE(!world.overlay->frames.isEmpty(), frames);
        if (frames)
            QCOMPARE(world.overlay->frames.constLast().leftToRightFill, renderMode == QLatin1String("leftToRightFill"));
    }

    // Switching on asks for the default place only when the user wants it.
    void resetOnOpenDecidesThePlace_data()
    {
        QTest::addColumn<bool>("resetOnOpen");
        QTest::newRow("reset on open") << true;
        QTest::newRow("keep the place") << false;
    }

    void resetOnOpenDecidesThePlace()
    {
        QFETCH(bool, resetOnOpen);
        WiredLyricsWorld world({{PlayerPreferencesKeys::resetPositionOnOpen, resetOnOpen}});
        awaitTask(world.controller()->enable());
        QCOMPARE(world.overlay->calls.first(),
                 resetOnOpen ? QStringLiteral("configure reset=true") : QStringLiteral("configure reset=false"));
        QVERIFY(world.state().enabled);
    }

    // The host's overlay starts unlocked: a stored lock is sent once the
    // preferences are read, and each change after.
    void theStoredLockReachesTheOverlay()
    {
        WiredLyricsWorld world({{PlayerPreferencesKeys::desktopLyricsPositionLocked, true}});
        world.loadPreferences();
        QTRY_COMPARE_WITH_TIMEOUT(world.overlay->calls, QStringList{"setLocked true"}, kWiringWait);
        QVERIFY(world.overlay->locked);
        const auto preferences = world.container->read(playerPreferencesProvider.notifier());
        awaitTask(preferences->setDesktopLyricsPositionLocked(false));
        QTRY_VERIFY_WITH_TIMEOUT(!world.overlay->locked, kWiringWait);
        QCOMPARE(world.overlay->callsStartingWith(QStringLiteral("setLocked")).size(), 2);
    }

    // A new offset for the playing track moves the line at once.
    void anOffsetChangeMovesTheLine()
    {
        WiredLyricsWorld world;
        world.lyrics->texts.insert(QStringLiteral("a"), kWiringPlain);
        world.loadPreferences();
        world.player->publish(playbackOf(QStringLiteral("a"), 19000, PlaybackStatus::paused));
        awaitTask(world.controller()->enable());
        QTRY_COMPARE_WITH_TIMEOUT(world.overlay->shownText, QStringLiteral("第一行"), kWiringWait);
        // Positive: lyrics earlier, so 19 s plays the line stamped 20 s.
        const auto offset = world.container->read(lyricsOffsetProvider(QStringLiteral("a")).notifier());
        awaitTask(offset->setOffset(std::chrono::seconds(2)));
        QTRY_COMPARE_WITH_TIMEOUT(world.overlay->shownText, QStringLiteral("第二行"), kWiringWait);
    }
};

#include "desktop_lyrics_wiring_test.moc"
VELORUNE_TEST_CLASS(DesktopLyricsWiringTest)
