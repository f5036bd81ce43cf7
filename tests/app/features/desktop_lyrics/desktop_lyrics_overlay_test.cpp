// The overlay client over the real channel code, against a host end that
// records each call and answers as told: what goes on the wire, how replies
// become statuses and capabilities, and that no failure escapes as an exception.

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "features/desktop_lyrics/data/desktop_lyrics_overlay.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QTest>

#include <cmath>
#include <functional>
#include <optional>

using namespace velorune;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodCall;
using engine::MethodResult;
using velorune::testing::awaitTask;

using OverlayCall = std::function<QCoro::Task<LyricsOverlayStatus>(DesktopLyricsOverlay&)>;
// Makes both types known to Qt's meta-type system, because the tables below carry them as columns
// through QTest::addColumn and QFETCH. The macro belongs at global scope, so it stands ahead of
// the anonymous namespace.
Q_DECLARE_METATYPE(velorune::engine::EncodableValue)
Q_DECLARE_METATYPE(OverlayCall)

namespace {

// Lets a table row spell a channel map as a braced list. Entries of an initializer list are const,
// so each value is copied into the map, and only the finished map is moved.
EncodableValue map(std::initializer_list<std::pair<const char*, EncodableValue>> entries)
{
    EncodableMap result;
    for (const auto& [key, value] : entries)
        result.emplace(EncodableValue(key), value);
    return EncodableValue(std::move(result));
}

// State and canDraw are set independently, so a row can pair "visible" with canDrawOverlays=false
// and see which of the two decides the status. The lock entry stays false throughout.
EncodableValue linuxStatus(const char* state, bool canDraw, bool visible = false, const char* message = "ok")
{
    return map({{"platform", EncodableValue("linux")},
                {"state", EncodableValue(state)},
                {"canDrawOverlays", EncodableValue(canDraw)},
                {"isVisible", EncodableValue(visible)},
                {"isLocked", EncodableValue(false)},
                {"message", EncodableValue(message)}});
}

// Travels through the tables as an int column and is cast back with Answer(answer) in the test
// bodies.
enum class Answer { Value, Error, NotImplemented };

// What the fake host end remembers and how it replies. The test and the channel handler share one
// instance, so a test can set the answer before or after serve(). Left untouched, it answers every
// call with a visible, drawable status.
struct Host {
    QList<MethodCall> calls;
    Answer answer = Answer::Value;
    EncodableValue value = linuxStatus("visible", true, true);
    // Used only for Answer::Error, next to the fixed code overlay_error; together they give
    // "failed (overlay_error): renderer died" in the expected text.
    std::optional<QString> errorMessage = QStringLiteral("renderer died");
};

} // namespace

// Each test builds the client over the same in-process messenger that the host channel listens on,
// so a call passes through the real encoding and dispatch in both directions. The assertions then
// read the returned status and the calls that Host recorded.
class DesktopLyricsOverlayTest : public QObject {
    Q_OBJECT

    std::unique_ptr<engine::LocalBinaryMessenger> m_messenger;
    // Stays null until serve() runs. It is built on a raw pointer to m_messenger, so it must not
    // outlive it; the declaration order gives the same order of destruction as cleanup().
    std::unique_ptr<engine::MethodChannel> m_hostChannel;
    std::shared_ptr<Host> m_host;

    // Connects the host end. It is a separate step rather than part of init() so that a test can
    // leave it out and meet a channel nobody answers.
    void serve()
    {
        m_hostChannel =
            std::make_unique<engine::MethodChannel>(m_messenger.get(), MethodChannelDesktopLyricsOverlay::kChannelName);
        // The handler captures the shared_ptr instead of the test object, which keeps Host alive
        // for as long as the handler exists. It reads answer and value when a call arrives, not
        // when it is installed.
        m_hostChannel->setMethodCallHandler([host = m_host](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            // Recorded before answering, so a call that ends in an error or notImplemented is
            // counted too.
            host->calls.append(call);
            switch (host->answer) {
            case Answer::Value:
                return result->success(host->value);
            case Answer::Error:
                return result->error(QStringLiteral("overlay_error"), host->errorMessage);
            case Answer::NotImplemented:
                return result->notImplemented();
            }
        });
    }

private Q_SLOTS:
    // Qt Test runs this before every data row as well as every test function. The fresh Host is
    // what lets a row expect exactly one recorded call.
    void init()
    {
        m_messenger = std::make_unique<engine::LocalBinaryMessenger>();
        m_host = std::make_shared<Host>();
    }

