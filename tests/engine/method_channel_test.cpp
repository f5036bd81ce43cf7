/*
 * Drives MethodChannel over an in-process LocalBinaryMessenger and checks what the calling end
 * gets back. A call goes from invoke or invokeMethod through the messenger to the handler set for
 * the same channel name, and the answer returns as a MethodResponse. Messages and replies are
 * delivered on later event loop turns, so the tests wait with awaitResponse or the QTRY macros
 * before they look at results. Tests build their own messengers, so no handler carries over from
 * one to the next. Some tests send or answer with raw bytes to reach cases below the channel
 * layer.
 */
#include "engine_test_support.h"
#include "support/test_registry.h"

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"

#include <QTest>
#include <stdexcept>

using namespace velorune::engine;
using velorune::engine::testing::awaitResponse;

namespace {

// The name is what connects the two ends, so tests that need a channel nobody serves use a
// different one.
const QString kChannel = QStringLiteral("test/channel");

// Answers each method the way its name says.
void serveByName(const MethodCall& call, std::unique_ptr<MethodResult> result)
{
    // The arguments come back as the value, which lets the success row use one nested value as
    // both input and expected output.
    if (call.method == QLatin1String("success"))
        result->success(call.arguments);
    else if (call.method == QLatin1String("error"))
        result->error(QStringLiteral("bad_thing"), QStringLiteral("it went wrong"), call.arguments);
    else if (call.method == QLatin1String("errorWithoutMessage"))
        result->error(QStringLiteral("quiet"));
    else if (call.method == QLatin1String("notImplemented"))
        result->notImplemented();
    else if (call.method == QLatin1String("twice")) {
        // Only the first answer may count. The "first answer wins" row expects the value "first"
        // and no error code, so the error and the second success after it must have no effect.
        result->success("first");
        result->error(QStringLiteral("late"));
        result->success("second");
    } else if (call.method == QLatin1String("throws"))
        throw std::runtime_error("handler failure");
    // "drop": the result is dropped unanswered
}

} // namespace

// Each private slot is a test run by Qt Test. A slot ending in _data fills the table for the slot
// it is named after, which then runs once per row.
class MethodChannelTest : public QObject {
    Q_OBJECT

private slots:
    // Each row holds a method that serveByName knows, its arguments, and the value expected in
    // every response field, including those that must stay empty for that kind of answer.
    void repliesReachTheCaller_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<EncodableValue>("arguments");
        QTest::addColumn<int>("kind");
        QTest::addColumn<EncodableValue>("value");
        QTest::addColumn<QString>("code");
        // A QVariant can be invalid, which here means that no message was sent. A QString column
        // could not tell that apart from an empty message.
        QTest::addColumn<QVariant>("message");
        QTest::addColumn<EncodableValue>("details");

