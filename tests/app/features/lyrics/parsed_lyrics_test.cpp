// The lyrics parser: every line form, word stamps, translations, the file
// offset and the queries; and that no text makes it fail or hang.

#include "features/lyrics/domain/lyrics.h"
#include "features/lyrics/domain/parsed_lyrics.h"
#include "lyrics_test_support.h"
#include "support/test_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

// English lines, each followed `delayMs` later by its Chinese line, `gapMs` apart.
QString staggeredTranslations(int pairs, int delayMs, int gapMs)
{
    QString text;
    // Splits milliseconds into padded minutes, seconds and a three-digit fraction: 61234 becomes
    // [01:01.234].
    const auto stamp = [](int ms) {
        return QStringLiteral("[%1:%2.%3]")
            .arg(ms / 60000, 2, 10, QLatin1Char('0'))
            .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
            .arg(ms % 1000, 3, 10, QLatin1Char('0'));
    };
    for (int i = 0; i < pairs; ++i) {
        // With a delay of 300 the first pair is stamped [00:01.000] and [00:01.300], so a
        // translation carries its own stamp and never shares its line's start.
        const int at = 1000 + i * gapMs;
        text += stamp(at) + QStringLiteral("Line number %1\n").arg(i);
        text += stamp(at + delayMs) + QStringLiteral("第%1行歌词\n").arg(i);
    }
    return text;
}

} // namespace

// Feeds lyrics texts to the parser and compares the outcome as compact strings from the support
// header, so a table row holds a whole expected result. The tables cover line forms, word timing,
// delayed translations, position queries and JSON input. The last two tests feed cut, random and
// very long texts, where checkInvariants or simple counts replace exact results. Lines and cues
// are checked apart because pairing a line with its translation shows only in the cues.
class ParsedLyricsTest : public QObject {
    Q_OBJECT

private slots:
    void lineForms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("cues");

