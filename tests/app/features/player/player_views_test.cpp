// The player's small views in a real QML engine: the mini player bar and the
// glass disc against a scripted player, the transport button's states, the
// artwork and its fallback, the ring's painting and the chips' rows.

#include "core/artwork/artwork_cache_providers.h"
#include "core/widgets/rounded_artwork.h"
#include "features/player/presentation/player_backdrop_surface.h"
#include "features/player/presentation/circular_progress_ring.h"
#include "features/player/presentation/mini_player_model.h"
#include "l10n/app_localizations.h"
#include "player_screens_fixture.h"
#include "support/low_port_standin.h"
#include "support/desktop_session.h"
#include "support/screen_checks.h"
#include "support/test_registry.h"

#include <QImage>
#include <QJSValue>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <cmath>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

// Milliseconds a polling check may take. Such a check ends as soon as its condition holds, so a
// generous limit costs time only when a test fails.
constexpr int kWait = 5000;

// A cover of one colour in `folder`; its path ("" when it could not be written).
QString savedCover(const QTemporaryDir& folder, const QColor& colour, int side)
{
    // The format has no alpha, so the cover is opaque. The file name is fixed: a second call with
    // the same folder replaces the first cover.
    QImage picture(side, side, QImage::Format_RGB32);
    picture.fill(colour);
    const QString path = folder.filePath(QStringLiteral("cover.png"));
    return picture.save(path) ? path : QString();
}

// Only three edges are anchored. The height remains the bar's own, and isShown relies on it to
// tell a bar from none.
const QByteArray kBarAtTheBottom = "\n"
"import QtQuick\n"
"import Velorune\n"
"Item {\n"
"    PlayerBar { objectName: \"bar\"; anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom }\n"
"}\n"
"\n";

// The bar as a detail page's layer holds it: hidden, at the width of the
// primary pages beside the side rail, until a page shows it at its own.
const QByteArray kBarInAHiddenLayer = "\n"
"import QtQuick\n"
"import Velorune\n"
"Item {\n"
"    id: host\n"
"    property bool open: false\n"
"    Item {\n"
"        width: host.open ? host.width : host.width - 237\n"
"        visible: host.open\n"
"        PlayerBar { objectName: \"bar\"; anchors.left: parent.left; anchors.right: parent.right }\n"
"    }\n"
"}\n"
"\n";

// The disc gets a place but no size, so the widths of 0 and 56 that the tests read are its own.
const QByteArray kDisc = "\n"
"import QtQuick\n"
"import Velorune\n"
"Rectangle {\n"
"    color: \"white\"\n"
"    GlassMiniPlayerDisc { objectName: \"disc\"; x: 40; y: 40 }\n"
"}\n"
"\n";

// A missing item and one collapsed to zero width or height both count as not shown, so the tests
// need not know which way a view hides itself.
bool isShown(AppHarness& harness, const QString& name)
{
    QQuickItem* item = harness.find(name);
    return item && item->width() > 0 && item->height() > 0;
}

// A press inside the item, `offset` from its top-left corner.
void clickAt(AppHarness& harness, QQuickItem* item, QPointF offset)
{
    // The click is sent in window coordinates, so the offset has to be mapped from the item to the
    // scene, and that means something only once the item is in a window.
    QTRY_VERIFY(item->window());
    const QPointF point = item->mapToScene(offset);
    QTest::mouseClick(&harness.window, Qt::LeftButton, {}, point.toPoint());
}

// The grabbed image is measured in device pixels while the point is in scene units. At a ratio of
// 2 the point (38, 13) is read from pixel (76, 26).
QColor pixelAt(QQuickWindow& window, QPointF point)
{
    const QImage image = window.grabWindow();
    const qreal ratio = image.devicePixelRatio();
    return image.pixelColor(int(point.x() * ratio), int(point.y() * ratio));
}

// Allows each channel to be off by less than 60, which absorbs smoothed edges. Pure red and pure
// blue differ by 255 in two channels, so they can't be taken for each other.
bool near(const QColor& a, const QColor& b)
{
    return qAbs(a.red() - b.red()) < 60 && qAbs(a.green() - b.green()) < 60 && qAbs(a.blue() - b.blue()) < 60;
}

} // namespace