    // The channel goes first because it was given a raw pointer to the messenger.
    void cleanup()
    {
        m_hostChannel.reset();
        m_messenger.reset();
    }

    // Each row pairs one client call with the method name and the complete argument map expected
    // on the wire; an extra, missing or differently typed entry fails the comparison.
    void callsSendTheirArgumentsInOrder_data()
    {
        QTest::addColumn<OverlayCall>("operation");
        QTest::addColumn<QString>("method");
        QTest::addColumn<EncodableValue>("arguments");

        // Opacity 1 and size 14 lie on their limits and must still be accepted. The colour
        // 0xFFFFFFFF is 4294967295, above the int32 maximum of 2147483647, so it is expected as an
        // int64.
        QTest::newRow("configure at the edges")
            << OverlayCall([](auto& o) { return o.configure(1.0, 0xFFFFFFFFLL, 14, LyricsTextAlignment::split, true); })
            << "configure"
            << map({{"backgroundOpacity", EncodableValue(1.0)},
                    {"textColor", EncodableValue(std::int64_t(0xFFFFFFFFLL))},
                    {"fontSize", EncodableValue(14.0)},
                    {"textAlignment", EncodableValue("split")},
                    {"resetPosition", EncodableValue(true)}});
        // The opposite limits: opacity 0 and size 36. 0x7FFFFFFF is 2147483647, the largest value
        // an int32 holds, so the colour is expected in the narrower type although the client takes
        // a qint64.
        QTest::newRow("configure, small colour as int32")
            << OverlayCall([](auto& o) { return o.configure(0, 0x7FFFFFFF, 36, LyricsTextAlignment::left, false); })
            << "configure"
            << map({{"backgroundOpacity", EncodableValue(0.0)},
                    {"textColor", EncodableValue(std::int32_t(0x7FFFFFFF))},
                    {"fontSize", EncodableValue(36.0)},
                    {"textAlignment", EncodableValue("left")},
                    {"resetPosition", EncodableValue(false)}});
        // Both lines travel in the one text entry, with the line break kept as it is.
        QTest::newRow("show, two lines") << OverlayCall([](auto& o) { return o.show(QStringLiteral("一\n二")); })
                                         << "show" << map({{"text", EncodableValue(QStringLiteral("一\n二"))}});
        QTest::newRow("update") << OverlayCall([](auto& o) { return o.update(QStringLiteral("x")); }) << "update"
                                << map({{"text", EncodableValue("x")}});
        // The active range 0 to 5 covers "Hello". Progress 0.25 and activeProgress 0.5 differ, so
        // mixing up the two would fail the row. Both colours exceed the int32 range and go out as
        // int64, while the text positions go out as int32.
        DesktopLyricsWordFrame frame{QStringLiteral("Hello world"), QStringLiteral("next"), 0xFFFFFFFFLL, 0xFF4FC3F7LL,
                                     0.25, 0, 0, 5, 0.5, true};
        QTest::newRow("word frame")
            << OverlayCall([frame](auto& o) { return o.updateWordByWord(frame); }) << "updateWordByWord"
            << map({{"text", EncodableValue("Hello world")},
                    {"secondaryText", EncodableValue("next")},
                    {"baseColor", EncodableValue(std::int64_t(0xFFFFFFFFLL))},
                    {"wordColor", EncodableValue(std::int64_t(0xFF4FC3F7LL))},
                    {"progress", EncodableValue(0.25)},
                    {"leftToRightFill", EncodableValue(true)},
                    {"completedTextEnd", EncodableValue(std::int32_t(0))},
                    {"activeTextStart", EncodableValue(std::int32_t(0))},
                    {"activeTextEnd", EncodableValue(std::int32_t(5))},
                    {"activeProgress", EncodableValue(0.5)}});
        QTest::newRow("lock") << OverlayCall([](auto& o) { return o.setLocked(true); }) << "setLocked"
                              << map({{"locked", EncodableValue(true)}});
        // A call without arguments still sends an empty map here, unlike getCapability, which
        // sends null.
        QTest::newRow("hide") << OverlayCall([](auto& o) { return o.hide(); }) << "hide" << EncodableValue(EncodableMap{});
        QTest::newRow("status") << OverlayCall([](auto& o) { return o.getStatus(); }) << "getStatus"
                                << EncodableValue(EncodableMap{});
    }

