// The collections store over in-memory preferences: the one-time take-over
// of the signed-out data (also when a write fails at any of its steps), a
// second account starting empty, damaged entries, what the signed-out scope
// keeps, and new playlist ids.

#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/util/errors.h"
#include "features/auth/domain/auth_session.h"
#include "features/collections/data/collections_repository.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

using namespace velorune;
using testing::awaitTask;

namespace {

const QString kStoreServer = QStringLiteral("http://music.test:8080");
const QString kLegacyPlaylists = QStringLiteral(R"([{"id":"p1","name":"Road","trackIds":["a","b"]}])");

// Only the base URL and the user name are set, and the URL is the same for both accounts, so ann
// and bob differ by name alone.
CollectionsScope storeScope(const QString& username)
{
    AuthSession session;
    session.baseUrl = kStoreServer;
    session.username = username;
    return CollectionsScope::fromSession(session);
}

// Rebuilds the key an account's entry is stored under, so that a test can seed damaged text there
// or find the entry in the raw preferences. It has to stay in step with the store: under another
// key, seeded entries would not be found.
QString entryKey(const QString& username)
{
    return CollectionsStorageKeys::cachePrefix + storeScope(username).storageKey();
}

// The favourites are untidy on purpose: " f1 " needs trimming, the second "f1" is then a duplicate
// and "" is dropped, so the four stored values read as f1, f2.
PreferenceMap signedOutData()
{
    PreferenceMap values;
    values.insert(CollectionsStorageKeys::legacyFavorites, QStringList{" f1 ", "f2", "f1", ""});
    values.insert(CollectionsStorageKeys::legacyPlaylists, kLegacyPlaylists);
    return values;
}

// Members are initialised in the order they are declared, so preferences has to stand before
// store, which is built from it. Both use the same preferences object, which lets a test look at
// or change the raw values beneath the store.
struct StoreUnderTest {
    explicit StoreUnderTest(PreferenceMap seed = {})
        : preferences(InMemorySharedPreferences::create(std::move(seed)))
        , store(std::make_shared<SharedPreferencesCollectionsRepository>(preferences))
    {
    }

    // Blocks until the task has ended. A failure inside the task comes out of this call as an
    // exception, which the tests of failing loads rely on.
    CollectionsCache load(const CollectionsScope& scope) { return awaitTask(store->load(scope)); }
    void save(const CollectionsScope& scope, const CollectionsCache& cache) { awaitTask(store->save(scope, cache)); }

    std::shared_ptr<InMemorySharedPreferences> preferences;
    std::shared_ptr<SharedPreferencesCollectionsRepository> store;
};

} // namespace

class CollectionsStoreTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The take-over is a side effect of the first load() by an account while no owner is recorded;
    // there is no separate call for it.
    void firstAccountTakesTheSignedOutDataOver()
    {
        StoreUnderTest s(signedOutData());
        const CollectionsCache cache = s.load(storeScope("ann"));
        QCOMPARE(cache.snapshot.favoriteTrackIds, (QStringList{"f1", "f2"}));
        QCOMPARE(cache.snapshot.playlists.size(), 1);
        // Taken over is not yet imported: the flag stays false and the data waits in
        // legacyImportSnapshot until a synchronisation has sent it to the server.
        QVERIFY(!cache.legacyImported);
        QVERIFY(cache.legacyImportSnapshot);
        QCOMPARE(cache.legacyImportSnapshot->favoriteTrackIds, cache.snapshot.favoriteTrackIds);
        QVERIFY(!s.preferences->containsKey(CollectionsStorageKeys::legacyFavorites));
        QVERIFY(!s.preferences->containsKey(CollectionsStorageKeys::legacyPlaylists));
        QCOMPARE(s.preferences->getString(CollectionsStorageKeys::legacyOwner), storeScope("ann").storageKey());
        // The entry is written first, the signed-out keys removed last.
        QCOMPARE(s.preferences->persistedKeys(),
                 (QStringList{entryKey("ann"), CollectionsStorageKeys::legacyOwner,
                              CollectionsStorageKeys::legacyFavorites, CollectionsStorageKeys::legacyPlaylists}));
        // Loaded again: the stored entry, unchanged.
        const CollectionsCache again = s.load(storeScope("ann"));
        QVERIFY(!again.legacyImported);
        QCOMPARE(again.snapshot.playlists, cache.snapshot.playlists);
    }

    void laterAccountsStartEmpty()
    {
        StoreUnderTest s(signedOutData());
        s.load(storeScope("ann"));
        // The signed-out user stores new data meanwhile; nobody takes it over.
        CollectionsCache signedOut;
        // Signed-out saves go to the same two legacy keys the take-over reads, so at this point
        // the recorded owner is what keeps this data from bob.
        signedOut.snapshot.favoriteTrackIds = {"later"};
        s.save(CollectionsScope::signedOut(), signedOut);
        const CollectionsCache bob = s.load(storeScope("bob"));
        QVERIFY(bob.snapshot.isEmpty());
        QVERIFY(bob.legacyImported);
        QVERIFY(!bob.legacyImportSnapshot);
        QCOMPARE(s.load(CollectionsScope::signedOut()).snapshot.favoriteTrackIds, QStringList{"later"});
        QCOMPARE(s.preferences->getString(CollectionsStorageKeys::legacyOwner), storeScope("ann").storageKey());
    }

    // The first account becomes owner even with nothing to take. Without that, favourites saved
    // signed out afterwards would go to the next account that loads, here bob.
    void emptySignedOutDataStillSetsTheOwner()
    {
        StoreUnderTest s;
        const CollectionsCache cache = s.load(storeScope("ann"));
        QVERIFY(cache.legacyImported);
        QVERIFY(!cache.legacyImportSnapshot);
        QCOMPARE(s.preferences->getString(CollectionsStorageKeys::legacyOwner), storeScope("ann").storageKey());
        CollectionsCache signedOut;
        signedOut.snapshot.favoriteTrackIds = {"later"};
        s.save(CollectionsScope::signedOut(), signedOut);
        QVERIFY(s.load(storeScope("bob")).snapshot.isEmpty());
    }

    void damagedEntriesAreBuiltAgain_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("not JSON") << "{\"snapshot\":";
        QTest::newRow("an array") << "[1,2]";
        QTest::newRow("blank") << "   ";
    }
    void damagedEntriesAreBuiltAgain()
    {
        QFETCH(QString, stored);
        PreferenceMap seed = signedOutData();
        seed.insert(entryKey("ann"), stored);
        StoreUnderTest s(seed);
        // No owner yet: the rebuilt entry takes the signed-out data over.
        const CollectionsCache cache = s.load(storeScope("ann"));
        QCOMPARE(cache.snapshot.favoriteTrackIds, (QStringList{"f1", "f2"}));
        // Looks at the stored text itself: the load must have replaced the damaged entry, not just
        // returned a good cache from memory.
        QVERIFY(CollectionsCache::fromStoredText(s.preferences->getString(entryKey("ann")).value_or(QString())));
    }

    void storedCachesAreReadTolerantly()
    {
        // Of the four outbox elements two are read: o2 has an unknown action and 7 is no object.
        // Of the five mappings l2 has an empty target, l3 a number and one a blank key, so l1 and
        // l5 remain, with " s5 " trimmed. The revision is text here and still reads as the number
        // 5.
        const QString stored = QStringLiteral(
            R"({"snapshot":{"revision":"5","favoriteTrackIds":["a"]},"outbox":[)"
            R"({"id":"o1","action":"addFavorite","createdAt":"2026-01-01T00:00:00Z","trackId":"a"},)"
            R"({"id":"o2","action":"bogus","createdAt":"2026-01-01T00:00:00Z"},7,)"
            R"({"id":"o3","action":"deletePlaylist","createdAt":"2026-01-01T00:00:00.000001Z","playlistId":"p"}],)"
            R"("playlistIdMappings":{"l1":"s1","l2":"","l3":7," ":"s4","l5":" s5 "}})");
        StoreUnderTest s({{entryKey("ann"), stored}});
        const CollectionsCache cache = s.load(storeScope("ann"));
        QCOMPARE(cache.snapshot.revision, std::optional<qint64>(5));
        QCOMPARE(cache.outbox.size(), 2);
        QCOMPARE(cache.outbox.at(1).id, QStringLiteral("o3"));
        // Without the key the data counts as imported.
        QVERIFY(cache.legacyImported);
        QCOMPARE(cache.playlistIdMappings, (PlaylistIdMappings{{"l1", "s1"}, {"l5", "s5"}}));
        // The stored form reads back the same.
        const std::optional<CollectionsCache> back =
            CollectionsCache::fromStoredText(QString::fromUtf8(cache.toJson().toCompactJson()));
        QVERIFY(back);
        QCOMPARE(back->outbox, cache.outbox);
        QCOMPARE(back->playlistIdMappings, cache.playlistIdMappings);
        QCOMPARE(back->snapshot.revision, cache.snapshot.revision);
    }

    // Loads read what the preferences hold now, also when another writer
    // changed it behind the store's back.
    void loadsFollowTheStoredText()
    {
        StoreUnderTest s;
        CollectionsCache cache = s.load(storeScope("ann"));
        cache.snapshot.favoriteTrackIds = {"a"};
        s.save(storeScope("ann"), cache);
        QCOMPARE(s.load(storeScope("ann")).snapshot.favoriteTrackIds, QStringList{"a"});
        QCOMPARE(s.load(storeScope("ann")).snapshot.favoriteTrackIds, QStringList{"a"});

        PreferenceMap changed = s.preferences->storedValues();
        // One entry is replaced in a copy of the whole map, so the owner entry written by the
        // first load stays and the next load is a plain read, not a take-over.
        changed.insert(entryKey("ann"), QStringLiteral(R"({"snapshot":{"favoriteTrackIds":["b"]},"outbox":[]})"));
        s.preferences->setStoredValues(changed);
        awaitTask(s.preferences->reload());
        QCOMPARE(s.load(storeScope("ann")).snapshot.favoriteTrackIds, QStringList{"b"});
    }

    void signedOutScopeKeepsOnlyItsSnapshot()
    {
        StoreUnderTest s;
        CollectionsCache cache;
        cache.snapshot.favoriteTrackIds = {"a"};
        cache.snapshot.playlists = {Playlist{"p", "Mix", {"x"}, {}, {}}};
        // The outbox item, the cleared flag and the mapping are there to be dropped: the
        // signed-out scope has keys for favourites and playlists only.
        cache.outbox = {CollectionsOutboxItem{"o", CollectionsOutboxAction::addFavorite, Instant{}, QStringLiteral("a"),
                                              std::nullopt, std::nullopt}};
        cache.legacyImported = false;
        cache.playlistIdMappings = {{"p", "s"}};
        s.save(CollectionsScope::signedOut(), cache);
        QCOMPARE(s.preferences->getKeys(),
                 (QStringList{CollectionsStorageKeys::legacyFavorites, CollectionsStorageKeys::legacyPlaylists}));
        QCOMPARE(s.preferences->getString(CollectionsStorageKeys::legacyPlaylists),
                 QStringLiteral(R"([{"id":"p","name":"Mix","trackIds":["x"]}])"));
        const CollectionsCache back = s.load(CollectionsScope::signedOut());
        QVERIFY(back.outbox.isEmpty());
        QVERIFY(back.playlistIdMappings.isEmpty());
        QVERIFY(back.legacyImported);
        QCOMPARE(back.snapshot.playlists, cache.snapshot.playlists);
    }

    // Playlists are kept as one JSON text, favourites as a string list. Text that does not parse
    // and a value of another type are therefore different kinds of damage, and end differently.
    void legacyKeysOfTheWrongKind()
    {
        // Damaged playlist text reads as no playlists ...
        StoreUnderTest damaged({{CollectionsStorageKeys::legacyPlaylists, QStringLiteral("[{")}});
        QVERIFY(damaged.load(CollectionsScope::signedOut()).snapshot.isEmpty());
        // ... while a favourites value of another kind is the store's failure.
        StoreUnderTest wrong({{CollectionsStorageKeys::legacyFavorites, QStringLiteral("f1")}});
        QVERIFY_THROWS_EXCEPTION(TypeError, wrong.load(CollectionsScope::signedOut()));
    }

    // Whatever step of the take-over fails, the signed-out data is still
    // under its keys or in the account's entry, waiting to be imported.
    void interruptedTakeOverLosesNothing_data()
    {
        // The rows follow the order of the writes: entry, owner, favourites' removal, playlists'
        // removal. The two flags say which of the first two are in the preferences once the given
        // write has failed.
        QTest::addColumn<QString>("failingKey");
        QTest::addColumn<bool>("entryWritten");
        QTest::addColumn<bool>("ownerSet");
        QTest::newRow("the account's entry") << entryKey("ann") << false << false;
        QTest::newRow("the owner") << CollectionsStorageKeys::legacyOwner << true << false;
        QTest::newRow("the favourites' removal") << CollectionsStorageKeys::legacyFavorites << true << true;
        QTest::newRow("the playlists' removal") << CollectionsStorageKeys::legacyPlaylists << true << true;
    }
    void interruptedTakeOverLosesNothing()
    {
        QFETCH(QString, failingKey);
        QFETCH(bool, entryWritten);
        QFETCH(bool, ownerSet);
        StoreUnderTest s(signedOutData());
        // The failure covers removals as well as writes: the last two rows fail when their key is
        // removed.
        s.preferences->failWritesTo(failingKey);
        QVERIFY_THROWS_EXCEPTION(std::exception, s.load(storeScope("ann")));

        const PreferenceMap stored = s.preferences->storedValues();
        QCOMPARE(stored.contains(entryKey("ann")), entryWritten);
        QCOMPARE(stored.contains(CollectionsStorageKeys::legacyOwner), ownerSet);
        std::optional<CollectionsCache> entry;
        if (entryWritten) {
            // std::get throws when the value is of another kind or absent. A missing entry has
            // already ended the test at the comparison with entryWritten, so there is one to read
            // here.
            entry = CollectionsCache::fromStoredText(std::get<QString>(stored.value(entryKey("ann"))));
            QVERIFY(entry && entry->legacyImportSnapshot && !entry->legacyImported);
        }
        // One place is enough: a key may be gone only once the entry holds the import snapshot.
        const auto kept = [&](const QString& key) {
            return stored.contains(key) || (entry && entry->legacyImportSnapshot);
        };
        QVERIFY(kept(CollectionsStorageKeys::legacyFavorites));
        QVERIFY(kept(CollectionsStorageKeys::legacyPlaylists));
        if (entry) {
            QCOMPARE(entry->legacyImportSnapshot->favoriteTrackIds, (QStringList{"f1", "f2"}));
            QCOMPARE(entry->legacyImportSnapshot->playlists.size(), 1);
        }
        // Before the owner is set, the signed-out data stays as it was.
        if (!ownerSet) {
            QCOMPARE(std::get<QString>(stored.value(CollectionsStorageKeys::legacyPlaylists)), kLegacyPlaylists);
            // Runs with the failure still set, so reading the signed-out data must not need a
            // write to the failing key.
            QCOMPARE(s.load(CollectionsScope::signedOut()).snapshot.favoriteTrackIds, (QStringList{"f1", "f2"}));
        }

        // The next load without failures gives the account the data.
        s.preferences->clearFailures();
        // Without an entry the take-over starts again from the signed-out keys; with one, the data
        // is already in it. Both ways end in the same cache, still waiting for its import.
        const CollectionsCache next = s.load(storeScope("ann"));
        QCOMPARE(next.snapshot.favoriteTrackIds, (QStringList{"f1", "f2"}));
        QVERIFY(!next.legacyImported);
    }

    void newPlaylistIds()
    {
        StoreUnderTest s;
        // Two parts follow the prefix: at least 16 decimal digits and a base-36 number of up to
        // seven digits. A 32-bit value can need seven, since 36^6 = 2176782336 is below 2^32 =
        // 4294967296.
        const QRegularExpression form(QStringLiteral("^playlist_(\\d{16,})_([0-9a-z]{1,7})$"));
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i) {
            const QString id = s.store->createPlaylistId();
            const QRegularExpressionMatch match = form.match(id);
            QVERIFY2(match.hasMatch(), qPrintable(id));
            // The pattern alone would let "zzzzzzz" through, which is 78364164095; the largest
            // value allowed here is 4294967295, or "1z141z3".
            QVERIFY(match.captured(2).toULongLong(nullptr, 36) <= 0xffffffffULL);
            seen.insert(id);
        }
        QCOMPARE(seen.size(), 200);
    }

    void requiredValues()
    {
        // Trimming covers Unicode spaces too: U+3000 is the ideographic space. The second argument
        // names the value in the error message.
        QCOMPARE(requireCollectionsValue(QStringLiteral(" \u3000x\t"), QStringLiteral("trackId")), QStringLiteral("x"));
        try {
            requireCollectionsValue(QStringLiteral("  "), QStringLiteral("trackId"));
            QFAIL("a blank value passed");
        } catch (const ArgumentError& error) {
            QVERIFY(error.message().contains(QStringLiteral("(trackId)")));
            QVERIFY(error.message().contains(QStringLiteral("Must not be empty.")));
        }
    }
};

VELORUNE_TEST_CLASS(CollectionsStoreTest)

#include "collections_store_test.moc"
