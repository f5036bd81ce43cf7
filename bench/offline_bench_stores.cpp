/*
 * Writes a complete offline store straight to disk, without downloading anything. Each track gets
 * a media file and, on request, lyrics and artwork files, while its entry is gathered in memory;
 * the index naming them all is written last. The ids come from the same function that callers use,
 * so a caller can address an entry by its number.
 */
#include "offline_bench_stores.h"

#include "features/offline/data/offline_cache_names.h"
#include "features/offline/data/offline_store_files.h"
#include "features/offline/domain/offline_cache_entry.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QUrl>

namespace velorune::bench {

namespace {

// Replaces an existing file. A short write counts as a failure and ends the process, so no
// benchmark runs on a half-built store.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

} // namespace

// Padding to five digits makes text order match number order up to 99999.
QString offlineBenchTrackId(int i, const QString& prefix)
{
    return prefix + QStringLiteral("%1").arg(i, 5, 10, QLatin1Char('0'));
}

void buildOfflineBenchStore(const QString& scopeDirectory, const OfflineCacheScope& scope, int count, qint64 mediaBytes,
                            bool sideFiles, const QString& prefix)
{
    QDir().mkpath(scopeDirectory);
    QByteArray media(mediaBytes, '\0');
    // Filled once and written to every media file, so the cost of the random bytes does not grow
    // with the count.
    for (qsizetype i = 0; i < media.size(); ++i)
        media[i] = char(QRandomGenerator::global()->generate());
    const Instant start = Instant::fromMicroseconds(1'700'000'000'000'000);
    OfflineIndex index;
    for (int i = 0; i < count; ++i) {
        const QString id = offlineBenchTrackId(i, prefix);
        const QString key = offlineTrackKey(id);
        OfflineTrackSnapshot snapshot;
        snapshot.title = QStringLiteral("Song number %1").arg(i);
        // The remainders repeat artists and albums across tracks: track 620 gets artist 20, album
        // 120 and a length of 180 + 20 = 200 seconds.
        snapshot.artist = QStringLiteral("Some Artist %1").arg(i % 300);
        snapshot.album = QStringLiteral("An Album %1").arg(i % 500);
        snapshot.durationSeconds = 180 + i % 120;
        snapshot.genres = {QStringLiteral("Jazz"), QStringLiteral("Live")};
        snapshot.fileName = QStringLiteral("%1 - Song number %2.flac").arg(i % 20).arg(i);
        snapshot.extension = QStringLiteral("flac");
        snapshot.format = QStringLiteral("FLAC");
        const QString name = offlineHumanMediaFileName(id, snapshot);
        writeFile(joinOfflinePath(scopeDirectory, name), media);
        OfflineSupplementalResources resources;
        if (sideFiles) {
            const QString lyricsName = key + QStringLiteral(".lyrics.json");
            const QString artworkName = key + QStringLiteral(".artwork");
            writeFile(joinOfflinePath(scopeDirectory, lyricsName),
                      OfflineCachedLyrics{.content = QStringLiteral("[00:01.00]La la la\n[00:05.00]Na na na")}.encode());
            writeFile(joinOfflinePath(scopeDirectory, artworkName), QByteArray(2048, 'a'));
            resources = {lyricsName, artworkName, QStringLiteral("image/jpeg")};
            // Has to be set before the entry below takes the snapshot. The URL holds this
            // directory's path, so a store moved elsewhere would point at the old place.
            snapshot.artworkUrl =
                QUrl::fromLocalFile(joinOfflinePath(scopeDirectory, artworkName)).toString(QUrl::FullyEncoded);
        }
        // Derived from the key and not from the media bytes, which are the same in every file.
        const OfflineMediaMetadata metadata{
            .eTag = QStringLiteral("\"%1\"").arg(key),
            .mediaVersion = key,
            .sha256 = key,
            .contentType = QStringLiteral("audio/flac"),
        };
        // Entries lie one second apart, so sorting by time gives the order of their numbers.
        const Instant at = Instant::fromMicroseconds(start.microsecondsSinceEpoch + qint64(i) * 1'000'000);
        index.insert(id, OfflineCacheEntry(id, name, mediaBytes, metadata, snapshot, resources, at, at));
    }
    writeFile(joinOfflinePath(scopeDirectory, QStringLiteral("index.json")), encodeOfflineIndex(index, scope));
}

} // namespace velorune::bench
