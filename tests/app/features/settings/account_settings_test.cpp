// The account page's rules over sessions: saved accounts grouped by server
// with the current account marked, relay servers named by their NAS id, the
// role line, and the libraries split by kind.

#include "core/config/server_defaults.h"
#include "features/settings/application/account_settings.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;

namespace {

// The token is the same for every session and the role stays unset unless given. The current
// session in the tables below is built without a role, so a row can be marked as current only
// through its server and user name.
AuthSession savedSession(const QString& base, const QString& user, std::optional<QString> role = std::nullopt)
{
    return AuthSession{.token = QStringLiteral("t"), .username = user, .baseUrl = base, .role = std::move(role)};
}

// Each row as "header|title|current" or "user|title|subtitle|current|index".
QStringList describeRows(const QList<SavedAccountRow>& rows)
{
    // Flags print as 0 or 1. The last number of a user row is its index in the saved list, not its
    // row: with two headers in between, the fifth row can carry index 2.
    QStringList lines;
    for (const SavedAccountRow& row : rows) {
        lines << (row.header ? QStringLiteral("header|%1|%2").arg(row.title).arg(row.current)
                             : QStringLiteral("user|%1|%2|%3|%4")
                                   .arg(row.title, row.subtitle)
                                   .arg(row.current)
                                   .arg(row.session));
    }
    return lines;
}

} // namespace

class AccountSettingsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScopedServerDefaults> m_defaults;