        QTest::newRow("empty") << QString() << QStringList() << QStringList();
        QTest::newRow("only metadata tags")
            << "[ti:Song]\n[ar:Singer]\n[al:Album]\n[by:me]\n[offset:0]\n[Tool:x]\n[ve:1]\n[re:y]"
            << QStringList() << QStringList();
        // The NUL is appended as a QChar because fromUtf16 reads a literal only up to its first
        // NUL. Both it and the mark inside "world" must vanish without splitting the word.
        QTest::newRow("BOM and NUL anywhere")
            << QString::fromUtf16(u"\uFEFF[00:01.00]Hel") + QChar(u'\0') + QString::fromUtf16(u"lo\n[00:02.00]wo\uFEFFrld") << QStringList{"1000|Hello", "2000|world"}
            << QStringList{"1000|Hello", "2000|world"};
        QTest::newRow("CRLF") << "[00:01.00]One\r\n[00:02.00]Two\r\n"
                              << QStringList{"1000|One", "2000|Two"} << QStringList{"1000|One", "2000|Two"};
        // The digits are a decimal fraction, so .5 is 500 ms and .05 is 50 ms, and a colon may
        // stand in for the point. The output is ordered by start, which puts the last line of the
        // text first.
        QTest::newRow("fraction forms")
            << "[01:02.5]a\n[01:02.05]b\n[01:02:450]c\n[1:02]d"
            << QStringList{"62000|d", "62050|b", "62450|c", "62500|a"}
            << QStringList{"62000|d", "62050|b", "62450|c", "62500|a"};
        QTest::newRow("several stamps in front of one text")
            << "[00:20.00][00:10.00]Chorus" << QStringList{"10000|Chorus", "20000|Chorus"}
            << QStringList{"10000|Chorus", "20000|Chorus"};
        // A second stamp equal to the first carries no word timing. The joined text "ab" is
        // repeated once per stamp, and the two equal starts then share a cue.
        QTest::newRow("repeated identical stamps stay plain")
            << "[00:10.00]a[00:10.00]b" << QStringList{"10000|ab", "10000|ab"} << QStringList{"10000|ab/ab"};
        // The offset is added to the stamps: 1000 - 2000 is held at 0, and 3000 - 2000 gives 1000.
        QTest::newRow("negative file offset clamps at zero")
            << "[offset:-2000]\n[00:01.00]Early\n[00:03.00]Later" << QStringList{"0|Early", "1000|Later"}
            << QStringList{"0|Early", "1000|Later"};
        QTest::newRow("offset tag in upper case, with plus sign")
            << "[OFFSET:+500]\n[00:01.00]x" << QStringList{"1500|x"} << QStringList{"1500|x"};
        // The tag also shifts lines standing above it: 1000 + 250 = 1250, and the later 900 is
        // ignored.
        QTest::newRow("offset tag found anywhere, first one wins")
            << "[00:01.00]x\n  [Offset:250]\n[offset:900]" << QStringList{"1250|x"} << QStringList{"1250|x"};
        // A number too large to hold counts as 0 here and is not clamped to a limit, so the stamp
        // stays at 1000.
        QTest::newRow("offset that does not fit is no offset")
            << "[offset:99999999999999999999]\n[00:01.00]x" << QStringList{"1000|x"} << QStringList{"1000|x"};
        QTest::newRow("untimed lines follow timed ones in text order")
            << "plain one\n[00:05.00]timed\nplain two" << QStringList{"5000|timed", "-|plain one", "-|plain two"}
            << QStringList{"5000|timed", "-|plain one", "-|plain two"};
        // Four minute digits or three second digits do not make a stamp, and an unknown tag such
        // as length is not dropped like ti or ar. Such lines are kept whole, as untimed text.
        QTest::newRow("unknown and malformed tags stay text")
            << "[length:03:20]\n[1:2:3:4]x\n[0001:00]y\n[00:100]z"
            << QStringList{"-|[length:03:20]", "-|[1:2:3:4]x", "-|[0001:00]y", "-|[00:100]z"}
            << QStringList{"-|[length:03:20]", "-|[1:2:3:4]x", "-|[0001:00]y", "-|[00:100]z"};
        // Once the tag is removed nothing is left to show, so the stamp at 1000 yields no line at
        // all.
        QTest::newRow("metadata tag after a stamp is dropped")
            << "[00:01.00][ar:Someone]\n[00:02.00]sung" << QStringList{"2000|sung"} << QStringList{"2000|sung"};
        // The unstamped Chinese line takes the start of the English line above it, which is what
        // puts both in one cue.
        QTest::newRow("translation under an English line")
            << QString::fromUtf8("[00:01.00]Hello\n你好\n[00:03.00]Bye") << QStringList{"1000|Hello", QString::fromUtf8("1000|你好"), "3000|Bye"}
            << QStringList{QString::fromUtf8("1000|Hello/你好"), "3000|Bye"};
        // The translation is copied for each stamp, and sorting by start then keeps each copy
        // right behind its own line.
        QTest::newRow("translation follows every stamp of its line")
            << QString::fromUtf8("[00:01.00][00:09.00]Hello\n你好")
            << QStringList{"1000|Hello", QString::fromUtf8("1000|你好"), "9000|Hello", QString::fromUtf8("9000|你好")}
            << QStringList{QString::fromUtf8("1000|Hello/你好"), QString::fromUtf8("9000|Hello/你好")};
        // The stamp without text gives no line and does not lend its time: the translation starts
        // at 1000, not 2000.
        QTest::newRow("blank stamped line keeps the pair")
            << QString::fromUtf8("[00:01.00]Hello\n[00:02.00]\n你好")
            << QStringList{"1000|Hello", QString::fromUtf8("1000|你好")} << QStringList{QString::fromUtf8("1000|Hello/你好")};
        QTest::newRow("Chinese under Chinese is not a translation")
            << QString::fromUtf8("[00:01.00]你好\n世界") << QStringList{QString::fromUtf8("1000|你好"), QString::fromUtf8("-|世界")}
            << QStringList{QString::fromUtf8("1000|你好"), QString::fromUtf8("-|世界")};
        // The upper line contains ideographs too, but its kana mark it as Japanese, so the line
        // below stays untimed and gets its own cue.
        QTest::newRow("Chinese under Japanese is not a translation")
            << QString::fromUtf8("[00:01.00]夢を見た\n做了梦") << QStringList{QString::fromUtf8("1000|夢を見た"), QString::fromUtf8("-|做了梦")}
            << QStringList{QString::fromUtf8("1000|夢を見た"), QString::fromUtf8("-|做了梦")};
        // A line takes one translation; the second Chinese line stays untimed and sorts to the
        // end.
        QTest::newRow("one translation only")
            << QString::fromUtf8("[00:01.00]Hello\n你好\n世界")
            << QStringList{"1000|Hello", QString::fromUtf8("1000|你好"), QString::fromUtf8("-|世界")}
            << QStringList{QString::fromUtf8("1000|Hello/你好"), QString::fromUtf8("-|世界")};
        // A single line is cut at the space into two lines with the same start, which then pair up
        // as a cue.
        QTest::newRow("Japanese and Chinese side by side")
            << QString::fromUtf8("[00:01.00]君に会いたい 我想要见到你")
            << QStringList{QString::fromUtf8("1000|君に会いたい"), QString::fromUtf8("1000|我想要见到你")}
            << QStringList{QString::fromUtf8("1000|君に会いたい/我想要见到你")};
        // Two ideographs on the right are too few to count as a translation, whereas the six in
        // the row above are enough.
        QTest::newRow("Japanese then two ideographs is one line")
            << QString::fromUtf8("[00:01.00]君に会いたい 见你") << QStringList{QString::fromUtf8("1000|君に会いたい 见你")}
            << QStringList{QString::fromUtf8("1000|君に会いたい 见你")};
        // Both spaces are candidates. Cutting at the last one leaves the first inside the Japanese
        // part, and the closing full stop does not prevent the cut.
        QTest::newRow("last space that qualifies splits")
            << QString::fromUtf8("[00:01.00]あの日 君に会いたい 我想要见到你。")
            << QStringList{QString::fromUtf8("1000|あの日 君に会いたい"), QString::fromUtf8("1000|我想要见到你。")}
            << QStringList{QString::fromUtf8("1000|あの日 君に会いたい/我想要见到你。")};
        QTest::newRow("kana in the right part refuses the split")
            << QString::fromUtf8("[00:01.00]君に会いたい 我想要见到你ね") << QStringList{QString::fromUtf8("1000|君に会いたい 我想要见到你ね")}
            << QStringList{QString::fromUtf8("1000|君に会いたい 我想要见到你ね")};
        // The ordinary spaces around the thin space are trimmed from both halves.
        QTest::newRow("two phrases joined by a thin space")
            << QString::fromUtf16(u"[00:01.00]Hello world \u2009 你好世界")
            << QStringList{"1000|Hello world", QString::fromUtf8("1000|你好世界")}
            << QStringList{QString::fromUtf8("1000|Hello world/你好世界")};
        // Two separators would make three parts, more than a line and its translation, so the text
        // stays whole with its separators.
        QTest::newRow("three phrases joined by thin spaces stay one")
            << QString::fromUtf16(u"[00:01.00]a\u2009b\u202Fc") << QStringList{QString::fromUtf16(u"1000|a\u2009b\u202Fc")}
            << QStringList{QString::fromUtf16(u"1000|a\u2009b\u202Fc")};
        // A cue holds at most two lines, so the third opens another cue with the same start.
        QTest::newRow("three lines with one start")
            << "[00:01.00]one\n[00:01.00]two\n[00:01.00]three"
            << QStringList{"1000|one", "1000|two", "1000|three"} << QStringList{"1000|one/two", "1000|three"};
    }

    void lineForms()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, cues);
        const ParsedLyrics parsed = ParsedLyrics::parse(text);
        QCOMPARE(describeLines(parsed), lines);
        QCOMPARE(describeCues(parsed), cues);
    }

    void wordStamps_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("firstLine");
        QTest::addColumn<QString>("syllables");

        // Each word ends where the next begins. The last has nothing after it, so its end is made
        // up 400 ms later, 10500 + 400 = 10900, and marked with "*".
        QTest::newRow("inline square stamps") << "[00:10.00]Hel[00:10.50]lo" << "10000|Hello"
                                              << "Hel@10000-10500 lo@10500-10900*";
        // The line with the same start is passed over, since its 10000 lies before the last word's
        // 10500. The end comes from 12000 and has no "*" because it was not made up.
        QTest::newRow("inline stamps, end taken from the next later line")
            << "[00:10.00]Hel[00:10.50]lo\n[00:10.00]same start\n[00:12.00]next" << "10000|Hello"
            << "Hel@10000-10500 lo@10500-12000";
        // The offset moves the word times as well: 1000 + 500, 2000 + 500, and the made-up end
        // 2500 + 400 = 2900. The space stays in the line but is trimmed from the word.
        QTest::newRow("inline stamps with offset") << "[offset:500]\n[00:01.00]a [00:02.00]b" << "1500|a b"
                                                   << "a@1500-2500 b@2500-2900*";
        QTest::newRow("inline stamp after the last word gives the word its end")
            << "[00:01.00]go [00:01.40]on[00:02.00]" << "1000|go on" << "go@1000-1400 on@1400-2000";
        QTest::newRow("angle word stamps") << "[00:10.00]<00:10.00>Hello <00:10.80>world" << "10000|Hello world"
                                           << "Hello@10000-10800 world@10800-11200*";
        // "Oh" is part of the line's text but has no stamp of its own, so no syllable covers it.
        QTest::newRow("angle stamps, text before the first belongs to no word")
            << "[00:01.00]Oh <00:01.50>yeah" << "1000|Oh yeah" << "yeah@1500-1900*";
        // Word stamps were present but had no words, which gives an empty list; the plain line in
        // the next row has no list at all.
        QTest::newRow("angle stamps with nothing after them") << "[00:01.00]Hi<00:01.00>" << "1000|Hi" << "[]";
        QTest::newRow("plain line has no syllables") << "[00:01.00]Hi" << "1000|Hi" << "none";
        // The times in parentheses are absolute, not relative to the line. A duration of 0 still
        // yields an end 1 ms after the start, 1501, and it does not count as made up.
        QTest::newRow("start-duration form") << "[1000,2000](1000,500,0)Hel(1500,0,0)lo" << "1000|Hello"
                                             << "Hel@1000-1500 lo@1500-1501";
        // Unlike the stamped forms, this one keeps the trailing space inside the syllable, hence
        // "Hello @0-300".
        QTest::newRow("start-duration form keeps spaces")
            << "[0,900](0,300,0)Hello (300,300,0)my (600,300,0)world" << "0|Hello my world"
            << "Hello @0-300 my @300-600 world@600-900";
        // The first group has no text and gives no syllable. The second starts at 60 - 100, held
        // at 0, and the duration is added after that: 0 + 100 = 100.
        QTest::newRow("start-duration form skips empty words and honours the offset")
            << "[offset:-100]\n[50,500](50,10,0)(60,100,0)x" << "0|x" << "x@0-100";
        // Held at a thousand hours: a cue's end or a word timing after the
        // latest stamp still fits.
        QTest::newRow("start-duration numbers beyond 64 bits saturate")
            << "[99999999999999999999999,1](99999999999999999999,99999999999999999999,1)x"
            << "3600000000|x" << "x@3600000000-3600000000";
    }

    void wordStamps()
    {
        QFETCH(QString, text);
        QFETCH(QString, firstLine);
        QFETCH(QString, syllables);
        const ParsedLyrics parsed = ParsedLyrics::parse(text);
        // constFirst needs a non-empty list, so this check must come before the two comparisons.
        QVERIFY(!parsed.lines().isEmpty());
        QCOMPARE(describeLines(parsed).constFirst(), firstLine);
        QCOMPARE(describeSyllables(parsed.lines().constFirst().syllables), syllables);
    }

    void staggeredTranslationDelay_data()
    {
        QTest::addColumn<int>("pairs");
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<bool>("joined");
        // The span between the first and last pair is (pairs - 1) * gapMs: 11 * 3000 = 33 s here,
        // and 5 * 5000 = 25 s in the next row.
        QTest::newRow("twelve pairs over 33 s") << 12 << 3000 << true;
        QTest::newRow("six pairs over 25 s") << 6 << 5000 << true;
        QTest::newRow("five pairs are too few") << 5 << 6000 << false;
        // More pairs than the joined row of six, but they span only 7 * 2000 = 14 s, so the number
        // of pairs is not enough by itself.
        QTest::newRow("eight pairs within 20 s") << 8 << 2000 << false;
    }

    void staggeredTranslationDelay()
    {
        QFETCH(int, pairs);
        QFETCH(int, gapMs);
        QFETCH(bool, joined);
        const ParsedLyrics parsed = ParsedLyrics::parse(staggeredTranslations(pairs, 300, gapMs));
        // Joining changes only the cues; the line list keeps both lines of a pair either way.
        QCOMPARE(parsed.lines().size(), 2 * pairs);
        QCOMPARE(parsed.cues().size(), joined ? pairs : 2 * pairs);
        if (joined) {
            QCOMPARE(parsed.cues().constFirst().text(), QString::fromUtf8("Line number 0\n第0行歌词"));
            // The joined cue starts with its English line at 1000 ms, not with the translation at
            // 1300 ms.
            QCOMPARE(parsed.cues().constFirst().start, std::optional<std::chrono::microseconds>(1000ms));
        }
    }

    void delayIgnoresPairsFarFromIt()
    {
        // Ten pairs 300 ms apart and three 600 ms apart: the 600-ms lines are
        // not joined to their line, the others are.
        QString text = staggeredTranslations(10, 300, 3000);
        // The ten generated pairs start between 1 s and 28 s, so these lines come after them
        // without mixing in.
        text += QString::fromUtf8("[01:00.000]Late one\n[01:00.600]迟到一\n"
                                  "[01:10.000]Late two\n[01:10.600]迟到二\n[01:20.000]Late three\n[01:20.600]迟到三\n");
        const ParsedLyrics parsed = ParsedLyrics::parse(text);
        // Ten joined cues, and six with a single line from the three late pairs.
        QCOMPARE(parsed.cues().size(), 10 + 6);
    }

    void queries_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("positionMs");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("textAt");

        // Gives the cues one, two with its translation, three, and the untimed plain at index 3,
        // which no row may report as active.
        const QString song = QString::fromUtf8("[00:05.00]one\n[00:10.00]two\n你好\n[00:20.00]three\nplain");
        // Before the first start the first cue is already active, so index 0 does not mean that
        // its time has come.
        QTest::newRow("before the first cue") << song << qint64(0) << 0 << "one";
        QTest::newRow("exactly at a start") << song << qint64(10000) << 1 << QString::fromUtf8("two\n你好");
        QTest::newRow("a microsecond before a start") << song << qint64(-1) << 0 << "one";
        QTest::newRow("between") << song << qint64(15000) << 1 << QString::fromUtf8("two\n你好");
        QTest::newRow("after the last, untimed cues never active") << song << qint64(999000) << 2 << "three";
        // Without a timed cue there is no active index, and textAt falls back to the whole text.
        QTest::newRow("no timed cue") << "just\ntext" << qint64(1000) << -1 << "just\ntext";
        QTest::newRow("nothing") << QString() << qint64(1000) << -1 << QString();
    }

    void queries()
    {
        QFETCH(QString, text);
        QFETCH(qint64, positionMs);
        QFETCH(int, index);
        QFETCH(QString, textAt);
        // Goes through Lyrics rather than calling the parser directly, so this path is covered
        // too.
        const ParsedLyrics parsed = Lyrics{text}.parsed();
        // -1 ms in the table means 9.999999 s: starts are compared in microseconds.
        const std::chrono::microseconds position = positionMs < 0 ? 9'999'999us : std::chrono::microseconds(positionMs * 1000);
        const auto active = parsed.activeCueIndexAt(position);
        // An empty optional becomes -1, so the table needs only a plain int column.
        QCOMPARE(active.has_value() ? int(*active) : -1, index);
        if (positionMs < 0)
            QCOMPARE(parsed.textAt(position), QStringLiteral("one"));
        else
            QCOMPARE(parsed.textAt(position), textAt);
        // Works because a text with a timed cue reports an active index at whatever position the
        // table uses, even before the first start.
        QCOMPARE(parsed.hasTimestamps(), index >= 0);
    }

    void displayTextJoinsEveryLine()
    {
        const ParsedLyrics parsed = ParsedLyrics::parse(QString::fromUtf8("plain\n[00:02.00]b\n[00:01.00]a\n你好"));
        // Shows the sorted order, not the order of the text: 1000 with its translation, then 2000,
        // then the untimed line that came first.
        QCOMPARE(parsed.displayText(), QString::fromUtf8("a\n你好\nb\nplain"));
        QCOMPARE(ParsedLyrics::parse(QString()).displayText(), QString());
    }

    void parsedValuesCompareByContent()
    {
        const QString text = QStringLiteral("[00:01.00]a\n[00:02.00]b");
        QCOMPARE(ParsedLyrics::parse(text), ParsedLyrics::parse(text));
        QVERIFY(!(ParsedLyrics::parse(text) == ParsedLyrics::parse(QStringLiteral("[00:01.00]a"))));
        // An empty text must leave nothing behind that would set the result apart from a
        // default-constructed value.
        QCOMPARE(ParsedLyrics::parse(QString()), ParsedLyrics());
    }

    void fromJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("fails");
        QTest::newRow("content") << QByteArray(R"({"track_id":"t1","content":"[00:01]a","path":"/x.lrc","encoding":"utf-8"})")
                                 << "[00:01]a" << false;
        QTest::newRow("no content") << QByteArray(R"({"track_id":"t1"})") << QString() << false;
        // A content of the wrong type reads as empty, whereas path and encoding of the wrong type
        // throw. A null path is accepted like a missing one.
        QTest::newRow("content not a string") << QByteArray(R"({"content":12})") << QString() << false;
        QTest::newRow("null path") << QByteArray(R"({"content":"x","path":null})") << "x" << false;
        QTest::newRow("not an object") << QByteArray(R"(["content"])") << QString() << false;
        QTest::newRow("path not a string") << QByteArray(R"({"content":"x","path":5})") << QString() << true;
        QTest::newRow("encoding not a string") << QByteArray(R"({"content":"x","encoding":{}})") << QString() << true;
    }

    void fromJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, content);
        QFETCH(bool, fails);
        const QJsonDocument document = QJsonDocument::fromJson(json);
        // Asking an array document for its object would give an empty object, and the array row
        // would then no longer test a non-object value.
        const QJsonValue value = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
        if (fails) {
            // Matches through the std::exception base, so the test does not depend on the concrete
            // type thrown. Nothing is returned to compare, hence the early return.
            QVERIFY_THROWS_EXCEPTION(std::exception, Lyrics::fromJson(value));
            return;
        }
        QCOMPARE(Lyrics::fromJson(value).content, content);
    }

    // Every prefix of a text holding every form, and random texts over the
    // characters the forms are made of: parsing ends and keeps its invariants.
    void truncatedAndRandomTextsNeverBreakTheParser()
    {
        const QString sample = QString::fromUtf16(
            u"\uFEFF[ti:Song]\r\n[offset:-250]\r\n[00:01.00]Hel[00:01.50]lo\r\n[00:02.00]<00:02.00>Hi <00:02.40>there\r\n"
            u"你好\r\n[3000,900](3000,300,0)Yo (3300,600,0)ho\r\n[00:04.00][00:09.00]君に会いたい 我想要见到你\r\n"
            u"[00:05.00]a\u2009b\r\n[00:06:500]end\r\nplain\r\n");
        // The upper bound is included so that the complete sample is parsed too, and length 0
        // covers the empty text. Other lengths cut stamps, tags and line ends in the middle.
        for (qsizetype length = 0; length <= sample.size(); ++length)
            checkInvariants(ParsedLyrics::parse(sample.first(length)));

        // Characters are later picked by single UTF-16 unit, so the emoji supplies two surrogate
        // halves that can turn up apart, next to the lone 0xD800.
        const QString alphabet = QString::fromUtf16(u"[]<>(),.:+-0123456789 \t\r\n\u2009\u3042\u6F22aZe\U0001F3B5\uFEFFoffset")
            + QChar(u'\0') + QChar(0xD800);
        // The fixed seed yields the same texts on each run, so a failure can be repeated.
        QRandomGenerator random(20240601);
        for (int round = 0; round < 400; ++round) {
            QString text;
            const int length = random.bounded(1, 600);
            for (int i = 0; i < length; ++i)
                text.append(alphabet.at(random.bounded(alphabet.size())));
            checkInvariants(ParsedLyrics::parse(text));
        }
    }

    void longHostileLinesParseInLinearTime()
    {
        // Many space runs after kana, many unmatched brackets, many blank lines:
        // each would be quadratic if every candidate were re-scanned.
        QString kana = QStringLiteral("[00:01.00]");
        for (int i = 0; i < 100000; ++i)
            kana += QString::fromUtf8("あ ");
        kana += QString::fromUtf8("我想要见到你");
        // The cut must fall at the last of 100000 spaces, the only one with no kana to its right,
        // giving the Japanese part and its translation.
        QCOMPARE(ParsedLyrics::parse(kana).lines().size(), 2);

        const QString brackets = QStringLiteral("[00:01.00]") + QString(200000, u'[') + QString(200000, u'(');
        // Without a closing bracket none of the 400000 characters forms a stamp, so they remain
        // the text of one line.
        QCOMPARE(ParsedLyrics::parse(brackets).lines().size(), 1);

        // Blank lines before the offset tag: each line start may skip to it.
        const QString blanks = QString(200000, u'\n') + QStringLiteral(" \r\n[offset:-500]\n[00:01.00]x");
        // The tag must be found behind all the blank lines, and it moves the stamp from 1000 to
        // 500.
        QCOMPARE(describeLines(ParsedLyrics::parse(blanks)), QStringList{"500|x"});

        // A line of millions of characters in each form with word timing.
        QString inlineStamps = QStringLiteral("[00:01.00]");
        // The stamps in the loop alternate between 2 s and 3 s, so neighbours always differ and
        // none equals the line's own 1 s. Equal stamps would be the repeated form, which has no
        // word timing.
        QString angleStamps = QStringLiteral("[00:01.00]");
        QString startDuration = QStringLiteral("[0,1]");
        for (int i = 0; i < 300000; ++i) {
            inlineStamps += QStringLiteral("ab[00:0%1.00]").arg(2 + i % 2);
            angleStamps += QStringLiteral("<00:0%1.00>ab ").arg(2 + i % 2);
            startDuration += QStringLiteral("(1,1,0)ab");
        }
        for (const QString& text : {inlineStamps, angleStamps, startDuration}) {
            const ParsedLyrics parsed = ParsedLyrics::parse(text);
            QCOMPARE(parsed.lines().size(), 1);
            // The list is optional and must be known to exist before the next line reads its size.
            QVERIFY(parsed.lines().first().syllables);
            // Allows one syllable fewer than the 300000 groups built above.
            QVERIFY(parsed.lines().first().syllables->size() >= 299999);
        }
    }

