// The audiobook records as the server's JSON gives them: the reading rules,
// chapter normalisation and the arithmetic over it, and the skip rules.

#include "core/util/errors.h"
#include "core/util/ordered_json.h"
#include "features/audiobooks/domain/audiobook_duration.h"
#include "features/audiobooks/domain/audiobook_records.h"
#include "features/audiobooks/domain/audiobook_skip_rules.h"
#include "support/test_registry.h"

#include <QJsonDocument>
#include <QTest>

using namespace velorune;

namespace {

// Turns a JSON literal into the object the readers take. A literal that does not parse, or whose
// top level is not an object, ends the whole run through qFatal, so a typo in a fixture cannot
// pass for an empty record with its defaults.
QJsonObject recordJson(const char* json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qFatal("bad fixture %s", json);
    return document.object();
}

// Three chapters on one 30-minute track (no ends given), then a whole
// track of its own whose "start_ms" is not 0.
const char* const kSharedTrackBook = R"({
  "book": {"id": "b/1", "title": "Road", "chapter_count": 4, "total_duration_ms": 2100000},
  "library": {"name": "Books"},
  "series": [{"title": "Cycle", "series_index": 2}, 7],
  "chapters": [
    {"chapter_index": 0, "title": "One", "start_ms": 0, "end_ms": 0,
     "track": {"id": "t1", "duration_ms": 1800000, "extension": ".MP3"}},
    {"chapter_index": 1, "title": "Two", "start_ms": 600000, "end_ms": 0,
     "track": {"id": "t1", "duration_ms": 1800000}},
    {"chapter_index": 2, "title": "Three", "start_ms": 1200000, "end_ms": 0,
     "track": {"id": "t1", "duration_ms": 1800000}},
    {"chapter_index": 3, "chapter_title": "Extra", "chapter_kind": "extra", "start_ms": 4000,
     "track": {"id": "t2", "durationMs": 300000, "sample_rate": "44100"}}
  ]})";

} // namespace

