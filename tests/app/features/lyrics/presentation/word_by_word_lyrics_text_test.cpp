/*
 * Tests word-by-word lyrics from the bottom up: first the functions that turn syllables and a
 * position into colour runs or fill rectangles, then the item itself painted into an image, then
 * the item ticking in a real window. The early tests compare exact values, while the painted ones
 * count pixels by colour, so they do not depend on the font's precise shapes. Most item tests
 * start from setUpLine and then override single settings. Positions and end times reach the item
 * as microsecond counts, though the tests reason in milliseconds.
 */
#include "features/lyrics/presentation/word_by_word_lyrics_text.h"
#include "support/test_registry.h"

#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QTest>
#include <QTextLayout>

using namespace velorune;
using std::chrono::milliseconds;
using std::chrono::microseconds;

namespace {

// The three colours each live mostly in a different channel, so inkIn can tell them apart by
// simple thresholds. A new value here must still pass the matching test there, such as blue above
// 150 with red below 100 for the base.
const QColor kBase(0, 0, 255);
const QColor kHighlight(255, 0, 0);
const QColor kPlain(0, 160, 0);

LyricSyllable syllable(const QString& text, int startMs, int endMs)
{
    return {text, milliseconds(startMs), milliseconds(endMs), false};
}

// Writes each run as start+length:#aarrggbb, joined by spaces, so a failed comparison shows the
// whole result. A fully sung first character reads "0+1:#ffff0000".
QString describeRuns(const QList<LyricsColorRun>& runs)
{
    QStringList out;
    for (const LyricsColorRun& run : runs)
        out.append(QStringLiteral("%1+%2:%3").arg(run.start).arg(run.length).arg(run.color.name(QColor::HexArgb)));
    return out.join(u' ');
}

// Which of the three test colours the pixels of `area` show: the share of
// inked pixels that lean to each.
struct Ink {
    int base = 0;
    int highlight = 0;
    int plain = 0;
};

// Both bounds are inclusive, as QRect's bottom and right are the last row and column inside it.
// Pixels that are mostly transparent are skipped as glyph edges, and blends may count for no
// colour: a half-faded pixel of 127, 0, 127 passes none of the tests.
Ink inkIn(const QImage& image, const QRect& area)
{
    Ink ink;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() < 128)
                continue;
            if (c.blue() > 150 && c.red() < 100)
                ++ink.base;
            else if (c.red() > 150 && c.blue() < 100)
                ++ink.highlight;
            else if (c.green() > 100 && c.red() < 100 && c.blue() < 100)
                ++ink.plain;
        }
    }
    return ink;
}

// A line of one syllable of eight wide letters, from 0 to 800 ms.
void setUpLine(WordByWordLyricsText& text, bool withSyllables)
{
    LyricLine line{QStringLiteral("MMMMMMMM"), milliseconds(0), std::nullopt};
    if (withSyllables)
        line.syllables = QList<LyricSyllable>{syllable(QStringLiteral("MMMMMMMM"), 0, 800)};
    QFont font;
    font.setPixelSize(40);
    font.setBold(true);
    text.setFont(font);
    text.setLine(line);
    text.setEndTime(microseconds(milliseconds(800)).count());
    text.setColor(kPlain);
    text.setLyricsColor(kBase);
    text.setWordColor(kHighlight);
    text.setHorizontalAlignment(Qt::AlignLeft);
    text.setHasPreferences(true);
    text.setWordByWordEnabled(true);
    text.setSynthesizeWordTiming(true);
    text.setActive(true);
    // The size is taken from the item's own implicit size, so font and line must be set before it.
    // The text then fills the width, which lets rendering() treat a share of the image's width as
    // a share of the line.
    text.setWidth(text.implicitWidth());
    text.setHeight(text.implicitHeight());
}

// Calls paint() directly on a transparent image, so no window is needed and the pixels that become
// opaque are the text's own.
QImage paintOf(WordByWordLyricsText& text)
{
    QImage image(int(text.width()), int(text.height()), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    text.paint(&painter);
    return image;
}

} // namespace