private:
    // Holds the rules that any parse result must meet, whatever the input. A failed check returns
    // from this helper and marks the running test as failed.
    static void checkInvariants(const ParsedLyrics& parsed)
    {
        bool untimedSeen = false;
        // Starting from zero makes the order check below reject a negative start as well.
        std::chrono::microseconds last{0};
        for (const LyricLine& line : parsed.lines()) {
            QVERIFY(!line.text.isEmpty());
            if (!line.start) {
                untimedSeen = true;
                continue;
            }
            // Timed lines come first: once an untimed line has been seen, no start may follow.
            QVERIFY(!untimedSeen);
            // Equal starts are allowed, since a translation shares the start of its line.
            QVERIFY(*line.start >= last);
            // Starts are stored in microseconds but always fall on whole milliseconds.
            QCOMPARE(line.start->count() % 1000, 0);
            last = *line.start;
        }
        qsizetype lineCount = 0;
        for (const LyricCue& cue : parsed.cues()) {
            QVERIFY(cue.lines.size() == 1 || cue.lines.size() == 2);
            // Holds for untimed cues too, where both sides are empty optionals.
            QCOMPARE(cue.start, cue.lines.constFirst().start);
            lineCount += cue.lines.size();
        }
        // With one or two lines per cue, equal totals show that grouping neither lost nor repeated
        // a line.
        QCOMPARE(lineCount, parsed.lines().size());
        // A text without timed cues has no active one, so there is nothing to check; otherwise the
        // index must point to a cue with a start.
        if (const auto active = parsed.activeCueIndexAt(std::chrono::seconds(3)))
            QVERIFY(parsed.cues().at(*active).start.has_value());
    }
};

#include "parsed_lyrics_test.moc"
VELORUNE_TEST_CLASS(ParsedLyricsTest)
