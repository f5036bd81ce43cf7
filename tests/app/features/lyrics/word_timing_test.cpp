// Word timing made up for plain timed lines, and the word-by-word fill state.

#include "core/util/media_time.h"
#include "features/lyrics/domain/word_timing.h"
#include "lyrics_test_support.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;
using std::chrono::microseconds;

// Each test hands a lyric line or a list of syllables to the timing code and compares the times or
// text ranges that come back. WordTimingSynthesizer turns a line's text, start and end into
// syllables; wordByWordFillState maps a position onto such syllables as text ranges and fractions
// of the line. LineWordTiming joins the two and keeps the result, while shownLyricLine shortens a
// line and its syllables together. Expected times are written in milliseconds and handed over in
// microseconds. The metatype declaration lets a fill state travel through a QTest data column and
// QFETCH.
Q_DECLARE_METATYPE(velorune::WordByWordFillState)

namespace {

// Takes milliseconds to keep the tables readable and scales them by 1000, so 1500 becomes
// 1,500,000 microseconds. Nothing orders start and end here, which the row with an end before its
// start relies on.
LyricSyllable syllable(const QString& text, qint64 startMs, qint64 endMs)
{
    return LyricSyllable{text, microseconds(startMs * 1000), microseconds(endMs * 1000)};
}

} // namespace

// QTest pairs slots by name: the rows built in a slot ending in _data feed the slot without that
// ending, once per row. Q_OBJECT in a .cpp file needs the .moc include below the class, or the
// slots have no meta-object to be found through.
class WordTimingTest : public QObject {
    Q_OBJECT

private slots:
    void synthesize_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("startMs");
        QTest::addColumn<qint64>("endMs");
        QTest::addColumn<QString>("syllables");

