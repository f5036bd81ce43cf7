#pragma once

// Which skip rules are in force for a book, and how much of one chapter's
// intro and outro they skip.

#include "features/audiobooks/domain/audiobook_records.h"

#include <optional>

namespace velorune {

// The user's stored rules for the book when they set anything; else, when
// the book has no skips of its own, the user's default rules when they set
// anything (the empty rules otherwise); else the book's own skips.
BookPlaybackRules resolveAudiobookSkipRules(const Audiobook& book, const std::optional<BookPlaybackRules>& defaultRules,
                                            const std::optional<BookPlaybackRules>& bookRules);

// The intro skipped in a chapter of `lengthMs` (0: unknown) at `chapterIndex`.
// A chapter too short for both skips and 5 s of listening gets at most 30 %
// of its length for each; one no longer than the skip gets none.
qint64 calculateEffectiveSkipIntro(qint64 lengthMs, qint64 chapterIndex, qint64 introMs, bool keepFirstIntro,
                                   qint64 outroMs);
// The outro skipped; none in the book's last chapter.
qint64 calculateEffectiveSkipOutro(qint64 lengthMs, qint64 chapterIndex, qint64 introMs, qint64 outroMs,
                                   qint64 chapterCount);

} // namespace velorune
