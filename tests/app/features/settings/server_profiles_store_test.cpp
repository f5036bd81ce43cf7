// Saved server profiles: what is captured from the stored configuration and
// session, where the list puts it, how unreadable lists and entries are
// handled, and that secrets reach the secure storage only.

#include "core/config/server_config_keys.h"
#include "core/config/server_url.h"
#include "core/platform/storage/in_memory_secure_storage.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/platform/storage/storage_error.h"
#include "features/auth/data/auth_session_store.h"
#include "features/settings/data/server_profiles_store.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using Keys = velorune::ServerConfigKeys;

// Checks the profile store through what it leaves behind: the list text in the preferences and the
// per-profile secrets in the secure storage. Each test seeds a ProfilesFixture, lets the store
// take a snapshot or remove secrets, and compares the whole list as text with one built by
// profileText and listText. Both storages live in memory and are shared by the session store and
// the profile store, so a session written through one is seen by the other. The declaration itself
// lets a PreferenceMap serve as a column of test data.
Q_DECLARE_METATYPE(velorune::PreferenceMap)

namespace {

const QString kListKey = ServerProfilesStore::profilesKey;

// A stored profile without secrets, as the list holds it.
QString profileText(const QString& id, const QString& internal, const QString& external = {},
                    const QString& username = {}, const QString& validatedAt = {})
{
    // An empty value becomes a JSON null, so leaving out an argument means that the profile has no
    // such value. Nothing is escaped, so callers must pass text without quotes or backslashes.
    const auto text = [](const QString& value) {
        return value.isEmpty() ? QStringLiteral("null") : QLatin1Char('"') + value + QLatin1Char('"');
    };
    // The lists are compared as text, so the order of the members and the missing blanks are part
    // of what the tests expect. Both secret members are fixed at null: a profile written with a
    // secret inside would not match.
    return QStringLiteral("{\"id\":%1,\"internalBaseUrl\":%2,\"externalBaseUrl\":%3,\"token\":null,"
                          "\"username\":%4,\"offlineCredential\":null,\"lastOnlineValidatedAt\":%5}")
        .arg(text(id), text(internal), text(external), text(username), text(validatedAt));
}

QString listText(const QStringList& profiles)
{
    return QLatin1Char('[') + profiles.join(QLatin1Char(',')) + QLatin1Char(']');
}

struct ProfilesFixture {
    // The session store is built over the same two storages that the profile store gets. The
    // initialisers follow the order in which the members are declared, and that order matters
    // because the later ones use the earlier ones.
    explicit ProfilesFixture(PreferenceMap seed = {}, QHash<QString, QString> secrets = {})
        : preferences(InMemorySharedPreferences::create(std::move(seed)))
        , secureStorage(std::make_shared<InMemorySecureStorage>(std::move(secrets)))
        , sessions(SharedPreferencesAuthSessionStore::create(preferences, secureStorage))
        , store(preferences, secureStorage, sessions)
    {
    }

    void snapshot() { awaitTask(store.snapshotActive()); }

    // The marker tells a key that was never written from one that holds an empty text.
    QString list() const { return preferences->getString(kListKey).value_or(QStringLiteral("<absent>")); }

    // Gives nothing only when no entry is stored for the profile. An entry that is not a JSON
    // object comes back as an empty object, so the presence of the result and its content have to
    // be checked separately.
    std::optional<QJsonObject> secretOf(const QString& id)
    {
        const auto text = awaitTask(secureStorage->read(ServerProfilesStore::secretKey(id)));
        if (!text)
            return std::nullopt;
        return QJsonDocument::fromJson(text->toUtf8()).object();
    }

    // Keep this order when adding members: C++ initialises them as declared, and sessions and
    // store need the two storages to exist already.
    std::shared_ptr<InMemorySharedPreferences> preferences;
    std::shared_ptr<InMemorySecureStorage> secureStorage;
    std::shared_ptr<SharedPreferencesAuthSessionStore> sessions;
    ServerProfilesStore store;
};

// Both addresses are already in the form the store writes. Rows that spell them with capitals,
// blanks or a closing slash expect exactly these texts back.
const QString kLan = QStringLiteral("http://192.168.1.5:8080");
const QString kPublic = QStringLiteral("https://music.example.com");

} // namespace

