/*
 * Works out when each word of a lyric line is sung and how far its fill has come at a position.
 * Where synthesis is allowed, a line without syllables is split into weighted units that share the
 * time. The syllables are then looked up in the text in order, once, when a LineWordTiming is
 * built; later queries read the stored ranges. Cutting long lines for display is separate and
 * keeps the syllables that still fit.
 */
#include "features/lyrics/domain/word_timing.h"

#include "core/util/text_parse.h"
#include "features/lyrics/domain/lyrics_text_classes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace velorune {

using std::chrono::microseconds;
using std::chrono::milliseconds;
namespace text = lyrics_text;

namespace {

constexpr double kMillisecondsPerWeight = 400.0;

struct TimingUnit {
    // With the white space in front of the token glued on.
    QString text;
    double weight = 0.0;
};

enum class TokenKind { Ideograph, Letters, Digits, Space, Other };

// One token of "[\u3400-\u9fff\uf900-\ufaff]|[A-Za-z]+|\d+|\s+|[^\sA-Za-z\d]"
// starting at `at`: its kind and its end.
std::pair<TokenKind, qsizetype> tokenAt(QStringView s, qsizetype at)
{
    const char16_t first = s[at].unicode();
    const auto runOf = [&](auto belongs) {
        qsizetype end = at + 1;
        while (end < s.size() && belongs(s[end].unicode()))
            ++end;
        return end;
    };
    if (text::isCjkIdeograph(first))
        return {TokenKind::Ideograph, at + 1};
    if (text::isAsciiLetter(first))
        return {TokenKind::Letters, runOf(text::isAsciiLetter)};
    if (text::isDigit(first))
        return {TokenKind::Digits, runOf(text::isDigit)};
    if (text::isSpace(first))
        return {TokenKind::Space, runOf(text::isSpace)};
    return {TokenKind::Other, at + 1};
}

// The unit texts joined together give the line back exactly: white space goes in front of the next
// token, and what is left at the end goes onto the last unit. So locate() finds each synthesised
// syllable right where the one before ended.
std::vector<TimingUnit> timingUnits(const QString& line)
{
    std::vector<TimingUnit> units;
    QString pending;
    for (qsizetype at = 0; at < line.size();) {
        const auto [kind, end] = tokenAt(line, at);
        const QStringView token = QStringView(line).sliced(at, end - at);
        at = end;
        // What trimming removes counts as white space, U+0085 included.
        if (trimTextView(token).isEmpty()) {
            pending.append(token);
            continue;
        }
        double weight = 0.35;
        if (kind == TokenKind::Ideograph)
            weight = 1.0;
        else if (kind == TokenKind::Letters)
            weight = WordTimingSynthesizer::estimatedLatinSyllables(token.toString());
        else if (kind == TokenKind::Digits)
            weight = 0.7 * double(token.size());
        units.push_back({pending + token.toString(), weight});
        pending.clear();
    }
    if (!units.empty())
        units.back().text.append(pending);
    return units;
}

} // namespace

// Each run of vowels, y included, is one group: "table" has two and keeps them because of its "le"
// ending, "make" has two and loses the final e, and "the" stays at one.
double WordTimingSynthesizer::estimatedLatinSyllables(const QString& word)
{
    const QString lower = word.toLower();
    int groups = 0;
    bool inGroup = false;
    for (const QChar c : lower) {
        const bool vowel = QStringView(u"aeiouy").contains(c);
        if (vowel && !inGroup)
            ++groups;
        inGroup = vowel;
    }
    if (groups == 0)
        return 1.0;
    if (lower.endsWith(u'e') && !lower.endsWith(QStringLiteral("le")) && groups > 1)
        --groups;
    return double(std::clamp(groups, 1, 8));
}