    // Runs every row against the default reply and checks both directions: the request as the host
    // saw it and the status made from the answer.
    void callsSendTheirArgumentsInOrder()
    {
        QFETCH(OverlayCall, operation);
        QFETCH(QString, method);
        QFETCH(EncodableValue, arguments);
        serve();
        MethodChannelDesktopLyricsOverlay overlay(m_messenger.get());
        const LyricsOverlayStatus status = awaitTask(operation(overlay));
        QCOMPARE(m_host->calls.size(), 1);
        QCOMPARE(m_host->calls.first().method, method);
        QVERIFY(m_host->calls.first().arguments == arguments);
        QCOMPARE(status.platform, LyricsOverlayPlatform::linuxDesktop);
        // Visible is expected even for the hide and setLocked rows: the state comes from the
        // host's reply and is not inferred from the method called.
        QCOMPARE(status.state, LyricsOverlayState::visible);
        QVERIFY(status.isSuccess() && status.isVisible && status.canDrawOverlays);
    }

    // Values that lie just past a limit, plus one that is no number at all. Each row expects the
    // message naming the offending argument.
    void configureRefusesOutOfRangeValuesLocally_data()
    {
        QTest::addColumn<double>("opacity");
        QTest::addColumn<qint64>("color");
        QTest::addColumn<double>("size");
        QTest::addColumn<QString>("message");
        QTest::newRow("opacity above 1") << 1.01 << qint64(0) << 20.0 << "backgroundOpacity must be between 0 and 1.";
        // NaN compares false with both limits, so a check that only looks for values below 0 or
        // above 1 would let it through.
        QTest::newRow("opacity not a number")
            << std::nan("") << qint64(0) << 20.0 << "backgroundOpacity must be between 0 and 1.";
        QTest::newRow("negative colour")
            << 0.5 << qint64(-1) << 20.0 << "textColor must be an ARGB value between 0x00000000 and 0xFFFFFFFF.";
        // 0x100000000 is 4294967296, one more than the largest ARGB value.
        QTest::newRow("colour above 32 bits")
            << 0.5 << qint64(0x100000000LL) << 20.0
            << "textColor must be an ARGB value between 0x00000000 and 0xFFFFFFFF.";
        QTest::newRow("font 13.9") << 0.5 << qint64(0) << 13.9 << "fontSize must be between 14 and 36.";
        // All three arguments are out of range, yet only the opacity is reported, so its check has
        // to come first.
        QTest::newRow("first failure wins") << 2.0 << qint64(-1) << 99.0 << "backgroundOpacity must be between 0 and 1.";
    }

    void configureRefusesOutOfRangeValuesLocally()
    {
        QFETCH(double, opacity);
        QFETCH(qint64, color);
        QFETCH(double, size);
        QFETCH(QString, message);
        // The host is connected although it should hear nothing: the empty call list then shows
        // that the client refused the value itself, not that nobody was listening.
        serve();
        MethodChannelDesktopLyricsOverlay overlay(m_messenger.get());
        const LyricsOverlayStatus status =
            awaitTask(overlay.configure(opacity, color, size, LyricsTextAlignment::center, false));
        // Compares the whole status, so its other fields must match those of
        // LyricsOverlayStatus::error as well.
        QCOMPARE(status, LyricsOverlayStatus::error(message));
        QVERIFY(m_host->calls.isEmpty());
    }