class ServerProfilesStoreTest : public QObject {
    Q_OBJECT

private slots:
    void capturesTheStoredServer_data()
    {
        QTest::addColumn<PreferenceMap>("seed");
        QTest::addColumn<QString>("expectedList"); // "<absent>": nothing written

        // Holds a profile that the next snapshot must not touch, since a configuration without an
        // address gives nothing to capture.
        const QString existing = listText({profileText(QStringLiteral("kept"), kLan)});
        QTest::newRow("no address: nothing written")
            << PreferenceMap{{Keys::identity, QStringLiteral("id-1")}} << "<absent>";
        // An external address made of blanks counts as none, and the list stays as it was instead
        // of being replaced by an empty one.
        QTest::newRow("no address: an existing list is left alone")
            << PreferenceMap{{kListKey, existing}, {Keys::externalBaseUrl, QStringLiteral("  ")}} << existing;
        // An address with an unsuitable scheme is treated like a missing one, so with no external
        // address either, not even an empty list is written.
        QTest::newRow("a rejected internal address and no external one")
            << PreferenceMap{{Keys::internalBaseUrl, QStringLiteral("ftp://nas")}} << "<absent>";
        // With no stored identity the id is derived from the addresses. Only the external one
        // exists here, so it alone goes into the derivation, after its closing slash is gone.
        QTest::newRow("only an external address: id from it alone")
            << PreferenceMap{{Keys::externalBaseUrl, kPublic + QStringLiteral("/")}}
            << listText({profileText(serverIdentityForUrls({kPublic}), {}, kPublic)});
        // The base key is cleaned like the others, with blanks trimmed, the scheme in lower case
        // and the closing slash removed, before it serves both as the internal address and as the
        // first part of the derived id.
        QTest::newRow("the base key stands in for a missing internal key")
            << PreferenceMap{{Keys::baseUrl, QStringLiteral(" HTTP://192.168.1.5:8080/ ")},
                             {Keys::externalBaseUrl, kPublic}}
            << listText({profileText(serverIdentityForUrls({kLan, kPublic}), kLan, kPublic)});
        QTest::newRow("the stored identity, trimmed")
            << PreferenceMap{{Keys::internalBaseUrl, kLan}, {Keys::identity, QStringLiteral(" server-1 ")}}
            << listText({profileText(QStringLiteral("server-1"), kLan)});
        // The validation time is passed through as text without being parsed, so even a value that
        // is no date arrives unchanged.
        QTest::newRow("a blank user name is none; the validation time is copied")
            << PreferenceMap{{Keys::internalBaseUrl, kLan},
                             {Keys::identity, QStringLiteral("server-1")},
                             {QStringLiteral("auth_session_username"), QStringLiteral("  ")},
                             {QStringLiteral("auth_session_last_online_validated_at"), QStringLiteral("not a date")}}
            << listText({profileText(QStringLiteral("server-1"), kLan, {}, {}, QStringLiteral("not a date"))});
    }

    void capturesTheStoredServer()
    {
        QFETCH(PreferenceMap, seed);
        QFETCH(QString, expectedList);

        ProfilesFixture f(seed);
        // The store reads the seeded preferences when the snapshot is taken, so the complete seed
        // has to be in place before this call.
        f.snapshot();
        QCOMPARE(f.list(), expectedList);
    }

    void theSessionSecretsGoToTheSecureStorageOnly()
    {
        ProfilesFixture f({{Keys::internalBaseUrl, kLan}, {Keys::identity, QStringLiteral("server-1")}});
        // Both secret values contain the word searched for at the end of the test, and no other
        // value does. Keep that if you change them, or the search proves nothing.
        const AuthSession session{
            .token = QStringLiteral("session-secret"),
            .username = QStringLiteral("Alice"),
            .baseUrl = kLan,
            .serverScopeId = QStringLiteral("server-1"),
            .offlineCredential = QStringLiteral("offline-secret"),
            .lastOnlineValidatedAt = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC),
        };
        // The session must be written before the snapshot, which takes the user name, the secrets
        // and the validation time from what is stored at that moment.
        awaitTask(f.sessions->write(session));
        f.snapshot();

