// The running player's door for later starts: a start's request brings the
// window back, while connections that send nothing are dropped after a
// moment and only a few are held at a time.

#include "host/platform/single_instance.h"
#include "support/test_registry.h"

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

using velorune::host::SingleInstance;

namespace {

constexpr auto kShortTimeout = std::chrono::milliseconds(300);

struct RunningPlayer {
    QTemporaryDir dir;
    SingleInstance instance{dir.path()};

    explicit RunningPlayer(int maxOpen = SingleInstance::kMaxOpenRequests)
    {
        instance.setRequestLimits(kShortTimeout, maxOpen);
    }
    bool start() { return instance.acquire() == SingleInstance::Role::Primary && instance.listen(); }
};

// A connection that says nothing.
std::unique_ptr<QLocalSocket> idleConnection(const QString& path)
{
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(path);
    if (!socket->waitForConnected(5000))
        return nullptr;
    return socket;
}

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aLaterStartBringsTheWindowBack()
    {
        RunningPlayer player;
        QVERIFY(player.start());
        SingleInstance later(player.dir.path());
        QCOMPARE(later.acquire(), SingleInstance::Role::Secondary);
        QSignalSpy activated(&player.instance, &SingleInstance::activationRequested);
        QVERIFY(later.askRunningToActivate(1));
        QVERIFY(activated.wait(5000));
    }

    void anIdleConnectionIsDroppedAfterTheTimeout()
    {
        RunningPlayer player;
        QVERIFY(player.start());
        std::unique_ptr<QLocalSocket> idle = idleConnection(player.instance.socketPath());
        QVERIFY(idle);
        QElapsedTimer held;
        held.start();
        QTRY_COMPARE_WITH_TIMEOUT(idle->state(), QLocalSocket::UnconnectedState, 5000);
        QVERIFY(held.elapsed() >= kShortTimeout.count() / 2);
    }

    // Connections past the limit are closed at once; the ones held are
    // dropped at their time-out, and the door is open again after them.
    void onlyAFewConnectionsAreHeld()
    {
        constexpr int kMaxOpen = 2;
        RunningPlayer player(kMaxOpen);
        QVERIFY(player.start());
        std::vector<std::unique_ptr<QLocalSocket>> idle;
        for (int i = 0; i < 6; ++i) {
            idle.push_back(idleConnection(player.instance.socketPath()));
            QVERIFY(idle.back());
        }
        const auto connected = [&] {
            return std::count_if(idle.begin(), idle.end(), [](const auto& socket) {
                return socket->state() == QLocalSocket::ConnectedState;
            });
        };
        QTRY_COMPARE_WITH_TIMEOUT(connected(), qsizetype(kMaxOpen), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(connected(), qsizetype(0), 5000);

        SingleInstance later(player.dir.path());
        QCOMPARE(later.acquire(), SingleInstance::Role::Secondary);
        QSignalSpy activated(&player.instance, &SingleInstance::activationRequested);
        QVERIFY(later.askRunningToActivate(1));
        QVERIFY(activated.wait(5000));
    }
};

#include "single_instance_test.moc"
VELORUNE_TEST_CLASS(SingleInstanceTest)
