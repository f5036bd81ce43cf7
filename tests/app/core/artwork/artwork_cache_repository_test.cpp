#include "artwork_test_support.h"
#include "core/artwork/artwork_cache_repository.h"
#include "core/artwork/artwork_fetch_limiter.h"
#include "core/util/text_codec.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using standin::Fault;

namespace {

// Upper limit for polled checks; a check that holds earlier returns at once, so only a failing run
// waits this long.
constexpr int kWaitMs = 5000;

// The ETag expected for a body: the first 16 hex digits of its SHA-256 between double quotes. The
// quotes belong to the tag, which makes it 18 characters long.
QByteArray standinTag(const QByteArray& bytes)
{
    return '"' + sha256Hex(bytes).left(16).toLatin1() + '"';
}

// Entry `key` of the index as written on disk.
QJsonObject indexEntry(const ArtworkFixture& fixture, const ArtworkCacheRequest& request)
{
    // The key mixes in the default scope, so an entry stored for another user is not found through
    // this helper.
    const QString key = artworkCacheKey(ArtworkFixture::defaultScope().key(), request);
    // A missing key reads as an empty object, which is what the polls for a written entry test
    // with isEmpty().
    return indexEntries(fixture.directory).value(key).toObject();
}

// Starts one download per gate through the limiter, each waiting on its
// gate: `started` gets its id as it starts, `finished` its value as it ends;
// a failure counts in `failures`, or is finished as -1 without it.
void startGatedDownloads(ArtworkFetchLimiter& limiter, const std::vector<SharedOutcome<int>>& gates,
                         QList<int>& started, QList<int>& finished, int* failures = nullptr)
{
    // Every call returns at its first suspension, so the loop reaches all gates at once and the
    // ids queue up in the limiter in gate order.
    for (int i = 0; i < int(gates.size()); ++i) {
        // The lambda captures nothing and takes all it needs as parameters, because these are kept
        // in the coroutine frame. Captures would live in the temporary closure, which is gone
        // after this statement while the coroutine is still suspended. The limiter and the lists
        // are held by reference, so the caller must keep them until the last gate has opened.
        [](ArtworkFetchLimiter& limiter, SharedOutcome<int> gate, int id, QList<int>& started, QList<int>& finished,
           int* failures) -> QCoro::Task<void> {
            try {
                // This closure does capture: id and gate are read from it, not from the coroutine
                // frame, so it has to stay alive until the download ends.
                auto run = limiter.run<int>([gate, id, &started]() -> QCoro::Task<int> {
                    // Appended before the first suspension, so an id shows up exactly when the
                    // limiter lets its download begin, not when it is queued.
                    started.append(id);
                    const int value = co_await gate.wait();
                    co_return value;
                });
                // Awaiting the task rethrows an exception set on the gate, which then lands in the
                // handler below instead of adding a value.
                finished.append(co_await run);
            } catch (const std::runtime_error&) {
                // With a counter, failures stay out of the list; without one, -1 keeps their place
                // in the order of completion.
                if (failures)
                    ++*failures;
                else
                    finished.append(-1);
            }
        }(limiter, gates[std::size_t(i)], i, started, finished, failures);
    }
}

} // namespace

