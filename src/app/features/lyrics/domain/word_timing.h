#pragma once

#include "features/lyrics/domain/parsed_lyrics.h"

#include <QList>
#include <QString>

#include <chrono>
#include <optional>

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

} // namespace velorune
