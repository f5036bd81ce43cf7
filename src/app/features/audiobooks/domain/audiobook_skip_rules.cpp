/*
 * Picks one source of skip rules as a whole, without mixing fields from two, and sizes the intro
 * and outro skips of a single chapter. Both sizes test the length against the same sum, so with
 * both skips set they agree on which chapters are short.
 */
#include "features/audiobooks/domain/audiobook_skip_rules.h"

#include <algorithm>
#include <cmath>

namespace velorune {

namespace {

constexpr qint64 kListeningMarginMs = 5000;

// A skip of a chapter too short for both skips and the margin.
qint64 shortChapterSkip(qint64 lengthMs, qint64 skipMs)
{
    if (lengthMs <= skipMs)
        return 0;
    // With skips of 10000 and 8000 ms, a 20000 ms chapter is below the 23000 needed; each skip
    // shrinks to 6000, leaving 8000 to hear.
    return std::min<qint64>(skipMs, std::llround(double(lengthMs) * 0.3));
}

} // namespace

BookPlaybackRules resolveAudiobookSkipRules(const Audiobook& book, const std::optional<BookPlaybackRules>& defaultRules,
                                            const std::optional<BookPlaybackRules>& bookRules)
{
    if (bookRules && bookRules->setsAnything())
        return *bookRules;
    if (book.skipIntroMs < 1 && book.skipOutroMs < 1) {
        if (defaultRules && defaultRules->setsAnything())
            return *defaultRules;
        return BookPlaybackRules{};
    }
    BookPlaybackRules own;
    own.bookId = book.id;
    own.introSkipMs = book.skipIntroMs;
    own.outroSkipMs = book.skipOutroMs;
    return own;
}

qint64 calculateEffectiveSkipIntro(qint64 lengthMs, qint64 chapterIndex, qint64 introMs, bool keepFirstIntro,
                                   qint64 outroMs)
{
    if (introMs <= 0)
        return 0;
    if (chapterIndex == 0 && keepFirstIntro)
        return 0;
    // An unknown length cannot be tested, so the full skip applies.
    if (lengthMs <= 0 || lengthMs > introMs + outroMs + kListeningMarginMs)
        return introMs;
    return shortChapterSkip(lengthMs, introMs);
}

qint64 calculateEffectiveSkipOutro(qint64 lengthMs, qint64 chapterIndex, qint64 introMs, qint64 outroMs,
                                   qint64 chapterCount)
{
    if (outroMs <= 0)
        return 0;
    // A chapter count of 0 also ends here for any index from 0 up.
    if (chapterIndex >= chapterCount - 1)
        return 0;
    if (lengthMs <= 0 || lengthMs > introMs + outroMs + kListeningMarginMs)
        return outroMs;
    return shortChapterSkip(lengthMs, outroMs);
}

} // namespace velorune
