/*
 * Filters a name one UTF-16 unit at a time, which leaves surrogate pairs whole because each
 * removed character is a single unit.
 */
#include "core/util/shown_name.h"

#include "core/util/text_parse.h"

namespace velorune {

QString shownNameText(QStringView text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool control = u < 0x20 || u == 0x7F;
        const bool bidi = u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E)
            || (u >= 0x2066 && u <= 0x2069);
        if (!control && !bidi)
            shown.append(c);
    }
    // Trimming comes last, since removing characters can expose blanks at the ends.
    return trimText(shown);
}

} // namespace velorune