        // The user name and the time may stand in the list; the token and the credential must be
        // null there. The time appears in UTC with milliseconds, so 7:08:09 ends in 09.000Z.
        QCOMPARE(f.list(), listText({profileText(QStringLiteral("server-1"), kLan, {}, QStringLiteral("Alice"),
                                                 QStringLiteral("2024-05-06T07:08:09.000Z"))}));
        const auto secret = f.secretOf(QStringLiteral("server-1"));
        QVERIFY(secret);
        QCOMPARE(secret->value(QStringLiteral("token")).toString(), QStringLiteral("session-secret"));
        QCOMPARE(secret->value(QStringLiteral("offlineCredential")).toString(), QStringLiteral("offline-secret"));
        // Looks through each preference and not just the profile list, so a secret left behind by
        // the session store would be found as well. The failing key is named in the message.
        for (const QString& key : f.preferences->getKeys()) {
            const QString value = f.preferences->getString(key).value_or(QString());
            QVERIFY2(!value.contains(QStringLiteral("secret")), qPrintable(key));
        }
    }

    void aSnapshotWithoutSessionDropsOldSecrets()
    {
        const QString id = QStringLiteral("server-1");
        ProfilesFixture f({{Keys::internalBaseUrl, kLan}, {Keys::identity, id}},
                          {{ServerProfilesStore::secretKey(id), QStringLiteral("{\"token\":\"stale\"}")}});
        f.snapshot();
        // The entry has to be gone altogether. An entry holding an empty object would still give a
        // value here and fail the comparison.
        QCOMPARE(f.secretOf(id), std::optional<QJsonObject>());
    }

    void placesTheProfileInTheList_data()
    {
        QTest::addColumn<QString>("identity");
        QTest::addColumn<QStringList>("expectedIds");

        QTest::newRow("a known server keeps its place") << "c" << QStringList{"a", "b", "c", "d"};
        QTest::newRow("a new server goes first") << "e" << QStringList{"e", "a", "b", "c", "d"};
    }

    void placesTheProfileInTheList()
    {
        QFETCH(QString, identity);
        QFETCH(QStringList, expectedIds);

        QStringList stored;
        // Each stored profile gets an address of its own that differs from the captured one. The
        // known server can therefore be recognised by its id only, and its changed address shows
        // that the entry was updated.
        for (const char* id : {"a", "b", "c", "d"})
            stored << profileText(QString::fromLatin1(id), QStringLiteral("http://old-") + QLatin1String(id));
        ProfilesFixture f({{kListKey, listText(stored)}, {Keys::internalBaseUrl, kLan}, {Keys::identity, identity}});
        f.snapshot();

        QStringList expected;
        // Only the captured profile takes the new address. For identity c the result is a, b and d
        // with their old addresses and c, still third, with the new one.
        for (const QString& id : expectedIds)
            expected << (id == identity ? profileText(id, kLan) : profileText(id, QStringLiteral("http://old-") + id));
        QCOMPARE(f.list(), listText(expected));
    }

    void unreadableListsCountAsEmpty_data()
    {
        QTest::addColumn<QString>("storedList");
        QTest::newRow("not JSON") << "[{";
        QTest::newRow("an object") << "{\"id\":\"a\"}";
        QTest::newRow("blank") << "  ";
        // Each entry fails for its own reason: a number, a text, an object without an id and an
        // object with an empty id. The list itself is valid JSON, so the entries have to be
        // dropped one by one.
        QTest::newRow("entries that are no profiles") << "[5,\"text\",{\"internalBaseUrl\":\"http://x\"},{\"id\":\"\"}]";
    }

    void unreadableListsCountAsEmpty()
    {
        QFETCH(QString, storedList);
        ProfilesFixture f({{kListKey, storedList}, {Keys::internalBaseUrl, kLan}, {Keys::identity, QStringLiteral("s")}});
        f.snapshot();
        // The snapshot must still succeed and replace the unreadable text with a list holding only
        // the captured server.
        QCOMPARE(f.list(), listText({profileText(QStringLiteral("s"), kLan)}));
    }

    void storedValuesAreReadAsTheyAre()
    {
        // Blank members read as none; other texts stay untrimmed; non-texts are none.
        const QString stored = QStringLiteral(
            "[{\"id\":\"a\",\"internalBaseUrl\":\" http://x \",\"externalBaseUrl\":5,\"username\":\" \","
            "\"lastOnlineValidatedAt\":\"t\"}]");
        ProfilesFixture f({{kListKey, stored}, {Keys::internalBaseUrl, kLan}, {Keys::identity, QStringLiteral("b")}});
        f.snapshot();
        // The captured profile is new and goes first. The old entry is written back with all seven
        // members although it was stored with five, the absent ones as null.
        QCOMPARE(f.list(), listText({profileText(QStringLiteral("b"), kLan),
                                     profileText(QStringLiteral("a"), QStringLiteral(" http://x "), {}, {},
                                                 QStringLiteral("t"))}));
    }

    void anIdThatIsNoTextDropsOnlyThatEntry_data()
    {
        QTest::addColumn<QString>("badEntry");
        QTest::newRow("a number") << "{\"id\":5,\"internalBaseUrl\":\"http://bad\"}";
        QTest::newRow("an object") << "{\"id\":{\"x\":1},\"internalBaseUrl\":\"http://bad\"}";
        QTest::newRow("a list") << "{\"id\":[\"a\"],\"internalBaseUrl\":\"http://bad\"}";
    }

    // One such record once made every later snapshot fail, for good.
    void anIdThatIsNoTextDropsOnlyThatEntry()
    {
        QFETCH(QString, badEntry);
        // This entry stands after the bad one in the stored list, so reading that stopped at the
        // first bad id would lose it.
        const QString kept = profileText(QStringLiteral("a"), QStringLiteral("http://a"));
        ProfilesFixture f({{kListKey, listText({badEntry, kept})}, {Keys::internalBaseUrl, kLan},
                           {Keys::identity, QStringLiteral("s")}});
        f.snapshot();
        QCOMPARE(f.list(), listText({profileText(QStringLiteral("s"), kLan), kept}));
    }

    void removingAnAccountsSecretsKeepsItsProfile_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<QStringList>("clearedIds");

        // The profile named other has the same address but belongs to carol, so its secrets must
        // survive: user and address have to match together.
        QTest::newRow("its internal address") << "alice" << kLan << QStringList{"lan"};
        // The user name is trimmed and the address is brought into its stored form before the
        // comparison, and it may match a profile's external address as well as the internal one.
        QTest::newRow("its external address, written otherwise") << " alice " << "https://MUSIC.example.com/"
                                                                 << QStringList{"public"};
        QTest::newRow("another user on that server") << "bob" << kLan << QStringList{};
        // The user has profiles, but none at this address, so the name alone must not be enough to
        // clear anything.
        QTest::newRow("the user on a server without profile") << "alice" << "http://10.0.0.9" << QStringList{};
    }

    void removingAnAccountsSecretsKeepsItsProfile()
    {
        QFETCH(QString, username);
        QFETCH(QString, baseUrl);
        QFETCH(QStringList, clearedIds);

        const QString secret = QStringLiteral("{\"token\":\"t\",\"offlineCredential\":\"c\"}");
        const QString list = listText({profileText(QStringLiteral("lan"), kLan, {}, QStringLiteral("alice")),
                                       profileText(QStringLiteral("public"), {}, kPublic, QStringLiteral("alice")),
                                       profileText(QStringLiteral("other"), kLan, {}, QStringLiteral("carol"))});
        ProfilesFixture f({{kListKey, list}},
                          {{ServerProfilesStore::secretKey(QStringLiteral("lan")), secret},
                           {ServerProfilesStore::secretKey(QStringLiteral("public")), secret},
                           {ServerProfilesStore::secretKey(QStringLiteral("other")), secret}});
        awaitTask(f.store.removeSecretsOf(username, baseUrl));

        // Checks the cleared and the kept profiles alike: a secret must be present exactly when
        // its id is not among the expected ones.
        for (const QString id : {QStringLiteral("lan"), QStringLiteral("public"), QStringLiteral("other")})
            QCOMPARE(f.secretOf(id).has_value(), !clearedIds.contains(id));
        // Only the secure storage changes. The profiles stay in the list with their user names, in
        // the same order.
        QCOMPARE(f.list(), list);
    }

    void removingSecretsAlsoClearsInlineOnes()
    {
        // Both entries carry secrets inside the list, but only the first belongs to the account
        // being removed, so the call has to treat the two differently.
        const QString stored = QStringLiteral(
            "[{\"id\":\"old\",\"internalBaseUrl\":\"http://old\",\"externalBaseUrl\":null,\"token\":\"legacy-token\","
            "\"username\":\"bob\",\"offlineCredential\":\"legacy-credential\",\"lastOnlineValidatedAt\":null},"
            "{\"id\":\"kept\",\"internalBaseUrl\":\"http://kept\",\"token\":\"kept-token\",\"username\":\"eve\"}]");
        ProfilesFixture f({{kListKey, stored}});
        awaitTask(f.store.removeSecretsOf(QStringLiteral("bob"), QStringLiteral("http://old")));

        // Neither profile keeps a secret in the list afterwards, not even the one whose account
        // was not removed, because the rewritten list has null in their place.
        QCOMPARE(f.list(), listText({profileText(QStringLiteral("old"), QStringLiteral("http://old"), {},
                                                 QStringLiteral("bob")),
                                     profileText(QStringLiteral("kept"), QStringLiteral("http://kept"), {},
                                                 QStringLiteral("eve"))}));
        // The removed account's inline secrets must be dropped and not moved; moving them would
        // put them under this key.
        QVERIFY(!f.secretOf(QStringLiteral("old")));
        QCOMPARE(f.secretOf(QStringLiteral("kept"))->value(QStringLiteral("token")).toString(),
                 QStringLiteral("kept-token"));
    }

    void inlineSecretsOfOlderVersionsMoveToTheSecureStorage()
    {
        const QString stored = QStringLiteral(
            "[{\"id\":\"old\",\"internalBaseUrl\":\"http://old\",\"externalBaseUrl\":null,\"token\":\"legacy-token\","
            "\"username\":\"bob\",\"offlineCredential\":\"legacy-credential\",\"lastOnlineValidatedAt\":null}]");
        // The snapshot captures another server, so the old entry's secrets move although that
        // entry is not the one being updated.
        ProfilesFixture f({{kListKey, stored}, {Keys::internalBaseUrl, kLan}, {Keys::identity, QStringLiteral("new")}});
        f.snapshot();

        QCOMPARE(f.list(), listText({profileText(QStringLiteral("new"), kLan),
                                     profileText(QStringLiteral("old"), QStringLiteral("http://old"), {},
                                                 QStringLiteral("bob"))}));
        // The secrets are filed under the id of the profile they came from, not under the id of
        // the server being captured.
        const auto secret = f.secretOf(QStringLiteral("old"));
        QVERIFY(secret);
        QCOMPARE(secret->value(QStringLiteral("token")).toString(), QStringLiteral("legacy-token"));
        QCOMPARE(secret->value(QStringLiteral("offlineCredential")).toString(), QStringLiteral("legacy-credential"));
    }

    void aFailedWriteIsPassedOn()
    {
        ProfilesFixture f({{Keys::internalBaseUrl, kLan}});
        // Only writes to the list key fail, so the addresses seeded when the fixture was built can
        // still be read.
        f.preferences->failWritesTo(kListKey);
        QVERIFY_THROWS_EXCEPTION(StorageError, f.snapshot());
        // The failed write must leave no list behind, and the caller must learn of it through
        // StorageError instead of a quiet return.
        QVERIFY(!f.preferences->containsKey(kListKey));
    }
};

#include "server_profiles_store_test.moc"
VELORUNE_TEST_CLASS(ServerProfilesStoreTest)
