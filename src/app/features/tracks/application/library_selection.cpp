/*
 * Narrows a library list to its music entries and checks a requested id against them, so the
 * answer is an id from that list or "all".
 */
#include "features/tracks/application/library_selection.h"

#include "features/tracks/data/tracks_api_records.h"

namespace velorune {

QList<LibrarySummary> musicLibraries(const QList<LibrarySummary>& libraries)
{
    QList<LibrarySummary> music;
    for (const LibrarySummary& library : libraries) {
        if (library.kind.trimmed().toLower() == QLatin1String("music"))
            music.append(library);
    }
    return music;
}

QString resolveMusicLibrarySelection(const QString& libraryId, const QList<LibrarySummary>& libraries)
{
    const QString all = QStringLiteral("all");
    if (isAllLibrariesId(libraryId))
        return all;
    const QString trimmed = libraryId.trimmed();
    // Only the requested id is trimmed; an entry's id must match it exactly, case included.
    for (const LibrarySummary& library : musicLibraries(libraries)) {
        if (library.id == trimmed)
            return trimmed;
    }
    return all;
}

} // namespace velorune
