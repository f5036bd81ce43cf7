// Tokens and offline credentials live in the secure storage, never in the
// preferences; data of older versions is moved there without losing sessions.

#include "auth_store_fixture.h"
#include "core/platform/storage/storage_error.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

// Follows tokens and offline credentials through the store and looks for them in both storages,
// the preferences and the secure one. Test sessions carry recognisable secret texts, so a plain
// text search shows where they ended up. Further tests seed the preferences with older layouts and
// let the first store operation move the secrets out. Others make one of the two storages fail and
// check that the stored accounts and the active session stay usable afterwards.
const QString kSecretsAccounts = QStringLiteral("auth_sessions_by_server_user.v1");
const QString kSecretsActiveUsers = QStringLiteral("auth_active_user_by_server.v1");
const QString kSecretsLegacy = QStringLiteral("auth_sessions_by_server.v1");

// Builds a session whose two secrets begin with SECRET- and end with the user name, such as
// SECRET-TOKEN-ann. The shared prefix lets verifyNoSecretsIn() find them with one search, and the
// name lets a test tell whose secret is left.
AuthSession secretSession(const QString& user, const QString& base, std::optional<QString> scopeId = std::nullopt)
{
    AuthSession session = makeSession(user, base, std::move(scopeId), QStringLiteral("SECRET-TOKEN-") + user);
    session.offlineCredential = QStringLiteral("SECRET-CREDENTIAL-") + user;
    return session;
}

// What an older version wrote after signing in `ann` and `ben` on one server
// (ann active) and `dave` on another server in the per-server layout.
PreferenceMap olderData()
{
    const AuthSession ann = secretSession(QStringLiteral("ann"), QStringLiteral("http://h"), QStringLiteral("s"));
    const AuthSession ben = secretSession(QStringLiteral("ben"), QStringLiteral("http://h"), QStringLiteral("s"));
    const AuthSession dave = secretSession(QStringLiteral("dave"), QStringLiteral("http://old"));
    // The flat auth_session_ keys repeat ann, the active user, with both secrets in the clear, so
    // the same secret sits in two places and has to leave both. other.setting.v1 does not belong
    // to the sessions and must come through unchanged.
    return PreferenceMap{
        {kSecretsAccounts, jsonText({{accountKeyOf(QStringLiteral("scope:s"), QStringLiteral("ann")), inlineJson(ann)},
                              {accountKeyOf(QStringLiteral("scope:s"), QStringLiteral("ben")), inlineJson(ben)}})},
        {kSecretsActiveUsers, jsonText({{QStringLiteral("scope:s"), QStringLiteral("ann")}})},
        {kSecretsLegacy, jsonText({{QStringLiteral("url:http://old"), inlineJson(dave)}})},
        {QStringLiteral("auth_session_token"), ann.token},
        {QStringLiteral("auth_session_username"), ann.username},
        {QStringLiteral("auth_session_server_base_url"), ann.baseUrl},
        {QStringLiteral("auth_session_server_scope_id"), QStringLiteral("s")},
        {QStringLiteral("auth_session_offline_credential"), *ann.offlineCredential},
        {QStringLiteral("other.setting.v1"), QStringLiteral("kept")},
    };
}

// Searches for secret values by their prefix and also for the names of the fields that held them,
// so a record that keeps an emptied token field fails as well.
void verifyNoSecretsIn(const QString& stored)
{
    QVERIFY2(!stored.contains(QStringLiteral("SECRET-")), qPrintable(stored));
    QVERIFY(!stored.contains(QStringLiteral("auth_session_token")));
    QVERIFY(!stored.contains(QStringLiteral("auth_session_offline_credential")));
    QVERIFY(!stored.contains(QStringLiteral("offlineCredential")));
    QVERIFY(!stored.contains(QStringLiteral("\"token\"")));
}

} // namespace