// Each test loads the bar into a new harness and publishes states through the scripted player.
// What the bar then shows is found by object name, and what its buttons do is read from the
// player's call list or from the router.
class PlayerBarTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void showsThePlayingTrackAndDrivesThePlayer()
    {
        // Declared before the harness, so the language is set when the texts are made and is given
        // back only after the harness is gone.
        const ScopedAppLanguage english(AppLanguage::english);
        AppHarness harness(screensHarness());
        QVERIFY2(loadQml(harness, kBarAtTheBottom), qPrintable(harness.error));
        harness.router()->go(QStringLiteral("/tracks"));
        // Nothing plays: no bar.
        QVERIFY(!isShown(harness, QStringLiteral("bar")));

        auto player = scriptedPlayer(harness);
        // The bar reacts to the published state in its own time, so its appearing is polled for;
        // the texts after that can be compared at once.
        player->publish(playingState());
        QTRY_VERIFY_WITH_TIMEOUT(isShown(harness, QStringLiteral("bar")), kWait);
        QCOMPARE(textOf(harness, QStringLiteral("player-bar-title")), QStringLiteral("Blue in Green"));
        QCOMPARE(textOf(harness, QStringLiteral("player-bar-artist")), QStringLiteral("Miles Davis"));
        QCOMPARE(AppHarness::accessibleName(harness.find(QStringLiteral("player-bar-open"))),
                 QStringLiteral("Blue in Green"));

        QQuickItem* play = harness.find(QStringLiteral("player-bar-play"));
        QCOMPARE(AppHarness::accessibleName(play), QStringLiteral("Pause"));
        // The click runs the scripted pause, which publishes the paused status, and this turns the
        // label to Play. The new label has to be awaited before the second click, or that click
        // could reach a button that still pauses.
        harness.click(play);
        QTRY_COMPARE_WITH_TIMEOUT(AppHarness::accessibleName(play), QStringLiteral("Play"), kWait);
        harness.click(play);
        QTRY_COMPARE_WITH_TIMEOUT(AppHarness::accessibleName(play), QStringLiteral("Pause"), kWait);

        QQuickItem* previous = harness.find(QStringLiteral("player-bar-previous"));
        QQuickItem* next = harness.find(QStringLiteral("player-bar-next"));
        QCOMPARE(AppHarness::accessibleName(previous), QStringLiteral("Previous"));
        QCOMPARE(AppHarness::accessibleName(next), QStringLiteral("Next"));
        harness.click(next);
        harness.click(previous);
        // The whole list is compared, so a click that called the player twice, or called the wrong
        // method, fails here as well.
        QTRY_COMPARE_WITH_TIMEOUT(player->calls, (QStringList{"pause", "play", "next", "previous"}), kWait);

        // The card opens the full player over the page, once: the second
        // tap of a double-click opens nothing more.
        auto* model = harness.find(QStringLiteral("bar"))->findChild<MiniPlayerModel*>();
        // The model was looked up before this click, while the bar is still on the page; the page
        // change that follows hides the bar.
        harness.click(harness.find(QStringLiteral("player-bar-open")));
        QTRY_COMPARE_WITH_TIMEOUT(harness.location(), QStringLiteral("/player"), kWait);
        const int depth = harness.router()->depth();
        // Stands for the second tap by calling the model directly, as the bar may be gone by now.
        // With /player already open the stack must not grow, so the depth is compared with the one
        // just recorded.
        model->openPlayer();
        QCOMPARE(harness.router()->depth(), depth);
        QTRY_VERIFY_WITH_TIMEOUT(!isShown(harness, QStringLiteral("bar")), kWait);
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    void chineseTooltips()
    {
        const ScopedAppLanguage chinese(AppLanguage::chinese);
        AppHarness harness(screensHarness());
        QVERIFY2(loadQml(harness, kBarAtTheBottom), qPrintable(harness.error));
        // The published state is playing, so the button offers to pause and its Chinese label is
        // the one for Pause.
        scriptedPlayer(harness)->publish(playingState());
        QTRY_VERIFY_WITH_TIMEOUT(isShown(harness, QStringLiteral("bar")), kWait);
        QCOMPARE(AppHarness::accessibleName(harness.find(QStringLiteral("player-bar-play"))), QStringLiteral("暂停"));
        // These two stay English.
        QCOMPARE(AppHarness::accessibleName(harness.find(QStringLiteral("player-bar-next"))), QStringLiteral("Next"));
    }

    void hiddenOnThePlayerPages_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("shown");
        QTest::newRow("player") << "/player" << false;
        QTest::newRow("player's lyrics") << "/player/lyrics/t1" << false;
        // The counter-case: the same track is published on a page that does show the bar, so the
        // other rows can't pass merely because nothing plays.
        QTest::newRow("collections") << "/collections" << true;
    }

    void hiddenOnThePlayerPages()
    {
        QFETCH(QString, location);
        QFETCH(bool, shown);
        AppHarness harness(screensHarness());
        QVERIFY2(loadQml(harness, kBarAtTheBottom), qPrintable(harness.error));
        scriptedPlayer(harness)->publish(playingState());
        harness.router()->go(location);
        // The location is awaited first, so the bar is judged on the page under test and not on
        // the one before it.
        QTRY_COMPARE_WITH_TIMEOUT(harness.location(), location, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(isShown(harness, QStringLiteral("bar")), shown, kWait);
    }

    void skipButtonsFromA620PixelWindow_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("skips");
        QTest::addColumn<qreal>("margin");
        // The two widths lie on either side of the limit, one pixel apart, so a limit moved by a
        // single pixel fails one of the rows.
        QTest::newRow("619") << 619 << false << 8.0;
        QTest::newRow("620") << 620 << true << 14.0;
    }

    void skipButtonsFromA620PixelWindow()
    {
        QFETCH(int, width);
        QFETCH(bool, skips);
        QFETCH(qreal, margin);
        // The bar spans the window, so the window's width is what picks the layout.
        AppHarness harness(screensHarness({.window = QSize(width, 600)}));
        QVERIFY2(loadQml(harness, kBarAtTheBottom), qPrintable(harness.error));
        scriptedPlayer(harness)->publish(playingState());
        QTRY_VERIFY_WITH_TIMEOUT(isShown(harness, QStringLiteral("bar")), kWait);
        // Below the limit the buttons must be absent, not just disabled. The margin and the
        // artwork change at the same width: 8 and 48 at 619 pixels, 14 and 52 at 620.
        QCOMPARE(harness.find(QStringLiteral("player-bar-previous")) != nullptr, skips);
        QCOMPARE(harness.find(QStringLiteral("player-bar-next")) != nullptr, skips);
        QCOMPARE(harness.find(QStringLiteral("player-bar-card"))->x(), margin);
        QCOMPARE(harness.find(QStringLiteral("player-bar-artwork"))->width(), skips ? 52.0 : 48.0);
    }

    void loadingShowsTheSpinnerAndBlocksSkips()
    {
        AppHarness harness(screensHarness());
        QVERIFY2(loadQml(harness, kBarAtTheBottom), qPrintable(harness.error));
        PlaybackState state = playingState();
        // The status remains playing; the buffering flag alone has to bring up the spinner.
        state.isBuffering = true;
        scriptedPlayer(harness)->publish(state);
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("player-bar-loading")) != nullptr, kWait);
        // The spinner takes the place of the play button, so that one can't be found, while the
        // skip buttons keep their places and are disabled.
        QVERIFY(harness.find(QStringLiteral("player-bar-play")) == nullptr);
        QVERIFY(!harness.find(QStringLiteral("player-bar-previous"))->isEnabled());
        QVERIFY(!harness.find(QStringLiteral("player-bar-next"))->isEnabled());
        QVERIFY(harness.find(QStringLiteral("player-bar-progress"))->property("indeterminate").toBool());

        // Only the flag changes back. The play button has to return and the skips to work again
        // without a new track or status.
        state.isBuffering = false;
        scriptedPlayer(harness)->publish(state);
        QTRY_VERIFY_WITH_TIMEOUT(harness.find(QStringLiteral("player-bar-play")) != nullptr, kWait);
        QVERIFY(harness.find(QStringLiteral("player-bar-next"))->isEnabled());
    }

    // A track that loads while no page shows the bar (signing in again
    // restores the last one while the discover page shows): Qt 6.4's row
    // layout arranged the new width with the spinner it had listed and
    // never placed Play, which stayed where the bar was first made, over
    // the title.
    void aTrackLoadedWhileHiddenShowsItsControlsInPlace()
    {
        AppHarness harness(screensHarness());
        // With a host 1440 wide the layer is 1440 - 237 = 1203 wide until it opens. Opening
        // therefore changes the visibility and the width in one step, which is the case under
        // test.
        QQuickItem* host = loadQml(harness, kBarInAHiddenLayer);
        QVERIFY2(host, qPrintable(harness.error));
        auto player = scriptedPlayer(harness);
        PlaybackState state = playingState();
        state.isBuffering = true;
        player->publish(state);
        // Layouts are arranged when the window is polished. Waiting here makes the hidden bar take
        // in the spinner's state first; without it both states could be merged into one and the
        // swap of spinner and Play would never happen.
        QVERIFY(QQuickTest::qWaitForPolish(&harness.window));
        state.isBuffering = false;
        player->publish(state);
        QVERIFY(QQuickTest::qWaitForPolish(&harness.window));
        host->setProperty("open", true);
        QTRY_VERIFY_WITH_TIMEOUT(isShown(harness, QStringLiteral("bar")), kWait);
        // Opening gave the bar a new width, so its items are measured only after the layout has
        // had its turn.
        QVERIFY(QQuickTest::qWaitForPolish(&harness.window));

        QQuickItem* bar = harness.find(QStringLiteral("bar"));
        // Gives an item's rectangle in the bar's coordinates, so that items with different parents
        // can be compared. A missing item gives a null rectangle, which the loop below reports by
        // name.
        const auto span = [&](const QString& name) {
            QQuickItem* item = harness.find(name);
            return item ? item->mapRectToItem(bar, QRectF(0, 0, item->width(), item->height())) : QRectF();
        };
        const QRectF card = span(QStringLiteral("player-bar-card"));
        const QRectF title = span(QStringLiteral("player-bar-title"));
        QStringList order;
        // The right end of what has been passed so far, starting with the title. If the title ends
        // at 900 and Previous spans 910 to 950, then Play has to start at 950 or later. Overlaps
        // are collected, so a failure lists all of them and not just the first.
        qreal edge = title.right();
        for (const QString& name : {QStringLiteral("player-bar-previous"), QStringLiteral("player-bar-play"),
                                    QStringLiteral("player-bar-next")}) {
            const QRectF button = span(name);
            QVERIFY2(!button.isNull(), qPrintable(name));
            if (button.left() < edge)
                order << QStringLiteral("%1 at %2 before %3").arg(name).arg(button.left()).arg(edge);
            edge = button.right();
        }
        QVERIFY2(order.isEmpty(), qPrintable(order.join(QStringLiteral("; "))));
        // The edge is now the right end of the last button, which must not stick out of the card.
        QVERIFY2(edge <= card.right(),
                 qPrintable(QStringLiteral("the last button ends at %1, the card at %2").arg(edge).arg(card.right())));
    }

    void onlyTheProgressFollowsThePosition()
    {
        AppHarness harness(screensHarness());
        QVERIFY2(loadQml(harness, kBarAtTheBottom), qPrintable(harness.error));
        auto player = scriptedPlayer(harness);
        PlaybackState state = playingState();
        player->publish(state);
        QTRY_VERIFY_WITH_TIMEOUT(isShown(harness, QStringLiteral("bar")), kWait);
        QQuickItem* progress = harness.find(QStringLiteral("player-bar-progress"));
        // 30 s of 120 s is 0.25.
        QCOMPARE(progress->property("value").toDouble(), 0.25);

        auto* model = harness.find(QStringLiteral("bar"))->findChild<MiniPlayerModel*>();
        QVERIFY(model);
        // The spies are made after the first state has been taken in, so they count only what the
        // later states cause.
        QSignalSpy summary(model, &MiniPlayerModel::summaryChanged);
        QSignalSpy moved(model, &MiniPlayerModel::progressChanged);
        // A state published for the buffer alone, within the position's second.
        state.position = 30600ms;
        state.buffer = 50s;
        player->publish(state);
        // The exact place would be 30.6 / 120 = 0.255. While playing, the bar keeps to whole
        // seconds, so it stays at 30 / 120. There is no wait here: the model has to be up to date
        // when publish returns.
        QCOMPARE(progress->property("value").toDouble(), 0.25);
        QCOMPARE(moved.count(), 0);
        // 200 s of 120 s would be about 1.67; the progress must stop at 1.
        state.position = 200s;
        player->publish(state);
        QCOMPARE(progress->property("value").toDouble(), 1.0);
        // Without a duration there is nothing to divide by, and the progress has to be 0.
        state.duration = 0s;
        player->publish(state);
        QCOMPARE(progress->property("value").toDouble(), 0.0);
        // The two moves are 0.25 to 1 and 1 to 0. Neither touches the track or the status, so the
        // summary must not have been announced.
        QCOMPARE(moved.count(), 2);
        QCOMPARE(summary.count(), 0);
        // Paused in the same second: the place it paused at.
        state.duration = 120s;
        state.position = 60s;
        player->publish(state);
        // While playing, this position would still show as 60 / 120 = 0.5. The paused status
        // published with it must bring the exact 60.9 / 120 = 0.5075.
        state.position = 60900ms;
        state.status = PlaybackStatus::paused;
        player->publish(state);
        QCOMPARE(progress->property("value").toDouble(), 60.9 / 120);
    }

    void artworkOfTheTrackOrOfTheServer()
    {
        AppHarness harness(screensHarness());
        QVERIFY2(loadQml(harness, kBarAtTheBottom), qPrintable(harness.error));
        auto player = scriptedPlayer(harness);
        player->publish(playingState());
        QTRY_VERIFY_WITH_TIMEOUT(isShown(harness, QStringLiteral("bar")), kWait);
        QQuickItem* artwork = harness.find(QStringLiteral("player-bar-artwork"));
        // No configuration stored: the default server's artwork, asked at 128 pixels.
        QCOMPARE(artwork->property("artworkUrl").toString(), QStringLiteral("http://127.0.0.1:9/api/v1/tracks/t1/artwork"));
        // The size and the identity are properties the bar hands to its artwork, so they can be
        // read without any picture being loaded.
        QCOMPARE(artwork->property("size").toInt(), 128);
        QCOMPARE(artwork->property("identity").toString(), QStringLiteral("t1"));
        // The bar's artwork never follows playback.
        QTRY_COMPARE_WITH_TIMEOUT(artwork->scale(), 0.98, kWait);

        // The id is still t1, so the artwork address is all that differs from the state before.
        // The bar has to notice that without a change of track.
        Track withCover = sampleTrack();
        withCover.artworkUrl = QStringLiteral("http://127.0.0.1:9/covers/c1.jpg");
        player->publish(playingState(withCover));
        QTRY_COMPARE_WITH_TIMEOUT(artwork->property("artworkUrl").toString(), *withCover.artworkUrl, kWait);
    }

    void showsTheArtworkTheServerSends()
    {
        const auto standin = startLowPortStandin();
        // Declared before the harness, so the folder is removed only after the harness that caches
        // into it is gone.
        QTemporaryDir cache;
        AppHarnessOptions options = screensHarness();
        // The harness takes its options when it is built, so the address and both cache overrides
        // have to be in place before that.
        options.serverBaseUrl = standin->baseUrl();
        options.overrides.push_back(
            artworkCacheSettingsProvider.overrideWithValue(ArtworkCacheSettings{.rootDirectory = cache.path()}));
        // The same name as the signed-in user of screensHarness. With the new, empty folder above,
        // no cover from an earlier run can make the test pass.
        options.overrides.push_back(artworkCacheUserProvider.overrideWithValue(std::optional<QString>(QStringLiteral("alice"))));
        AppHarness harness(options);
        QVERIFY2(loadQml(harness, kBarAtTheBottom), qPrintable(harness.error));
        scriptedPlayer(harness)->publish(playingState(sampleTrack(QStringLiteral("t1"), QStringLiteral("Morning Light"))));
        QTRY_VERIFY_WITH_TIMEOUT(isShown(harness, QStringLiteral("bar")), kWait);
        QQuickItem* artwork = harness.find(QStringLiteral("player-bar-artwork"));
        // The stored configuration loads on its own time; the address follows it.
        QTRY_COMPARE_WITH_TIMEOUT(artwork->property("artworkUrl").toString(),
                                  standin->baseUrl() + QStringLiteral("/api/v1/tracks/t1/artwork"), kWait);
        // The right address alone proves no picture. This holds only once the cover has been
        // fetched and can be drawn.
        QTRY_VERIFY_WITH_TIMEOUT(artwork->property("showsImage").toBool(), kWait);
    }
};

