#include "core/platform/storage/in_memory_secure_storage.h"
#include "core/platform/storage/keychain_secure_storage.h"
#include "core/platform/storage/storage_error.h"
#include "core/util/errors.h"
#include "storage_test_support.h"
#include "support/private_session_bus.h"
#include "support/test_registry.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace velorune;
using velorune::testing::StorageLogCatcher;
using velorune::testing::awaitTask;

namespace {

const QString kPasswordKey = QStringLiteral("fnos_auth.password.v1");
const QString kSecret = QStringLiteral("s3cret-pässword");

// Service names are per test, so each starts with a keyring state of its own.
QString uniqueService()
{
    static int counter = 0;
    return QStringLiteral("VeloruneTest%1").arg(++counter);
}

// Without a keyring: reads give none, a write is read back in this run, a
// removal drops it, and the run logs one warning that shows no secret.
void checkMemoryFallback(SecureStorage& storage, const StorageLogCatcher& log)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(awaitTask(storage.read(kPasswordKey)), std::nullopt);
    awaitTask(storage.write(kPasswordKey, kSecret));
    awaitTask(storage.write(QStringLiteral("fnos_auth.username.v1"), QStringLiteral("ann")));
    QCOMPARE(awaitTask(storage.read(kPasswordKey)).value_or(QString()), kSecret);
    QVERIFY(awaitTask(storage.containsKey(kPasswordKey)));
    awaitTask(storage.remove(kPasswordKey));
    QCOMPARE(awaitTask(storage.read(kPasswordKey)), std::nullopt);
    awaitTask(storage.remove(kPasswordKey));
    QCOMPARE(awaitTask(storage.read(QStringLiteral("fnos_auth.username.v1"))).value_or(QString()),
             QStringLiteral("ann"));
    // Far below any D-Bus time-out.
    QVERIFY2(elapsed.elapsed() < 3000, qPrintable(QString::number(elapsed.elapsed())));

    QCOMPARE(log.warnings().size(), 1);
    QVERIFY(log.warnings().first().contains(QLatin1String("in memory")));
    QVERIFY(!log.warnings().first().contains(kSecret));
}

// Operations started together, before the store knows there is no keyring.
void checkConcurrentFirstCalls()
{
    StorageLogCatcher log;
    KeychainSecureStorage storage(uniqueService());
    auto write = storage.write(kPasswordKey, kSecret);
    auto other = storage.write(QStringLiteral("xiaoai_bridge_token"), QStringLiteral("t"));
    auto read = storage.read(QStringLiteral("fnos_auth.host_or_id.v1"));
    awaitTask(std::move(write));
    awaitTask(std::move(other));
    QCOMPARE(awaitTask(std::move(read)), std::nullopt);
    QCOMPARE(awaitTask(storage.read(kPasswordKey)).value_or(QString()), kSecret);
    QCOMPARE(log.warnings().size(), 1);
}

} // namespace

// The headless case: no session bus at all.
class KeychainSecureStorageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_runtimeDir.isValid());
        // Make sure no bus of the machine is found, before anything asks for one.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("DISPLAY");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtimeDir.path()));
    }

    void keepsSecretsInMemoryWithOneWarning()
    {
        StorageLogCatcher log;
        KeychainSecureStorage storage(uniqueService());
        checkMemoryFallback(storage, log);
        // Decided before QtKeychain is asked at all.
        QVERIFY(log.warnings().first().contains(QLatin1String("no D-Bus session bus")));
        QVERIFY(storage.keepsSecretsInMemoryOnly());
    }

    void concurrentFirstCallsWarnOnce()
    {
        checkConcurrentFirstCalls();
    }

    void instancesOfOneServiceShareTheirSecrets()
    {
        StorageLogCatcher log;
        const QString service = uniqueService();
        {
            KeychainSecureStorage first(service);
            awaitTask(first.write(kPasswordKey, kSecret));
        }
        KeychainSecureStorage second(service);
        QCOMPARE(awaitTask(second.read(kPasswordKey)).value_or(QString()), kSecret);
        QCOMPARE(log.warnings().size(), 1);
    }

    void emptyKeyIsRejected_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("read") << QStringLiteral("read");
        QTest::newRow("write") << QStringLiteral("write");
        QTest::newRow("remove") << QStringLiteral("remove");
        QTest::newRow("containsKey") << QStringLiteral("containsKey");
    }

    void emptyKeyIsRejected()
    {
        QFETCH(QString, operation);
        KeychainSecureStorage keychain(uniqueService());
        InMemorySecureStorage memory;
        for (SecureStorage* storage : {static_cast<SecureStorage*>(&keychain), static_cast<SecureStorage*>(&memory)}) {
            if (operation == QLatin1String("read"))
                QVERIFY_THROWS_EXCEPTION(ArgumentError, awaitTask(storage->read(QString())));
            else if (operation == QLatin1String("write"))
                QVERIFY_THROWS_EXCEPTION(ArgumentError, awaitTask(storage->write(QString(), kSecret)));
            else if (operation == QLatin1String("remove"))
                QVERIFY_THROWS_EXCEPTION(ArgumentError, awaitTask(storage->remove(QString())));
            else
                QVERIFY_THROWS_EXCEPTION(ArgumentError, awaitTask(storage->containsKey(QString())));
        }
        QVERIFY(memory.entries().isEmpty());
    }

private:
    QTemporaryDir m_runtimeDir;
};

using velorune::testing::PrivateSessionBus;

