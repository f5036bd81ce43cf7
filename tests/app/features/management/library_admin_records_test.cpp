// How the library administration reads the server's answers: the status,
// watch and scan answers read any value with their defaults, a library's
// track count must be a number, lists keep only their objects, a scan answer
// needs its time, and the chosen folders go out as root and path.

#include "core/util/errors.h"
#include "features/management/domain/library_admin_records.h"
#include "features/tracks/data/libraries_api.h"
#include "support/test_registry.h"

#include <QJsonDocument>
#include <QTest>

using namespace velorune;

namespace {

// Feeds small JSON texts to the fromJson readers and checks which values they accept, convert,
// replace with a default or refuse by throwing. How strict a reader is differs by record and even
// by field, so a rule seen for one does not carry over to another. The helper wraps its text in
// brackets because QJsonDocument parses only an array or object at the top; a bare word, number or
// null thus becomes the first element. Text that does not parse gives an undefined value, not an
// error.
QJsonValue adminJson(const char* text)
{
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}

} // namespace

// The status, watch and scan readers take any JSON value, so the tests pass the helper's result
// directly. The library, directory, root and listing readers take an object, hence toObject() in
// those calls.
class LibraryAdminRecordsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void statusReadsAnyValueWithDefaults_data()
    {
        // The time and the error are optional in the record; an empty text in their columns stands
        // for a missing one.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("directory");
        QTest::addColumn<qint64>("tracks");
        QTest::addColumn<bool>("scanning");
        QTest::addColumn<QString>("lastScannedAt");
        QTest::addColumn<QString>("lastError");
        // An answer that is no object at all reads like an empty one, without throwing.
        QTest::newRow("an array") << QByteArray("[1,2]") << QString() << qint64(0) << false << QString() << QString();
        QTest::newRow("a text") << QByteArray("\"ok\"") << QString() << qint64(0) << false << QString() << QString();
        // The error loses the spaces around it, and the time is compared in UTC with milliseconds,
        // so "10:00:00Z" is expected as "10:00:00.000Z".
        QTest::newRow("full") << QByteArray(R"({"directory":"/music","track_count":12,"scanning":true,)"
                                            R"("last_scanned_at":"2024-03-01T10:00:00Z","last_error":" disk "})")
                              << QStringLiteral("/music") << qint64(12) << true
                              << QStringLiteral("2024-03-01T10:00:00.000Z") << QStringLiteral("disk");
        // Both spellings of a key are read, and a count written as text is converted: "34" becomes
        // 34.
        QTest::newRow("numeric text count, camel case")
            << QByteArray(R"({"trackCount":"34","lastError":"x"})") << QString() << qint64(34) << false << QString()
            << QStringLiteral("x");
        // A flag may be the text "true" in any case, but the number 1 in the next row does not
        // count as true.
        QTest::newRow("scanning in capitals") << QByteArray(R"({"scanning":"TRUE"})") << QString() << qint64(0)
                                              << true << QString() << QString();
        QTest::newRow("scanning as 1") << QByteArray(R"({"scanning":1})") << QString() << qint64(0) << false
                                       << QString() << QString();
        // The snake case key is present, so it is the one used even though it is blank. It trims
        // to nothing, and "x" under the other spelling is not consulted.
        QTest::newRow("blank and numeric errors") << QByteArray(R"({"last_error":"   ","lastError":"x"})")
                                                  << QString() << qint64(0) << false << QString() << QString();
        QTest::newRow("numeric error") << QByteArray(R"({"last_error":5})") << QString() << qint64(0) << false
                                       << QString() << QString();
        // A null, unlike a blank text, counts as absent, so here the camel case key is read.
        QTest::newRow("null snake time, camel time")
            << QByteArray(R"({"last_scanned_at":null,"lastScannedAt":"2024-05-06T07:08:09Z"})") << QString()
            << qint64(0) << false << QStringLiteral("2024-05-06T07:08:09.000Z") << QString();
        // A time that cannot be parsed is dropped here, whereas a scan answer with such a time is
        // refused.
        QTest::newRow("unparsable time") << QByteArray(R"({"last_scanned_at":"yesterday"})") << QString()
                                         << qint64(0) << false << QString() << QString();
        QTest::newRow("directory not a text") << QByteArray(R"({"directory":7})") << QString() << qint64(0) << false
                                              << QString() << QString();
    }
    void statusReadsAnyValueWithDefaults()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, directory);
        QFETCH(qint64, tracks);
        QFETCH(bool, scanning);
        QFETCH(QString, lastScannedAt);
        QFETCH(QString, lastError);
        const LibraryStatus status = LibraryStatus::fromJson(adminJson(json.constData()));
        QCOMPARE(status.directory, directory);
        QCOMPARE(status.trackCount, tracks);
        QCOMPARE(status.scanning, scanning);
        // Converting to UTC first keeps the comparison independent of the machine's time zone.
        QCOMPARE(status.lastScannedAt ? status.lastScannedAt->toUTC().toString(Qt::ISODateWithMs) : QString(),
                 lastScannedAt);
        QCOMPARE(status.lastError.value_or(QString()), lastError);
        // None of the rows carries a list of libraries, and a missing list reads as an empty one.
        QVERIFY(status.libraries.isEmpty());
    }

    void listsKeepTheirObjectsAndFailOnOtherValues()
    {
        // The 7 and the "x" are not objects and are dropped from their lists; the objects around
        // them are kept in order.
        const LibraryStatus status = LibraryStatus::fromJson(adminJson(
            R"({"libraries":[{"name":"A","track_count":"3","directories":[{"id":4,"path":"/a"},"x",{"id":5.9}]},7]})"));
        QCOMPARE(status.libraries.size(), 1);
        // A count given as text is accepted for a library inside a status, although
        // LibrarySummary::fromJson throws on the same value when called directly.
        QCOMPARE(status.libraries.at(0).trackCount, 3);
        // The id 5.9 is cut to 5, not rounded to 6, and a missing path reads as empty text.
        QCOMPARE(status.libraries.at(0).directories,
                 (QList<LibraryDirectory>{{4, QStringLiteral("/a")}, {5, QString()}}));
        // Single bad entries are skipped, but a value that is not a list where one belongs throws.
        // That holds for the three lists checked here; a missing list does not throw.
        QVERIFY_THROWS_EXCEPTION(TypeError, LibraryStatus::fromJson(adminJson(R"({"libraries":{}})")));
        QVERIFY_THROWS_EXCEPTION(TypeError,
                                 LibrarySummary::fromJson(adminJson(R"({"directories":"a"})").toObject()));
        QVERIFY_THROWS_EXCEPTION(TypeError,
                                 LibraryRootBrowse::fromJson(adminJson(R"({"directories":5})").toObject()));
        // A directory id that is not a number fails the reading.
        QVERIFY_THROWS_EXCEPTION(TypeError, LibraryDirectory::fromJson(adminJson(R"({"id":"4"})").toObject()));
    }

    void librarySummaryNeedsANumericTrackCount_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<qint64>("tracks");
        QTest::newRow("number") << QByteArray(R"({"track_count":5})") << false << qint64(5);
        // The fraction is cut off: 5.7 gives 5.
        QTest::newRow("fraction") << QByteArray(R"({"track_count":5.7})") << false << qint64(5);
        // Absent and null both mean 0; only a value that is present and of another type fails.
        QTest::newRow("absent") << QByteArray("{}") << false << qint64(0);
        QTest::newRow("null") << QByteArray(R"({"track_count":null})") << false << qint64(0);
        // The count in the failing rows is a filler, as the test returns before it compares one.
        QTest::newRow("numeric text") << QByteArray(R"({"track_count":"5"})") << true << qint64(0);
        QTest::newRow("bool") << QByteArray(R"({"track_count":true})") << true << qint64(0);
    }
    void librarySummaryNeedsANumericTrackCount()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, fails);
        QFETCH(qint64, tracks);
        const QJsonObject object = adminJson(json.constData()).toObject();
        if (fails) {
            QVERIFY_THROWS_EXCEPTION(TypeError, LibrarySummary::fromJson(object));
            return;
        }
        QCOMPARE(LibrarySummary::fromJson(object).trackCount, tracks);
    }

    void librarySummaryTakesTheTextOfItsValues()
    {
        const LibrarySummary library = LibrarySummary::fromJson(
            adminJson(R"({"id":42,"name":"Jazz","kind":" Music ","directories":[{"id":1,"path":"/j"}]})").toObject());
        // The id is text in the record, so the number 42 becomes "42".
        QCOMPARE(library.id, QStringLiteral("42"));
        // The kind keeps its spaces, unlike the error texts, which are trimmed. Code comparing
        // kinds has to allow for that.
        QCOMPARE(library.kind, QStringLiteral(" Music "));
        QCOMPARE(library.directories, (QList<LibraryDirectory>{{1, QStringLiteral("/j")}}));
        // This body is refused with a FormatError, not the TypeError thrown for wrongly typed
        // values, so a caller catching just one of them misses the other.
        QVERIFY_THROWS_EXCEPTION(FormatError, librariesFromBody(adminJson(R"([{"id":1}])")));
    }

    void watchStatusFlags()
    {
        const LibraryWatchStatus on =
            LibraryWatchStatus::fromJson(adminJson(R"({"enabled":"True","active":true,"lastError":" gone "})"));
        QVERIFY(on.enabled && on.active);
        QCOMPARE(on.lastError, QStringLiteral("gone"));
        // The text is compared without trimming, so " true" with its leading space is false, and
        // the number 1 is false as well.
        const LibraryWatchStatus off = LibraryWatchStatus::fromJson(adminJson(R"({"enabled":" true","active":1})"));
        QVERIFY(!off.enabled && !off.active && !off.lastError);
        // A null answer reads as switched off and does not throw.
        QVERIFY(!LibraryWatchStatus::fromJson(adminJson("null")).enabled);
    }

    void scanResultCountsItsTracksAndNeedsItsTime()
    {
        // The 3 among the tracks is dropped and no total is given, so the total becomes the number
        // of tracks kept: 2, not 3.
        const LibraryScanResult counted = LibraryScanResult::fromJson(adminJson(
            R"({"tracks":[{"id":"t1","title":"A"},3,{"id":"t2","title":"B"}],"scannedAt":"2024-01-02T03:04:05Z"})"));
        QCOMPARE(counted.tracks.size(), 2);
        QCOMPARE(counted.total, 2);
        QCOMPARE(counted.scannedAt, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC));
        // A total that is given wins over the count, here 250 with no tracks, and may be numeric
        // text. Tracks that are not a list read as empty, where a status would throw for its
        // libraries.
        const LibraryScanResult told = LibraryScanResult::fromJson(
            adminJson(R"({"tracks":"none","total":"250","scanned_at":"2024-01-02T03:04:05Z"})"));
        QVERIFY(told.tracks.isEmpty());
        QCOMPARE(told.total, 250);
        // Written out because the macro used below checks just the exception's type, and here the
        // message matters too. QFAIL is reached only if nothing was thrown.
        try {
            LibraryScanResult::fromJson(adminJson(R"({"tracks":[],"total":1})"));
            QFAIL("a scan answer without its time read");
        } catch (const FormatError& error) {
            QVERIFY(error.message().contains(QStringLiteral("Invalid library scan timestamp")));
        }
        // A time that is present but cannot be parsed is refused like a missing one.
        QVERIFY_THROWS_EXCEPTION(FormatError,
                                 LibraryScanResult::fromJson(adminJson(R"({"scanned_at":"soon"})")));
    }

    void rootListingsReadTrueOnly()
    {
        const LibraryRootBrowse browse = LibraryRootBrowse::fromJson(adminJson(
            R"({"occupied":"true","library_name":7,"directories":[)"
            R"({"name":"Rock","path":"rock","occupied":true,"library_name":null,"has_children":true},)"
            R"({"name":1,"path":"a/b","occupied":1,"has_children":"true"}]})")
                                                                          .toObject());
        // Flags in a listing must be the JSON value true. The text "true" is false here, although
        // it would count in a status or watch answer.
        QVERIFY(!browse.occupied);
        // Names are taken as text whatever their type, so 7 becomes "7", while the null in the
        // first entry gives no name at all.
        QCOMPARE(browse.libraryName, QStringLiteral("7"));
        QCOMPARE(browse.entries.size(), 2);
        QVERIFY(browse.entries.at(0).occupied && browse.entries.at(0).hasChildren);
        QVERIFY(!browse.entries.at(0).libraryName);
        QCOMPARE(browse.entries.at(1).name, QStringLiteral("1"));
        // Neither the number 1 nor the text "true" sets a flag on an entry; the first entry's real
        // true values do.
        QVERIFY(!browse.entries.at(1).occupied && !browse.entries.at(1).hasChildren);
        const LibraryRoot root = LibraryRoot::fromJson(adminJson(R"({"id":3,"name":"Media"})").toObject());
        QCOMPARE(root, (LibraryRoot{QStringLiteral("3"), QStringLiteral("Media")}));
    }

    void selectionsWriteRootAndPath()
    {
        const QJsonObject json = LibraryDirectorySelection{QStringLiteral("media"), QString()}.toJson();
        // QJsonObject keeps its keys sorted, so "path" comes before "root". The empty path,
        // meaning the root itself, is written out and not left off.
        QCOMPARE(QJsonDocument(json).toJson(QJsonDocument::Compact), QByteArray(R"({"path":"","root":"media"})"));
    }
};

#include "library_admin_records_test.moc"
VELORUNE_TEST_CLASS(LibraryAdminRecordsTest)
