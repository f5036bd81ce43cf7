/*
 * Parses raw lyrics text into lines, groups them into cues and finds the cue for a position. The
 * parser reads the file offset first, then tries each line as a start-and-duration line, as a line
 * with stamps between its words, and as a plain line. The resulting entries are sorted, timed ones
 * first, and only then are made-up word ends settled, a steady translation delay looked for and
 * cues joined, since these three steps compare neighbours. The result sits behind a pointer to
 * const data, and the queries only read it.
 */
#include "features/lyrics/domain/parsed_lyrics.h"

#include "core/util/media_time.h"

#include "core/util/text_parse.h"
#include "features/lyrics/domain/lyrics.h"
#include "features/lyrics/domain/lyrics_text_classes.h"

#include <algorithm>
#include <limits>
#include <vector>

// The line forms are matched by hand-written scanners rather than regular
// expressions: each one mirrors one pattern of the formats (noted above it),
// runs in linear time on any input and allocates nothing until a line matches.

namespace velorune {

using std::chrono::microseconds;
using std::chrono::milliseconds;
namespace text = lyrics_text;

namespace {

constexpr qint64 kInt64Max = std::numeric_limits<qint64>::max();
// The latest time a lyric can carry: far enough from the 64-bit limit that
// a cue's end or a synthesised word timing after it stays in range.
constexpr qint64 kMaxMilliseconds = kMaxMediaMilliseconds;
// Length in milliseconds given to a line's last word when no stamp follows it. It remains only if
// no later timed line exists; otherwise resolveInferredSyllableEnds replaces it.
constexpr qint64 kInferredSyllableMs = 400;
// Allowed distance to either side of a delay. stableBilingualDelay uses it to group delays and
// canJoinCue to accept one, so changing it affects both which delay is found and which lines join.
constexpr microseconds kJoinTolerance = milliseconds(80);

// Numbers too large for 64 bits saturate (addSaturated), so hostile texts
// neither fail nor wrap.

// Parser times are never negative and always whole milliseconds.
microseconds timeFromMilliseconds(qint64 ms)
{
    // Clamped while still in milliseconds, so that the multiplication works on a bounded number.
    return microseconds(std::clamp<qint64>(ms, 0, kMaxMilliseconds) * 1000);
}

qsizetype digitRun(QStringView s, qsizetype from)
{
    qsizetype end = from;
    while (end < s.size() && text::isDigit(s[end].unicode()))
        ++end;
    return end - from;
}

// Expects digits only, as digitRun delimits them; other characters would give a meaningless digit
// below.
qint64 digitsValue(QStringView digits)
{
    qint64 value = 0;
    for (const QChar c : digits) {
        const int digit = c.unicode() - u'0';
        // Tests before multiplying, so the product cannot overflow. With 922337203685477580 read
        // so far, a 7 still fits and gives exactly the 64-bit maximum, while an 8 returns that
        // maximum as the saturated value.
        if (value > (kInt64Max - digit) / 10)
            return kInt64Max;
        value = value * 10 + digit;
    }
    return value;
}

// The tags' keys compare ASCII letters only without case: no other
// character folds onto them.
bool startsWithAsciiNoCase(QStringView s, QLatin1StringView prefix)
{
    if (s.size() < prefix.size())
        return false;
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        // Only the text is folded, so the prefix must be given in lower case.
        char16_t c = s[i].unicode();
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
        if (c != char16_t(prefix[i].unicode()))
            return false;
    }
    return true;
}

bool hasCjk(QStringView s)
{
    return std::any_of(s.begin(), s.end(), [](QChar c) { return text::isCjkIdeograph(c.unicode()); });
}

bool hasLatin(QStringView s)
{
    return std::any_of(s.begin(), s.end(), [](QChar c) { return text::isAsciiLetter(c.unicode()); });
}

// One text must hold an ideograph and the other an ASCII letter, in either order. Kana alone
// counts for neither script, and a text holding both scripts pairs with any text that holds one of
// them.
bool isBilingualPair(QStringView a, QStringView b)
{
    return (hasCjk(a) && hasLatin(b)) || (hasLatin(a) && hasCjk(b));
}

// One match of "\[(\d{1,3}):(\d{1,2})(?:[.:](\d{1,3}))?\]" (or the same with
// angle brackets): where it lies and its time before the file offset.
struct Stamp {
    qsizetype begin = 0;
    qsizetype end = 0;
    qint64 ms = 0;
};

// Matches only at `at`, which must be a valid index. Each length check comes before the digits are
// converted, so the sums stay small: the largest stamp, 999:99.999, is 60039999 ms.
std::optional<Stamp> stampAt(QStringView s, qsizetype at, char16_t open, char16_t close)
{
    if (s[at].unicode() != open)
        return std::nullopt;
    qsizetype i = at + 1;
    const qsizetype minutesLength = digitRun(s, i);
    if (minutesLength < 1 || minutesLength > 3)
        return std::nullopt;
    const qint64 minutes = digitsValue(s.sliced(i, minutesLength));
    i += minutesLength;
    if (i >= s.size() || s[i] != u':')
        return std::nullopt;
    ++i;
    const qsizetype secondsLength = digitRun(s, i);
    if (secondsLength < 1 || secondsLength > 2)
        return std::nullopt;
    // Not limited to 59: "[00:75]" is accepted and means 75000 ms.
    const qint64 seconds = digitsValue(s.sliced(i, secondsLength));
    i += secondsLength;
    if (i >= s.size())
        return std::nullopt;
    qint64 fraction = 0;
    if (s[i] == u'.' || s[i] == u':') {
        const qsizetype fractionLength = digitRun(s, i + 1);
        if (fractionLength < 1 || fractionLength > 3)
            return std::nullopt;
        fraction = digitsValue(s.sliced(i + 1, fractionLength));
        // Scales the fraction by its number of digits: ".5" is 500 ms, ".05" is 50 ms and ".005"
        // is 5 ms. "[1:02.5]" therefore gives 60000 + 2000 + 500 = 62500 ms.
        fraction *= fractionLength == 1 ? 100 : fractionLength == 2 ? 10 : 1;
        i += 1 + fractionLength;
        if (i >= s.size())
            return std::nullopt;
    }
    if (s[i].unicode() != close)
        return std::nullopt;
    return Stamp{at, i + 1, minutes * 60000 + seconds * 1000 + fraction};
}

// Fills `stamps` (a buffer kept across lines) with every stamp of `s`.
void findStamps(std::vector<Stamp>& stamps, QStringView s, char16_t open, char16_t close)
{
    stamps.clear();
    for (qsizetype i = 0; i < s.size();) {
        if (const auto stamp = stampAt(s, i, open, close)) {
            stamps.push_back(*stamp);
            // Going on after the match keeps the stamps in ascending order and free of overlap,
            // which assignWithoutRanges and the segment arithmetic between stamps depend on.
            i = stamp->end;
        } else {
            ++i;
        }
    }
}

qint64 withOffset(const Stamp& stamp, qint64 offsetMs)
{
    // A negative offset can't push a time below zero: a stamp at 10000 ms with an offset of -12000
    // gives 0.
    return std::max<qint64>(0, addSaturated(stamp.ms, offsetMs));
}

// `out` becomes `s` without the ranges; its buffer is reused across lines.
void assignWithoutRanges(QString& out, QStringView s, const std::vector<Stamp>& ranges)
{
    // `s` must not view the buffer of `out`, since that is overwritten from here on. The ranges
    // must come from `s` itself, ascending and disjoint, or the slice lengths would be wrong.
    out.resize(0);
    qsizetype from = 0;
    for (const Stamp& range : ranges) {
        out.append(s.sliced(from, range.begin - from));
        from = range.end;
    }
    out.append(s.sliced(from));
}

// "^\s*\[(?:al|ar|by|offset|re|ti|tool|ve):[^\]]*\]\s*", case-insensitive:
// the length of the leading metadata tag, or 0.
qsizetype metadataTagLength(QStringView s)
{
    qsizetype i = 0;
    while (i < s.size() && text::isSpace(s[i].unicode()))
        ++i;
    if (i >= s.size() || s[i] != u'[')
        return 0;
    const qsizetype colon = s.indexOf(u':', i + 1);
    if (colon < 0)
        return 0;
    static constexpr QLatin1StringView keys[] = {QLatin1StringView("al"),     QLatin1StringView("ar"),
                                                 QLatin1StringView("by"),     QLatin1StringView("offset"),
                                                 QLatin1StringView("re"),     QLatin1StringView("ti"),
                                                 QLatin1StringView("tool"),   QLatin1StringView("ve")};
    const QStringView key = s.sliced(i + 1, colon - i - 1);
    // The size comparison turns the prefix test into equality, so "[artist:x]" is not taken for
    // the "ar" tag and stays in the text.
    if (std::none_of(std::begin(keys), std::end(keys), [&](QLatin1StringView k) {
            return key.size() == k.size() && startsWithAsciiNoCase(key, k);
        }))
        return 0;
    const qsizetype close = s.indexOf(u']', colon + 1);
    if (close < 0)
        return 0;
    qsizetype end = close + 1;
    while (end < s.size() && text::isSpace(s[end].unicode()))
        ++end;
    return end;
}

bool isLineTerminator(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029;
}

// The first "^\s*\[offset:([+-]?\d+)\]" (case-insensitive, "^" at every line
// start) of the whole text, in milliseconds; 0 without one or when the number
// does not fit.
qint64 fileOffset(QStringView s)
{
    constexpr QLatin1StringView tag("[offset:");
    // The bound includes the end of the text, where the slice below is empty and matches nothing;
    // the next start then lies past the end and the loop stops.
    for (qsizetype lineStart = 0; lineStart <= s.size();) {
        qsizetype i = lineStart;
        while (i < s.size() && text::isSpace(s[i].unicode()))
            ++i;
        if (startsWithAsciiNoCase(s.sliced(i), tag)) {
            qsizetype j = i + tag.size();
            const qsizetype numberStart = j;
            if (j < s.size() && (s[j] == u'+' || s[j] == u'-'))
                ++j;
            const qsizetype digits = digitRun(s, j);
            j += digits;
            // The first well-formed tag decides, even when its number is unusable and gives 0. A
            // tag without digits, such as "[offset:]", is no match and the search goes on.
            if (digits > 0 && j < s.size() && s[j] == u']')
                return parseIntText(s.sliced(numberStart, j - numberStart)).value_or(0);
        }
        // Every line start up to i skips to i as well: go on after it.
        qsizetype next = i;
        while (next < s.size() && !isLineTerminator(s[next].unicode()))
            ++next;
        lineStart = next + 1;
    }
    return 0;
}

// "^\[(\d+),(\d+)\]" and then every "\((\d+),(\d+),\d+\)([^()]*)": a line of
// syllables with absolute start times and durations in milliseconds.
std::optional<LyricLine> startDurationLineFrom(QStringView line, qint64 offsetMs)
{
    if (line.isEmpty() || line[0] != u'[')
        return std::nullopt;
    qsizetype i = 1;
    const qsizetype startLength = digitRun(line, i);
    if (startLength == 0)
        return std::nullopt;
    // Digit runs have no length limit in this form, so the saturation in digitsValue matters here,
    // unlike in stampAt.
    const qint64 lineStartMs = digitsValue(line.sliced(i, startLength));
    i += startLength;
    if (i >= line.size() || line[i] != u',')
        return std::nullopt;
    ++i;
    const qsizetype durationLength = digitRun(line, i);
    if (durationLength == 0)
        return std::nullopt;
    i += durationLength;
    if (i >= line.size() || line[i] != u']')
        return std::nullopt;
    ++i;

    bool matched = false;
    QString lineText;
    QList<LyricSyllable> syllables;
    while (i < line.size()) {
        if (line[i] != u'(') {
            ++i;
            continue;
        }
        // Three numbers separated by commas, then ")".
        qsizetype j = i + 1;
        qint64 numbers[2] = {0, 0};
        bool ok = true;
        for (int n = 0; n < 3 && ok; ++n) {
            const qsizetype length = digitRun(line, j);
            const char16_t after = n < 2 ? u',' : u')';
            // The bounds test precedes the read of the following character. While it holds, j
            // stays within the line after the step below, so the next digitRun starts at a valid
            // position.
            ok = length > 0 && j + length < line.size() && line[j + length].unicode() == after;
            if (ok && n < 2)
                numbers[n] = digitsValue(line.sliced(j, length));
            j += length + 1;
        }
        if (!ok) {
            // Steps over this bracket only, so that in "((1000,300,0)" the second bracket still
            // gets its own try.
            ++i;
            continue;
        }
        matched = true;
        qsizetype wordEnd = j;
        // The word also stops at a closing bracket; whatever follows that, up to the next valid
        // group, is in neither the syllables nor the line text.
        while (wordEnd < line.size() && line[wordEnd] != u'(' && line[wordEnd] != u')')
            ++wordEnd;
        const QStringView word = line.sliced(j, wordEnd - j);
        i = wordEnd;
        if (word.isEmpty())
            continue;
        const qint64 startMs = std::max<qint64>(0, addSaturated(offsetMs, numbers[0]));
        // A duration of 0 counts as 1 ms, so the syllable does not end at the moment it starts.
        const qint64 endMs = addSaturated(startMs, std::max<qint64>(numbers[1], 1));
        syllables.append(LyricSyllable{word.toString(), timeFromMilliseconds(startMs), timeFromMilliseconds(endMs)});
        // Words are joined untrimmed: the spaces inside the groups are the spaces of the line.
        lineText.append(word);
    }
    // Without a single non-empty word the line is not of this form, and parse goes on to try the
    // others.
    if (!matched || syllables.isEmpty())
        return std::nullopt;
    const qint64 startMs = std::max<qint64>(0, addSaturated(offsetMs, lineStartMs));
    return LyricLine{lineText, timeFromMilliseconds(startMs), syllables};
}

// The text after each stamp up to the next one, as a syllable from that stamp
// to the next (the last one lasts the inferred length); empty texts dropped.
QList<LyricSyllable> syllablesAfterStamps(QStringView line, const std::vector<Stamp>& stamps, qint64 offsetMs)
{
    QList<LyricSyllable> syllables;
    syllables.reserve(qsizetype(stamps.size()));
    for (size_t j = 0; j < stamps.size(); ++j) {
        // Only the last segment has a made-up end, and the flag stored with the syllable says so.
        // In "[00:10]Hi[00:12]" the closing stamp has no text after it and is dropped, but it
        // gives "Hi" its real end at 12000 ms, so nothing is left to infer.
        const bool last = j + 1 == stamps.size();
        const qsizetype segmentEnd = last ? line.size() : stamps[j + 1].begin;
        // Segments are trimmed, so the spaces between words are found in the line's text and not
        // in its syllables.
        const QStringView segment = trimTextView(line.sliced(stamps[j].end, segmentEnd - stamps[j].end));
        if (segment.isEmpty())
            continue;
        const qint64 startMs = withOffset(stamps[j], offsetMs);
        const qint64 endMs = last ? addSaturated(startMs, kInferredSyllableMs) : withOffset(stamps[j + 1], offsetMs);
        syllables.append(
            LyricSyllable{segment.toString(), timeFromMilliseconds(startMs), timeFromMilliseconds(endMs), last});
    }
    return syllables;
}

// Square stamps between the words of one line: "[00:10]Hel[00:10.5]lo".
// `stamps` are the line's square stamps.
std::optional<LyricLine> inlineStampLineFrom(QStringView line, const std::vector<Stamp>& stamps, qint64 offsetMs)
{
    if (stamps.size() < 2)
        return std::nullopt;
    // Text in front of the first stamp would belong to no syllable, so such a line is left to the
    // plain form.
    if (!trimTextView(line.first(stamps.front().begin)).isEmpty())
        return std::nullopt;
    // Repeated identical stamps, or stamps only in front of the text, are the
    // plain form of one line at several times.
    if (std::all_of(stamps.begin(), stamps.end(), [&](const Stamp& s) { return s.ms == stamps.front().ms; }))
        return std::nullopt;
    bool wordBetween = false;
    // At least one word must stand between two stamps. "[00:10][00:20]Hi" has none and stays one
    // text shown at two times, while "[00:10]Hel[00:10.5]lo" gives "Hel" from 10000 to 10500 ms
    // and "lo" from 10500 to an inferred 10900.
    for (size_t j = 0; j + 1 < stamps.size() && !wordBetween; ++j)
        wordBetween = !trimTextView(line.sliced(stamps[j].end, stamps[j + 1].begin - stamps[j].end)).isEmpty();
    if (!wordBetween)
        return std::nullopt;
    QString withoutStamps;
    assignWithoutRanges(withoutStamps, line, stamps);
    const QString lineText = trimText(withoutStamps);
    if (lineText.isEmpty())
        return std::nullopt;

    QList<LyricSyllable> syllables = syllablesAfterStamps(line, stamps, offsetMs);
    if (syllables.isEmpty())
        return std::nullopt;
    return LyricLine{lineText, timeFromMilliseconds(withOffset(stamps.front(), offsetMs)), syllables};
}

// Angle-bracket word stamps on a plain line: "[00:10]<00:10>Hello <00:10.8>world".
// `stamps` is a buffer for the line's angle stamps.
std::optional<QList<LyricSyllable>> angleStampSyllablesFrom(QStringView line, qint64 offsetMs,
                                                            std::vector<Stamp>& stamps)
{
    findStamps(stamps, line, u'<', u'>');
    if (stamps.empty())
        return std::nullopt;
    return syllablesAfterStamps(line, stamps, offsetMs);
}

// Spaces and punctuation that are skipped when looking for the last telling character of a line.
// ASCII digits and letters are left out, so a left half ending in "OK" does not count as ending in
// kana.
bool isKanaNeutral(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || (c >= 0x21 && c <= 0x2F)
        || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E)
        || (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF0F)
        || (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65);
}