        const QString three = QString::fromUtf8("你好吗");
        // An ideograph takes 400 ms when there is room: three need 1200 ms of the 10 s available,
        // and the rest of the line stays without a word.
        QTest::newRow("three ideographs, room enough")
            << three << qint64(10000) << qint64(20000)
            << QString::fromUtf8("你@10000-10400 好@10400-10800 吗@10800-11200");
        // Here the raw 1200 ms exceed the 600 ms available, so each duration is halved from 400 to
        // 200 ms. Durations shrink to fit but, as the row above shows, are not stretched to fill.
        QTest::newRow("three ideographs squeezed to 600 ms")
            << three << qint64(10000) << qint64(10600)
            << QString::fromUtf8("你@10000-10200 好@10200-10400 吗@10400-10600");
        // An end that is not after the start gives no span to squeeze into; scaling by it would
        // make durations zero or negative, so the raw 400 ms stay.
        QTest::newRow("end at the start keeps the raw duration")
            << three << qint64(10000) << qint64(10000)
            << QString::fromUtf8("你@10000-10400 好@10400-10800 吗@10800-11200");
        QTest::newRow("end before the start keeps the raw duration")
            << three << qint64(10000) << qint64(5000)
            << QString::fromUtf8("你@10000-10400 好@10400-10800 吗@10800-11200");
        // "Hello" counts as two syllables and "world" as one, hence 800 and 400 ms. The two spaces
        // in the expected text are the separator between entries and the space that belongs to "
        // world".
        QTest::newRow("space glued in front of the next word")
            << "Hello world" << qint64(0) << qint64(60000) << "Hello@0-800  world@800-1200";
        // A run of digits is one unit but lasts longer than one word syllable: 1120 ms for "2024",
        // against 140 ms for the lone mark.
        QTest::newRow("digit run and a lone mark")
            << "2024!" << qint64(0) << qint64(60000) << "2024@0-1120 !@1120-1260";
        QTest::newRow("trailing space stays with the last unit")
            << " go  " << qint64(0) << qint64(60000) << " go  @0-400";
        // Three raw units of 400 ms squeezed into 1000 ms get 333 ms each. The last one takes the
        // line's end instead of 999, so the words cover the whole line.
        QTest::newRow("last unit absorbs the rounding")
            << "a b c" << qint64(0) << qint64(1000) << "a@0-333  b@333-666  c@666-1000";
        // Ten ideographs and a mark need 4140 ms raw. In 16 ms an ideograph's share is about 1.5
        // ms, shown as 2, so the tenth ends at 20. The mark starts there and still takes the
        // line's end, 16, so callers can meet an end before its start.
        QTest::newRow("squeezed to a few ms, ends may fall before starts")
            << QString::fromUtf8("一二三四五六七八九十。") << qint64(0) << qint64(16)
            << QString::fromUtf8("一@0-2 二@2-4 三@4-6 四@6-8 五@8-10 六@10-12 七@12-14 八@14-16 九@16-18 十@18-20 。@20-16");
    }

    void synthesize()
    {
        QFETCH(QString, text);
        QFETCH(qint64, startMs);
        QFETCH(qint64, endMs);
        QFETCH(QString, syllables);
        const LyricLine line{text, microseconds(startMs * 1000), std::nullopt};
        // A syllable's text keeps the white space in front of it: "a@0-1  b@1-2"
        // is "a" and " b".
        QCOMPARE(describeSyllables(WordTimingSynthesizer::synthesize(line, microseconds(endMs * 1000))), syllables);
    }

    // A stamp at the parser's ceiling: the last cue's end (4 s later) and the
    // synthesised words after it stay ordered, nothing wraps around.
    void theLatestStampStillTimesItsWords()
    {
        // The parser holds every stamp at this ceiling (parsed_lyrics_test).
        const LyricLine line{QStringLiteral("one two three"), microseconds(std::chrono::milliseconds(kMaxMediaMilliseconds)),
                             std::nullopt};
        // Four seconds are added in microseconds to the largest stamp; the check below would catch
        // a sum that wrapped to a smaller value.
        const microseconds end = *line.start + 4s;
        QVERIFY(end > *line.start);
        const auto syllables = WordTimingSynthesizer::synthesize(line, end);
        QVERIFY(syllables && syllables->size() == 3);
        // Starting from the line's own start also holds the first word to it. Each later word may
        // begin no earlier than the one before ended, so the loop rules out overlaps as well as
        // wrapped values.
        microseconds previous = *line.start;
        for (const LyricSyllable& word : *syllables) {
            QVERIFY(word.start >= previous);
            QVERIFY(word.end >= word.start);
            QVERIFY(word.end <= end);
            previous = word.end;
        }
    }

    void synthesizeKeepsWhatTheLineHas()
    {
        // The given syllable ends at 100 ms although the line runs to 5 s. It must come back
        // unchanged, since timing that arrives with a line wins over an estimate.
        const QList<LyricSyllable> given{syllable("Hi", 0, 100)};
        QCOMPARE(WordTimingSynthesizer::synthesize(LyricLine{"Hi", std::nullopt, given}, 5s), given);
        // Without a start there is nothing to count from, so a line with neither start nor
        // syllables yields no list at all, not an empty one.
        QVERIFY(!WordTimingSynthesizer::synthesize(LyricLine{"Hi", std::nullopt, std::nullopt}, 5s));
        QCOMPARE(WordTimingSynthesizer::synthesize(LyricLine{"Hi", 0s, given}, 5s), given);
        // A present but empty list is synthesised.
        const auto made = WordTimingSynthesizer::synthesize(LyricLine{"Hi", 1s, QList<LyricSyllable>()}, 5s);
        // One syllable of 400 ms counted from the line's start at 1 s; the times are absolute, not
        // relative to the line.
        QCOMPARE(describeSyllables(made), QStringLiteral("Hi@1000-1400"));
        // Only white space: no units, no syllables.
        QVERIFY(!WordTimingSynthesizer::synthesize(LyricLine{QString::fromUtf16(u" \u3000\t\u0085"), 1s, std::nullopt}, 5s));
    }

    void latinSyllableEstimate_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<double>("weight");
        // "make" has two vowels but weighs 1, so its final e adds nothing, while the e in "table"
        // still does.
        QTest::newRow("make") << "make" << 1.0;
        QTest::newRow("the") << "the" << 1.0;
        QTest::newRow("table") << "table" << 2.0;
        // A word without a, e, i, o or u still weighs at least 1; a weight of 0 would leave it no
        // time on screen.
        QTest::newRow("rhythm") << "rhythm" << 1.0;
        // Neighbouring vowels count together: "eau", "i" and "u" give 3, not 5.
        QTest::newRow("beautiful") << "beautiful" << 3.0;
        QTest::newRow("upper case") << "BEAUTIFUL" << 3.0;
        QTest::newRow("no vowel") << "psst" << 1.0;
        // More than eight separate vowels still weigh 8, which bounds how long a single word can
        // last.
        QTest::newRow("capped at eight") << "abababababababababab" << 8.0;
    }

    void latinSyllableEstimate()
    {
        QFETCH(QString, word);
        QFETCH(double, weight);
        QCOMPARE(WordTimingSynthesizer::estimatedLatinSyllables(word), weight);
    }

    void fillState_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<LyricSyllable>>("syllables");
        QTest::addColumn<qint64>("positionMs");
        QTest::addColumn<WordByWordFillState>("state");

        // Eleven code units, with the space at index 5 belonging to neither word below. The
        // state's values are the completed end, the active start and end, the active word's
        // progress and the whole line's progress.
        const QString hello = QStringLiteral("Hello world");
        const QList<LyricSyllable> words{syllable("Hello", 1000, 2000), syllable("world", 2000, 3000)};
        QTest::newRow("before the first word") << hello << words << qint64(0) << WordByWordFillState{0, 0, 5, 0.0, 0.0};
        // Half of "Hello" is 2.5 code units, so the line's progress is 2.5 of 11: progress is
        // measured in text, not in time.
        QTest::newRow("half through the first word")
            << hello << words << qint64(1500) << WordByWordFillState{0, 0, 5, 0.5, 2.5 / 11};
        // A word is over at its end, not after it, so 2000 ms already belongs to "world". The
        // completed end jumps to 6, past the space, and progress becomes 6/11 instead of 5/11.
        QTest::newRow("at the second word's start, the gap is filled")
            << hello << words << qint64(2000) << WordByWordFillState{6, 6, 11, 0.0, 6.0 / 11};
        QTest::newRow("past the last word") << hello << words << qint64(3000) << WordByWordFillState{11, 11, 11, 1.0, 1.0};

        const QString padded = QStringLiteral("  Hi there");
        // "there" covers 5 to 10 of ten code units and is the only timed word, so the untimed text
        // in front of it counts as done from the outset: 5/10.
        const QList<LyricSyllable> late{syllable("there", 5000, 6000)};
        QTest::newRow("before the first, text before it counts by its start")
            << padded << late << qint64(0) << WordByWordFillState{5, 5, 10, 0.0, 0.5};

        const QList<LyricSyllable> missing{syllable("Hello", 0, 1000), syllable("nowhere", 1000, 2000),
                                           syllable("world", 2000, 3000)};
        // At 1500 ms the unfound word would be the active one. Passing over it leaves "world",
        // which has not begun, so its range is active with progress 0.
        QTest::newRow("a word not in the text is skipped")
            << hello << missing << qint64(1500) << WordByWordFillState{6, 6, 11, 0.0, 6.0 / 11};
        // The search moves forward only: "world" is found at 6 to 11, and no "Hello" follows it.
        // At 1500 ms the one word that was found is over, so the line is full.
        const QList<LyricSyllable> outOfOrder{syllable("world", 0, 1000), syllable("Hello", 1000, 2000)};
        QTest::newRow("a word found only before the cursor is skipped")
            << hello << outOfOrder << qint64(1500) << WordByWordFillState{11, 11, 11, 1.0, 1.0};
        // At 500 ms the word is neither begun (2000) nor over (1000). Its span is negative, so a
        // plain division would give a meaningless progress; 0 is expected.
        const QList<LyricSyllable> backwards{syllable("Hello", 2000, 1000)};
        QTest::newRow("end before start has no progress")
            << hello << backwards << qint64(500) << WordByWordFillState{0, 0, 5, 0.0, 0.0};
        QTest::newRow("no word found") << hello << QList<LyricSyllable>{syllable("xyz", 0, 1)} << qint64(0)
                                       << WordByWordFillState{};
        QTest::newRow("no syllables") << hello << QList<LyricSyllable>() << qint64(0) << WordByWordFillState{};
        QTest::newRow("empty text") << QString() << words << qint64(0) << WordByWordFillState{};
        // The first word not yet over, though an earlier one ends later than
        // a later one.
        const QList<LyricSyllable> overlapping{syllable("Hello", 1000, 4000), syllable("world", 1000, 2000)};
        // At 2500 ms "world" is over (2000) but "Hello" is not (4000), so the active word goes
        // back to "Hello" at (2500 - 1000) / 3000 = 0.5. A search by start time alone, or one
        // assuming rising ends, would miss it.
        QTest::newRow("a long word before a short one stays active")
            << hello << overlapping << qint64(2500) << WordByWordFillState{0, 0, 5, 0.5, 2.5 / 11};
        QTest::newRow("both over") << hello << overlapping << qint64(4000)
                                   << WordByWordFillState{11, 11, 11, 1.0, 1.0};
        const QString surrogate = QString::fromUtf16(u"\U0001F3B5la");
        // The symbol in front takes two code units, so "la" covers 2 to 4. Halfway through it, 2 +
        // 1 of 4 units are filled.
        QTest::newRow("indexes count UTF-16 code units")
            << surrogate << QList<LyricSyllable>{syllable("la", 0, 1000)} << qint64(500)
            << WordByWordFillState{2, 2, 4, 0.5, 3.0 / 4};
    }

    void fillState()
    {
        QFETCH(QString, text);
        QFETCH(QList<LyricSyllable>, syllables);
        QFETCH(qint64, positionMs);
        QFETCH(WordByWordFillState, state);
        const WordByWordFillState got = wordByWordFillState(microseconds(positionMs * 1000), syllables, text);
        // Comparing field by field makes a failure name the field, and QCOMPARE allows doubles
        // such as 2.5/11 a small rounding difference.
        QCOMPARE(got.completedTextEnd, state.completedTextEnd);
        QCOMPARE(got.activeTextStart, state.activeTextStart);
        QCOMPARE(got.activeTextEnd, state.activeTextEnd);
        QCOMPARE(got.activeProgress, state.activeProgress);
        QCOMPARE(got.progress, state.progress);
    }

    // A line longer than views show is cut with an ellipsis, never inside a
    // surrogate pair, and keeps only the syllables inside what is shown.
    void aLineIsShownCut_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        const qsizetype max = kMaxShownLyricLength;
        const QString fits(max, QLatin1Char('a'));
        QTest::newRow("as long as allowed") << fits << fits;
        // The ellipsis comes on top of the limit, so a cut text is one code unit longer than
        // kMaxShownLyricLength.
        QTest::newRow("one more") << fits + QLatin1Char('b') << fits + QChar(0x2026);
        const QString pair = QString::fromUtf16(u"\U0001F3B5");
        // The pair sits at indexes max - 1 and max, so a cut at max would keep only its first
        // half. The cut moves back by one and drops the whole pair.
        const QString split = QString(max - 1, QLatin1Char('a')) + pair + QStringLiteral("tail");
        QTest::newRow("a surrogate pair at the cut") << split << QString(max - 1, QLatin1Char('a')) + QChar(0x2026);
        QTest::newRow("millions of characters")
            << QString(3'000'000, QLatin1Char('x')) << QString(max, QLatin1Char('x')) + QChar(0x2026);
    }

    void aLineIsShownCut()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(shownLyricText(text), shown);
        const LyricLine line{text, 1s, std::nullopt};
        const LyricLine cut = shownLyricLine(line);
        QCOMPARE(cut.text, shown);
        QCOMPARE(cut.start, line.start);
        // Cutting twice changes nothing, though a cut text can be one over the limit: cutting it
        // again removes just the ellipsis and puts it back.
        QCOMPARE(shownLyricLine(cut), cut);
    }

    void aCutLineKeepsTheSyllablesItShows()
    {
        // Two-letter words, one a second, over a line of a million words.
        const QString word = QStringLiteral("ab");
        QString text;
        QList<LyricSyllable> words;
        words.reserve(1'000'000);
        for (int i = 0; i < 1'000'000; ++i) {
            text += word;
            // The LL suffix makes the product 64-bit. The last start is near 10^12 microseconds,
            // far beyond what an int holds.
            words.append(LyricSyllable{word, microseconds(i * 1'000'000LL), microseconds(i * 1'000'000LL + 1'000'000)});
        }
        const LyricLine shown = shownLyricLine(LyricLine{text, 0s, words});
        QCOMPARE(shown.text.size(), kMaxShownLyricLength + 1);
        QVERIFY(shown.syllables);
        // Two letters per word, so half the limit is the number of words that fit; a syllable
        // reaching past the cut is dropped with the text.
        QCOMPARE(shown.syllables->size(), kMaxShownLyricLength / 2);
        QCOMPARE(shown.syllables->last().start, microseconds((kMaxShownLyricLength / 2 - 1) * 1'000'000LL));
        // Filled up to the last word shown, then whole.
        const LineWordTiming timing(shown, 0s, false);
        // 1500 ms lies in the second word, which runs from 1 to 2 s and starts at index 2.
        QCOMPARE(timing.fillAt(1500ms).activeTextStart, 2);
        // 1000 hours are 3.6 million seconds, past all the words. Progress reaches 1.0 even though
        // no syllable covers the ellipsis.
        QCOMPARE(timing.fillAt(std::chrono::hours(1000)).progress, 1.0);
    }

    // Worked out once, the timing answers every position like the fill
    // state made afresh; a synthesis happens once per line and end.
    void aLinesTimingIsWorkedOutOnce()
    {
        const LyricLine line{QStringLiteral("make the table"), 0s, std::nullopt};
        // The counter is shared by all LineWordTiming objects and other tests raise it too, so
        // only the difference from this reading means anything.
        const quint64 before = LineWordTiming::synthesisCount();
        const LineWordTiming timing(line, 10s, true);
        QCOMPARE(LineWordTiming::synthesisCount(), before + 1);
        const auto syllables = WordTimingSynthesizer::synthesize(line, 10s);
        QCOMPARE(timing.syllables(), syllables);
        // The three words weigh 1, 1 and 2, so they end at 1600 ms. Steps of 50 ms up to 3000
        // cover the boundaries at 400, 800 and 1600 and the time after the last word.
        for (qint64 ms = 0; ms <= 3000; ms += 50)
            QCOMPARE(timing.fillAt(microseconds(ms * 1000)),
                     wordByWordFillState(microseconds(ms * 1000), *syllables, line.text));
        // A kept timing may be reused only for the same line, end and synthesis flag; a change in
        // the end or the flag alone makes it stale.
        QVERIFY(timing.isFor(line, 10s, true));
        QVERIFY(!timing.isFor(line, 11s, true));
        QVERIFY(!timing.isFor(line, 10s, false));
        // Without synthesis a plain line has no word timing.
        QVERIFY(!LineWordTiming(line, 10s, false).syllables());
        // Still one: neither calling the synthesiser directly, nor asking isFor, nor building a
        // timing with synthesis off counts.
        QCOMPARE(LineWordTiming::synthesisCount(), before + 1);
    }

    void fillFollowsSynthesisedTiming()
    {
        // The synthesiser's texts carry their leading white space; the fill
        // finds them in the line all the same.
        const LyricLine line{QStringLiteral("make the table"), 0s, std::nullopt};
        const auto syllables = WordTimingSynthesizer::synthesize(line, 10s);
        QVERIFY(syllables);
        const WordByWordFillState state = wordByWordFillState(600ms, *syllables, line.text);
        // "make" takes 0 to 400 ms and " the" 400 to 800, so 600 ms is halfway through the second
        // word. Its range starts at 4, on the space, because the space is part of the syllable's
        // text.
        QCOMPARE(state.activeTextStart, 4);
        QCOMPARE(state.activeTextEnd, 8);
        QCOMPARE(state.activeProgress, 0.5);
    }
};

#include "word_timing_test.moc"
VELORUNE_TEST_CLASS(WordTimingTest)
