/*
 * Checks an in-memory preference store: what its typed getters answer, how queued writes land,
 * fail or reload, and how long a pending write keeps the store alive. A test seeds a store, starts
 * writes that return QCoro tasks, and compares two views: the getters, which show a write at once,
 * and storedValues(), which shows what has landed. Delays and injected failures are set just
 * before the write they are meant for, so the order of these calls matters. awaitTask then runs a
 * task to its end and lets its exception reach the test.
 */
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/platform/storage/storage_error.h"
#include "core/util/errors.h"
#include "storage_test_support.h"
#include "support/test_registry.h"

#include <QCoro/QCoroTask>
#include <QTest>

using namespace velorune;
using velorune::testing::awaitTask;
using namespace std::chrono_literals;

// Lets PreferenceMap serve as a column type in the test data. The macro specialises a Qt template,
// so it has to stay at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(velorune::PreferenceMap)

namespace {

// What every getter gives for `key`: the value, none, or "TypeError".
QStringList readAll(const SharedPreferences& prefs, const QString& key)
{
    QStringList out;
    // Tests whether the optional holds something, not what it holds, so a stored false or 0 still
    // counts as "value".
    const auto describe = [](const auto& value) -> QString {
        if (!value)
            return QStringLiteral("none");
        return QStringLiteral("value");
    };
    // The order here, string, int, double, bool, list, is the index order used by matchingGetter;
    // changing one means changing the other.
    out << describe(prefs.getString(key)) << describe(prefs.getInt(key))
        << describe(prefs.getDouble(key)) << describe(prefs.getBool(key))
        << describe(prefs.getStringList(key));
    // Takes the getter as a callable so that the call itself runs inside the try block; a value
    // passed in would already have thrown at the call site.
    const auto strict = [&](auto getter) -> QString {
        try {
            return describe(getter());
        } catch (const TypeError&) {
            return QStringLiteral("TypeError");
        }
    };
    out << strict([&] { return prefs.getStringStrict(key); })
        << strict([&] { return prefs.getIntStrict(key); })
        << strict([&] { return prefs.getDoubleStrict(key); })
        << strict([&] { return prefs.getBoolStrict(key); })
        << strict([&] { return prefs.getStringListStrict(key); });
    return out;
}

} // namespace

// Qt Test runs each private slot as a test and pairs a slot with its "_data" twin by name. The
// class has no members; every test builds its own store, so the order of tests does not matter.
class SharedPreferencesTest : public QObject {
    Q_OBJECT

private slots:
    void gettersGiveOnlyTheStoredType_data()
    {
        QTest::addColumn<PreferenceValue>("stored");
        QTest::addColumn<int>("matchingGetter"); // index in string, int, double, bool, list

        // The text looks like a number on purpose: getInt must still answer none for it.
        QTest::newRow("string") << PreferenceValue(QStringLiteral("5")) << 0;
        QTest::newRow("int") << PreferenceValue(qint64(1)) << 1;
        // 1.0 equals an integer, yet only the double getter may answer; a conversion to int would
        // show up as an extra "value".
        QTest::newRow("integral double") << PreferenceValue(1.0) << 2;
        QTest::newRow("bool") << PreferenceValue(true) << 3;
        QTest::newRow("string list") << PreferenceValue(QStringList{QStringLiteral("a")}) << 4;
    }

    void gettersGiveOnlyTheStoredType()
    {
        QFETCH(PreferenceValue, stored);
        QFETCH(int, matchingGetter);
        const auto prefs = InMemorySharedPreferences::create({{QStringLiteral("k"), stored}});

        QStringList expected;
        // The first five entries are the plain getters, the next five the strict ones. For the
        // "int" row (index 1) this gives none, value, none, none, none, then TypeError, value,
        // TypeError, TypeError, TypeError.
        for (int i = 0; i < 5; ++i)
            expected << (i == matchingGetter ? QStringLiteral("value") : QStringLiteral("none"));
        for (int i = 0; i < 5; ++i)
            expected << (i == matchingGetter ? QStringLiteral("value") : QStringLiteral("TypeError"));
        QCOMPARE(readAll(*prefs, QStringLiteral("k")), expected);
        // readAll only tells which getters answer, so the stored value itself is compared here
        // through the untyped get.
        QCOMPARE(prefs->get(QStringLiteral("k")), std::optional<PreferenceValue>(stored));
    }

