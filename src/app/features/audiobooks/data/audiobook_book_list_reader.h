#pragma once

#include "features/audiobooks/domain/audiobook_detail.h"

#include <QByteArrayView>
#include <QList>

#include <optional>

namespace velorune {

// The book list answer ({"books": [...]}) read straight from its bytes in one
// pass: no document of the whole answer is built (for thousands of books it
// is several times the answer's size and most of the time taken), and a
// library's id and name, an author's and a narrator's name that many books
// repeat are one shared string. It reads the answer's usual form only; for
// anything else (another type where a field has one, a known key twice or
// under its other spelling, an element that is not an object, JSON that is
// not well formed, a number it does not read exactly) it gives none, and the
// general reader reads the answer or rejects it with its error. Where it
// gives books, they are the ones the general reader gives.
std::optional<QList<AudiobookSummary>> readAudiobookBookListDirectly(QByteArrayView body);

} // namespace velorune
