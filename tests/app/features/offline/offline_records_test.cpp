// The records of the offline store: scopes and their keys, snapshots, the
// identity of media bytes, entries, partials, tasks and their JSON forms.

#include "core/network/http/http_response.h"
#include "core/util/errors.h"
#include "features/offline/data/offline_download_transport.h"
#include "features/offline/data/offline_store_files.h"
#include "features/offline/domain/offline_cache_entry.h"
#include "features/offline/domain/offline_cache_scope.h"
#include "features/offline/domain/offline_download_task.h"
#include "features/offline/domain/offline_partial_download.h"
#include "features/offline/domain/offline_store_results.h"
#include "offline_fixture.h"
#include "support/test_registry.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QTest>

using namespace velorune;
using velorune::testing::failureText;

namespace {

// Text that is not a JSON object comes back as an empty object, so a slip in a literal shows up as
// default values and not as a parse error.
QJsonObject recordsJson(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// 64 hex digits, the length of a SHA-256 written out, in lower case as expectedSha256() returns
// it.
const QString kSha = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the table for the test of
// the same name, which then runs once per row.
class OfflineRecordsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void scopesDifferingOnlyInAddressAreOneStore()
    {
        const OfflineCacheScope a(QStringLiteral("primary"), QStringLiteral("alice"),
                                  QStringLiteral("http://192.168.1.2:8080"), QStringLiteral("server-1"));
        // Besides the address, the blanks around the profile differ: they are trimmed before
        // scopes are compared or hashed.
        const OfflineCacheScope b(QStringLiteral(" primary "), QStringLiteral("alice"),
                                  QStringLiteral("https://music.example.org"), QStringLiteral("server-1"));
        QCOMPARE(a, b);
        // Equal scopes must hash alike, or a QHash lookup with one would miss what was stored
        // under the other.
        QCOMPARE(qHash(a), qHash(b));
        QCOMPARE(a.cacheKey(), b.cacheKey());
        // A SHA-256 is 32 bytes, written as two hex digits each.
        QCOMPARE(a.cacheKey().size(), 64);
        QVERIFY(a.cacheKey() != offlineScopeWithUser(QStringLiteral("bob")).cacheKey());
        // The address is left out of this text, as it is left out of the comparison.
        QCOMPARE(a.toString(),
                 QStringLiteral("OfflineCacheScope(profileId: primary, userId: alice, serverIdentity: server-1)"));
    }

    // The key hashes exactly this text: the directory of every stored
    // download depends on it.
    void cacheKeyHashesTheCompactIdentity()
    {
        // The user name holds a character outside ASCII and a quote, so the test fixes both the
        // encoding and the escaping that go into the hash.
        const OfflineCacheScope scope(QStringLiteral("primary"), QStringLiteral("李\"x"),
                                      QStringLiteral("https://h.example.org"), QStringLiteral("id/1"));
        // Keys are in alphabetical order with no spaces, the slash is not escaped and the name is
        // plain UTF-8. The address is absent, so a server that moves keeps its directory.
        const QByteArray text = QByteArray("{\"profileId\":\"primary\",\"serverIdentity\":\"id/1\",\"userId\":\"")
            + QStringLiteral("李").toUtf8() + "\\\"x\"}";
        QCOMPARE(scope.cacheKey(), QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex()));
        // The stored form has an order of its own, with serverIdentity ahead of serverBaseUrl, and
        // does carry the address. It cannot stand in for the hashed text.
        QCOMPARE(scope.toJson().toCompactJson(),
                 QByteArray("{\"profileId\":\"primary\",\"serverIdentity\":\"id/1\",\"serverBaseUrl\":"
                            "\"https://h.example.org\",\"userId\":\"") + QStringLiteral("李").toUtf8() + "\\\"x\"}");
        QCOMPARE(OfflineCacheScope::fromJson(recordsJson(scope.toJson().toCompactJson().constData())), scope);
    }

