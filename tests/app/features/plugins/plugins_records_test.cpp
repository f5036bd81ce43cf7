// The readers of duplicate scans and music downloads, and what the pages
// make of them: every field of a scan of the wrong JSON type fails it, a
// scan read as it arrives gives what the body read whole gives, the hidden
// count's three forms, a copy's details line, the rebuild after a hide, the
// selection's order, the payload's text forms of every JSON kind, qualities,
// sources and job titles, and the job line.

#include "core/network/http/http_response.h"
#include "core/network/outside_image_source.h"
#include "core/util/errors.h"
#include "core/util/json_read.h"
#include "core/util/ordered_json.h"
#include "features/plugins/data/deduplication_api.h"
#include "features/plugins/data/music_download_api.h"
#include "features/plugins/presentation/deduplication_page_model.h"
#include "features/plugins/presentation/music_download_page_model.h"
#include "support/test_registry.h"

#include <QJsonDocument>
#include <QTest>

#include <functional>

using namespace velorune;

namespace {

// Parses a fixture written in a test or data row. Bare scalars such as 42 or null parse too, which
// payloadTextForms relies on. Malformed text ends the whole run through qFatal, so a typo in a
// fixture can't pass for the TypeError a test waits for.
QJsonValue recordsJson(const char* text)
{
    const std::optional<QJsonValue> value = parseJsonValue(QString::fromUtf8(text));
    if (!value)
        qFatal("bad fixture JSON: %s", text);
    return *value;
}

// Two groups holding two copies and one, with totals that agree with them. The ids d1 to d3 are
// distinct, so the tests of order and of rebuilding can name a single copy.
const char* const kScan = "{\"strategy\": \"max_size\", \"total_groups\": 2, \"total_duplicate_tracks\": 3,"
    "\"groups\": ["
    "{\"title\": \"Song\", \"artist\": \"Band\", \"keep_track\": {\"id\": \"k1\", \"title\": \"Song\"},"
    "\"duplicate_tracks\": [{\"id\": \"d1\", \"title\": \"Song\"}, {\"id\": \"d2\", \"title\": \"Song\"}]},"
    "{\"title\": \"Other\", \"artist\": \"Band\", \"keep_track\": {\"id\": \"k2\", \"title\": \"Other\"},"
    "\"duplicate_tracks\": [{\"id\": \"d3\", \"title\": \"Other\"}]}]}";

// What a reading gave: its records in short, or its failure's text.
QString scanOutcome(const std::function<DuplicateScanResult()>& read)
{
    try {
        // The reading runs inside the try, so a failure while feeding, finishing or converting all
        // ends up as text that can be compared.
        const DuplicateScanResult result = read();
        // The totals come from the result as it was read and are not counted from the groups, so a
        // reader that got them wrong shows up here.
        QStringList parts{result.strategy, QString::number(result.totalGroups),
                          QString::number(result.totalDuplicateTracks)};
        for (const DuplicateGroup& group : result.groups) {
            QStringList copies;
            for (const Track& track : group.duplicateTracks)
                copies.append(track.id + QLatin1Char('/') + track.title);
            // kScan gives "max_size;2;3;Song|Band|k1|d1/Song,d2/Song;Other|Band|k2|d3/Other". The
            // arg overload with several texts fills all places in one pass, so a "%1" inside a
            // title would not be replaced in turn.
            parts.append(QStringLiteral("%1|%2|%3|%4").arg(group.title, group.artist, group.keepTrack.id,
                                                        copies.join(QLatin1Char(','))));
        }
        return parts.join(QLatin1Char(';'));
    } catch (const std::exception& error) {
        // The failure's text is kept, not just the fact of it: two readings agree only if they
        // report the same failure.
        return QStringLiteral("failed: ") + describeException(error);
    }
}

// The body read whole, as the HTTP client decodes a JSON answer.
QString wholeScanOutcome(const QByteArray& body)
{
    const HttpResponseData data = decodeResponseBody(body, QStringLiteral("application/json"), HttpResponseType::json);
    // get_if gives null when the decoded data holds something other than a JSON value. Such a body
    // goes on as Undefined, and the outcome is whatever fromAnswer makes of that.
    const auto* json = std::get_if<QJsonValue>(&data);
    return scanOutcome([&] { return DuplicateScanResult::fromAnswer(json ? *json : QJsonValue(QJsonValue::Undefined)); });
}

// Feeds the body piece by piece to a fresh reader, then calls finish once for the result. An empty
// body feeds nothing and rests on finish alone. The chunk size must be above zero, or the loop
// would not move on.
QString streamedScanOutcome(const QByteArray& body, qsizetype chunkSize)
{
    return scanOutcome([&] {
        DuplicateScanStreamReader reader;
        // The last piece is cut to what remains: 10 bytes in chunks of 7 are fed as 7 and then 3.
        // Without the min, sliced would reach past the end.
        for (qsizetype at = 0; at < body.size(); at += chunkSize)
            reader.feed(QByteArrayView(body).sliced(at, std::min(chunkSize, body.size() - at)));
        return reader.finish();
    });
}

// Balanced empty lists, one inside the other: nested(3) is "[[[]]]". A depth of n adds exactly n
// levels to whatever encloses it.
QByteArray nested(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

} // namespace

// Qt Test runs each slot ending in _data first and then calls its partner once per row, with
// QFETCH picking the columns by name and type. The class holds no members, so tests share nothing
// but the fixtures above and can run in any order.
class PluginsRecordsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void scanReadsGroupsInOrder()
    {
        const DuplicateScanResult result = DuplicateScanResult::fromAnswer(recordsJson(kScan));
        QCOMPARE(result.strategy, QStringLiteral("max_size"));
        QCOMPARE(result.totalGroups, 2);
        QCOMPARE(result.totalDuplicateTracks, 3);
        QCOMPARE(result.groups.size(), 2);
        QCOMPARE(result.groups.at(0).keepTrack.id, QStringLiteral("k1"));
        // The copies of all groups in one list, group after group. The kept tracks k1 and k2 are
        // not among them.
        QCOMPARE(result.duplicateIds(), (QStringList{"d1", "d2", "d3"}));