// The disc is driven like the bar, by published states and recorded calls, but it has two areas to
// press: the button in its middle, and the rest of it, which opens the player.
class GlassMiniPlayerDiscTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void followsThePlayer()
    {
        const ScopedAppLanguage english(AppLanguage::english);
        AppHarness harness(screensHarness());
        QVERIFY2(loadQml(harness, kDisc), qPrintable(harness.error));
        harness.router()->go(QStringLiteral("/tracks"));
        QQuickItem* disc = harness.find(QStringLiteral("disc"), false);
        // With nothing playing the disc still exists, at zero width, so its size is read and not
        // its absence.
        QCOMPARE(disc->width(), 0.0);

        auto player = scriptedPlayer(harness);
        player->publish(playingState());
        QTRY_COMPARE_WITH_TIMEOUT(disc->width(), 56.0, kWait);
        QQuickItem* tapArea = harness.find(QStringLiteral("glass-mini-player-disc"));
        // One name carries both the title and what the button will do, so it has to follow the
        // track as well as the status.
        QCOMPARE(AppHarness::accessibleName(tapArea), QStringLiteral("Blue in Green, Pause"));
        QCOMPARE(harness.find(QStringLiteral("glass-mini-player-ring"))->property("progress").toDouble(), 0.25);

        // The scripted pause publishes the paused status, which must come back as the new ending
        // of the name.
        harness.click(harness.find(QStringLiteral("glass-mini-player-toggle-btn")));
        QTRY_COMPARE_WITH_TIMEOUT(AppHarness::accessibleName(tapArea), QStringLiteral("Blue in Green, Play"), kWait);
        QCOMPARE(player->calls, QStringList{QStringLiteral("pause")});

        // Off the button, the disc opens the player.
        clickAt(harness, tapArea, QPointF(6, 28));
        // The press at (6, 28) is halfway down the 56-pixel disc and 22 pixels left of its centre,
        // which is clear of the button.
        QTRY_COMPARE_WITH_TIMEOUT(harness.location(), QStringLiteral("/player"), kWait);
        // The list still holds just the earlier pause, so the press that opened the player did not
        // toggle it as well.
        QCOMPARE(player->calls, QStringList{QStringLiteral("pause")});
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    void loadingStillToggles()
    {
        AppHarness harness(screensHarness());
        QVERIFY2(loadQml(harness, kDisc), qPrintable(harness.error));
        auto player = scriptedPlayer(harness);
        PlaybackState state = playingState();
        // Unlike the bar, which disables its skips while buffering, the disc stays usable. The
        // status is not playing, so the press has to ask for play.
        state.status = PlaybackStatus::loading;
        player->publish(state);
        QTRY_VERIFY_WITH_TIMEOUT(isShown(harness, QStringLiteral("disc")), kWait);
        harness.click(harness.find(QStringLiteral("glass-mini-player-toggle-btn")));
        QTRY_COMPARE_WITH_TIMEOUT(player->calls, QStringList{QStringLiteral("play")}, kWait);
    }

    void audiobookModeShowsNoMusicTrack()
    {
        AppHarness harness(screensHarness({.mode = PlayerMode::audiobook}));
        QVERIFY2(loadQml(harness, kDisc), qPrintable(harness.error));
        scriptedPlayer(harness)->publish(playingState());
        // Nothing is expected to happen, so there is no condition to poll for. The short wait
        // gives a disc that wrongly reacts the time to appear before the width is read.
        QTest::qWait(50);
        QCOMPARE(harness.find(QStringLiteral("disc"), false)->width(), 0.0);
    }
};

