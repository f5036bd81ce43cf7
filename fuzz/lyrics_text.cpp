// The lyrics parser and the word timing over what it parsed. Parsing never
// fails; the queries stay inside the cues and the line texts, and a fill is a
// fraction of its line.

#include "fuzz_support.h"

#include "features/lyrics/domain/parsed_lyrics.h"
#include "features/lyrics/domain/word_timing.h"

#include <limits>

using namespace velorune;
using std::chrono::microseconds;

namespace {

// Lines whose word timing is looked at; parsing itself sees every line.
constexpr qsizetype kTimedLinesLooked = 64;

// The last line is given five seconds, short of the end of time.
microseconds lastLineEnd(microseconds start)
{
    constexpr microseconds kLastLine = std::chrono::seconds(5);
    return start > microseconds::max() - kLastLine ? microseconds::max() : start + kLastLine;
}

void checkFill(const WordByWordFillState& fill, const QString& text)
{
    const int length = int(text.size());
    FUZZ_CHECK(fill.completedTextEnd >= 0 && fill.completedTextEnd <= length);
    FUZZ_CHECK(fill.activeTextStart >= 0 && fill.activeTextStart <= fill.activeTextEnd
               && fill.activeTextEnd <= length);
    FUZZ_CHECK(fill.activeProgress >= 0.0 && fill.activeProgress <= 1.0, QString::number(fill.activeProgress));
    FUZZ_CHECK(fill.progress >= 0.0 && fill.progress <= 1.0, QString::number(fill.progress));
}

void checkLine(const LyricLine& line, microseconds endTime)
{
    const std::optional<QList<LyricSyllable>> syllables =
        line.syllables ? line.syllables : WordTimingSynthesizer::synthesize(line, endTime);
    if (!syllables)
        return;
    QList<microseconds> positions{microseconds(0), endTime, microseconds(std::numeric_limits<qint64>::max())};
    if (line.start)
        positions.append(*line.start);
    for (const LyricSyllable& syllable : *syllables) {
        FUZZ_CHECK(syllable.start <= syllable.end || !syllable.endInferred);
        positions.append(syllable.start);
        positions.append(syllable.start + (syllable.end - syllable.start) / 2);
    }
    for (const microseconds position : positions)
        checkFill(wordByWordFillState(position, *syllables, line.text), line.text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const ParsedLyrics lyrics = ParsedLyrics::parse(text);
    const QList<LyricCue>& cues = lyrics.cues();
    (void)lyrics.displayText();

    QList<microseconds> positions{microseconds(0), microseconds(-1), microseconds(std::numeric_limits<qint64>::max()),
                                  microseconds(std::numeric_limits<qint64>::min())};
    qsizetype looked = 0;
    for (qsizetype i = 0; i < cues.size(); ++i) {
        const LyricCue& cue = cues.at(i);
        if (!cue.start)
            continue;
        positions.append(*cue.start);
        if (looked++ >= kTimedLinesLooked)
            continue;
        // A line's fill ends where the next cue starts, as the lyrics page has it.
        const microseconds endTime = i + 1 < cues.size() && cues.at(i + 1).start ? *cues.at(i + 1).start
                                                                                  : lastLineEnd(*cue.start);
        for (const LyricLine& line : cue.lines)
            checkLine(line, endTime);
    }
    for (const microseconds position : positions) {
        const std::optional<qsizetype> index = lyrics.activeCueIndexAt(position);
        FUZZ_CHECK(!index || (*index >= 0 && *index < cues.size()));
        FUZZ_CHECK(index.has_value() == lyrics.hasTimestamps() || cues.isEmpty());
        (void)lyrics.textAt(position);
    }
    return 0;
}
