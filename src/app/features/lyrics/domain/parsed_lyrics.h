#pragma once

#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace velorune {

// One timed word (or syllable) of a lyric line. Times are on the lyrics
// timeline; the parser only makes whole milliseconds.
struct LyricSyllable {
    QString text;
    std::chrono::microseconds start{0};
    std::chrono::microseconds end{0};
    // The end was made up as start + 400 ms because nothing said when the word ends.
    bool endInferred = false;

    // A copy with another end (or the same one); the end is then a given one.
    LyricSyllable copyWith(std::optional<std::chrono::microseconds> newEnd = std::nullopt) const;

    bool operator==(const LyricSyllable&) const = default;
};

// One displayed line. A line without a start is untimed; syllables may be
// present and empty (angle stamps with nothing between them).
struct LyricLine {
    QString text;
    std::optional<std::chrono::microseconds> start;
    std::optional<QList<LyricSyllable>> syllables;

    bool operator==(const LyricLine&) const = default;
};

// What is shown at once: a primary line and, when there is one, its
// translation. Its start is the primary line's.
struct LyricCue {
    QList<LyricLine> lines;
    std::optional<std::chrono::microseconds> start;

    // The lines' texts, one per line.
    QString text() const;

    bool operator==(const LyricCue&) const = default;
};

// A lyrics text read into timed lines and display cues. Reads plain and
// stamped LRC lines (several stamps per line, angle-bracket word stamps,
// inline per-word square stamps), the start-duration form with per-syllable
// timing, metadata tags, a whole-file [offset:], and translations (a line
// under its primary line, a line stamped a little after it throughout the
// file, or both halves on one line). Parsing is linear in the text and never
// fails; queries are binary searches.
//
// Copies are cheap and share the parsed data.
class ParsedLyrics {
public:
    // No lines, no cues.
    ParsedLyrics();

    static ParsedLyrics parse(const QString& text);

    // Timed lines by start, then untimed lines in text order.
    const QList<LyricLine>& lines() const;
    // Timed cues by start, then one cue per untimed line.
    const QList<LyricCue>& cues() const;

    // The index in cues() of the last timed cue that has started at
    // `position`; the first timed cue before that; none without timed cues.
    std::optional<qsizetype> activeCueIndexAt(std::chrono::microseconds position) const;
    // The text of that cue; displayText() when no cue is timed.
    QString textAt(std::chrono::microseconds position) const;
    // Every line's text, translations included, one per line.
    QString displayText() const;
    bool hasTimestamps() const;

    bool operator==(const ParsedLyrics& other) const;

private:
    struct Data;
    explicit ParsedLyrics(std::shared_ptr<const Data> data);

    std::shared_ptr<const Data> d;
};

} // namespace velorune
