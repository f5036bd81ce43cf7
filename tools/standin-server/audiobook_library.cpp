/*
 * Makes up a fixed set of audiobooks and answers lookups by book id and by track id. Nothing is
 * built until a lookup comes while the library is enabled; ensureGenerated then fills the books
 * once and indexes them and their tracks. As there is no second build, configure has to run before
 * that first lookup for its book count and long book to take effect. The cached booksAnswer is
 * dropped whenever the settings change or a book is handed out for changing.
 */
#include "audiobook_library.h"

#include <QJsonArray>

#include <algorithm>

namespace velorune::standin {
namespace {

const QList<QList<double>> kChords = {{220.0, 277.2}, {246.9, 311.1}, {196.0, 246.9}, {261.6, 329.6}};

// Makes a chapter that has a track to itself, so no start is set. The file name comes from the
// title: "Hour 1" gives "Hour 1.mp3".
StandinChapter wholeTrack(int index, const QString& title, const QString& trackId, qint64 trackMs,
                          const QString& extension = QStringLiteral("mp3"))
{
    StandinChapter chapter;
    chapter.index = index;
    chapter.title = title;
    chapter.trackId = trackId;
    chapter.trackMs = trackMs;
    chapter.fileName = QStringLiteral("%1.%2").arg(title, extension);
    return chapter;
}

} // namespace

// The chapters and the series title are left out; of the chapters, only the count and the total
// length go in.
QJsonObject StandinBook::bookJson() const
{
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("library_id"), libraryId},
        {QStringLiteral("rel_path"), QStringLiteral("books/") + id},
        {QStringLiteral("title"), title},
        {QStringLiteral("author"), author},
        {QStringLiteral("narrator"), narrator},
        {QStringLiteral("description"), description},
        {QStringLiteral("chapter_count"), chapters.size()},
        {QStringLiteral("cover_source"), coverSource},
        {QStringLiteral("skip_intro_ms"), skipIntroMs},
        {QStringLiteral("skip_outro_ms"), skipOutroMs},
        {QStringLiteral("total_duration_ms"), totalMs()},
    };
}

qint64 StandinBook::totalMs() const
{
    // Keyed by track id so that a track shared by several chapters counts once: ab-shared gives
    // 9000 + 4000 = 13000 ms, not 31000.
    QHash<QString, qint64> tracks;
    for (const StandinChapter& chapter : chapters)
        tracks.insert(chapter.trackId, chapter.trackMs);
    qint64 total = 0;
    for (const qint64 length : std::as_const(tracks))
        total += length;
    return total;
}

void AudiobookLibrary::configure(bool enabled, int generatedBooks, int longBookSeconds)
{
    booksAnswer.reset();
    m_enabled = enabled;
    // Negative settings become 0, which means no generated books and, below, no long book.
    m_generatedBooks = std::max(0, generatedBooks);
    m_longBookSeconds = std::max(0, longBookSeconds);
}

QString AudiobookLibrary::libraryName(const QString& libraryId) const
{
    // Books also use the library id ab2, which has no name here and gives an empty string.
    return libraryId == u"ab1" ? QStringLiteral("有声书") : QString();
}

const std::vector<StandinBook>& AudiobookLibrary::books()
{
    ensureGenerated();
    return m_books;
}

const StandinBook* AudiobookLibrary::find(const QString& id)
{
    ensureGenerated();
    const auto found = m_bookIndex.constFind(id);
    // The index holds positions in m_books, and the pointer leads into that vector. It stays good
    // after the build because nothing here adds books later.
    return found == m_bookIndex.constEnd() ? nullptr : &m_books.at(size_t(*found));
}

StandinBook* AudiobookLibrary::findToChange(const QString& id)
{
    // The cached answer is dropped before the caller changes the book, so ask again for each
    // change instead of keeping the pointer. Ids and track lengths were copied into the lookup
    // tables by ensureGenerated, and changing them here does not update those.
    booksAnswer.reset();
    return const_cast<StandinBook*>(find(id));
}

const StandinAudiobookTrack* AudiobookLibrary::track(const QString& id)
{
    // Tested again here, so turning the library off also hides tracks that were built before.
    if (!m_enabled)
        return nullptr;
    ensureGenerated();
    const auto found = m_tracks.constFind(id);
    return found == m_tracks.constEnd() ? nullptr : &*found;
}

