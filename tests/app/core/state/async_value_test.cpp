/*
 * Checks AsyncValue on its own, without a container or providers. States are built with loading(),
 * data() and error(), then chained through copyWithPrevious() to follow what a refresh, a reload
 * or a failure carries forward. describe() turns the branch picked by when() into text, so a table
 * of named states can be compared with plain strings. The remaining tests cover equality, error
 * messages and guard(), which turns the outcome of a task into a state.
 */
#include "core/state/async_value.h"
#include "core/util/errors.h"
#include "support/test_registry.h"
#include "test_completer.h"

#include <QCoro/QCoroTask>
#include <QTest>

#include <functional>
#include <map>

using namespace velorune;

namespace {

// Has no operator== on purpose, so states of this type can't be compared.
struct NoEquality {
    int n = 0;
};

// Each call creates a new exception object, so pointers from two calls compare unequal. The
// equality test uses this.
std::exception_ptr boom()
{
    return std::make_exception_ptr(StateError(QStringLiteral("boom")));
}

// Shows which branch when() took: data(1) gives "data:1", and a failure from boom() gives
// "error:boom".
QString describe(const AsyncValue<int>& value)
{
    return value.when([](const int& v) { return QStringLiteral("data:%1").arg(v); },
                      [](const std::exception_ptr&, const QString& message) { return QStringLiteral("error:") + message; },
                      [] { return QStringLiteral("loading"); });
}

QCoro::Task<int> readyValue(int v)
{
    co_return v;
}

// The co_return after the throw is unreachable but makes this a coroutine. The exception is
// therefore stored in the task and surfaces when it is awaited, not at the call.
QCoro::Task<int> failing()
{
    throw StateError(QStringLiteral("nope"));
    co_return 0;
}

} // namespace

class AsyncValueTest : public QObject {
    Q_OBJECT

private slots:
    void loadDataRefreshErrorReload()
    {
        const auto loading = AsyncValue<int>::loading();
        QVERIFY(loading.isLoading());
        QVERIFY(!loading.hasValue());
        QVERIFY(!loading.hasError());
        QVERIFY(!loading.isRefreshing());
        QVERIFY(!loading.isReloading());
        // A missing value is a null pointer, so callers must check before dereferencing.
        QCOMPARE(loading.value(), nullptr);

        const auto data = AsyncValue<int>::data(1);
        QVERIFY(!data.isLoading());
        QCOMPARE(*data.value(), 1);
        QCOMPARE(data.requireValue(), 1);

        // Loading again after invalidating itself keeps the value.
        const auto refreshing = AsyncValue<int>::loading().copyWithPrevious(data);
        QVERIFY(refreshing.isLoading());
        QVERIFY(refreshing.isRefreshing());
        QVERIFY(!refreshing.isReloading());
        QCOMPARE(*refreshing.value(), 1);

        // A failure keeps the previous value too.
        const auto failed = AsyncValue<int>::error(boom()).copyWithPrevious(refreshing);
        // A carried value doesn't turn the failure into loading or data; error and value are both
        // present.
        QVERIFY(!failed.isLoading());
        QVERIFY(failed.hasError());
        QCOMPARE(failed.errorMessage(), QStringLiteral("boom"));
        QCOMPARE(*failed.value(), 1);
        // The error wins over the carried 1: requireValue() rethrows the stored exception.
        QVERIFY_THROWS_EXCEPTION(StateError, failed.requireValue());

        // Loading because a dependency changed is a reload; it carries both.
        const auto reloading = AsyncValue<int>::loading().copyWithPrevious(failed, false);
        QVERIFY(reloading.isReloading());
        QVERIFY(!reloading.isRefreshing());
        QVERIFY(reloading.hasError());
        QCOMPARE(*reloading.value(), 1);

        // Loading with nothing before is neither.
        const auto fresh = AsyncValue<int>::loading().copyWithPrevious(loading, false);
        // The previous state held neither value nor error, so there is nothing to reload, even
        // with the refresh flag off.
        QVERIFY(!fresh.isReloading());
        QVERIFY(!fresh.isRefreshing());

        // A value of the new load replaces everything carried.
        const auto next = AsyncValue<int>::data(2).copyWithPrevious(reloading);
        // The state before carried both the error and the value 1; neither survives new data.
        QVERIFY(!next.hasError());
        QCOMPARE(*next.value(), 2);
    }

