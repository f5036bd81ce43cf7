/*
 * Checks that the store keeps one set of fnOS credentials as three secure storage entries and
 * hands them back only when they can be used to sign in. Most tests run the real store over an
 * in-memory storage, then compare the raw entries or the value read back. Failures are observed
 * through the diagnostic log, which is shared between tests and therefore emptied before each one.
 * The last test reaches the store through its provider, to show that it writes to whatever secure
 * storage the container supplies.
 */
#include "core/diagnostics/diag_log.h"
#include "core/platform/storage/in_memory_secure_storage.h"
#include "core/state/state.h"
#include "features/auth/data/fnos_credential_store.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QTest>

#include <memory>

using namespace velorune;
using namespace velorune::testing;

namespace {

using Store = SecureFnosCredentialStore;
// Marks a data row whose entry is left out of storage altogether. An empty string can't do that
// job, because a stored empty value is a case of its own: an empty host is accepted while a
// missing one is not.
const QString kAbsent = QStringLiteral("<absent>");

// Matches by substring, so an action name that begins with the given one would be counted as well.
// Pass the full action name.
int linesOf(const QString& action)
{
    int count = 0;
    for (const QString& line : DiagLog::lines()) {
        if (line.contains(QStringLiteral("module=auth action=") + action))
            ++count;
    }
    return count;
}

} // namespace

class FnosCredentialStoreTest : public QObject {
    Q_OBJECT

private slots:
    // QTest calls this before each test function and each data row, so the counts from linesOf()
    // start at zero.
    void init() { DiagLog::clear(); }

    void writesThreeEntriesAndReadsThemBack()
    {
        const auto storage = std::make_shared<InMemorySecureStorage>();
        Store store(storage);

        // The padding shows which fields are trimmed: "  mynas \n" is stored as "mynas" and "
        // alice " as "alice", but " pa ss " keeps its outer spaces because they may belong to the
        // password.
        awaitTask(store.write({.hostOrId = QStringLiteral("  mynas \n"),
                               .username = QStringLiteral(" alice "),
                               .password = QStringLiteral(" pa ss ")}));

        const QHash<QString, QString> expected{{QStringLiteral("fnos_auth.host_or_id.v1"), QStringLiteral("mynas")},
                                               {QStringLiteral("fnos_auth.username.v1"), QStringLiteral("alice")},
                                               {QStringLiteral("fnos_auth.password.v1"), QStringLiteral(" pa ss ")}};
        // Comparing the whole map also proves that no fourth entry was written.
        QCOMPARE(storage->entries(), expected);
        const std::optional<FnosCredentials> read = awaitTask(store.read());
        QVERIFY(read);
        QCOMPARE(*read, (FnosCredentials{.hostOrId = QStringLiteral("mynas"),
                                         .username = QStringLiteral("alice"),
                                         .password = QStringLiteral(" pa ss ")}));
    }

    void readsOnlyUsableCredentials_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("usable");

