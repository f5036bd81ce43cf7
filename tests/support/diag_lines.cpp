/*
 * Picks out the diagnostics lines that carry a given module and action, in the order the log gives
 * them.
 */
#include "support/diag_lines.h"

#include "core/diagnostics/diag_log.h"

namespace velorune::testing {

QStringList logLines(const QString& module, const QString& action)
{
    const QString tag = QStringLiteral("module=") + module + QStringLiteral(" action=") + action;
    QStringList found;
    for (const QString& line : DiagLog::lines()) {
        const qsizetype at = line.indexOf(tag);
        // The tag must end at a space or the line's end, so "action=load" does not match
        // "action=loader".
        if (at >= 0 && (at + tag.size() == line.size() || line.at(at + tag.size()) == QLatin1Char(' ')))
            found.append(line);
    }
    return found;
}

} // namespace velorune::testing
