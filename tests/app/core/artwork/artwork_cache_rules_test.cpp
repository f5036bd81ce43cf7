/*
 * Pins down the rules of the artwork cache that need neither a disk nor a network: how scope and
 * request become a key, how a response becomes a version and an expiry, and how entries are
 * written to and read from the JSON index. Slots that end in _data fill a table, and Qt Test runs
 * the slot of the same name once per row, where QFETCH picks the columns up by name. The expected
 * hashes and JSON are spelled out byte for byte, so a change of format shows up here even when
 * encoder and decoder still agree with each other.
 */
#include "core/artwork/artwork_cache_entry.h"
#include "core/artwork/artwork_cache_keys.h"
#include "core/artwork/artwork_cache_request.h"
#include "core/network/http/http_headers.h"
#include "core/util/text_codec.h"
#include "support/test_registry.h"

#include <QDate>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTime>

using namespace velorune;

namespace {

// All times fall on one fixed day in the machine's own zone. The index writes times without an
// offset, so the expected texts hold in whichever zone the tests run.
QDateTime localTime(int hour, int minute = 0)
{
    return QDateTime(QDate(2024, 3, 1), QTime(hour, minute), Qt::LocalTime);
}

// The quotes are part of the tag's value, which is why the expected JSON further down carries them
// escaped.
ArtworkCacheEntry sampleEntry()
{
    return ArtworkCacheEntry{
        .fileName = QStringLiteral("abc-0123456789abcdef.image"),
        .etag = QStringLiteral("\"v1\""),
        .bytes = 1234,
        .lastAccessedAt = localTime(10, 30),
        .hits = 3,
        .expiresAt = localTime(11, 30),
    };
}

// Builds the index as raw text instead of using the encoder, so a row can hold an entry the
// encoder would not produce. The rows for foreign versions replace the exact text "version":1 in
// the result, so its spelling here, without spaces, has to stay.
QByteArray indexWithEntry(const QByteArray& entryJson)
{
    return "{\"version\":1,\"entries\":{\"k\":" + entryJson + "}}";
}

} // namespace

// Keys, names, expiry and the index format of the artwork cache.
class ArtworkCacheRulesTest : public QObject {
    Q_OBJECT

private slots:
    // The hash covers compact JSON with the server before the user. Reordering the members or
    // adding a space would change every scope key, and with it each cache key built on one.
    void scopeKeyHashesServerThenUser()
    {
        const ArtworkCacheScope scope{QStringLiteral("http://h:1"), QStringLiteral("alice")};
        QCOMPARE(scope.key(), sha256Hex(QByteArray("{\"server\":\"http://h:1\",\"user\":\"alice\"}")));
        // The same two strings with their roles swapped must not meet in one key.
        QVERIFY(scope.key() != (ArtworkCacheScope{QStringLiteral("alice"), QStringLiteral("http://h:1")}).key());
    }

    void stripsOnlyTheAccessToken_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");