    void absentKeyIsNoneEvenForStrictGetters()
    {
        const auto prefs = InMemorySharedPreferences::create();
        QStringList expected;
        // Ten entries: five plain and five strict getters. A strict getter throws for a wrong
        // type, not for a missing key.
        for (int i = 0; i < 10; ++i)
            expected << QStringLiteral("none");
        QCOMPARE(readAll(*prefs, QStringLiteral("missing")), expected);
        QVERIFY(!prefs->containsKey(QStringLiteral("missing")));
    }

    void strictGetterNamesKeyAndTypes()
    {
        const auto prefs = InMemorySharedPreferences::create({{QStringLiteral("volume"), qint64(5)}});
        try {
            prefs->getDoubleStrict(QStringLiteral("volume"));
            QFAIL("no TypeError");
        } catch (const TypeError& error) {
            // The whole text is compared, so the key, the stored type and the requested type are
            // all pinned.
            QCOMPARE(error.message(),
                     QStringLiteral("The preference \"volume\" holds a int value, not a double value."));
        }
    }

    void writesAreSeenAtOnceAndStoredInOrder()
    {
        const auto prefs = InMemorySharedPreferences::create({{QStringLiteral("a"), qint64(0)}});
        // Applies to the first write only; the delay is back at zero before the second one starts.
        prefs->setWriteDelay(30ms);
        auto first = prefs->setInt(QStringLiteral("a"), 1);
        // A quicker write after a slow one still lands second.
        prefs->setWriteDelay(0ms);
        auto second = prefs->setString(QStringLiteral("b"), QStringLiteral("x"));
        auto third = prefs->remove(QStringLiteral("a"));

        // Nothing has been awaited yet: the getters already show the result of all three writes,
        // while storedValues() still holds just the seed.
        QVERIFY(!prefs->containsKey(QStringLiteral("a")));
        QCOMPARE(prefs->getString(QStringLiteral("b")), QStringLiteral("x"));
        QCOMPARE(prefs->getKeys(), QStringList{QStringLiteral("b")});
        QCOMPARE(prefs->storedValues(), (PreferenceMap{{QStringLiteral("a"), qint64(0)}}));

        // Awaiting only the last task is enough, because writes land in the order they were made;
        // the two earlier ones must then be ready.
        awaitTask(std::move(third));
        QVERIFY(first.isReady());
        QVERIFY(second.isReady());
        // One entry per landed write, a removal included, which is why "a" appears twice.
        QCOMPARE(prefs->persistedKeys(),
                 (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a")}));
        QCOMPARE(prefs->storedValues(), (PreferenceMap{{QStringLiteral("b"), QStringLiteral("x")}}));
    }

    void failedWriteIsTakenBack_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<PreferenceMap>("expected");

        // Must stay equal to the map that failedWriteIsTakenBack creates its store with, since
        // every row expects that starting state back.
        const PreferenceMap seed{{QStringLiteral("a"), qint64(1)}, {QStringLiteral("b"), true}};
        QTest::newRow("overwrite") << QStringLiteral("set a") << seed;
        QTest::newRow("new key") << QStringLiteral("set c") << seed;
        QTest::newRow("remove") << QStringLiteral("remove a") << seed;
        QTest::newRow("clear") << QStringLiteral("clear") << seed;
    }

    void failedWriteIsTakenBack()
    {
        QFETCH(QString, operation);
        QFETCH(PreferenceMap, expected);
        const auto prefs = InMemorySharedPreferences::create(
            {{QStringLiteral("a"), qint64(1)}, {QStringLiteral("b"), true}});
        // Has to come before the write is started; it hits one write, so the setInt at the end of
        // the test succeeds.
        prefs->failNextWrite(QStringLiteral("disk full"));

        // Any text that matches no earlier arm runs clear(), so a new data row needs its own arm
        // here.
        QCoro::Task<void> task = operation == QLatin1String("set a")
            ? prefs->setInt(QStringLiteral("a"), 2)
            : operation == QLatin1String("set c") ? prefs->setString(QStringLiteral("c"), QStringLiteral("x"))
            : operation == QLatin1String("remove a") ? prefs->remove(QStringLiteral("a"))
                                                     : prefs->clear();
        try {
            awaitTask(std::move(task));
            QFAIL("the write did not fail");
        } catch (const StorageError& error) {
            QCOMPARE(error.message(), QStringLiteral("disk full"));
        }
        PreferenceMap seen;
        // Rebuilds the map from getKeys() and get(), so that both the key list and the values are
        // checked after the rollback.
        for (const QString& key : prefs->getKeys())
            seen.insert(key, *prefs->get(key));
        QCOMPARE(seen, expected);
        QCOMPARE(prefs->storedValues(), expected);

        // The store goes on working after a failure.
        awaitTask(prefs->setInt(QStringLiteral("a"), 9));
        QCOMPARE(prefs->storedValues().value(QStringLiteral("a")), PreferenceValue(qint64(9)));
    }

    void failureInTheQueueLeavesOtherWritesAlone()
    {
        const auto prefs = InMemorySharedPreferences::create({{QStringLiteral("a"), qint64(1)}});
        prefs->setWriteDelay(20ms);
        // Hits only the first write of "a"; the second one, queued right behind it, must land.
        prefs->failNextWrite();
        auto failing = prefs->setInt(QStringLiteral("a"), 2);
        auto sameKeyLater = prefs->setInt(QStringLiteral("a"), 3);
        prefs->failWritesTo(QStringLiteral("b"));
        auto otherKeyFailing = prefs->setBool(QStringLiteral("b"), true);
        auto last = prefs->setDouble(QStringLiteral("c"), 0.5);

        // Undoing the failed 2 must not bring back the seed 1, because the newer 3 is already
        // visible to readers.
        QVERIFY_THROWS_EXCEPTION(StorageError, awaitTask(std::move(failing)));
        // The failed write is gone, the later write of the same key stays.
        QCOMPARE(prefs->getInt(QStringLiteral("a")).value_or(-1), 3);
        QVERIFY_THROWS_EXCEPTION(StorageError, awaitTask(std::move(otherKeyFailing)));
        awaitTask(std::move(last));
        QVERIFY(sameKeyLater.isReady());

        const PreferenceMap expected{{QStringLiteral("a"), qint64(3)}, {QStringLiteral("c"), 0.5}};
        QCOMPARE(prefs->storedValues(), expected);
        QCOMPARE(prefs->getKeys(), expected.keys());
        // Failed writes leave no entry: "a" was written twice but is listed once, and "b" is not
        // listed.
        QCOMPARE(prefs->persistedKeys(), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
    }

    void reloadReadsAfterEarlierWritesAndKeepsLaterOnes()
    {
        const auto prefs = InMemorySharedPreferences::create({{QStringLiteral("a"), qint64(1)}});
        prefs->setWriteDelay(20ms);
        // The queue now holds a write, a reload and another write, none of them awaited.
        auto before = prefs->setInt(QStringLiteral("a"), 2);
        auto reload = prefs->reload();
        auto after = prefs->setBool(QStringLiteral("b"), false);

        awaitTask(std::move(reload));
        QVERIFY(before.isReady());
        QCOMPARE(prefs->getInt(QStringLiteral("a")).value_or(-1), 2);
        // The reload must not hide "b", which was written after it was requested. A stored false
        // also differs from none here.
        QCOMPARE(prefs->getBool(QStringLiteral("b")), false);
        awaitTask(std::move(after));

        // Values changed behind the store's back show after a reload.
        prefs->setStoredValues({{QStringLiteral("x"), QStringLiteral("outside")}});
        // setStoredValues changes the storage alone, so the getters keep the old keys until the
        // next reload.
        QCOMPARE(prefs->getKeys(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        awaitTask(prefs->reload());
        QCOMPARE(prefs->getKeys(), QStringList{QStringLiteral("x")});
    }

    void pendingWriteKeepsTheStoreAlive()
    {
        auto prefs = InMemorySharedPreferences::create();
        prefs->setWriteDelay(10ms);
        const std::weak_ptr<InMemorySharedPreferences> weak = prefs;
        auto task = prefs->setString(QStringLiteral("k"), QStringLiteral("v"));
        // Drops the test's own reference; from here only the pending write can keep the store
        // alive.
        prefs.reset();
        QVERIFY(!weak.expired());
        awaitTask(std::move(task));
        // Once the write is done nothing may hold the store any more, so a leftover reference
        // would fail here.
        QVERIFY(weak.expired());
    }
};

#include "shared_preferences_test.moc"
VELORUNE_TEST_CLASS(SharedPreferencesTest)
