#pragma once

#include "features/lyrics/domain/parsed_lyrics.h"

#include <QList>
#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace velorune {

// How far the word-by-word fill of one line has come. Indexes are UTF-16
// code-unit indexes into the line text.
struct WordByWordFillState {
    // Text before this index is fully filled.
    int completedTextEnd = 0;
    // The range of the syllable being filled, and the fill within it (0..1).
    int activeTextStart = 0;
    int activeTextEnd = 0;
    double activeProgress = 0.0;
    // The fill over the whole line text (0..1).
    double progress = 0.0;

    bool operator==(const WordByWordFillState&) const = default;
};

// Word timing for a timed line that has none: about 400 ms per weight unit
// (an ideograph weighs 1, a Latin word its estimated syllables, a digit 0.7,
// other marks 0.35), squeezed to end by `endTime` when it would run past it.
class WordTimingSynthesizer {
public:
    // An untimed line, or one with syllables, gives its own syllables back;
    // a line without words gives none.
    static std::optional<QList<LyricSyllable>> synthesize(const LyricLine& line, std::chrono::microseconds endTime);

    // The relative duration of one Latin word: its vowel groups, less a
    // silent final e, within 1..8.
    static double estimatedLatinSyllables(const QString& word);
};

// The fill of `text` at `position` (lyrics timeline) along `syllables`.
// Syllables whose text is not found in order are left out.
WordByWordFillState wordByWordFillState(std::chrono::microseconds position, const QList<LyricSyllable>& syllables,
                                        const QString& text);

// The longest lyric text a view shows, in UTF-16 code units. A lyrics file
// may hold a line of millions of characters; laid out, filled word by word
// or sent to the overlay whole, it would hold the window for seconds.
inline constexpr qsizetype kMaxShownLyricLength = 500;

// The text as a view shows it: past kMaxShownLyricLength code units cut
// (never inside a surrogate pair) and ended with "…".
QString shownLyricText(const QString& text);

// The line as a view shows it: its text cut as above, keeping only the
// syllables found in order inside the part shown. Applying it again changes
// nothing.
LyricLine shownLyricLine(const LyricLine& line);

// The word timing of one line, worked out once: the syllables the fill
// follows (the line's own, else synthesised for `endTime` when allowed) and
// where each lies in the text. A view keeps it while the line and its end
// stay the same, so a position update costs a binary search, not a synthesis.
class LineWordTiming {
public:
    LineWordTiming() = default;
    LineWordTiming(const LyricLine& line, std::chrono::microseconds endTime, bool synthesize);
    LineWordTiming(QString text, std::optional<QList<LyricSyllable>> syllables);

    // Whether it was worked out for this line, end and choice.
    bool isFor(const LyricLine& line, std::chrono::microseconds endTime, bool synthesize) const;

    const std::optional<QList<LyricSyllable>>& syllables() const { return m_syllables; }
    // Some syllable lies in the text: the line can fill word by word.
    bool hasLocatedSyllables() const { return !m_ranges.empty(); }
    // As wordByWordFillState(position, syllables(), text).
    WordByWordFillState fillAt(std::chrono::microseconds position) const;
    // How far along its text the line is sung: up to the active syllable's
    // fill, or to the end of the last syllable found once all are over; the
    // share of the time from the line's start to its end without syllables.
    double progressAt(std::chrono::microseconds position) const;

    // Lines given synthesised timing so far, in this process (for tests).
    static quint64 synthesisCount();

private:
    struct Range {
        int start = 0;
        int end = 0;
        std::chrono::microseconds from{0};
        std::chrono::microseconds until{0};
    };
    void locate();

    LyricLine m_line;
    std::chrono::microseconds m_endTime{0};
    bool m_synthesize = false;
    QString m_text;
    std::optional<QList<LyricSyllable>> m_syllables;
    std::vector<Range> m_ranges;
    // The latest end among the ranges up to each one: the first range not
    // ended at a position is found by a binary search over it.
    std::vector<std::chrono::microseconds> m_latestEnd;
};

} // namespace velorune