    void requireValueWhileLoadingWithoutValue()
    {
        QVERIFY_THROWS_EXCEPTION(StateError, AsyncValue<int>::loading().requireValue());
        // While refreshing, the previous value is still there to use.
        QCOMPARE(AsyncValue<int>::loading().copyWithPrevious(AsyncValue<int>::data(4)).requireValue(), 4);
    }

    void errorMessageFromException()
    {
        // The text comes from what() when the exception derives from std::exception.
        const auto fromStd = AsyncValue<int>::error(std::make_exception_ptr(std::runtime_error("plain")));
        QCOMPARE(fromStd.errorMessage(), QStringLiteral("plain"));
        // A thrown int has no message to take, so a fixed text is used.
        const auto fromOther = AsyncValue<int>::error(std::make_exception_ptr(42));
        QCOMPARE(fromOther.errorMessage(), QStringLiteral("Unknown error"));
        // A message passed in takes precedence over the exception's own "boom".
        const auto given = AsyncValue<int>::error(boom(), QStringLiteral("own text"));
        QCOMPARE(given.errorMessage(), QStringLiteral("own text"));
    }

    // Each row names a state in the map of whenChoosesBranch() and the text describe() should
    // give. Refreshing keeps showing the old data or error, while reloading shows loading although
    // it carries the same things.
    void whenChoosesBranch_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first load") << "loading" << "loading";
        QTest::newRow("data") << "data" << "data:1";
        QTest::newRow("refresh shows the previous data") << "refreshing" << "data:1";
        QTest::newRow("reload shows loading") << "reloading" << "loading";
        QTest::newRow("error") << "error" << "error:boom";
        QTest::newRow("error with previous value shows the error") << "errorAfterData" << "error:boom";
        QTest::newRow("refresh after an error shows the error") << "refreshingError" << "error:boom";
        QTest::newRow("reload after an error shows loading") << "reloadingError" << "loading";
    }

    void whenChoosesBranch()
    {
        QFETCH(QString, state);
        QFETCH(QString, expected);
        const auto data = AsyncValue<int>::data(1);
        const auto error = AsyncValue<int>::error(boom());
        // Keyed by the table's first column. at() throws on an unknown key, so a new row needs an
        // entry here as well.
        const std::map<QString, AsyncValue<int>> states = {
            {"loading", AsyncValue<int>::loading()},
            {"data", data},
            {"refreshing", AsyncValue<int>::loading().copyWithPrevious(data)},
            {"reloading", AsyncValue<int>::loading().copyWithPrevious(data, false)},
            {"error", error},
            {"errorAfterData", AsyncValue<int>::error(boom()).copyWithPrevious(data)},
            {"refreshingError", AsyncValue<int>::loading().copyWithPrevious(error)},
            {"reloadingError", AsyncValue<int>::loading().copyWithPrevious(error, false)},
        };
        QCOMPARE(describe(states.at(state)), expected);
    }

    void equality()
    {
        QVERIFY(AsyncValue<int>::data(1) == AsyncValue<int>::data(1));
        QVERIFY(AsyncValue<int>::data(1) != AsyncValue<int>::data(2));
        QVERIFY(AsyncValue<int>::loading() == AsyncValue<int>::loading());
        // Both are loading, but the carried value takes part in the comparison.
        QVERIFY(AsyncValue<int>::loading() != AsyncValue<int>::loading().copyWithPrevious(AsyncValue<int>::data(1)));
        // Errors compare by exception pointer, not by message: one shared pointer is equal to
        // itself, while two separate "boom" errors differ.
        const auto error = boom();
        QVERIFY(AsyncValue<int>::error(error) == AsyncValue<int>::error(error));
        QVERIFY(AsyncValue<int>::error(boom()) != AsyncValue<int>::error(boom()));
        // A value type without == makes every state count as changed.
        static_assert(!std::equality_comparable<AsyncValue<NoEquality>>);
        const auto a = AsyncValue<NoEquality>::data({1});
        // Even a state compared with itself counts as changed, because there is no == to ask.
        QVERIFY(!detail::stateEquals(a, a));
    }

    void guardCapturesOutcome()
    {
        const auto ok = testing::resultOf(AsyncValue<int>::guard([] { return readyValue(3); }));
        QCOMPARE(*ok.value(), 3);
        // guard() absorbs the exception, so resultOf() returns an error state here instead of
        // throwing.
        const auto failed = testing::resultOf(AsyncValue<int>::guard([] { return failing(); }));
        QVERIFY(failed.hasError());
        QCOMPARE(failed.errorMessage(), QStringLiteral("nope"));
    }
};

#include "async_value_test.moc"
VELORUNE_TEST_CLASS(AsyncValueTest)