bool isKana(char16_t c)
{
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF);
}

// What a Chinese translation may hold besides ideographs. Every character
// outside the basic plane (a surrogate code unit here) is refused.
bool isTranslationFiller(char16_t c)
{
    // Kana lies outside these ranges, so a right half that still holds Japanese kana is refused as
    // a translation.
    return (c >= 0x20 && c <= 0x7E) || c == u'\t' || c == u'\n' || c == u'\r' || (c >= 0x2000 && c <= 0x206F)
        || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF5A) || (c >= 0xFF5B && c <= 0xFF65);
}

bool isTranslationIdeograph(char16_t c)
{
    // Narrower than isCjkIdeograph: U+4DC0 to U+4DFF, which that one includes, is left out here.
    return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF);
}

// A Japanese line ending in kana, one run of ordinary spaces, and a Chinese
// translation of at least four ideographs. Runs are tried from the last one;
// the per-position tables keep this linear in the line.
std::optional<std::pair<QString, QString>> japaneseChineseSplit(QStringView s)
{
    // Most lines cannot split: without a space, kana and four ideographs
    // there is no need for the tables.
    bool space = false;
    bool kana = false;
    int ideographs = 0;
    for (const QChar c : s) {
        space = space || c == u' ';
        kana = kana || isKana(c.unicode());
        ideographs += isTranslationIdeograph(c.unicode());
    }
    if (!space || !kana || ideographs < 4)
        return std::nullopt;
    const qsizetype n = s.size();
    const QStringView trimmed = trimTextView(s);
    // The trimmed view points into `s`, so the pointer difference is an index. White space after
    // this position is neither refused nor counted.
    const qsizetype contentEnd = trimmed.isEmpty() ? 0 : trimmed.data() - s.data() + trimmed.size();
    // From position p to the end of the trimmed text: refused characters and ideographs.
    std::vector<int> refusedFrom(n + 1, 0);
    std::vector<int> ideographsFrom(n + 1, 0);
    // Runs backwards, as each entry builds on the one after it. One lookup at the start of a right
    // half then answers for everything up to the end.
    for (qsizetype p = n - 1; p >= 0; --p) {
        const char16_t c = s[p].unicode();
        const bool inside = p < contentEnd;
        refusedFrom[p] = refusedFrom[p + 1] + (inside && !isTranslationIdeograph(c) && !isTranslationFiller(c));
        ideographsFrom[p] = ideographsFrom[p + 1] + (inside && isTranslationIdeograph(c));
    }
    // Before position p: the last character that is not neutral (or -1).
    std::vector<qsizetype> lastNotNeutralBefore(n + 1, -1);
    // Entry p + 1 covers the characters up to and including p, so a lookup at the end of the left
    // half sees all of that half.
    for (qsizetype p = 0; p < n; ++p)
        lastNotNeutralBefore[p + 1] = isKanaNeutral(s[p].unicode()) ? lastNotNeutralBefore[p] : p;

    for (qsizetype runEnd = n; runEnd > 0;) {
        // Moves runEnd to just after the nearest space on the left; a text with no further space
        // ends the search at 0.
        while (runEnd > 0 && s[runEnd - 1] != u' ')
            --runEnd;
        if (runEnd == 0)
            break;
        qsizetype runBegin = runEnd;
        while (runBegin > 0 && s[runBegin - 1] == u' ')
            --runBegin;
        const QStringView left = trimTextView(s.first(runBegin));
        const QStringView right = trimTextView(s.sliced(runEnd));
        if (!left.isEmpty() && !right.isEmpty()) {
            const qsizetype leftEnd = left.data() - s.data() + left.size();
            const qsizetype rightBegin = right.data() - s.data();
            const qsizetype kanaCandidate = lastNotNeutralBefore[leftEnd];
            const bool leftEndsInKana = kanaCandidate >= 0 && isKana(s[kanaCandidate].unicode());
            // For "そうです。 我很喜欢你" the left half ends at 5, the full stop is neutral and the last
            // telling character is "す" at 3, which is kana. The right half starts at 6 with
            // nothing refused and five ideographs, so the line splits there.
            if (leftEndsInKana && refusedFrom[rightBegin] == 0 && ideographsFrom[rightBegin] >= 4)
                return std::make_pair(left.toString(), right.toString());
        }
        // Everything right of this run has been tried, so the next round looks for an earlier run
        // and a longer right half.
        runEnd = runBegin;
    }
    return std::nullopt;
}