class AuthSessionStoreSecretsTest : public QObject {
    Q_OBJECT

private slots:
    void secretsGoToTheSecureStorageOnly()
    {
        StoreFixture f;
        const AuthSession ann = secretSession(QStringLiteral("ann"), QStringLiteral("http://h"), QStringLiteral("s"));
        const AuthSession ben = secretSession(QStringLiteral("ben"), QStringLiteral("http://h"), QStringLiteral("s"));
        run(f.store->write(ann));
        run(f.store->write(ben));
        // Writing ben made him the active user; this switches back to ann, which also rewrites the
        // mirror before the stored text is searched.
        run(f.store->activate(QStringLiteral("http://h"), QStringLiteral("s"), QStringLiteral("ann")));

        verifyNoSecretsIn(f.everythingStored());
        const QString secrets = f.everythingSecret();
        for (const AuthSession& session : {ann, ben}) {
            QVERIFY(secrets.contains(session.token));
            QVERIFY(secrets.contains(*session.offlineCredential));
        }
        // Keyrings cut keys at a NUL: two users of one server must not share one.
        const QStringList keys = f.secureStorage->entries().keys();
        // Two accounts with two secrets each give two entries, so the token and the credential of
        // an account share one. The account key in the preferences joins scope and user with a NUL
        // and therefore cannot serve as the key here.
        QCOMPARE(keys.size(), 2);
        for (const QString& key : keys)
            QVERIFY(!key.contains(QChar(u'\0')));

        const auto reopened = f.reopened();
        // A new store has to join the records in the preferences with their secrets again, so
        // equality here shows that nothing was lost in the split.
        QCOMPARE(run(reopened->read()), std::optional(ann));
        QCOMPARE(run(reopened->listAll()), (QList<AuthSession>{ann, ben}));
    }

    void removedAccountsTakeTheirSecretsAlong()
    {
        StoreFixture f;
        const AuthSession ann = secretSession(QStringLiteral("ann"), QStringLiteral("http://h"));
        const AuthSession ben = secretSession(QStringLiteral("ben"), QStringLiteral("http://h"));
        const AuthSession cid = secretSession(QStringLiteral("cid"), QStringLiteral("http://i"));
        run(f.store->write(ann));
        run(f.store->write(ben));
        run(f.store->write(cid));

        // cid was written last and is active, so this takes the path for an account that is not
        // active; clear() below takes the other one.
        run(f.store->removeSavedAccount(ann));
        QVERIFY(!f.everythingSecret().contains(ann.token));
        run(f.store->clear()); // cid
        QVERIFY(!f.everythingSecret().contains(cid.token));
        QVERIFY(f.everythingSecret().contains(ben.token));
        // One entry for the one account left, ben, so neither removal leaves an orphan behind.
        QCOMPARE(f.secureStorage->entries().size(), 1);
    }

    // After a restart the preferences still name the accounts, but their
    // secrets cannot be read: with a keyring that lacks them they are no
    // accounts and go at the next write; without a keyring (secrets in memory
    // for this run) they are out of sight only, and their records stay as
    // they are through every write, clear and removal of another account.
    void accountsWithoutTheirSecret_data()
    {
        // The flag decides what a missing secret means: with false it is lost for good, with true
        // it may come back in a later run.
        QTest::addColumn<bool>("memoryOnly");
        QTest::newRow("keyring without the secrets") << false;
        QTest::newRow("no keyring in this run") << true;
    }

    void accountsWithoutTheirSecret()
    {
        QFETCH(bool, memoryOnly);
        StoreFixture f;
        const AuthSession ann = secretSession(QStringLiteral("ann"), QStringLiteral("http://h"));
        const AuthSession cid = secretSession(QStringLiteral("cid"), QStringLiteral("http://other"));
        run(f.store->write(ann));
        run(f.store->write(cid));
        // Whole records are kept, not just their keys, so the comparison at the end also notices a
        // record that was rewritten.
        const QJsonObject before = f.storedObject(kSecretsAccounts);
        QCOMPARE(before.size(), 2);

        // The same preferences with an empty secure storage stand for the restart: the records of
        // ann and cid are there, their tokens are not.
        auto secrets = std::make_shared<InMemorySecureStorage>();
        secrets->setKeepsSecretsInMemoryOnly(memoryOnly);
        const auto restarted = SharedPreferencesAuthSessionStore::create(f.preferences, secrets);
        QCOMPARE(run(restarted->read()), std::optional<AuthSession>());
        QVERIFY(run(restarted->listAll()).isEmpty());
        // The record of ann is found in the preferences, but without a token it gives no session
        // to activate.
        QCOMPARE(run(restarted->activate(QStringLiteral("http://h"), std::nullopt, QStringLiteral("ann"))),
                 std::optional<AuthSession>());

        const AuthSession ben = secretSession(QStringLiteral("ben"), QStringLiteral("http://h"));
        run(restarted->write(ben));
        QCOMPARE(run(restarted->listAll()), QList<AuthSession>{ben});
        const QJsonObject afterWrite = f.storedObject(kSecretsAccounts);
        // In memory-only mode ann and cid stay beside ben, which makes 3; otherwise the write
        // drops both and leaves 1.
        QCOMPARE(afterWrite.size(), memoryOnly ? 3 : 1);

        const AuthSession dee = secretSession(QStringLiteral("dee"), QStringLiteral("http://h"));
        // dee becomes the active user, so ben is then removed as an inactive account and clear()
        // takes dee. Both ways of removing run while the hidden records are present.
        run(restarted->write(dee));
        run(restarted->removeSavedAccount(ben));
        run(restarted->clear()); // dee
        QVERIFY(run(restarted->listAll()).isEmpty());
        const QJsonObject kept = f.storedObject(kSecretsAccounts);
        if (!memoryOnly) {
            QVERIFY(kept.isEmpty());
            return;
        }
        // Keys and values must equal those from before the restart: ben and dee are gone again,
        // and the hidden records went through four changes untouched.
        QCOMPARE(kept.keys(), before.keys());
        for (const QString& key : before.keys())
            QCOMPARE(kept.value(key), before.value(key));

        // Removing one of them on purpose does remove it.
        run(restarted->removeSavedAccount(ann));
        // ann could be removed although listAll() does not show her; cid, hidden in the same way,
        // stays.
        QCOMPARE(f.storedObject(kSecretsAccounts).keys(),
                 QStringList{accountKeyOf(QStringLiteral("url:http://other"), QStringLiteral("cid"))});
    }