    // Every way a reply can go wrong becomes an error status with its text.
    void repliesBecomeStatuses_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("answer");
        QTest::addColumn<EncodableValue>("value");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("message");

        const int error = int(LyricsOverlayState::error);
        // The reported state permissionGranted is overruled by canDrawOverlays=false, and the
        // host's own message is kept as the explanation.
        QTest::newRow("status that cannot draw")
            << "getStatus" << int(Answer::Value) << linuxStatus("permissionGranted", false, false, "renderer missing")
            << error << "renderer missing";
        // A message of spaces counts as none, so a general text takes its place.
        QTest::newRow("cannot draw, blank message")
            << "show" << int(Answer::Value) << linuxStatus("visible", false, false, "  ") << error
            << "Desktop lyrics overlay is unavailable.";
        // Hiding needs no renderer: the same canDrawOverlays=false leaves the state and the
        // message as the host sent them.
        QTest::newRow("cannot draw is fine for hide")
            << "hide" << int(Answer::Value) << linuxStatus("hidden", false, false, "bye") << int(LyricsOverlayState::hidden)
            << "bye";
        // The reply carries a valid state, but a platform other than linux makes the client reject
        // it and name the platform it found.
        QTest::newRow("another platform's status")
            << "getStatus" << int(Answer::Value)
            << map({{"platform", EncodableValue("android")}, {"state", EncodableValue("visible")}}) << error
            << "Desktop lyrics getStatus returned a android status.";
        // Only a platform that is present and different is refused. This reply passes that test
        // and fails later, for want of a state.
        QTest::newRow("no state is an error, no platform is ours")
            << "hide" << int(Answer::Value) << map({{"canDrawOverlays", EncodableValue(true)}}) << error
            << "Unknown desktop lyrics overlay status.";
        QTest::newRow("not a map") << "hide" << int(Answer::Value) << EncodableValue() << error
                                   << "Desktop lyrics hide returned an invalid status.";
        // A wrongly typed entry is told apart from a reply that is no map: the reading error's
        // text is wrapped in a "failed unexpectedly" status instead of reaching the caller as an
        // exception.
        QTest::newRow("state of the wrong type")
            << "hide" << int(Answer::Value) << map({{"state", EncodableValue(std::int32_t(3))}}) << error
            << "Desktop lyrics hide failed unexpectedly: The overlay status entry \"state\" is not text.";
        // The value column is ignored for this answer; the code and message come from serve() and
        // Host.
        QTest::newRow("host error") << "show" << int(Answer::Error) << EncodableValue() << error
                                    << "Desktop lyrics show failed (overlay_error): renderer died";
        QTest::newRow("no such method")
            << "show" << int(Answer::NotImplemented) << EncodableValue() << error
            << "Desktop lyrics show is unavailable: No implementation found for method show on channel "
               "com.velorune.player/desktop_lyrics";
    }

    // The client puts the method name into most of its messages, so each row has to run the very
    // method it names.
    void repliesBecomeStatuses()
    {
        QFETCH(QString, method);
        QFETCH(int, answer);
        QFETCH(EncodableValue, value);
        QFETCH(int, state);
        QFETCH(QString, message);
        m_host->answer = Answer(answer);
        m_host->value = value;
        serve();
        MethodChannelDesktopLyricsOverlay overlay(m_messenger.get());
        // Any name other than show or hide runs getStatus, so a row for a further method needs its
        // own branch here.
        const LyricsOverlayStatus status = awaitTask(method == QLatin1String("show") ? overlay.show(QStringLiteral("x"))
                                                     : method == QLatin1String("hide") ? overlay.hide()
                                                                                       : overlay.getStatus());
        QCOMPARE(int(status.state), state);
        QCOMPARE(status.message, message);
        // Holds for the android row too: the result names the client's own platform, not the one
        // in the rejected reply.
        QCOMPARE(status.platform, LyricsOverlayPlatform::linuxDesktop);
    }

    // serve() is deliberately not called, so no handler is registered on the channel. The client
    // must still return a status, and one that claims no abilities.
    void aMissingHostIsAnErrorStatus()
    {
        MethodChannelDesktopLyricsOverlay overlay(m_messenger.get());
        const LyricsOverlayStatus status = awaitTask(overlay.show(QStringLiteral("x")));
        QCOMPARE(status.state, LyricsOverlayState::error);
        QVERIFY(!status.canDrawOverlays && !status.isVisible && !status.canPostNotifications);
        // Only the client's own prefix is checked; what follows it is worded by the channel code.
        QVERIFY2(status.message.startsWith(QStringLiteral("Desktop lyrics show is unavailable: ")),
                 qPrintable(status.message));
    }

    // Capabilities have no error state, so every unusable reply is expected as an unavailable
    // overlay with empty notes.
    void capabilityReadsOnlyOurPlatform_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<EncodableValue>("value");
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("notes");

        // A complete reply. Both flags that the test compares with "available" are true in it.
        const EncodableValue full = map({{"platform", EncodableValue("linux")},
                                         {"supportsSystemOverlay", EncodableValue(true)},
                                         {"supportsTransparentWindow", EncodableValue(true)},
                                         {"supportsClickThrough", EncodableValue(true)},
                                         {"supportsLockPosition", EncodableValue(true)},
                                         {"requiresRuntimePermission", EncodableValue(false)},
                                         {"notes", EncodableValue("X11")}});
        // The host's notes say what this session allows; the settings show them.
        QTest::newRow("linux") << int(Answer::Value) << full << true << "X11";
        QTest::newRow("another platform")
            << int(Answer::Value) << map({{"platform", EncodableValue("android")}, {"supportsSystemOverlay", EncodableValue(true)}})
            << false << "";
        // One badly typed entry discards the whole reply: supportsSystemOverlay was sent as true
        // and is still expected as false.
        QTest::newRow("notes not text")
            << int(Answer::Value)
            << map({{"platform", EncodableValue("linux")}, {"supportsSystemOverlay", EncodableValue(true)},
                    {"notes", EncodableValue(std::int32_t(1))}})
            << false << "";
        QTest::newRow("not a map") << int(Answer::Value) << EncodableValue(true) << false << "";
        QTest::newRow("host error") << int(Answer::Error) << EncodableValue() << false << "";
        QTest::newRow("not implemented") << int(Answer::NotImplemented) << EncodableValue() << false << "";
    }

    // The same checks serve good and bad replies; "available" stands for two flags at once, so a
    // row expecting true must send both.
    void capabilityReadsOnlyOurPlatform()
    {
        QFETCH(int, answer);
        QFETCH(EncodableValue, value);
        QFETCH(bool, available);
        QFETCH(QString, notes);
        m_host->answer = Answer(answer);
        m_host->value = value;
        serve();
        MethodChannelDesktopLyricsOverlay overlay(m_messenger.get());
        const LyricsOverlayCapability capability = awaitTask(overlay.getCapability());
        QCOMPARE(capability.platform, LyricsOverlayPlatform::linuxDesktop);
        QCOMPARE(capability.supportsSystemOverlay, available);
        QCOMPARE(capability.supportsLockPosition, available);
        // Expected for failures too, so a broken reply does not lead to asking for a permission.
        QVERIFY(!capability.requiresRuntimePermission);
        QCOMPARE(capability.notes, notes);
        // getCapability sends null rather than an empty map. Reading first() relies on the call
        // having reached the host, which is so in every row.
        QVERIFY(m_host->calls.first().arguments.isNull());
    }
};

#include "desktop_lyrics_overlay_test.moc"
VELORUNE_TEST_CLASS(DesktopLyricsOverlayTest)