bool isInlineSeparator(char16_t c)
{
    return c == 0x2009 || c == 0x200A || c == 0x202F;
}

// A line and its translation written side by side, or the text alone.
QStringList inlineBilingualLines(const QString& s)
{
    QStringList parts;
    const bool separated = std::any_of(s.begin(), s.end(), [](QChar c) { return isInlineSeparator(c.unicode()); });
    qsizetype from = 0;
    // The extra round at i == size closes the last part, which has no separator after it.
    for (qsizetype i = 0; separated && i <= s.size(); ++i) {
        if (i == s.size() || isInlineSeparator(s[i].unicode())) {
            const QStringView part = trimTextView(QStringView(s).sliced(from, i - from));
            if (!part.isEmpty())
                parts.append(part.toString());
            from = i + 1;
        }
    }
    // Only exactly two non-empty parts count as text and translation. With three or more the
    // separators are taken as ordinary spacing, and the whole text goes on to the Japanese test.
    if (parts.size() == 2)
        return parts;
    if (auto split = japaneseChineseSplit(s))
        return {std::move(split->first), std::move(split->second)};
    return {s};
}

struct Entry {
    LyricLine line;
    // Order of creation. It breaks ties between equal starts, so a translation pushed after its
    // line also sorts after it.
    int index = 0;
};

