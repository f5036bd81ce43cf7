#pragma once

// The stand-in's audiobooks: a few fixed books that show the chapter shapes
// (three chapters on one track plus a whole-track extra; many whole-track
// chapters; ids holding "/" and a blank; empty names) in two libraries, and
// as many generated books as asked for, made on first use, and a long one
// when asked for. Per account: the
// progress, skip rules, bookmarks and listening events. Download plug-ins
// with jobs that move on each time they are listed.

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace velorune::standin {

struct StandinChapter {
    int index = 0;
    QString title;
    QString trackId;
    qint64 startMs = 0;
    qint64 endMs = 0;                    // 0: not given
    QString kind = QStringLiteral("main");
    qint64 trackMs = 0;
    QString fileName;
};

struct StandinBook {
    QString id;
    QString libraryId;
    QString title;
    QString author;
    QString narrator;
    QString description;
    qint64 skipIntroMs = 0;
    qint64 skipOutroMs = 0;
    QString coverSource;
    QString seriesTitle;
    QList<StandinChapter> chapters;

    QJsonObject bookJson() const;
    qint64 totalMs() const;
};

// One audiobook track: its length and the notes its audio sounds.
struct StandinAudiobookTrack {
    qint64 lengthMs = 0;
    QList<double> chordHz;
};

struct AudiobookAccountState {
    QHash<QString, QJsonObject> progress;          // book id -> stored progress
    QHash<QString, QJsonObject> rules;             // book id -> stored rules
    QHash<QString, QList<QJsonObject>> bookmarks;  // book id -> bookmarks
    QList<QJsonObject> events;                     // accepted, each "event_id" once
    int nextBookmark = 1;
};

struct DownloadJob {
    QString id;
    QString title;
    int step = 0;                        // listings seen so far
    bool cancelled = false;
};

class AudiobookLibrary {
public:
    void configure(bool enabled, int generatedBooks, int longBookSeconds = 0);
    bool enabled() const { return m_enabled; }

    // Fixed books first, then the generated ones.
    const std::vector<StandinBook>& books();
    const StandinBook* find(const QString& id);
    // For what the administrators' metadata scrape writes into a book.
    StandinBook* findToChange(const QString& id);
    const StandinAudiobookTrack* track(const QString& id);
    // The name of a library id ("" for the second library, on purpose).
    QString libraryName(const QString& libraryId) const;

    AudiobookAccountState& account(const QString& accountId) { return m_accounts[accountId]; }

    // The whole book list as last written out, until a book or the setup
    // changes: 20 000 books take the stand-in half a second to write, a cost
    // that a measurement of the client would count as its own.
    std::optional<QByteArray> booksAnswer;

    bool seekStream = true;
    // Transcoded streams as MP3 without a length (setAudiobookTranscodedStreams).
    bool transcodedStreams = false;
    QList<DownloadJob> downloadJobs;
    int nextDownloadJob = 1;

private:
    void ensureGenerated();

    bool m_enabled = false;
    int m_generatedBooks = 0;
    int m_longBookSeconds = 0;
    bool m_generated = false;
    std::vector<StandinBook> m_books;
    QHash<QString, int> m_bookIndex;
    QHash<QString, StandinAudiobookTrack> m_tracks;
    QHash<QString, AudiobookAccountState> m_accounts;
};

} // namespace velorune::standin
