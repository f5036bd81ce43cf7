#pragma once

// Text a device or peer calls itself, made fit to be shown.

#include <QString>
#include <QStringView>

namespace velorune {

// Without C0 control characters and DEL, and without the bidirectional
// formatting characters (embeddings, overrides, isolates, marks) that would
// reorder what stands around it; then trimmed (trimText).
QString shownNameText(QStringView text);

} // namespace velorune
