/*
 * Builds a repeatable in-memory music catalog and answers lookups, sorted and filtered selections,
 * edits and JSON requests on it. Nothing is stored: titles, artists, lengths and rates come from
 * hashing each position, so the same settings give the same tracks. Settings only mark the catalog
 * stale, and the next access through ensureGenerated rebuilds it whole, demo tracks first, then
 * generated albums, then duplicate copies. Selections filter a cached sort order and are cached in
 * turn. Both caches carry a revision number in their keys, so a change to the data must raise it.
 */
#include "library_catalog.h"

#include "demo_library.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>

namespace velorune::standin {
namespace {

// Comes right after A to Z, which are 0 to 25, so titles with no letter sort behind Z in ascending
// order and ahead of it in descending order.
constexpr int kHashBucket = 26;
// Counts whole query results across all accounts and filters; the one unused for longest goes
// first.
constexpr int kSelectionCacheSize = 16;

// Bucketing reads text[0] as a whole character, so the first character must fit in a single UTF-16
// unit.
struct Word {
    const char16_t* text;
    char initial;   // pinyin initial of a Chinese word; 0 for Latin words
};

// The initials cover every letter except I, U and V, with which no pinyin syllable begins. The
// list length is a modulus during generation, so adding or reordering entries changes the
// generated titles and album names.
const QList<Word>& chineseWords()
{
    static const QList<Word> words{
        {u"月光", 'Y'}, {u"晨风", 'C'}, {u"星河", 'X'}, {u"海边", 'H'}, {u"夜色", 'Y'}, {u"远方", 'Y'},
        {u"花开", 'H'}, {u"雨后", 'Y'}, {u"梦境", 'M'}, {u"山谷", 'S'}, {u"春天", 'C'}, {u"旧城", 'J'},
        {u"蓝色", 'L'}, {u"秋叶", 'Q'}, {u"白云", 'B'}, {u"时光", 'S'}, {u"微风", 'W'}, {u"故乡", 'G'},
        {u"灯火", 'D'}, {u"雪夜", 'X'}, {u"落日", 'L'}, {u"青春", 'Q'}, {u"南方", 'N'}, {u"开往", 'K'},
        {u"飞鸟", 'F'}, {u"樱花", 'Y'}, {u"思念", 'S'}, {u"潮汐", 'C'}, {u"荒野", 'H'}, {u"镜子", 'J'},
        {u"玫瑰", 'M'}, {u"黎明", 'L'}, {u"草原", 'C'}, {u"追光", 'Z'}, {u"孤岛", 'G'}, {u"天空", 'T'},
        {u"彩虹", 'C'}, {u"爱人", 'A'}, {u"鹅毛", 'E'}, {u"偶然", 'O'}, {u"日落", 'R'}, {u"琵琶", 'P'},
    };
    return words;
}

const QList<Word>& chineseArtists()
{
    static const QList<Word> artists{
        {u"林雨晴", 'L'}, {u"周子墨", 'Z'}, {u"陈星野", 'C'}, {u"苏晚", 'S'}, {u"白鹿乐队", 'B'},
        {u"乌兰", 'W'}, {u"欧阳夏", 'O'}, {u"阿朵", 'A'}, {u"何以", 'H'}, {u"金铭", 'J'},
        {u"南山南", 'N'}, {u"秦川", 'Q'}, {u"任然", 'R'}, {u"田野", 'T'}, {u"高原", 'G'},
    };
    return artists;
}

// The last two entries exercise bucketOf: "broken" relies on the upper-casing, and "électrique" on
// the accent being split off.
const QStringList& latinAdjectives()
{
    static const QStringList words{
        QStringLiteral("Amber"), QStringLiteral("Bright"), QStringLiteral("Crimson"), QStringLiteral("Distant"),
        QStringLiteral("Electric"), QStringLiteral("Fading"), QStringLiteral("Golden"), QStringLiteral("Hollow"),
        QStringLiteral("Idle"), QStringLiteral("Jade"), QStringLiteral("Kind"), QStringLiteral("Lunar"),
        QStringLiteral("Midnight"), QStringLiteral("Northern"), QStringLiteral("Open"), QStringLiteral("Paper"),
        QStringLiteral("Quiet"), QStringLiteral("Restless"), QStringLiteral("Silver"), QStringLiteral("Tidal"),
        QStringLiteral("Upper"), QStringLiteral("Velvet"), QStringLiteral("Wild"), QStringLiteral("Young"),
        QStringLiteral("Zero"), QStringLiteral("broken"), QStringLiteral("électrique"),
    };
    return words;
}

const QStringList& latinNouns()
{
    static const QStringList words{
        QStringLiteral("Harbor"), QStringLiteral("Lights"), QStringLiteral("River"), QStringLiteral("Echoes"),
        QStringLiteral("Garden"), QStringLiteral("Highway"), QStringLiteral("Letters"), QStringLiteral("Morning"),
        QStringLiteral("Ocean"), QStringLiteral("Parade"), QStringLiteral("Rain"), QStringLiteral("Satellites"),
        QStringLiteral("Shadows"), QStringLiteral("Skyline"), QStringLiteral("Storm"), QStringLiteral("Summer"),
        QStringLiteral("Tides"), QStringLiteral("Valley"), QStringLiteral("Waves"), QStringLiteral("Winter"),
    };
    return words;
}

// Each of these starts with a digit or punctuation, so bucketOf puts them all under "#".
const QStringList& otherTitles()
{
    static const QStringList titles{
        QStringLiteral("7 Days of Rain"), QStringLiteral("99 Balloons"), QStringLiteral("(Untitled) Sketch"),
        QStringLiteral("#1 Fan"), QStringLiteral("1989 Summer"), QStringLiteral("...and Then Silence"),
        QStringLiteral("3:00 AM"), QStringLiteral("[Interlude]"),
    };
    return titles;
}

const QStringList& latinArtists()
{
    static const QStringList artists{
        QStringLiteral("Aurora Quartet"), QStringLiteral("The Harbour Lines"), QStringLiteral("Blue Meridian"),
        QStringLiteral("Cold Pines"), QStringLiteral("Delta Youth"), QStringLiteral("Echo Valley"),
        QStringLiteral("Fern & Field"), QStringLiteral("Glass Animals Club"), QStringLiteral("Iris Hale"),
        QStringLiteral("Kestrel"), QStringLiteral("Lumen"), QStringLiteral("Marlow Street"),
        QStringLiteral("Neon Orchard"), QStringLiteral("Paper Kites Band"), QStringLiteral("Quill"),
        QStringLiteral("Velvet Drive"), QStringLiteral("Wren"), QStringLiteral("Yuki Sato"),
        QStringLiteral("Zephyr Trio"), QStringLiteral("the small hours"),
    };
    return artists;
}

const QStringList& genres()
{
    static const QStringList list{
        QStringLiteral("Pop"), QStringLiteral("Rock"), QStringLiteral("Jazz"), QStringLiteral("Folk"),
        QStringLiteral("Electronic"), QStringLiteral("Classical"), QStringLiteral("Ambient"), QStringLiteral("民谣"),
    };
    return list;
}

const QStringList& lyricPhrases()
{
    static const QStringList phrases{
        QStringLiteral("the city lights are fading slow"), QStringLiteral("we walked along the river"),
        QStringLiteral("hold on to the morning"), QStringLiteral("every wave remembers you"),
        QStringLiteral("paper boats on the tide"), QStringLiteral("under a silver sky"),
        QStringLiteral("月光洒在窗前"), QStringLiteral("你的歌声在耳边"), QStringLiteral("夜风轻轻吹过"),
        QStringLiteral("梦里再相见"), QStringLiteral("晨风吹醒了花园"), QStringLiteral("阳光落在你肩上"),
        QStringLiteral("the highway hums a lullaby"), QStringLiteral("winter letters never sent"),
    };
    return phrases;
}

// A fixed scramble of the index, so neighbouring tracks differ.
quint32 mix(quint32 value)
{
    // Every step here can be undone, so different inputs give different outputs. Zero stays zero,
    // which is why track hashing starts from i + 1.
    value ^= value >> 16;
    value *= 0x7feb352dU;
    value ^= value >> 15;
    value *= 0x846ca68bU;
    value ^= value >> 16;
    return value;
}

// The key is a single character, so words that begin with the same one must agree on its initial;
// the later insert would win. Artists and title words share the table. A Chinese character that
// starts none of these entries has no initial and ends up under "#".
const QHash<QChar, char>& pinyinInitials()
{
    static const QHash<QChar, char> table = [] {
        QHash<QChar, char> initials;
        for (const Word& word : chineseWords())
            initials.insert(QChar(word.text[0]), word.initial);
        for (const Word& word : chineseArtists())
            initials.insert(QChar(word.text[0]), word.initial);
        // The demo tracks and their album.
        initials.insert(QChar(u'月'), 'Y');
        initials.insert(QChar(u'晨'), 'C');
        initials.insert(QChar(u'夜'), 'Y');
        return initials;
    }();
    return table;
}

// Maps text to 0 to 25 by its first non-space character, or to kHashBucket. "broken" gives 'B' -
// 'A' = 1, "月光" gives 'Y' - 'A' = 24 through the table, and "99 Balloons" gives 26. Empty or blank
// text also gives 26.
int bucketOf(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return kHashBucket;
    const QChar first = trimmed.at(0);
    const char16_t code = first.unicode();
    // The ASCII limit matters because isLetter is also true for Chinese and accented letters,
    // whose distance from 'A' would be far outside the 26 buckets.
    if (code < 128 && first.isLetter())
        return first.toUpper().unicode() - u'A';
    if (const auto found = pinyinInitials().constFind(first); found != pinyinInitials().cend())
        return *found - 'A';
    // Accented Latin letters file under their base letter.
    const QString base = QString(first).normalized(QString::NormalizationForm_D);
    // Canonical decomposition turns "é" into "e" followed by a combining accent, so the first unit
    // is plain "e" and the bucket is 4.
    if (!base.isEmpty() && base.at(0).unicode() < 128 && base.at(0).isLetter())
        return base.at(0).toUpper().unicode() - u'A';
    return kHashBucket;
}

// Fills with zeros on the left, so 3 at width 2 gives "03". A longer number is not cut: 100 stays
// "100".
QString pad(int value, int width)
{
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

} // namespace

// Only records the settings; the tracks are built on the next access. The demo pointer is kept and
// read again during each rebuild and by lyricsOf, so the library must stay alive as long as the
// catalog uses it.
void LibraryCatalog::configure(int trackCount, const DemoLibrary* demo, int duplicateSongs)
{
    m_demo = demo;
    m_duplicateSongs = std::max(0, duplicateSongs);
    // Demo tracks count towards the total, and the total is raised if it could not hold them all.
    // Duplicate copies come on top of it.
    m_trackCount = std::max(trackCount, demo ? int(demo->tracks.size()) : 0);
    m_generated = false;
}

// Adds originals, not copies. The rebuild on the next access repeats the earlier originals from
// their positions, but drops metadata edits and per-account hidden sets. Copies are numbered after
// the originals, so their ids shift: with 1000 originals the first copy is t1001, and after
// growing by 5 it is t1006.
void LibraryCatalog::grow(int more)
{
    if (more <= 0)
        return;
    ensureGenerated();
    m_trackCount += more;
    m_generated = false;
}

// Includes hidden tracks and duplicate copies, so it can exceed the configured count by four for
// each duplicate set.
int LibraryCatalog::size()
{
    ensureGenerated();
    return int(m_tracks.size());
}

// Returns null for an unknown id. The pointer refers into the track storage and must not be kept
// across configure or grow, since the next access then rebuilds that storage.
const CatalogTrack* LibraryCatalog::find(const QString& id)
{
    ensureGenerated();
    const auto found = m_byId.constFind(id);
    return found == m_byId.cend() ? nullptr : &m_tracks.at(std::size_t(*found));
}

// The index is a position in the whole catalog, as found in the results of select, and not a row
// within such a result.
const CatalogTrack& LibraryCatalog::at(int index)
{
    ensureGenerated();
    return m_tracks.at(std::size_t(index));
}

// Must run after any change to title, artist or album, because sorting and searching read these
// derived values rather than the visible text.
void LibraryCatalog::refreshKeys(CatalogTrack& track)
{
    track.titleBucket = bucketOf(track.title);
    track.artistBucket = bucketOf(track.artist);
    track.albumBucket = bucketOf(track.album);
    track.titleKey = track.title.trimmed().toLower();
    track.artistKey = track.artist.trimmed().toLower();
    track.albumKey = track.album.trimmed().toLower();
}

// Does the work once per configure or grow. Indices are positions in m_tracks, so everything that
// stores them (hidden sets, sort orders, selections, id map) is emptied together with the tracks.
void LibraryCatalog::ensureGenerated()
{
    if (m_generated)
        return;
    m_generated = true;
    m_tracks.clear();
    m_tracks.reserve(std::size_t(m_trackCount));
    m_byId.clear();
    m_byId.reserve(m_trackCount);
    m_defaultHidden.clear();
    m_hidden.clear();
    m_sorted.clear();
    m_selections.clear();
    // Raising the revision keeps keys built before the rebuild from matching keys built after it.
    ++m_revision;

    const qint64 firstAdded = QDateTime(QDate(2023, 1, 1), QTime(8, 0), Qt::UTC).toMSecsSinceEpoch();
    const int demoCount = m_demo ? int(m_demo->tracks.size()) : 0;

    // Artists hold albums of 8 to 14 tracks; albums follow one another.
    int albumSerial = 0;
    int trackInAlbum = 0;
    int albumLength = 0;
    QString artist;
    QString album;
    int libraryId = 1;
    bool cueAlbum = false;
    qint64 cueOffset = 0;

    for (int i = 0; i < m_trackCount; ++i) {
        CatalogTrack track;
        track.index = i;
        // Ids count from 1 while indices count from 0, so index 0 is "t1".
        track.id = QStringLiteral("t%1").arg(i + 1);
        const quint32 h = mix(quint32(i) + 1U);
        // Generated tracks cycle through the demo media: with 3 demo tracks, index 7 uses media 1.
        track.mediaIndex = demoCount > 0 ? i % demoCount : 0;

        if (i < demoCount) {
            const DemoTrack& demo = m_demo->tracks.at(i);
            track.title = demo.title;
            track.artist = demo.artist;
            track.album = demo.album;
            track.genre = QStringLiteral("Demo");
            track.trackNumber = i + 1;
            track.durationSeconds = std::max(1, demo.durationMs / 1000);
            track.sampleRateHz = demo.sampleRateHz;
            track.extension = QStringLiteral("wav");
        } else {
            // Both counters start at zero, so the first generated track opens album 1. An album
            // that is still running when the count is reached is simply cut short.
            if (trackInAlbum >= albumLength) {
                ++albumSerial;
                const quint32 a = mix(quint32(albumSerial) * 7919U);
                trackInAlbum = 0;
                albumLength = 8 + int(a % 7);
                const int artistCount = int(latinArtists().size() + chineseArtists().size());
                // Two albums in a row share an artist: albums 2 and 3 give index 1, albums 4 and 5
                // give index 2. Album 1 stands alone, since 1 / 2 is 0. Latin artists take the
                // lower indices and Chinese ones follow.
                const int artistIndex = int((albumSerial / 2) % artistCount);
                const bool chinese = artistIndex >= latinArtists().size();
                artist = chinese ? QString::fromUtf16(chineseArtists().at(artistIndex - latinArtists().size()).text)
                                 : latinArtists().at(artistIndex);
                if (chinese) {
                    album = QString::fromUtf16(chineseWords().at(int(a % chineseWords().size())).text)
                        + QString::fromUtf16(chineseWords().at(int((a >> 8) % chineseWords().size())).text);
                } else {
                    album = latinAdjectives().at(int(a % latinAdjectives().size())) + QLatin1Char(' ')
                        + latinNouns().at(int((a >> 8) % latinNouns().size()));
                }
                // The serial keeps album names distinct even when the hash picks the same two
                // words again.
                album += QStringLiteral(" %1").arg(albumSerial);
                // The library depends on the artist alone, so an artist's generated albums stay
                // together. Albums 6 and 7 have artist index 3 and go to library 2.
                libraryId = artistIndex % 4 == 3 ? 2 : 1;
                // Every ninth album is one audio file holding all its tracks, each located by its
                // offset.
                cueAlbum = albumSerial % 9 == 0;
                cueOffset = 0;
            }
            ++trackInAlbum;
            track.artist = artist;
            track.album = album;
            track.libraryId = libraryId;
            track.trackNumber = trackInAlbum;
            // Six tenths of the values give Latin titles, three tenths Chinese and one tenth the
            // odd ones. The picks below use shifted bits of the same hash, so they are not simply
            // tied to this digit.
            const int kind = int(h % 10);
            if (kind < 6) {
                track.title = latinAdjectives().at(int((h >> 4) % latinAdjectives().size())) + QLatin1Char(' ')
                    + latinNouns().at(int((h >> 12) % latinNouns().size()));
            } else if (kind < 9) {
                track.title = QString::fromUtf16(chineseWords().at(int((h >> 4) % chineseWords().size())).text)
                    + QString::fromUtf16(chineseWords().at(int((h >> 12) % chineseWords().size())).text);
            } else {
                track.title = otherTitles().at(int((h >> 4) % otherTitles().size()));
            }
            track.genre = genres().at(int((h >> 20) % genres().size()));
            track.durationSeconds = 150 + int(h % 240);
            track.sampleRateHz = (h >> 7) % 3 == 0 ? 48000 : 44100;
            track.extension = (h >> 9) % 4 == 0 ? QStringLiteral("mp3") : QStringLiteral("flac");
            // Overrides the extension chosen above, because the whole album shares one file.
            // Offsets add up: if the first track lasts 200345 ms, the second starts at 200345. The
            // first has offset 0, which still counts as set.
            if (cueAlbum) {
                track.extension = QStringLiteral("flac");
                track.cueOffsetMs = cueOffset;
                track.cueDurationMs = qint64(track.durationSeconds) * 1000 + qint64(h % 1000);
                cueOffset += *track.cueDurationMs;
            }
        }
        // Tracks are 37 minutes apart plus at most 599 seconds, so the added time rises strictly
        // with the index among originals. Copies later inherit the time of their original.
        track.addedAtMs = firstAdded + qint64(i) * 37 * 60 * 1000 + qint64(h % 600) * 1000;
        // The rates are bytes per second: a 200-second mp3 comes to 8000000 bytes, and any other
        // format of that length to 22000000.
        track.sizeBytes = qint64(track.durationSeconds) * (track.extension == QLatin1String("mp3") ? 40000 : 110000);
        refreshKeys(track);
        // Hides indices 7, 60, 113 and so on for accounts by default, but no demo track.
        if (i >= demoCount && i % 53 == 7)
            m_defaultHidden.insert(i);
        m_byId.insert(track.id, i);
        m_tracks.push_back(std::move(track));
    }
    // Runs last because copies are numbered from the end of the finished list of originals.
    addDuplicateCopies();
}

// Each set lists the original's index first, then its four copies. There can be fewer sets than
// requested if the suitable originals run out.
const QList<QList<int>>& LibraryCatalog::duplicateSets()
{
    ensureGenerated();
    return m_duplicateSets;
}

void LibraryCatalog::addDuplicateCopies()
{
    // Per copy: extension, bytes per second, seconds as a share of the
    // original's, sample rate. The biggest, the smallest, the highest
    // bitrate and the highest sample rate are four different copies.
    struct Variant {
        const char* extension;
        qint64 bytesPerSecond;
        int durationPercent;
        int sampleRateHz;
    };
    // For a 200-second original the copies are 30000000 bytes, 16000000 bytes over 100 seconds,
    // 4000000 bytes, and 24000000 bytes at 96 kHz. So size, bitrate and sample rate each point to
    // a different copy.
    static const Variant variants[] = {
        {"flac", 150000, 100, 44100},
        {"flac", 160000, 50, 44100},
        {"mp3", 20000, 100, 44100},
        {"flac", 120000, 100, 96000},
    };
    m_duplicateSets.clear();
    const int originals = int(m_tracks.size());
    // The bound is fixed before the loop because copies are appended to the same list; without it
    // copies would themselves be copied.
    for (int i = 0; i < originals && m_duplicateSets.size() < m_duplicateSongs; ++i) {
        // Cue tracks have no file of their own to duplicate, and a default-hidden original would
        // be missing from an account's selections while its copies showed.
        if (m_tracks[std::size_t(i)].cueOffsetMs || m_defaultHidden.contains(i))
            continue;
        QList<int> set{i};
        int copyNumber = 0;
        for (const Variant& variant : variants) {
            // Taken by value, since it is changed and then appended to the list it came from.
            // Title, artist, album, keys, library and media index stay those of the original.
            CatalogTrack copy = m_tracks[std::size_t(i)];
            copy.index = int(m_tracks.size());
            copy.id = QStringLiteral("t%1").arg(copy.index + 1);
            copy.copyOf = i;
            // Title and track number are unchanged, so three of the copies would have the same
            // file name; the numbered folder keeps their paths apart. Numbering restarts at 1 for
            // each song.
            copy.copyFolder = QStringLiteral("/Copies %1").arg(++copyNumber);
            copy.extension = QString::fromLatin1(variant.extension);
            copy.durationSeconds = std::max(1, copy.durationSeconds * variant.durationPercent / 100);
            copy.sizeBytes = qint64(copy.durationSeconds) * variant.bytesPerSecond;
            copy.sampleRateHz = variant.sampleRateHz;
            set.append(copy.index);
            m_byId.insert(copy.id, copy.index);
            m_tracks.push_back(std::move(copy));
        }
        m_duplicateSets.append(set);
    }
}

// Any other sort, "created" included, falls back to the title bucket.
int LibraryCatalog::bucketFor(const CatalogTrack& track, const QString& sort) const
{
    if (sort == QLatin1String("artist"))
        return track.artistBucket;
    if (sort == QLatin1String("album"))
        return track.albumBucket;
    return track.titleBucket;
}

QString LibraryCatalog::bucketLetter(int bucket)
{
    return bucket >= 0 && bucket < kHashBucket ? QString(QChar(u'A' + bucket)) : QStringLiteral("#");
}

// Returns track indices in order, computing each combination of sort and direction once per
// revision. It reads m_tracks as they stand, so select makes sure they are generated first.
// updateMetadata and a rebuild empty this cache, so the returned reference must not be held across
// them.
const std::vector<int>& LibraryCatalog::sorted(const QString& sort, bool descending)
{
    const QString key = QStringLiteral("%1|%2|%3").arg(sort).arg(descending).arg(m_revision);
    const auto found = m_sorted.constFind(key);
    if (found != m_sorted.cend())
        return *found;

    std::vector<int> order(m_tracks.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    const auto textOf = [&sort](const CatalogTrack& track) -> const QString& {
        if (sort == QLatin1String("artist"))
            return track.artistKey;
        if (sort == QLatin1String("album"))
            return track.albumKey;
        return track.titleKey;
    };
    const bool created = sort == QLatin1String("created");
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        const CatalogTrack& x = m_tracks[std::size_t(a)];
        const CatalogTrack& y = m_tracks[std::size_t(b)];
        int compared = 0;
        if (created) {
            compared = x.addedAtMs < y.addedAtMs ? -1 : (x.addedAtMs > y.addedAtMs ? 1 : 0);
        } else {
            const int bx = bucketFor(x, sort);
            const int by = bucketFor(y, sort);
            // The bucket decides before the text. This puts "月光" among the Y titles, where
            // comparing character codes alone would place it after all Latin ones. Within a bucket
            // the lower-cased keys are compared by code value.
            compared = bx != by ? (bx < by ? -1 : 1) : textOf(x).compare(textOf(y));
        }
        if (compared != 0)
            return descending ? compared > 0 : compared < 0;
        // Equal entries keep ascending index order in both directions. std::sort is not stable, so
        // without this tie-break tracks with the same title, such as duplicate copies, could
        // change places.
        return a < b;
    });
    return m_sorted.insert(key, std::move(order)).value();
}

// Returns matching track indices in sorted order. The reference points into the cache and stays
// valid until its entry is pushed out or the catalog is rebuilt, so use it before running many
// other queries.
const std::vector<int>& LibraryCatalog::select(const CatalogQuery& query)
{
    // Must come before the key is built, because a pending rebuild raises m_revision.
    ensureGenerated();
    const QString needle = query.query.trimmed().toLower();
    const QString key = QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                            .arg(query.libraryId.value_or(0))
                            .arg(needle, query.sort)
                            .arg(query.descending)
                            .arg(query.accountId)
                            .arg(m_hiddenRevision.value(query.accountId))
                            .arg(m_revision);
    for (auto it = m_selections.begin(); it != m_selections.end(); ++it) {
        if (it->first == key) {
            // Moves the entry to the front without copying its vector, which keeps the list
            // ordered by latest use.
            m_selections.splice(m_selections.begin(), m_selections, it);
            return m_selections.front().second;
        }
    }

    // Without an account nothing is hidden. The set is fetched once, before the loop, and stays
    // untouched while the loop reads it.
    const QSet<int>* hidden = query.accountId.isEmpty() ? nullptr : &hiddenFor(query.accountId);
    std::vector<int> matching;
    for (const int index : sorted(query.sort, query.descending)) {
        const CatalogTrack& track = m_tracks[std::size_t(index)];
        if (query.libraryId && track.libraryId != *query.libraryId)
            continue;
        if (hidden && hidden->contains(index))
            continue;
        // The needle is lower-cased like the keys, so the match ignores case. It may occur
        // anywhere in title, artist or album; the genre is not searched.
        if (!needle.isEmpty() && !track.titleKey.contains(needle) && !track.artistKey.contains(needle)
            && !track.albumKey.contains(needle))
            continue;
        matching.push_back(index);
    }
    m_selections.emplace_front(key, std::move(matching));
    while (int(m_selections.size()) > kSelectionCacheSize)
        m_selections.pop_back();
    return m_selections.front().second;
}

// An account starts with its own copy of the default hidden set on first use. Whoever changes the
// returned set must then call hiddenChanged, or select keeps serving results cached for the old
// one.
QSet<int>& LibraryCatalog::hiddenFor(const QString& accountId)
{
    ensureGenerated();
    auto found = m_hidden.find(accountId);
    if (found == m_hidden.end())
        found = m_hidden.insert(accountId, m_defaultHidden);
    return *found;
}

// The count is part of the selection key, so only this account's cached results stop matching;
// other accounts keep theirs.
void LibraryCatalog::hiddenChanged(const QString& accountId)
{
    ++m_hiddenRevision[accountId];
}

// Changes one track only, not its duplicates. Fields that are absent or not strings are left
// alone, while an empty string does replace the old value.
void LibraryCatalog::updateMetadata(int index, const QJsonObject& fields)
{
    ensureGenerated();
    CatalogTrack& track = m_tracks.at(std::size_t(index));
    const auto apply = [&fields](const char* key, QString& target) {
        const QJsonValue value = fields.value(QLatin1String(key));
        if (value.isString())
            target = value.toString();
    };
    apply("title", track.title);
    apply("artist", track.artist);
    apply("album", track.album);
    apply("genre", track.genre);
    refreshKeys(track);
    ++m_revision;
    // Old sort orders are dropped here because m_sorted has no size limit. Old selections can
    // stay: their keys hold the previous revision, so they no longer match and age out.
    m_sorted.clear();
}

QString LibraryCatalog::mountPath(int libraryId) const
{
    return libraryId == 2 ? QStringLiteral("/classical") : QStringLiteral("/music");
}

QString LibraryCatalog::folderPath(const CatalogTrack& track) const
{
    return mountPath(track.libraryId) + QLatin1Char('/') + track.artist + QLatin1Char('/') + track.album;
}

QString LibraryCatalog::lyricsOf(const CatalogTrack& track) const
{
    // Demo tracks sit at the front of the catalog, so the track index is also the index into the
    // demo library.
    if (m_demo && track.index < m_demo->tracks.size()) {
        // The demo tracks' timed lyrics without their time tags.
        QStringList lines;
        for (QString line : m_demo->tracks.at(track.index).lyrics.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // Removes only tags made of digits, colons and dots: "[00:12.50]Hello" becomes
            // "Hello", while "[ar:Name]" stays.
            line.remove(QRegularExpression(QStringLiteral("[\\[<][0-9:.]+[\\]>]")));
            lines.append(line.trimmed());
        }
        return lines.join(QLatin1Char('\n'));
    }
    // Depends on the index alone, so a track keeps its lyrics after a metadata edit. Four
    // different parts of the hash pick the lines, and a phrase may repeat.
    const quint32 h = mix(quint32(track.index) * 31U + 17U);
    const QStringList& phrases = lyricPhrases();
    QStringList lines;
    for (int line = 0; line < 4; ++line)
        lines.append(phrases.at(int((h >> (line * 4)) % phrases.size())));
    return lines.join(QLatin1Char('\n'));
}

// Paths are built from the current title, artist and album, so a metadata edit also moves the
// reported file.
QJsonObject LibraryCatalog::trackJson(const CatalogTrack& track) const
{
    const QString folder = folderPath(track) + track.copyFolder;
    // Tracks of a cue album all report the same file, named after the album, and differ only in
    // offset. Others get names like "03 - Silver Rain.flac".
    const QString fileName = track.cueOffsetMs
        ? track.album + QStringLiteral(".flac")
        : pad(track.trackNumber, 2) + QStringLiteral(" - ") + track.title + QLatin1Char('.') + track.extension;
    QJsonObject json{
        {QStringLiteral("id"), track.id},
        {QStringLiteral("title"), track.title},
        {QStringLiteral("artist"), track.artist},
        {QStringLiteral("album"), track.album},
        {QStringLiteral("genres"), QJsonArray{track.genre}},
        {QStringLiteral("sample_rate"), track.sampleRateHz},
        {QStringLiteral("added_at"),
         QDateTime::fromMSecsSinceEpoch(track.addedAtMs, Qt::UTC).toString(Qt::ISODate)},
        {QStringLiteral("file_name"), fileName},
        {QStringLiteral("extension"), track.extension},
        {QStringLiteral("format"), track.extension.toUpper()},
        {QStringLiteral("path"), folder + QLatin1Char('/') + fileName},
        {QStringLiteral("parent_path"), folder},
        {QStringLiteral("size_bytes"), track.sizeBytes},
    };
    // Tests whether an offset is present, not its value, so the first cue track with offset 0
    // takes this branch. A track reports either its cue span in milliseconds or a length in
    // seconds, not both.
    if (track.cueOffsetMs) {
        json.insert(QStringLiteral("cue_offset_ms"), *track.cueOffsetMs);
        json.insert(QStringLiteral("cue_duration_ms"), *track.cueDurationMs);
    } else {
        json.insert(QStringLiteral("duration_seconds"), track.durationSeconds);
    }
    return json;
}

} // namespace velorune::standin
