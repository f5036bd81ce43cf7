#include "features/lyrics/domain/word_timing.h"

#include "core/util/text_parse.h"
#include "features/lyrics/domain/lyrics_text_classes.h"

#include <algorithm>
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
    const microseconds span = endTime > start ? endTime - start : raw;
    const microseconds total = std::min(raw, span);
    const qint64 totalMs = std::chrono::duration_cast<milliseconds>(total).count();

    QList<LyricSyllable> syllables;
    syllables.reserve(qsizetype(units.size()));
    microseconds cursor = start;
    for (size_t i = 0; i < units.size(); ++i) {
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
    if (text.isEmpty() || syllables.isEmpty())
        return {};
    const int length = int(text.size());
    // Where each syllable found in order lies in the text; the first one that
    // has not ended at `position` is the active one.
    bool anyFound = false;
    qsizetype cursor = 0;
    for (const LyricSyllable& syllable : syllables) {
        if (cursor >= text.size())
            break;
        if (syllable.text.isEmpty())
            continue;
        const qsizetype found = text.indexOf(syllable.text, cursor);
        if (found < 0)
            continue;
        anyFound = true;
        const int rangeStart = int(found);
        const int rangeEnd = int(found + syllable.text.size());
        cursor = rangeEnd;
        if (position >= syllable.end)
            continue;
        double progress = 0.0;
        if (position > syllable.start && syllable.start < syllable.end) {
            progress = std::clamp(double((position - syllable.start).count())
                                      / double((syllable.end - syllable.start).count()),
                                  0.0, 1.0);
        }
        const double lineProgress = std::clamp(
            (double(rangeStart) + double(rangeEnd - rangeStart) * progress) / double(length), 0.0, 1.0);
        return {rangeStart, rangeStart, rangeEnd, progress, lineProgress};
    }
    if (!anyFound)
        return {};
    return {length, length, length, 1.0, 1.0};
}

} // namespace velorune