std::optional<QList<LyricSyllable>> WordTimingSynthesizer::synthesize(const LyricLine& line, microseconds endTime)
{
    if (!line.start || (line.syllables && !line.syllables->isEmpty()))
        return line.syllables;
    const std::vector<TimingUnit> units = timingUnits(line.text);
    if (units.empty())
        return std::nullopt;

    const microseconds start = *line.start;
    double rawMs = 0.0;
    double weightSum = 0.0;
    for (const TimingUnit& unit : units) {
        rawMs += unit.weight * kMillisecondsPerWeight;
        weightSum += unit.weight;
    }
    const microseconds raw = milliseconds(std::llround(rawMs));
    // An end at or before the start is no limit, and the natural length is used. Otherwise the
    // shorter one wins, so timing is squeezed but not stretched: "Hello you" weighs 2 + 1 and
    // takes 1200 ms, or 600 ms when the line ends 600 ms after its start.
    const microseconds span = endTime > start ? endTime - start : raw;
    const microseconds total = std::min(raw, span);
    const qint64 totalMs = std::chrono::duration_cast<milliseconds>(total).count();

    QList<LyricSyllable> syllables;
    syllables.reserve(qsizetype(units.size()));
    microseconds cursor = start;
    for (size_t i = 0; i < units.size(); ++i) {
        // The last unit ends exactly at start + total, whatever the rounding of the others. With
        // 600 ms and weights 2 and 1, the first runs from 0 to 400 ms and the last from 400 to 600
        // ms.
        microseconds end = start + total;
        if (i + 1 < units.size()) {
            const qint64 share = weightSum == 0.0 ? 0 : std::llround(double(totalMs) * units[i].weight / weightSum);
            end = cursor + milliseconds(share);
        }
        syllables.append(LyricSyllable{units[i].text, cursor, end, false});
        cursor = end;
    }
    return syllables;
}

WordByWordFillState wordByWordFillState(microseconds position, const QList<LyricSyllable>& syllables,
                                        const QString& text)
{
    return LineWordTiming(text, syllables).fillAt(position);
}

namespace {

std::atomic<quint64> g_syntheses{0};

// Where `text` is cut to be shown: kMaxShownLyricLength, one less when that
// would split a surrogate pair; the whole text when it is short enough.
qsizetype shownLength(const QString& text)
{
    if (text.size() <= kMaxShownLyricLength)
        return text.size();
    qsizetype cut = kMaxShownLyricLength;
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return cut;
}

const QString kEllipsis = QStringLiteral("\u2026");

} // namespace

// A second pass changes nothing: a result of 501 units is cut at 500 and gets the same mark back,
// and one cut at 499 is 500 units long, short enough to stay whole.
QString shownLyricText(const QString& text)
{
    const qsizetype cut = shownLength(text);
    return cut == text.size() ? text : text.first(cut) + kEllipsis;
}

LyricLine shownLyricLine(const LyricLine& line)
{
    const qsizetype cut = shownLength(line.text);
    if (cut == line.text.size())
        return line;
    // An absent syllable list stays absent, so the cut line can still be given synthesised timing;
    // a present one stays present even when it ends up empty.
    LyricLine shown{line.text.first(cut) + kEllipsis, line.start, std::nullopt};
    if (line.syllables) {
        // Each syllable shown takes at least one code unit: no more are looked at.
        const QStringView kept = QStringView(line.text).first(cut);
        QList<LyricSyllable> syllables;
        qsizetype cursor = 0;
        const qsizetype count = std::min(line.syllables->size(), kMaxShownLyricLength);
        for (qsizetype i = 0; i < count && cursor < kept.size(); ++i) {
            const LyricSyllable& syllable = line.syllables->at(i);
            if (syllable.text.isEmpty())
                continue;
            const qsizetype found = kept.indexOf(syllable.text, cursor);
            if (found < 0)
                continue;
            syllables.append(syllable);
            cursor = found + syllable.text.size();
        }
        shown.syllables = syllables;
    }
    return shown;
}

LineWordTiming::LineWordTiming(const LyricLine& line, microseconds endTime, bool synthesize)
    : m_line(line)
    , m_endTime(endTime)
    , m_synthesize(synthesize)
    , m_text(line.text)
    , m_syllables(line.syllables)
{
    // Only an absent list is synthesised; an empty one is kept and leaves the line to the time
    // share in progressAt(). The count goes up for each run, even one that yields no syllables.
    if (!m_syllables && synthesize) {
        m_syllables = WordTimingSynthesizer::synthesize(line, endTime);
        ++g_syntheses;
    }
    locate();
}

