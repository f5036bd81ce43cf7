// Parses a generated 5 000-line word-timed lyrics text and runs the
// active-line and fill-state queries for every 10 ms of a 5-minute song, then
// prints the figures against the targets: parse <= 20 ms, one query <= 2 us.

#include "features/lyrics/domain/parsed_lyrics.h"
#include "features/lyrics/domain/word_timing.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace velorune;
using std::chrono::microseconds;

namespace {

// Builds a lyrics text in memory, parses it repeatedly, then walks the last parsed result through
// the whole song twice per round: once asking only for the active line, once also for the fill
// state of that line. Medians of the repeated timings are compared with the targets. The exit
// status is 0 when all three are met, 2 when one is missed and 1 when the parser yields the wrong
// number of cues.
constexpr int kLines = 5000;
constexpr int kWordsPerLine = 6;
constexpr qint64 kSongMs = 5 * 60 * 1000;
constexpr qint64 kStepMs = 10;
constexpr double kParseTargetMs = 20;
constexpr double kQueryTargetUs = 2;

// Formats a time as mm:ss.zzz between the given brackets. For 61234 ms: 61234 / 60000 = 1, 61 % 60
// = 1 and 61234 % 1000 = 234, so "[01:01.234]".
QString stamp(char16_t open, qint64 ms, char16_t close)
{
    return QString(QChar(open)) + QStringLiteral("%1:%2.%3")
                                      .arg(ms / 60000, 2, 10, QLatin1Char('0'))
                                      .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
                                      .arg(ms % 1000, 3, 10, QLatin1Char('0'))
        + QChar(close);
}

// Lines spread evenly over the song, each with angle-bracket word stamps.
QString generatedLyrics()
{
    static const char* const words[] = {"shadow", "river", "light", "over", "morning", "we", "run", "again"};
    // These two tag lines must not turn into cues, since main expects exactly kLines of them.
    QString text = QStringLiteral("[ti:Benchmark]\n[ar:Generator]\n");
    // 300 000 ms / 5000 lines = 60 ms per line, so the last line starts at 299 940 ms.
    const qint64 lineMs = kSongMs / kLines;
    for (int i = 0; i < kLines; ++i) {
        const qint64 start = i * lineMs;
        text += stamp(u'[', start, u']');
        for (int w = 0; w < kWordsPerLine; ++w) {
            text += stamp(u'<', start + w * lineMs / kWordsPerLine, u'>');
            text += QLatin1String(words[(i + w) % 8]) + QLatin1Char(' ');
        }
        text += QLatin1Char('\n');
    }
    return text;
}

// Takes a copy, so the caller's order survives the sort. Needs at least one value; for an even
// count it returns the upper of the two middle ones.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString text = generatedLyrics();

    std::vector<double> parseMs;
    ParsedLyrics parsed;
    for (int run = 0; run < 15; ++run) {
        QElapsedTimer timer;
        timer.start();
        // The assignment lies inside the timed span, so from the second run on the figure includes
        // replacing the previous result.
        parsed = ParsedLyrics::parse(text);
        parseMs.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    // A wrong cue count would make the timings meaningless, so the run stops before any query.
    if (parsed.cues().size() != kLines) {
        std::fprintf(stderr, "expected %d cues, got %lld\n", kLines, qlonglong(parsed.cues().size()));
        return 1;
    }

    // Every 10 ms of the song, as a frame ticker would ask.
    const int rounds = 5;
    // Collects every query's result and is printed at the end, so the compiler cannot drop the
    // queries as unused work.
    qint64 checksum = 0;
    std::vector<double> activeUs;
    std::vector<double> fillUs;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        qint64 queries = 0;
        // Both ends are included: 300 000 / 10 + 1 = 30 001 queries per round. The time is divided
        // by that count, so loop overhead is part of the figure.
        for (qint64 at = 0; at <= kSongMs; at += kStepMs, ++queries)
            checksum += parsed.activeCueIndexAt(microseconds(at * 1000)).value_or(-1);
        activeUs.push_back(double(timer.nsecsElapsed()) / 1e3 / double(queries));

        timer.restart();
        queries = 0;
        for (qint64 at = 0; at <= kSongMs; at += kStepMs, ++queries) {
            const microseconds position(at * 1000);
            // The index is used without a check, which relies on a cue being active at every
            // position asked. The first line is stamped 00:00.000 and the loop starts at 0, so no
            // position lies before the first cue.
            const auto index = parsed.activeCueIndexAt(position);
            const LyricLine& line = parsed.cues().at(*index).lines.constFirst();
            const WordByWordFillState state = wordByWordFillState(position, line.syllables.value_or(QList<LyricSyllable>()), line.text);
            checksum += state.completedTextEnd;
        }
        fillUs.push_back(double(timer.nsecsElapsed()) / 1e3 / double(queries));
    }

    const double parseMedian = median(parseMs);
    const double activeMedian = median(activeUs);
    const double fillMedian = median(fillUs);
    std::printf("lyrics: %d lines, %lld characters (checksum %lld)\n", kLines, qlonglong(text.size()), qlonglong(checksum));
    std::printf("parse:             median %.2f ms, best %.2f ms   (target <= %.0f ms) %s\n", parseMedian,
                *std::min_element(parseMs.begin(), parseMs.end()), kParseTargetMs,
                parseMedian <= kParseTargetMs ? "ok" : "MISSED");
    std::printf("active-line query: %.3f us per query             (target <= %.0f us) %s\n", activeMedian,
                kQueryTargetUs, activeMedian <= kQueryTargetUs ? "ok" : "MISSED");
    std::printf("fill-state query:  %.3f us per query, active line included (target <= %.0f us) %s\n", fillMedian,
                kQueryTargetUs, fillMedian <= kQueryTargetUs ? "ok" : "MISSED");
    return parseMedian <= kParseTargetMs && activeMedian <= kQueryTargetUs && fillMedian <= kQueryTargetUs ? 0 : 2;
}