// Feeds JSON objects to the readers and compares the fields that come out. Qt Test pairs a slot
// with the one of the same name ending in _data: the first runs once for each row the second adds,
// and QFETCH picks the row's values by column name. The slots share no state, so they can run
// alone or in any order.
class AudiobookRecordsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void emptyBookTakesItsDefaults()
    {
        // With no key present the reader must fall back to defaults instead of throwing. The
        // placeholder title stands for a missing key; the second record below shows that a title
        // present but empty is left empty.
        const Audiobook book = Audiobook::fromJson(QJsonObject());
        QCOMPARE(book.id, QString());
        QCOMPARE(book.title, QStringLiteral("未命名有声书"));
        QCOMPARE(book.author, QString());
        QCOMPARE(book.chapterCount, 0);
        QCOMPARE(book.skipIntroMs, 0);
        QCOMPARE(book.skipOutroMs, 0);
        // Text takes numbers as their decimal text; an empty text stays empty.
        const Audiobook numbered = Audiobook::fromJson(recordJson(R"({"id": 42, "title": "", "skipIntroMs": 9.7})"));
        QCOMPARE(numbered.id, QStringLiteral("42"));
        QCOMPARE(numbered.title, QString());
        // The fraction is cut, not rounded: 9.7 reads as 9, where rounding would give 10.
        QCOMPARE(numbered.skipIntroMs, 9);
    }

    // Text fields accept numbers, but these number fields do not accept text, and a wrong type
    // deep inside fails the record as a whole. "total_duration_ms" and "series_index" have rows
    // too, although no test here reads them back: the type is checked even so. The last three rows
    // give a list or object field a value of another kind.
    void numericTextFailsTheWholeRecord_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("chapter count") << QByteArray(R"({"book": {"chapter_count": "4"}})");
        QTest::newRow("unkept total duration") << QByteArray(R"({"book": {"total_duration_ms": "9"}})");
        QTest::newRow("unkept series index") << QByteArray(R"({"series": [{"series_index": "1"}]})");
        QTest::newRow("track length")
            << QByteArray(R"({"chapters": [{"track": {"id": "t", "duration_ms": "1000"}}]})");
        QTest::newRow("chapters not a list") << QByteArray(R"({"chapters": {}})");
        QTest::newRow("track not an object") << QByteArray(R"({"chapters": [{"track": "t1"}]})");
        QTest::newRow("library not an object") << QByteArray(R"({"library": "Books"})");
    }
    void numericTextFailsTheWholeRecord()
    {
        QFETCH(QByteArray, json);
        // The fixture is parsed inside the macro, but bad JSON there ends the run, so a TypeError
        // that arrives here comes from the reader. No exception, or one of an unrelated type,
        // fails the row.
        QVERIFY_THROWS_EXCEPTION(TypeError, AudiobookDetail::fromJson(recordJson(json.constData())));
    }

    void bookDetailReadsAndNormalisesItsChapters()
    {
        const AudiobookDetail detail = AudiobookDetail::fromJson(recordJson(kSharedTrackBook));
        QCOMPARE(detail.book.id, QStringLiteral("b/1"));
        QCOMPARE(detail.libraryName, QStringLiteral("Books"));
        // The fixture's series list holds an object and the bare number 7. The number is dropped
        // without an error and one entry is left, unlike a text "series_index" inside an object,
        // which throws.
        QCOMPARE(detail.series.size(), 1);
        QCOMPARE(detail.series.at(0).title, QStringLiteral("Cycle"));
        QCOMPARE(detail.chapters.size(), 4);
        // An end of 0 counts as not given. It is taken from the start of the next chapter on the
        // same track, so chapter 0 ends at 600000 and chapter 1 at 1200000. Chapter 2 has no later
        // one on "t1" and takes the track's length, 1800000. Chapter 3 has no "end_ms" at all and
        // gets 300000 from "t2", whose length is spelled "durationMs".
        QCOMPARE(detail.chapters.at(0).endMs, 600000);
        QCOMPARE(detail.chapters.at(1).endMs, 1200000);
        QCOMPARE(detail.chapters.at(2).endMs, 1800000);
        QCOMPARE(detail.chapters.at(3).endMs, 300000);
        // This chapter has no "title", so its name comes from "chapter_title". A chapter without
        // "chapter_kind" is of the kind "main".
        QCOMPARE(detail.chapters.at(3).title, QStringLiteral("Extra"));
        QCOMPARE(detail.chapters.at(3).chapterKind, QStringLiteral("extra"));
        QCOMPARE(detail.chapters.at(0).chapterKind, QStringLiteral("main"));
        // The sample rate is read leniently: the text "44100" becomes a number, where a length
        // given as text fails the record.
        QCOMPARE(detail.chapters.at(3).sampleRateHz, std::optional<qint64>(44100));
        QCOMPARE(detail.chapters.at(0).extension, std::optional<QString>(QStringLiteral("mp3")));
        // Three chapters lie on "t1" and one on "t2". A count above one goes with sharesTrackAt()
        // being true, and that decides below whether a chapter is timed as a segment or as the
        // whole track.
        const QHash<QString, int> counts = detail.chapterCountsByTrack();
        QCOMPARE(counts.value(QStringLiteral("t1")), 3);
        QCOMPARE(counts.value(QStringLiteral("t2")), 1);
        for (int i = 0; i < 3; ++i) {
            QVERIFY(detail.sharesTrackAt(i));
            // Each segment is a third of the 1800000 ms track: 600000 - 0, 1200000 - 600000 and
            // 1800000 - 1200000.
            QCOMPARE(detail.chapterDurationMsAt(i), 600000);
        }
        // A whole track starts at 0 whatever "start_ms" says, and ends with it.
        QVERIFY(!detail.sharesTrackAt(3));
        QCOMPARE(detail.mediaStartMsAt(3), 0);
        QCOMPARE(detail.mediaEndMsAt(3), 300000);
        // segmentMs() works from the chapter's own start and end, 300000 - 4000 = 296000, and
        // knows nothing of track sharing. It therefore differs by 4000 ms from the 0 to 300000
        // that the book's media bounds give for the same chapter.
        QCOMPARE(detail.chapters.at(3).segmentMs(), 296000);
    }

    // Without a track object the id comes from the chapter's "track_id". A null track counts as a
    // missing one, while a track given as text throws, as the rows further up show.
    void chapterWithoutTrack()
    {
        const AudiobookDetail detail = AudiobookDetail::fromJson(
            recordJson(R"({"chapters": [{"track_id": "t9", "start_ms": 0, "sample_rate": "x"},
                                        {"track": null, "index": 1, "track_id": "t8", "end_ms": 50}]})"));
        const AudiobookChapter& first = detail.chapters.at(0);
        QCOMPARE(first.trackId, QStringLiteral("t9"));
        QCOMPARE(first.durationMs, 0);
        // There is neither an end nor a track length to take one from, so the end stays 0 and the
        // segment is 0 ms long.
        QCOMPARE(first.endMs, 0);
        QCOMPARE(first.title, QStringLiteral("未命名章节"));
        // A sample rate that is not a number gives no value at all. It neither throws nor turns
        // into 0.
        QCOMPARE(first.sampleRateHz, std::nullopt);
        QCOMPARE(first.segmentMs(), 0);
        QCOMPARE(detail.chapters.at(1).index, 1);
        // An end that is given stands even though the track's length is unknown; it is not cut
        // down to the length of 0. The segment is then 50 - 0 = 50 ms.
        QCOMPARE(detail.chapters.at(1).endMs, 50);
        QCOMPARE(detail.chapters.at(1).segmentMs(), 50);
    }

    // The rows walk through the places an extension can come from: the "extension" of the track or
    // the chapter, then the part of a file name after its last dot. The result is in lower case
    // and without a leading dot.
    void chapterExtension_data()
    {
        QTest::addColumn<QByteArray>("chapter");
        QTest::addColumn<std::optional<QString>>("extension");
        QTest::addColumn<bool>("strm");
        QTest::newRow("track extension with a dot") << QByteArray(R"({"track": {"extension": ".MP3"}})")
                                                    << std::optional<QString>(QStringLiteral("mp3")) << false;
        QTest::newRow("the chapter's own") << QByteArray(R"({"extension": "FLAC"})")
                                           << std::optional<QString>(QStringLiteral("flac")) << false;
        // An extension of blanks counts as missing, so reading goes on to the file name. The blank
        // at the end of "book.M4B " must go too, or the result would be "m4b " and match nothing.
        QTest::newRow("from the file name, trimmed")
            << QByteArray(R"({"track": {"extension": " ", "file_name": "book.M4B "}})")
            << std::optional<QString>(QStringLiteral("m4b")) << false;
        QTest::newRow("chapter's file name") << QByteArray(R"({"fileName": "a.b.Ogg"})")
                                             << std::optional<QString>(QStringLiteral("ogg")) << false;
        // A name with no dot, or with nothing after its last dot, gives no extension. That is
        // std::nullopt and not an empty text, and the comparison below tells the two apart.
        QTest::newRow("file name without a dot") << QByteArray(R"({"file_name": "book"})")
                                                 << std::optional<QString>() << false;
        QTest::newRow("file name ending in a dot") << QByteArray(R"({"file_name": "book."})")
                                                   << std::optional<QString>() << false;
        // The stored extension keeps its leading blank, yet isStrm() still has to recognise it.
        // The check must therefore ignore blanks by itself and cannot compare the stored text as
        // it is.
        QTest::newRow("a leading blank is kept") << QByteArray(R"({"track": {"extension": " STRM"}})")
                                                 << std::optional<QString>(QStringLiteral(" strm")) << true;
    }
    void chapterExtension()
    {
        QFETCH(QByteArray, chapter);
        QFETCH(std::optional<QString>, extension);
        QFETCH(bool, strm);
        const AudiobookChapter read = AudiobookChapter::fromJson(recordJson(chapter.constData()));
        QCOMPARE(read.extension, extension);
        QCOMPARE(read.isStrm(), strm);
    }

    // Ends are found in list order, and a following chapter serves as an end only if it starts
    // later. The chapter listed after the one at 600000 starts at 0, so the first runs to the
    // track's end, 1800000. The second has nothing after it and does the same, so the two overlap.
    // Sorting by start would change this: the chapter at 0 would then end at 600000.
    void chaptersOutOfOrderEndWithTheirTrack()
    {
        const AudiobookDetail detail = AudiobookDetail::fromJson(recordJson(R"({"chapters": [
            {"start_ms": 600000, "track": {"id": "t1", "duration_ms": 1800000}},
            {"start_ms": 0, "end_ms": 0, "track": {"id": "t1", "duration_ms": 1800000}}]})"));
        QCOMPARE(detail.chapters.at(0).endMs, 1800000);
        QCOMPARE(detail.chapters.at(1).endMs, 1800000);
        QCOMPARE(detail.mediaEndMsAt(0), 1800000);
        QCOMPARE(detail.mediaEndMsAt(1), 1800000);
        // 1800000 - 600000: the duration is measured from the chapter's own start, since the track
        // is shared.
        QCOMPARE(detail.chapterDurationMsAt(0), 1200000);
    }

    // The expected values are positions in the book's whole chapter list, not on the track. The
    // fixture fills 0 to 3, and the two chapters the test appends on "t3" become 4 and 5.
    void chapterAtTrackPosition_data()
    {
        QTest::addColumn<QString>("track");
        // A row's values must have exactly the column's type or Qt Test stops the run, hence
        // qint64(0) and not a plain 0. A char literal is the exception and fills a QString column.
        QTest::addColumn<qint64>("position");
        QTest::addColumn<std::optional<qsizetype>>("chapter");
        QTest::newRow("track start") << "t1" << qint64(0) << std::optional<qsizetype>(0);
        // A start belongs to the chapter it opens: 600000 is already chapter 1, and 599999 is
        // still chapter 0.
        QTest::newRow("second segment's start") << "t1" << qint64(600000) << std::optional<qsizetype>(1);
        QTest::newRow("just before it") << "t1" << qint64(599999) << std::optional<qsizetype>(0);
        QTest::newRow("last segment") << "t1" << qint64(1500000) << std::optional<qsizetype>(2);
        // The track's length lies outside its last segment, but the position still gets the last
        // chapter, so a track played to its end keeps one.
        QTest::newRow("past the track's end") << "t1" << qint64(1800000) << std::optional<qsizetype>(2);
        QTest::newRow("before every start: the first") << "t3" << qint64(100) << std::optional<qsizetype>(4);
        QTest::newRow("in a gap: the last started") << "t3" << qint64(700) << std::optional<qsizetype>(4);
        QTest::newRow("inside a later one") << "t3" << qint64(900) << std::optional<qsizetype>(5);
        QTest::newRow("a whole track") << "t2" << qint64(5) << std::optional<qsizetype>(3);
        // A track without chapters gives no value, which differs from index 0, a real chapter.
        QTest::newRow("no chapter on the track") << "t9" << qint64(0) << std::optional<qsizetype>();
    }
    void chapterAtTrackPosition()
    {
        QFETCH(QString, track);
        QFETCH(qint64, position);
        QFETCH(std::optional<qsizetype>, chapter);
        AudiobookDetail detail = AudiobookDetail::fromJson(recordJson(kSharedTrackBook));
        // Two segments of a third track whose first starts late; the gap
        // between them comes from a first segment that runs past its track.
        AudiobookChapter late;
        late.trackId = QStringLiteral("t3");
        late.startMs = 500;
        late.durationMs = 600;
        // A copy, so the two chapters differ in their start alone: 500 and 800 on the same track.
        AudiobookChapter later = late;
        later.startMs = 800;
        // Appended after fromJson(), so the normalisation does not run over these two and their
        // ends keep the field's default.
        detail.chapters << late << later;
        QCOMPARE(detail.chapterAtTrackPosition(track, position), chapter);
    }

    void progressBookmarksAndContinueItems()
    {
        const AudiobookContinueItem item = AudiobookContinueItem::fromJson(recordJson(R"({
            "book": {"id": "b1"},
            "progress": {"current_track_id": "t1", "position_ms": 65000.9, "duration_ms": 900000,
                         "updated_at": "2026-03-01T10:00:00Z"}})"));
        // A missing chapter index reads as -1, because 0 would name the first chapter. The user
        // bookmark below follows the same rule.
        QCOMPARE(item.currentChapterIndex, -1);
        // Positions are cut to whole milliseconds as well: 65000.9 gives 65000.
        QCOMPARE(item.progress.positionMs, 65000);
        QCOMPARE(item.progress.updatedAt->toUTC(), QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC));
        // A missing time stays without a value instead of becoming some real date, which would
        // otherwise be weighed as the age of a saved place.
        QCOMPARE(AudiobookContinueItem::fromJson(QJsonObject()).progress.updatedAt, std::nullopt);
        QVERIFY_THROWS_EXCEPTION(TypeError,
                                 AudiobookProgress::fromJson(recordJson(R"({"duration_ms": "900000"})")));

        // One flat object fills two levels: the id, track, position and note sit beside
        // "chapter_index" and "book" in the JSON, but the id and position are read back through
        // mark.bookmark, the index and the book from mark itself.
        const AudiobookUserBookmark mark = AudiobookUserBookmark::fromJson(recordJson(R"({
            "id": "m1", "track_id": "t1", "position_ms": 1000, "chapter_title": "One", "note": "x",
            "chapter_index": 2, "book": {"id": "b1", "title": "Road"}})"));
        QCOMPARE(mark.bookmark.id, QStringLiteral("m1"));
        QCOMPARE(mark.bookmark.positionMs, 1000);
        QCOMPARE(mark.chapterIndex, 2);
        QCOMPARE(mark.book.title, QStringLiteral("Road"));
        QCOMPARE(AudiobookUserBookmark::fromJson(QJsonObject()).chapterIndex, -1);
    }

    // The server holding the place of one of this device's earlier reports
    // has that report, however late it landed, unless it dated the place
    // after it answered that it took the report: then another device saved
    // the same place, weighed as any other against this device's last place.
    // Each age is read on its own clock; this device's runs two hours behind.
    void aPlaceOfAnEarlierReportOfThisDevice_data()
    {
        QTest::addColumn<bool>("samePlace");
        QTest::addColumn<qint64>("savedAgoMs"); // on the server's clock
        QTest::addColumn<qint64>("answeredAgoMs"); // when the server took the report; -1: no answer
        QTest::addColumn<qint64>("madeAgoMs"); // this device's last place
        QTest::addColumn<bool>("outranks");
        QTest::newRow("on its way, saved just now") << true << qint64(0) << qint64(-1) << qint64(60000) << false;
        QTest::newRow("taken, saved before the answer") << true << qint64(12000) << qint64(10000) << qint64(60000)
                                                        << false;
        // Saved 9500 ms ago against an answer 10000 ms ago puts the save 500 ms after the answer.
        // That is still taken for this device's own report.
        QTest::newRow("taken, saved within a second after it") << true << qint64(9500) << qint64(10000)
                                                               << qint64(60000) << false;
        // The answer's time is cut to the second: it came up to 999 ms after
        // its "Date", and this device read its clock 600 ms after that.
        QTest::newRow("taken, saved as it answered, read late") << true << qint64(10000) << qint64(11599)
                                                                << qint64(60000) << false;
        // Here the save came 5000 ms after the answer and counts as another device's. With the
        // 1599 ms of the row above still forgiven, the allowance must be at least 1599 ms and less
        // than 5000 ms.
        QTest::newRow("taken, the same place saved 5 s after it") << true << qint64(5000) << qint64(10000)
                                                                  << qint64(60000) << true;
        // Not being this device's own report is not enough to win: the server's place is 5000 ms
        // old and the device's last one 3000 ms, so the device's stays.
        QTest::newRow("taken, the same place saved after it, before the last place")
            << true << qint64(5000) << qint64(10000) << qint64(3000) << false;
        QTest::newRow("another place saved after the last place") << false << qint64(5000) << qint64(-1)
                                                                   << qint64(60000) << true;
        QTest::newRow("another place saved before it") << false << qint64(90000) << qint64(-1) << qint64(60000)
                                                       << false;
    }
    void aPlaceOfAnEarlierReportOfThisDevice()
    {
        QFETCH(bool, samePlace);
        QFETCH(qint64, savedAgoMs);
        QFETCH(qint64, answeredAgoMs);
        QFETCH(qint64, madeAgoMs);
        QFETCH(bool, outranks);
        const QDateTime serverNow(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
        // The device's clock reads 08:00:00.340 when the server's reads 10:00. Comparing the raw
        // times would make any save in these rows look newer than the device's place. In the last
        // row 09:58:30 would beat 07:59:00.340, although the save is 90 s old and the place 60 s.
        const QDateTime deviceNow = serverNow.addSecs(-7200).addMSecs(340);
        AudiobookProgress server;
        server.currentTrackId = QStringLiteral("t1");
        // The earlier report below is for "t1" at 0, so 0 is the same place and 600000 another one
        // on the same track.
        server.positionMs = samePlace ? 0 : 600000;
        server.updatedAt = serverNow.addMSecs(-savedAgoMs);
        // The server's own reading of its clock. The age of the save is counted back from it:
        // 10:00:00 less "updatedAt" gives savedAgoMs without the device's clock coming in.
        server.answeredAt = serverNow;
        AudiobookPlace earlier{QStringLiteral("t1"), 0, std::nullopt};
        // For -1 the time stays empty, which stands for a report that is still on its way.
        if (answeredAgoMs >= 0)
            earlier.answeredAt = deviceNow.addMSecs(-answeredAgoMs);
        QCOMPARE(audiobookServerPlaceOutranks(server, deviceNow.addMSecs(-madeAgoMs), deviceNow, {earlier}), outranks);
    }

    // An answer without its "Date" gives the server's place no age of its
    // own: the server holding one of this device's earlier reports then has
    // that report, however far the server's clock runs from this device's.
    void withoutTheAnswersDateAnEarlierReportStaysThisDevices_data()
    {
        QTest::addColumn<qint64>("serverAheadMs");
        QTest::addColumn<qint64>("answeredAgoMs"); // -1: no answer
        QTest::newRow("server 5 min ahead, report taken") << qint64(300000) << qint64(10000);
        QTest::newRow("server 5 min ahead, report on its way") << qint64(300000) << qint64(-1);
        QTest::newRow("server 5 min behind, report taken") << qint64(-300000) << qint64(10000);
    }
    void withoutTheAnswersDateAnEarlierReportStaysThisDevices()
    {
        QFETCH(qint64, serverAheadMs);
        QFETCH(qint64, answeredAgoMs);
        const QDateTime deviceNow(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
        // answeredAt is left unset on purpose: this is the answer without a "Date", and setting it
        // would turn the test into the one above.
        AudiobookProgress server;
        server.currentTrackId = QStringLiteral("t1");
        server.positionMs = 0;
        // Saved as the server took this device's report.
        server.updatedAt = deviceNow.addMSecs(serverAheadMs - std::max<qint64>(answeredAgoMs, 0));
        AudiobookPlace earlier{QStringLiteral("t1"), 0, std::nullopt};
        if (answeredAgoMs >= 0)
            earlier.answeredAt = deviceNow.addMSecs(-answeredAgoMs);
        QVERIFY(!audiobookServerPlaceOutranks(server, deviceNow.addSecs(-60), deviceNow, {earlier}));
    }

    // Skips are accepted in snake case, in camel case and as seconds, with milliseconds first: 100
    // ms stands against 12 seconds, which would be 12000. Seconds are multiplied by 1000, so 12.5
    // gives 12500. Seconds given as text are ignored and do not throw, unlike the number fields of
    // the other records.
    void playbackRules_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("intro");
        QTest::addColumn<qint64>("outro");
        QTest::addColumn<bool>("keepFirst");
        QTest::newRow("snake case") << QByteArray(R"({"intro_skip_ms": 3000, "outro_skip_ms": 4000,
                                                      "keep_first_intro": true})")
                                    << qint64(3000) << qint64(4000) << true;
        QTest::newRow("camel case") << QByteArray(R"({"introSkipMs": 1, "outroSkipMs": 2, "keepFirstIntro": 1})")
                                    << qint64(1) << qint64(2) << true;
        QTest::newRow("seconds of the device's form")
            << QByteArray(R"({"introSeconds": 12.5, "outroSeconds": 2})") << qint64(12500) << qint64(2000) << false;
        QTest::newRow("milliseconds win over seconds")
            << QByteArray(R"({"intro_skip_ms": 100, "introSeconds": 12})") << qint64(100) << qint64(0) << false;
        QTest::newRow("seconds as text count for nothing")
            << QByteArray(R"({"introSeconds": "12"})") << qint64(0) << qint64(0) << false;
        // The flag takes true and, as the camel case row shows, the number 1, but not the text
        // "true".
        QTest::newRow("keep first intro as text") << QByteArray(R"({"keep_first_intro": "true"})") << qint64(0)
                                                  << qint64(0) << false;
        // The two spellings are joined by "or": a false under one key does not hide a true under
        // the other.
        QTest::newRow("either key may keep it")
            << QByteArray(R"({"keep_first_intro": false, "keepFirstIntro": true})") << qint64(0) << qint64(0) << true;
    }
    void playbackRules()
    {
        QFETCH(QByteArray, json);
        QFETCH(qint64, intro);
        QFETCH(qint64, outro);
        QFETCH(bool, keepFirst);
        const BookPlaybackRules rules = BookPlaybackRules::fromJson(recordJson(json.constData()));
        QCOMPARE(rules.introSkipMs, intro);
        QCOMPARE(rules.outroSkipMs, outro);
        QCOMPARE(rules.keepFirstIntro, keepFirst);
    }

    // The output is compared byte for byte, so the order of the keys is part of what is tested.
    // QJsonObject keeps its keys sorted and could not hold this order; a writer that went through
    // it would fail here.
    void writersKeepTheirKeyOrder()
    {
        const BookPlaybackRules rules =
            BookPlaybackRules::fromJson(recordJson(R"({"userId": "u", "book_id": "b", "introSeconds": 1.5})"));
        QCOMPARE(rules.toJson().toCompactJson(),
                 QByteArray(R"({"user_id":"u","book_id":"b","intro_skip_ms":1500,"outro_skip_ms":0,)"
                            R"("keep_first_intro":false})"));
        // Reading and writing use different names: "cover" comes out as "cover_url" and "year" as
        // "publishedYear". The number 2 among the tags becomes the text "2", and missing texts and
        // lists are written as "" and [] instead of being left out.
        const AudiobookSearchMatch match = AudiobookSearchMatch::fromJson(
            recordJson(R"({"title": "T", "cover": "c", "year": 2001, "tags": ["a", 2], "confidence": 0.5})"));
        QCOMPARE(match.publishedYear, 2001);
        QCOMPARE(match.toJson().toCompactJson(),
                 QByteArray(R"({"title":"T","author":"","narrator":"","cover_url":"c","description":"",)"
                            R"("publishedYear":2001,"series":[],"genres":[],"tags":["a","2"],"confidence":0.5,)"
                            R"("reasons":[]})"));
        // A single text is not taken for a list of one tag; it fails the record, as does a
        // confidence given as text.
        QVERIFY_THROWS_EXCEPTION(TypeError, AudiobookSearchMatch::fromJson(recordJson(R"({"tags": "a"})")));
        QVERIFY_THROWS_EXCEPTION(TypeError, AudiobookSearchMatch::fromJson(recordJson(R"({"confidence": "1"})")));
    }

    void providers()
    {
        const AudiobookProvider fromSettings =
            AudiobookProvider::fromJson(recordJson(R"({"id": "p", "enabled": 1, "settings": {"adapter": "x"}})"));
        QCOMPARE(fromSettings.displayName, QStringLiteral("有声书插件"));
        QCOMPARE(fromSettings.healthStatus, QStringLiteral("unknown"));
        // The number 1 does not enable a provider, although it does count as true for the playback
        // rules' flag.
        QCOMPARE(fromSettings.enabled, false);
        QCOMPARE(fromSettings.adapter, QStringLiteral("x"));
        // The adapter at the top level wins; the one in "settings" is used when the top level has
        // none.
        QCOMPARE(AudiobookProvider::fromJson(recordJson(R"({"adapter": "y", "settings": {"adapter": "x"}})")).adapter,
                 QStringLiteral("y"));
        QVERIFY_THROWS_EXCEPTION(TypeError, AudiobookProvider::fromJson(recordJson(R"({"settings": []})")));
    }

    void reports()
    {
        const AudiobookReport capitalised = AudiobookReport::fromJson(
            recordJson(R"({"Year": 2026, "TotalListenedMS": 5, "Heatmap": [{"ListenedMS": 7}],
                           "TopBooks": [{"Title": "Road", "Plays": 3, "BookID": "b"}],
                           "TopChapters": [{"ChapterIndex": 2, "ListenedMS": 9}]})"));
        QCOMPARE(capitalised.totalListenedMs, 5);
        QCOMPARE(capitalised.heatmap.size(), 1);
        QCOMPARE(capitalised.heatmap.at(0).listenedMs, 7);
        // A heatmap entry without a date falls on the first day of 1970 at local midnight.
        // Comparing against local time keeps the check independent of the time zone the tests run
        // in.
        QCOMPARE(capitalised.heatmap.at(0).date, QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime));
        QCOMPARE(capitalised.topBooks.at(0).plays, 3);
        QCOMPARE(capitalised.topChapters.at(0).chapterIndex, 2);
        // This report carries no total of plays and still has history, so hasHistory() cannot rest
        // on that total alone.
        QVERIFY(capitalised.hasHistory());
        const AudiobookReport empty = AudiobookReport::fromJson(QJsonObject());
        QCOMPARE(empty.totalPlays, 0);
        QVERIFY(!empty.hasHistory());
        QVERIFY_THROWS_EXCEPTION(TypeError, AudiobookReport::fromJson(recordJson(R"({"year": "2026"})")));
    }
};