// m_line and m_endTime keep their defaults here, so without syllables progressAt() gives 0 at
// every position.
LineWordTiming::LineWordTiming(QString text, std::optional<QList<LyricSyllable>> syllables)
    : m_text(std::move(text))
    , m_syllables(std::move(syllables))
{
    locate();
}

bool LineWordTiming::isFor(const LyricLine& line, microseconds endTime, bool synthesize) const
{
    return endTime == m_endTime && synthesize == m_synthesize && line == m_line;
}

quint64 LineWordTiming::synthesisCount()
{
    return g_syntheses;
}

// Each syllable found in order: its range and times. The cursor only moves
// on, so a line whose syllables are all found is located in one pass.
void LineWordTiming::locate()
{
    if (m_text.isEmpty() || !m_syllables)
        return;
    qsizetype cursor = 0;
    for (const LyricSyllable& syllable : std::as_const(*m_syllables)) {
        if (cursor >= m_text.size())
            break;
        if (syllable.text.isEmpty())
            continue;
        // Searching from the cursor keeps repeated words apart: in "la la" the second "la" is
        // found at 3, not 0. A syllable not found leaves the cursor where it was.
        const qsizetype found = m_text.indexOf(syllable.text, cursor);
        if (found < 0)
            continue;
        cursor = found + syllable.text.size();
        m_ranges.push_back({int(found), int(cursor), syllable.start, syllable.end});
        // One entry for each range. The running maximum never falls, which the binary search in
        // fillAt() needs even when syllables overlap: ends of 500, 300 and 900 ms are stored as
        // 500, 500 and 900.
        m_latestEnd.push_back(m_latestEnd.empty() ? syllable.end : std::max(m_latestEnd.back(), syllable.end));
    }
}

WordByWordFillState LineWordTiming::fillAt(microseconds position) const
{
    if (m_ranges.empty())
        return {};
    const int length = int(m_text.size());
    // The first range whose syllable has not ended at `position`: the first
    // at which the latest end so far lies after it.
    const auto active = std::upper_bound(m_latestEnd.begin(), m_latestEnd.end(), position);
    if (active == m_latestEnd.end())
        return {length, length, length, 1.0, 1.0};
    const Range& range = m_ranges[size_t(active - m_latestEnd.begin())];
    double progress = 0.0;
    // Before the syllable starts, as in a pause between words, the fill waits at its beginning.
    // The second test keeps a syllable without length from causing a division by zero.
    if (position > range.from && range.from < range.until) {
        progress = std::clamp(double((position - range.from).count()) / double((range.until - range.from).count()),
                              0.0, 1.0);
    }
    // Measured in text, not time: with 10 code units, a range from 4 to 8 that is half filled
    // gives (4 + 2) / 10 = 0.6. Ranges exist only for text that is not empty, so length is above
    // zero.
    const double lineProgress = std::clamp(
        (double(range.start) + double(range.end - range.start) * progress) / double(length), 0.0, 1.0);
    return {range.start, range.start, range.end, progress, lineProgress};
}

double LineWordTiming::progressAt(microseconds position) const
{
    if (m_syllables && !m_syllables->isEmpty() && !m_text.isEmpty()) {
        if (m_ranges.empty())
            return 0;
        // Past every syllable: as far as the last one found reaches.
        if (position >= m_latestEnd.back())
            return std::clamp(double(m_ranges.back().end) / double(m_text.size()), 0.0, 1.0);
        return fillAt(position).progress;
    }
    // An untimed line is measured from zero. An end at or before the start gives 0 and never
    // reaches the division.
    const microseconds start = m_line.start.value_or(microseconds(0));
    if (m_endTime <= start)
        return 0;
    return std::clamp(double((position - start).count()) / double((m_endTime - start).count()), 0.0, 1.0);
}

} // namespace velorune