// Downloads, revalidation, replacement and failures of the artwork cache,
// against the stand-in server.
class ArtworkCacheRepositoryTest : public QObject {
    Q_OBJECT

private slots:
    void firstFetchWritesTheFileAndTheIndex()
    {
        ArtworkFixture fixture;
        const auto repository = fixture.repository();
        const ArtworkCacheRequest request = fixture.request(QStringLiteral("t1"));

        const std::optional<QUrl> uri = resolveNow(*repository, request);
        QVERIFY(uri);
        QVERIFY(uri->isLocalFile());
        // Taken from the server's side, so the comparison with the stored file shows that the
        // bytes went through unchanged.
        const QByteArray image = fixture.artworkOf(QStringLiteral("t1"));
        QVERIFY(!image.isEmpty());
        QCOMPARE(readBytes(uri->toLocalFile()), image);
        // key-version.image in the cache directory, the version taken from the tag.
        const QString key = artworkCacheKey(ArtworkFixture::defaultScope().key(), request);
        QCOMPARE(QFileInfo(uri->toLocalFile()).absolutePath(), QFileInfo(fixture.directory).absoluteFilePath());
        QCOMPARE(QFileInfo(uri->toLocalFile()).fileName(),
                 artworkFileName(key, artworkVersionFor(QString::fromLatin1(standinTag(image)), {})));
        QCOMPARE(fixture.imageFiles().size(), 1);
        // The token went to the server as it was given.
        QCOMPARE(fixture.server->requestsTo(artworkPath(QStringLiteral("t1"))).value(0).queryValue(
                     QStringLiteral("access_token")),
                 QStringLiteral("token-1"));

        // The URL can be returned before the index is on disk, hence the poll. Once the entry is
        // there, one snapshot serves all checks below.
        QTRY_VERIFY_WITH_TIMEOUT(!indexEntry(fixture, request).isEmpty(), kWaitMs);
        const QJsonObject entry = indexEntry(fixture, request);
        QCOMPARE(entry.value(QLatin1String("fileName")).toString(), QFileInfo(uri->toLocalFile()).fileName());
        QCOMPARE(entry.value(QLatin1String("etag")).toString(), QString::fromLatin1(standinTag(image)));
        QCOMPARE(entry.value(QLatin1String("bytes")).toInteger(), image.size());
        // The download itself counts as the first use, so a new entry starts at 1 and not at 0.
        QCOMPARE(entry.value(QLatin1String("hits")).toInteger(), 1);
        // The fixture's clock starts at 12:00 on 1 March 2024; times are written with milliseconds
        // and no zone suffix.
        QCOMPARE(entry.value(QLatin1String("lastAccessedAt")).toString(), QStringLiteral("2024-03-01T12:00:00.000"));
        // The stand-in allows an hour.
        QCOMPARE(entry.value(QLatin1String("expiresAt")).toString(), QStringLiteral("2024-03-01T13:00:00.000"));
        // No temporary index may remain beside the finished one.
        QVERIFY(!QFile::exists(QDir(fixture.directory).filePath(QStringLiteral("index.json.tmp"))));
    }

    void freshEntryIsServedWithoutARequest()
    {
        ArtworkFixture fixture;
        const auto repository = fixture.repository();
        const auto first = resolveNow(*repository, fixture.request(QStringLiteral("t1")));
        QVERIFY(first);

        // A renewed token finds the same entry; nothing is asked while fresh.
        fixture.clock.advanceSeconds(3599);
        // Size is part of the key and the token is not, so 256 has to match the size of the first
        // request while the token may differ. At 3599 of 3600 seconds the entry has one second
        // left.
        const ArtworkCacheRequest renewed = fixture.request(QStringLiteral("t1"), 256, QStringLiteral("token-2"));
        QCOMPARE(resolveNow(*repository, renewed), first);
        QCOMPARE(fixture.requestsTo(QStringLiteral("t1")), 1);
        QTRY_COMPARE_WITH_TIMEOUT(indexEntry(fixture, renewed).value(QLatin1String("hits")).toInteger(), 2, kWaitMs);
        // 12:00:00 plus 3599 seconds: a hit moves the time of last use although nothing was
        // downloaded.
        QCOMPARE(indexEntry(fixture, renewed).value(QLatin1String("lastAccessedAt")).toString(),
                 QStringLiteral("2024-03-01T12:59:59.000"));

        // Another size is another entry with its own file.
        const auto large = resolveNow(*repository, fixture.request(QStringLiteral("t1"), 1024));
        QVERIFY(large);
        // Had the size been left out of the key, the 1024 image would have come back as the first
        // file.
        QVERIFY(large != first);
        QCOMPARE(fixture.requestsTo(QStringLiteral("t1")), 2);
        QCOMPARE(fixture.imageFiles().size(), 2);
    }

    void staleEntryIsRevalidatedAndA304KeepsTheFile()
    {
        ArtworkFixture fixture;
        const auto repository = fixture.repository();
        const ArtworkCacheRequest request = fixture.request(QStringLiteral("t1"));
        const auto first = resolveNow(*repository, request);
        QVERIFY(first);
        const QByteArray image = fixture.artworkOf(QStringLiteral("t1"));

        // One second past the hour granted by the first answer, so the entry is stale but its file
        // is still there.
        fixture.clock.advanceSeconds(3601);
        QCOMPARE(resolveNow(*repository, request), first);
        const auto sent = fixture.server->requestsTo(artworkPath(QStringLiteral("t1")));
        QCOMPARE(sent.size(), 2);
        // The stored tag goes back exactly as received, quotes included; the server can only
        // answer 304 if it matches.
        QCOMPARE(sent.at(1).header(QStringLiteral("If-None-Match")).toLatin1(), standinTag(image));
        QCOMPARE(readBytes(first->toLocalFile()), image);
        QCOMPARE(fixture.imageFiles().size(), 1);
        // A new expiry from the 304's Cache-Control, counted from now.
        QTRY_COMPARE_WITH_TIMEOUT(indexEntry(fixture, request).value(QLatin1String("hits")).toInteger(), 2, kWaitMs);
        // The revalidation happens at 13:00:01 and the 304 grants another 3600 seconds, which
        // gives 14:00:01. Counting from the old expiry would give 14:00:00.
        QCOMPARE(indexEntry(fixture, request).value(QLatin1String("expiresAt")).toString(),
                 QStringLiteral("2024-03-01T14:00:01.000"));

        // Fresh again: no further request.
        QCOMPARE(resolveNow(*repository, request), first);
        QCOMPARE(fixture.requestsTo(QStringLiteral("t1")), 2);
    }

