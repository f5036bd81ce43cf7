// Reading the server's track JSON: aliases, numbers as text, CUE lengths,
// and the lists of tracks.

#include "core/util/errors.h"
#include "features/tracks/domain/track.h"
#include "support/test_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace velorune;

namespace {

// Malformed text, or JSON that is not an object, gives an empty object rather than an error, so a
// typing slip in a row shows up as missing fields.
QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// For example 42 becomes [42], and its first element is returned. Text that does not parse gives
// an undefined value.
QJsonValue value(const char* json)
{
    // A scalar or any value, wrapped so QJsonDocument reads it.
    return QJsonDocument::fromJson(QByteArray("[") + json + "]").array().at(0);
}

using OptInt = std::optional<qint64>;
using OptText = std::optional<QString>;

} // namespace

// Test table columns are stored as QVariant, which needs these types declared as metatypes. The
// declaration specializes a Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(OptInt)
Q_DECLARE_METATYPE(OptText)

class TrackRecordTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Absent fields stay empty instead of getting zeros or empty texts, and an unknown key is
    // ignored. The numeric id 7 is read as text.
    void onlyAnIdLeavesEverythingElseAbsent()
    {
        const Track track = Track::fromJson(object(R"({"id": 7, "unknown": "x"})"));
        QCOMPARE(track.id, QStringLiteral("7"));
        QCOMPARE(track.title, QStringLiteral("Untitled track"));
        QVERIFY(track.genres.isEmpty());
        QVERIFY(!track.artist && !track.album && !track.durationSeconds && !track.sampleRateHz);
        QVERIFY(!track.streamUrl && !track.artworkUrl && !track.addedAt && !track.fileName);
        QVERIFY(!track.extension && !track.format && !track.path && !track.sizeBytes);
        QVERIFY(!track.cueOffsetMs && !track.cueDurationMs && !track.parentPath);
        // Null counts as absent and gets the default title, while the blank title on the next line
        // is present and is kept as it stands.
        QCOMPARE(Track::fromJson(object(R"({"title": null})")).title, QStringLiteral("Untitled track"));
        QCOMPARE(Track::fromJson(object(R"({"title": "  "})")).title, QStringLiteral("  "));
        // An object without an id can still be read alone, under the text "null". Leaving such
        // tracks out is up to the list reader, which trackList checks.
        QCOMPARE(Track::fromJson(QJsonObject()).id, QStringLiteral("null"));
    }

    // Mixes snake case and camel case keys in one object, with numbers given as text, so one read
    // goes through many of the aliases.
    void everyFieldThroughItsAliases()
    {
        // One raw text per line: moc does not read a raw text across lines.
        const Track track = Track::fromJson(object(
            R"({"id": "t9", "title": "Tidal", "artist": " Wren ", "album": "Waves", "genre": " Folk ",)"
            R"("sample_rate_hz": "48000", "url": "http://h/s", "artworkUrl": "/a.png",)"
            R"("addedAt": " 2024-03-01T10:20:30Z ", "fileName": "01.flac", "file_extension": ".FLAC",)"
            R"("mimeType": "audio/flac", "path": "/m/01.flac", "sizeBytes": 1234.9,)"
            R"("cueOffsetMs": "5000", "parentPath": "/m"})"));
        QCOMPARE(track.artist, OptText(QStringLiteral(" Wren ")));   // texts are not trimmed
        QCOMPARE(track.album, OptText(QStringLiteral("Waves")));
        // Unlike the artist, a genre is trimmed, and a single text becomes a list of one.
        QCOMPARE(track.genres, QStringList{QStringLiteral("Folk")});
        QCOMPARE(track.sampleRateHz, OptInt(48000));
        QCOMPARE(track.streamUrl, OptText(QStringLiteral("http://h/s")));
        QCOMPARE(track.artworkUrl, OptText(QStringLiteral("/a.png")));
        QCOMPARE(track.addedAt, std::optional<QDateTime>(QDateTime(QDate(2024, 3, 1), QTime(10, 20, 30), Qt::UTC)));
        // QDateTime compares moments, so a local time for the same instant would pass the line
        // above. The time spec is therefore checked apart.
        QCOMPARE(track.addedAt->timeSpec(), Qt::UTC);
        QCOMPARE(track.fileName, OptText(QStringLiteral("01.flac")));
        // ".FLAC" loses its leading dot and is put in lower case.
        QCOMPARE(track.extension, OptText(QStringLiteral("flac")));
        // No format key is present here, so the MIME type takes its place.
        QCOMPARE(track.format, OptText(QStringLiteral("audio/flac")));
        QCOMPARE(track.path, OptText(QStringLiteral("/m/01.flac")));
        // 1234.9 is cut to 1234, not rounded to 1235.
        QCOMPARE(track.sizeBytes, OptInt(1234));
        QCOMPARE(track.cueOffsetMs, OptInt(5000));
        QCOMPARE(track.parentPath, OptText(QStringLiteral("/m")));
    }

    // Qt Test runs the function of the same name without _data once for each row added here.
    // Column names and types must match those in its QFETCH lines.
    void firstPresentAliasDecides_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<OptText>("streamUrl");
        QTest::addColumn<OptText>("format");
        QTest::addColumn<OptText>("extension");
        // A key that is present but null does not end the search; the next alias is tried.
        QTest::newRow("null stream url falls to url") << R"({"streamUrl": null, "url": "http://u"})"
                                                      << OptText("http://u") << OptText() << OptText();
        QTest::newRow("null format falls to mime type") << R"({"format": null, "mime_type": "audio/mpeg"})"
                                                        << OptText() << OptText("audio/mpeg") << OptText();
        // Format accepts a number and turns it into text, where fields such as artist or path
        // throw for one.
        QTest::newRow("format as a number") << R"({"format": 320})" << OptText() << OptText("320") << OptText();
        // "..Mp3" loses one dot and is lowered to ".mp3"; stripping all leading dots would give
        // "mp3" and fail the row.
        QTest::newRow("only one dot removed") << R"({"file_extension": "..Mp3"})" << OptText() << OptText()
                                              << OptText(".mp3");
        QTest::newRow("extension not trimmed") << R"({"extension": " OGG"})" << OptText() << OptText()
                                               << OptText(" ogg");
    }

    void firstPresentAliasDecides()
    {
        QFETCH(QString, json);
        QFETCH(OptText, streamUrl);
        QFETCH(OptText, format);
        QFETCH(OptText, extension);
        // The UTF-8 bytes are a temporary that lives to the end of this full expression, which is
        // long enough for the parsing. A pointer to them kept in a variable would dangle.
        const Track track = Track::fromJson(object(json.toUtf8().constData()));
        QCOMPARE(track.streamUrl, streamUrl);
        QCOMPARE(track.format, format);
        QCOMPARE(track.extension, extension);
    }

    // The rows fix the order of the sources: a usable CUE length first, then the seconds, then the
    // milliseconds. A value that is unreadable, or outside the accepted range, counts as absent
    // and lets the next source decide.
    void duration_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<OptInt>("seconds");
        QTest::newRow("seconds win over milliseconds") << R"({"duration": 200, "durationMs": 9000})" << OptInt(200);
        QTest::newRow("milliseconds truncated") << R"({"durationMs": 1999})" << OptInt(1);
        // "abc" cannot be read as a number, so the 5000 milliseconds are used and give 5 seconds.
        QTest::newRow("unreadable seconds fall through") << R"({"durationSeconds": "abc", "durationMs": 5000})"
                                                         << OptInt(5);
        // 61500 ms is 61.5 seconds and rounds up to 62, even though 300 seconds are given as well.
        // Plain milliseconds are truncated instead, as the row with 1999 shows.
        QTest::newRow("cue length wins") << R"({"durationSeconds": 300, "cue_duration_ms": 61500})" << OptInt(62);
        QTest::newRow("cue half rounds away from zero") << R"({"cue_duration_ms": 1500})" << OptInt(2);
        QTest::newRow("cue just below a half") << R"({"cueDurationMs": 1499})" << OptInt(1);
        // This is the largest signed 64-bit value; adding half a second to it for rounding would
        // overflow.
        QTest::newRow("largest cue length is none") << R"({"cue_duration_ms": 9223372036854775807})"
                                                    << OptInt();
        QTest::newRow("zero cue length ignored") << R"({"durationSeconds": 300, "cue_duration_ms": 0})"
                                                 << OptInt(300);
        QTest::newRow("seconds as text") << R"({"durationSeconds": "240"})" << OptInt(240);
        // A JSON number with a fraction is truncated, but the same value as text, in the next row,
        // is not read at all: 240.9 gives 240 and "240.9" gives nothing.
        QTest::newRow("seconds as a fraction") << R"({"duration_seconds": 240.9})" << OptInt(240);
        QTest::newRow("fraction in text") << R"({"durationSeconds": "240.9"})" << OptInt();
        QTest::newRow("none") << R"({})" << OptInt();
        // Lengths no track has count as absent: sums with positions stay in range.
        QTest::newRow("huge cue length is none") << R"({"durationSeconds": 300, "cue_duration_ms": 1e308})"
                                                 << OptInt(300);
        // 9.2e18 still fits in a signed 64-bit integer, so a check of the type's range alone would
        // let it through. Turned into milliseconds it would no longer fit.
        QTest::newRow("huge seconds are none") << R"({"durationSeconds": 9.2e18})" << OptInt();
        QTest::newRow("negative seconds are none") << R"({"durationSeconds": -5})" << OptInt();
        QTest::newRow("huge milliseconds are none") << R"({"durationMs": 1e300})" << OptInt();
    }

    // The raw CUE fields are dropped as well, not just the duration worked out from them, so code
    // that reads them directly meets neither a negative offset nor an absurd length.
    void outOfRangeCueFieldsAreNone()
    {
        const Track track = Track::fromJson(object(R"({"cue_offset_ms": -1, "cue_duration_ms": 1e308})"));
        QVERIFY(!track.cueOffsetMs);
        QVERIFY(!track.cueDurationMs);
    }

    void duration()
    {
        QFETCH(QString, json);
        QFETCH(OptInt, seconds);
        QCOMPARE(Track::fromJson(object(json.toUtf8().constData())).durationSeconds, seconds);
    }

    // Whatever its shape, the genre value never makes the read throw in these rows: a text or a
    // list is cleaned up, and an object gives an empty list.
    void genres_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QStringList>("genres");
        QTest::newRow("one trimmed word") << R"({"genre": "  Jazz "})" << QStringList{"Jazz"};
        // " Pop" and "Rock " are trimmed, the blank entry is dropped, and the 5 is skipped instead
        // of becoming the text "5".
        QTest::newRow("list without blanks and numbers") << R"({"genres": [" Pop", "Rock ", "  ", 5]})"
                                                         << QStringList{"Pop", "Rock"};
        QTest::newRow("blank text") << R"({"genres": "   "})" << QStringList{};
        QTest::newRow("genres before genre") << R"({"genres": ["A"], "genre": "B"})" << QStringList{"A"};
        QTest::newRow("an object") << R"({"genres": {"a": 1}})" << QStringList{};
    }

    void genres()
    {
        QFETCH(QString, json);
        QFETCH(QStringList, genres);
        QCOMPARE(Track::fromJson(object(json.toUtf8().constData())).genres, genres);
    }

    // The table asks whether a time could be read, not which one; the exact moment is compared in
    // everyFieldThroughItsAliases.
    void addedAt_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("present");
        QTest::newRow("instant") << R"({"added_at": "2024-01-02T03:04:05.678Z"})" << true;
        QTest::newRow("date only") << R"({"added_at": "2024-01-02"})" << true;
        QTest::newRow("blank separator and offset") << R"({"added_at": "2024-01-02 03:04:05+08:00"})" << true;
        QTest::newRow("a word") << R"({"added_at": "yesterday"})" << false;
        // A number is not taken as seconds since the epoch; a time has to come as text.
        QTest::newRow("a number") << R"({"added_at": 1700000000})" << false;
    }

    void addedAt()
    {
        QFETCH(QString, json);
        QFETCH(bool, present);
        QCOMPARE(Track::fromJson(object(json.toUtf8().constData())).addedAt.has_value(), present);
    }

    // These fields are strict: a value of another type is an error and not an absent field. The
    // numeric id in every row is allowed, so the exception comes from the second field.
    void textFieldOfAnotherTypeFails_data()
    {
        QTest::addColumn<QString>("json");
        QTest::newRow("artist number") << R"({"id": 1, "artist": 5})";
        QTest::newRow("title list") << R"({"id": 1, "title": ["a"]})";
        QTest::newRow("path object") << R"({"id": 1, "path": {}})";
        QTest::newRow("url bool") << R"({"id": 1, "url": true})";
        QTest::newRow("parent path number") << R"({"id": 1, "parent_path": 3})";
    }

    void textFieldOfAnotherTypeFails()
    {
        QFETCH(QString, json);
        QVERIFY_THROWS_EXCEPTION(TypeError, Track::fromJson(object(json.toUtf8().constData())));
        // A whole list fails with it.
        QJsonObject body{{QStringLiteral("tracks"), QJsonArray{object(json.toUtf8().constData())}}};
        // One track with a wrongly typed field fails the whole list, while entries that are not
        // objects, or that have no id, are just left out.
        QVERIFY_THROWS_EXCEPTION(TypeError, TrackList::fromJson(body));
    }

    // Calls the number reader directly, without a track around it, so that its conversions are
    // seen apart from the range checks on lengths.
    void intReader_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<OptInt>("expected");
        QTest::newRow("integer") << "42" << OptInt(42);
        QTest::newRow("fraction truncated") << "215.7" << OptInt(215);
        // Truncation goes toward zero, so -2.5 gives -2; rounding down would give -3.
        QTest::newRow("negative fraction toward zero") << "-2.5" << OptInt(-2);
        // Blanks around a number in text are ignored and its sign is read, but a fraction in text,
        // as in the next row, makes it unreadable.
        QTest::newRow("signed text with blanks") << R"(" -12 ")" << OptInt(-12);
        QTest::newRow("fraction text") << R"("12.5")" << OptInt();
        QTest::newRow("empty text") << R"("")" << OptInt();
        // A bool is not a number here: true gives nothing, not 1.
        QTest::newRow("bool") << "true" << OptInt();
        QTest::newRow("null") << "null" << OptInt();
    }

    void intReader()
    {
        QFETCH(QString, json);
        QFETCH(OptInt, expected);
        QCOMPARE(Track::intFromJson(value(json.toUtf8().constData())), expected);
    }

    // A body that is not an object gives an empty list with a total of 0 and does not throw. In
    // the last row the missing, null and blank ids are dropped and the number 5 is kept as "5",
    // which leaves a total of 1.
    void trackList_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<qint64>("total");
        QTest::newRow("list body") << R"([{"id": 1}])" << QStringList{} << qint64(0);
        QTest::newRow("null body") << "null" << QStringList{} << qint64(0);
        QTest::newRow("text body") << R"("tracks")" << QStringList{} << qint64(0);
        // Without a total key the total is the number of tracks kept, here 1 of the 3 entries.
        QTest::newRow("objects only") << R"({"tracks": [{"id": "a"}, "b", 3]})" << QStringList{"a"} << qint64(1);
        // A total that is given wins over the count, so it may be larger than the list: 30 with no
        // tracks at all.
        QTest::newRow("total as text") << R"({"tracks": [], "total": "30"})" << QStringList{} << qint64(30);
        QTest::newRow("tracks not a list") << R"({"tracks": {"id": "a"}, "total": 4})" << QStringList{}
                                           << qint64(4);
        // Objects that name no track are not tracks.
        QTest::newRow("without ids") << R"({"tracks": [{"title": "x"}, {"id": null}, {"id": " "}, {"id": 5}]})"
                                     << QStringList{"5"} << qint64(1);
    }

    void trackList()
    {
        QFETCH(QString, json);
        QFETCH(QStringList, ids);
        QFETCH(qint64, total);
        // Read through value and not object, because object would turn the list, null and text
        // bodies into empty objects before the reader saw them.
        const TrackList list = TrackList::fromJson(value(json.toUtf8().constData()));
        QStringList read;
        for (const Track& track : list.tracks)
            read.append(track.id);
        QCOMPARE(read, ids);
        QCOMPARE(list.total, total);
    }
};

VELORUNE_TEST_CLASS(TrackRecordTest)
#include "track_record_test.moc"
