#pragma once

#include <QString>

namespace velorune {

// The clock text of a duration: "m:ss" below one hour, "h:mm:ss" from one
// hour on; whole seconds, rounded down; a negative duration reads "0:00".
QString formatAudiobookDuration(qint64 milliseconds);

} // namespace velorune
