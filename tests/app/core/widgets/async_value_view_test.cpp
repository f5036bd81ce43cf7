// AsyncValueView picks data, loading or the error panel the way the state
// container's rules say, for a C++ AsyncValue and for a plain QML object.

#include "core/network/api_error.h"
#include "core/state/async_value.h"
#include "core/widgets/async_value_state.h"
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_qml.h"
#include "support/test_registry.h"
#include "widget_harness.h"

#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

using namespace velorune;
using velorune::testing::WidgetHarness;

namespace {

// Other tests add properties by replacing the line "    id: view", so that line must keep its
// exact spacing; otherwise the replacement silently does nothing. No asyncValue is set here.
const QByteArray kAsyncViewQml =
    "import QtQuick\n"
    "import QtQuick.Controls\n"
    "import Velorune\n"
    "AsyncValueView {\n"
    "    id: view\n"
    "    // Stands in for the page's view-model, which holds the data.\n"
    "    property string modelText: \"\"\n"
    "    dataComponent: Component {\n"
    "        Label { objectName: \"data-label\"; text: view.modelText }\n"
    "    }\n"
    "}\n";

using Value = AsyncValue<QString>;

Value loaded(const QString& text) { return Value::data(text); }

// What a view-model does with each new state: the phase to the bridge, the
// data to its own property.
void publish(QQuickItem* view, AsyncValueState& bridge, const Value& state)
{
    // Both halves are needed, since the bridge is not what fills the label. A state without a
    // value leaves modelText as it was.
    bridge.assign(state);
    if (state.value())
        view->setProperty("modelText", *state.value());
}

// Makes an error state that can still carry the data of an earlier one, which is how a failed
// reload after a good load is built.
Value failed(std::exception_ptr error, const Value& previous = {})
{
    return Value::error(std::move(error)).copyWithPrevious(previous);
}

// Wraps the error without throwing it. Without a status the shown text is the bare message, as in
// the "Gone" row.
std::exception_ptr apiError(const QString& message, std::optional<int> status)
{
    return std::make_exception_ptr(ApiError(message, status));
}

} // namespace

// Lets the state travel through a test column and QFETCH. The macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(Value)

class AsyncValueViewTest : public QObject {
    Q_OBJECT

    // Which child is visible, and what it says.
    static QString shownPhase(WidgetHarness& h)
    {
        // The loading and error children are expected to exist at all times, while the data label
        // comes from a component and may not have been created, so only that pointer is checked.
        const bool loading = h.find("async-value-loading")->isVisible();
        const bool error = h.find("async-value-error")->isVisible();
        auto* data = h.find("data-label");
        const bool dataShown = data && data->isVisible();
        // Exactly one child may be visible. Loading and data together add up to 2, and a blank
        // view to 0; both are reported as ambiguous instead of passing for a phase.
        if (int(loading) + int(error) + int(dataShown) != 1)
            return QStringLiteral("ambiguous");
        return loading ? QStringLiteral("loading") : error ? QStringLiteral("error") : QStringLiteral("data");
    }

private Q_SLOTS:
    void showsTheChildOfEachState_data()
    {
        QTest::addColumn<Value>("state");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("text");

        // These two serve as rows of their own and as the earlier state that later rows build on.
        const Value data = loaded(QStringLiteral("three tracks"));
        const Value error = failed(apiError(QStringLiteral("Bad gateway"), 502));
        QTest::newRow("first load") << Value::loading() << "loading" << QString();
        QTest::newRow("data") << data << "data" << "three tracks";
        QTest::newRow("api error with status") << error << "error" << "Bad gateway (HTTP 502)";
        QTest::newRow("other error shows its own text")
            << failed(std::make_exception_ptr(std::runtime_error("disk unplugged"))) << "error"
            << "disk unplugged";
        // The state holds both an error and a value, and the error panel must win.
        QTest::newRow("error wins over earlier data")
            << failed(apiError(QStringLiteral("Gone"), std::nullopt), data) << "error" << "Gone";
        // The same earlier data as in the dependency reload row; only the flag differs. True marks
        // a refresh and keeps the data on screen, false marks a reload and goes back to loading.
        QTest::newRow("refresh keeps the data")
            << Value::loading().copyWithPrevious(data, true) << "data" << "three tracks";
        QTest::newRow("refresh after an error keeps the error")
            << Value::loading().copyWithPrevious(error, true) << "error" << "Bad gateway (HTTP 502)";
        QTest::newRow("dependency reload shows loading")
            << Value::loading().copyWithPrevious(data, false) << "loading" << QString();
    }