        QTest::newRow("complete") << "mynas" << "alice" << "pw" << true;
        QTest::newRow("empty host is allowed") << "" << "alice" << "pw" << true;
        QTest::newRow("host missing") << kAbsent << "alice" << "pw" << false;
        QTest::newRow("user name missing") << "mynas" << kAbsent << "pw" << false;
        QTest::newRow("password missing") << "mynas" << "alice" << kAbsent << false;
        QTest::newRow("empty user name") << "mynas" << "" << "pw" << false;
        QTest::newRow("blank user name") << "mynas" << "  " << "pw" << false;
        QTest::newRow("empty password") << "mynas" << "alice" << "" << false;
        QTest::newRow("blank password is a password") << "mynas" << "alice" << " " << true;
    }

    void readsOnlyUsableCredentials()
    {
        QFETCH(QString, host);
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(bool, usable);

        QHash<QString, QString> entries;
        // Skips the insert for the marker value, so the key is missing; "" still creates an entry
        // with an empty value.
        const auto put = [&](const QString& key, const QString& value) {
            if (value != kAbsent)
                entries.insert(key, value);
        };
        put(Store::hostOrIdKey, host);
        put(Store::usernameKey, username);
        put(Store::passwordKey, password);
        // The entries go straight into storage, past the trimming in write(). That is how a user
        // name of two spaces reaches read(), which has to reject it by itself.
        Store store(std::make_shared<InMemorySecureStorage>(entries));

        const std::optional<FnosCredentials> read = awaitTask(store.read());
        QCOMPARE(read.has_value(), usable);
        if (usable)
            QCOMPARE(read->password, password);
        // Missing or unusable entries are an ordinary "no credentials" answer, so they must not be
        // logged as a read failure.
        QCOMPARE(linesOf(QStringLiteral("read_fnos_credentials_failed")), 0);
    }

    void clearRemovesAllThreeAndNothingElse()
    {
        const auto storage = std::make_shared<InMemorySecureStorage>(
            QHash<QString, QString>{{QStringLiteral("server_fnos_token"), QStringLiteral("tok")}});
        Store store(storage);
        awaitTask(store.write({.hostOrId = QStringLiteral("mynas"),
                               .username = QStringLiteral("alice"),
                               .password = QStringLiteral("pw")}));
        // One unrelated token seeded above plus the three credential entries.
        QCOMPARE(storage->entries().size(), 4);

        awaitTask(store.clear());

        QCOMPARE(storage->entries(),
                 (QHash<QString, QString>{{QStringLiteral("server_fnos_token"), QStringLiteral("tok")}}));
        QCOMPARE(awaitTask(store.read()), std::nullopt);
    }

    void storageFailuresStayInside()
    {
        const auto storage = std::make_shared<InMemorySecureStorage>(
            QHash<QString, QString>{{Store::hostOrIdKey, QStringLiteral("mynas")},
                                    {Store::usernameKey, QStringLiteral("alice")},
                                    {Store::passwordKey, QStringLiteral("pw")}});
        Store store(storage);
        // From here on storage operations fail. The three calls below must still finish normally,
        // since an exception leaving the store would end the test.
        storage->setFailure(QStringLiteral("keyring locked"));

        QCOMPARE(awaitTask(store.read()), std::nullopt);
        awaitTask(store.write({.hostOrId = {}, .username = QStringLiteral("bob"), .password = QStringLiteral("x")}));
        awaitTask(store.clear());

        QCOMPARE(linesOf(QStringLiteral("read_fnos_credentials_failed")), 1);
        QCOMPARE(linesOf(QStringLiteral("write_fnos_credentials_failed")), 1);
        QCOMPARE(linesOf(QStringLiteral("clear_fnos_credentials_failed")), 1);
        // Goes through everything logged, so each line has to carry the cause, not just the three
        // counted above.
        for (const QString& line : DiagLog::lines())
            QVERIFY2(line.contains(QStringLiteral("keyring locked")), qPrintable(line));

        // With the failure lifted, the user name is still "alice": neither the write of "bob" nor
        // the clear changed the entries.
        storage->setFailure(std::nullopt);
        QCOMPARE(awaitTask(store.read())->username, QStringLiteral("alice"));
    }

    void providerStoresInTheSecureStorage()
    {
        const auto storage = std::make_shared<InMemorySecureStorage>();
        ProviderContainer container({overrideWithValue(secureStorageProvider, std::shared_ptr<SecureStorage>(storage))});
        const auto store = container.read(fnosCredentialStoreProvider);
        // A second read gives the same store instance, so readers of the provider share one store.
        QCOMPARE(container.read(fnosCredentialStoreProvider), store);

        awaitTask(store->write({.hostOrId = QStringLiteral("mynas"),
                                .username = QStringLiteral("alice"),
                                .password = QStringLiteral("pw")}));
        QCOMPARE(storage->entries().value(Store::passwordKey), QStringLiteral("pw"));
    }
};

#include "fnos_credential_store_test.moc"
VELORUNE_TEST_CLASS(FnosCredentialStoreTest)