    void olderDataMovesItsSecretsToTheSecureStorage()
    {
        StoreFixture f(olderData());
        const AuthSession ann = secretSession(QStringLiteral("ann"), QStringLiteral("http://h"), QStringLiteral("s"));
        const AuthSession ben = secretSession(QStringLiteral("ben"), QStringLiteral("http://h"), QStringLiteral("s"));

        // This first operation triggers the move, so the checks below see the preferences after
        // it.
        QCOMPARE(run(f.store->read()), std::optional(ann));
        verifyNoSecretsIn(f.everythingStored());
        QCOMPARE(f.stored(QStringLiteral("other.setting.v1")), QStringLiteral("kept"));
        // The per-server entry of dave loses its secrets but stays in its own map with its other
        // fields.
        QCOMPARE(f.storedObject(kSecretsLegacy).value(QStringLiteral("url:http://old")).toObject()
                     .value(QStringLiteral("username")).toString(),
                 QStringLiteral("dave"));

        const auto reopened = f.reopened();
        QCOMPARE(run(reopened->read()), std::optional(ann));
        // dave is missing on purpose: listAll() covers the map by server and user, not the older
        // per-server entries.
        QCOMPARE(run(reopened->listAll()), (QList<AuthSession>{ann, ben}));
        // ben was not active when the data was moved, so this shows that the secrets of inactive
        // accounts were moved too.
        QCOMPARE(run(reopened->activate(QStringLiteral("http://h"), QStringLiteral("s"), QStringLiteral("ben"))),
                 std::optional(ben));
    }

    void olderPerServerEntriesKeepTheirTokens()
    {
        // Only the older map and the mirror of another user: the older map wins.
        const AuthSession dave = secretSession(QStringLiteral("dave"), QStringLiteral("http://old"));
        StoreFixture f(PreferenceMap{
            {kSecretsLegacy, jsonText({{QStringLiteral("url:http://old"), inlineJson(dave)}})},
            {QStringLiteral("auth_session_token"), QStringLiteral("SECRET-mirror")},
            {QStringLiteral("auth_session_username"), QStringLiteral("eve")},
            {QStringLiteral("auth_session_server_base_url"), QStringLiteral("http://old")},
        });
        QCOMPARE(run(f.store->read()), std::optional(dave));
        // The losing mirror had a token as well, SECRET-mirror, and it must not stay in the
        // preferences either.
        verifyNoSecretsIn(f.everythingStored());
        QCOMPARE(run(f.reopened()->read()), std::optional(dave));
    }

    void aFailedMoveLosesNothing()
    {
        StoreFixture f(olderData());
        const PreferenceMap before = f.preferences->storedValues();
        f.secureStorage->setFailure(QStringLiteral("keyring locked"));
        QVERIFY_THROWS_EXCEPTION(StorageError, run(f.store->read()));
        // Nothing may be taken out of the preferences until the secure storage has accepted the
        // secrets; in the other order this failure would lose tokens.
        QCOMPARE(f.preferences->storedValues(), before);

        f.secureStorage->setFailure(std::nullopt);
        // The same store tries again, so a failed move must not be remembered as done.
        QCOMPARE(run(f.store->read())->username, QStringLiteral("ann"));
        verifyNoSecretsIn(f.everythingStored());
    }

    void aMoveInterruptedByThePreferencesIsResumed()
    {
        StoreFixture f(olderData());
        // Here the secure storage works and the preferences refuse the rewritten account map, so
        // the move stops halfway with the map still in its old form.
        f.preferences->failWritesTo(kSecretsAccounts);
        QVERIFY_THROWS_EXCEPTION(StorageError, run(f.store->listAll()));
        f.preferences->clearFailures();
        // ann and ben are listed, each once, although their secrets may have been moved in the
        // first attempt already. dave is not part of this map.
        QCOMPARE(run(f.store->listAll()).size(), 2);
        verifyNoSecretsIn(f.everythingStored());
    }

