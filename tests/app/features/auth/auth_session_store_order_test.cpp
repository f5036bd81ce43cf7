// Store operations run one at a time, in call order.

#include "auth_store_fixture.h"
#include "core/platform/storage/storage_error.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

// Starts several store operations without waiting in between and checks that their results match
// the order of the calls. A 5 ms delay on preference writes keeps the first operation pending
// while the next ones are called. One test checks the reverse: a session the store already holds
// is handed out without waiting. A failed operation must not block the queue behind it.
class AuthSessionStoreOrderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aClearDuringADelayedWriteKeepsTheOtherAccount()
    {
        StoreFixture f;
        const AuthSession ann = makeSession(QStringLiteral("ann"), QStringLiteral("http://x"));
        const AuthSession ben = makeSession(QStringLiteral("ben"), QStringLiteral("http://y"));
        run(f.store->write(ann));

        // Set after ann is stored, so the delay affects just the overlapping operations.
        f.preferences->setWriteDelay(5ms);
        auto writing = f.store->write(ben);
        // A 401 arrives while ben is being stored: it clears ben, the session
        // it was made for, and never ann.
        auto clearing = f.store->clear();
        awaitTask(writing);
        awaitTask(clearing);

        // Had clear() overtaken the write, it would have removed ann, who was active until then,
        // and left ben.
        QCOMPARE(run(f.store->listAll()), QList<AuthSession>{ann});
        QCOMPARE(run(f.store->read()), std::optional<AuthSession>());
        QCOMPARE(run(f.reopened()->listAll()), QList<AuthSession>{ann});
    }

    void aReadWaitsForEarlierOperations()
    {
        StoreFixture f;
        const AuthSession ann = makeSession(QStringLiteral("ann"), QStringLiteral("http://x"));
        const AuthSession ben = makeSession(QStringLiteral("ben"), QStringLiteral("http://x"));
        run(f.store->write(ann));

        f.preferences->setWriteDelay(5ms);
        auto writing = f.store->write(ben);
        auto reading = f.store->read();
        auto clearing = f.store->clear();
        auto readingAfterClear = f.store->read();
        // The first read is awaited before the write, yet must give ben, because it was called
        // after write(ben) and before clear().
        QCOMPARE(awaitTask(reading), std::optional(ben));
        QCOMPARE(awaitTask(readingAfterClear), std::optional<AuthSession>());
        awaitTask(writing);
        awaitTask(clearing);
    }

    void aKnownActiveSessionIsReadAtOnce()
    {
        StoreFixture f;
        const AuthSession ann = makeSession(QStringLiteral("ann"), QStringLiteral("http://x"));
        run(f.store->write(ann));
        f.secureStorage->setFailure(QStringLiteral("keyring locked")); // not needed any more
        auto reading = f.store->read();
        // Checked before awaiting: the result must be there when read() returns.
        QVERIFY(reading.isReady());
        QCOMPARE(awaitTask(reading), std::optional(ann));
    }

    void aFailedOperationDoesNotStopTheOnesAfterIt()
    {
        StoreFixture f;
        const AuthSession ann = makeSession(QStringLiteral("ann"), QStringLiteral("http://x"));
        const AuthSession ben = makeSession(QStringLiteral("ben"), QStringLiteral("http://x"));
        const AuthSession cid = makeSession(QStringLiteral("cid"), QStringLiteral("http://x"));
        run(f.store->write(ann));

        f.preferences->setWriteDelay(5ms);
        f.preferences->failNextWrite();
        auto failing = f.store->write(ben);
        auto writing = f.store->write(cid);
        // The error belongs to the task of ben's write; cid's write, already queued, completes
        // normally.
        QVERIFY_THROWS_EXCEPTION(StorageError, awaitTask(failing));
        awaitTask(writing);
        QCOMPARE(run(f.store->read()), std::optional(cid));
        QCOMPARE(run(f.store->listAll()), (QList<AuthSession>{ann, cid}));
    }
};

#include "auth_session_store_order_test.moc"
VELORUNE_TEST_CLASS(AuthSessionStoreOrderTest)