// Checks the ring by the colours it paints at chosen angles, and by the number of times it paints.
class CircularProgressRingTest : public QObject {
    Q_OBJECT

private:
    // Turns an angle, clockwise from the top, into a window point on the ring. The centre is at 10
    // + 28 = 38 both ways; the cosine is subtracted because y grows downwards. So 0 degrees gives
    // (38, 12.9) and 90 degrees gives (63.1, 38).
    static QPointF onRing(double degreesFromTop)
    {
        // The ring of a 56-pixel item placed at (10, 10).
        const double r = 25.1;
        const double a = qDegreesToRadians(degreesFromTop);
        return {10 + 28 + r * std::sin(a), 10 + 28 - r * std::cos(a)};
    }

private Q_SLOTS:
    void paintsTheArcClockwiseFromTheTop()
    {
        AppHarness harness(screensHarness({.window = QSize(100, 100)}));
        QVERIFY2(loadQml(harness, "\n"
"import QtQuick\n"
"import Velorune\n"
"Rectangle {\n"
"    color: \"white\"\n"
"    CircularProgressRing { objectName: \"ring\"; x: 10; y: 10; width: 56; height: 56\n"
"                           trackColor: \"#0000ff\"; progressColor: \"#ff0000\"; progress: 0.25 }\n"
"}\n"
"\n"),
                 qPrintable(harness.error));
        auto* ring = qobject_cast<CircularProgressRing*>(harness.find(QStringLiteral("ring")));
        QVERIFY(ring);
        // A quarter covers 0 to 90 degrees, so 45 is in the arc and 180 is not. The point at -45
        // must show the track; it would be red if the arc ran the other way round.
        QVERIFY(near(pixelAt(harness.window, onRing(45)), Qt::red));
        QVERIFY(near(pixelAt(harness.window, onRing(180)), Qt::blue));
        QVERIFY(near(pixelAt(harness.window, onRing(-45)), Qt::blue));

        // With no progress, the point that was inside the arc has to show the track again.
        ring->setProgress(0);
        QVERIFY(near(pixelAt(harness.window, onRing(45)), Qt::blue));
        // More than 1 counts as a full ring, so both points that were blue at a quarter must now
        // be red.
        ring->setProgress(1.5);
        QVERIFY(near(pixelAt(harness.window, onRing(180)), Qt::red));
        QVERIFY(near(pixelAt(harness.window, onRing(-45)), Qt::red));

        // Unchanged values paint nothing again.
        const int painted = ring->paintCount();
        // Both setters get the value already held; the colour is the same blue as the #0000ff in
        // the QML.
        ring->setProgress(1.5);
        ring->setTrackColor(QColor(0, 0, 255));
        // Grabbing renders the window, so a repaint that was only pending would be carried out and
        // counted here.
        harness.window.grabWindow();
        QCOMPARE(ring->paintCount(), painted);
        // A real change must cost exactly one paint. It also shows that the counter moves, without
        // which the check above would prove nothing.
        ring->setProgress(0.5);
        harness.window.grabWindow();
        QCOMPARE(ring->paintCount(), painted + 1);
    }
};

