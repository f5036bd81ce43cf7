// What the window draws while a track plays: the mini player's progress line
// or the glass disc's ring moves once the position reaches another second,
// in one frame; a state the player publishes for its buffer alone draws
// nothing, and neither does any move while no bar or disc shows.

#include "app/features/player/player_screens_fixture.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

constexpr int kFramesWait = 8000;
// Long enough for a frame asked for to be drawn, many times over.
constexpr int kFramesQuiet = 400;

} // namespace

class PlayingFramesTest : public QObject {
    Q_OBJECT

private:
    int m_frames = 0;

    // True once the window drew nothing for a quiet stretch (page
    // transitions, fades and arriving rows done).
    bool settled()
    {
        return QTest::qWaitFor(
            [&] {
                const int before = m_frames;
                return !QTest::qWaitFor([&] { return m_frames != before; }, kFramesQuiet);
            },
            kFramesWait);
    }

    // The frames drawn after `state` was published, once nothing more comes.
    int framesFor(ScriptedPlayer& player, const PlaybackState& state)
    {
        const int before = m_frames;
        player.publish(state);
        while (QTest::qWaitFor([&] { return m_frames > before; }, kFramesQuiet)) {
            const int drawn = m_frames;
            if (!QTest::qWaitFor([&] { return m_frames != drawn; }, kFramesQuiet))
                break;
        }
        return m_frames - before;
    }

private Q_SLOTS:
    void onlyAMovedPositionDraws_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QString>("location");
        // What shows the position there; none on the settings-like pages.
        QTest::addColumn<QString>("moving");
        QTest::newRow("tracks, bar") << QSize(1440, 900) << "/tracks" << "navigation-player-bar";
        QTest::newRow("tracks, glass") << QSize(800, 600) << "/tracks" << "glass-mini-player-disc";
        QTest::newRow("settings, wide") << QSize(1440, 900) << "/settings" << "";
        QTest::newRow("settings, glass") << QSize(800, 600) << "/settings" << "";
    }

    void onlyAMovedPositionDraws()
    {
        QFETCH(QSize, window);
        QFETCH(QString, location);
        QFETCH(QString, moving);
        AppHarness harness(screensHarness({.window = window}));
        connect(&harness.window, &QQuickWindow::frameSwapped, this, [this] { ++m_frames; });
        QVERIFY2(harness.loadRoot(), qPrintable(harness.error));
        harness.router()->go(location);
        QTRY_COMPARE_WITH_TIMEOUT(harness.location(), location, kFramesWait);
        auto player = scriptedPlayer(harness);
        // 30 s of 120.
        PlaybackState state = playingState();
        state.buffer = 40s;
        player->publish(state);
        if (!moving.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(harness.find(moving) != nullptr, kFramesWait);
        QVERIFY2(settled(), "the window kept drawing before anything moved");

        // The buffer moved on within the position's second.
        state.position = 30400ms;
        state.buffer = 41s;
        QCOMPARE(framesFor(*player, state), 0);

        // The next second: one frame where the line or the ring shows it.
        state.position = 31s;
        QCOMPARE(framesFor(*player, state), moving.isEmpty() ? 0 : 1);
        state.position = 32100ms;
        QCOMPARE(framesFor(*player, state), moving.isEmpty() ? 0 : 1);
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }
};

#include "playing_frames_test.moc"
VELORUNE_TEST_CLASS(PlayingFramesTest)
