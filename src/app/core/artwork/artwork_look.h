#pragma once

#include <QColor>
#include <QString>

namespace velorune {

// The URL asking for `size` pixels: "size" replaced in place or added last;
// an unparsable URL or a size below 1 gives the URL unchanged.
QString artworkVariantUrl(const QString& url, int size);

// The fallback's colour: the hue is the sum of the identity's code points.
QColor artworkAccentFor(const QString& identity);
// The fallback's letter: the first UTF-16 unit of the trimmed title, upper
// case; "♪" for a blank title.
QString artworkInitialFor(const QString& title);

} // namespace velorune