// Every test builds its button from QML text with the wanted flags, then looks at the parts by
// name: face, shadow, icon and progress.
class MediaTransportButtonTest : public QObject {
    Q_OBJECT

private:
    // Returns null when the QML does not load, and callers then print the harness's error. An icon
    // size of 0 asks for the standard size.
    QQuickItem* button(AppHarness& harness, bool action, bool loading, bool primary, int iconSize)
    {
        // The presses property counts the activated signal within the QML itself, so a test can
        // read the number of presses from the item.
        const QByteArray qml = QByteArray("\n"
"import QtQuick\n"
"import Velorune\n"
"Item {\n"
"    MediaTransportButton {\n"
"        objectName: \"transport\"; x: 20; y: 20; size: 72; iconName: \"play\"; tooltip: \"Play\"\n"
"        property int presses: 0\n"
"        onActivated: presses++\n"
"        actionEnabled: ") + (action ? "true" : "false") + "; isLoading: " + (loading ? "true" : "false")
                               + "; isPrimary: " + (primary ? "true" : "false")
                               + "; iconSize: " + QByteArray::number(iconSize) + "\n    }\n}\n";
        if (!loadQml(harness, qml))
            return nullptr;
        return harness.find(QStringLiteral("transport"));
    }

private Q_SLOTS:
    void statesOfTheButton_data()
    {
        QTest::addColumn<bool>("action");
        QTest::addColumn<bool>("loading");
        QTest::addColumn<bool>("primary");
        QTest::addColumn<bool>("pressable");
        QTest::addColumn<bool>("gradient");
        // A negative opacity means that no icon is expected at all, as in the loading row, where
        // the progress indicator takes its place.
        QTest::addColumn<qreal>("iconOpacity");

        QTest::newRow("primary with an action") << true << false << true << true << true << 1.0;
        QTest::newRow("primary without an action") << false << false << true << false << false << 0.26;
        QTest::newRow("plain with an action") << true << false << false << true << false << 1.0;
        QTest::newRow("plain without an action") << false << false << false << false << false << 0.26;
        // Loading wins over the action: the button has one, yet it can't be pressed and loses its
        // gradient.
        QTest::newRow("primary loading") << true << true << true << false << false << -1.0;
    }

    void statesOfTheButton()
    {
        QFETCH(bool, action);
        QFETCH(bool, loading);
        QFETCH(bool, primary);
        QFETCH(bool, pressable);
        QFETCH(bool, gradient);
        QFETCH(qreal, iconOpacity);
        AppHarness harness(screensHarness({.window = QSize(200, 200)}));
        QQuickItem* transport = button(harness, action, loading, primary, 0);
        QVERIFY2(transport, qPrintable(harness.error));

        QObject* face = harness.find(QStringLiteral("transport-face"));
        // The face's gradient reaches C++ as a script value. It wraps an object only when a
        // gradient is set, so this tells a gradient from none.
        QCOMPARE(face->property("gradient").value<QJSValue>().isQObject(), gradient);
        // The shadow comes and goes with the gradient, so one expected value serves both.
        QCOMPARE(harness.find(QStringLiteral("transport-shadow")) != nullptr, gradient);
        QQuickItem* icon = harness.find(QStringLiteral("transport-icon"));
        QCOMPARE(icon != nullptr, iconOpacity >= 0);
        // The loading row has no icon to ask, and the comparison above has already settled that
        // this is right.
        if (icon)
            QCOMPARE(icon->opacity(), iconOpacity);
        QCOMPARE(harness.find(QStringLiteral("transport-progress")) != nullptr, loading);

        // The button is at (20, 20) and 72 wide, so 20 + 36 = 56 is its centre.
        QTest::mouseClick(&harness.window, Qt::LeftButton, {}, QPoint(56, 56));
        // Some rows expect no press and so have no event to poll for; the wait lets a wrong one
        // arrive before the count is read.
        QTest::qWait(20);
        QCOMPARE(transport->property("presses").toInt(), pressable ? 1 : 0);
    }

    void loadingIndicatorFollowsTheIconSize_data()
    {
        QTest::addColumn<int>("iconSize");
        QTest::addColumn<qreal>("side");
        // The indicator's side is 0.62 of the icon's: 38 * 0.62 = 23.56. The row with 0 uses the
        // standard icon size of 27, which gives 16.74.
        QTest::newRow("38") << 38 << 23.56;
        QTest::newRow("standard") << 0 << 0.62 * 27;
    }

    void loadingIndicatorFollowsTheIconSize()
    {
        QFETCH(int, iconSize);
        QFETCH(qreal, side);
        AppHarness harness(screensHarness({.window = QSize(200, 200)}));
        // An action and loading at once, on a plain button: loading alone has to bring up the
        // indicator.
        QVERIFY2(button(harness, true, true, false, iconSize), qPrintable(harness.error));
        QQuickItem* progress = harness.find(QStringLiteral("transport-progress"));
        QVERIFY(progress);
        QCOMPARE(progress->width(), side);
        QCOMPARE(progress->height(), side);
    }
};

// Checks when the artwork shows a picture, what stands in for one, and how its scale moves. The
// views are 96 pixels square and follow playback, unlike the artwork in the bar.
class PlayerArtworkTest : public QObject {
    Q_OBJECT

private:
    // The address is pasted between quotes in the QML text, so it must hold no quote or backslash
    // of its own. A null result means that the QML failed to load.
    QQuickItem* artwork(AppHarness& harness, const QString& url, bool localFileAllowed)
    {
        const QByteArray qml = QByteArray("\n"
"import QtQuick\n"
"import Velorune\n"
"Item {\n"
"    PlayerTrackArtwork { objectName: \"art\"; width: 96; height: 96; identity: \"t1\"; title: \"abc\"; size: 128\n"
"                         followsPlayback: true\n"
"                         artworkUrl: \"") + url.toUtf8() + "\"; localFileAllowed: " + (localFileAllowed ? "true" : "false")
                               + "\n    }\n}\n";
        if (!loadQml(harness, qml))
            return nullptr;
        return harness.find(QStringLiteral("art"));
    }

private Q_SLOTS:
    void fallbackWithoutAnImage()
    {
        AppHarness harness(screensHarness({.window = QSize(200, 200)}));
        QQuickItem* art = artwork(harness, QString(), false);
        QVERIFY2(art, qPrintable(harness.error));
        QVERIFY(!art->property("showsImage").toBool());
        // The title is "abc", so the fallback shows its first letter in upper case.
        QCOMPARE(harness.find(QStringLiteral("player-artwork-initial"), false)->property("text").toString(),
                 QStringLiteral("A"));
        // The fallback has to do without an offscreen layer too, not only the cover.
        QCOMPARE(offscreenLayers(art), 0);
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    // A cover comes with its corners rounded: the view needs no offscreen
    // layer to clip it (a row of a long list would hold one each).
    void aCoverIsRoundedWithoutALayer()
    {
        QTemporaryDir dir;
        const QString path = savedCover(dir, Qt::darkGreen, 64);
        QVERIFY(!path.isEmpty());
        AppHarness harness(screensHarness({.window = QSize(200, 200)}));
        QQuickItem* art = artwork(harness, QUrl::fromLocalFile(path).toString(), true);
        QVERIFY2(art, qPrintable(harness.error));
        QTRY_VERIFY_WITH_TIMEOUT(art->property("showsImage").toBool(), kWait);
        // The scale is still growing after the load. Waiting for its resting value keeps the
        // sampled points from shifting while the window is grabbed.
        QTRY_COMPARE_WITH_TIMEOUT(art->scale(), 0.98, kWait);
        QCOMPARE(offscreenLayers(art), 0);
        const QImage shot = harness.window.grabWindow();
        const QPointF middle = art->mapToScene(QPointF(art->width() / 2, art->height() / 2));
        // Two pixels in from both sides is within the item's square but outside its rounded
        // corner, so the cover's green must not be seen there, while the middle must have exactly
        // that green.
        const QPointF corner = art->mapToScene(QPointF(2, 2));
        QCOMPARE(QColor(shot.pixel(middle.toPoint())), QColor(Qt::darkGreen));
        QVERIFY(QColor(shot.pixel(corner.toPoint())) != QColor(Qt::darkGreen));
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }

    // Each row but the first changes one thing that must keep the picture away: the permission, a
    // host in the address, the file's existence or its content.
    void localFilesOnlyWhereTheCallerNamesThem_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("image");
        QTest::newRow("named by the caller") << "file" << true << true;
        QTest::newRow("from server data") << "file" << false << false;
        QTest::newRow("with a host") << "host" << true << false;
        QTest::newRow("missing file") << "missing" << true << false;
        QTest::newRow("not an image") << "text" << true << false;
    }

