/*
 * Builds the audiobook records from JSON objects, writes two of them back, and decides whether the
 * server's saved place beats one made on this device. The readers go through a few small helpers
 * that turn a missing value into a default, and larger records are put together from the readers
 * of smaller ones: a detail reads a summary, which reads a book. Where a helper gets several keys,
 * they are spellings of the same field. A chapter's end is settled only in the detail reader,
 * because it depends on the chapter that follows. Of the two place checks, the outranking one
 * first rules out this device's own reports, then leaves the decision to the plain comparison of
 * times.
 */
#include "features/audiobooks/domain/audiobook_records.h"

#include "core/util/iso_date_time.h"
#include "core/util/json_read.h"
#include "core/util/ordered_json.h"

#include <QDate>
#include <QJsonArray>
#include <QTime>

#include <cmath>

namespace velorune {

namespace {

// The fallback stands in only when readText gives no value; an empty text that it does return is
// kept.
QString text(const QJsonObject& json, JsonKeys keys, const QString& fallback = {})
{
    return readText(json, keys).value_or(fallback);
}

qint64 integer(const QJsonObject& json, JsonKeys keys, qint64 fallback = 0)
{
    return readStrictInt(json, keys).value_or(fallback);
}

// The value in its text form, parsed as an ISO-8601 date-time.
std::optional<QDateTime> isoDate(const QJsonObject& json, JsonKeys keys)
{
    const std::optional<QString> value = readText(json, keys);
    if (!value)
        return std::nullopt;
    // Spaces around the text are cut off before it is parsed.
    return parseIsoDateTime(QStringView(*value).trimmed());
}

QJsonObject nested(const QJsonObject& json, const QString& key)
{
    return readNestedObject(json.value(key), key);
}

// Seconds as given by the device's own form of the rules, in milliseconds;
// only a number counts.
qint64 secondsAsMs(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    // Rounded to the nearest millisecond: 12.3456 s becomes 12346 ms.
    return std::llround(value.toDouble() * 1000.0);
}

// Takes the number 1 as well as true, whether the JSON value holds it as an integer or as a
// double.
bool isTrueOrOne(const QJsonValue& value)
{
    return isJsonTrue(value) || (isJsonInt(value) && value.toInteger() == 1)
           || (value.isDouble() && value.toDouble() == 1.0);
}

} // namespace

Audiobook Audiobook::fromJson(const QJsonObject& json)
{
    Audiobook book;
    book.id = text(json, {"id"});
    book.libraryId = text(json, {"library_id"});
    book.relPath = text(json, {"rel_path"});
    // The record's own initial value is passed as the fallback, so the default title is kept in
    // one place, the struct. The chapter and provider readers do the same.
    book.title = text(json, {"title"}, book.title);
    book.author = text(json, {"author"});
    book.narrator = text(json, {"narrator"});
    book.description = text(json, {"description"});
    book.chapterCount = integer(json, {"chapter_count"});
    book.coverSource = text(json, {"cover_source"});
    book.skipIntroMs = integer(json, {"skip_intro_ms", "skipIntroMs"});
    book.skipOutroMs = integer(json, {"skip_outro_ms", "skipOutroMs"});
    // This key is only put through the check; no field of the record receives it. The same goes
    // for "series_index", "duration_ms" and "year" in the readers below.
    checkStrictNumber(json, {"total_duration_ms"});
    return book;
}

AudiobookSeries AudiobookSeries::fromJson(const QJsonObject& json)
{
    checkStrictNumber(json, {"series_index"});
    return AudiobookSeries{text(json, {"title"})};
}

AudiobookSummary AudiobookSummary::fromJson(const QJsonObject& json)
{
    AudiobookSummary summary;
    summary.book = Audiobook::fromJson(nested(json, QStringLiteral("book")));
    summary.series = readAudiobookRecords<AudiobookSeries>(json.value(QStringLiteral("series")), u"series");
    summary.libraryName = text(nested(json, QStringLiteral("library")), {"name"});
    return summary;
}

// A given extension that is not blank wins over the file name: ".M4B" becomes "m4b". Otherwise the
// part after the last dot of the name is used, so "part.01.MP3" gives "mp3".
std::optional<QString> audiobookExtension(const std::optional<QString>& given, const std::optional<QString>& fileName)
{
    if (given && !given->trimmed().isEmpty()) {
        QString extension = *given;
        if (extension.startsWith(QLatin1Char('.')))
            extension.remove(0, 1);
        return extension.toLower();
    }
    const QString name = fileName.value_or(QString()).trimmed();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A name without a dot, or with nothing after its last one, has no extension; an absent name
    // ends up here too, as an empty text.
    if (dot < 0 || dot == name.size() - 1)
        return std::nullopt;
    return name.mid(dot + 1).toLower();
}

AudiobookChapter AudiobookChapter::fromJson(const QJsonObject& json)
{
    const QJsonObject track = nested(json, QStringLiteral("track"));
    AudiobookChapter chapter;
    chapter.index = integer(json, {"chapter_index", "index"});
    chapter.title = text(json, {"chapter_title", "title"}, chapter.title);
    chapter.startMs = integer(json, {"start_ms"});
    chapter.durationMs = integer(track, {"duration_ms", "durationMs"});
    // A chapter without an end is taken to run to the end of its track, so durationMs has to be
    // read before this line. AudiobookDetail::fromJson may still move the end.
    chapter.endMs = integer(json, {"end_ms"}, chapter.durationMs);
    chapter.chapterKind = text(json, {"chapter_kind"}, chapter.chapterKind);
    // The id inside the track object comes before the chapter's own "track_id".
    chapter.trackId = readText(track, {"id"}).value_or(text(json, {"track_id"}));
    // The track object is asked first and the chapter object second, for the extension and the
    // file name alike; audiobookExtension then chooses between the two.
    std::optional<QString> given = readText(track, {"extension"});
    if (!given)
        given = readText(json, {"extension"});
    std::optional<QString> fileName = readText(track, {"file_name", "fileName"});
    if (!fileName)
        fileName = readText(json, {"file_name", "fileName"});
    chapter.extension = audiobookExtension(given, fileName);
    // Read with readInt instead of the strict reader used for the other numbers. With none of the
    // three keys present the field keeps its initial value.
    if (const std::optional<QJsonValue> rate = firstPresent(track, {"sample_rate", "sampleRateHz", "sample_rate_hz"}))
        chapter.sampleRateHz = readInt(*rate);
    return chapter;
}

AudiobookDetail AudiobookDetail::fromJson(const QJsonObject& json)
{
    AudiobookDetail detail;
    // Assigns only the base part of the detail, so the summary fields are read by one reader; the
    // chapters are filled in afterwards.
    static_cast<AudiobookSummary&>(detail) = AudiobookSummary::fromJson(json);
    detail.chapters = readAudiobookRecords<AudiobookChapter>(json.value(QStringLiteral("chapters")), u"chapters");
    // Several chapters can share one track, and each then ends where the next begins. With starts
    // at 0 and 240000 in a 600000 ms track and no ends given, both come in with end 600000; the
    // first is cut to 240000 and the second keeps 600000. A following chapter in another track
    // changes nothing. Only endMs is written, so the start read from the next chapter is still the
    // one it came with.
    for (qsizetype i = 0; i < detail.chapters.size(); ++i) {
        AudiobookChapter& chapter = detail.chapters[i];
        qint64 end = chapter.endMs;
        bool mark = false;
        if (i + 1 < detail.chapters.size()) {
            const AudiobookChapter& next = detail.chapters.at(i + 1);
            if (next.trackId == chapter.trackId && next.startMs > chapter.startMs)
                end = next.startMs;
            // Two marks at the same time: this one holds nothing.
            mark = next.trackId == chapter.trackId && next.startMs == chapter.startMs;
        }
        // A mark gets a length of zero, even if its record gave a later end, so it does not
        // overlap the chapter that starts with it. Otherwise an end at or before the start is
        // replaced by the track's end: start 240000, end 0 and track length 600000 give 600000. If
        // the track's length is not beyond the start, the end stays as it came.
        if (mark)
            end = chapter.startMs;
        else if (end <= chapter.startMs && chapter.startMs < chapter.durationMs)
            end = chapter.durationMs;
        chapter.endMs = end;
    }
    return detail;
}

AudiobookProgress AudiobookProgress::fromJson(const QJsonObject& json)
{
    checkStrictNumber(json, {"duration_ms"});
    AudiobookProgress progress;
    progress.currentTrackId = text(json, {"current_track_id"});
    progress.positionMs = integer(json, {"position_ms"});
    progress.updatedAt = isoDate(json, {"updated_at"});
    return progress;
}

bool audiobookServerPlaceIsNewer(const AudiobookProgress& server, const std::optional<QDateTime>& madeAt,
                                 const QDateTime& deviceNow)
{
    // A server place without a usable time never wins, not even against a device place that has
    // none either.
    if (!server.updatedAt || !server.updatedAt->isValid())
        return false;
    if (!madeAt || !madeAt->isValid())
        return true;
    if (server.answeredAt && server.answeredAt->isValid()) {
        // The answer's time is cut to the second: the server's place is at
        // most this old. Within that second the device's place wins.
        const qint64 serverAgeMs = server.updatedAt->msecsTo(*server.answeredAt) + 999;
        const qint64 deviceAgeMs = madeAt->msecsTo(deviceNow);
        // With a place saved 60 s before the answer, serverAgeMs is 60999: a device place 70000 ms
        // old loses to it, one 60500 ms old stays. Equal ages also leave the device's place. The
        // server's age ends at its answer and the device's at deviceNow, so the two moments must
        // lie close together for the ages to compare.
        return serverAgeMs < deviceAgeMs;
    }
    return *server.updatedAt > *madeAt;
}

bool audiobookServerPlaceOutranks(const AudiobookProgress& server, const std::optional<QDateTime>& madeAt,
                                  const QDateTime& deviceNow, const QList<AudiobookPlace>& earlier)
{
    // This device reads its clock a moment after the server's answer: a place
    // counts as saved after one of this device's answers only when it is
    // clearly so.
    constexpr qint64 kReadingMarginMs = 1000;
    // Without the answer's "Date" the server's time can only be held against
    // this device's clock as it is, and a server a few minutes ahead would
    // date this device's own report after the answer: it stays this device's.
    const bool dated = server.answeredAt && server.answeredAt->isValid();
    for (const AudiobookPlace& place : earlier) {
        // Only an exact match of track and position counts as one of this device's reports; a
        // place one millisecond off is treated as a different one.
        if (place.trackId != server.currentTrackId || place.positionMs != server.positionMs)
            continue;
        // The moment of the answer, moved on by the margin, takes the role of madeAt. If the
        // report was answered 300 s ago, the limit is 299000 ms, so the server's place must have
        // been saved no more than 298000 ms before its answer. Every matching report has to pass;
        // the first that does not keeps the device's place.
        if (!dated || !place.answeredAt
            || !audiobookServerPlaceIsNewer(server, place.answeredAt->addMSecs(kReadingMarginMs), deviceNow))
            return false;
    }
    // Passing the loop is not enough: the server's place must still be newer than the unsent one.
    // With no earlier reports this is the whole test.
    return audiobookServerPlaceIsNewer(server, madeAt, deviceNow);
}

AudiobookContinueItem AudiobookContinueItem::fromJson(const QJsonObject& json)
{
    AudiobookContinueItem item;
    item.book = Audiobook::fromJson(nested(json, QStringLiteral("book")));
    item.progress = AudiobookProgress::fromJson(nested(json, QStringLiteral("progress")));
    // Index 0 is a real chapter, the first, so a missing index has to read as -1.
    item.currentChapterIndex = integer(json, {"current_chapter_index"}, -1);
    item.currentChapterTitle = text(json, {"current_chapter_title"});
    item.chapterPositionMs = integer(json, {"chapter_position_ms"});
    item.chapterDurationMs = integer(json, {"chapter_duration_ms"});
    return item;
}

AudiobookBookmark AudiobookBookmark::fromJson(const QJsonObject& json)
{
    AudiobookBookmark bookmark;
    bookmark.id = text(json, {"id"});
    bookmark.trackId = text(json, {"track_id"});
    bookmark.positionMs = integer(json, {"position_ms"});
    bookmark.chapterTitle = text(json, {"chapter_title"});
    bookmark.chapterPositionMs = integer(json, {"chapter_position_ms"});
    return bookmark;
}

AudiobookUserBookmark AudiobookUserBookmark::fromJson(const QJsonObject& json)
{
    AudiobookUserBookmark entry;
    entry.book = Audiobook::fromJson(nested(json, QStringLiteral("book")));
    // The bookmark's fields lie beside the "book" object, not in an object of their own, so the
    // same JSON goes to both readers.
    entry.bookmark = AudiobookBookmark::fromJson(json);
    entry.chapterIndex = integer(json, {"chapter_index"}, -1);
    return entry;
}

BookPlaybackRules BookPlaybackRules::fromJson(const QJsonObject& json)
{
    BookPlaybackRules rules;
    rules.userId = text(json, {"user_id", "userId"});
    rules.bookId = text(json, {"book_id", "bookId"});
    const std::optional<qint64> intro = readStrictInt(json, {"intro_skip_ms", "introSkipMs"});
    // Seconds are looked at only when no millisecond value was read. A stored 0 ms therefore
    // counts as an answer and is not replaced by "introSeconds"; without it, 15 seconds give
    // 15000.
    rules.introSkipMs = intro ? *intro : secondsAsMs(json.value(QStringLiteral("introSeconds")));
    const std::optional<qint64> outro = readStrictInt(json, {"outro_skip_ms", "outroSkipMs"});
    rules.outroSkipMs = outro ? *outro : secondsAsMs(json.value(QStringLiteral("outroSeconds")));
    // Either spelling can turn this on; a false under one does not cancel a true under the other.
    rules.keepFirstIntro = isTrueOrOne(json.value(QStringLiteral("keep_first_intro")))
                           || isTrueOrOne(json.value(QStringLiteral("keepFirstIntro")));
    return rules;
}

OrderedJsonObject BookPlaybackRules::toJson() const
{
    // Each key written here is one that fromJson looks up. The skips go out in milliseconds even
    // if they were read as seconds.
    return OrderedJsonObject{
        {QStringLiteral("user_id"), userId},
        {QStringLiteral("book_id"), bookId},
        {QStringLiteral("intro_skip_ms"), introSkipMs},
        {QStringLiteral("outro_skip_ms"), outroSkipMs},
        {QStringLiteral("keep_first_intro"), keepFirstIntro},
    };
}

AudiobookSearchMatch AudiobookSearchMatch::fromJson(const QJsonObject& json)
{
    AudiobookSearchMatch match;
    match.title = text(json, {"title"});
    match.author = text(json, {"author"});
    match.narrator = text(json, {"narrator"});
    match.coverUrl = text(json, {"cover_url", "cover"});
    match.description = text(json, {"description"});
    match.publishedYear = integer(json, {"publishedYear", "published_year", "year"});
    match.series = readTextList(json.value(QStringLiteral("series")), u"series");
    match.genres = readTextList(json.value(QStringLiteral("genres")), u"genres");
    match.tags = readTextList(json.value(QStringLiteral("tags")), u"tags");
    match.confidence = readStrictDouble(json, {"confidence"}).value_or(0);
    match.reasons = readTextList(json.value(QStringLiteral("reasons")), u"reasons");
    return match;
}

// Uses one spelling per field, each of which fromJson also reads: a candidate that came with
// "cover" and "year" leaves with "cover_url" and "publishedYear".
OrderedJsonObject AudiobookSearchMatch::toJson() const
{
    // An empty list becomes an empty array, so its key is still written.
    const auto list = [](const QStringList& texts) {
        OrderedJsonArray array;
        for (const QString& value : texts)
            array.append(value);
        return array;
    };
    return OrderedJsonObject{
        {QStringLiteral("title"), title},
        {QStringLiteral("author"), author},
        {QStringLiteral("narrator"), narrator},
        {QStringLiteral("cover_url"), coverUrl},
        {QStringLiteral("description"), description},
        {QStringLiteral("publishedYear"), publishedYear},
        {QStringLiteral("series"), list(series)},
        {QStringLiteral("genres"), list(genres)},
        {QStringLiteral("tags"), list(tags)},
        {QStringLiteral("confidence"), confidence},
        {QStringLiteral("reasons"), list(reasons)},
    };
}

AudiobookProvider AudiobookProvider::fromJson(const QJsonObject& json)
{
    AudiobookProvider provider;
    provider.id = text(json, {"id"});
    provider.displayName = text(json, {"display_name"}, provider.displayName);
    // Tested with isJsonTrue alone, without the extra allowance for the number 1 that
    // keepFirstIntro gets.
    provider.enabled = isJsonTrue(json.value(QStringLiteral("enabled")));
    provider.healthStatus = text(json, {"health_status"}, provider.healthStatus);
    const QJsonObject settings = nested(json, QStringLiteral("settings"));
    // An adapter named at the top level comes before the one in the settings.
    provider.adapter = readText(json, {"adapter"}).value_or(text(settings, {"adapter"}));
    return provider;
}

AudiobookReportDay AudiobookReportDay::fromJson(const QJsonObject& json)
{
    AudiobookReportDay day;
    // A day without a date stays in the list under the fallback date, so its listened time is
    // kept.
    day.date = isoDate(json, {"date"}).value_or(QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime));
    day.listenedMs = integer(json, {"listened_ms", "ListenedMS"});
    return day;
}