// Puts timed entries before untimed ones, then goes by start and index. Indexes are unique, which
// makes the order complete; std::sort is not stable and would otherwise be free to swap a line and
// its translation.
bool entryBefore(const Entry& a, const Entry& b)
{
    if (a.line.start && b.line.start) {
        if (*a.line.start != *b.line.start)
            return *a.line.start < *b.line.start;
        return a.index < b.index;
    }
    if (a.line.start || b.line.start)
        return a.line.start.has_value();
    return a.index < b.index;
}

// A word whose end was made up ends where the next later line starts.
void resolveInferredSyllableEnds(std::vector<Entry>& entries)
{
    std::optional<microseconds> nextLaterStart;
    for (qsizetype i = qsizetype(entries.size()) - 1; i >= 0; --i) {
        const auto& start = entries[i].line.start;
        if (!start)
            continue;
        // Only a strictly later start replaces the remembered one. With starts of 10, 10 and 15 s,
        // the second entry picks up 15 s and the first keeps it, so a line is not cut off by its
        // own translation at the same time.
        if (i + 1 < qsizetype(entries.size()) && entries[i + 1].line.start && *entries[i + 1].line.start > *start)
            nextLaterStart = entries[i + 1].line.start;
        auto& syllables = entries[i].line.syllables;
        if (!nextLaterStart || !syllables)
            continue;
        for (LyricSyllable& syllable : *syllables) {
            if (syllable.endInferred)
                syllable = syllable.copyWith(*nextLaterStart);
        }
    }
}