    void localFilesOnlyWhereTheCallerNamesThem()
    {
        QFETCH(QString, kind);
        QFETCH(bool, allowed);
        QFETCH(bool, image);
        QTemporaryDir dir;
        QImage picture(32, 32, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        QVERIFY(picture.save(dir.filePath(QStringLiteral("cover.png"))));
        // Text under a .png name, so that the content and not the ending decides whether there is
        // a picture.
        QFile text(dir.filePath(QStringLiteral("notes.png")));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not an image");
        text.close();
        QString url = QUrl::fromLocalFile(dir.filePath(QStringLiteral("cover.png"))).toString();
        // The host row uses the path of the cover that does exist, so the host is its only
        // difference from the row that succeeds.
        if (kind == QStringLiteral("host"))
            url = QStringLiteral("file://fileserver") + dir.filePath(QStringLiteral("cover.png"));
        else if (kind == QStringLiteral("missing"))
            url = QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.png"))).toString();
        else if (kind == QStringLiteral("text"))
            url = QUrl::fromLocalFile(dir.filePath(QStringLiteral("notes.png"))).toString();

        AppHarness harness(screensHarness({.window = QSize(200, 200)}));
        QQuickItem* art = artwork(harness, url, allowed);
        QVERIFY2(art, qPrintable(harness.error));
        if (image) {
            QTRY_VERIFY_WITH_TIMEOUT(art->property("showsImage").toBool(), kWait);
        } else {
            // A refused file announces nothing that could be polled for. The wait gives a picture
            // that wrongly loads the time to show.
            QTest::qWait(100);
            QVERIFY(!art->property("showsImage").toBool());
        }
    }

    void scaleFollowsPlayingPlayback()
    {
        AppHarness harness(screensHarness({.window = QSize(200, 200)}));
        QQuickItem* art = artwork(harness, QString(), false);
        QVERIFY2(art, qPrintable(harness.error));
        // The scale starts below its resting value and grows to 0.98, so this has to be read
        // straight after the load.
        QVERIFY(art->scale() < 0.98);
        QTRY_COMPARE_WITH_TIMEOUT(art->scale(), 0.98, kWait);
        // Only an artwork with followsPlayback set, as in the helper above, goes on to full size.
        // The one in the bar rests at 0.98 although its track plays.
        art->setProperty("isPlaying", true);
        QTRY_COMPARE_WITH_TIMEOUT(art->scale(), 1.0, kWait);
    }
};

// Measures the chips' own positions, first in a width that holds them in one row and then in one
// that does not.
class PlaybackInfoChipsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void labelsInCentredRows()
    {
        const ScopedAppLanguage english(AppLanguage::english);
        AppHarness harness(screensHarness({.window = QSize(600, 200)}));
        QVERIFY2(loadQml(harness, "\n"
"import QtQuick\n"
"import Velorune\n"
"Item {\n"
"    PlaybackInfoChips { objectName: \"chips\"; width: 600; audioFormat: \"flac\"; sampleRateHz: 44100\n"
"                        bitrateKbps: 900; cachedMilliseconds: 307000; xiaoAiActive: true; xiaoAiDeviceName: \"Kitchen\" }\n"
"}\n"
"\n"),
                 qPrintable(harness.error));
        QQuickItem* chips = harness.find(QStringLiteral("chips"));
        QList<QQuickItem*> pills;
        // The view may hold children other than chips, so they are picked by object name. The rest
        // of the test relies on their order being that of the row.
        for (QQuickItem* child : chips->childItems()) {
            if (child->objectName() == QStringLiteral("playback-info-chip"))
                pills << child;
        }
        QCOMPARE(pills.size(), 6);
        // Positions mean nothing before the rows are arranged, and a height above zero shows that
        // this has happened.
        QTRY_VERIFY_WITH_TIMEOUT(chips->height() > 0, kWait);
        // One row, centred.
        const qreal left = pills.first()->x();
        const qreal right = pills.last()->x() + pills.last()->width();
        // Compares the gap on the left with the one on the right, give or take a pixel. A row from
        // 50 to 550 leaves 50 and 600 - 550 = 50.
        QVERIFY(qAbs(left - (600 - right)) <= 1.0);
        QCOMPARE(pills.first()->y(), pills.last()->y());

        // Narrow: more rows, each centred.
        chips->setWidth(200);
        // The last chip lying lower than the first shows that the row has been broken, so the
        // positions below are the new ones.
        QTRY_VERIFY_WITH_TIMEOUT(pills.last()->y() > pills.first()->y(), kWait);
        for (QQuickItem* pill : pills) {
            QVERIFY(pill->x() >= 0);
            // A chip that is itself wider than 200 can't fit whatever the layout does; it only has
            // to start inside.
            QVERIFY(pill->x() + pill->width() <= 200 || pill->width() > 200);
        }
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }
};