        QTest::newRow("token last") << "http://h/api/v1/tracks/7/artwork?size=256&access_token=abc"
                                    << "http://h/api/v1/tracks/7/artwork?size=256";
        // The escape %2F and the plus sign must come out as they went in, which rules out decoding
        // the query and encoding it again.
        QTest::newRow("token first, others keep their text")
            << "http://h/a?access_token=abc&x=%2F&y=a+b" << "http://h/a?x=%2F&y=a+b";
        // Each occurrence goes, not just the first, and the separators around them close up.
        QTest::newRow("token repeated") << "http://h/a?access_token=1&size=2&access_token=3" << "http://h/a?size=2";
        // When no parameter is left, the question mark goes too.
        QTest::newRow("token only") << "http://h/a?access_token=abc" << "http://h/a";
        // %5F is an underscore, so names are compared after percent-decoding.
        QTest::newRow("encoded parameter name") << "http://h/a?access%5Ftoken=abc&s=1" << "http://h/a?s=1";
        QTest::newRow("no token") << "http://h/a?size=256" << "http://h/a?size=256";
        // The whole name has to match; a shared beginning is not enough.
        QTest::newRow("similar name kept") << "http://h/a?access_token2=x" << "http://h/a?access_token2=x";
        QTest::newRow("no query") << "http://h/a" << "http://h/a";
        // The bracket opens an IPv6 host that is never closed, so there is no query to take apart
        // and the text comes back as it was.
        QTest::newRow("does not parse") << "http://[oops/a?access_token=x" << "http://[oops/a?access_token=x";
    }

    void stripsOnlyTheAccessToken()
    {
        QFETCH(QString, url);
        QFETCH(QString, expected);
        QCOMPARE(stripAccessToken(url), expected);
    }

    void cacheKeyIgnoresTheTokenButNotTheRest()
    {
        const QString scope = ArtworkCacheScope{QStringLiteral("s"), QStringLiteral("u")}.key();
        const ArtworkCacheRequest base{QStringLiteral("http://h/t/7/artwork?size=256&access_token=old"),
                                       QStringLiteral("7"), 256};
        const QString key = artworkCacheKey(scope, base);
        // The hashed text is scope, identity, size and the URL without its token, joined by bars.
        // Changing the order or the separator changes every key.
        QCOMPARE(key, sha256Hex((scope + QStringLiteral("|7|256|http://h/t/7/artwork?size=256")).toUtf8()));

        ArtworkCacheRequest renewed = base;
        renewed.url = QStringLiteral("http://h/t/7/artwork?size=256&access_token=new");
        // A renewed token must lead to the same entry, or each renewal would fetch the artwork
        // again.
        QCOMPARE(artworkCacheKey(scope, renewed), key);

        ArtworkCacheRequest larger = base;
        // The size stands both in its own member and in the URL, so both change to keep the
        // request consistent.
        larger.size = 1024;
        larger.url = QStringLiteral("http://h/t/7/artwork?size=1024&access_token=old");
        QVERIFY(artworkCacheKey(scope, larger) != key);
        ArtworkCacheRequest otherIdentity = base;
        // The URL still names track 7, so the difference can only come from the identity member.
        otherIdentity.cacheIdentity = QStringLiteral("8");
        QVERIFY(artworkCacheKey(scope, otherIdentity) != key);
        const QString otherUser = ArtworkCacheScope{QStringLiteral("s"), QStringLiteral("v")}.key();
        QVERIFY(artworkCacheKey(otherUser, base) != key);
    }

    void versionComesFromTheTagElseTheBytes()
    {
        const QByteArray bytes("image bytes");
        // The version is the first 16 hex digits of a SHA-256, which is 64 bits. The tag is hashed
        // with its quotes, and the bytes do not count when there is a tag.
        QCOMPARE(artworkVersionFor(QStringLiteral("\"t\""), bytes), sha256Hex(QByteArray("\"t\"")).left(16));
        QCOMPARE(artworkVersionFor(std::nullopt, bytes), sha256Hex(bytes).left(16));
        // An optional that holds a null string counts as no tag. Otherwise all such responses
        // would share the version of the empty text, whatever their bytes.
        QCOMPARE(artworkVersionFor(QString(), bytes), sha256Hex(bytes).left(16));
        QCOMPARE(artworkFileName(QStringLiteral("k"), QStringLiteral("0123456789abcdef")),
                 QStringLiteral("k-0123456789abcdef.image"));
    }

    void maxAgeIsClampedWithADefault_data()
    {
        QTest::addColumn<QString>("cacheControl");
        QTest::addColumn<int>("seconds");

        // The null string stands for a header that was not sent; the test slot then leaves it out.
        QTest::newRow("absent") << QString() << 3600;
        QTest::newRow("in range") << "max-age=120" << 120;
        // The limits are one minute and one day: 10 is raised to 60, and 604800 in the next row is
        // lowered to 86400.
        QTest::newRow("too short") << "max-age=10" << 60;
        QTest::newRow("too long") << "max-age=604800" << 86400;
        QTest::newRow("among other directives") << "private, no-transform, max-age=900" << 900;
        QTest::newRow("first one wins") << "max-age=100, max-age=200" << 100;
        // This name has no hyphen between max and age, so it does not contain the directive that
        // is looked for.
        QTest::newRow("s-maxage is not max-age") << "s-maxage=100" << 3600;
        QTest::newRow("upper case is not matched") << "MAX-AGE=100" << 3600;
        QTest::newRow("no digits") << "max-age=soon" << 3600;
        // A number that does not fit falls back to the default hour; it is not clamped to the day
        // like other large values.
        QTest::newRow("beyond 64 bits") << "max-age=99999999999999999999999" << 3600;
        // These are the Arabic-Indic digits for 120. A reader that took any Unicode digit would
        // give 120, so only ASCII digits may count.
        QTest::newRow("other script digits") << QStringLiteral("max-age=\u0661\u0662\u0660") << 3600;
    }

    void maxAgeIsClampedWithADefault()
    {
        QFETCH(QString, cacheControl);
        QFETCH(int, seconds);
        QCOMPARE(artworkMaxAge(cacheControl), std::chrono::seconds(seconds));

        HttpHeaders headers;
        // Leaving the header unset lets the "absent" row also cover a response without
        // Cache-Control.
        if (!cacheControl.isNull())
            headers.set(QStringLiteral("cache-control"), cacheControl);
        // The expiry is the given time plus the clamped age: with max-age=10 it is 12:01:00, not
        // 12:00:10.
        QCOMPARE(artworkExpiryFrom(headers, localTime(12)), localTime(12).addSecs(seconds));
    }

    void entryWritesItsMembersInOrderWithLocalTimes()
    {
        const QByteArray json = sampleEntry().toJson().toCompactJson();
        // Compares the whole text, which fixes the member order, the three millisecond digits and
        // the absence of a zone offset.
        QCOMPARE(json, QByteArray("{\"fileName\":\"abc-0123456789abcdef.image\",\"etag\":\"\\\"v1\\\"\","
                                  "\"bytes\":1234,\"lastAccessedAt\":\"2024-03-01T10:30:00.000\",\"hits\":3,"
                                  "\"expiresAt\":\"2024-03-01T11:30:00.000\"}"));
        ArtworkCacheEntry untagged = sampleEntry();
        untagged.etag.reset();
        // A missing tag is written as null; the member is not dropped.
        QVERIFY(untagged.toJson().toCompactJson().contains("\"etag\":null"));
    }

    void indexRoundTrips()
    {
        ArtworkCacheEntry untagged = sampleEntry();
        untagged.fileName = QStringLiteral("other.image");
        untagged.etag.reset();
        const ArtworkCacheEntries entries{{QStringLiteral("k1"), sampleEntry()}, {QStringLiteral("k2"), untagged}};
        const QByteArray text = encodeArtworkCacheIndex(entries);
        // The prefix check is needed besides the round trip, which would still pass if both
        // directions changed the format together.
        QVERIFY(text.startsWith("{\"version\":1,\"entries\":{\"k1\":{\"fileName\""));
        QCOMPARE(decodeArtworkCacheIndex(text), entries);
    }

    void entryMembersReadTolerantly_data()
    {
        // In rows that are not kept, the columns after "kept" are mere fillers, because the test
        // returns before it compares them.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("hits");
        QTest::addColumn<bool>("hasEtag");
        QTest::addColumn<bool>("timesAtEpoch");

        QTest::newRow("only a file name") << QByteArray("{\"fileName\":\"f.image\"}") << true << qint64(0)
                                          << qint64(0) << false << true;
        // Values of the wrong type are not converted: the text "12" does not become 12 and 1.5
        // does not become 1. Each falls back to its default and the entry stays.
        QTest::newRow("members of other types")
            << QByteArray("{\"fileName\":\"f.image\",\"etag\":5,\"bytes\":\"12\",\"hits\":1.5,"
                          "\"lastAccessedAt\":7,\"expiresAt\":true}")
            << true << qint64(0) << qint64(0) << false << true;
        QTest::newRow("time that does not parse")
            << QByteArray("{\"fileName\":\"f.image\",\"lastAccessedAt\":\"yesterday\",\"expiresAt\":\"\"}") << true
            << qint64(0) << qint64(0) << false << true;
        // The second time has no milliseconds and must still parse.
        QTest::newRow("complete")
            << QByteArray("{\"fileName\":\"f.image\",\"etag\":\"x\",\"bytes\":10,\"hits\":2,"
                          "\"lastAccessedAt\":\"2024-03-01T10:00:00.000\",\"expiresAt\":\"2024-03-01T11:00:00\"}")
            << true << qint64(10) << qint64(2) << true << false;
        QTest::newRow("no file name") << QByteArray("{\"bytes\":10}") << false << qint64(0) << qint64(0) << false
                                      << true;
        // Joined to a directory, a name like this one would resolve to a file outside it. The
        // whole entry is dropped; the name is not cut down to its last part.
        QTest::newRow("file name with a separator")
            << QByteArray("{\"fileName\":\"../../home/user/notes.txt\"}") << false << qint64(0) << qint64(0)
            << false << true;
        QTest::newRow("absolute file name") << QByteArray("{\"fileName\":\"/etc/passwd\"}") << false << qint64(0)
                                            << qint64(0) << false << true;
        QTest::newRow("backslash") << QByteArray("{\"fileName\":\"..\\\\x.image\"}") << false << qint64(0)
                                   << qint64(0) << false << true;
        QTest::newRow("parent directory") << QByteArray("{\"fileName\":\"..\"}") << false << qint64(0) << qint64(0)
                                          << false << true;
        QTest::newRow("entry not an object") << QByteArray("\"f.image\"") << false << qint64(0) << qint64(0)
                                             << false << true;
        // Counts no cache writes: a negative size would turn the quota off,
        // a huge count would overflow on the next use.
        QTest::newRow("negative size") << QByteArray("{\"fileName\":\"f.image\",\"bytes\":-262144000}") << false
                                       << qint64(0) << qint64(0) << false << true;
        // One past the bound drops the entry, while the next row shows that the bound itself is
        // still accepted. The value is not clamped.
        QTest::newRow("size over the bound")
            << QByteArray("{\"fileName\":\"f.image\",\"bytes\":") + QByteArray::number(kArtworkEntryMaxBytes + 1) + "}"
            << false << qint64(0) << qint64(0) << false << true;
        QTest::newRow("size at the bound")
            << QByteArray("{\"fileName\":\"f.image\",\"bytes\":") + QByteArray::number(kArtworkEntryMaxBytes) + "}"
            << true << kArtworkEntryMaxBytes << qint64(0) << false << true;
        QTest::newRow("negative hits") << QByteArray("{\"fileName\":\"f.image\",\"hits\":-1}") << false << qint64(0)
                                       << qint64(0) << false << true;
        // This is 2^63 - 1, the most a qint64 can hold, so adding one more hit would overflow.
        QTest::newRow("hits at the largest integer")
            << QByteArray("{\"fileName\":\"f.image\",\"hits\":9223372036854775807}") << false << qint64(0)
            << qint64(0) << false << true;
        QTest::newRow("hits at the bound")
            << QByteArray("{\"fileName\":\"f.image\",\"hits\":") + QByteArray::number(kArtworkEntryMaxHits) + "}"
            << true << qint64(0) << kArtworkEntryMaxHits << false << true;
    }

    void entryMembersReadTolerantly()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, kept);
        QFETCH(qint64, bytes);
        QFETCH(qint64, hits);
        QFETCH(bool, hasEtag);
        QFETCH(bool, timesAtEpoch);

        const ArtworkCacheEntries entries = decodeArtworkCacheIndex(indexWithEntry(json));
        QCOMPARE(entries.contains(QStringLiteral("k")), kept);
        if (!kept)
            return;
        const ArtworkCacheEntry entry = entries.value(QStringLiteral("k"));
        QCOMPARE(entry.fileName, QStringLiteral("f.image"));
        QCOMPARE(entry.bytes, bytes);
        QCOMPARE(entry.hits, hits);
        QCOMPARE(entry.etag.has_value(), hasEtag);
        // Times that are missing or unreadable become the epoch, which makes such an entry look
        // long expired and least recently used.
        const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(0);
        QCOMPARE(entry.lastAccessedAt == epoch, timesAtEpoch);
        QCOMPARE(entry.expiresAt == epoch, timesAtEpoch);
        if (!timesAtEpoch)
            QCOMPARE(entry.expiresAt, localTime(11));
    }

    void foreignOrBrokenIndexGivesNoEntries_data()
    {
        QTest::addColumn<QByteArray>("text");

        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("not JSON") << QByteArray("{\"version\":1,\"entries\":{");
        QTest::newRow("an array") << QByteArray("[1,2]");
        // The entry inside is valid, so the version alone must be what makes the index unreadable.
        // The rows for a text version and no version work the same way.
        QTest::newRow("other version") << indexWithEntry("{\"fileName\":\"f.image\"}").replace("\"version\":1",
                                                                                                "\"version\":2");
        QTest::newRow("version as text") << indexWithEntry("{\"fileName\":\"f.image\"}").replace("\"version\":1",
                                                                                                  "\"version\":\"1\"");
        QTest::newRow("no version") << QByteArray("{\"entries\":{\"k\":{\"fileName\":\"f.image\"}}}");
        QTest::newRow("entries as an array") << QByteArray("{\"version\":1,\"entries\":[{\"fileName\":\"f\"}]}");
    }

    void foreignOrBrokenIndexGivesNoEntries()
    {
        QFETCH(QByteArray, text);
        // Unreadable input gives an empty result and no exception, so the cache can start afresh.
        QVERIFY(decodeArtworkCacheIndex(text).isEmpty());
    }
};

#include "artwork_cache_rules_test.moc"
VELORUNE_TEST_CLASS(ArtworkCacheRulesTest)
