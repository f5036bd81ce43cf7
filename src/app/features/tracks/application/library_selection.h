#pragma once

// Which library the tracks page's picker offers and selects.

#include "features/tracks/data/libraries_api.h"

#include <QList>
#include <QString>

namespace velorune {

// The entries whose kind, trimmed and lower-cased, is "music", in order.
QList<LibrarySummary> musicLibraries(const QList<LibrarySummary>& libraries);
// "all" for any all-libraries id; the trimmed id when a music library has
// exactly it; else "all".
QString resolveMusicLibrarySelection(const QString& libraryId, const QList<LibrarySummary>& libraries);

} // namespace velorune
