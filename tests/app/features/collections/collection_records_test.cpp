// The collection records: the server's answer and the store's form read
// through one cleaning reader, the store's and the import call's forms
// written in their key order, outbox items read strictly, scopes and their
// storage keys; and the pending edits replayed on a snapshot.

#include "core/util/errors.h"
#include "features/auth/domain/auth_session.h"
#include "features/collections/domain/collection_records.h"
#include "features/collections/domain/collections_replay.h"
#include "support/test_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace velorune;

namespace {

// A text that does not parse gives an empty object instead of an error, because fromJson() then
// returns a null document. A typo in a test's JSON therefore looks like missing keys, and a row
// that expects an empty result would still pass.
QJsonObject recordsJson(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Only the address and the user name vary between sessions, and the token is the same for all, so
// any difference between two scopes built from them comes from those two values. Both go in
// unchanged, padding included, so that the trimming is left to the code under test.
AuthSession recordsSession(const QString& baseUrl, const QString& username)
{
    AuthSession session;
    session.baseUrl = baseUrl;
    session.username = username;
    session.token = QStringLiteral("token");
    return session;
}

// The playlist comes before the track here, while the item's own fields take the track first, so
// the two are swapped on the way in. Both are optional strings, so the compiler would not notice a
// mix-up. All items share one id and one time, which leaves the position in the list as the only
// order a replay can follow.
CollectionsOutboxItem outboxItem(CollectionsOutboxAction action, std::optional<QString> playlistId,
                                 std::optional<QString> trackId = std::nullopt,
                                 std::optional<QString> name = std::nullopt)
{
    return CollectionsOutboxItem{QStringLiteral("outbox_1"), action, Instant{}, trackId, playlistId, name};
}

// The snapshot's order is kept, so comparing with this list checks the position of the playlists
// as well as which ones are there.
QStringList playlistIds(const CollectionsSnapshot& snapshot)
{
    QStringList ids;
    for (const Playlist& playlist : snapshot.playlists)
        ids.append(playlist.id);
    return ids;
}

} // namespace

// Qt Test runs each private slot as a test and takes the rows for it from the slot of the same
// name ending in _data. The names given to QFETCH must match the column names there, which is
// checked only at run time.
class CollectionRecordsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void idListsAreCleaned_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("favorites");
        // Traced: " 7 " is trimmed to "7", the second "7" is a repeat, "" is blank, 9 is a number
        // and is not turned into text, and "8" stays, which leaves 7 and 8 in the order they were
        // first met.
        QTest::newRow("padded and repeated, blanks and numbers dropped")
            << QByteArray(R"({"favorite_track_ids":[" 7 ","7","",9,"8"]})") << QStringList{"7", "8"};
        // A null counts as an absent key, so the reader moves on to the other spelling.
        QTest::newRow("snake null: the camel list is read")
            << QByteArray(R"({"favorite_track_ids":null,"favoriteTrackIds":["c"]})") << QStringList{"c"};
        QTest::newRow("both lists: only the snake one")
            << QByteArray(R"({"favorite_track_ids":["s"],"favoriteTrackIds":["c"]})") << QStringList{"s"};
        // Only null or absence leads to the camel key. A value of the wrong kind is still the
        // chosen one, and it reads as an empty list.
        QTest::newRow("snake of the wrong kind hides the camel one")
            << QByteArray(R"({"favorite_track_ids":"s","favoriteTrackIds":["c"]})") << QStringList{};
        QTest::newRow("a map") << QByteArray(R"({"favoriteTrackIds":{"a":"b"}})") << QStringList{};
    }
    void idListsAreCleaned()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, favorites);
        QCOMPARE(CollectionsSnapshot::fromJson(recordsJson(json.constData())).favoriteTrackIds, favorites);
    }

    // A bad entry costs only itself: the list reader leaves it out and goes on, while reading the
    // same kind of entry directly through Playlist::fromJson throws.
    void playlistsAreReadOneByOne()
    {
        // Of the six entries two survive. The second has no name, the third is no object, the
        // fourth repeats the id p1 once the first is trimmed, and the last has a blank id. For p1
        // the snake list wins over "x" and " a " folds into "a"; for p3 the null snake list gives
        // way to the camel one.
        const CollectionsSnapshot snapshot = CollectionsSnapshot::fromJson(recordsJson(R"({"playlists":[
            {"id":" p1 ","name":" One ","track_ids":["a"," a ","b"],"trackIds":["x"]},
            {"id":"p2"},
            "not a map",
            {"id":"p1","name":"Duplicate"},
            {"id":"p3","name":"Three","track_ids":null,"trackIds":["c"]},
            {"id":"","name":"Blank id"}
        ]})"));
        QCOMPARE(playlistIds(snapshot), (QStringList{"p1", "p3"}));
        QCOMPARE(snapshot.playlists.at(0).name, QStringLiteral("One"));
        QCOMPARE(snapshot.playlists.at(0).trackIds, (QStringList{"a", "b"}));
        QCOMPARE(snapshot.playlists.at(1).trackIds, QStringList{"c"});
        // A name of spaces is blank after trimming and so refused, and on the next line a numeric
        // id is refused instead of being converted to "5".
        QVERIFY_THROWS_EXCEPTION(FormatError, Playlist::fromJson(recordsJson(R"({"id":"p","name":"  "})")));
        QVERIFY_THROWS_EXCEPTION(FormatError, Playlist::fromJson(recordsJson(R"({"id":5,"name":"n"})")));
        // A list of another kind is no playlist list.
        QVERIFY(CollectionsSnapshot::fromJson(recordsJson(R"({"playlists":{"id":"p"}})")).playlists.isEmpty());
    }

    void revisions_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<std::optional<qint64>>("revision");
        QTest::newRow("integer") << QByteArray(R"({"revision":42})") << std::optional<qint64>(42);
        // This is 2^53 + 1, the first whole number a double cannot hold. Read through a double it
        // would become 9007199254740992, so the row fails if the revision ever loses its integer
        // path.
        QTest::newRow("64-bit") << QByteArray(R"({"revision":9007199254740993})")
                                << std::optional<qint64>(9007199254740993LL);
        QTest::newRow("padded text") << QByteArray(R"({"revision":"  17 "})") << std::optional<qint64>(17);
        QTest::newRow("text with a letter") << QByteArray(R"({"revision":"17a"})") << std::optional<qint64>();
        // A fraction gives no revision at all; it is neither rounded nor cut to 1.
        QTest::newRow("fraction") << QByteArray(R"({"revision":1.5})") << std::optional<qint64>();
        QTest::newRow("boolean") << QByteArray(R"({"revision":true})") << std::optional<qint64>();
        QTest::newRow("only the one key") << QByteArray(R"({"rev":3})") << std::optional<qint64>();
    }
    void revisions()
    {
        QFETCH(QByteArray, json);
        QFETCH(std::optional<qint64>, revision);
        QCOMPARE(CollectionsSnapshot::fromJson(recordsJson(json.constData())).revision, revision);
    }

    void datesBecomeUtcWithMicroseconds_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written");
        // 12:30 at two hours ahead of UTC is 10:30 UTC, and all six fraction digits survive the
        // shift.
        QTest::newRow("offset, microseconds") << "2026-03-04T12:30:00.123456+02:00" << "2026-03-04T10:30:00.123456Z";
        // A space is accepted in place of the T, and half a second is written with three digits,
        // since there are no microseconds to show.
        QTest::newRow("padded, milliseconds") << "  2026-03-04 08:00:00.5Z " << "2026-03-04T08:00:00.500Z";
        QTest::newRow("no date") << "soon" << QString();
        QTest::newRow("blank") << "   " << QString();
    }
    // The same text goes in once under a snake key and once under a camel key, so the equality of
    // the two dates at the end shows that both spellings are read alike. A date that does not
    // parse leaves the field unset and its key unwritten, but the playlist itself is still
    // accepted.
    void datesBecomeUtcWithMicroseconds()
    {
        QFETCH(QString, text);
        QFETCH(QString, written);
        const Playlist playlist = Playlist::fromJson(
            QJsonObject{{"id", "p"}, {"name", "n"}, {"created_at", text}, {"updatedAt", text}});
        QCOMPARE(playlist.createdAt.has_value(), !written.isEmpty());
        const OrderedJsonObject json = playlist.toJson();
        QCOMPARE(json.contains(QStringLiteral("createdAt")), !written.isEmpty());
        if (!written.isEmpty()) {
            QCOMPARE(json.value(QStringLiteral("createdAt")).toCompactJson(), jsonStringLiteral(written));
            QCOMPARE(playlist.updatedAt, playlist.createdAt);
        }
    }

    // The comparisons are made on the bytes, so moving a key in either form breaks them even
    // though the JSON would mean the same.
    void formsKeepTheirKeyOrder()
    {
        CollectionsSnapshot snapshot;
        snapshot.revision = 3;
        snapshot.favoriteTrackIds = {"b", "a"};
        // The instant counts microseconds from the epoch: 1000001 is one second and one
        // microsecond, written as 00:00:01.000001. The missing update time must leave its key out
        // of both forms.
        Playlist playlist{"p", "Mix", {"x"}, Instant{1000001}, std::nullopt};
        snapshot.playlists = {playlist};
        QCOMPARE(snapshot.toJson().toCompactJson(),
                 QByteArray(R"({"revision":3,"favoriteTrackIds":["b","a"],"playlists":[{"id":"p","name":"Mix",)"
                            R"("trackIds":["x"],"createdAt":"1970-01-01T00:00:01.000001Z"}]})"));
        // The import form differs from the stored one in its snake keys; the revision, the order
        // of the keys and the order of the favourites stay the same.
        QCOMPARE(snapshot.toRemoteImportJson().toCompactJson(),
                 QByteArray(R"({"revision":3,"favorite_track_ids":["b","a"],"playlists":[{"id":"p","name":"Mix",)"
                            R"("track_ids":["x"],"created_at":"1970-01-01T00:00:01.000001Z"}]})"));
        // What the store writes it reads back the same.
        const QJsonObject stored = QJsonDocument::fromJson(snapshot.toJson().toCompactJson()).object();
        const CollectionsSnapshot back = CollectionsSnapshot::fromJson(stored);
        QCOMPARE(back.revision, snapshot.revision);
        QCOMPARE(back.favoriteTrackIds, snapshot.favoriteTrackIds);
        QCOMPARE(back.playlists, snapshot.playlists);
    }

    void copiesKeepRevisionAndDates()
    {
        const Playlist playlist{"p", "Mix", {}, Instant{5}, Instant{6}};
        // Only the fields named in the argument are replaced; the others, here the dates, come
        // from the source.
        const Playlist renamed = playlist.copyWith({.id = QStringLiteral("q"), .name = QStringLiteral("New")});
        QCOMPARE(renamed.createdAt, playlist.createdAt);
        QCOMPARE(renamed.updatedAt, playlist.updatedAt);
        CollectionsSnapshot snapshot;
        snapshot.revision = 9;
        QCOMPARE(snapshot.copyWith({.favoriteTrackIds = QStringList{"a"}}).revision, std::optional<qint64>(9));
        // A revision alone does not make a snapshot non-empty. The check also shows that the copy
        // made above left its source untouched.
        QVERIFY(snapshot.isEmpty());
        QVERIFY(!snapshot.copyWith({.favoriteTrackIds = QStringList{"a"}}).isEmpty());
    }

    void outboxItems_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("valid");
        // The padded id and track are trimmed, and the blank playlist name is read as no name,
        // which the test below then expects to be missing from the written form.
        QTest::newRow("complete")
            << QByteArray(R"({"id":" o1 ","action":"addTrackToPlaylist","createdAt":"2026-01-02T03:04:05.000006Z",)"
                          R"("trackId":" t ","playlistId":"p","playlistName":"  "})")
            << true;
        // The action is matched letter by letter, case included.
        QTest::newRow("action in another case")
            << QByteArray(R"({"id":"o1","action":"AddFavorite","createdAt":"2026-01-02T03:04:05Z"})") << false;
        // The longer text is what collectionsOutboxActionText() returns; it is not accepted as the
        // stored form of an action.
        QTest::newRow("the action's text form")
            << QByteArray(R"({"id":"o1","action":"CollectionsOutboxAction.addFavorite","createdAt":"2026-01-02"})")
            << false;
        QTest::newRow("time that does not parse")
            << QByteArray(R"({"id":"o1","action":"addFavorite","createdAt":"yesterday"})") << false;
        // Playlist dates are trimmed before parsing, but the time of an outbox item is not, so one
        // leading space is enough to refuse the item.
        QTest::newRow("padded time (not trimmed)")
            << QByteArray(R"({"id":"o1","action":"addFavorite","createdAt":" 2026-01-02T03:04:05Z"})") << false;
        QTest::newRow("blank id") << QByteArray(R"({"id":" ","action":"addFavorite","createdAt":"2026-01-02"})")
                                  << false;
    }
    void outboxItems()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, valid);
        if (!valid) {
            // The exception is caught by hand because its message is checked too: every reason for
            // refusal gives the same text.
            try {
                CollectionsOutboxItem::fromJson(recordsJson(json.constData()));
                QFAIL("the item was accepted");
            } catch (const FormatError& error) {
                QCOMPARE(error.message(), QStringLiteral("Invalid collections outbox item."));
            }
            // The checks further down hold the values of the one valid row, so a refused row has
            // to stop here.
            return;
        }
        const CollectionsOutboxItem item = CollectionsOutboxItem::fromJson(recordsJson(json.constData()));
        QCOMPARE(item.id, QStringLiteral("o1"));
        QCOMPARE(item.trackId, std::optional<QString>(QStringLiteral("t")));
        QCOMPARE(item.playlistName, std::optional<QString>());
        QCOMPARE(item.toJson().toCompactJson(),
                 QByteArray(R"({"id":"o1","action":"addTrackToPlaylist","createdAt":"2026-01-02T03:04:05.000006Z",)"
                            R"("trackId":"t","playlistId":"p"})"));
        QCOMPARE(collectionsOutboxActionText(item.action), QStringLiteral("CollectionsOutboxAction.addTrackToPlaylist"));
    }

    // A creation sent once keeps, across restarts, when it went out and
    // which playlists of its name were there before it.
    void aSentCreationKeepsWhatItFound()
    {
        const CollectionsOutboxItem item = CollectionsOutboxItem::fromJson(recordsJson(
            R"({"id":"o1","action":"createPlaylist","createdAt":"2026-01-02T03:04:05Z","playlistId":"p",)"
            R"("playlistName":"Gym","sentAt":"2026-01-02T03:04:06Z","namesakesBefore":[" pl-1 ",3,"","pl-2"]})"));
        // The list goes through the same cleaning as the track ids: " pl-1 " is trimmed, and the
        // number and the blank are dropped.
        QCOMPARE(item.namesakesBefore, (QStringList{"pl-1", "pl-2"}));
        QVERIFY(item.sentAt);
        QCOMPARE(CollectionsOutboxItem::fromJson(recordsJson(item.toJson().toCompactJson().constData())), item);
        CollectionsOutboxItem none = item;
        // An empty list leaves its key out of the written item instead of appearing as an empty
        // array.
        none.namesakesBefore.clear();
        QVERIFY(!none.toJson().toCompactJson().contains("namesakesBefore"));
    }

    // A scope compares the trimmed address and the user name exactly, while the storage key
    // ignores the case of the address but not that of the name. Two unequal scopes can therefore
    // share one stored entry.
    void scopesAndStorageKeys()
    {
        const CollectionsScope lower = CollectionsScope::fromSession(recordsSession(" http://Host:1 ", "Ann"));
        const CollectionsScope otherCase = CollectionsScope::fromSession(recordsSession("http://host:1", "Ann"));
        const CollectionsScope otherUser = CollectionsScope::fromSession(recordsSession("http://host:1", "ann"));
        QCOMPARE(lower.serverKey, QStringLiteral("http://Host:1"));
        QVERIFY(lower.isRemote);
        // URLs differing in case: different scopes, one stored entry.
        QVERIFY(lower != otherCase);
        QCOMPARE(lower.storageKey(), otherCase.storageKey());
        // User names differing in case: different scopes and entries.
        QVERIFY(otherCase != otherUser);
        QVERIFY(otherCase.storageKey() != otherUser.storageKey());
        QCOMPARE(otherCase.storageKey(), QStringLiteral("aHR0cDovL2hvc3Q6MQBBbm4"));
        QCOMPARE(CollectionsScope::signedOut().storageKey(), QStringLiteral("local"));
        // Base64 padding depends on the length modulo three, so five lengths in a row meet every
        // case. The key must come out without padding or a plus sign in each.
        for (int length = 1; length < 6; ++length) {
            const QString key =
                CollectionsScope::fromSession(recordsSession("http://h", QString(length, QLatin1Char('u')))).storageKey();
            QVERIFY2(!key.contains(QLatin1Char('=')) && !key.contains(QLatin1Char('+')), qPrintable(key));
        }
        // Equal scopes must hash alike to work as hash keys; here one address was padded and the
        // other was not.
        QCOMPARE(qHash(lower), qHash(CollectionsScope::fromSession(recordsSession("http://Host:1", "Ann"))));
        // An address or a name that is blank after trimming is refused, so a session lacking
        // either cannot end up with a scope of its own.
        QVERIFY_THROWS_EXCEPTION(ArgumentError, CollectionsScope::fromSession(recordsSession("  ", "Ann")));
        QVERIFY_THROWS_EXCEPTION(ArgumentError, CollectionsScope::fromSession(recordsSession("http://h", " ")));
    }

    // The outbox replayed over the server's snapshot, in order.
    void replayAppliesEachEdit()
    {
        CollectionsSnapshot server;
        server.revision = 4;
        server.favoriteTrackIds = {"f1", "f2"};
        // The track "a" is there twice on purpose, to show that one removal takes out every
        // occurrence: a, b, a becomes b.
        server.playlists = {Playlist{"p", "Old", {"a", "b", "a"}, {}, {}}, Playlist{"q", "Q", {}, {}, {}}};
        // Order matters: "new" has to be created before tracks can be added to it. Adding f1 again
        // changes nothing, and the second "t" is not added either. Creating "p", whose id already
        // exists, neither adds a second playlist nor clears its tracks.
        const QList<CollectionsOutboxItem> outbox{
            outboxItem(CollectionsOutboxAction::addFavorite, std::nullopt, QStringLiteral("f3")),
            outboxItem(CollectionsOutboxAction::addFavorite, std::nullopt, QStringLiteral("f1")),
            outboxItem(CollectionsOutboxAction::removeFavorite, std::nullopt, QStringLiteral("f2")),
            outboxItem(CollectionsOutboxAction::createPlaylist, QStringLiteral("new"), std::nullopt, QStringLiteral("N")),
            outboxItem(CollectionsOutboxAction::createPlaylist, QStringLiteral("p"), std::nullopt, QStringLiteral("X")),
            outboxItem(CollectionsOutboxAction::renamePlaylist, QStringLiteral("p"), std::nullopt, QStringLiteral("New")),
            outboxItem(CollectionsOutboxAction::removeTrackFromPlaylist, QStringLiteral("p"), QStringLiteral("a")),
            outboxItem(CollectionsOutboxAction::addTrackToPlaylist, QStringLiteral("new"), QStringLiteral("t")),
            outboxItem(CollectionsOutboxAction::addTrackToPlaylist, QStringLiteral("new"), QStringLiteral("t")),
            outboxItem(CollectionsOutboxAction::deletePlaylist, QStringLiteral("q")),
        };
        const CollectionsSnapshot shown = applyOutbox(server, outbox);
        // The replay changes only what is shown; the revision stays the one the server gave.
        QCOMPARE(shown.revision, std::optional<qint64>(4));
        QCOMPARE(shown.favoriteTrackIds, (QStringList{"f1", "f3"}));
        QCOMPARE(playlistIds(shown), (QStringList{"p", "new"}));
        QCOMPARE(shown.playlists.at(0).name, QStringLiteral("New"));
        QCOMPARE(shown.playlists.at(0).trackIds, QStringList{"b"});
        QCOMPARE(shown.playlists.at(1).trackIds, QStringList{"t"});
    }

    void replayRefusesItemsLackingTheirFields_data()
    {
        QTest::addColumn<CollectionsOutboxItem>("item");
        QTest::addColumn<bool>("fails");
        QTest::newRow("favourite without track")
            << outboxItem(CollectionsOutboxAction::addFavorite, std::nullopt) << true;
        QTest::newRow("deletion without playlist")
            << outboxItem(CollectionsOutboxAction::deletePlaylist, std::nullopt) << true;
        // The playlist id is present here, so it is the missing name alone that makes the replay
        // throw.
        QTest::newRow("creation without name") << outboxItem(CollectionsOutboxAction::createPlaylist, QStringLiteral("x"))
                                               << true;
        // With no such playlist the edit is passed over, and the missing track is not held against
        // it.
        QTest::newRow("addition to an unknown playlist, no track")
            << outboxItem(CollectionsOutboxAction::addTrackToPlaylist, QStringLiteral("none")) << false;
    }
    void replayRefusesItemsLackingTheirFields()
    {
        QFETCH(CollectionsOutboxItem, item);
        QFETCH(bool, fails);
        bool failed = false;
        try {
            // The snapshot is empty, so the deletion without a playlist id fails for its missing
            // field and not for anything found in the data.
            applyOutbox(CollectionsSnapshot{}, {item});
        } catch (const FormatError& error) {
            failed = true;
            QCOMPARE(error.message(), QStringLiteral("Invalid collections outbox item."));
        }
        QCOMPARE(failed, fails);
    }

    void serverIdsMapBackToLocalOnes()
    {
        CollectionsSnapshot server;
        server.revision = 2;
        server.favoriteTrackIds = {"f"};
        server.playlists = {Playlist{"s1", "A", {"t"}, Instant{7}, {}}, Playlist{"s2", "B", {}, {}, {}},
                            Playlist{"other", "C", {}, {}, {}}};
        // The pairs run from local id to server id. Mapping a snapshot reads them backwards, so s2
        // has two candidates, and a server id without a pair, such as "other", keeps its own name.
        const PlaylistIdMappings mappings{{"local_a", "s1"}, {"local_b", "s2"}, {"local_c", "s2"}};
        const CollectionsSnapshot mapped = mapRemotePlaylistIds(server, mappings);
        // Two local ids on one server id: the later one wins.
        QCOMPARE(playlistIds(mapped), (QStringList{"local_a", "local_c", "other"}));
        QCOMPARE(mapped.playlists.at(0).createdAt, server.playlists.at(0).createdAt);
        QCOMPARE(mapped.playlists.at(0).trackIds, QStringList{"t"});
        QCOMPARE(mapped.revision, server.revision);
        // This is the forward direction, from local to server. An id without a pair comes back
        // unchanged, so ids that are already the server's can be passed in too.
        QCOMPARE(remotePlaylistId(mappings, QStringLiteral("local_a")), QStringLiteral("s1"));
        QCOMPARE(remotePlaylistId(mappings, QStringLiteral("s9")), QStringLiteral("s9"));
    }
};

// The class has Q_OBJECT inside a .cpp file, so the .moc file included below must stay, or its
// meta-object code would be missing at link time.
VELORUNE_TEST_CLASS(CollectionRecordsTest)

#include "collection_records_test.moc"