void AudiobookLibrary::ensureGenerated()
{
    // A lookup while the library is off returns before m_generated is set, so the build can still
    // happen once it is turned on.
    if (m_generated || !m_enabled)
        return;
    m_generated = true;

    StandinBook shared;
    shared.id = QStringLiteral("ab-shared");
    shared.libraryId = QStringLiteral("ab1");
    shared.title = QStringLiteral("The Long Road");
    shared.author = QStringLiteral("Ann Author");
    shared.narrator = QStringLiteral("Ned Narrator");
    shared.description = QStringLiteral("Three chapters on one track, and an extra.");
    shared.coverSource = QStringLiteral("embedded:1");
    shared.seriesTitle = QStringLiteral("Roads");
    for (int i = 0; i < 3; ++i) {
        StandinChapter chapter;
        chapter.index = i;
        chapter.title = QStringLiteral("Chapter %1").arg(i + 1);
        chapter.trackId = QStringLiteral("abt-shared");
        // The three chapters begin at 0, 3000 and 6000 within one track of 9000 ms.
        chapter.startMs = qint64(i) * 3000;
        chapter.trackMs = 9000;
        chapter.fileName = QStringLiteral("long-road.m4b");
        shared.chapters.append(chapter);
    }
    StandinChapter extra = wholeTrack(3, QStringLiteral("Afterword"), QStringLiteral("abt-extra"), 4000);
    extra.kind = QStringLiteral("extra");
    extra.startMs = 500; // a whole track still starts at 0
    shared.chapters.append(extra);

    StandinBook many;
    many.id = QStringLiteral("ab-many");
    many.libraryId = QStringLiteral("ab1");
    many.title = QStringLiteral("Many Small Hours");
    many.author = QStringLiteral("Bo Writer");
    many.narrator = QStringLiteral("Cy Voice");
    many.skipIntroMs = 300;
    many.skipOutroMs = 200;
    many.coverSource = QStringLiteral("file:cover.jpg");
    for (int i = 0; i < 24; ++i) {
        // The lengths run 2000, 2250, 2500, 2750 and then repeat.
        many.chapters.append(wholeTrack(i, QStringLiteral("Hour %1").arg(i + 1),
                                        QStringLiteral("abt-many-%1").arg(i + 1), 2000 + 250 * (i % 4)));
    }

    // Ids that must stay one path segment, and a book without names.
    StandinBook odd;
    odd.id = QStringLiteral("shelf/vol 1");
    odd.libraryId = QStringLiteral("ab2");
    odd.chapters.append(wholeTrack(0, QString(), QStringLiteral("abt/odd 1"), 3000, QStringLiteral("strm")));
    // The empty title would have left the file name as ".strm", so it is set by hand.
    odd.chapters[0].fileName = QStringLiteral("odd.strm");

    m_books = {shared, many, odd};
    for (int i = 0; i < m_generatedBooks; ++i) {
        StandinBook book;
        book.id = QStringLiteral("abg-%1").arg(i + 1);
        // Every third generated book goes to ab2, starting with abg-3.
        book.libraryId = i % 3 == 2 ? QStringLiteral("ab2") : QStringLiteral("ab1");
        book.title = QStringLiteral("Generated Book %1").arg(i + 1);
        book.author = QStringLiteral("Author %1").arg(i % 97);
        book.narrator = QStringLiteral("Narrator %1").arg(i % 31);
        book.coverSource = QStringLiteral("gen:%1").arg(i + 1);
        for (int c = 0; c < 3; ++c) {
            book.chapters.append(wholeTrack(c, QStringLiteral("Part %1").arg(c + 1),
                                            QStringLiteral("abt-g%1-%2").arg(i + 1).arg(c + 1), 3000));
        }
        m_books.push_back(book);
    }
    if (m_longBookSeconds > 0) {
        // Playback over minutes: the second chapter begins inside the track.
        StandinBook longBook;
        longBook.id = QStringLiteral("ab-long");
        longBook.libraryId = QStringLiteral("ab1");
        longBook.title = QStringLiteral("A Long Evening");
        longBook.author = QStringLiteral("Ann Author");
        longBook.narrator = QStringLiteral("Ned Narrator");
        // The ten seconds are the prelude, so a setting of 60 gives a track of 70000 ms whose
        // second chapter lasts the 60 seconds asked for.
        const qint64 trackMs = 10000 + qint64(m_longBookSeconds) * 1000;
        for (int i = 0; i < 2; ++i) {
            StandinChapter chapter;
            chapter.index = i;
            chapter.title = i == 0 ? QStringLiteral("Prelude") : QStringLiteral("The Evening");
            chapter.trackId = QStringLiteral("abt-long");
            chapter.startMs = i == 0 ? 0 : 10000;
            chapter.trackMs = trackMs;
            chapter.fileName = QStringLiteral("long-evening.m4b");
            longBook.chapters.append(chapter);
        }
        m_books.push_back(longBook);
    }
    // Runs last so that the generated books and the long one are indexed too.
    for (size_t i = 0; i < m_books.size(); ++i) {
        const StandinBook& book = m_books.at(i);
        m_bookIndex.insert(book.id, int(i));
        for (const StandinChapter& chapter : book.chapters) {
            // The table's size is read before the insert and picks the chord in turn: with 5
            // tracks present, 5 % 4 gives entry 1. A track shared by several chapters is written
            // again for each of them, with the same length, and keeps the last pick.
            m_tracks.insert(chapter.trackId, {chapter.trackMs, kChords.at(int(m_tracks.size() % kChords.size()))});
        }
    }
}

} // namespace velorune::standin
