#pragma once

// Compact texts of parsed lyrics, so table rows can state whole results:
// a line is "start|text" (start in ms, "-" when untimed), a syllable
// "text@start-end" with "*" when its end was made up, a cue its lines' texts
// joined by "/" after its start.

#include "features/lyrics/domain/parsed_lyrics.h"

#include <QStringList>

namespace velorune::testing {

inline QString msText(const std::optional<std::chrono::microseconds>& time)
{
    if (!time)
        return QStringLiteral("-");
    if (time->count() % 1000 != 0)
        return QStringLiteral("%1us").arg(time->count());
    return QString::number(time->count() / 1000);
}

inline QStringList describeLines(const ParsedLyrics& parsed)
{
    QStringList out;
    for (const LyricLine& line : parsed.lines())
        out.append(msText(line.start) + u'|' + line.text);
    return out;
}

inline QStringList describeCues(const ParsedLyrics& parsed)
{
    QStringList out;
    for (const LyricCue& cue : parsed.cues()) {
        QStringList texts;
        for (const LyricLine& line : cue.lines)
            texts.append(line.text);
        out.append(msText(cue.start) + u'|' + texts.join(u'/'));
    }
    return out;
}

// "none" for an absent list, "[]" for an empty one.
inline QString describeSyllables(const std::optional<QList<LyricSyllable>>& syllables)
{
    if (!syllables)
        return QStringLiteral("none");
    if (syllables->isEmpty())
        return QStringLiteral("[]");
    QStringList out;
    for (const LyricSyllable& s : *syllables)
        out.append(s.text + u'@' + msText(s.start) + u'-' + msText(s.end)
                   + (s.endInferred ? QStringLiteral("*") : QString()));
    return out.join(u' ');
}

} // namespace velorune::testing
