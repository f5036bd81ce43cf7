// Which accounts the session store keeps and which one is active, per server
// scope and per user.

#include "auth_store_fixture.h"
#include "core/network/media_access_token.h"
#include "core/state/provider_container.h"
#include "features/auth/data/auth_session_keys.h"
#include "support/test_registry.h"

#include <QJsonArray>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

// Runs the session store over storage held in memory and compares its answers as well as the
// stored values. Accounts are kept in one map by server scope and user, a second map names the
// active user of each server, and the flat auth_session_ keys mirror the session that read()
// returns. write() and activate() set that mirror; clear() and the removal of the active account
// empty it. Many checks are repeated on a store from reopened(), because the first one may answer
// from memory. Seeded preferences cover older layouts and damaged values.
const QString kAccounts = QStringLiteral("auth_sessions_by_server_user.v1");
// The key names are written out as literals, so a changed name in the store, which would cut users
// off from their saved accounts, makes these tests fail.
const QString kActiveUsers = QStringLiteral("auth_active_user_by_server.v1");
const QString kLegacy = QStringLiteral("auth_sessions_by_server.v1");
// Used to check that the mirror vanishes as a whole or stays as it was. A key added to the mirror
// has to be added here too, or its leftovers go unnoticed.
const QString kMirrorKeys[] = {
    QStringLiteral("auth_session_token"),
    QStringLiteral("auth_session_username"),
    QStringLiteral("auth_session_server_base_url"),
    QStringLiteral("auth_session_server_scope_id"),
    QStringLiteral("auth_session_offline_credential"),
    QStringLiteral("auth_session_last_online_validated_at"),
};

// Gives name@baseUrl in list order and in the original spelling, so one comparison covers content,
// order and case. Tokens are left out: sessions that differ in nothing else look the same.
QStringList usersOf(const QList<AuthSession>& sessions)
{
    QStringList users;
    for (const AuthSession& session : sessions)
        users << session.username + QLatin1Char('@') + session.baseUrl;
    return users;
}

// Preferences as an older version left them: the mirror of `session`, with
// its token in the clear.
PreferenceMap olderMirror(const AuthSession& session)
{
    PreferenceMap values{
        {QStringLiteral("auth_session_token"), session.token},
        {QStringLiteral("auth_session_username"), session.username},
        {QStringLiteral("auth_session_server_base_url"), session.baseUrl},
    };
    // Optional values are left out rather than stored blank, so a session without them gives a
    // mirror with three keys.
    if (session.serverScopeId)
        values.insert(QStringLiteral("auth_session_server_scope_id"), *session.serverScopeId);
    if (session.offlineCredential)
        values.insert(QStringLiteral("auth_session_offline_credential"), *session.offlineCredential);
    return values;
}

} // namespace

class AuthSessionStoreTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void accountsAreFiledByScopeAndUser_data()
    {
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<std::optional<QString>>("scopeId");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("scopeKey");
        QTest::addColumn<QString>("userKey");

        // A scope id that is not blank decides alone: the result is scope:s-1, and the URL does
        // not appear in it.
        QTest::newRow("scope id trimmed") << "http://Host" << std::optional<QString>(QStringLiteral("  s-1 "))
                                          << "alice" << "scope:s-1" << "alice";
        // The whole address is lowered, path included, so /App becomes /app.
        QTest::newRow("url lower-cased") << " HTTP://Host.Example/App " << std::optional<QString>() << "alice"
                                         << "url:http://host.example/app" << "alice";
        // A scope id of blanks counts as none, and the key falls back to the URL.
        QTest::newRow("blank scope id") << "http://h" << std::optional<QString>(QStringLiteral(" ")) << "alice"
                                        << "url:http://h" << "alice";
        // Just the blanks at the ends go; the one inside the name stays.
        QTest::newRow("user name trimmed and lower-cased") << "http://h" << std::optional<QString>()
                                                           << " Alice Smith " << "url:http://h" << "alice smith";
    }

    void accountsAreFiledByScopeAndUser()
    {
        QFETCH(QString, baseUrl);
        QFETCH(std::optional<QString>, scopeId);
        QFETCH(QString, username);
        QFETCH(QString, scopeKey);
        QFETCH(QString, userKey);

        // The key functions are checked by themselves first, so a failure here is a wrong key and
        // one further down is the store filing under another key.
        QCOMPARE(authScopeKey(baseUrl, scopeId), scopeKey);
        QCOMPARE(authUserKey(username), userKey);
        QCOMPARE(authAccountKey(scopeKey, userKey), scopeKey + QChar(u'\0') + userKey);

        StoreFixture f;
        run(f.store->write(makeSession(username, baseUrl, scopeId)));
        QCOMPARE(f.storedObject(kAccounts).keys(), QStringList{accountKeyOf(scopeKey, userKey)});
        // The map of active users holds the user key, not the name as typed: " Alice Smith " is
        // stored as alice smith.
        QCOMPARE(f.storedObject(kActiveUsers), (QJsonObject{{scopeKey, userKey}}));
    }

    void theSameNameInAnotherCaseIsOneAccount()
    {
        StoreFixture f;
        run(f.store->write(makeSession(QStringLiteral("alice"), QStringLiteral("http://h"))));
        // " ALICE" and alice give the same user key, so this write has to replace the first
        // account instead of adding a second.
        const AuthSession later = makeSession(QStringLiteral(" ALICE"), QStringLiteral("http://h"), std::nullopt,
                                              QStringLiteral("tok-2"));
        run(f.store->write(later));

        const QList<AuthSession> all = run(f.store->listAll());
        QCOMPARE(all.size(), 1);
        QCOMPARE(all.first().token, QStringLiteral("tok-2"));
        // The name shown is trimmed but keeps its capitals; lower case is used for the key alone.
        QCOMPARE(all.first().username, QStringLiteral("ALICE"));
        QCOMPARE(run(f.reopened()->read()), std::optional(all.first()));
    }

    void activateSwitchesUsersWithoutTouchingAccounts()
    {
        StoreFixture f;
        const AuthSession first = makeSession(QStringLiteral("Ann"), QStringLiteral("http://h"), QStringLiteral("s"));
        const AuthSession second = makeSession(QStringLiteral("Ben"), QStringLiteral("http://h"), QStringLiteral("s"));
        run(f.store->write(first));
        run(f.store->write(second));
        // Each write makes its session the active one, so ben is active before the switch.
        QCOMPARE(run(f.store->read()), std::optional(second));
        const QString accountsBefore = f.stored(kAccounts);

        // The address differs on purpose. The scope id " s " is trimmed to s and gives scope:s, so
        // the account is found without regard to the URL, and " ann " matches Ann.
        const auto activated = run(f.store->activate(QStringLiteral("http://elsewhere"), QStringLiteral(" s "),
                                                     QStringLiteral(" ann ")));
        QCOMPARE(activated, std::optional(first));
        QCOMPARE(run(f.store->read()), std::optional(first));
        QCOMPARE(run(f.reopened()->read()), std::optional(first));
        // The raw text is compared, so even a rewrite of the account map with other content or
        // order would show.
        QCOMPARE(f.stored(kAccounts), accountsBefore);
        // One entry per server: ann replaces ben under scope:s rather than standing beside him.
        QCOMPARE(f.storedObject(kActiveUsers), (QJsonObject{{QStringLiteral("scope:s"), QStringLiteral("ann")}}));
        // The mirror carries the name as signed in, Ann, while the map above holds the key ann.
        QCOMPARE(f.stored(QStringLiteral("auth_session_username")), QStringLiteral("Ann"));
    }

    void activateOfAnUnknownAccountChangesNothing()
    {
        StoreFixture f;
        const AuthSession session = makeSession(QStringLiteral("ann"), QStringLiteral("http://h"));
        run(f.store->write(session));
        const PreferenceMap before = f.preferences->storedValues();

        // First an unknown user on a known server, then a known user on an unknown server. Both
        // halves of the key have to match.
        QCOMPARE(run(f.store->activate(QStringLiteral("http://h"), std::nullopt, QStringLiteral("ben"))),
                 std::optional<AuthSession>());
        QCOMPARE(run(f.store->activate(QStringLiteral("http://other"), std::nullopt, QStringLiteral("ann"))),
                 std::optional<AuthSession>());
        // All preferences are compared, so neither the active user nor the mirror may move when
        // nothing was found.
        QCOMPARE(f.preferences->storedValues(), before);
        QCOMPARE(run(f.store->read()), std::optional(session));
    }

    void eachServerKeepsItsActiveUser()
    {
        StoreFixture f;
        const AuthSession annX = makeSession(QStringLiteral("ann"), QStringLiteral("http://x"));
        const AuthSession benX = makeSession(QStringLiteral("ben"), QStringLiteral("http://x"));
        const AuthSession carlY = makeSession(QStringLiteral("carl"), QStringLiteral("http://y"));
        run(f.store->write(annX));
        run(f.store->write(benX));
        run(f.store->write(carlY));
        QCOMPARE(run(f.store->read()), std::optional(carlY));
        QCOMPARE(f.storedObject(kActiveUsers), (QJsonObject{{QStringLiteral("url:http://x"), QStringLiteral("ben")},
                                                            {QStringLiteral("url:http://y"), QStringLiteral("carl")}}));

        // Only the mirrored server counts: clearing it leaves the other server's choice.
        run(f.store->clear());
        QCOMPARE(run(f.store->read()), std::optional<AuthSession>());
        QCOMPARE(f.storedObject(kActiveUsers), (QJsonObject{{QStringLiteral("url:http://x"), QStringLiteral("ben")}}));
        // ann and ben remain saved; of the three accounts just carl is gone.
        QCOMPARE(usersOf(run(f.store->listAll())), (QStringList{"ann@http://x", "ben@http://x"}));
    }

    void readFallsBackToTheOlderMapThenTheMirror_data()
    {
        QTest::addColumn<bool>("withOlderEntry");
        // Row one has both sources and expects dave from the older map; row two has the mirror
        // alone and expects bob.
        QTest::addColumn<QString>("expectedUser");
        QTest::newRow("older map entry") << true << "dave";
        QTest::newRow("mirror") << false << "bob";
    }

    void readFallsBackToTheOlderMapThenTheMirror()
    {
        QFETCH(bool, withOlderEntry);
        QFETCH(QString, expectedUser);

        const QString base = QStringLiteral("http://h");
        // The mirror of bob is present in both rows, which makes the first one a real choice
        // between two sources.
        PreferenceMap seed = olderMirror(makeSession(QStringLiteral("bob"), base, QStringLiteral("s")));
        // The active user's account is missing.
        seed.insert(kActiveUsers, jsonText({{QStringLiteral("scope:s"), QStringLiteral("carol")}}));
        // erin is a saved account of the same server. She must not stand in for carol, who is
        // named as active but has no account.
        seed.insert(kAccounts, jsonText({{accountKeyOf(QStringLiteral("scope:s"), QStringLiteral("erin")),
                                          inlineJson(makeSession(QStringLiteral("erin"), base, QStringLiteral("s")))}}));
        if (withOlderEntry) {
            seed.insert(kLegacy, jsonText({{QStringLiteral("scope:s"),
                                            inlineJson(makeSession(QStringLiteral("dave"), base, QStringLiteral("s")))}}));
        }
        StoreFixture f(seed);

        const auto session = run(f.store->read());
        QVERIFY(session);
        QCOMPARE(session->username, expectedUser);
        // The token is compared too, so a session that mixes the name from one source with the
        // token from another is caught. The scope id can be left out because just the token is
        // used.
        QCOMPARE(session->token, makeSession(expectedUser, base).token);
    }

    void theMirrorAloneGivesABareSession()
    {
        // Three values have blanks around them and have to come back trimmed, for example " t-1 "
        // as t-1.
        StoreFixture f(PreferenceMap{
            {QStringLiteral("auth_session_token"), QStringLiteral(" t-1 ")},
            {QStringLiteral("auth_session_username"), QStringLiteral(" bob ")},
            {QStringLiteral("auth_session_server_base_url"), QStringLiteral("http://h ")},
            {QStringLiteral("auth_session_server_scope_id"), QStringLiteral("s1")},
            {QStringLiteral("auth_session_offline_credential"), QStringLiteral("c-1")},
            {QStringLiteral("auth_session_last_online_validated_at"), QStringLiteral("2024-01-02T03:04:05Z")},
        });
        // Fields the mirror does not hold keep their defaults. The time ends in Z and must be read
        // as UTC, not as local time.
        const AuthSession expected{
            .token = QStringLiteral("t-1"),
            .username = QStringLiteral("bob"),
            .baseUrl = QStringLiteral("http://h"),
            .serverScopeId = QStringLiteral("s1"),
            .offlineCredential = QStringLiteral("c-1"),
            .lastOnlineValidatedAt = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC),
        };
        QCOMPARE(run(f.store->read()), std::optional(expected));
        // The new store has to find the same session again, including the token and credential
        // that the first read may have moved.
        QCOMPARE(run(f.reopened()->read()), std::optional(expected));
        // A mirror is not a saved account: read() can use it, but it does not show up in the list.
        QVERIFY(run(f.store->listAll()).isEmpty());
    }

    void theMirrorNeedsTokenNameAndAddress_data()
    {
        QTest::addColumn<QString>("missing");
        QTest::newRow("token") << "auth_session_token";
        QTest::newRow("user name") << "auth_session_username";
        QTest::newRow("base url") << "auth_session_server_base_url";
    }

    void theMirrorNeedsTokenNameAndAddress()
    {
        QFETCH(QString, missing);
        PreferenceMap seed = olderMirror(makeSession(QStringLiteral("bob"), QStringLiteral("http://h")));
        // Replaces one required value with blanks, which must count as missing; the other two stay
        // valid, so each row tests one value.
        seed.insert(missing, QStringLiteral("  "));
        StoreFixture f(seed);
        QCOMPARE(run(f.store->read()), std::optional<AuthSession>());
    }

    void unreadableStoredValuesReadAsNothing_data()
    {
        QTest::addColumn<QString>("accounts");
        QTest::newRow("not json") << "{not json";
        QTest::newRow("array") << "[1,2]";
        QTest::newRow("blank") << "   ";
        QTest::newRow("entry not an object") << "{\"url:http://h\\u0000bob\":\"text\"}";
    }

    void unreadableStoredValuesReadAsNothing()
    {
        QFETCH(QString, accounts);
        // bob is named as the active user and in the mirror, but there is no token anywhere, so a
        // session made up from the remaining parts would be wrong.
        StoreFixture f(PreferenceMap{
            {kAccounts, accounts},
            {kActiveUsers, QStringLiteral("{\"url:http://h\":\"bob\"}")},
            {QStringLiteral("auth_session_username"), QStringLiteral("bob")},
            {QStringLiteral("auth_session_server_base_url"), QStringLiteral("http://h")},
        });
        QCOMPARE(run(f.store->read()), std::optional<AuthSession>());
        QVERIFY(run(f.store->listAll()).isEmpty());
        const AuthSession session = makeSession(QStringLiteral("ann"), QStringLiteral("http://h"));
        // Damaged values must not block the store for good: the next write replaces them with a
        // valid map.
        run(f.store->write(session));
        QCOMPARE(run(f.store->listAll()), QList<AuthSession>{session});
    }

    void anAccountWithABlankTokenIsSkippedAndDroppedOnWrite()
    {
        const QString base = QStringLiteral("http://h");
        QJsonObject blank = inlineJson(makeSession(QStringLiteral("ghost"), base));
        // The rest of the record is valid, so the blank token alone is what makes this account
        // unusable.
        blank.insert(QStringLiteral("token"), QStringLiteral("   "));
        const QString ghostKey = accountKeyOf(QStringLiteral("url:http://h"), QStringLiteral("ghost"));
        const AuthSession ann = makeSession(QStringLiteral("ann"), base);
        StoreFixture f(PreferenceMap{
            {kAccounts, jsonText({{ghostKey, blank},
                                  {accountKeyOf(QStringLiteral("url:http://h"), QStringLiteral("ann")), inlineJson(ann)}})},
        });

        // Reading skips the ghost entry without an error and without hiding ann beside it.
        QCOMPARE(run(f.store->listAll()), QList<AuthSession>{ann});
        QCOMPARE(run(f.store->activate(base, std::nullopt, QStringLiteral("ghost"))), std::optional<AuthSession>());

        // Writing another account rewrites the map, and the unusable entry is left out at that
        // point.
        run(f.store->write(makeSession(QStringLiteral("ben"), base)));
        QVERIFY(!f.storedObject(kAccounts).contains(ghostKey));
        QCOMPARE(usersOf(run(f.store->listAll())), (QStringList{"ann@http://h", "ben@http://h"}));
    }

    void librariesAreReadTolerantlyFromTheStore()
    {
        QJsonObject entry = inlineJson(makeSession(QStringLiteral("ann"), QStringLiteral("http://h")));
        // The first library has a number as its id and no other field; the second has a name but
        // an empty id.
        entry.insert(QStringLiteral("libraries"),
                     QJsonArray{QJsonObject{{QStringLiteral("id"), 5}},
                                QJsonObject{{QStringLiteral("id"), QString()}, {QStringLiteral("name"), QStringLiteral("x")}}});
        StoreFixture f(PreferenceMap{
            {kAccounts, jsonText({{accountKeyOf(QStringLiteral("url:http://h"), QStringLiteral("ann")), entry}})},
        });
        const QList<AuthSession> all = run(f.store->listAll());
        QCOMPARE(all.size(), 1);
        // The number 5 is taken as the text "5" and missing fields become empty, while the library
        // without an id is dropped. The account itself stays usable.
        QCOMPARE(all.first().libraries, (QList<AuthLibraryAccess>{{QStringLiteral("5"), {}, {}, {}}}));
    }

    void removeSavedAccount_data()
    {
        QTest::addColumn<bool>("removeActive");
        QTest::newRow("not the active one") << false;
        QTest::newRow("the active one") << true;
    }

    void removeSavedAccount()
    {
        QFETCH(bool, removeActive);
        StoreFixture f;
        const AuthSession ann = makeSession(QStringLiteral("ann"), QStringLiteral("http://h"), QStringLiteral("s"));
        const AuthSession ben = makeSession(QStringLiteral("ben"), QStringLiteral("http://h"), QStringLiteral("s"));
        run(f.store->write(ann));
        run(f.store->write(ben)); // active
        // Taken while ben is active, so the mirror can be compared key by key after the removal.
        const PreferenceMap before = f.preferences->storedValues();

        const AuthSession removed = removeActive ? ben : ann;
        const AuthSession kept = removeActive ? ann : ben;
        // The caller's copy may differ in case and blanks.
        AuthSession request = removed;
        // " BEN" has to find the account saved as ben: the store goes by the user key, not by
        // comparing sessions.
        request.username = QStringLiteral(" ") + removed.username.toUpper();
        run(f.store->removeSavedAccount(request));

        QCOMPARE(run(f.store->listAll()), QList<AuthSession>{kept});
        const PreferenceMap after = f.preferences->storedValues();
        // Removing the active account must take away each mirror key, since one left behind could
        // bring the session back at the next read. Removing the other account must leave the
        // mirror as it was.
        for (const QString& key : kMirrorKeys) {
            if (removeActive)
                QVERIFY2(!after.contains(key), qPrintable(key));
            else
                QVERIFY2(after.value(key) == before.value(key), qPrintable(key));
        }
        // ann is still saved but is not made active in place of ben; choosing another account is
        // left to a call of activate().
        if (removeActive) {
            QCOMPARE(run(f.store->read()), std::optional<AuthSession>());
            QCOMPARE(f.storedObject(kActiveUsers), QJsonObject());
        } else {
            QCOMPARE(run(f.store->read()), std::optional(ben));
            QCOMPARE(f.storedObject(kActiveUsers), (QJsonObject{{QStringLiteral("scope:s"), QStringLiteral("ben")}}));
        }
        QCOMPARE(run(f.reopened()->listAll()), QList<AuthSession>{kept});
    }

    void listAllOrdersByBaseUrlThenNameIgnoringCase()
    {
        StoreFixture f;
        // The pairs are written in mixed order, with names and addresses that differ in case, so
        // the order of writing cannot pass for the sorted one.
        for (const auto& [user, base] : {std::pair{"Zed", "http://a"}, std::pair{"x", "http://b"},
                                         std::pair{"adam", "http://a"}, std::pair{"y", "http://B"}}) {
            run(f.store->write(makeSession(QString::fromUtf8(user), QString::fromUtf8(base))));
        }
        QCOMPARE(usersOf(run(f.store->listAll())),
                 (QStringList{"y@http://B", "adam@http://a", "Zed@http://a", "x@http://b"}));
    }

    void clearForgetsOnlyTheActiveAccount()
    {
        StoreFixture f;
        const AuthSession ann = makeSession(QStringLiteral("ann"), QStringLiteral("http://x"));
        const AuthSession ben = makeSession(QStringLiteral("ben"), QStringLiteral("http://y"), QStringLiteral("sy"));
        // The two accounts are on different servers, one filed by URL and one by scope id, so
        // clear() has to work out the key of the active one, ben.
        run(f.store->write(ann));
        run(f.store->write(ben));

        run(f.store->clear());
        QCOMPARE(run(f.store->read()), std::optional<AuthSession>());
        // A new store must not find a session either, so the clear has reached the storage and not
        // just the memory.
        QCOMPARE(run(f.reopened()->read()), std::optional<AuthSession>());
        QCOMPARE(run(f.store->listAll()), QList<AuthSession>{ann});
        const PreferenceMap after = f.preferences->storedValues();
        for (const QString& key : kMirrorKeys)
            QVERIFY2(!after.contains(key), qPrintable(key));

        // Nothing active is no failure, and the other account can come back.
        run(f.store->clear());
        // The second clear() finds nothing active and must not take ann, the account that is left,
        // instead.
        QCOMPARE(run(f.store->listAll()), QList<AuthSession>{ann});
        QCOMPARE(run(f.store->activate(QStringLiteral("http://x"), std::nullopt, QStringLiteral("ann"))),
                 std::optional(ann));
        QCOMPARE(run(f.store->read()), std::optional(ann));
    }

    void everyFieldSurvivesTheStore()
    {
        StoreFixture f;
        // These fields are set to values of their own, so one that is forgotten when storing shows
        // up in the comparison of whole sessions.
        AuthSession session = makeSession(QStringLiteral("ann"), QStringLiteral("http://h"), QStringLiteral("s"));
        session.transcodingAvailable = false;
        session.status = QStringLiteral("active");
        run(f.store->write(session));
        QCOMPARE(run(f.reopened()->read()), std::optional(session));
        QCOMPARE(run(f.reopened()->listAll()), QList<AuthSession>{session});
        // Times are stored as UTC text with milliseconds, even when those are zero.
        QCOMPARE(f.stored(QStringLiteral("auth_session_last_online_validated_at")),
                 QStringLiteral("2024-05-06T07:08:09.000Z"));

        // Optional mirror keys go when the new active session has no value.
        const AuthSession bare{.token = QStringLiteral("t"), .username = QStringLiteral("bo"),
                               .baseUrl = QStringLiteral("http://h")};
        // bo has no scope id and no validation time. The mirror still holds both from ann, so this
        // write has to remove keys and not just overwrite them.
        run(f.store->write(bare));
        QVERIFY(!f.preferences->storedValues().contains(QStringLiteral("auth_session_server_scope_id")));
        QVERIFY(!f.preferences->storedValues().contains(QStringLiteral("auth_session_last_online_validated_at")));
        QCOMPARE(run(f.reopened()->read()), std::optional(bare));
    }

    void repeatedReadsKeepTheActiveSession()
    {
        StoreFixture f;
        const AuthSession session = makeSession(QStringLiteral("ann"), QStringLiteral("http://h"));
        run(f.store->write(session));
        // Every per-request read is served from memory; none may use the copy up.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(run(f.store->read()), std::optional(session));
    }

    void theMediaTokenHolderFollowsTheActiveSession()
    {
        // The holder is static and shared by the whole test program, so it is reset first to keep
        // earlier tests from deciding the result.
        MediaAccessToken::resetForTesting();
        StoreFixture f;
        const AuthSession ann = makeSession(QStringLiteral("ann"), QStringLiteral("http://x/"));
        const AuthSession ben = makeSession(QStringLiteral("ben"), QStringLiteral("http://y"));
        run(f.store->write(ann));
        run(f.store->write(ben));
        // The write itself passes the token on; no read() is needed in between.
        QCOMPARE(MediaAccessToken::sessionToken(), std::optional(ben.token));

        run(f.store->activate(QStringLiteral("http://x/"), std::nullopt, QStringLiteral("ann")));
        QCOMPARE(MediaAccessToken::sessionToken(), std::optional(ann.token));
        QCOMPARE(MediaAccessToken::serverBaseUrl(), std::optional(QStringLiteral("http://x")));

        // Another account's removal leaves the holder alone.
        MediaAccessToken::setMediaToken(QStringLiteral("media-1"));
        run(f.store->removeSavedAccount(ben));
        // The media token was set after ann became active. Had the removal of ben set the holder
        // anew, media-1 could have been lost.
        QCOMPARE(MediaAccessToken::mediaToken(), std::optional(QStringLiteral("media-1")));

        // A fresh store's first read fills the holder from storage.
        MediaAccessToken::clear();
        // ann is still the active user in the preferences, so the emptied holder gets her token
        // back from this read.
        QCOMPARE(run(f.reopened()->read()), std::optional(ann));
        QCOMPARE(MediaAccessToken::sessionToken(), std::optional(ann.token));

        MediaAccessToken::setMediaToken(QStringLiteral("media-2"));
        run(f.store->clear());
        // clear() drops the media token together with the session token and the address, so
        // nothing of ann stays usable for media requests.
        QCOMPARE(MediaAccessToken::mediaToken(), std::optional<QString>());
        QCOMPARE(MediaAccessToken::sessionToken(), std::optional<QString>());
        QCOMPARE(MediaAccessToken::serverBaseUrl(), std::optional<QString>());

        // Puts in a session the store knows nothing about. A read that finds no active session has
        // to empty the holder too, not just leave it alone.
        MediaAccessToken::useSession(QStringLiteral("http://z"), QStringLiteral("stale"));
        QCOMPARE(run(f.reopened()->read()), std::optional<AuthSession>());
        QCOMPARE(MediaAccessToken::sessionToken(), std::optional<QString>());
    }

    void theProviderGivesOneStoreOverTheOverriddenStorage()
    {
        auto preferences = InMemorySharedPreferences::create();
        auto secureStorage = std::make_shared<InMemorySecureStorage>();
        // Both storages are replaced by versions in memory, so the store built by the provider
        // touches no real preferences or keyring.
        ProviderContainer container({
            sharedPreferencesProvider.overrideWithValue(preferences),
            secureStorageProvider.overrideWithValue(secureStorage),
        });
        const auto store = container.read(authSessionStoreProvider);
        // Two reads must give the same store: the order of operations and the session held in
        // memory depend on callers sharing one object.
        QCOMPARE(container.read(authSessionStoreProvider), store);
        const AuthSession session = makeSession(QStringLiteral("ann"), QStringLiteral("http://h"));
        run(store->write(session));
        // Looks into the two replaced storages directly: the account is in one and its secret in
        // the other, which shows that the provider passed on both.
        QVERIFY(preferences->storedValues().contains(kAccounts));
        QCOMPARE(secureStorage->entries().size(), 1);
        QCOMPARE(run(store->read()), std::optional(session));
    }
};

#include "auth_session_store_test.moc"
VELORUNE_TEST_CLASS(AuthSessionStoreTest)
