// Fire-and-forget: a failure is logged under "velorune.async" and never
// escapes; a success logs nothing.

#include "core/async/delay.h"
#include "core/async/detached.h"
#include "core/util/errors.h"
#include "support/test_registry.h"

#include <QTest>

#include <memory>

using namespace velorune;
using namespace std::chrono_literals;

namespace {

// Checks how runDetached treats a coroutine that fails after a wait, fails before its first
// suspension, throws something other than an exception object, or succeeds. The helpers that
// suspend set a shared flag right before they end, so a test can turn the event loop until the
// task has really got that far. Warnings are observed in two ways: a replaced Qt message handler
// that stores them, or QTest's own rules for expected and forbidden messages.
struct Captured {
    QtMsgType type;
    QString category;
    QString text;
};

// Collects every message while alive, instead of printing it.
class MessageCapture {
public:
    MessageCapture()
    {
        // Static storage outlives each capture, so messages left by an earlier one must go first.
        s_messages.clear();
        m_previous = qInstallMessageHandler(&MessageCapture::handle);
    }
    ~MessageCapture() { qInstallMessageHandler(m_previous); }
    const QList<Captured>& messages() const { return s_messages; }

private:
    // Static because Qt takes a plain function pointer with no user data, which is also why the
    // message list cannot be an instance member.
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        s_messages.append({type, QString::fromUtf8(context.category), text});
    }
    static inline QList<Captured> s_messages;
    QtMessageHandler m_previous = nullptr;
};

QCoro::Task<void> failLater(std::shared_ptr<bool> reached)
{
    co_await delay(5ms);
    *reached = true;
    throw StateError(QStringLiteral("disk full"));
}

QCoro::Task<void> failAtOnce()
{
    throw StateError(QStringLiteral("no session"));
    // Never reached, but the keyword makes this function a coroutine, so the throw ends up in the
    // returned task instead of leaving the call.
    co_return;
}

QCoro::Task<int> throwNonException(std::shared_ptr<bool> reached)
{
    co_await delay(1ms);
    *reached = true;
    // An int does not derive from std::exception, so only a catch-all handler can stop it.
    throw 42;
}

QCoro::Task<int> succeedLater(std::shared_ptr<bool> reached)
{
    co_await delay(1ms);
    *reached = true;
    co_return 5;
}

} // namespace

class DetachedTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void failureIsLoggedAsWarning()
    {
        const auto reached = std::make_shared<bool>(false);
        MessageCapture capture;
        runDetached(failLater(reached), QStringLiteral("token refresh"));
        // The task is still suspended in its delay here, so a message at this point could not come
        // from its failure.
        QVERIFY(capture.messages().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(*reached, 5000);
        QCOMPARE(capture.messages().size(), 1);
        const Captured message = capture.messages().first();
        QCOMPARE(message.type, QtWarningMsg);
        QCOMPARE(message.category, QStringLiteral("velorune.async"));
        QCOMPARE(message.text, QStringLiteral("token refresh failed: disk full"));
    }

    void failureBeforeTheFirstSuspension()
    {
        // Must be set before the call, because this failure happens while runDetached is still
        // running. QTest also fails the test if the expected message never arrives.
        QTest::ignoreMessage(QtWarningMsg, "logout failed: no session");
        runDetached(failAtOnce(), QStringLiteral("logout"));
    }

    void anythingThrownIsCaught()
    {
        QTest::ignoreMessage(QtWarningMsg, "host send failed with an unknown error");
        // Waited for, not a fixed time: on a busy machine the throw comes
        // late, and its warning would fall into the next test.
        const auto reached = std::make_shared<bool>(false);
        auto task = throwNonException(reached);
        runDetached(std::move(task), QStringLiteral("host send"));
        QTRY_VERIFY_WITH_TIMEOUT(*reached, 5000);
    }

    void successLogsNothing()
    {
        // Stays in force until this test function ends, so the wait below is covered too.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        const auto reached = std::make_shared<bool>(false);
        runDetached(succeedLater(reached), QStringLiteral("verification"));
        QTRY_VERIFY_WITH_TIMEOUT(*reached, 5000);
    }
};

#include "detached_test.moc"
VELORUNE_TEST_CLASS(DetachedTest)