// No state is kept between tests: each builds its own item or layout. The synthesis counter is the
// exception, being shared by the whole process.
class WordByWordLyricsTextTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void colourFadeRuns_data()
    {
        QTest::addColumn<QList<LyricSyllable>>("syllables");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("positionMs");
        QTest::addColumn<QString>("expected");

        // Three characters share 600 ms, 200 ms each. At 300 ms "a" is over, "b" (200 to 400) is
        // halfway and mixes to 7f007f, and "c" has not begun.
        QTest::newRow("three characters at half: first done, second half, third not")
            << QList<LyricSyllable>{syllable(QStringLiteral("abc"), 0, 600)} << QStringLiteral("abc") << 300
            << QStringLiteral("0+1:#ffff0000 1+1:#ff7f007f 2+1:#ff0000ff");
        // At 150 ms the second syllable is half over, so "c" (100 to 150) is done and "d" is yet
        // to start. Their runs begin at 3 and 4 because starts are indexes into the full text,
        // whose space at index 2 stays without a run.
        QTest::newRow("the space between syllables has no run of its own")
            << QList<LyricSyllable>{syllable(QStringLiteral("ab"), 0, 100), syllable(QStringLiteral("cd"), 100, 200)}
            << QStringLiteral("ab cd") << 150
            << QStringLiteral("0+1:#ffff0000 1+1:#ffff0000 3+1:#ffff0000 4+1:#ff0000ff");
        // The failed search for "zz" must not move the place where the search for "ab" begins, or
        // "ab" at index 0 would be lost too.
        QTest::newRow("a syllable missing from the text is skipped")
            << QList<LyricSyllable>{syllable(QStringLiteral("zz"), 0, 100), syllable(QStringLiteral("ab"), 100, 200)}
            << QStringLiteral("ab") << 200 << QStringLiteral("0+1:#ffff0000 1+1:#ffff0000");
        // The emoji is a surrogate pair in UTF-16, hence a run of length 2 that must not be split.
        // At half time it still has the pure base colour rather than a blend.
        QTest::newRow("a character of two code units changes colour at once")
            << QList<LyricSyllable>{syllable(QStringLiteral("a\U0001F600"), 0, 200)}
            << QStringLiteral("a\U0001F600") << 100 << QStringLiteral("0+1:#ffff0000 1+2:#ff0000ff");
        // Start and end are both 100 ms, so there is no duration to divide the elapsed time by.
        // One millisecond earlier both characters must still be unsung.
        QTest::newRow("a syllable without duration is not sung before its end")
            << QList<LyricSyllable>{syllable(QStringLiteral("ab"), 100, 100)} << QStringLiteral("ab") << 99
            << QStringLiteral("0+1:#ff0000ff 1+1:#ff0000ff");
    }

    void colourFadeRuns()
    {
        QFETCH(QList<LyricSyllable>, syllables);
        QFETCH(QString, text);
        QFETCH(int, positionMs);
        QFETCH(QString, expected);
        QCOMPARE(describeRuns(buildWordByWordColorRuns(kBase, milliseconds(positionMs), syllables, text, kHighlight)),
                 expected);
    }

    // A syllable that wraps fills all of its first line before its second.
    void wrappedSyllableFillsFirstLineFirst()
    {
        QFont font;
        font.setPixelSize(20);
        QTextLayout layout(QStringLiteral("aaaa bbbb"), font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        // Two pixels of slack let "aaaa " fit on the first line, while "bbbb" has to wrap to the
        // second.
        const qreal width = QFontMetricsF(font).horizontalAdvance(QStringLiteral("aaaa ")) + 2;
        layout.beginLayout();
        qreal y = 0;
        // createLine() returns an invalid line once the text is used up, which ends the loop.
        // Adding up the heights gives each line its own top, which the rectangles are checked
        // against below.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            line.setPosition({0, y});
            y += line.height();
        }
        layout.endLayout();
        QCOMPARE(layout.lineCount(), 2);
        // The first line holds indexes 0 to 5, its trailing space included, and the second 5 to 9.
        // The widths are measured from the layout because they depend on the installed font.
        const qreal first = layout.lineAt(0).cursorToX(5) - layout.lineAt(0).cursorToX(0);
        const qreal second = layout.lineAt(1).cursorToX(9) - layout.lineAt(1).cursorToX(5);

        // 75 % of the whole width: the first line in full and half of the second.
        WordByWordFillState fill{0, 0, 9, 0.0, 0.0};
        // Progress is a share of the width of both lines together. With widths of 60 and 40 it
        // would be (60 + 20) / 100 = 0.8, so 80 pixels are filled: all 60 of the first line and 20
        // of the second.
        fill.activeProgress = (first + second / 2) / (first + second);
        const QList<QRectF> rects = lyricsFillRects(layout, fill);
        QCOMPARE(rects.size(), 2);
        QCOMPARE(rects[0].width(), first);
        QCOMPARE(rects[0].top(), layout.lineAt(0).y());
        QVERIFY(qAbs(rects[1].width() - second / 2) < 0.01);
        QCOMPARE(rects[1].top(), layout.lineAt(1).y());

        // Completed text is covered whole, whatever the active progress.
        const QList<QRectF> done = lyricsFillRects(layout, {9, 9, 9, 0.0, 1.0});
        QCOMPARE(done.size(), 2);
        QCOMPARE(done[1].width(), second);
    }

    // What the line looks like halfway through its only syllable: its left
    // half in the word colour, its right half in the lyrics colour; or all
    // plain when word-by-word does not apply.
    void rendering_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("wordByWord");
        QTest::addColumn<bool>("synthesize");
        QTest::addColumn<bool>("syllables");
        QTest::addColumn<bool>("filled");

        QTest::newRow("colour fade") << 0 << true << true << true << true << true;
        QTest::newRow("left-to-right fill") << 1 << true << true << true << true << true;
        QTest::newRow("synthesised timing fills a plain line") << 1 << true << true << true << false << true;
        // This row and the next two each take away one condition, and any one missing is enough to
        // make the whole line plain.
        QTest::newRow("inactive line is plain") << 1 << false << true << true << true << false;
        QTest::newRow("word-by-word off is plain") << 0 << true << false << true << true << false;
        QTest::newRow("plain line without synthesis is plain") << 1 << true << true << false << false << false;
    }

    void rendering()
    {
        QFETCH(int, mode);
        QFETCH(bool, active);
        QFETCH(bool, wordByWord);
        QFETCH(bool, synthesize);
        QFETCH(bool, syllables);
        QFETCH(bool, filled);

        WordByWordLyricsText text;
        setUpLine(text, syllables);
        text.setRenderMode(mode);
        text.setSynthesizeWordTiming(synthesize);
        text.setWordByWordEnabled(wordByWord);
        text.setActive(active);
        if (!syllables) {
            // Synthesised: eight letters of one word; end the line where the word ends.
            const auto timing = text.effectiveSyllables();
            // Synthesised timing need not last the 800 ms of the real syllable, so the halfway
            // point is computed from the timing itself. Without synthesis there is no syllable to
            // halve, and the position is left alone.
            if (synthesize) {
                QVERIFY(timing && timing->size() == 1);
                text.setPosition(((timing->at(0).start + timing->at(0).end) / 2).count());
            }
        } else {
            text.setPosition(microseconds(milliseconds(400)).count());
        }
        QCOMPARE(text.wordByWord(), filled);

        const QImage image = paintOf(text);
        const int w = image.width();
        const int h = image.height();
        // The middle fifth is left out, since the colour changes there and a letter may show both
        // colours. In an image 300 wide the areas are columns 0 to 119 and 180 to 299. Subtracting
        // from w keeps the right area reaching the last column when the division rounds.
        const Ink left = inkIn(image, QRect(0, 0, w * 2 / 5, h));
        const Ink right = inkIn(image, QRect(w * 3 / 5, 0, w - w * 3 / 5, h));
        if (filled) {
            // The minimum of 20 pixels stops an empty picture from passing. The tenth leaves room
            // for stray pixels: with 500 highlighted, up to 49 base ones are accepted.
            QVERIFY2(left.highlight > 20 && left.base < left.highlight / 10,
                     qPrintable(QStringLiteral("left %1 %2").arg(left.highlight).arg(left.base)));
            QVERIFY2(right.base > 20 && right.highlight < right.base / 10,
                     qPrintable(QStringLiteral("right %1 %2").arg(right.highlight).arg(right.base)));
        } else {
            QVERIFY(left.plain > 20 && right.plain > 20);
            QCOMPARE(left.highlight + right.highlight + left.base + right.base, 0);
        }
    }

    // Only the first line and an ellipsis show of a long line limited to one.
    void longLineIsElided()
    {
        WordByWordLyricsText text;
        QFont font;
        font.setPixelSize(20);
        text.setFont(font);
        text.setLine(LyricLine{QStringLiteral("one two three four five six seven eight nine ten"), milliseconds(0),
                               std::nullopt});
        text.setWidth(120);
        // Read before the limit is set, because this is the height of the wrapped text that the
        // limited one must fall below.
        const qreal twoLines = text.implicitHeight();
        text.setMaximumLineCount(1);
        text.setElide(true);
        QVERIFY(text.implicitHeight() < twoLines);
        QVERIFY(text.implicitHeight() > 0);
    }

    // A line of millions of characters is laid out cut, and its word timing
    // is worked out once however often the position moves and it paints.
    void aLineOfMillionsOfCharactersIsCutAndTimedOnce()
    {
        QString words;
        for (int i = 0; i < 1'000'000; ++i)
            words += QStringLiteral("la ");
        WordByWordLyricsText text;
        QFont font;
        font.setPixelSize(20);
        text.setFont(font);
        text.setEndTime(microseconds(std::chrono::seconds(600)).count());
        text.setHasPreferences(true);
        text.setWordByWordEnabled(true);
        text.setSynthesizeWordTiming(true);
        text.setActive(true);
        text.setPlaying(true);
        // The counter also includes syntheses by earlier tests, so only the difference counts. It
        // is read before setLine so that this line's single synthesis falls inside that
        // difference.
        const quint64 before = LineWordTiming::synthesisCount();
        text.setLine(LyricLine{words, milliseconds(0), std::nullopt});
        QCOMPARE(text.text().size(), kMaxShownLyricLength + 1);
        text.setWidth(400);
        // At least one pixel high, since a QImage of zero height is null and cannot be painted on.
        QImage image(400, int(std::max<qreal>(text.implicitHeight(), 1)), QImage::Format_ARGB32_Premultiplied);
        // Both render modes run over the same line, 200 paints in all, and switching modes must
        // not time the line again either.
        for (int mode = 0; mode < 2; ++mode) {
            text.setRenderMode(mode);
            for (int step = 0; step < 100; ++step) {
                text.setPosition(microseconds(milliseconds(step * 300)).count());
                text.tick(1000);
                image.fill(Qt::transparent);
                QPainter painter(&image);
                text.paint(&painter);
            }
        }
        QVERIFY(text.wordByWord());
        // Shows that the loop really filled text; otherwise the low count could come from an item
        // that did no work.
        QVERIFY(text.fillState().activeTextEnd > 0);
        QCOMPARE(LineWordTiming::synthesisCount(), before + 1);
    }

    // Between the player's updates the fill moves by itself and stops at the
    // line's end; a new position before the end starts it again; a paused
    // player freezes it at the player's position.
    void tickerFollowsPlaybackWithinTheLine()
    {
        QQuickWindow window;
        window.resize(400, 100);
        WordByWordLyricsText text(window.contentItem());
        setUpLine(text, true);
        // Replaces the 800 ms from setUpLine, so the ticker has to stop at the line's end even
        // though the syllable is unfinished.
        text.setEndTime(microseconds(milliseconds(300)).count());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        text.setPlaying(true);
        QVERIFY(text.tickerRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!text.tickerRunning(), 5000);
        // Exact equality: the last tick must be clamped to the end, not overshoot it.
        QCOMPARE(text.displayedPosition(), text.endTime());

        text.setPosition(microseconds(milliseconds(100)).count());
        QVERIFY(text.tickerRunning());
        QTRY_VERIFY_WITH_TIMEOUT(text.displayedPosition() > text.position(), 5000);

        text.setPlaying(false);
        QVERIFY(!text.tickerRunning());
        // Pausing drops whatever the fill had run ahead and returns to the last position the
        // player gave, here 100 ms.
        QCOMPARE(text.displayedPosition(), text.position());

        // At or past the end nothing runs, even while playing.
        text.setPlaying(true);
        // 300 ms is exactly the end time, so the end itself already counts as past.
        text.setPosition(microseconds(milliseconds(300)).count());
        QVERIFY(!text.tickerRunning());
        QCOMPARE(text.displayedPosition(), text.position());

        // Inactive lines never tick.
        text.setPosition(0);
        // Confirms the ticker is running first, so that its stop below can only come from the line
        // turning inactive.
        QVERIFY(text.tickerRunning());
        text.setActive(false);
        QVERIFY(!text.tickerRunning());
    }
};

VELORUNE_TEST_CLASS(WordByWordLyricsTextTest)
#include "word_by_word_lyrics_text_test.moc"