AudiobookReportBook AudiobookReportBook::fromJson(const QJsonObject& json)
{
    AudiobookReportBook book;
    book.title = text(json, {"title", "Title"});
    book.listenedMs = integer(json, {"listened_ms", "ListenedMS"});
    book.plays = integer(json, {"plays", "Plays"});
    return book;
}

AudiobookReportChapter AudiobookReportChapter::fromJson(const QJsonObject& json)
{
    AudiobookReportChapter chapter;
    chapter.chapterIndex = integer(json, {"chapter_index", "ChapterIndex"});
    chapter.title = text(json, {"title", "Title"});
    chapter.listenedMs = integer(json, {"listened_ms", "ListenedMS"});
    return chapter;
}

AudiobookReport AudiobookReport::fromJson(const QJsonObject& json)
{
    checkStrictNumber(json, {"year", "Year"});
    AudiobookReport report;
    report.totalListenedMs = integer(json, {"total_listened_ms", "TotalListenedMS"});
    report.totalPlays = integer(json, {"total_plays", "TotalPlays"});
    report.listeningDays = integer(json, {"listening_days", "ListeningDays"});
    report.uniqueBooks = integer(json, {"unique_books", "UniqueBooks"});
    report.uniqueChapters = integer(json, {"unique_chapters", "UniqueChapters"});
    report.finishedBooks = integer(json, {"finished_books", "FinishedBooks"});
    // A list missing under both spellings becomes a null value, which readAudiobookRecords turns
    // into an empty list.
    const auto list = [&json](const char* snake, const char* capitalised) {
        return firstPresent(json, {snake, capitalised}).value_or(QJsonValue());
    };
    report.heatmap = readAudiobookRecords<AudiobookReportDay>(list("heatmap", "Heatmap"), u"heatmap");
    report.topBooks = readAudiobookRecords<AudiobookReportBook>(list("top_books", "TopBooks"), u"top_books");
    report.topChapters =
        readAudiobookRecords<AudiobookReportChapter>(list("top_chapters", "TopChapters"), u"top_chapters");
    return report;
}

} // namespace velorune