// The delay after which each translation follows its line, for files that
// stamp translations as lines of their own.
std::optional<microseconds> stableBilingualDelay(const QList<LyricLine>& lines)
{
    struct Pair {
        microseconds delay;
        microseconds timestamp;
    };
    std::vector<Pair> pairs;
    // Each text is scanned once for its scripts.
    bool previousCjk = false;
    bool previousLatin = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const LyricLine& current = lines[i];
        const bool cjk = hasCjk(current.text);
        const bool latin = hasLatin(current.text);
        if (i > 0 && lines[i - 1].start && current.start) {
            const microseconds delay = *current.start - *lines[i - 1].start;
            // Equal starts are left out because canJoinCue joins them without a delay. The upper
            // bound keeps the ordinary distance between two lyric lines from passing for a
            // translation delay.
            if (delay >= milliseconds(1) && delay <= milliseconds(700)
                && ((previousCjk && latin) || (previousLatin && cjk)))
                pairs.push_back({delay, *lines[i - 1].start});
        }
        previousCjk = cjk;
        previousLatin = latin;
    }
    // The cluster below needs six members, which fewer pairs can't supply.
    if (pairs.size() < 6)
        return std::nullopt;

    std::vector<microseconds> sortedDelays;
    sortedDelays.reserve(pairs.size());
    for (const Pair& pair : pairs)
        sortedDelays.push_back(pair.delay);
    // Sorted so that clusterSize can count the delays within the tolerance by two binary searches
    // instead of a pass over all pairs.
    std::sort(sortedDelays.begin(), sortedDelays.end());
    const auto clusterSize = [&](microseconds delay) {
        const auto lower = std::lower_bound(sortedDelays.begin(), sortedDelays.end(), delay - kJoinTolerance);
        const auto upper = std::upper_bound(sortedDelays.begin(), sortedDelays.end(), delay + kJoinTolerance);
        return size_t(upper - lower);
    };
    size_t bestSize = 0;
    microseconds bestDelay{0};
    for (const Pair& pair : pairs) {
        const size_t size = clusterSize(pair.delay);
        // Strictly greater, so of equally large clusters the one around the earliest pair wins.
        if (size > bestSize) {
            bestSize = size;
            bestDelay = pair.delay;
        }
    }
    // The cluster must also hold at least half of the pairs: of 14 pairs, 7 are enough and 6 are
    // not.
    if (bestSize < 6 || 2 * bestSize < pairs.size())
        return std::nullopt;

    std::vector<microseconds> clusterDelays;
    // The starting extremes are replaced for certain, since the pair that supplied bestDelay lies
    // in its own cluster; the subtraction below therefore works on real timestamps.
    microseconds firstTimestamp = microseconds::max();
    microseconds lastTimestamp = microseconds::min();
    for (const Pair& pair : pairs) {
        const microseconds difference = pair.delay - bestDelay;
        if (difference < -kJoinTolerance || difference > kJoinTolerance)
            continue;
        clusterDelays.push_back(pair.delay);
        firstTimestamp = std::min(firstTimestamp, pair.timestamp);
        lastTimestamp = std::max(lastTimestamp, pair.timestamp);
    }
    // The pairs must be spread over at least 20 seconds, so one dense passage does not set a delay
    // for the whole file.
    if (lastTimestamp - firstTimestamp < std::chrono::seconds(20))
        return std::nullopt;
    std::sort(clusterDelays.begin(), clusterDelays.end());
    // The middle value, or the upper of the two middle ones: 300, 300, 310, 320, 320, 330 ms gives
    // 320.
    return clusterDelays[clusterDelays.size() / 2];
}