    void secureStorageFailuresReachTheCaller_data()
    {
        // The text selects the branch in the lambda of the test; a name without a branch of its
        // own ends up in read().
        QTest::addColumn<QString>("operation");
        QTest::newRow("write") << "write";
        QTest::newRow("clear") << "clear";
        QTest::newRow("remove") << "remove";
        QTest::newRow("activate") << "activate";
        QTest::newRow("list") << "list";
        QTest::newRow("read") << "read";
    }

    void secureStorageFailuresReachTheCaller()
    {
        QFETCH(QString, operation);
        StoreFixture f;
        const AuthSession ann = secretSession(QStringLiteral("ann"), QStringLiteral("http://h"));
        const AuthSession ben = secretSession(QStringLiteral("ben"), QStringLiteral("http://h"));
        // ben goes first so that ann, written last, is the active user the final checks expect.
        run(f.store->write(ben));
        run(f.store->write(ann));
        const PreferenceMap before = f.preferences->storedValues();
        // A fresh store knows nothing yet, so even read() reaches the keyring.
        const auto store = f.reopened();

        f.secureStorage->setFailure(QStringLiteral("keyring locked"));
        // Wraps the chosen operation in one callable, so a single exception check serves each row
        // of the table.
        const auto attempt = [&] {
            if (operation == u"write")
                run(store->write(secretSession(QStringLiteral("cid"), QStringLiteral("http://h"))));
            else if (operation == u"clear")
                run(store->clear());
            else if (operation == u"remove")
                run(store->removeSavedAccount(ann));
            else if (operation == u"activate")
                run(store->activate(QStringLiteral("http://h"), std::nullopt, QStringLiteral("ben")));
            else if (operation == u"list")
                run(store->listAll());
            else
                run(store->read());
        };
        QVERIFY_THROWS_EXCEPTION(StorageError, attempt());

        f.secureStorage->setFailure(std::nullopt);
        // Equal preferences mean that no operation changes them before the secure storage has
        // answered. A clear() that emptied the mirror first, for example, would fail here.
        QCOMPARE(f.preferences->storedValues(), before);
        // The store that failed is used again, not a new one, so the error must not leave it with
        // a half-loaded or empty state.
        QCOMPARE(run(store->read()), std::optional(ann));
        QCOMPARE(run(store->listAll()), (QList<AuthSession>{ann, ben}));
    }

    void aWriteThatCannotBeStoredLeavesNoSecretBehind()
    {
        StoreFixture f;
        const AuthSession ann = secretSession(QStringLiteral("ann"), QStringLiteral("http://h"));
        run(f.store->write(ann));
        // Makes the write fail at the record in the preferences while the secure storage keeps
        // working, the one case where a secret could be left without an account.
        f.preferences->failWritesTo(kSecretsAccounts);
        QVERIFY_THROWS_EXCEPTION(StorageError,
                                 run(f.store->write(secretSession(QStringLiteral("ben"), QStringLiteral("http://h")))));
        // No record names ben, so a secret left here could not be found again through listAll() or
        // removed with his account.
        QVERIFY(!f.everythingSecret().contains(QStringLiteral("SECRET-TOKEN-ben")));
        QVERIFY(f.everythingSecret().contains(ann.token));
        // The failure is still switched on, so read() has to manage without writing the account
        // map.
        QCOMPARE(run(f.store->read()), std::optional(ann));
    }

    void aFailedPreferencesWriteLeavesReadTruthful()
    {
        StoreFixture f;
        const AuthSession ann = secretSession(QStringLiteral("ann"), QStringLiteral("http://h"));
        run(f.store->write(ann));
        QCOMPARE(run(f.store->read()), std::optional(ann));

        // Failing this one key lets the write get past the account map and stop before the active
        // user is changed.
        f.preferences->failWritesTo(kSecretsActiveUsers);
        QVERIFY_THROWS_EXCEPTION(StorageError,
                                 run(f.store->write(secretSession(QStringLiteral("ben"), QStringLiteral("http://h")))));
        f.preferences->clearFailures();
        // ben's account was stored, but the active user and mirror still name ann.
        QCOMPARE(run(f.store->read()), std::optional(ann));
        // The new store answers from what was stored, so this covers the preferences and the line
        // before covers the memory of the first store.
        QCOMPARE(run(f.reopened()->read()), std::optional(ann));
    }
};

#include "auth_session_store_secrets_test.moc"
VELORUNE_TEST_CLASS(AuthSessionStoreSecretsTest)
