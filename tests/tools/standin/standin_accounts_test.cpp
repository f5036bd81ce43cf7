/*
 * Tests Accounts on its own, without a server: which pairs of name and password verify() accepts,
 * and which additions add() refuses. Each test function builds its own Accounts, so neither the
 * tests nor the data rows share state.
 */
#include "standin-server/accounts.h"
#include "support/test_registry.h"

#include <QTest>

using velorune::standin::Accounts;

class StandinAccountsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void verify_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("role");      // empty: refused
        QTest::newRow("first account") << "demo" << "demo" << "admin";
        QTest::newRow("second account") << "林雨晴" << "密码 secret" << "user";
        QTest::newRow("wrong password") << "demo" << "Demo" << "";
        QTest::newRow("empty password") << "demo" << "" << "";
        QTest::newRow("names are case-sensitive") << "Demo" << "demo" << "";
        QTest::newRow("unknown name") << "nobody" << "demo" << "";
    }

    void verify()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(QString, role);
        Accounts accounts;
        QVERIFY(accounts.isEmpty());
        QVERIFY(accounts.add(QStringLiteral("demo"), QStringLiteral("demo"), QStringLiteral("admin")));
        QVERIFY(accounts.add(QStringLiteral("林雨晴"), QStringLiteral("密码 secret"), QStringLiteral("user")));

        const auto account = accounts.verify(username, password);
        // An empty role in the row marks a refusal: "demo" with "Demo" must give no account, while
        // "demo" with "demo" must give one whose role is "admin".
        QCOMPARE(account.has_value(), !role.isEmpty());
        if (account) {
            QCOMPARE(account->username, username);
            QCOMPARE(account->role, role);
        }
    }

    void namesAreUniqueAndIdsDistinct()
    {
        Accounts accounts;
        QVERIFY(accounts.add(QStringLiteral("demo"), QStringLiteral("a"), QStringLiteral("admin")));
        // A name already taken is refused even with another password and role, and so is the empty
        // name below.
        QVERIFY(!accounts.add(QStringLiteral("demo"), QStringLiteral("b"), QStringLiteral("user")));
        QVERIFY(!accounts.add(QString(), QStringLiteral("b"), QStringLiteral("user")));
        QVERIFY(accounts.add(QStringLiteral("other"), QStringLiteral("a"), QStringLiteral("user")));
        const auto all = accounts.all();
        // Two of the four calls were accepted, so only those two may have left an entry.
        QCOMPARE(all.size(), 2);
        QVERIFY(all.at(0).id != all.at(1).id);
        // The first password still holds.
        QVERIFY(accounts.verify(QStringLiteral("demo"), QStringLiteral("a")));
        // A refused add must leave the stored entry alone, so the password it brought opens
        // nothing.
        QVERIFY(!accounts.verify(QStringLiteral("demo"), QStringLiteral("b")));
    }
};

#include "standin_accounts_test.moc"
// Registers the class under its own name, which is the argument that the suite's main looks up.
VELORUNE_TEST_CLASS(StandinAccountsTest)