// Starts the bus and makes it this process's session bus; empty when it
// answers, else why not.
QString startSessionBus(PrivateSessionBus& bus)
{
    const QString problem = bus.start();
    if (!problem.isEmpty())
        return problem;
    bus.useAsSessionBus();
    return QDBusConnection::sessionBus().isConnected() ? QString()
                                                       : QStringLiteral("the private bus does not answer");
}

// A session bus that answers, with no keyring service on it: the store sees
// that before asking QtKeychain, and keeps secrets in memory.
class KeychainOnPrivateBusTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        const QString problem = startSessionBus(m_bus);
        if (problem == QLatin1String("dbus-daemon is not installed"))
            QSKIP("dbus-daemon is not installed");
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void keepsSecretsInMemoryWithOneWarning()
    {
        StorageLogCatcher log;
        KeychainSecureStorage storage(uniqueService());
        checkMemoryFallback(storage, log);
        QVERIFY2(log.warnings().first().contains(QLatin1String("no org.freedesktop.secrets")),
                 qPrintable(log.warnings().first()));
        QVERIFY(storage.keepsSecretsInMemoryOnly());
    }

    void concurrentFirstCallsWarnOnce()
    {
        checkConcurrentFirstCalls();
    }

private:
    PrivateSessionBus m_bus;
};

// A keyring service exists (its name is on the bus) but fails every call: the
// failure reaches the caller, and the run does not move to memory, where the
// secrets saved by earlier runs would be out of sight.
class KeychainServiceFailureTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        const QString problem = startSessionBus(m_bus);
        if (problem == QLatin1String("dbus-daemon is not installed"))
            QSKIP("dbus-daemon is not installed");
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // The name alone, with nothing behind it that answers.
        QVERIFY(QDBusConnection::sessionBus().registerService(QStringLiteral("org.freedesktop.secrets")));
    }

    void failuresAreReportedNotHiddenInMemory()
    {
        StorageLogCatcher log;
        KeychainSecureStorage storage(uniqueService());
        QVERIFY_THROWS_EXCEPTION(StorageError, awaitTask(storage.write(kPasswordKey, kSecret)));
        QVERIFY_THROWS_EXCEPTION(StorageError, awaitTask(storage.read(kPasswordKey)));
        QVERIFY_THROWS_EXCEPTION(StorageError, awaitTask(storage.remove(kPasswordKey)));
        QVERIFY(!storage.keepsSecretsInMemoryOnly());
        QVERIFY(log.warnings().isEmpty());
    }

private:
    PrivateSessionBus m_bus;
};

class InMemorySecureStorageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void failureInjection()
    {
        InMemorySecureStorage storage({{kPasswordKey, kSecret}});

        storage.failNextOperation(QStringLiteral("locked"));
        try {
            awaitTask(storage.write(kPasswordKey, QStringLiteral("other")));
            QFAIL("the write did not fail");
        } catch (const StorageError& error) {
            QCOMPARE(error.message(), QStringLiteral("locked"));
        }
        // Only the next operation failed, and it changed nothing.
        QCOMPARE(awaitTask(storage.read(kPasswordKey)).value_or(QString()), kSecret);

        storage.setFailure(QStringLiteral("gone"));
        QVERIFY_THROWS_EXCEPTION(StorageError, awaitTask(storage.read(kPasswordKey)));
        QVERIFY_THROWS_EXCEPTION(StorageError, awaitTask(storage.remove(kPasswordKey)));
        QCOMPARE(storage.entries().value(kPasswordKey), kSecret);

        storage.setFailure(std::nullopt);
        awaitTask(storage.remove(kPasswordKey));
        QVERIFY(storage.entries().isEmpty());
    }
};

// A secret reaches the keyring only when it changes: writing the value it
// holds (a session confirmed again, a token renewed to the same value) or
// removing what is not there leaves the keyring, and its file, alone.
class SecretChangesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void onlyChangesReachTheStore_data()
    {
        QTest::addColumn<QString>("stored");  // "<none>": no entry
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("changes");
        const QStringList written{QStringLiteral("write ") + kPasswordKey};
        const QStringList removed{QStringLiteral("remove ") + kPasswordKey};
        QTest::newRow("the same value") << kSecret << "write" << kSecret << QStringList();
        QTest::newRow("another value") << kSecret << "write" << "other" << written;
        QTest::newRow("a new entry") << "<none>" << "write" << kSecret << written;
        QTest::newRow("an empty value over none") << "<none>" << "write" << "" << written;
        QTest::newRow("removing an entry") << kSecret << "remove" << "" << removed;
        QTest::newRow("removing what is not there") << "<none>" << "remove" << "" << QStringList();
    }
    void onlyChangesReachTheStore()
    {
        QFETCH(QString, stored);
        QFETCH(QString, operation);
        QFETCH(QString, value);
        QFETCH(QStringList, changes);
        InMemorySecureStorage storage(stored == QLatin1String("<none>") ? QHash<QString, QString>()
                                                                        : QHash<QString, QString>{{kPasswordKey, stored}});
        if (operation == QLatin1String("write"))
            awaitTask(storage.write(kPasswordKey, value));
        else
            awaitTask(storage.remove(kPasswordKey));
        QCOMPARE(storage.changes(), changes);
        QCOMPARE(awaitTask(storage.read(kPasswordKey)),
                 operation == QLatin1String("write") ? std::optional<QString>(value) : std::nullopt);
    }
};

#include "secure_storage_test.moc"
VELORUNE_TEST_CLASS(KeychainSecureStorageTest)
VELORUNE_TEST_CLASS(KeychainOnPrivateBusTest)
VELORUNE_TEST_CLASS(KeychainServiceFailureTest)
VELORUNE_TEST_CLASS(InMemorySecureStorageTest)
VELORUNE_TEST_CLASS(SecretChangesTest)