private Q_SLOTS:
    void init()
    {
        // Fixes the two relay domains that the rows about relay addresses rely on. The object is
        // kept for one test at a time and dropped in cleanup().
        m_defaults = std::make_unique<ScopedServerDefaults>(
            ServerDefaults{.primaryRelayDomain = QStringLiteral("relay.example"),
                           .secondaryRelayDomain = QStringLiteral("relay2.example"),
                           .defaultServerUrl = {}});
    }

    void cleanup() { m_defaults.reset(); }

    void savedAccountsGroupByServer_data()
    {
        QTest::addColumn<QList<AuthSession>>("saved");
        QTest::addColumn<std::optional<AuthSession>>("current");
        QTest::addColumn<QStringList>("rows");

        const QString a = QStringLiteral("http://a.lan:8090");
        const QString b = QStringLiteral("http://b.lan:8090");
        // zed has index 0 under the first server, amy 1 and bo 2 under the second. The header of
        // amy's server is marked together with her row. bo's role is empty, so the subtitle falls
        // back to the text for a saved session.
        QTest::newRow("two servers, the current one second")
            << QList<AuthSession>{savedSession(a, "zed", "user"), savedSession(b, "amy", "admin"),
                                  savedSession(b, "bo", "")}
            << std::optional(savedSession(b, "amy"))
            << QStringList{"header|http://a.lan:8090|0", "user|zed|user|0|0", "header|http://b.lan:8090|1",
                           "user|amy|admin|1|1", "user|bo|已保存的登录会话|0|2"};
        QTest::newRow("one user name on two servers: only the current server's is current")
            << QList<AuthSession>{savedSession(a, "amy"), savedSession(b, "amy")} << std::optional(savedSession(b, "amy"))
            << QStringList{"header|http://a.lan:8090|0", "user|amy|已保存的登录会话|0|0", "header|http://b.lan:8090|1",
                           "user|amy|已保存的登录会话|1|1"};
        // Server and user are matched separately: the header is current (1) while the row below it
        // is not (0).
        QTest::newRow("the user name must match exactly")
            << QList<AuthSession>{savedSession(a, "Amy")} << std::optional(savedSession(a, "amy"))
            << QStringList{"header|http://a.lan:8090|1", "user|Amy|已保存的登录会话|0|0"};
        QTest::newRow("signed out: nothing current")
            << QList<AuthSession>{savedSession(a, "amy")} << std::optional<AuthSession>()
            << QStringList{"header|http://a.lan:8090|0", "user|amy|已保存的登录会话|0|0"};
        // The host matches the second relay domain whatever its case, and what stands before the
        // domain becomes the id in lower case: MyNas.Relay2.example gives "mynas".
        QTest::newRow("a relay server by its NAS id")
            << QList<AuthSession>{savedSession(QStringLiteral("https://MyNas.Relay2.example"), "amy")}
            << std::optional<AuthSession>() << QStringList{"header|FNID连接 - mynas|0", "user|amy|已保存的登录会话|0|0"};
    }

    void savedAccountsGroupByServer()
    {
        QFETCH(QList<AuthSession>, saved);
        QFETCH(std::optional<AuthSession>, current);
        QFETCH(QStringList, rows);
        QCOMPARE(describeRows(savedAccountRows(saved, current)), rows);
    }

    void serversOutsideTheRelayShowAsTheyAre_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("shown");
        QTest::newRow("a plain server") << "http://music.example:8090" << "http://music.example:8090";
        // The host begins with the dot, so nothing is left in front of the relay domain to show as
        // an id, and the address comes back unchanged.
        QTest::newRow("the relay domain itself has no NAS label") << "https://.relay.example" << "https://.relay.example";
        QTest::newRow("not a URL") << "not a url" << "not a url";
    }

    void serversOutsideTheRelayShowAsTheyAre()
    {
        QFETCH(QString, address);
        QFETCH(QString, shown);
        QCOMPARE(formatSavedAccountServer(address), shown);
    }

    void theRoleLineJoinsWhatIsThere_data()
    {
        QTest::addColumn<std::optional<QString>>("role");
        QTest::addColumn<std::optional<QString>>("status");
        QTest::addColumn<QString>("line");
        QTest::newRow("both") << std::optional<QString>("admin") << std::optional<QString>("active") << "admin · active";
        // A role of one space counts as missing, so neither it nor the separator may appear. With
        // both parts missing, the next row expects an empty line.
        QTest::newRow("a blank role") << std::optional<QString>(" ") << std::optional<QString>("active") << "active";
        QTest::newRow("neither") << std::optional<QString>() << std::optional<QString>() << "";
    }

    void theRoleLineJoinsWhatIsThere()
    {
        QFETCH(std::optional<QString>, role);
        QFETCH(std::optional<QString>, status);
        QFETCH(QString, line);
        AuthSession session = savedSession(QStringLiteral("http://a"), QStringLiteral("u"), role);
        // savedSession() takes no status, so it is added afterwards.
        session.status = status;
        QCOMPARE(accountRoleAndStatus(session), line);
    }

    void librariesSplitByKind()
    {
        AuthSession session = savedSession(QStringLiteral("http://a"), QStringLiteral("u"));
        // The first kind has capitals and spaces around it and must still count as an audiobook
        // library. The third has no kind at all and belongs with the others, so that it does not
        // vanish from both lists.
        session.libraries = {{.id = "1", .name = "Books", .kind = " AudioBook "},
                             {.id = "2", .name = "Music", .kind = "music"},
                             {.id = "3", .name = "Other", .kind = ""}};
        // true asks for the audiobook libraries and false for all the rest, each in the order of
        // the session.
        QCOMPARE(accountLibraryNames(session, true), QStringList{"Books"});
        // The extra parentheses are needed: the preprocessor would otherwise split the macro's
        // arguments at the comma inside the braces.
        QCOMPARE(accountLibraryNames(session, false), (QStringList{"Music", "Other"}));

        // With nothing but audiobooks the other list is empty; the audiobook names do not fill in
        // for it.
        session.libraries = {{.id = "1", .name = "Only books", .kind = "audiobook"}};
        QVERIFY(accountLibraryNames(session, false).isEmpty());
    }
};

VELORUNE_TEST_CLASS(AccountSettingsTest)
#include "account_settings_test.moc"
