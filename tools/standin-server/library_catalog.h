#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <list>
#include <optional>
#include <vector>

namespace velorune::standin {

struct DemoLibrary;

// One track of the generated library.
struct CatalogTrack {
    int index = 0;                 // position in the catalogue
    QString id;                    // "t<index + 1>"
    QString title;
    QString artist;
    QString album;
    QString genre;
    int libraryId = 1;             // 1: "Music" at /music, 2: "Classical" at /classical
    int trackNumber = 1;           // within its album
    int durationSeconds = 0;
    int sampleRateHz = 44100;
    qint64 addedAtMs = 0;          // UTC
    QString extension;             // "flac" or "mp3"
    qint64 sizeBytes = 0;
    std::optional<qint64> cueOffsetMs;   // set for tracks cut from a CUE sheet
    std::optional<qint64> cueDurationMs;
    int mediaIndex = 0;            // which demo file stands in for its audio and artwork
    int copyOf = -1;               // a copy of the track at that index (duplicate detection)
    QString copyFolder;            // where a copy lies below its original's folder
    // The letter it is filed under for the title, artist and album sorts
    // (0..25 for A..Z, 26 for "#"); Chinese texts by the pinyin initial of
    // their first character.
    int titleBucket = 26;
    int artistBucket = 26;
    int albumBucket = 26;
    QString titleKey;              // lower-cased, for sorting and search
    QString artistKey;
    QString albumKey;
};

// What a track list request asks for.
struct CatalogQuery {
    std::optional<int> libraryId;  // none: every library
    QString query;                 // matched against title, artist and album, any case
    QString sort = QStringLiteral("title"); // title, artist, album, created
    bool descending = false;
    QString accountId;             // whose hidden tracks are left out; empty: none
};

// The stand-in's generated library: the demo tracks first, then generated
// ones with varied Latin, Chinese and other initials, two libraries, some
// CUE albums and some tracks hidden for every account at first. Generated on
// first use, so a server with 100 000 tracks starts at once. Not
// thread-safe: the routes use it under the state's lock.
class LibraryCatalog {
public:
    // duplicateSongs: so many songs get four more copies each (after the
    // other tracks), which keep differently by each duplicate strategy.
    void configure(int trackCount, const DemoLibrary* demo, int duplicateSongs = 0);

    // A scan found `more` tracks: they follow the others (which keep their
    // ids; the hidden tracks start over).
    void grow(int more);

    int size();
    const CatalogTrack* find(const QString& id);
    const CatalogTrack& at(int index);

    // Matching, sorted track indices (cached until the library or the
    // account's hidden tracks change).
    const std::vector<int>& select(const CatalogQuery& query);

    // Each song with copies: its original's index, then its copies'.
    const QList<QList<int>>& duplicateSets();

    // Ids hidden by the account (its set starts as the library's defaults).
    QSet<int>& hiddenFor(const QString& accountId);
    void hiddenChanged(const QString& accountId);

    // Replaces the given texts ("title", "artist", "album", "genre").
    void updateMetadata(int index, const QJsonObject& fields);

    // Sort letter of a track for a sort key ("title", "artist", "album").
    int bucketFor(const CatalogTrack& track, const QString& sort) const;
    static QString bucketLetter(int bucket);

    QJsonObject trackJson(const CatalogTrack& track) const;
    QString mountPath(int libraryId) const;
    QString folderPath(const CatalogTrack& track) const;
    QString lyricsOf(const CatalogTrack& track) const;

private:
    void ensureGenerated();
    void addDuplicateCopies();
    void refreshKeys(CatalogTrack& track);
    const std::vector<int>& sorted(const QString& sort, bool descending);

    int m_trackCount = 0;
    int m_duplicateSongs = 0;
    QList<QList<int>> m_duplicateSets;
    const DemoLibrary* m_demo = nullptr;
    bool m_generated = false;
    std::vector<CatalogTrack> m_tracks;
    QHash<QString, int> m_byId;
    QSet<int> m_defaultHidden;
    QHash<QString, QSet<int>> m_hidden;       // account id -> hidden indices
    QHash<QString, int> m_hiddenRevision;     // account id -> changes so far
    int m_revision = 0;                       // metadata changes so far
    QHash<QString, std::vector<int>> m_sorted;          // "sort|order|revision"
    std::list<std::pair<QString, std::vector<int>>> m_selections; // newest first
};

} // namespace velorune::standin