// The full player's backdrop: one opaque surface of colours mixed at the
// corners of a grid must look as the page colour, the blurred picture and
// the diagonal wash drawn over each other did. On a display: the offscreen
// renderer draws no custom geometry.
class PlayerBackdropOnDisplayTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void looksAsThePictureAndWashDrawnOverThePage_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QSize>("view");
        // One view is wider than tall and the other taller than wide, because the picture is a
        // square sized by the longer side: 360 * 1.25 = 450 in the first row and 300 * 1.25 = 375
        // in the second.
        QTest::newRow("dark, wide") << true << QSize(360, 220);
        QTest::newRow("light, tall") << false << QSize(200, 300);
    }

    void looksAsThePictureAndWashDrawnOverThePage()
    {
        QFETCH(bool, dark);
        QFETCH(QSize, view);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // A cover with detail in every corner and a see-through part.
        QImage cover(64, 64, QImage::Format_ARGB32);
        // Red runs from 0 to 252 across and green from 255 to 3 down, while blue varies with both.
        // The eight columns on the left have an alpha of 90, so the page colour has to come
        // through there.
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x)
                cover.setPixelColor(x, y, QColor(x * 4, 255 - y * 4, (x * y) % 256, x < 8 ? 90 : 255));
        }
        const QString file = folder.filePath(QStringLiteral("cover.png"));
        QVERIFY(cover.save(file));
        // The reference's picture, blurred as the surface blurs its own.
        const QString blurred = folder.filePath(QStringLiteral("blurred.png"));
        QVERIFY(RoundedArtwork::blurred(file, 256, backdropBlur(QSizeF(view))).save(blurred));

        AppHarnessOptions options;
        // Twice the view's width: the surface fills the left half and the reference the right, so
        // one grab catches both in the same frame.
        options.windowSize = QSize(2 * view.width(), view.height());
        AppHarness harness(std::move(options));
        // The reference's wash is a rectangle turned so that its gradient runs from the top left
        // to the bottom right corner. At 360 by 220 the diagonal is about 422, and a width of 2 *
        // 360 * 220 / 422, about 375, just reaches the other two corners. Both sides get 4 pixels
        // more to cover the edges; the stops at 2 pixels from either end keep the colour constant
        // there, so the gradient still spans exactly the diagonal.
        const QString qml = QStringLiteral(
            "import QtQuick\nimport Velorune\n"
            "Item { id: root; property url file: \"%1\"; property url blurred: \"%5\"; property bool dark: %2\n"
            "  Binding { target: Theme; property: \"dark\"; value: root.dark }\n"
            "  PlayerBackdropSurface { objectName: \"surface\"; width: %3; height: %4; source: root.file\n"
            "    baseColor: Theme.scaffold; pictureOpacity: root.dark ? 0.42 : 0.3\n"
            "    washStartOpacity: 0.5; washEndOpacity: 0.88 }\n"
            "  Rectangle { id: drawn; x: %3; width: %3; height: %4; color: Theme.scaffold; clip: true\n"
            "    Image { objectName: \"picture\"; anchors.centerIn: parent; width: Math.max(parent.width, parent.height) * 1.25\n"
            "      height: width; source: root.blurred\n"
            "      opacity: root.dark ? 0.42 : 0.3 }\n"
            "    Rectangle { id: wash; readonly property real diagonal: Math.sqrt(drawn.width * drawn.width + drawn.height * drawn.height)\n"
            "      anchors.centerIn: parent; width: 2 * drawn.width * drawn.height / diagonal + 4; height: diagonal + 4\n"
            "      rotation: -Math.atan2(drawn.width, drawn.height) * 180 / Math.PI\n"
            "      gradient: Gradient {\n"
            "        GradientStop { position: 0.0; color: Qt.rgba(Theme.scaffold.r, Theme.scaffold.g, Theme.scaffold.b, 0.5) }\n"
            "        GradientStop { position: 2 / wash.height; color: Qt.rgba(Theme.scaffold.r, Theme.scaffold.g, Theme.scaffold.b, 0.5) }\n"
            "        GradientStop { position: 1 - 2 / wash.height; color: Qt.rgba(Theme.scaffold.r, Theme.scaffold.g, Theme.scaffold.b, 0.88) }\n"
            "        GradientStop { position: 1.0; color: Qt.rgba(Theme.scaffold.r, Theme.scaffold.g, Theme.scaffold.b, 0.88) } } } } }")
                                .arg(QUrl::fromLocalFile(file).toString(), dark ? QStringLiteral("true") : QStringLiteral("false"))
                                .arg(view.width())
                                .arg(view.height())
                                .arg(QUrl::fromLocalFile(blurred).toString());
        // The markers in the text are filled from the lowest number up, so the arguments above
        // have to stay in that order: file, dark, width, height, blurred file.
        QQuickItem* root = harness.loadQml(qml.toUtf8());
        QVERIFY2(root, qPrintable(harness.error));
        QQuickItem* surface = root->findChild<QQuickItem*>(QStringLiteral("surface"));
        QQuickItem* picture = root->findChild<QQuickItem*>(QStringLiteral("picture"));
        QVERIFY(surface && picture);
        QTRY_VERIFY_WITH_TIMEOUT(surface->property("showsImage").toBool(), kWait);
        // Status 1 is Image.Ready. Both pictures must be in before the halves are compared, or a
        // picture would be held against a bare background.
        QTRY_COMPARE_WITH_TIMEOUT(picture->property("status").toInt(), 1, kWait);

        // Samples every seventh pixel of the surface, leaving out two at each edge, and compares
        // it with the one a view's width further right. The result is the largest difference in a
        // single channel; each call grabs the window anew, so it can be polled.
        const auto largestDifference = [&] {
            const QImage shot = harness.window.grabWindow();
            int largest = 0;
            for (int y = 2; y < view.height() - 2; y += 7) {
                for (int x = 2; x < view.width() - 2; x += 7) {
                    const QColor mixed = shot.pixelColor(x, y);
                    const QColor drawn = shot.pixelColor(x + view.width(), y);
                    largest = std::max({largest, std::abs(mixed.red() - drawn.red()),
                                        std::abs(mixed.green() - drawn.green()), std::abs(mixed.blue() - drawn.blue())});
                }
            }
            return largest;
        };
        // Within a few steps of a channel: the grid's straight lines between
        // its corners against the smooth picture.
        QTRY_VERIFY2_WITH_TIMEOUT(largestDifference() <= 3, qPrintable(QString::number(largestDifference())), kWait);
        VELORUNE_VERIFY_NO_QML_WARNINGS(harness.guard);
    }
};