        // Absent fields are no failure, unlike fields of a wrong type: texts come out empty and
        // totals 0. The empty object still makes a group, so one group stands beside a total of 0,
        // which shows that the total is read and not counted.
        const DuplicateScanResult empty = DuplicateScanResult::fromAnswer(recordsJson("{\"groups\": [{}]}"));
        QCOMPARE(empty.strategy, QString());
        QCOMPARE(empty.totalGroups, 0);
        QCOMPARE(empty.groups.size(), 1);
        QVERIFY(empty.groups.at(0).duplicateTracks.isEmpty());
        QCOMPARE(empty.groups.at(0).title, QString());
    }

    void scanFailsOnAFieldOfAnotherType_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("answer is a list") << QByteArray("[]");
        QTest::newRow("strategy a number") << QByteArray("{\"strategy\": 1}");
        QTest::newRow("total_groups a text") << QByteArray("{\"total_groups\": \"2\"}");
        // A JSON number is not enough for a total; it has to be whole. A job's progress_bytes is
        // more lenient, see providersAndJobsRead.
        QTest::newRow("total_groups a fraction") << QByteArray("{\"total_groups\": 2.5}");
        QTest::newRow("total_duplicate_tracks a boolean") << QByteArray("{\"total_duplicate_tracks\": true}");
        QTest::newRow("groups an object") << QByteArray("{\"groups\": {}}");
        QTest::newRow("group a text") << QByteArray("{\"groups\": [\"g\"]}");
        QTest::newRow("title a number") << QByteArray("{\"groups\": [{\"title\": 5}]}");
        QTest::newRow("artist a list") << QByteArray("{\"groups\": [{\"artist\": []}]}");
        QTest::newRow("keep_track a list") << QByteArray("{\"groups\": [{\"keep_track\": []}]}");
        QTest::newRow("duplicate_tracks an object") << QByteArray("{\"groups\": [{\"duplicate_tracks\": {}}]}");
        // A number among the copies fails the scan, whereas the music download readers pass over
        // elements that are not objects.
        QTest::newRow("duplicate a number") << QByteArray("{\"groups\": [{\"duplicate_tracks\": [3]}]}");
        QTest::newRow("track title a number")
            << QByteArray("{\"groups\": [{\"duplicate_tracks\": [{\"id\": \"d\", \"title\": 3}]}]}");
    }

    void scanFailsOnAFieldOfAnotherType()
    {
        QFETCH(QByteArray, answer);
        // The fixture is parsed within the checked expression, but bad JSON there aborts instead
        // of throwing, so a TypeError can only come from the conversion.
        QVERIFY_THROWS_EXCEPTION(TypeError, DuplicateScanResult::fromAnswer(recordsJson(answer.constData())));
    }

    // Rows carry no expected result, as the whole-body reading of the same bytes supplies it.
    // Well-formed, mistyped and broken bodies can therefore share one table, and a new row needs
    // nothing but its body.
    void scanReadAsItArrivesGivesWhatTheWholeBodyGives_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("a scan") << QByteArray(kScan);
        QTest::newRow("blanks around everything")
            << QByteArray(" \r\n{ \"groups\" :\t[ { \"title\" : \"S\" } ,\n{ } ] , \"strategy\" : \"min_size\" }\n ");
        QTest::newRow("no groups") << QByteArray("{\"strategy\": \"max_size\", \"groups\": []}");
        QTest::newRow("groups null") << QByteArray("{\"groups\": null}");
        // A reader taking groups as they arrive has been through the first list before the second
        // key shows up. These rows check that what it gathered, groups or a failure, does not
        // outlive a later groups key.
        QTest::newRow("the last of two groups keys")
            << QByteArray("{\"groups\": [{\"title\": \"first\"}], \"groups\": [{\"title\": \"second\"}]}");
        QTest::newRow("a failing groups key replaced")
            << QByteArray("{\"groups\": [\"g\"], \"groups\": [{\"title\": \"kept\"}]}");
        QTest::newRow("groups replaced by null") << QByteArray("{\"groups\": [{\"title\": \"x\"}], \"groups\": null}");
        QTest::newRow("groups key with an escape") << QByteArray("{\"gr\\u006fups\": [{\"title\": \"esc\"}]}");
        QTest::newRow("texts with brackets, quotes and escapes")
            << QByteArray("{\"groups\": [{\"title\": \"a]}\\\"[{\\\\\", \"artist\": \"\\u005d\"}]}");
        // The inner "groups" belongs to an object within x and must not be taken for the scan's
        // own, and the bracket in y is text.
        QTest::newRow("other members of every kind")
            << QByteArray("{\"x\": [1, {\"groups\": [5]}], \"y\": \"]\", \"z\": -1.5e3, \"w\": true, \"groups\": []}");
        // This row and the next hold two faults each. The order in which the faults are met
        // decides which one is reported, and a streaming reader has to settle on the same one as
        // the whole reading.
        QTest::newRow("a group failing before a text element")
            << QByteArray("{\"groups\": [{\"title\": 5}, \"g\"]}");
        QTest::newRow("a group failing before a wrong total")
            << QByteArray("{\"groups\": [{\"title\": 5}], \"total_groups\": \"2\"}");
        QTest::newRow("elements of every kind") << QByteArray("{\"groups\": [1, true, null, \"g\", [], -2e5]}");
        QTest::newRow("a list") << QByteArray("[{\"groups\": []}]");
        QTest::newRow("a text") << QByteArray("\"groups\"");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("blanks") << QByteArray(" \n ");
        // Bodies that end early or break the grammar. The groups before the break may already have
        // been read well, yet the outcome must still match that of the whole body.
        QTest::newRow("cut in a group") << QByteArray("{\"groups\": [{\"title\": \"S\"");
        QTest::newRow("cut after the groups") << QByteArray("{\"groups\": [{}]");
        QTest::newRow("a comma after the last group") << QByteArray("{\"groups\": [{},]}");
        QTest::newRow("two commas") << QByteArray("{\"groups\": [{},,{}]}");
        QTest::newRow("no comma between groups") << QByteArray("{\"groups\": [{} {}]}");
        QTest::newRow("a broken group") << QByteArray("{\"groups\": [{\"title\" \"S\"}]}");
        QTest::newRow("a broken element") << QByteArray("{\"groups\": [tru]}");
        QTest::newRow("a bracket closing a group") << QByteArray("{\"groups\": [{\"a\": 1]]}");
        QTest::newRow("a second object after it") << QByteArray("{\"groups\": []} {}");
        QTest::newRow("a second value after it") << QByteArray("{\"groups\": [{}]}, 1");
        // JSON counts only space, tab, line feed and carriage return as blanks. A form feed is
        // none of them, though C's isspace accepts it.
        QTest::newRow("a form feed before it") << QByteArray("\f{\"groups\": []}");
        QTest::newRow("a missing colon") << QByteArray("{\"groups\" [{}]}");
        QTest::newRow("a key that is no text") << QByteArray("{groups: [{}]}");
        // The answer's object, the groups list and the group are three levels, so 1020 more make
        // 1023. The next row makes 1024, and so does the last one, with two enclosing levels and
        // 1022 lists. A reader that parses elements one at a time has to count the levels around
        // them too.
        QTest::newRow("nested as deep as allowed")
            << QByteArray("{\"groups\": [{\"a\": " + nested(1020) + "}]}");
        QTest::newRow("nested one deeper") << QByteArray("{\"groups\": [{\"a\": " + nested(1021) + "}]}");
        QTest::newRow("an element nested one deeper") << QByteArray("{\"groups\": [" + nested(1022) + "]}");
    }

    void scanReadAsItArrivesGivesWhatTheWholeBodyGives()
    {
        QFETCH(QByteArray, answer);
        const QString whole = wholeScanOutcome(answer);
        // Chunks of 1 split every token and escape, chunks of 7 cut at shifting places, and size
        // plus one feeds the body in a single piece. The plus one also keeps the chunk size above
        // zero for the empty body.
        for (const qsizetype chunk : {qsizetype(1), qsizetype(7), qsizetype(answer.size() + 1)})
            QCOMPARE(streamedScanOutcome(answer, chunk), whole);
    }

    void hiddenCount_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<qint64>("count");
        QTest::newRow("count") << QByteArray("{\"count\": 4, \"hidden_count\": 9}") << qint64(4);
        QTest::newRow("hidden_count") << QByteArray("{\"hidden_count\": 3}") << qint64(3);
        QTest::newRow("neither") << QByteArray("{\"success\": true}") << qint64(0);
        // A count of the wrong type is passed over in favour of hidden_count and does not fail,
        // unlike the fields of a scan. When both are numbers, count wins, as the first row shows.
        QTest::newRow("count as text") << QByteArray("{\"count\": \"4\", \"hidden_count\": 2}") << qint64(2);
    }

    void hiddenCount()
    {
        QFETCH(QByteArray, answer);
        QFETCH(qint64, count);
        QCOMPARE(duplicateHiddenCountFromAnswer(recordsJson(answer.constData())), count);
    }

    void trackDetails_data()
    {
        QTest::addColumn<QByteArray>("track");
        QTest::addColumn<QString>("details");
        // The format wins over the extension and is put in capitals. 44100 / 1000 is 44.1,
        // 31457280 / 1048576 is 30.0, and 245 seconds are 4 * 60 + 5.
        QTest::newRow("every part")
            << QByteArray("{\"id\": \"a\", \"format\": \"flac\", \"extension\": \"mp3\", \"sample_rate\": 44100,"
    "\"size_bytes\": 31457280, \"duration_seconds\": 245}")
            << QStringLiteral("FLAC · 44.1 kHz · 30.0 MB · 4:05");
        QTest::newRow("extension without a format")
            << QByteArray("{\"id\": \"a\", \"extension\": \"m4a\", \"duration_seconds\": 59}") << QStringLiteral("M4A · 0:59");
        // A megabyte is 1048576 bytes here: 1100000 / 1048576 is about 1.05, shown as 1.0, where a
        // million bytes to the megabyte would give 1.1.
        QTest::newRow("sizes round to one decimal")
            << QByteArray("{\"id\": \"a\", \"sample_rate\": 96000, \"size_bytes\": 1100000}")
            << QStringLiteral("96.0 kHz · 1.0 MB");
        // Minutes do not roll over into hours: 3605 is 60 * 60 + 5. Seconds keep two digits.
        QTest::newRow("an hour in minutes") << QByteArray("{\"id\": \"a\", \"duration_seconds\": 3605}")
                                            << QStringLiteral("60:05");
        QTest::newRow("nothing") << QByteArray("{\"id\": \"a\"}") << QString();
    }

    void trackDetails()
    {
        QFETCH(QByteArray, track);
        QFETCH(QString, details);
        QCOMPARE(duplicateTrackDetails(Track::fromJson(recordsJson(track.constData()).toObject())), details);
    }

    void rebuildDropsHiddenCopiesAndEmptyGroups()
    {
        const DuplicateScanResult result = DuplicateScanResult::fromAnswer(recordsJson(kScan));
        // without returns a new result and leaves its source alone, so each case below starts
        // again from the full scan. The totals are counted anew: 3 copies less d1 are 2, and the
        // first group stays because d2 is still in it.
        const DuplicateScanResult one = result.without({QStringLiteral("d1")});
        QCOMPARE(one.totalGroups, 2);
        QCOMPARE(one.totalDuplicateTracks, 2);
        QCOMPARE(one.duplicateIds(), (QStringList{"d2", "d3"}));
        // d3 was the only copy of "Other", so that group goes with it. An id the scan does not
        // hold changes nothing.
        const DuplicateScanResult group = result.without({QStringLiteral("d3"), QStringLiteral("unknown")});
        QCOMPARE(group.totalGroups, 1);
        QCOMPARE(group.groups.at(0).title, QStringLiteral("Song"));
        const DuplicateScanResult all = result.without({"d1", "d2", "d3"});
        QCOMPARE(all.totalGroups, 0);
        QCOMPARE(all.totalDuplicateTracks, 0);
        // The strategy is carried over even when no group is left.
        QCOMPARE(all.strategy, QStringLiteral("max_size"));
    }

    void selectionKeepsTheOrderChosen()
    {
        DuplicateSelection selection;
        selection.add(QStringLiteral("c"));
        selection.add(QStringLiteral("a"));
        selection.add(QStringLiteral("b"));
        // Adding an id already chosen does not move it, so the order is still c, a, b. Removing a
        // and adding it again puts it at the end: c, b, a.
        selection.add(QStringLiteral("c"));
        selection.remove(QStringLiteral("a"));
        selection.add(QStringLiteral("a"));
        QCOMPARE(selection.ids(), (QStringList{"c", "b", "a"}));
        QCOMPARE(selection.size(), 3);
    }

    void payloadTextForms_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("text");
        // A text at the top comes out as it is, without quotes or escaping. Inside a list or an
        // object, as in the last two rows, texts keep their quotes and the JSON is compact.
        QTest::newRow("text") << QByteArray("\"<b>x</b>\"") << QStringLiteral("<b>x</b>");
        QTest::newRow("integer") << QByteArray("42") << QStringLiteral("42");
        QTest::newRow("negative integer") << QByteArray("-7") << QStringLiteral("-7");
        QTest::newRow("real") << QByteArray("0.1") << QStringLiteral("0.1");
        // 1e21 is a whole number but lies beyond the 64-bit range, which ends near 9.2e18, so it
        // takes the exponent form and is not forced into an integer.
        QTest::newRow("integral real beyond 64 bits") << QByteArray("1e21") << QStringLiteral("1e+21");
        QTest::newRow("true") << QByteArray("true") << QStringLiteral("true");
        QTest::newRow("false") << QByteArray("false") << QStringLiteral("false");
        QTest::newRow("null") << QByteArray("null") << QStringLiteral("null");
        QTest::newRow("list") << QByteArray("[1, \"two\", null, 2.5]") << QStringLiteral("[1,\"two\",null,2.5]");
        QTest::newRow("object") << QByteArray("{\"k\": {\"n\": [true]}}") << QStringLiteral("{\"k\":{\"n\":[true]}}");
    }

    void payloadTextForms()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, text);
        QCOMPARE(musicDownloadPayloadText(recordsJson(value.constData())), text);
        // A real number reads back as the same number.
        const QJsonValue read = recordsJson(value.constData());
        if (read.isDouble() && !isJsonInt(read))
            QCOMPARE(text.toDouble(), read.toDouble());
    }

    void trackReadsAndWritesBackItsTextForms()
    {
        const MusicDownloadTrack track = MusicDownloadTrack::fromJson(recordsJson("{"
    "\"id\": \"h1\", \"title\": \"T\", \"artist\": \"\", \"album\": \"Al\", \"source\": \"src\", \"cover_url\": \"https://c/1.png\","
    "\"payload\": {\"provider_plugin_id\": 7, \"ratio\": 0.5, \"on\": false, \"tags\": [\"a\"]},"
    "\"qualities\": [{\"id\": \"flac\", \"label\": \"无损\"}, {\"id\": \"320k\"}, {\"label\": \"none\"}, \"skipped\", 4]}")
                                                                      .toObject());
        // Payload values are held as text whatever their JSON kind, so the number 7 is looked up
        // as "7".
        QCOMPARE(track.payload.value(QStringLiteral("provider_plugin_id")), QStringLiteral("7"));
        // Five elements go in and three come out: the text and the number are skipped. An object
        // without an id is kept, with an empty id.
        QCOMPARE(track.qualities.size(), 3);
        // A quality without a label shows its id in its place. The reverse does not hold: a
        // missing id stays empty, as the next check shows.
        QCOMPARE(track.qualities.at(1).label, QStringLiteral("320k"));
        QCOMPARE(track.qualities.at(2).id, QString());
        QCOMPARE(track.qualities.at(2).label, QStringLiteral("none"));
        QCOMPARE(track.detailLine(), QStringLiteral("Al · src"));
        // Compared as text, so the order of the fields counts too. The payload's keys come out
        // sorted, on before provider_plugin_id, though they were read in another order. Its values
        // stay texts: 7 returns as "7", and the tags list as a text holding JSON, hence the
        // doubled escapes.
        QCOMPARE(QString::fromUtf8(track.toJson().toCompactJson()),
                 QStringLiteral("{\"id\":\"h1\",\"title\":\"T\",\"artist\":\"\",\"album\":\"Al\",\"cover_url\":\"https://c/1.png\","
                                "\"source\":\"src\",\"payload\":{\"on\":\"false\",\"provider_plugin_id\":\"7\",\"ratio\":\"0.5\","
                                "\"tags\":\"[\\\"a\\\"]\"},\"qualities\":[{\"id\":\"flac\",\"label\":\"无损\"},{\"id\":\"320k\",\"label\":\"320k\"},"
                                "{\"id\":\"\",\"label\":\"none\"}]}"));
        // A track read from an empty object has neither album nor source, and its line is empty,
        // with no lone separator.
        QCOMPARE(MusicDownloadTrack::fromJson({}).detailLine(), QString());
    }

    // The reader column picks the function under test: 0 for providers, 1 for tracks, 2 for jobs.
    // A new row needs the number that fits its list, since a key the chosen reader does not look
    // at need not fail.
    void downloadRecordsFailOnAnotherType_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("reader");
        QTest::newRow("answer a list") << QByteArray("[]") << 0;
        QTest::newRow("providers an object") << QByteArray("{\"providers\": {}}") << 0;
        QTest::newRow("provider kind a number") << QByteArray("{\"providers\": [{\"kind\": 1}]}") << 0;
        QTest::newRow("track title a number") << QByteArray("{\"tracks\": [{\"title\": 1}]}") << 1;
        QTest::newRow("payload a list") << QByteArray("{\"tracks\": [{\"payload\": []}]}") << 1;
        QTest::newRow("qualities an object") << QByteArray("{\"tracks\": [{\"qualities\": {}}]}") << 1;
        QTest::newRow("quality label a number") << QByteArray("{\"tracks\": [{\"qualities\": [{\"label\": 1}]}]}") << 1;
        QTest::newRow("job bytes a text") << QByteArray("{\"jobs\": [{\"total_bytes\": \"10\"}]}") << 2;
        QTest::newRow("job track a text") << QByteArray("{\"jobs\": [{\"track\": \"t\"}]}") << 2;
        QTest::newRow("job status a boolean") << QByteArray("{\"jobs\": [{\"status\": false}]}") << 2;
    }

    void downloadRecordsFailOnAnotherType()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, reader);
        // Parsed ahead of the checks, so that only the conversion stands inside the expected
        // throw.
        const QJsonValue body = recordsJson(answer.constData());
        if (reader == 0)
            QVERIFY_THROWS_EXCEPTION(TypeError, musicDownloadProvidersFromAnswer(body));
        else if (reader == 1)
            QVERIFY_THROWS_EXCEPTION(TypeError, musicDownloadTracksFromAnswer(body));
        else
            QVERIFY_THROWS_EXCEPTION(TypeError, musicDownloadJobsFromAnswer(body));
    }

    void providersAndJobsRead()
    {
        const QList<MusicDownloadProvider> providers = musicDownloadProvidersFromAnswer(recordsJson(
            "{\"providers\": [{\"id\": \"a\", \"display_name\": \"A\"}, {\"id\": \"b\", \"display_name\": null, \"kind\": \"mirror\"},"
    "{\"id\": \"c\"}, 7]}"));
        // The trailing 7 is skipped, not failed on. A null or missing display name falls back to
        // the kind, and without a kind it stays empty: the id "c" is not used for it.
        QCOMPARE(providers.size(), 3);
        QCOMPARE(providers.at(0).displayName, QStringLiteral("A"));
        QCOMPARE(providers.at(1).displayName, QStringLiteral("mirror"));
        QCOMPARE(providers.at(2).displayName, QString());

        const QList<MusicDownloadJob> jobs = musicDownloadJobsFromAnswer(recordsJson(
            "{\"jobs\": [{\"id\": \"1\", \"title\": \"own\", \"track\": {\"title\": \"nested\"}, \"progress_bytes\": 10.9},"
    "{\"id\": \"2\", \"title\": \"own\", \"track\": {}},"
    "{\"id\": \"3\"}]}"));
        // The title of the nested track wins over the job's own. The own title serves when the
        // track has none, and with neither it is empty.
        QCOMPARE(jobs.at(0).title, QStringLiteral("nested"));
        // The fraction is dropped, not rounded: 10.9 gives 10.
        QCOMPARE(jobs.at(0).progressBytes, 10);
        QCOMPARE(jobs.at(1).title, QStringLiteral("own"));
        QCOMPARE(jobs.at(2).title, QString());
        // An answer without a tracks key reads as no tracks, not as a failure.
        QVERIFY(musicDownloadTracksFromAnswer(recordsJson("{}")).isEmpty());
    }

    void jobLine_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<qint64>("progress");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("active");
        // 1 * 100 / 3 is 33.3, shown as 33. In the next row 1 of 200 is exactly 0.5 and gives 1,
        // where rounding halves to even would give 0.
        QTest::newRow("percentage rounded") << "downloading" << qint64(1) << qint64(3) << "" << "downloading · 33%" << true;
        QTest::newRow("half rounds up") << "downloading" << qint64(1) << qint64(200) << "" << "downloading · 1%" << true;
        // With a total of 0 there is nothing to divide by, so the percentage and its separator are
        // left out.
        QTest::newRow("total 0 gives the status") << "queued" << qint64(0) << qint64(0) << "" << "queued" << true;
        QTest::newRow("total 1") << "indexing" << qint64(1) << qint64(1) << "" << "indexing · 100%" << true;
        // 5 of 10 would give 50%, but the error's text takes that place.
        QTest::newRow("error replaces the percentage")
            << "failed" << qint64(5) << qint64(10) << "源站拒绝" << "failed · 源站拒绝" << false;
        QTest::newRow("resolving is active") << "resolving" << qint64(0) << qint64(0) << "" << "resolving" << true;
        QTest::newRow("completed is final") << "completed" << qint64(10) << qint64(10) << "" << "completed · 100%" << false;
        // The status is matched with its case, so "Queued" is not the active "queued", yet it is
        // shown as it came.
        QTest::newRow("unknown is final") << "Queued" << qint64(0) << qint64(0) << "" << "Queued" << false;
    }

    void jobLine()
    {
        QFETCH(QString, status);
        QFETCH(qint64, progress);
        QFETCH(qint64, total);
        QFETCH(QString, error);
        QFETCH(QString, line);
        QFETCH(bool, active);
        // The job is filled in by hand and not read from JSON, so a failure here points to
        // statusLine or isActive and not to the reader.
        MusicDownloadJob job;
        job.status = status;
        job.progressBytes = progress;
        job.totalBytes = total;
        job.errorMessage = error;
        QCOMPARE(job.statusLine(), line);
        QCOMPARE(job.isActive(), active);
    }

    // An address passes unchanged if it is http or https, and becomes empty otherwise. The
    // relative path has no scheme, so it is dropped too and not resolved against a server.
    void coverOnlyFromHttp_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("source");
        QTest::newRow("https") << "https://img.example/c.jpg" << "https://img.example/c.jpg";
        QTest::newRow("http") << "http://127.0.0.1:9/c.png" << "http://127.0.0.1:9/c.png";
        QTest::newRow("file") << "file:///etc/passwd" << "";
        QTest::newRow("qrc") << "qrc:/icons/a.png" << "";
        QTest::newRow("relative") << "/covers/1.png" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("data") << "data:image/png;base64,AAAA" << "";
    }

    void coverOnlyFromHttp()
    {
        QFETCH(QString, url);
        QFETCH(QString, source);
        QCOMPARE(outsideImageSource(url), source);
    }
};

VELORUNE_TEST_CLASS(PluginsRecordsTest)
#include "plugins_records_test.moc"