    void showsTheChildOfEachState()
    {
        QFETCH(Value, state);
        QFETCH(QString, phase);
        QFETCH(QString, text);
        const ScopedAppLanguage english(AppLanguage::english);

        WidgetHarness h;
        AsyncValueState bridge;
        auto* view = h.load(kAsyncViewQml);
        QVERIFY2(view, qPrintable(h.error));
        // The state is set before the bridge is attached, so the view must read what is already
        // there and not wait for a change signal.
        publish(view, bridge, state);
        view->setProperty("asyncValue", QVariant::fromValue<QObject*>(&bridge));

        QCOMPARE(view->property("phase").toString(), phase);
        // The phase property says what the view decided, and this says what is really visible; the
        // two could drift apart.
        QCOMPARE(shownPhase(h), phase);
        if (phase == QLatin1String("data"))
            QCOMPARE(h.find("data-label")->property("text").toString(), text);
        if (phase == QLatin1String("error")) {
            QCOMPARE(h.find("error-state-title")->property("text").toString(), QStringLiteral("Request failed"));
            QCOMPARE(h.find("error-state-message")->property("text").toString(), text);
            // Plain text keeps any markup in an error message from being interpreted, since the
            // message can come from outside the app.
            QCOMPARE(h.find("error-state-message")->property("textFormat").toInt(), int(Qt::PlainText));
            // No retry unless the page asks for one.
            QVERIFY(!h.find("error-state-retry")->isVisible());
        }
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    // The refresh cycle as a page sees it: data stays up until the new value lands.
    void refreshKeepsDataUntilTheNewValueArrives()
    {
        WidgetHarness h;
        AsyncValueState bridge;
        auto* view = h.load(kAsyncViewQml);
        QVERIFY2(view, qPrintable(h.error));
        view->setProperty("asyncValue", QVariant::fromValue<QObject*>(&bridge));
        // A bridge that has been given no state yet must count as loading, not as empty data.
        QCOMPARE(shownPhase(h), QStringLiteral("loading"));

        Value state = loaded(QStringLiteral("old"));
        publish(view, bridge, state);
        QCOMPARE(shownPhase(h), QStringLiteral("data"));
        QCOMPARE(h.find("data-label")->property("text").toString(), QStringLiteral("old"));

        // The new state is loading but still carries "old", so publishing it writes the same text
        // again and the label does not change.
        state = Value::loading().copyWithPrevious(state, true);
        publish(view, bridge, state);
        QCOMPARE(shownPhase(h), QStringLiteral("data"));
        QCOMPARE(h.find("data-label")->property("text").toString(), QStringLiteral("old"));

        publish(view, bridge, loaded(QStringLiteral("new")));
        QCOMPARE(shownPhase(h), QStringLiteral("data"));
        QCOMPARE(h.find("data-label")->property("text").toString(), QStringLiteral("new"));
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    void errorTextFollowsTheLanguage()
    {
        const ScopedAppLanguage english(AppLanguage::english);
        WidgetHarness h;
        AsyncValueState bridge;
        bridge.assign(failed(apiError(QStringLiteral("Bad gateway"), 502)));
        auto* view = h.load(kAsyncViewQml);
        QVERIFY2(view, qPrintable(h.error));
        view->setProperty("asyncValue", QVariant::fromValue<QObject*>(&bridge));
        QCOMPARE(h.find("error-state-message")->property("text").toString(), QStringLiteral("Bad gateway (HTTP 502)"));

        const ScopedAppLanguage chinese(AppLanguage::chinese);
        // The bridge gets no new state here; the announcement alone has to make the texts update.
        AppLocalizationsQml::announceLanguageChange();
        QCOMPARE(h.find("error-state-title")->property("text").toString(), QStringLiteral("请求失败"));
        // The server's own message stays untranslated. Only the status part around it changes,
        // including its full-width brackets.
        QCOMPARE(h.find("error-state-message")->property("text").toString(),
                 QStringLiteral("Bad gateway（HTTP 状态码 502）"));
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    // Views without a C++ value pass a plain object with the same members.
    void plainObjectStates_data()
    {
        // Holds QML source text, not a value: the test pastes it into the view before loading.
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("phase");
        QTest::newRow("null") << "null" << "loading";
        // The round brackets make this an object literal; without them QML would read the braces
        // as a block of statements. Members left out are undefined in JavaScript and must count as
        // false.
        QTest::newRow("loading") << "({loading: true, hasValue: false})" << "loading";
        QTest::newRow("data") << "({loading: false, hasValue: true})" << "data";
        // hasValue is true as well, so this checks that a plain object follows the same order,
        // with the error first.
        QTest::newRow("error") << "({loading: false, hasValue: true, error: 'bad'})" << "error";
        // Loading and hasValue are both true here and in the next row, so refreshing alone decides
        // between data and the loading child.
        QTest::newRow("refreshing") << "({loading: true, refreshing: true, hasValue: true})" << "data";
        QTest::newRow("reloading")
            << "({loading: true, refreshing: false, reloading: true, hasValue: true})" << "loading";
    }

    void plainObjectStates()
    {
        QFETCH(QString, value);
        QFETCH(QString, phase);
        WidgetHarness h;
        QByteArray qml = kAsyncViewQml;
        // Sets the value as part of the initial load, so the view is tested with it from the
        // start. The edit is made on a copy, which leaves the shared source intact.
        qml.replace("    id: view\n", "    id: view\n    asyncValue: " + value.toUtf8() + "\n");
        auto* view = h.load(qml);
        QVERIFY2(view, qPrintable(h.error));
        QCOMPARE(shownPhase(h), phase);
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }

    // The setters for views that hold no AsyncValue follow the same rules.
    void settersWithoutAnAsyncValue()
    {
        // Works on the bridge alone, without a view. The calls build on each other, so their order
        // matters.
        AsyncValueState state;
        state.setLoading(true);
        QVERIFY(state.loading());
        QVERIFY(!state.refreshing()); // nothing to keep yet

        state.setData();
        // The same call as before, but there is now a value to keep, so it counts as a refresh.
        state.setLoading(true);
        QVERIFY(state.refreshing());
        QVERIFY(state.hasValue());

        // This pair of arguments turns the refresh into a reload, and the two flags must not be
        // set together.
        state.setLoading(false, true);
        QVERIFY(state.reloading());
        QVERIFY(!state.refreshing());

        // An error ends the loading but does not discard the value that setData recorded.
        state.setErrorText(QStringLiteral("offline"));
        QVERIFY(!state.loading());
        QVERIFY(state.hasError());
        QVERIFY(state.hasValue());
        QCOMPARE(state.error(), QStringLiteral("offline"));

        // New data clears the error together with its text, so no old message is left behind.
        state.setData();
        QVERIFY(!state.hasError());
        QCOMPARE(state.error(), QString());
    }

    void retryIsOfferedWhenAskedFor()
    {
        const ScopedAppLanguage english(AppLanguage::english);
        WidgetHarness h;
        QByteArray qml = kAsyncViewQml;
        // Offering retry is the view's choice, set by showRetry; the error alone leaves the button
        // hidden, as the state rows above check.
        qml.replace("    id: view\n",
                    "    id: view\n    showRetry: true\n"
                    "    asyncValue: ({loading: false, hasValue: false, error: 'offline'})\n");
        auto* view = h.load(qml);
        QVERIFY2(view, qPrintable(h.error));
        // Set up before the click, so that the signal is not missed.
        QSignalSpy retries(view, SIGNAL(retryRequested()));
        auto* retry = h.find("error-state-retry");
        QVERIFY(retry && retry->isVisible());
        QCOMPARE(velorune::testing::accessibleName(retry), QStringLiteral("Retry"));
        QTest::mouseClick(&h.window, Qt::LeftButton, Qt::NoModifier, h.centreOf(retry));
        // One click must raise the signal exactly once. The view only reports the wish; loading
        // again is left to whoever listens.
        QCOMPARE(retries.count(), 1);
        VELORUNE_VERIFY_NO_QML_WARNINGS(h.guard);
    }
};

#include "async_value_view_test.moc"
VELORUNE_TEST_CLASS(AsyncValueViewTest)