// Covers the mesh by its numbers and the surface's loading here, and hands the comparison of
// pixels to a run on a display.
class PlayerBackdropSurfaceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void looksAsThePictureAndWashDrawnOverThePageOnADesktop()
    {
        // The names have to match the class, its test method and the tags of its data rows, so a
        // row renamed or added there needs the same change here.
        runOnADesktop(QStringLiteral("PlayerBackdropOnDisplayTest"),
                      {QStringLiteral("looksAsThePictureAndWashDrawnOverThePage:dark, wide"),
                       QStringLiteral("looksAsThePictureAndWashDrawnOverThePage:light, tall")});
    }

    // The surface's triangles: every cell of the lattice drawn exactly once,
    // every corner inside a block within a level and a half of its own colour as the
    // block's two triangles draw it, and large blocks where the colours
    // allow them.
    void theMeshDrawsEveryCellOnceAndEveryCornerAsItsColour_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("rows");
        // An upper limit that shows how far cells were merged. Undivided, 61 by 44 cells would
        // take 61 * 44 * 2 = 5368 triangles; the bump may use 1342 and the wash just 2. For the
        // noise and the single row the limit is two for each cell, so merging isn't demanded
        // there.
        QTest::addColumn<int>("mostTriangles");
        QTest::newRow("a wash: one block") << "plane" << 61 << 44 << 2;
        QTest::newRow("a soft bump: far fewer blocks than cells") << "bump" << 61 << 44 << 61 * 44 / 2;
        QTest::newRow("noise: every cell") << "noise" << 13 << 7 << 13 * 7 * 2;
        QTest::newRow("one cell") << "noise" << 1 << 1 << 2;
        QTest::newRow("a single row") << "bump" << 40 << 1 << 80;
    }

    void theMeshDrawsEveryCellOnceAndEveryCornerAsItsColour()
    {
        QFETCH(QString, field);
        QFETCH(int, columns);
        QFETCH(int, rows);
        QFETCH(int, mostTriangles);
        // Columns and rows count cells, and there is one corner more than cells each way. With 61
        // columns a row has 62 corners, so the corner at row 2, column 5 has the index 2 * 62 + 5
        // = 129.
        const int stride = columns + 1;
        QList<QRgb> colours;
        for (int row = 0; row <= rows; ++row) {
            for (int column = 0; column <= columns; ++column) {
                if (field == QLatin1String("plane")) {
                    // Every channel changes by the same step from corner to corner, so two
                    // triangles over the whole lattice give each corner its exact colour. The
                    // values stay between 20 and 203, so none of them wraps.
                    colours.append(qRgb(20 + column * 3, 200 - row * 4, 90));
                } else if (field == QLatin1String("bump")) {
                    // A round hill in the red channel: 150 at the centre, falling off over some
                    // six cells to 30. The flat surroundings can be merged while the slope needs
                    // smaller blocks.
                    const double d = std::hypot(column - columns / 2.0, row - rows / 2.0) / 6.0;
                    colours.append(qRgb(30 + int(std::lround(120 * std::exp(-d * d))), 40, 60 + row));
                } else {
                    // The remainders make neighbouring corners jump, so that hardly anything can
                    // be drawn as one block within the tolerance.
                    colours.append(qRgb((column * 97 + row * 31) % 256, (column * 13 + row * 71) % 256, (column * row) % 256));
                }
            }
        }
        const BackdropMesh mesh = backdropMesh(colours, columns, rows);
        // Three indices for a triangle and two triangles for a block. The loop below steps by six
        // and relies on this.
        QVERIFY(mesh.triangles.size() % 6 == 0);
        QVERIFY2(mesh.triangles.size() / 3 <= mostTriangles, qPrintable(QString::number(mesh.triangles.size() / 3)));
        // Counts for each cell how many blocks cover it.
        QList<int> drawn(columns * rows, 0);
        for (qsizetype i = 0; i < mesh.triangles.size(); i += 6) {
            // A block's two triangles: top left, top right, bottom left; top right, bottom right, bottom left.
            const int topLeft = mesh.corners.at(mesh.triangles.at(i));
            // The fifth index is the bottom right, the middle corner of the second triangle. An
            // index leads to an entry of the mesh's corners, and that entry is the corner's number
            // in the lattice, from which the row and column follow.
            const int bottomRight = mesh.corners.at(mesh.triangles.at(i + 4));
            const int column0 = topLeft % stride, row0 = topLeft / stride;
            const int column1 = bottomRight % stride, row1 = bottomRight / stride;
            // A block must cover at least one cell. This also keeps the divisions by its width and
            // height below from dividing by zero.
            QVERIFY(column1 > column0 && row1 > row0);
            // Together with the next check this proves that the block is an upright rectangle
            // whose corners come in the expected order.
            QCOMPARE(mesh.corners.at(mesh.triangles.at(i + 1)), row0 * stride + column1);
            QCOMPARE(mesh.corners.at(mesh.triangles.at(i + 2)), row1 * stride + column0);
            // Cells end before the block's last corner, so both loops stop short of row1 and
            // column1. The corners further down include them.
            for (int row = row0; row < row1; ++row) {
                for (int column = column0; column < column1; ++column)
                    ++drawn[row * columns + column];
            }
            for (int row = row0; row <= row1; ++row) {
                for (int column = column0; column <= column1; ++column) {
                    // The corner's place in the block, from 0 at the left or top to 1 at the right
                    // or bottom.
                    const double u = double(column - column0) / (column1 - column0);
                    const double v = double(row - row0) / (row1 - row0);
                    const QRgb own = colours.at(row * stride + column);
                    // Red, green and blue in turn, taken from their bits of the colour; the alpha
                    // is not compared.
                    for (const int shift : {16, 8, 0}) {
                        const auto channel = [shift](QRgb colour) { return int((colour >> shift) & 0xff); };
                        const auto c = [&](int r, int k) { return double(channel(colours.at(r * stride + k))); };
                        // The colour as the triangles blend it. Up to u + v = 1 the point is in
                        // the top left one, beyond that in the other. With 10 at the top left, 30
                        // at the top right and 50 at the bottom left, u = 0.25 and v = 0.5 give 10
                        // + 5 + 20 = 35. On the shared edge both formulas agree.
                        const double shown = u + v <= 1
                            ? c(row0, column0) + u * (c(row0, column1) - c(row0, column0)) + v * (c(row1, column0) - c(row0, column0))
                            : c(row1, column1) + (1 - u) * (c(row1, column0) - c(row1, column1))
                                  + (1 - v) * (c(row0, column1) - c(row1, column1));
                        QVERIFY2(std::abs(shown - channel(own)) <= 1.5,
                                 qPrintable(QStringLiteral("corner %1,%2 of block %3,%4-%5,%6")
                                                .arg(column).arg(row).arg(column0).arg(row0).arg(column1).arg(row1)));
                    }
                }
            }
        }
        // A gap would leave a 0 and an overlap a 2, so comparing with all ones rules out both.
        QCOMPARE(drawn, QList<int>(columns * rows, 1));
    }

    // Another track's picture never shows while this one's loads; no file, no picture.
    void aNewSourceDropsThePicture()
    {
        QTemporaryDir folder;
        const QString file = savedCover(folder, Qt::red, 32);
        QVERIFY(!file.isEmpty());
        AppHarness harness{AppHarnessOptions{}};
        QQuickItem* root = harness.loadQml(
            "import QtQuick\nimport Velorune\n"
            "PlayerBackdropSurface { width: 200; height: 100; baseColor: \"black\"; pictureOpacity: 0.4 }");
        QVERIFY2(root, qPrintable(harness.error));
        // The source is set only after the surface has loaded without one, so the picture that
        // appears comes from this change.
        root->setProperty("source", QUrl::fromLocalFile(file));
        QTRY_VERIFY_WITH_TIMEOUT(root->property("showsImage").toBool(), kWait);
        root->setProperty("source", QUrl::fromLocalFile(folder.filePath(QStringLiteral("missing.png"))));
        // Checked without a wait: the old picture has to go in the setter itself and not when the
        // next read ends.
        QVERIFY(!root->property("showsImage").toBool());
        // The missing file's read ends, with nothing to show.
        QSignalSpy read(root, SIGNAL(lookChanged()));
        // The spy was made after the source was set, so it doesn't count a signal sent by the
        // setter; what is awaited is the one from the end of the read.
        QVERIFY(read.wait(kWait));
        QVERIFY(!root->property("showsImage").toBool());
        // An empty source has nothing to read, so there is no signal to wait for and the result is
        // checked at once.
        root->setProperty("source", QUrl());
        QVERIFY(!root->property("showsImage").toBool());
    }
};

#include "player_views_test.moc"
// The display test is registered by hand after these, under the same name that runOnADesktop is
// given, so the two strings have to be changed together.
VELORUNE_TEST_CLASS(PlayerBarTest)
VELORUNE_TEST_CLASS(GlassMiniPlayerDiscTest)
VELORUNE_TEST_CLASS(CircularProgressRingTest)
VELORUNE_TEST_CLASS(MediaTransportButtonTest)
VELORUNE_TEST_CLASS(PlayerArtworkTest)
VELORUNE_TEST_CLASS(PlaybackInfoChipsTest)
VELORUNE_TEST_CLASS(PlayerBackdropSurfaceTest)
static const velorune::testing::TestRegistration backdropOnDisplayRegistration(
    "PlayerBackdropOnDisplayTest", [] { return std::unique_ptr<QObject>(new PlayerBackdropOnDisplayTest); });