// Decides whether `line` becomes the second line of the last cue. It is compared with the cue's
// first line only, and a cue that already has two lines takes no more.
bool canJoinCue(const QList<LyricCue>& cues, const LyricLine& line, std::optional<microseconds> delay)
{
    if (!line.start || cues.isEmpty())
        return false;
    const LyricCue& last = cues.constLast();
    const LyricLine& first = last.lines.constFirst();
    if (!first.start || last.lines.size() >= 2)
        return false;
    const microseconds diff = *line.start > *first.start ? *line.start - *first.start : *first.start - *line.start;
    // Lines with the same start join whatever their scripts are; this is how translations that
    // parse stamps with their line's own time reach its cue.
    if (diff == microseconds(0))
        return true;
    if (!delay || !isBilingualPair(first.text, line.text))
        return false;
    // With a delay of 300 ms, a line of the other script starting 220 to 380 ms after the first
    // one joins.
    const microseconds fromDelay = diff - *delay;
    return fromDelay >= -kJoinTolerance && fromDelay <= kJoinTolerance;
}

} // namespace

LyricSyllable LyricSyllable::copyWith(std::optional<microseconds> newEnd) const
{
    // The copy is no longer marked as inferred, even when no new end is given.
    return LyricSyllable{text, start, newEnd.value_or(end), false};
}