        const int success = int(MethodResponse::Kind::Success);
        const int error = int(MethodResponse::Kind::Error);
        const int notImplemented = int(MethodResponse::Kind::NotImplemented);
        // Puts a double, a 64-bit integer and a bool into nested containers, so one row covers
        // several value types on the way there and back.
        const EncodableValue nested = EncodableMap{{"list", EncodableList{1.5, std::int64_t(2)}}, {"flag", true}};
        QTest::newRow("success") << "success" << nested << success << nested << QString() << QVariant()
                                 << EncodableValue();
        QTest::newRow("error with details")
            << "error" << EncodableValue(std::int32_t(4)) << error << EncodableValue() << "bad_thing"
            << QVariant(QStringLiteral("it went wrong")) << EncodableValue(std::int32_t(4));
        QTest::newRow("error without message") << "errorWithoutMessage" << EncodableValue() << error << EncodableValue()
                                               << "quiet" << QVariant() << EncodableValue();
        QTest::newRow("not implemented") << "notImplemented" << EncodableValue() << notImplemented << EncodableValue()
                                         << QString() << QVariant() << EncodableValue();
        // serveByName lets the unique_ptr go without answering. The caller must still get a reply,
        // and it reads as not implemented.
        QTest::newRow("result dropped") << "drop" << EncodableValue() << notImplemented << EncodableValue()
                                        << QString() << QVariant() << EncodableValue();
        QTest::newRow("first answer wins") << "twice" << EncodableValue() << success << EncodableValue("first")
                                           << QString() << QVariant() << EncodableValue();
        // The exception must stay on the handler's side. The caller sees the same response as for
        // a dropped result, with no error code or message.
        QTest::newRow("handler throws") << "throws" << EncodableValue() << notImplemented << EncodableValue()
                                        << QString() << QVariant() << EncodableValue();
    }

    void repliesReachTheCaller()
    {
        QFETCH(QString, method);
        QFETCH(EncodableValue, arguments);
        QFETCH(int, kind);
        QFETCH(EncodableValue, value);
        QFETCH(QString, code);
        QFETCH(QVariant, message);
        QFETCH(EncodableValue, details);

        LocalBinaryMessenger messenger;
        MethodChannel host(&messenger, kChannel);
        host.setMethodCallHandler(serveByName);
        // A second channel object on the same messenger and name. It sets no handler, so it only
        // calls while host only serves.
        MethodChannel app(&messenger, kChannel);

        const auto response = awaitResponse(app.invoke(method, arguments));
        // Must come before the dereferences below, since the awaited response can be empty.
        // QVERIFY leaves the test function when it fails.
        QVERIFY(response);
        QCOMPARE(int(response->kind), kind);
        VELORUNE_COMPARE_VALUES(response->value, value);
        QCOMPARE(response->errorCode, code);
        // Turns the table's variant into the optional that the response holds: "it went wrong"
        // becomes a set optional, an invalid variant becomes nullopt.
        QCOMPARE(response->errorMessage,
                 message.isValid() ? std::optional(message.toString()) : std::optional<QString>());
        VELORUNE_COMPARE_VALUES(response->errorDetails, details);
        // All rows run with serveByName registered, so even those that end as not implemented must
        // not claim that the handler was missing.
        QVERIFY(!response->noHandler);
    }

    // Looks at the same situation twice: through a channel, where it is a not implemented response
    // with noHandler set, and then on the bare messenger.
    void missingHandlerIsReported()
    {
        LocalBinaryMessenger messenger;
        MethodChannel app(&messenger, QStringLiteral("test/nobody"));
        const auto response = awaitResponse(app.invoke(QStringLiteral("anything")));
        QVERIFY(response);
        QVERIFY(response->isNotImplemented());
        QVERIFY(response->noHandler);

        bool replied = false;
        // On this level a missing handler is a callback that receives nullopt. An empty byte array
        // would be a different answer, which the codec decodes as not implemented without
        // noHandler. QVERIFY here returns only from the lambda, so a failure also leaves replied
        // false and the wait below runs out.
        messenger.send(QStringLiteral("test/nobody"), QByteArray("\x00", 1), [&](std::optional<QByteArray> reply) {
            QVERIFY(!reply.has_value());
            replied = true;
        });
        QTRY_VERIFY(replied);
    }

    void joinedEndsHandleOneChannelEachWay()
    {
        // Host and app both serve "test/window": each end answers the other's calls.
        LocalBinaryMessenger hostEnd;
        LocalBinaryMessenger appEnd;
        // After joining, a message sent on one end is looked up among the handlers of the other,
        // which is why both ends can register the same channel name without replacing each other.
        LocalBinaryMessenger::join(hostEnd, appEnd);
        MethodChannel host(&hostEnd, QStringLiteral("test/window"));
        MethodChannel app(&appEnd, QStringLiteral("test/window"));
        host.setMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            result->success(EncodableValue(QStringLiteral("host saw ") + call.method));
        });
        app.setMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            result->success(EncodableValue(QStringLiteral("app saw ") + call.method));
        });

        // The text of the answer tells which handler ran. A call from app must give "host saw
        // minimize"; "app saw minimize" would mean that the message had stayed on the sending end.
        const auto fromApp = awaitResponse(app.invoke(QStringLiteral("minimize")));
        QVERIFY(fromApp && fromApp->isSuccess());
        QCOMPARE(*fromApp->value.get<QString>(), QStringLiteral("host saw minimize"));
        const auto fromHost = awaitResponse(host.invoke(QStringLiteral("closeRequested")));
        QVERIFY(fromHost && fromHost->isSuccess());
        QCOMPARE(*fromHost->value.get<QString>(), QStringLiteral("app saw closeRequested"));

        // A channel only the sender serves is still missing on the other end.
        MethodChannel appOnly(&appEnd, QStringLiteral("test/app-only"));
        // This handler sits on the sending end, and a joined messenger must not fall back to its
        // own handlers. The call therefore ends with noHandler set, although the name is
        // registered on appEnd.
        appOnly.setMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult> result) { result->success(); });
        const auto missing = awaitResponse(appOnly.invoke(QStringLiteral("x")));
        QVERIFY(missing && missing->noHandler);
    }

    // Callers may rely on send returning before any handler or reply callback runs, so they need
    // not guard against being re-entered from inside the call.
    void deliveryIsAlwaysOnALaterTurn()
    {
        LocalBinaryMessenger messenger;
        bool handled = false;
        messenger.setMessageHandler(kChannel, [&](const QByteArray& message, BinaryReply reply) {
            handled = true;
            reply(message + "!");  // answered at once, still delivered later
        });
        std::optional<QByteArray> received;
        messenger.send(kChannel, "ping", [&](std::optional<QByteArray> reply) { received = reply; });
        // send has returned but the event loop has not run yet, so the message may only be queued
        // at this point.
        QVERIFY(!handled);
        // Runs the event loop until the reply arrives. The callback stores it in received, turning
        // "ping" into "ping!" by way of the handler.
        QTRY_VERIFY(received.has_value());
        QVERIFY(handled);
        QCOMPARE(*received, QByteArray("ping!"));

        // The reply too arrives on its own turn, not inside the handler's answer.
        bool insideHandler = false;
        bool replyRanInsideHandler = false;
        // Replaces the handler set above. insideHandler is true only while this body runs, so a
        // reply callback started directly by reply() would see true and copy it into
        // replyRanInsideHandler.
        messenger.setMessageHandler(kChannel, [&](const QByteArray&, BinaryReply reply) {
            insideHandler = true;
            reply(QByteArray("pong"));
            insideHandler = false;
        });
        bool replied = false;
        messenger.send(kChannel, "ping", [&](std::optional<QByteArray>) {
            replyRanInsideHandler = insideHandler;
            replied = true;
        });
        QTRY_VERIFY(replied);
        QVERIFY(!replyRanInsideHandler);
    }

    // A channel name has one handler at a time: setting another replaces it, and setting an empty
    // one takes the name out of the messenger.
    void handlersAreReplacedAndRemoved()
    {
        LocalBinaryMessenger messenger;
        MethodChannel host(&messenger, kChannel);
        MethodChannel app(&messenger, kChannel);

        host.setMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult> r) { r->success("old"); });
        host.setMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult> r) { r->success("new"); });
        auto response = awaitResponse(app.invoke(QStringLiteral("who")));
        QVERIFY(response && response->isSuccess());
        VELORUNE_COMPARE_VALUES(response->value, EncodableValue("new"));
        QVERIFY(messenger.hasHandler(kChannel));

        // Clearing must remove the registration itself, not leave an entry that answers nothing.
        // Otherwise the next call would look like a handler that declined, without noHandler.
        host.setMethodCallHandler({});
        QVERIFY(!messenger.hasHandler(kChannel));
        response = awaitResponse(app.invoke(QStringLiteral("who")));
        QVERIFY(response && response->noHandler);
    }

    void handlerMayRemoveItselfWhileRunning()
    {
        LocalBinaryMessenger messenger;
        MethodChannel host(&messenger, kChannel);
        int calls = 0;
        host.setMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> r) {
            ++calls;
            // Clears the function that is being executed right now. The references to calls and
            // host are captured in that function object, so it has to stay alive until this call
            // returns.
            host.setMethodCallHandler({});
            r->success(calls);  // the captured state is still valid here
        });
        MethodChannel app(&messenger, kChannel);
        auto first = awaitResponse(app.invoke(QStringLiteral("once")));
        QVERIFY(first && first->isSuccess());
        // The first call removed the handler, so this one finds none and calls stays at 1.
        auto second = awaitResponse(app.invoke(QStringLiteral("once")));
        QVERIFY(second && second->noHandler);
        QCOMPARE(calls, 1);
    }

    void handlerMayCallAnotherChannel()
    {
        LocalBinaryMessenger messenger;
        MethodChannel backend(&messenger, QStringLiteral("test/backend"));
        backend.setMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> r) {
            // Adds a prefix to the text it was sent, so the "x" from app becomes "backend:x" and
            // proves that the answer came through both channels.
            r->success(QStringLiteral("backend:") + *call.arguments.get<QString>());
        });
        MethodChannel front(&messenger, QStringLiteral("test/front"));
        // backend is captured by reference. It is declared before front and so destroyed after it.
        front.setMethodCallHandler([&backend](const MethodCall& call, std::unique_ptr<MethodResult> r) {
            // Answer later, from the other channel's reply.
            std::shared_ptr<MethodResult> pending(std::move(r));
            // invokeMethod returns before the backend has answered, so pending must keep the
            // result alive past the end of this handler. If the result died here, the app would be
            // told not implemented. A shared_ptr also lets the callback be copied, which a
            // captured unique_ptr would prevent.
            backend.invokeMethod(call.method, call.arguments, [pending](MethodResponse response) {
                pending->success(response.value);
            });
        });
        MethodChannel app(&messenger, QStringLiteral("test/front"));
        const auto response = awaitResponse(app.invoke(QStringLiteral("ask"), "x"));
        QVERIFY(response && response->isSuccess());
        VELORUNE_COMPARE_VALUES(response->value, EncodableValue("backend:x"));
    }

    void undecodableCallsAndRepliesBecomeDecodeErrors()
    {
        LocalBinaryMessenger messenger;
        MethodChannel host(&messenger, kChannel);
        host.setMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult> r) {
            // QFAIL also returns from the lambda, so in that case the result is dropped without an
            // answer.
            QFAIL("a call that cannot be decoded reached the handler");
            r->success();
        });
        std::optional<QByteArray> reply;
        // 07 starts a string and 01 gives its size, but no character follows, so the method name
        // cannot be read. Sending through the messenger skips the channel's encoder, which would
        // write a complete call.
        messenger.send(kChannel, QByteArray::fromHex("0701"), [&](std::optional<QByteArray> r) { reply = r; });
        QTRY_VERIFY(reply.has_value());
        // The failure comes back as an ordinary error envelope, so it can be read with the codec
        // like any other reply.
        const MethodResponse decoded = StandardMethodCodec::instance().decodeEnvelope(*reply);
        QVERIFY(decoded.isError());
        QCOMPARE(decoded.errorCode, QStringLiteral("decode_error"));
        QVERIFY(decoded.errorMessage && !decoded.errorMessage->isEmpty());

        // A reply the caller cannot read.
        messenger.setMessageHandler(QStringLiteral("test/garbage"),
                                    [](const QByteArray&, BinaryReply r) { r(QByteArray::fromHex("0005")); });
        // The reply starts with 00 for success, but 05 is not a known type byte. Here the decoding
        // fails on the caller's side, and it must show up as a response and not as an exception.
        MethodChannel app(&messenger, QStringLiteral("test/garbage"));
        const auto response = awaitResponse(app.invoke(QStringLiteral("x")));
        QVERIFY(response && response->isError());
        QCOMPARE(response->errorCode, QStringLiteral("decode_error"));
    }

    void fireAndForgetReachesTheHandler()
    {
        LocalBinaryMessenger messenger;
        MethodChannel host(&messenger, kChannel);
        QStringList seen;
        host.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> r) {
            seen.append(call.method);
            r->success();
        });
        MethodChannel app(&messenger, kChannel);
        // No reply callback is passed, so the handler's own list is the only sign that the calls
        // arrived.
        app.invokeMethod(QStringLiteral("a"));
        app.invokeMethod(QStringLiteral("b"), EncodableMap{{"forceExit", false}});
        QTRY_COMPARE(seen, (QStringList{"a", "b"}));  // in order
    }

    void nothingRunsOnADestroyedMessenger()
    {
        // Held by a unique_ptr so that the test can destroy the messenger at a chosen moment.
        auto messenger = std::make_unique<LocalBinaryMessenger>();
        int handled = 0;
        messenger->setMessageHandler(kChannel, [&](const QByteArray&, BinaryReply reply) {
            ++handled;
            reply(QByteArray("late"));
        });
        bool replied = false;
        messenger->send(kChannel, "queued", [&](std::optional<QByteArray>) { replied = true; });
        // The message is still queued. Destroying the messenger must discard it, so neither the
        // handler nor the reply callback may run afterwards.
        messenger.reset();
        // Gives the event loop a chance to deliver anything left over. Without this the checks
        // below would pass even if the message were still pending.
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QCOMPARE(handled, 0);
        QVERIFY(!replied);

        // Destroyed between the handler's answer and the reply's delivery.
        messenger = std::make_unique<LocalBinaryMessenger>();
        messenger->setMessageHandler(kChannel, [&](const QByteArray&, BinaryReply reply) {
            ++handled;
            reply(QByteArray("late"));
            // The messenger is destroyed while it is still calling this handler, with the reply
            // given but not delivered. It must not touch its own members once the handler returns.
            messenger.reset();  // the host closes inside the call
        });
        messenger->send(kChannel, "close", [&](std::optional<QByteArray>) { replied = true; });
        // handled was still 0 after the first part, so 1 means that exactly this handler ran.
        QTRY_COMPARE(handled, 1);
        QVERIFY(!messenger);
        QCoreApplication::processEvents();
        QVERIFY(!replied);
    }

    void awaitedCallEndsWhenNoReplyCanCome()
    {
        // A handler that keeps no reply, and a messenger that goes away: the
        // awaiting caller still finishes instead of waiting forever.
        LocalBinaryMessenger messenger;
        // The unnamed reply object is destroyed unanswered when the handler returns. That has to
        // end the wait as not implemented, with noHandler false because a handler was registered.
        messenger.setMessageHandler(kChannel, [](const QByteArray&, BinaryReply) {});
        MethodChannel app(&messenger, kChannel);
        auto response = awaitResponse(app.invoke(QStringLiteral("silence")));
        QVERIFY(response && response->isNotImplemented());
        QVERIFY(!response->noHandler);

        auto doomed = std::make_unique<LocalBinaryMessenger>();
        MethodChannel onDoomed(doomed.get(), kChannel);
        auto task = onDoomed.invoke(QStringLiteral("never"));
        // The task was created while the messenger existed and is awaited only after it is gone.
        // onDoomed also outlives its messenger here, so a channel has to cope with that up to and
        // including its destructor.
        doomed.reset();
        response = awaitResponse(std::move(task));
        QVERIFY(response && response->isNotImplemented());
    }
};

#include "method_channel_test.moc"
// The class is defined in this source file and uses Q_OBJECT, so the .moc include above has to
// stay, after the class.
VELORUNE_TEST_CLASS(MethodChannelTest)