// Covers the two steps from settings to a skip: resolveAudiobookSkipRules() picks the one set of
// rules in force for a book, and the two calculate functions turn skip lengths into what really
// applies to one chapter of a given length.
class AudiobookSkipRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The order is stored rules, the book's own skips, the defaults, then empty rules. One source
    // wins as a whole and the fields are not mixed: in the first row the stored intro of 0 stands
    // against the book's 30000. Stored rules holding nothing but ids count as unset, while
    // keepFirstIntro alone makes them count. The book id shows which source won, as the defaults
    // carry none.
    void rulesInForce_data()
    {
        QTest::addColumn<qint64>("bookIntro");
        QTest::addColumn<std::optional<BookPlaybackRules>>("defaults");
        QTest::addColumn<std::optional<BookPlaybackRules>>("stored");
        QTest::addColumn<qint64>("intro");
        QTest::addColumn<bool>("keepFirst");
        QTest::addColumn<QString>("bookId");
        const BookPlaybackRules keepOnly{.userId = "u", .bookId = "b1", .keepFirstIntro = true};
        const BookPlaybackRules nothing{.userId = "u", .bookId = "b1"};
        const BookPlaybackRules defaults{.introSkipMs = 7000};
        QTest::newRow("stored rules keeping the first intro win") << qint64(30000) << std::optional(defaults)
                                                                  << std::optional(keepOnly) << qint64(0) << true
                                                                  << "b1";
        QTest::newRow("stored rules that set nothing: the book's own")
            << qint64(30000) << std::optional(defaults) << std::optional(nothing) << qint64(30000) << false << "b1";
        QTest::newRow("no skips of the book: the defaults")
            << qint64(0) << std::optional(defaults) << std::optional(nothing) << qint64(7000) << false << "";
        QTest::newRow("nothing anywhere: the empty rules") << qint64(0) << std::optional<BookPlaybackRules>()
                                                           << std::optional<BookPlaybackRules>() << qint64(0)
                                                           << false << "";
    }
    void rulesInForce()
    {
        QFETCH(qint64, bookIntro);
        QFETCH(std::optional<BookPlaybackRules>, defaults);
        QFETCH(std::optional<BookPlaybackRules>, stored);
        QFETCH(qint64, intro);
        QFETCH(bool, keepFirst);
        QFETCH(QString, bookId);
        Audiobook book;
        book.id = QStringLiteral("b1");
        book.skipIntroMs = bookIntro;
        const BookPlaybackRules rules = resolveAudiobookSkipRules(book, defaults, stored);
        QCOMPARE(rules.introSkipMs, intro);
        QCOMPARE(rules.keepFirstIntro, keepFirst);
        QCOMPARE(rules.bookId, bookId);
    }

    // Both skips apply in full only if together they are shorter than the chapter: 90000 fits into
    // 100000 but not into 90000, where each is capped at 27000. A chapter of 25000 is shorter than
    // either skip and gets none, not a 30 % share of 7500. A length of 0 means unknown and leaves
    // the skips as set.
    void effectiveSkips_data()
    {
        QTest::addColumn<qint64>("length");
        QTest::addColumn<qint64>("chapter");
        QTest::addColumn<bool>("keepFirst");
        QTest::addColumn<qint64>("intro");
        QTest::addColumn<qint64>("outro");
        // Intro 30000, outro 60000, four chapters.
        QTest::newRow("long enough for both") << qint64(100000) << qint64(1) << false << qint64(30000)
                                              << qint64(60000);
        QTest::newRow("30 % cap on each") << qint64(90000) << qint64(1) << false << qint64(27000) << qint64(27000);
        QTest::newRow("no longer than either") << qint64(25000) << qint64(1) << false << qint64(0) << qint64(0);
        QTest::newRow("length unknown") << qint64(0) << qint64(1) << false << qint64(30000) << qint64(60000);
        QTest::newRow("first chapter keeps its intro") << qint64(100000) << qint64(0) << true << qint64(0)
                                                       << qint64(60000);
        QTest::newRow("first chapter otherwise") << qint64(100000) << qint64(0) << false << qint64(30000)
                                                 << qint64(60000);
        // Chapters count from 0, so 3 is the last of four. An index past the end is treated like
        // the last one and loses its outro as well.
        QTest::newRow("last chapter keeps its outro") << qint64(100000) << qint64(3) << false << qint64(30000)
                                                      << qint64(0);
        QTest::newRow("beyond the last") << qint64(100000) << qint64(9) << false << qint64(30000) << qint64(0);
    }
    void effectiveSkips()
    {
        QFETCH(qint64, length);
        QFETCH(qint64, chapter);
        QFETCH(bool, keepFirst);
        QFETCH(qint64, intro);
        QFETCH(qint64, outro);
        // Both functions take both skips, because the cap depends on their sum, but the order
        // differs: the outro is the last argument here and the fourth one below.
        QCOMPARE(calculateEffectiveSkipIntro(length, chapter, 30000, keepFirst, 60000), intro);
        QCOMPARE(calculateEffectiveSkipOutro(length, chapter, 30000, 60000, 4), outro);
    }

    void noSkipSetMeansNone()
    {
        QCOMPARE(calculateEffectiveSkipIntro(100000, 1, 0, false, 60000), 0);
        QCOMPARE(calculateEffectiveSkipOutro(100000, 1, 30000, -5, 4), 0);
        // Halves round away from zero: 30 % of 45005 is 13501.5.
        QCOMPARE(calculateEffectiveSkipIntro(45005, 1, 30000, false, 60000), 13502);
    }
};

class AudiobookDurationTextTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Seconds are cut, so 3599999 ms is still 59:59, and negative lengths show as 0:00. The hours
    // appear from 3600000 ms on, and the minutes are then padded to two digits. Hours do not roll
    // over into days: 90061000 ms is 25 hours and 61 s.
    void clockText_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "0:00";
        QTest::newRow("999 ms") << qint64(999) << "0:00";
        QTest::newRow("-5000 ms") << qint64(-5000) << "0:00";
        QTest::newRow("61 s") << qint64(61000) << "1:01";
        QTest::newRow("59:59.999") << qint64(3599999) << "59:59";
        QTest::newRow("one hour") << qint64(3600000) << "1:00:00";
        QTest::newRow("25 h 1 min 1 s") << qint64(90061000) << "25:01:01";
    }
    void clockText()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(formatAudiobookDuration(ms), text);
    }
};

// Classes with Q_OBJECT defined in a .cpp need their moc output included in that same file, after
// the classes; without it their meta-object code is missing at link time.
VELORUNE_TEST_CLASS(AudiobookRecordsTest)
VELORUNE_TEST_CLASS(AudiobookDurationTextTest)
VELORUNE_TEST_CLASS(AudiobookSkipRulesTest)
#include "audiobook_records_test.moc"