    void withoutIdentityTheNormalisedAddressIsIt()
    {
        // With no identity given, the address takes its place, so here a different address would
        // mean a different store.
        const OfflineCacheScope scope(QStringLiteral("primary"), QStringLiteral("alice"),
                                      QStringLiteral("  HTTP://Music.Example.ORG/  "));
        QCOMPARE(scope.serverBaseUrl(), QStringLiteral("http://music.example.org"));
        QCOMPARE(scope.serverIdentity(), QStringLiteral("http://music.example.org"));
    }

    void addressesAreNormalised_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("normalised");
        // Case is folded in the scheme and host, the port stays because 8443 is not the default
        // for https, and both closing slashes go.
        QTest::newRow("blanks, capitals, port, double slash")
            << QStringLiteral("  HTTPS://Music.Example.ORG:8443/base//  ")
            << QStringLiteral("https://music.example.org:8443/base");
        QTest::newRow("query and fragment go") << QStringLiteral("http://h.example.org/a?x=1#top")
                                              << QStringLiteral("http://h.example.org/a");
        QTest::newRow("user information stays") << QStringLiteral("http://me@h.example.org")
                                               << QStringLiteral("http://me@h.example.org");
        // Port 80 is what http means anyway, so with and without it must give one address and
        // hence one identity.
        QTest::newRow("default port") << QStringLiteral("http://h.example.org:80/") << QStringLiteral("http://h.example.org");
    }
    void addressesAreNormalised()
    {
        QFETCH(QString, text);
        QFETCH(QString, normalised);
        QCOMPARE(normalizeOfflineServerUrl(text), normalised);
    }

    // Each row spoils one argument and leaves the others usable, so the message can come from that
    // argument alone. Address failures also quote the refused text.
    void unusableScopesAreRefused_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("identity"); // "-": none given
        QTest::addColumn<QString>("failure");
        const QString url = QStringLiteral("https://h.example.org");
        QTest::newRow("blank profile") << QStringLiteral("  ") << QStringLiteral("u") << url << QStringLiteral("-")
                                       << QStringLiteral("Invalid argument (profileId): Must not be empty.");
        QTest::newRow("blank user") << QStringLiteral("p") << QString() << url << QStringLiteral("-")
                                    << QStringLiteral("Invalid argument (userId): Must not be empty.");
        // A blank identity that was given is an error; it does not fall back to the address as a
        // missing one does.
        QTest::newRow("blank identity") << QStringLiteral("p") << QStringLiteral("u") << url << QStringLiteral(" ")
                                        << QStringLiteral("Invalid argument (serverIdentity): Must not be empty.");
        QTest::newRow("ftp") << QStringLiteral("p") << QStringLiteral("u") << QStringLiteral("ftp://h.example.org")
                             << QStringLiteral("-")
                             << QStringLiteral("Invalid argument (serverBaseUrl): Must be an http(s) URL with a host.: "
                                               "\"ftp://h.example.org\"");
        // The third slash starts the path, which leaves the host empty.
        QTest::newRow("no host") << QStringLiteral("p") << QStringLiteral("u") << QStringLiteral("http:///path")
                                 << QStringLiteral("-")
                                 << QStringLiteral("Invalid argument (serverBaseUrl): Must be an http(s) URL with a host.: "
                                                   "\"http:///path\"");
        QTest::newRow("no URL") << QStringLiteral("p") << QStringLiteral("u") << QStringLiteral("not a url")
                                << QStringLiteral("-")
                                << QStringLiteral("Invalid argument (serverBaseUrl): Must be an http(s) URL with a host.: "
                                                  "\"not a url\"");
    }
    void unusableScopesAreRefused()
    {
        QFETCH(QString, profile);
        QFETCH(QString, user);
        QFETCH(QString, address);
        QFETCH(QString, identity);
        QFETCH(QString, failure);
        // Turns the table's marker into an absent argument. A blank string stays a given value,
        // which the blank identity row relies on.
        const std::optional<QString> given = identity == u"-" ? std::nullopt : std::optional(identity);
        // The scope is built and dropped at once; what counts is the exception from its
        // constructor.
        QCOMPARE(failureText([&] { OfflineCacheScope(profile, user, address, given); }), failure);
    }

    // No row has more than one usable source among media version, tag and digest, so each shows
    // that the unusable ones are passed over and do not stop the search.
    void expectedSha256_data()
    {
        QTest::addColumn<QString>("mediaVersion"); // "-": absent
        QTest::addColumn<QString>("eTag");
        QTest::addColumn<QString>("digest");
        QTest::addColumn<QString>("expected"); // "-": none
        const QString none = QStringLiteral("-");
        // The same 32 bytes as kSha in the form a Digest header carries, so the rows that use it
        // must come back to kSha in hex.
        const QString base64 = QString::fromLatin1(QByteArray::fromHex(kSha.toLatin1()).toBase64());
        const QString upper = kSha.toUpper();
        // A leading blank is trimmed and capitals become lower case, so the result can be compared
        // as text with a computed digest.
        QTest::newRow("media version in capitals") << QStringLiteral(" ") + upper << QStringLiteral("\"x\"") << none << kSha;
        QTest::newRow("quoted tag when the version is no digest")
            << QStringLiteral("v2") << QStringLiteral("\"") + kSha + QStringLiteral("\"") << none << kSha;
        QTest::newRow("tag without version") << none << kSha << none << kSha;
        // The weak tag holds no digest, so the search goes on to the Digest value.
        QTest::newRow("digest last") << none << QStringLiteral("W/\"abc\"") << QStringLiteral("sha-256=") + base64 << kSha;
        // The list is searched past its first member, the algorithm name matches in any case, and
        // quotes around the value are removed.
        QTest::newRow("md5 member first")
            << none << none << QStringLiteral("md5=rL0Y20zC+Fzt72VPzMSk2A==, SHA-256=\"") + base64 + QStringLiteral("\"")
            << kSha;
        // 32 bytes make 44 base64 characters with the closing "=" and 43 without it; the shorter
        // form must decode as well.
        QTest::newRow("url-safe without padding")
            << none << none
            << QStringLiteral("sha-256=") + QString::fromLatin1(QByteArray::fromHex(kSha.toLatin1())
                                                                    .toBase64(QByteArray::Base64UrlEncoding
                                                                              | QByteArray::OmitTrailingEquals))
            << kSha;
        // The value is valid base64 under the right name, but it decodes to 16 bytes where a
        // SHA-256 has 32. The length is checked, not just the name.
        QTest::newRow("16 bytes are no sha-256") << none << none << QStringLiteral("sha-256=rL0Y20zC+Fzt72VPzMSk2A==")
                                                 << none;
        QTest::newRow("not base64") << none << none << QStringLiteral("sha-256=@@@@") << none;
        // The value would decode properly; it is refused because the name must match as a whole
        // and not as the end of a longer one.
        QTest::newRow("sha-256 inside another name") << none << none << QStringLiteral("xsha-256=") + base64 << none;
        QTest::newRow("nothing") << none << none << none << none;
    }
    void expectedSha256()
    {
        QFETCH(QString, mediaVersion);
        QFETCH(QString, eTag);
        QFETCH(QString, digest);
        QFETCH(QString, expected);
        // The marker means absent on both sides, for the three inputs and for the expected result.
        const auto given = [](const QString& text) { return text == u"-" ? std::nullopt : std::optional(text); };
        const OfflineMediaMetadata metadata{.eTag = given(eTag), .digest = given(digest), .mediaVersion = given(mediaVersion)};
        QCOMPARE(metadata.expectedSha256(), given(expected));
    }

    void headersGiveTheFirstValueOfEachName()
    {
        // The two etag entries differ in case but are one name. The first wins although it is
        // blank, and blank counts as absent, so the later value is never taken up.
        const OfflineMediaMetadata metadata = OfflineMediaMetadata::fromHeaders({
            {QStringLiteral("etag"), QStringLiteral("  ")},
            {QStringLiteral("ETag"), QStringLiteral("\"later\"")},
            {QStringLiteral("content-type"), QStringLiteral(" audio/flac ")},
            {QStringLiteral("x-media-version"), QStringLiteral("v7")},
            {QStringLiteral("digest"), QStringLiteral("sha-256=abc")},
        });
        QCOMPARE(metadata.eTag, std::nullopt);
        // Blanks around a header value are removed.
        QCOMPARE(metadata.contentType, QStringLiteral("audio/flac"));
        QCOMPARE(metadata.mediaVersion, QStringLiteral("v7"));
        QCOMPARE(metadata.digest, QStringLiteral("sha-256=abc"));
        // The Digest header stays as text in digest; it does not fill sha256.
        QCOMPARE(metadata.sha256, std::nullopt);
    }

    void snapshotDisplaysAndTurnsBackIntoATrack()
    {
        Track track;
        track.id = QStringLiteral("t1");
        // A blank title counts as none, which brings up the placeholder below, while a missing
        // artist stays absent and gets no placeholder.
        track.title = QStringLiteral("   ");
        track.artist = QString();
        track.album = QStringLiteral(" Album ");
        track.genres = {QStringLiteral("Jazz")};
        track.durationSeconds = 215;
        track.format = QStringLiteral("FLAC");
        track.path = QStringLiteral("/music/a.flac");
        const OfflineTrackSnapshot snapshot = OfflineTrackSnapshot::fromTrack(track);
        QCOMPARE(snapshot.displayTitle(), QStringLiteral("Untitled track"));
        QCOMPARE(snapshot.displayArtist(), std::nullopt);
        // The id is passed in again because the snapshot does not carry one.
        const Track back = snapshot.toTrack(QStringLiteral("t1"));
        // The placeholder becomes the title of the rebuilt track, so the blank original does not
        // come back.
        QCOMPARE(back.title, QStringLiteral("Untitled track"));
        QCOMPARE(back.album, QStringLiteral("Album"));
        QCOMPARE(back.genres, track.genres);
        QCOMPARE(back.durationSeconds, 215);
        QCOMPARE(back.format, QStringLiteral("FLAC"));
        // The path given above is not carried over into the rebuilt track.
        QCOMPARE(back.path, std::nullopt);
    }

    // Written key orders are part of the files; readers drop genres that are
    // no text and fail on members of the wrong type.
    void snapshotJson()
    {
        OfflineTrackSnapshot snapshot;
        snapshot.title = QStringLiteral("T");
        snapshot.genres = {QStringLiteral("a")};
        snapshot.durationSeconds = 3;
        // Members without a value are written as null and not left out. The order is not
        // alphabetical (artworkUrl follows genres), so the text itself is compared: a QJsonObject
        // would sort the keys and hide a change.
        QCOMPARE(snapshot.toJson().toCompactJson(),
                 QByteArray("{\"album\":null,\"artist\":null,\"durationSeconds\":3,\"extension\":null,\"fileName\":null,"
                            "\"format\":null,\"genres\":[\"a\"],\"artworkUrl\":null,\"title\":\"T\"}"));
        // Two of the four genres are text; 1 and null are dropped without an error, and the order
        // of the rest is kept.
        const OfflineTrackSnapshot read = OfflineTrackSnapshot::fromJson(recordsJson(R"({"genres":["a",1,null,"b"],"title":"T"})"));
        QCOMPARE(read.genres, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        // Unlike a bad genre, a bad duration fails the whole read. 1.5 is neither rounded nor cut,
        // and the message names its JSON type, which is number.
        QCOMPARE(failureText([] { OfflineTrackSnapshot::fromJson(recordsJson(R"({"durationSeconds":1.5})")); }),
                 QStringLiteral("Expected an integer for \"durationSeconds\" but found a number"));
        QCOMPARE(failureText([] { OfflineTrackSnapshot::fromJson(recordsJson(R"({"title":7})")); }),
                 QStringLiteral("Expected a string for \"title\" but found a number"));
    }

    void entryFromAnEmptyObjectHasItsDefaults()
    {
        // No member is required: a missing one gives its default, while the test below shows that
        // one of the wrong type fails.
        const OfflineCacheEntry entry = OfflineCacheEntry::fromJson(QJsonObject());
        QCOMPARE(entry.trackId(), QString());
        QCOMPARE(entry.bytes(), 0);
        QCOMPARE(entry.completedAt(), Instant());
        QCOMPARE(entry.lastAccessedAt(), Instant());
        QCOMPARE(entry.metadata(), OfflineMediaMetadata());
        QCOMPARE(entry.trackSnapshot(), OfflineTrackSnapshot());
        QCOMPARE(entry.resources(), OfflineSupplementalResources());
    }

    void entryJsonKeepsMicrosecondsAndItsOrder()
    {
        // The two times share the second 1,700,000,000 and differ in the fraction: 123,456
        // microseconds against 123,000.
        const OfflineCacheEntry entry(QStringLiteral("t1"), QStringLiteral("a.media"), 10,
                                      OfflineMediaMetadata{.sha256 = kSha}, {}, {},
                                      Instant::fromMicroseconds(1'700'000'000'123'456),
                                      Instant::fromMicroseconds(1'700'000'000'123'000));
        const QByteArray text = entry.toJson().toCompactJson();
        // A fraction of whole milliseconds is written with three digits, .123, and otherwise with
        // six, .123456. The members stand in alphabetical order, from bytes to trackId.
        QVERIFY(text.startsWith("{\"bytes\":10,\"completedAt\":\"2023-11-14T22:13:20.123456Z\",\"fileName\":\"a.media\","
                                "\"lastAccessedAt\":\"2023-11-14T22:13:20.123Z\",\"metadata\":{\"contentType\":null,"));
        QVERIFY(text.endsWith(",\"trackId\":\"t1\"}"));
        // Equality covers the times, so this would fail if reading cut them to milliseconds.
        QCOMPARE(OfflineCacheEntry::fromJson(recordsJson(text.constData())), entry);
        // A date that does not parse is the epoch; one that is no text fails.
        QCOMPARE(OfflineCacheEntry::fromJson(recordsJson(R"({"completedAt":"yesterday"})")).completedAt(), Instant());
        // Digits inside a string are not converted to a number.
        QCOMPARE(failureText([] { OfflineCacheEntry::fromJson(recordsJson(R"({"bytes":"10"})")); }),
                 QStringLiteral("Expected an integer for \"bytes\" but found a string"));
        // An empty array is not taken for an empty object, although both hold nothing.
        QCOMPARE(failureText([] { OfflineCacheEntry::fromJson(recordsJson(R"({"metadata":[]})")); }),
                 QStringLiteral("Expected an object for \"metadata\" but found an array"));
    }

    void partialJsonRoundTrips()
    {
        // The id has a blank and the address has it as %20. The two must stay as they are, since a
        // decoded address would no longer match the one the download came from.
        const OfflinePartialDownload partial(offlineScopeWithUser(QStringLiteral("alice")), QStringLiteral("t 1"),
                                             QUrl(QStringLiteral("https://h.example.org/api/v1/tracks/t%201/offline?embed=tags")),
                                             800, 900, {}, {}, Instant::fromMicroseconds(5));
        const QByteArray text = partial.toJson().toCompactJson();
        QVERIFY(text.startsWith("{\"downloadedBytes\":800,\"metadata\":{"));
        // Five microseconds after the epoch is written as .000005, with its leading zeros.
        QVERIFY(text.contains(",\"sourceUri\":\"https://h.example.org/api/v1/tracks/t%201/offline?embed=tags\","
                              "\"totalBytes\":900,\"trackId\":\"t 1\",\"updatedAt\":\"1970-01-01T00:00:00.000005Z\"}"));
        QCOMPARE(OfflinePartialDownload::fromJson(recordsJson(text.constData())), partial);
        // Without a usable scope there is no partial.
        QCOMPARE(failureText([] { OfflinePartialDownload::fromJson(QJsonObject()); }),
                 QStringLiteral("Invalid argument (profileId): Must not be empty."));
    }

    void copiesChangeOnlyWhatTheyMayAndClearOnlyWhenAsked()
    {
        const OfflineSupplementalResources resources{.lyricsFileName = QStringLiteral("k.lyrics.json"),
                                                     .artworkFileName = QStringLiteral("k.artwork"),
                                                     .artworkContentType = QStringLiteral("image/png")};
        // Clearing beats a new value given in the same call. It takes the content type along, as a
        // type without its file would describe nothing, and leaves the lyrics alone.
        const OfflineSupplementalResources noArtwork =
            resources.copyWith({.artworkFileName = QStringLiteral("new.artwork"), .clearArtwork = true});
        QCOMPARE(noArtwork.artworkFileName, std::nullopt);
        QCOMPARE(noArtwork.artworkContentType, std::nullopt);
        QCOMPARE(noArtwork.lyricsFileName, resources.lyricsFileName);
        QCOMPARE(resources.copyWith({.clearLyrics = true}).lyricsFileName, std::nullopt);
        // A member that is not named in the change keeps its value, so the type can change while
        // the file name stays.
        QCOMPARE(resources.copyWith({.artworkContentType = QStringLiteral("image/jpeg")}).artworkFileName,
                 resources.artworkFileName);

        const OfflineDownloadTask task(QStringLiteral("offline-download:t1"), offlineScopeWithUser(QStringLiteral("a")),
                                       QStringLiteral("t1"), QUrl(), OfflineDownloadStatus::failed, 5, 10, {}, {},
                                       QStringLiteral("boom"));
        // Queueing a failed task again does not remove its message; the caller has to ask for that
        // with clearError.
        QCOMPARE(task.copyWith({.status = OfflineDownloadStatus::queued}).errorMessage(), QStringLiteral("boom"));
        QCOMPARE(task.copyWith({.errorMessage = QStringLiteral("x"), .clearError = true}).errorMessage(), std::nullopt);
        // Progress moves from 5 to 7 while the total stays at 10.
        QCOMPARE(task.copyWith({.downloadedBytes = 7}).totalBytes(), 10);
        // The text carries the type's name before the value's name.
        QCOMPARE(offlineDownloadStatusText(OfflineDownloadStatus::paused), QStringLiteral("OfflineDownloadStatus.paused"));
        QCOMPARE(offlineAvailabilityReasonText(OfflineAvailabilityReason::sizeMismatch),
                 QStringLiteral("OfflineAvailabilityReason.sizeMismatch"));
        // The arguments are limit, request and use, while the message names them in the reverse
        // order. Here 500 used plus 600 requested make 1100, which is over 1000.
        QCOMPARE(QString::fromStdString(OfflineQuotaExceededException(1000, 600, 500).what()),
                 QStringLiteral("Offline cache quota exceeded: 500 bytes used, 600 additional bytes requested, 1000 byte limit."));
    }

    // Text that is no JSON object gives no lyrics and no failure, whether it is an array or a bare
    // lyrics line. An empty object does decode, to lyrics with empty content.
    void lyricsDecodeOnlyFromAnObject_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("decoded");
        QTest::addColumn<QString>("content");
        QTest::newRow("array") << QStringLiteral("[1]") << false << QString();
        QTest::newRow("not json") << QStringLiteral("[00:01]la") << false << QString();
        QTest::newRow("content only") << QStringLiteral(R"({"content":"[00:01]la"})") << true << QStringLiteral("[00:01]la");
        QTest::newRow("empty object") << QStringLiteral("{}") << true << QString();
    }
    void lyricsDecodeOnlyFromAnObject()
    {
        QFETCH(QString, text);
        QFETCH(bool, decoded);
        QFETCH(QString, content);
        const std::optional<OfflineCachedLyrics> lyrics = OfflineCachedLyrics::tryDecode(text);
        QCOMPARE(lyrics.has_value(), decoded);
        // Rows that do not decode end with the check above, as there is no value to look into.
        if (lyrics) {
            QCOMPARE(lyrics->content, content);
            // Members missing from the object stay absent; they do not become empty strings.
            QCOMPARE(lyrics->path, std::nullopt);
            QCOMPARE(lyrics->encoding, std::nullopt);
        }
    }

    void lyricsEncodeCompactly()
    {
        const OfflineCachedLyrics lyrics{.path = QStringLiteral("/m/a.lrc"), .encoding = std::nullopt,
                                         .content = QStringLiteral("a\nb")};
        // Inside the raw literal \n is a backslash and a letter, which is how JSON writes the line
        // break in the content. The absent encoding is written as null.
        QCOMPARE(lyrics.encode(), QByteArray(R"({"content":"a\nb","encoding":null,"path":"/m/a.lrc"})"));
        QCOMPARE(OfflineCachedLyrics::tryDecode(QString::fromUtf8(lyrics.encode())), lyrics);
        // A wrong type inside an object throws, unlike text that is no object at all, so callers
        // of tryDecode must be ready for both outcomes.
        QCOMPARE(failureText([] { OfflineCachedLyrics::tryDecode(QStringLiteral(R"({"content":1})")); }),
                 QStringLiteral("Expected a string for \"content\" but found a number"));
    }

    // The server's lyrics answer, decoded as the client decodes it, is stored
    // beside the track and reads back as it was kept. Lyrics that begin with
    // a byte-order mark keep it only when the string holds an escape (Qt's
    // reader drops it otherwise): it is left out, so both read alike.
    void storedLyricsReadBackAsReceived_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("content");
        QTest::newRow("mark and a malformed byte after an escape")
            << QByteArray::fromHex("7b22636f6e74656e74223a22efbbbf615ca8227d") << QStringLiteral("a\u00a8");
        // The mark is written as its three UTF-8 bytes. The bracket after \xBF ends that escape; a
        // hex digit in its place would be read as part of it.
        QTest::newRow("mark without escape") << QByteArray("{\"content\":\"\xEF\xBB\xBF[00:01]la\"}")
                                             << QStringLiteral("[00:01]la");
        // Here the mark is itself an escape, and the \n is a second one. The mark is dropped and
        // the line break is kept.
        QTest::newRow("escaped mark") << QByteArray(R"({"content":"\ufeff[00:01]la\n"})") << QStringLiteral("[00:01]la\n");
        QTest::newRow("plain") << QByteArray(R"({"content":"[00:01]la","path":"/m/a.lrc"})")
                               << QStringLiteral("[00:01]la");
    }
    void storedLyricsReadBackAsReceived()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, content);
        // Decodes the raw bytes as a JSON response body, so whatever the decoder does to marks and
        // malformed bytes is part of what is tested.
        const HttpResponseData body = decodeResponseBody(answer, QStringLiteral("application/json"), HttpResponseType::json);
        // Has to come before the std::get below, which throws when the variant holds another type.
        QVERIFY(std::holds_alternative<QJsonValue>(body));
        const std::optional<OfflineCachedLyrics> lyrics = offlineLyricsFromAnswer(std::get<QJsonValue>(body));
        // QVERIFY leaves the test on failure, so the dereference below never meets an empty value.
        QVERIFY(lyrics);
        QCOMPARE(lyrics->content, content);
        // Compares the whole value, so path and encoding must survive the side file as well as the
        // content.
        QCOMPARE(readOfflineLyricsFile(lyrics->encode()), lyrics);
        // A side file another program saved with a mark before the JSON.
        QCOMPARE(readOfflineLyricsFile(QByteArray("\xEF\xBB\xBF") + lyrics->encode()), lyrics);
    }

    // An answer whose lyrics are nothing but a mark has no lyrics.
    void lyricsOfAMarkAloneAreNone()
    {
        // With the mark dropped nothing is left, and the result is no lyrics at all. This differs
        // from tryDecode, which turns an empty object into lyrics with empty content.
        QCOMPARE(offlineLyricsFromAnswer(QJsonObject{{QStringLiteral("content"), QStringLiteral("\uFEFF")}}),
                 std::nullopt);
    }

private:
    // Profile, address and identity are fixed, so two of these scopes differ by the user alone.
    // The identity is the one used in the first test, which lets the scope for bob be compared
    // with alice's there.
    static OfflineCacheScope offlineScopeWithUser(const QString& user)
    {
        return OfflineCacheScope(QStringLiteral("primary"), user, QStringLiteral("https://h.example.org"),
                                 QStringLiteral("server-1"));
    }
};

// The class has Q_OBJECT in a .cpp file, so the moc include below must stay after it; without it
// the class's meta-object code would be undefined at link time.
VELORUNE_TEST_CLASS(OfflineRecordsTest)

#include "offline_records_test.moc"