QString LyricCue::text() const
{
    QStringList texts;
    texts.reserve(lines.size());
    for (const LyricLine& line : lines)
        texts.append(line.text);
    return texts.join(u'\n');
}

struct ParsedLyrics::Data {
    QList<LyricLine> lines;
    QList<LyricCue> cues;
    // Timed cues come first, sorted by start: the queries search this prefix.
    qsizetype timedCueCount = 0;
};

ParsedLyrics::ParsedLyrics()
    : d([] {
        // All default-constructed objects share this one empty value, so the accessors can
        // dereference `d` without a null check.
        static const auto empty = std::make_shared<const Data>();
        return empty;
    }())
{
}

ParsedLyrics::ParsedLyrics(std::shared_ptr<const Data> data)
    : d(std::move(data))
{
}

ParsedLyrics ParsedLyrics::parse(const QString& input)
{
    QString cleaned = input;
    // Done before any matching, because either character inside a stamp or tag would keep the
    // scanners from recognising it.
    cleaned.remove(QChar(u'\0'));
    cleaned.remove(QChar(0xFEFF));
    const qint64 offsetMs = fileOffset(cleaned);

    std::vector<Entry> entries;
    entries.reserve(size_t(cleaned.count(u'\n')) + 1);
    int index = 0;
    // Buffers kept across lines.
    std::vector<Stamp> stamps;
    // Two text buffers are needed: when angle stamps are cut out, the source is a view of
    // withoutSquare, which must not be overwritten meanwhile.
    std::vector<Stamp> angleStamps;
    QString withoutSquare;
    QString withoutAngle;
    // Text and times of the last timed line, kept for an unstamped translation that may follow it.
    std::optional<QString> previousText;
    QList<microseconds> previousStamps;

    const QStringView all(cleaned);
    for (qsizetype lineBegin = 0; lineBegin <= all.size();) {
        qsizetype lineEnd = all.indexOf(u'\n', lineBegin);
        if (lineEnd < 0)
            lineEnd = all.size();
        // Taken before a carriage return is cut off, so the next line still starts after the line
        // feed.
        const qsizetype next = lineEnd + 1;
        if (lineEnd > lineBegin && all[lineEnd - 1] == u'\r' && lineEnd < all.size())
            --lineEnd;
        const QStringView raw = all.sliced(lineBegin, lineEnd - lineBegin);
        lineBegin = next;

        findStamps(stamps, raw, u'[', u']');
        // The order matters: a line matching one of the two word-timed forms skips the metadata,
        // angle stamp and bilingual steps below.
        std::optional<LyricLine> formed = startDurationLineFrom(raw, offsetMs);
        if (!formed)
            formed = inlineStampLineFrom(raw, stamps, offsetMs);
        if (formed) {
            // Both values are copied out before the line is moved into its entry.
            previousText = formed->text;
            previousStamps = {*formed->start};
            entries.push_back({std::move(*formed), index++});
            continue;
        }

        assignWithoutRanges(withoutSquare, raw, stamps);
        QStringView stripped = withoutSquare;
        findStamps(angleStamps, stripped, u'<', u'>');
        if (!angleStamps.empty()) {
            assignWithoutRanges(withoutAngle, stripped, angleStamps);
            stripped = withoutAngle;
        }
        stripped = trimTextView(stripped.sliced(metadataTagLength(stripped)));
        // Blank lines, lone metadata tags and stamps without text leave previousText untouched, so
        // a translation may still follow after them.
        if (stripped.isEmpty())
            continue;
        const QString lineText = stripped.toString();

        if (!stamps.empty()) {
            // Scans the raw line again, because the angle stamps found above are positions in the
            // text without square stamps.
            const std::optional<QList<LyricSyllable>> syllables = angleStampSyllablesFrom(raw, offsetMs, angleStamps);
            const QStringList parts = inlineBilingualLines(lineText);
            QList<microseconds> times;
            for (const Stamp& stamp : stamps) {
                const microseconds start = timeFromMilliseconds(withOffset(stamp, offsetMs));
                times.append(start);
                // Every stamp gets its own entry for each part, so "[00:10][00:20]Hi" gives two
                // lines. The word timings go to the first part only; the translation carries none.
                for (qsizetype p = 0; p < parts.size(); ++p)
                    entries.push_back({LyricLine{parts[p], start, p == 0 ? syllables : std::nullopt}, index++});
            }
            previousText = parts.constFirst();
            previousStamps = times;
            continue;
        }

        if (previousText && !previousStamps.isEmpty() && isBilingualPair(*previousText, lineText)) {
            // A translation under its timed line.
            for (const microseconds start : std::as_const(previousStamps))
                entries.push_back({LyricLine{lineText, start, std::nullopt}, index++});
        } else {
            entries.push_back({LyricLine{lineText, std::nullopt, std::nullopt}, index++});
        }
        // Only one unstamped line can be the translation of a timed line; a second one in a row
        // becomes an untimed line.
        previousText.reset();
        previousStamps.clear();
    }

    std::sort(entries.begin(), entries.end(), entryBefore);
    resolveInferredSyllableEnds(entries);

    auto data = std::make_shared<Data>();
    data->lines.reserve(qsizetype(entries.size()));
    for (Entry& entry : entries)
        data->lines.append(std::move(entry.line));

    // Needs the sorted lines, since it measures the distance between neighbours.
    const std::optional<microseconds> delay = stableBilingualDelay(data->lines);
    for (const LyricLine& line : std::as_const(data->lines)) {
        if (canJoinCue(data->cues, line, delay))
            data->cues.last().lines.append(line);
        else
            data->cues.append(LyricCue{{line}, line.start});
    }
    // Sorting put the timed lines first and a cue takes the start of its first line, so this count
    // is also the length of the timed prefix.
    data->timedCueCount = std::count_if(data->cues.cbegin(), data->cues.cend(),
                                        [](const LyricCue& cue) { return cue.start.has_value(); });
    return ParsedLyrics(std::move(data));
}