    // Qt Test calls this first and then runs the test of the same name once for each row. The
    // column sameBytes says whether the second answer repeats the first body, and replaced whether
    // the stored file has to change its name.
    void newContentReplacesTheFile_data()
    {
        QTest::addColumn<QByteArray>("firstTag");
        QTest::addColumn<QByteArray>("secondTag");
        QTest::addColumn<bool>("sameBytes");
        QTest::addColumn<bool>("replaced");

        QTest::newRow("changed tag") << QByteArray("\"v1\"") << QByteArray("\"v2\"") << false << true;
        // Without a tag the version has to come from the bytes, so a changed body alone must lead
        // to a new file name.
        QTest::newRow("no tags, changed bytes") << QByteArray() << QByteArray() << false << true;
        // The body differs here, but the tag is equal once the spaces around it are trimmed. The
        // name follows the tag, so the stored file stays.
        QTest::newRow("unchanged tag keeps the file name") << QByteArray("\"v1\"") << QByteArray(" \"v1\" ") << false
                                                           << false;
        QTest::newRow("no tags, same bytes") << QByteArray() << QByteArray() << true << false;
    }

    void newContentReplacesTheFile()
    {
        QFETCH(QByteArray, firstTag);
        QFETCH(QByteArray, secondTag);
        QFETCH(bool, sameBytes);
        QFETCH(bool, replaced);

        ArtworkFixture fixture;
        const auto repository = fixture.repository();
        const ArtworkCacheRequest request = fixture.request(QStringLiteral("t1"));
        const QByteArray firstImage = fixture.artworkOf(QStringLiteral("t1"));
        const QByteArray secondImage = sameBytes ? firstImage : fixture.artworkOf(QStringLiteral("t3"));
        // Guards the premise of the rows with changed bytes: with two equal images they would
        // prove nothing.
        QVERIFY(firstImage != fixture.artworkOf(QStringLiteral("t3")));
        const auto answer = [](const QByteArray& body, const QByteArray& tag) {
            // Limited to one request, so each answer set below serves exactly one resolve.
            Fault fault{.status = 200, .body = body, .contentType = "image/png", .times = 1};
            // An empty tag in a row means that no ETag header is sent at all, not one with an
            // empty value.
            if (!tag.isEmpty())
                fault.headers.append(qMakePair(QByteArray("ETag"), tag));
            fault.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("max-age=60")));
            return fault;
        };

        fixture.server->setFault(QStringLiteral("GET"), artworkPath(QStringLiteral("t1")), answer(firstImage, firstTag));
        const auto first = resolveNow(*repository, request);
        QVERIFY(first);
        // One second beyond max-age=60, so the second resolve has to ask the server.
        fixture.clock.advanceSeconds(61);
        fixture.server->setFault(QStringLiteral("GET"), artworkPath(QStringLiteral("t1")),
                                 answer(secondImage, secondTag));
        const auto second = resolveNow(*repository, request);
        QVERIFY(second);
        // Counted in every row, so that a kept file name cannot be the result of a lookup that
        // never asked.
        QCOMPARE(fixture.requestsTo(QStringLiteral("t1")), 2);

        QCOMPARE(second != first, replaced);
        // One file in either case: a replacement deletes its predecessor, and an unchanged name
        // adds nothing. The next check tells the two apart by the first path.
        QCOMPARE(fixture.imageFiles().size(), 1);
        QCOMPARE(QFile::exists(first->toLocalFile()), !replaced);
        // An unchanged name keeps the file that was stored first.
        QCOMPARE(readBytes(second->toLocalFile()), replaced ? secondImage : firstImage);
        QTRY_COMPARE_WITH_TIMEOUT(indexEntry(fixture, request).value(QLatin1String("hits")).toInteger(), 2, kWaitMs);
        QCOMPARE(indexEntry(fixture, request).value(QLatin1String("fileName")).toString(),
                 QFileInfo(second->toLocalFile()).fileName());
        // The index holds the trimmed tag, so the row with spaces expects the plain "v1" in
        // quotes. For rows without tags both sides are empty.
        QCOMPARE(indexEntry(fixture, request).value(QLatin1String("etag")).toString(),
                 QString::fromLatin1(secondTag.trimmed()));
    }

    // In each row the refresh of a stale entry fails in another way. The status of 0 is not used,
    // since a dropped connection sends none.
    void networkFailuresServeTheLastFile_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("drop");
        QTest::addColumn<bool>("endless");

        QTest::newRow("server error") << 500 << false << false;
        QTest::newRow("not found") << 404 << false << false;
        QTest::newRow("connection dropped") << 0 << true << false;
        // Read no further than the download's bound.
        QTest::newRow("a refusal that never ends") << 401 << false << true;
        QTest::newRow("a proxy's refusal that never ends") << 407 << false << true;
    }

    void networkFailuresServeTheLastFile()
    {
        QFETCH(int, status);
        QFETCH(bool, drop);
        QFETCH(bool, endless);

        ArtworkFixture fixture;
        const auto repository = fixture.repository();
        const ArtworkCacheRequest request = fixture.request(QStringLiteral("t1"));
        const auto first = resolveNow(*repository, request);
        QVERIFY(first);

        Fault fault;
        if (drop)
            fault.dropConnection = true;
        else
            fault.status = status;
        // Makes the server go on sending the body without an end, so the resolve can only finish
        // if the client stops reading by itself.
        fault.endless = endless;
        // Sent as it is: a compressed body would tell nothing of what was read.
        fault.contentType = "application/octet-stream";
        // No limit on the number of requests here: the fault must also meet the last request of
        // this test, whose size of 128 has no stored file to fall back on.
        fixture.server->setFault(QStringLiteral("GET"), artworkPath(QStringLiteral("t1")), fault);
        // 4000 seconds is past the 3600 granted, so the lookup has to try the server before it
        // falls back to the file.
        fixture.clock.advanceSeconds(4000);
        QCOMPARE(resolveNow(*repository, request), first);
        // Serving the old file after a failed refresh is still a use, so the count goes from 1 to
        // 2.
        QTRY_COMPARE_WITH_TIMEOUT(indexEntry(fixture, request).value(QLatin1String("hits")).toInteger(), 2, kWaitMs);
        // Measures what the server sent, not what the client reports. The bound is 24 MiB, or
        // 25165824 bytes, and the message shows the count if it is exceeded.
        QVERIFY2(fixture.server->endlessFaultBytes() < 24 * 1024 * 1024,
                 qPrintable(QString::number(fixture.server->endlessFaultBytes())));
        // Still stale: the next call asks again.
        QVERIFY(indexEntry(fixture, request).value(QLatin1String("expiresAt")).toString()
                == QStringLiteral("2024-03-01T13:00:00.000"));

        // Without a stored file there is nothing to serve.
        QCOMPARE(resolveNow(*repository, fixture.request(QStringLiteral("t1"), 128)), std::nullopt);
    }

    void notModifiedWithoutTheFileYieldsNoneThenDownloadsAgain()
    {
        ArtworkFixture fixture;
        const auto repository = fixture.repository();
        const ArtworkCacheRequest request = fixture.request(QStringLiteral("t1"));
        const auto first = resolveNow(*repository, request);
        QVERIFY(first);

        // Deleted by hand and stale: the conditional request gets a 304 with
        // nothing to serve.
        QVERIFY(QFile::remove(first->toLocalFile()));
        fixture.clock.advanceSeconds(3601);
        // The 304 is forced through a fault, since this request carries no If-None-Match and would
        // otherwise get the full image.
        fixture.server->setFault(QStringLiteral("GET"), artworkPath(QStringLiteral("t1")),
                                 Fault{.status = 304, .times = 1});
        // A 304 brings no image, and the file it vouches for is gone, so there is no URL to
        // return. The index entry alone must not produce one.
        QCOMPARE(resolveNow(*repository, request), std::nullopt);

        // The fault is used up by now, so the server gives its ordinary answer with the image.
        const auto again = resolveNow(*repository, request);
        QVERIFY(again);
        QCOMPARE(readBytes(again->toLocalFile()), fixture.artworkOf(QStringLiteral("t1")));
        // Without the file the request is never conditional, so the server
        // cannot answer 304 again.
        const auto sent = fixture.server->requestsTo(artworkPath(QStringLiteral("t1")));
        // Three requests in order: the first download, the forced 304 and the download that
        // restores the file.
        QCOMPARE(sent.size(), 3);
        QVERIFY(sent.at(1).header(QStringLiteral("If-None-Match")).isEmpty());
        QVERIFY(sent.at(2).header(QStringLiteral("If-None-Match")).isEmpty());
    }

    void emptyBodyServesTheOldFileOrNone()
    {
        ArtworkFixture fixture;
        const auto repository = fixture.repository();
        const ArtworkCacheRequest request = fixture.request(QStringLiteral("t1"));
        fixture.server->setFault(QStringLiteral("GET"), artworkPath(QStringLiteral("t1")),
                                 Fault{.status = 200, .body = QByteArray(), .times = 1});
        // A status of 200 without any bytes is not an image: nothing is stored, so the next call
        // starts from scratch.
        QCOMPARE(resolveNow(*repository, request), std::nullopt);
        QVERIFY(fixture.imageFiles().isEmpty());

        const auto stored = resolveNow(*repository, request);
        QVERIFY(stored);
        fixture.clock.advanceSeconds(3601);
        // The same with a stored file: an empty answer must neither overwrite nor remove it.
        fixture.server->setFault(QStringLiteral("GET"), artworkPath(QStringLiteral("t1")),
                                 Fault{.status = 204, .times = 1});
        QCOMPARE(resolveNow(*repository, request), stored);
    }

    void quotaEvictsTheLeastUsedThenTheLongestUnused()
    {
        ArtworkFixture fixture;
        // Three entries from an earlier run: hits 5; hits 1 used at 10:00;
        // hits 1 used at 09:00. Each file is 100 bytes.
        QVERIFY(QDir().mkpath(fixture.directory));
        // All entries expire at midnight on 2 March and are thus fresh at 12:00, so only hits and
        // time of use set them apart.
        const auto entry = [](const QString& name, int hits, int hour) {
            return ArtworkCacheEntry{.fileName = name, .etag = std::nullopt, .bytes = 100,
                                     .lastAccessedAt = QDateTime(QDate(2024, 3, 1), QTime(hour, 0), Qt::LocalTime),
                                     .hits = hits,
                                     .expiresAt = QDateTime(QDate(2024, 3, 2), QTime(0, 0), Qt::LocalTime)};
        };
        const ArtworkCacheEntries earlier{
            {QStringLiteral("often"), entry(QStringLiteral("often.image"), 5, 8)},
            {QStringLiteral("recent"), entry(QStringLiteral("recent.image"), 1, 10)},
            {QStringLiteral("oldest"), entry(QStringLiteral("oldest.image"), 1, 9)},
        };
        // Each file has exactly the 100 bytes its entry states, so the sizes in the index and on
        // disk agree.
        for (const auto& stored : earlier)
            QVERIFY(writeBytes(QDir(fixture.directory).filePath(stored.fileName), QByteArray(100, 'x')));
        // Written before the repository is created, so that it finds these entries as left by an
        // earlier run.
        QVERIFY(writeBytes(QDir(fixture.directory).filePath(kArtworkCacheIndexFileName),
                           encodeArtworkCacheIndex(earlier)));

        // The new image (hits 1, used at 12:00) brings the total 1 byte over.
        const qint64 imageSize = fixture.artworkOf(QStringLiteral("t1")).size();
        // All four files need 300 + imageSize bytes, one more than allowed. Dropping one file of
        // 100 bytes leaves 200 + imageSize, 99 below the quota, so exactly one has to go.
        const auto repository = fixture.repository(300 + imageSize - 1);
        const ArtworkCacheRequest request = fixture.request(QStringLiteral("t1"));
        const auto uri = resolveNow(*repository, request);
        QVERIFY(uri);
        QVERIFY(QFile::exists(uri->toLocalFile()));

        // Fewest hits go first, which spares "often" although it was used earliest, at 08:00.
        // Among those with one hit, 09:00 loses to 10:00 and to the new image at 12:00.
        QCOMPARE(fixture.imageFiles().size(), 3);
        QVERIFY(!QFile::exists(QDir(fixture.directory).filePath(QStringLiteral("oldest.image"))));
        // The file is gone when the resolve returns, but the index on disk may still name it for a
        // moment, hence the poll. The entries are read only after that.
        QTRY_VERIFY_WITH_TIMEOUT(!indexEntries(fixture.directory).contains(QStringLiteral("oldest")), kWaitMs);
        const QJsonObject entries = indexEntries(fixture.directory);
        QVERIFY(entries.contains(QStringLiteral("often")));
        QVERIFY(entries.contains(QStringLiteral("recent")));
        QVERIFY(entries.contains(artworkCacheKey(ArtworkFixture::defaultScope().key(), request)));
    }

    // Near the quota with every older image used more often than a new one:
    // the new image is kept (and shown), an older one makes room, and the
    // next lookup finds it without a download.
    void newImageIsNotEvictedByItsOwnQuotaPass()
    {
        ArtworkFixture fixture;
        QVERIFY(QDir().mkpath(fixture.directory));
        const auto entry = [](const QString& name, int hits, int hour) {
            return ArtworkCacheEntry{.fileName = name, .etag = std::nullopt, .bytes = 100,
                                     .lastAccessedAt = QDateTime(QDate(2024, 3, 1), QTime(hour, 0), Qt::LocalTime),
                                     .hits = hits,
                                     .expiresAt = QDateTime(QDate(2024, 3, 2), QTime(0, 0), Qt::LocalTime)};
        };
        // A new image starts with one hit, fewer than the 5, 3 and 2 here, so by count alone it
        // would be the first to go.
        const ArtworkCacheEntries earlier{
            {QStringLiteral("five"), entry(QStringLiteral("five.image"), 5, 8)},
            {QStringLiteral("three"), entry(QStringLiteral("three.image"), 3, 10)},
            {QStringLiteral("two"), entry(QStringLiteral("two.image"), 2, 9)},
        };
        for (const auto& stored : earlier)
            QVERIFY(writeBytes(QDir(fixture.directory).filePath(stored.fileName), QByteArray(100, 'x')));
        QVERIFY(writeBytes(QDir(fixture.directory).filePath(kArtworkCacheIndexFileName),
                           encodeArtworkCacheIndex(earlier)));

        const qint64 imageSize = fixture.artworkOf(QStringLiteral("t1")).size();
        // One byte short of room for all four, so a single eviction is enough, as in the case
        // above.
        const auto repository = fixture.repository(300 + imageSize - 1);
        const ArtworkCacheRequest request = fixture.request(QStringLiteral("t1"));
        const auto uri = resolveNow(*repository, request);
        QVERIFY(uri);
        QVERIFY(QFile::exists(uri->toLocalFile()));
        // With the new image exempt, the lowest count decides: 2 hits go, even though "five" has
        // not been used for longer.
        QVERIFY(!QFile::exists(QDir(fixture.directory).filePath(QStringLiteral("two.image"))));
        QVERIFY(QFile::exists(QDir(fixture.directory).filePath(QStringLiteral("three.image"))));

        // A second lookup shows that the entry was kept along with the file; without the entry it
        // would cost a second request.
        QCOMPARE(resolveNow(*repository, request), uri);
        QCOMPARE(fixture.requestsTo(QStringLiteral("t1")), 1);
        QTRY_COMPARE_WITH_TIMEOUT(indexEntry(fixture, request).value(QLatin1String("hits")).toInteger(), 2, kWaitMs);
        QVERIFY(!indexEntries(fixture.directory).contains(QStringLiteral("two")));
    }

    // A use of an entry at the largest count keeps that count.
    void hitsStopAtTheirBound()
    {
        ArtworkFixture fixture;
        const auto repository = fixture.repository();
        const ArtworkCacheRequest request = fixture.request(QStringLiteral("t1"));
        QVERIFY(resolveNow(*repository, request));
        // The first repository must have written its index before the test edits it, or its late
        // write would undo the edit.
        QTRY_VERIFY_WITH_TIMEOUT(!indexEntry(fixture, request).isEmpty(), kWaitMs);

        // An index written with the count at its bound, read by a new repository.
        const QString key = artworkCacheKey(ArtworkFixture::defaultScope().key(), request);
        // Only the count is altered; file name, tag and expiry stay as written, so the entry can
        // still be served.
        ArtworkCacheEntries entries = decodeArtworkCacheIndex(
            readBytes(QDir(fixture.directory).filePath(kArtworkCacheIndexFileName)));
        entries[key].hits = kArtworkEntryMaxHits;
        QVERIFY(writeBytes(QDir(fixture.directory).filePath(kArtworkCacheIndexFileName),
                           encodeArtworkCacheIndex(entries)));

        // The count will not move at its bound, so the time of last use is the sign that the index
        // was written again.
        const QString before = indexEntry(fixture, request).value(QLatin1String("lastAccessedAt")).toString();
        // Far less than the hour granted: the entry stays fresh, and the use below needs no
        // request.
        fixture.clock.advanceSeconds(60);
        const auto later = fixture.repository();
        QVERIFY(resolveNow(*later, request));
        QTRY_VERIFY_WITH_TIMEOUT(
            indexEntry(fixture, request).value(QLatin1String("lastAccessedAt")).toString() != before, kWaitMs);
        QCOMPARE(indexEntry(fixture, request).value(QLatin1String("hits")).toInteger(), kArtworkEntryMaxHits);
        QCOMPARE(fixture.requestsTo(QStringLiteral("t1")), 1);
    }

    // Sparing a new image from eviction has its limit: with a quota of 10 bytes the image would
    // not fit even alone, so the caller gets no URL and no file is left.
    void imageLargerThanTheQuotaIsNotKept()
    {
        ArtworkFixture fixture;
        const auto repository = fixture.repository(10);
        QCOMPARE(resolveNow(*repository, fixture.request(QStringLiteral("t1"))), std::nullopt);
        QVERIFY(fixture.imageFiles().isEmpty());
    }

    void atMostFourDownloadsRunAtOnce()
    {
        ArtworkFixture fixture;
        const auto repository = fixture.repository();
        // The delay keeps the downloads overlapping, so the limit can be seen at work. It applies
        // to six requests, one for each size below.
        fixture.server->setFault(QStringLiteral("GET"), artworkPath(QStringLiteral("t1")),
                                 Fault{.delay = std::chrono::milliseconds(300), .times = 6});

        // Shared by pointer between the test and its coroutine, so whichever ends last releases
        // it.
        struct Outcome {
            bool done = false;
            std::optional<QUrl> uri;
        };
        std::vector<std::shared_ptr<Outcome>> outcomes;
        // Six sizes make six keys, so each call needs its own download and none can be served by
        // another's entry.
        for (int size = 1; size <= 6; ++size) {
            auto outcome = std::make_shared<Outcome>();
            // Without captures, for the same reason as in startGatedDownloads: the task and the
            // pointer live in the coroutine frame after the closure is gone.
            [](QCoro::Task<std::optional<QUrl>> task, std::shared_ptr<Outcome> into) -> QCoro::Task<void> {
                into->uri = co_await task;
                into->done = true;
            }(repository->resolve(fixture.request(QStringLiteral("t1"), size)), outcome);
            outcomes.push_back(outcome);
        }

        // Four go out; the fifth and sixth wait for a free slot.
        QTRY_COMPARE_WITH_TIMEOUT(fixture.server->requestsTo(artworkPath(QStringLiteral("t1"))).size(), 4, kWaitMs);
        // Checked while the delayed answers are still pending: four slots are in use and two calls
        // wait, which accounts for all six.
        QCOMPARE(fixture.counter->inFlight, 4);
        QCOMPARE(artworkFetchLimiter().running(), 4);
        QCOMPARE(artworkFetchLimiter().waiting(), 2);

        // Four downloads and then two make two rounds of about 300 ms, well within the wait.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(outcomes.begin(), outcomes.end(),
                                             [](const auto& outcome) { return outcome->done; }),
                                 kWaitMs);
        QCOMPARE(fixture.counter->started, 6);
        // The peak over the whole run, which also covers the moments when a slot changes hands.
        QCOMPARE(fixture.counter->maxInFlight, 4);
        for (const auto& outcome : outcomes)
            QVERIFY(outcome->uri);
        // Every slot has to come back, or later cases would find fewer than four.
        QCOMPARE(artworkFetchLimiter().running(), 0);
        QCOMPARE(artworkFetchLimiter().waiting(), 0);
    }

    void limiterHandsSlotsOverInArrivalOrder()
    {
        // Two slots for four downloads: 0 and 1 start, 2 and 3 have to queue.
        ArtworkFetchLimiter limiter(2);
        std::vector<SharedOutcome<int>> gates(4);
        QList<int> started;
        QList<int> finished;
        int failures = 0;
        startGatedDownloads(limiter, gates, started, finished, &failures);
        // Compared without a poll: as long as a slot is free, a download starts within the call to
        // run().
        QCOMPARE(started, (QList<int>{0, 1}));
        QCOMPARE(limiter.waiting(), 2);

        // A failed download frees its slot as a finished one does.
        gates[1].setException(std::make_exception_ptr(std::runtime_error("network")));
        // The slot of the failed download 1 goes to 2, which has waited longest, and not to 3.
        QTRY_COMPARE(started, (QList<int>{0, 1, 2}));
        QCOMPARE(limiter.running(), 2);
        gates[0].setValue(10);
        QTRY_COMPARE(started, (QList<int>{0, 1, 2, 3}));
        QCOMPARE(limiter.waiting(), 0);
        // Opened in reverse, so the list below shows the order of completion and not that of the
        // start.
        gates[3].setValue(13);
        gates[2].setValue(12);
        // The failed download 1 has no value here, because this test passes a counter for
        // failures.
        QTRY_COMPARE(finished, (QList<int>{10, 13, 12}));
        QCOMPARE(failures, 1);
        QCOMPARE(limiter.running(), 0);
    }

    // A finished download hands its slot over at once, not on a later turn
    // of the event loop (which a page building its cells holds up).
    void aFinishedDownloadStartsTheNextAtOnce()
    {
        // With a single slot, each start has to be caused by the end of the download before it.
        ArtworkFetchLimiter limiter(1);
        std::vector<SharedOutcome<int>> gates(3);
        QList<int> started;
        QList<int> finished;
        startGatedDownloads(limiter, gates, started, finished);
        QCOMPARE(started, QList<int>{0});
        gates[0].setValue(10);
        // A plain comparison on purpose: a polled one would run the event loop and so hide a
        // handover that comes late.
        QCOMPARE(started, (QList<int>{0, 1}));
        // A failure has to pass the slot on just as directly as a value does.
        gates[1].setException(std::make_exception_ptr(std::runtime_error("network")));
        QCOMPARE(started, (QList<int>{0, 1, 2}));
        gates[2].setValue(12);
        // No failure counter was given, so the failed download appears as -1 in its place between
        // the two values.
        QCOMPARE(finished, (QList<int>{10, -1, 12}));
        QCOMPARE(limiter.running(), 0);
        QCOMPARE(limiter.waiting(), 0);
    }

    void indexSurvivesANewRepository()
    {
        ArtworkFixture fixture;
        const ArtworkCacheRequest request = fixture.request(QStringLiteral("t1"));
        std::optional<QUrl> first;
        {
            // The scope ends the first repository's use here before the second is created, so the
            // entry can only reach the second through the directory.
            const auto repository = fixture.repository();
            first = resolveNow(*repository, request);
            QVERIFY(first);
            // Until the entry is on disk a new repository could not find it and would download
            // again.
            QTRY_VERIFY_WITH_TIMEOUT(!indexEntry(fixture, request).isEmpty(), kWaitMs);
        }

        // Same directory, another run: served from the index without a request.
        const auto restarted = fixture.repository();
        QCOMPARE(resolveNow(*restarted, request), first);
        QCOMPARE(fixture.requestsTo(QStringLiteral("t1")), 1);

        // Another user of the same server shares the directory but not the entry.
        const auto otherUser = fixture.repository(kArtworkCacheQuotaBytes,
                                                  ArtworkCacheScope{QStringLiteral("scope-a"), QStringLiteral("user-2")});
        // The same request under user-2 gives a different key, because the scope is part of it.
        // Hence the second download and a separate file.
        const auto theirs = resolveNow(*otherUser, request);
        QVERIFY(theirs);
        QVERIFY(theirs != first);
        QCOMPARE(fixture.requestsTo(QStringLiteral("t1")), 2);
    }

    void corruptIndexStartsEmptyAndIsReplaced()
    {
        ArtworkFixture fixture;
        const ArtworkCacheRequest request = fixture.request(QStringLiteral("t1"));
        std::optional<QUrl> first;
        {
            const auto repository = fixture.repository();
            first = resolveNow(*repository, request);
            QVERIFY(first);
            QTRY_VERIFY_WITH_TIMEOUT(!indexEntry(fixture, request).isEmpty(), kWaitMs);
        }
        const QString indexPath = QDir(fixture.directory).filePath(kArtworkCacheIndexFileName);
        // JSON cut off in the middle of a key, as after an interrupted write, so it cannot be
        // parsed.
        QVERIFY(writeBytes(indexPath, "{\"version\":1,\"entries\":{\"trunc"));

        const auto restarted = fixture.repository();
        // A different image, so that the new index can be told from the lost one by its single
        // entry.
        const ArtworkCacheRequest other = fixture.request(QStringLiteral("t3"));
        QVERIFY(resolveNow(*restarted, other));
        // The next write replaces the broken file; the lost entry's image stays.
        QTRY_VERIFY_WITH_TIMEOUT(!indexEntry(fixture, other).isEmpty(), kWaitMs);
        // Exactly one entry: nothing from the broken index was carried over into the new one.
        QCOMPARE(indexEntries(fixture.directory).size(), 1);
        QVERIFY(QFile::exists(first->toLocalFile()));
        // The lost entry is downloaded again.
        QVERIFY(resolveNow(*restarted, request));
        // One request before the index was broken and one after it; the file that is still there
        // does not replace the lost entry.
        QCOMPARE(fixture.requestsTo(QStringLiteral("t1")), 2);
    }

    void closedClientFailurePassesOn()
    {
        ArtworkFixture fixture;
        auto client = std::make_shared<HttpClient>(HttpClientOptions{.baseUrl = fixture.server->baseUrl()});
        // Closed before its first use, so the failure comes from the client's state and not from
        // the network.
        client->close();
        const auto repository = ArtworkCacheRepository::create(fixture.directory, ArtworkFixture::defaultScope(),
                                                               client, {.clock = fixture.clock.function()});
        // Network failures end in the old file or in no URL, but this error must reach the caller
        // instead of looking like a missing image.
        QVERIFY_THROWS_EXCEPTION(StateError, resolveNow(*repository, fixture.request(QStringLiteral("t1"))));
        // The slot was given back.
        QCOMPARE(artworkFetchLimiter().running(), 0);
    }
};

#include "artwork_cache_repository_test.moc"
// The generated moc code is included above, after the class, because Q_OBJECT is used in a source
// file and that code needs the full class definition.
VELORUNE_TEST_CLASS(ArtworkCacheRepositoryTest)
