/*
 * Drops the part-seconds first, then splits the whole seconds into hours, minutes and seconds.
 */
#include "features/audiobooks/domain/audiobook_duration.h"

#include <algorithm>

namespace velorune {

QString formatAudiobookDuration(qint64 milliseconds)
{
    const qint64 totalSeconds = std::max<qint64>(milliseconds, 0) / 1000;
    const qint64 hours = totalSeconds / 3600;
    // 3,725,000 ms is 3725 s: 62 whole minutes, less the full hour, leave 2, so the text is
    // "1:02:05".
    const qint64 minutes = totalSeconds / 60 % 60;
    const qint64 seconds = totalSeconds % 60;
    if (hours > 0) {
        return QStringLiteral("%1:%2:%3")
            .arg(hours)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(seconds, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1:%2").arg(minutes).arg(seconds, 2, 10, QLatin1Char('0'));
}

} // namespace velorune
