/*
 * Runs the engine's ViewController against small app libraries built as fixtures and checks what
 * the host sees. A Project names a data directory holding libapp.so; ViewController::create loads
 * that library into a window and gives back a controller, or a null result with the reason in an
 * error string. Once an app runs, the tests talk to it over named method channels on the engine's
 * messenger, and the event loop has to turn before an answer arrives. The refusal cases come
 * first, then arguments, messages, first-frame reporting, shutdown, fonts and plugin registrars.
 */
#include "engine_test_support.h"
#include "support/test_registry.h"

#include "engine/method_channel.h"
#include "engine/view_controller.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace velorune::engine;
using velorune::engine::testing::awaitResponse;

namespace {

// The name picks a fixture directory under the test program's own directory, so "good" resolves to
// its "good/data" subdirectory whatever the current directory is. Without arguments the app starts
// with an empty list.
Project fixtureProject(const char* name, QStringList arguments = {})
{
    Project project;
    project.dataDirectory = QCoreApplication::applicationDirPath()
        + QStringLiteral("/" VELORUNE_ENGINE_FIXTURES_SUBDIR "/%1/data").arg(QLatin1String(name));
    project.entryArguments = std::move(arguments);
    return project;
}

// A round trip through the app: several turns of the event loop go by.
void roundTrip(ViewController& controller)
{
    // The answer has to come back through the event loop, so a callback already queued gets its
    // chance to run before this returns. Tests use it to show that something did not happen. By
    // default a failed check here leaves this helper alone; the calling test is marked failed but
    // runs on.
    MethodChannel echo(controller.engine()->messenger(), QStringLiteral("test/echo"));
    const auto response = awaitResponse(echo.invoke(QStringLiteral("ping")));
    QVERIFY(response && response->isSuccess());
}

// Notes the type of each event sent to the object it is installed on, in order of arrival. It
// keeps the type and not the event, which Qt may delete after delivery.
class EventRecorder : public QObject {
public:
    QList<QEvent::Type> types;
    bool eventFilter(QObject*, QEvent* event) override
    {
        types.append(event->type());
        // False lets the event go on to the window; true would swallow it and change what is being
        // watched.
        return false;
    }
};

} // namespace

// QtTest runs each private slot as a test of its own. Where a test makes a controller, its window
// is declared first, so the controller is destroyed before the window it works on.
class ViewControllerTest : public QObject {
    Q_OBJECT

private slots:
    void findsTheAppLibraryInTheDataDirectory()
    {
        Project project;
        // With no data directory set, the path falls back to "data" beside the executable; once
        // set, the directory is used as given and just the file name is added.
        QCOMPARE(project.appLibraryPath(), QCoreApplication::applicationDirPath() + QStringLiteral("/data/libapp.so"));
        project.dataDirectory = QStringLiteral("/opt/velorune/data");
        QCOMPARE(project.appLibraryPath(), QStringLiteral("/opt/velorune/data/libapp.so"));
    }