const QList<LyricLine>& ParsedLyrics::lines() const
{
    return d->lines;
}

const QList<LyricCue>& ParsedLyrics::cues() const
{
    return d->cues;
}

std::optional<qsizetype> ParsedLyrics::activeCueIndexAt(microseconds position) const
{
    // Without timed cues there is no active one, and textAt then shows the whole text.
    if (d->timedCueCount == 0)
        return std::nullopt;
    const auto begin = d->cues.cbegin();
    // The search stops at the timed prefix, because the comparison dereferences each cue's start.
    const auto end = begin + d->timedCueCount;
    const auto after = std::upper_bound(begin, end, position,
                                        [](microseconds at, const LyricCue& cue) { return at < *cue.start; });
    // Before the first cue the answer is that cue, not none. With cues at 10 and 20 s, 5 s gives
    // index 0, 19 s gives 0 and exactly 20 s gives 1.
    return after == begin ? 0 : (after - begin) - 1;
}

QString ParsedLyrics::textAt(microseconds position) const
{
    const std::optional<qsizetype> index = activeCueIndexAt(position);
    return index ? d->cues.at(*index).text() : displayText();
}

QString ParsedLyrics::displayText() const
{
    QStringList texts;
    texts.reserve(d->lines.size());
    for (const LyricLine& line : d->lines)
        texts.append(line.text);
    return texts.join(u'\n');
}

bool ParsedLyrics::hasTimestamps() const
{
    return d->timedCueCount > 0;
}

bool ParsedLyrics::operator==(const ParsedLyrics& other) const
{
    // Objects sharing the same data are equal without comparing the lists. The timed count is left
    // out, as it follows from the cues.
    return d == other.d || (d->lines == other.d->lines && d->cues == other.d->cues);
}

ParsedLyrics Lyrics::parsed() const
{
    return ParsedLyrics::parse(content);
}

} // namespace velorune
