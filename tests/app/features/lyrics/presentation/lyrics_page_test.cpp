/*
 * Drives the lyrics page over a LyricsWorld and checks which view it picks for the lyrics, which
 * track it shows, its offset sheet and the screen wake lock. A test sets lyrics, and the player
 * where it matters, opens the page, then changes the world or clicks and waits for the page to
 * catch up. Lyrics are set before the page opens, since a track without an entry fails to load.
 * The offset label is checked on its own, without a world.
 */
#include "features/lyrics/presentation/lyrics_page_model.h"
#include "lyrics_views_fixture.h"
#include "support/test_registry.h"

#include <QQmlProperty>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using std::chrono::milliseconds;

namespace {

// An item that is not there yet gives an empty text, so a waiting comparison with real text goes
// on polling until the item appears.
QString textOf(LyricsWorld& world, const QString& objectName)
{
    QQuickItem* item = world.harness->find(objectName);
    return item ? item->property("text").toString() : QString();
}

// Asks the page's model, not its rows, so the answer does not depend on lyrics having loaded.
// Without a page or model, the marker returned matches no track id used here and shows up in the
// failure message.
QString shownTrackOf(LyricsWorld& world)
{
    QQuickItem* page = world.harness->find(QStringLiteral("lyrics-page"));
    auto* model = page ? page->findChild<LyricsPageModel*>() : nullptr;
    return model ? model->shownTrackId() : QStringLiteral("<no page>");
}

} // namespace

class LyricsPageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What the page shows for the lyrics it gets.
    void content_data()
    {
        QTest::addColumn<QString>("lyrics");
        QTest::addColumn<QString>("shown");

        // The entry exists, so this loads as empty lyrics and not as a failure.
        QTest::newRow("empty text") << QString() << QStringLiteral("lyrics-empty");
        QTest::newRow("only metadata tags") << QStringLiteral("[ti:Song]\n[ar:Someone]\n")
                                            << QStringLiteral("lyrics-empty");
        QTest::newRow("no time stamps") << QStringLiteral("first line\nsecond line\n")
                                        << QStringLiteral("lyrics-untimed");
        QTest::newRow("timed") << lrc({{1000, QStringLiteral("one")}, {2000, QStringLiteral("two")}})
                               << QStringLiteral("timed-lyrics-list");
        // A marker, not lyrics: content() sets no entry for it, and the fixture then throws an
        // ApiError with status 503.
        QTest::newRow("lyrics fail to load") << QStringLiteral("<fail>") << QStringLiteral("async-value-error");
    }

    void content()
    {
        QFETCH(QString, lyrics);
        QFETCH(QString, shown);

        LyricsWorld world;
        if (lyrics != QLatin1String("<fail>"))
            world.setLyrics(QStringLiteral("t1"), lyrics);
        QVERIFY2(world.openPage(QStringLiteral("t1"), false), qPrintable(world.harness->error));

        // Waiting for the expected view first gives the checks below their meaning: while lyrics
        // are still loading, the other views could be missing just because nothing has arrived.
        QTRY_VERIFY(world.harness->find(shown));
        for (const QString& other : {QStringLiteral("lyrics-empty"), QStringLiteral("lyrics-untimed"),
                                     QStringLiteral("timed-lyrics-list"), QStringLiteral("async-value-error")}) {
            if (other != shown)
                QVERIFY2(!world.harness->find(other), qPrintable(other));
        }
        if (shown == QLatin1String("lyrics-untimed")) {
            QCOMPARE(textOf(world, QStringLiteral("lyrics-untimed-text")), QStringLiteral("first line\nsecond line"));
            QVERIFY(textOf(world, QStringLiteral("lyrics-untimed-notice")).contains(QStringLiteral("no time markers")));
        }
        if (shown == QLatin1String("lyrics-empty"))
            QCOMPARE(textOf(world, QStringLiteral("empty-state-title")), QStringLiteral("No lyrics"));
        // The offset controls stay reachable when the lyrics fail to load.
        if (shown == QLatin1String("async-value-error"))
            QVERIFY(world.harness->find(QStringLiteral("open-lyrics-offset-controls")));
    }

    // Under the player the page moves on with playback; from the library it
    // stays with its track.
    void shownTrack_data()
    {
        QTest::addColumn<bool>("follow");
        QTest::addColumn<QString>("afterNext");

        QTest::newRow("follows the current track") << true << QStringLiteral("t2");
        QTest::newRow("library page keeps its track") << false << QStringLiteral("t1");
    }

    void shownTrack()
    {
        QFETCH(bool, follow);
        QFETCH(QString, afterNext);

        LyricsWorld world;
        // Both tracks have their only line at 0 ms, so row 0 exists for either and its text tells
        // whose lyrics are shown.
        world.setLyrics(QStringLiteral("t1"), lrc({{0, QStringLiteral("first song")}}));
        world.setLyrics(QStringLiteral("t2"), lrc({{0, QStringLiteral("second song")}}));
        world.play(QStringLiteral("t1"), milliseconds(100));
        QVERIFY2(world.openPage(QStringLiteral("t1"), follow), qPrintable(world.harness->error));
        QTRY_COMPARE(world.harness->accessibleName(world.harness->find(QStringLiteral("timed-lyric-0"))),
                     QStringLiteral("first song"));

        world.play(QStringLiteral("t2"), milliseconds(100));
        // Not waited for: the model must have switched, or stayed, by the time play() returns. The
        // row's text is waited for, because the lyrics of t2 may still have to load.
        QCOMPARE(shownTrackOf(world), afterNext);
        const QString expected = afterNext == QLatin1String("t2") ? QStringLiteral("second song")
                                                                  : QStringLiteral("first song");
        QTRY_COMPARE(world.harness->accessibleName(world.harness->find(QStringLiteral("timed-lyric-0"))), expected);
    }

    void offsetLabel_data()
    {
        QTest::addColumn<int>("offsetMs");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("expected");

        // A positive offset shows lyrics earlier, a negative one later, and zero has no sign;
        // -1500 ms reads as -1.5 s.
        QTest::newRow("in sync") << 0 << false << QStringLiteral("0.0 s · in sync");
        QTest::newRow("delayed") << -1500 << false << QStringLiteral("-1.5 s · lyrics delayed");
        QTest::newRow("earlier") << 2000 << false << QStringLiteral("+2.0 s · lyrics earlier");
        QTest::newRow("Chinese earlier") << 500 << true << QStringLiteral("+0.5 秒 · 歌词提前");
        QTest::newRow("Chinese in sync") << 0 << true << QStringLiteral("0.0 秒 · 同步");
    }

    void offsetLabel()
    {
        QFETCH(int, offsetMs);
        QFETCH(bool, chinese);
        QFETCH(QString, expected);
        QCOMPARE(lyricsOffsetLabel(milliseconds(offsetMs),
                                   AppLocalizations::forLanguage(chinese ? AppLanguage::chinese : AppLanguage::english)),
                 expected);
    }

    // The buttons move the offset by half a second, the highlight follows,
    // and the sheet keeps editing the track it was opened for.
    void offsetControls()
    {
        LyricsWorld world;
        world.setLyrics(QStringLiteral("t1"), lrc({{0, QStringLiteral("zero")}, {10000, QStringLiteral("ten")}}));
        world.setLyrics(QStringLiteral("t2"), lrc({{0, QStringLiteral("other")}}));
        // The line at 10 s is 800 ms away: one step gives 9.2 + 0.5 = 9.7 s, still short, and the
        // second gives 10.2 s, which makes it active.
        world.play(QStringLiteral("t1"), milliseconds(9200));
        QVERIFY2(world.openPage(QStringLiteral("t1"), true), qPrintable(world.harness->error));
        QTRY_VERIFY(world.harness->find(QStringLiteral("timed-lyric-1")));
        // Kept and read again after the clicks, so the row item must survive a change of offset.
        QQuickItem* ten = world.harness->find(QStringLiteral("timed-lyric-1"));
        QCOMPARE(ten->property("active").toBool(), false);

        world.harness->click(world.harness->find(QStringLiteral("open-lyrics-offset-controls")));
        QTRY_COMPARE(textOf(world, QStringLiteral("lyrics-offset-value")), QStringLiteral("0.0 s · in sync"));
        QQuickItem* increase = world.harness->find(QStringLiteral("increase-lyrics-offset"));
        QTRY_VERIFY(increase->isEnabled());
        QCOMPARE(world.harness->accessibleName(increase), QStringLiteral("Show lyrics 0.5 seconds earlier"));
        world.harness->click(increase);
        // Each step is seen in the label before the next click, so the second one starts from +0.5
        // s.
        QTRY_COMPARE(textOf(world, QStringLiteral("lyrics-offset-value")), QStringLiteral("+0.5 s · lyrics earlier"));
        world.harness->click(increase);
        QTRY_COMPARE(textOf(world, QStringLiteral("lyrics-offset-value")), QStringLiteral("+1.0 s · lyrics earlier"));
        QTRY_COMPARE(ten->property("active").toBool(), true);
        QTRY_COMPARE(world.storedOffset(QStringLiteral("t1")), std::chrono::microseconds(milliseconds(1000)));

        // Playback moves on while the sheet is open: it still edits t1.
        world.play(QStringLiteral("t2"), milliseconds(0));
        world.harness->click(world.harness->find(QStringLiteral("decrease-lyrics-offset")));
        QTRY_COMPARE(textOf(world, QStringLiteral("lyrics-offset-value")), QStringLiteral("+0.5 s · lyrics earlier"));
        QTRY_COMPARE(world.storedOffset(QStringLiteral("t1")), std::chrono::microseconds(milliseconds(500)));
        // Read without waiting: storedOffset() gives -1 µs while there is no value, so t2's offset
        // has to be loaded by now as well as zero.
        QCOMPARE(world.storedOffset(QStringLiteral("t2")), std::chrono::microseconds(0));

        world.harness->click(world.harness->find(QStringLiteral("close-lyrics-offset-controls")));
        QTRY_VERIFY(!world.harness->find(QStringLiteral("lyrics-offset-value")));
    }

    // The screen stays on while the page is shown and the preference asks;
    // switching the preference off or leaving the page lets it sleep.
    void keepsScreenAwake()
    {
        LyricsSwitches switches;
        switches.keepAwake = true;
        LyricsWorld world(switches);
        world.setLyrics(QStringLiteral("t1"), QStringLiteral("words\n"));
        QVERIFY2(world.openPage(QStringLiteral("t1"), false), qPrintable(world.harness->error));
        QVERIFY(world.wakeLock->enabled);

        world.setKeepAwake(false);
        QTRY_VERIFY(!world.wakeLock->enabled);
        world.setKeepAwake(true);
        QTRY_VERIFY(world.wakeLock->enabled);

        // Destroys the page. The world still holds the wake lock, so it can be read afterwards,
        // and it must be off at once, with no waiting.
        world.harness->root.reset();
        QVERIFY(!world.wakeLock->enabled);
        // The fixture records each setEnabled() call, so a repeated value would lengthen the list
        // and fail here.
        QCOMPARE(world.wakeLock->changes, (QList<bool>{true, false, true, false}));
    }
};

VELORUNE_TEST_CLASS(LyricsPageTest)
#include "lyrics_page_test.moc"