    void missingLibraryIsNamed()
    {
        QTemporaryDir empty;
        Project project;
        // The directory exists but holds nothing, so the missing file is the one reason left for
        // the refusal.
        project.dataDirectory = empty.path();
        QQuickWindow window;
        QString error;
        // The expected warning must be announced before create() runs. It does double duty: it
        // keeps the log quiet, and QtTest fails the test if no such message comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("does not exist")));
        QVERIFY(!ViewController::create(project, &window, &error));
        QVERIFY2(error.contains(project.appLibraryPath()), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("does not exist")), qPrintable(error));
    }

    void unloadableLibraryGivesTheLoaderReason()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("libapp.so")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file is there, so the "does not exist" case is passed and the dynamic loader itself
        // has to reject the contents. Closing the file before create() makes sure the text has
        // reached the disk.
        file.write("this is not a shared library");
        file.close();
        Project project;
        project.dataDirectory = dir.path();
        QQuickWindow window;
        QString error;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("could not be loaded")));
        QVERIFY(!ViewController::create(project, &window, &error));
        QVERIFY2(error.contains(project.appLibraryPath()), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("could not be loaded: ")), qPrintable(error));
        // Asks for some text after the first ": ", which is where the loader's own reason stands.
        // If the separator is at index 60, the reason starts at 62 and the message must be at
        // least 63 characters long. The check above has already shown that the separator is
        // present.
        QVERIFY2(error.length() > error.indexOf(QStringLiteral(": ")) + 2, qPrintable(error));
    }

    void libraryWithoutEntryIsRefused()
    {
        QQuickWindow window;
        QString error;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("has no entry")));
        // This fixture has to load as a library, since the expected message is about the missing
        // entry symbol and not about loading.
        QVERIFY(!ViewController::create(fixtureProject("no_entry"), &window, &error));
        QVERIFY2(error.contains(QStringLiteral("has no entry velorune_app_main")), qPrintable(error));
    }

    void failingEntryIsRefusedAndItsObjectsGo()
    {
        QQuickWindow window;
        QString error;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("failed with code 1")));
        // The entry function is found and called here, but reports failure with code 1, which has
        // to turn up in the message.
        QVERIFY(!ViewController::create(fixtureProject("failing"), &window, &error));
        QVERIFY2(error.contains(QStringLiteral("failed with code 1")), qPrintable(error));
        // The entry ran, and what it made went with the refused controller.
        QVERIFY(window.property("failedAppObjectAlive").isValid());
        // An unset property would convert to false as well, so the isValid() check above is what
        // proves that the entry ran. This line then shows that its object was gone by the time
        // create() returned.
        QCOMPARE(window.property("failedAppObjectAlive").toBool(), false);
    }

    void noWindowIsRefused()
    {
        QString error;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no window")));
        // The "good" fixture starts normally in other tests, so the null window is the sole cause
        // of the refusal.
        QVERIFY(!ViewController::create(fixtureProject("good"), nullptr, &error));
        QVERIFY2(error.contains(QStringLiteral("no window")), qPrintable(error));
    }

    void runsTheAppWithItsArguments()
    {
        QQuickWindow window;
        QString error;
        // An empty argument, one with a space and one outside ASCII would show up arguments being
        // dropped, split or damaged by a change of encoding.
        const QStringList arguments{QStringLiteral("--one"), QStringLiteral("zwei"), QString(),
                                    QStringLiteral("drei vier"), QStringLiteral("\u5f26")};
        auto controller = ViewController::create(fixtureProject("good", arguments), &window, &error);
        QVERIFY2(controller, qPrintable(error));
        QCOMPARE(controller->view(), &window);
        QVERIFY(controller->engine());

        // The fixture app answers on "test/app"; its "arguments" method hands back the list its
        // entry received.
        MethodChannel control(controller->engine()->messenger(), QStringLiteral("test/app"));
        const auto response = awaitResponse(control.invoke(QStringLiteral("arguments")));
        QVERIFY(response && response->isSuccess());
        // Comparing whole lists checks the number and order of the arguments as well as their
        // text.
        EncodableList expected;
        for (const QString& argument : arguments)
            expected.append(argument);
        VELORUNE_COMPARE_VALUES(response->value, EncodableValue(expected));
    }

    void echoRoundTripsThroughTheMessenger()
    {
        QQuickWindow window;
        auto controller = ViewController::create(fixtureProject("good"), &window);
        QVERIFY(controller);
        MethodChannel echo(controller->engine()->messenger(), QStringLiteral("test/echo"));

        // Mixes a list of 32-bit numbers, a 64-bit number and non-ASCII text inside one map, so
        // nesting and several value types pass through the codec in both directions.
        const EncodableValue payload = EncodableMap{
            {"rect", QList<std::int32_t>{0, 0, 40, 32}}, {"version", std::int64_t(7)}, {"label", "\u5f26\u6816"}};
        auto response = awaitResponse(echo.invoke(QStringLiteral("echo"), payload));
        QVERIFY(response && response->isSuccess());
        VELORUNE_COMPARE_VALUES(response->value, payload);

        // The app refuses this call on purpose and returns the argument as the error's details, so
        // the 3 sent must come back as 3 beside the code and message.
        response = awaitResponse(echo.invoke(QStringLiteral("fail"), std::int32_t(3)));
        QVERIFY(response && response->isError());
        QCOMPARE(response->errorCode, QStringLiteral("echo_failed"));
        QCOMPARE(response->errorMessage, std::optional(QStringLiteral("asked to fail")));
        VELORUNE_COMPARE_VALUES(response->errorDetails, EncodableValue(std::int32_t(3)));
    }

    void nextFrameCallbackWaitsForTheAppsFirstFrame()
    {
        QQuickWindow window;
        auto controller = ViewController::create(fixtureProject("good"), &window);
        QVERIFY(controller);
        int shown = 0;
        controller->setNextFrameCallback([&] { ++shown; });
        // Asking for a redraw must not count as the app's first frame; the callback stays pending
        // until the app reports one.
        controller->forceRedraw();

        roundTrip(*controller);
        QCOMPARE(shown, 0);
        QVERIFY(!controller->firstFrameSeen());

        MethodChannel control(controller->engine()->messenger(), QStringLiteral("test/app"));
        auto response = awaitResponse(control.invoke(QStringLiteral("reportFirstFrame")));
        QVERIFY(response && response->isSuccess());
        QVERIFY(controller->firstFrameSeen());
        // The flag is set by the time the reply is in, but the callback may come on a later turn,
        // hence the retrying comparison.
        QTRY_COMPARE(shown, 1);

        // A second report changes nothing.
        response = awaitResponse(control.invoke(QStringLiteral("reportFirstFrame")));
        QVERIFY(response && response->isSuccess());
        roundTrip(*controller);
        QCOMPARE(shown, 1);

        // Set after the first frame came: called once, at once.
        int late = 0;
        controller->setNextFrameCallback([&] { ++late; });
        QTRY_COMPARE(late, 1);
        roundTrip(*controller);
        QCOMPARE(late, 1);
        QCOMPARE(shown, 1);
    }

    void firstFrameDuringTheEntryIsKept()
    {
        QQuickWindow window;
        auto controller =
            ViewController::create(fixtureProject("good", {QStringLiteral("--first-frame-at-start")}), &window);
        QVERIFY(controller);
        // This argument makes the app report its frame inside the entry, before create() has
        // returned and before a callback could be set. The report must be remembered, so that the
        // callback set below still runs, and runs once.
        QVERIFY(controller->firstFrameSeen());
        int shown = 0;
        controller->setNextFrameCallback([&] { ++shown; });
        QTRY_COMPARE(shown, 1);
        roundTrip(*controller);
        QCOMPARE(shown, 1);
    }

    void destroyingTheControllerStopsTheApp()
    {
        QQuickWindow window;
        auto controller = ViewController::create(fixtureProject("good"), &window);
        QVERIFY(controller);
        // The fixture leaves its application object in a window property. QPointer turns null when
        // that object is deleted, so it can be tested after the controller has gone.
        QPointer<QObject> app = window.property("fixtureApp").value<QObject*>();
        QVERIFY(app);
        QSignalSpy destroyed(app.data(), &QObject::destroyed);

        MethodChannel control(controller->engine()->messenger(), QStringLiteral("test/app"));
        // With the first frame already reported, the callback set below is due straight away. That
        // gives the shutdown a piece of pending work to drop.
        QVERIFY(awaitResponse(control.invoke(QStringLiteral("reportFirstFrame"))));

        // Work still queued when the engine stops is dropped, never run.
        int shown = 0;
        controller->setNextFrameCallback([&] { ++shown; });
        bool replied = false;
        controller->engine()->messenger()->send(
            QStringLiteral("test/echo"), StandardMethodCodec::instance().encodeMethodCall({QStringLiteral("x"), {}}),
            [&](std::optional<QByteArray>) { replied = true; });

        // This must follow the send with no turn of the event loop between them, or the reply and
        // the callback could run before the engine stops and the test would prove nothing.
        controller.reset();
        // Checked before events are processed again: the app object must be destroyed within
        // reset() itself, not on a later turn.
        QCOMPARE(destroyed.count(), 1);
        QVERIFY(app.isNull());
        // Gives leftover queued work an opening to run; the two checks below hold if it was really
        // dropped.
        QCoreApplication::processEvents();
        QTest::qWait(0);
        QVERIFY(!replied);
        QCOMPARE(shown, 0);
    }

    void twoAppsRunSideBySide()
    {
        // Each controller has its own messenger: the same channel name does not cross.
        QQuickWindow first;
        QQuickWindow second;
        auto a = ViewController::create(fixtureProject("good", {QStringLiteral("a")}), &first);
        auto b = ViewController::create(fixtureProject("good", {QStringLiteral("b")}), &second);
        QVERIFY(a && b);
        MethodChannel controlB(b->engine()->messenger(), QStringLiteral("test/app"));
        // The first app is stopped before the second is asked, so the answer "b" shows both that
        // the second survives and that it kept its own arguments.
        a.reset();
        const auto response = awaitResponse(controlB.invoke(QStringLiteral("arguments")));
        QVERIFY(response && response->isSuccess());
        VELORUNE_COMPARE_VALUES(response->value, EncodableValue(EncodableList{"b"}));
    }

    void fontChangesReachTheWindow()
    {
        QQuickWindow window;
        auto controller = ViewController::create(fixtureProject("good"), &window);
        QVERIFY(controller);
        EventRecorder recorder;
        window.installEventFilter(&recorder);
        controller->reloadSystemFonts();
        // The event may be posted and not sent directly, so the check retries while the event loop
        // runs.
        QTRY_VERIFY(recorder.types.contains(QEvent::ApplicationFontChange));
        window.removeEventFilter(&recorder);
    }

    void pluginRegistrarsShareTheMessenger()
    {
        QQuickWindow window;
        auto controller = ViewController::create(fixtureProject("good"), &window);
        QVERIFY(controller);
        Engine* engine = controller->engine();
        PluginRegistrar* picker = engine->registrarForPlugin(QStringLiteral("file_selector"));
        PluginRegistrar* storage = engine->registrarForPlugin(QStringLiteral("secure_storage"));
        // Asking again for a known name returns the same registrar, so callers can share the
        // pointer and the name is listed once below.
        QCOMPARE(engine->registrarForPlugin(QStringLiteral("file_selector")), picker);
        QCOMPARE(picker->pluginName(), QStringLiteral("file_selector"));
        QCOMPARE(storage->messenger(), engine->messenger());
        QCOMPARE(engine->plugins().pluginNames(), (QStringList{"file_selector", "secure_storage"}));
    }
};

#include "view_controller_test.moc"
VELORUNE_TEST_CLASS(ViewControllerTest)
