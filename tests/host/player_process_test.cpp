// Runs the real player program the way a user starts it, each run with a
// runtime directory of its own, on a session bus of the test's own (no
// portal, no tray on it).

#include "host/host_runner.h"
#include "support/private_session_bus.h"
#include "support/test_registry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Read from the environment on each call. When the variable is unset the result is empty and the
// program path becomes "/player", which the existence check in initTestCase is there to catch.
QString binDir()
{
    return qEnvironmentVariable("VELORUNE_BIN_DIR");
}

// Set by the test case: the players' session bus.
QString g_busAddress;

QProcessEnvironment playerEnvironment(const QString& runtimeDir)
{
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Turns on the info messages of this category, because the tests follow a player's progress
    // through the text it logs.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("velorune.host.info=true"));
    // Players given the same directory meet each other through it; players given different ones
    // stay independent.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    // An empty address means no private bus was started. The inherited variable must then go, or
    // the players would connect to the bus of the session running the tests.
    if (g_busAddress.isEmpty())
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    else
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), g_busAddress);
    return env;
}

// A started player whose standard error is collected as it comes.
struct Player {
    QProcess process;
    QByteArray log;

    // Only prepares the process; arguments can still be set before started(). The environment is
    // fixed here, so g_busAddress must be filled in earlier. The lambda runs only while events are
    // processed, which the QTRY macros and QSignalSpy::wait do.
    Player(QObject* context, const QString& runtimeDir, const QString& program = binDir() + QStringLiteral("/player"))
    {
        process.setProcessEnvironment(playerEnvironment(runtimeDir));
        process.setProgram(program);
        QObject::connect(&process, &QProcess::readyReadStandardError, context,
                         [this] { log += process.readAllStandardError(); });
    }
    ~Player()
    {
        // A failed check returns from the test at once and can leave the player running. It is
        // ended here, while log still exists: members are destroyed in reverse order, so log goes
        // before process.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    // True means the operating system launched the program, not that its window is up;
    // showedItsWindow() tells that.
    bool started()
    {
        process.start();
        return process.waitForStarted(10000);
    }
    // Matches the player's log message word for word. If that wording changed, the positive checks
    // would time out and the negated ones would pass without proving anything.
    bool showedItsWindow() const { return log.contains("first frame ready; showing the main window"); }
};

} // namespace

// Each test makes its own QTemporaryDir before its players, so the directory outlives them and no
// lock carries over to the next test.
class PlayerProcessTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(binDir() + QStringLiteral("/player")), "the player program is not built");
        // Without a bus daemon the players run with no session bus at all.
        if (velorune::testing::PrivateSessionBus::daemonInstalled()) {
            const QString problem = m_bus.start();
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            g_busAddress = m_bus.address();
        }
    }

    void showsWindowAfterFirstFrameAndExitsCleanly()
    {
        QTemporaryDir runtime;
        Player player(this, runtime.path());
        player.process.setArguments({QStringLiteral("--some-entry-argument")});
        QVERIFY(player.started());
        QTRY_VERIFY_WITH_TIMEOUT(player.showedItsWindow(), 20000);

        QSignalSpy finished(&player.process, &QProcess::finished);
        // On Unix this sends SIGTERM, whose default action would be reported as CrashExit.
        // NormalExit with code 0 therefore shows that the player handled the request and shut down
        // itself.
        player.process.terminate();
        QVERIFY(finished.wait(10000));
        QCOMPARE(player.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(player.process.exitCode(), 0);
        QVERIFY2(!player.log.contains("could not be started"), player.log.constData());
    }

    void aSecondStartBringsBackTheFirstAndEnds()
    {
        QTemporaryDir runtime;
        Player first(this, runtime.path());
        QVERIFY(first.started());
        QTRY_VERIFY_WITH_TIMEOUT(first.showedItsWindow(), 20000);

        Player second(this, runtime.path());
        QVERIFY(second.started());
        QSignalSpy finished(&second.process, &QProcess::finished);
        QVERIFY(finished.wait(20000));
        QCOMPARE(second.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process.exitCode(), 0);
        QVERIFY2(!second.showedItsWindow(), second.log.constData());

        const QByteArray request = "a second start asked for the main window";
        // The first player may log the request after the second has already ended, hence the
        // retry. The count must be exactly 1: one further start gives one request.
        QTRY_COMPARE_WITH_TIMEOUT(first.log.count(request), 1, 10000);
        QCOMPARE(first.process.state(), QProcess::Running);
    }

    void aCrashedPlayersLockIsTakenOver()
    {
        QTemporaryDir runtime;
        {
            Player crashed(this, runtime.path());
            QVERIFY(crashed.started());
            QTRY_VERIFY_WITH_TIMEOUT(crashed.showedItsWindow(), 20000);
            QSignalSpy finished(&crashed.process, &QProcess::finished);
            // A kill leaves the player no chance to clean up, so its lock file stays behind. The
            // check after this block confirms that before the next player starts.
            crashed.process.kill();
            QVERIFY(finished.wait(10000));
        }
        QVERIFY(QFile::exists(runtime.filePath(QStringLiteral("Velorune.Player.lock"))));

        Player next(this, runtime.path());
        QVERIFY(next.started());
        QTRY_VERIFY_WITH_TIMEOUT(next.showedItsWindow(), 20000);
        // And it answers later starts itself.
        Player third(this, runtime.path());
        // Ending with code 0 while next logs the request shows that next took over the crashed
        // player's role, not merely that it opened a window.
        QVERIFY(third.started());
        QSignalSpy finished(&third.process, &QProcess::finished);
        QVERIFY(finished.wait(20000));
        QCOMPARE(third.process.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(next.log.contains("a second start asked for the main window"), 10000);
    }

    void missingAppLibraryEndsWithCodeOne()
    {
        // A copy of the program without its data folder beside it.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString copy = dir.filePath(QStringLiteral("player"));
        QVERIFY(QFile::copy(binDir() + QStringLiteral("/player"), copy));
        QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::ExeOwner);

        QTemporaryDir runtime;
        Player player(this, runtime.path(), copy);
        QVERIFY(player.started());
        QSignalSpy finished(&player.process, &QProcess::finished);
        QVERIFY(finished.wait(20000));
        QCOMPARE(player.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(player.process.exitCode(), 1);
        // Collects output not yet delivered through the signal, so a message written just before
        // the exit is not missed.
        player.log += player.process.readAllStandardError();
        QVERIFY2(player.log.contains("could not be started"), player.log.constData());
        QVERIFY2(!player.showedItsWindow(), player.log.constData());
    }

private:
    velorune::testing::PrivateSessionBus m_bus;
};

class WindowTitleTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs the function of the same name without "_data" once per row. The first language
    // the program speaks decides: "en-GB" before "zh-CN" gives the English title, while "de-DE"
    // before "zh" is skipped and gives the Chinese one.
    void titleFollowsTheUsersLanguages_data()
    {
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<QString>("title");
        QTest::newRow("Chinese") << QStringList{"zh-CN"} << QStringLiteral("弦栖");
        QTest::newRow("Chinese, underscore form") << QStringList{"zh_TW", "en"} << QStringLiteral("弦栖");
        QTest::newRow("English") << QStringList{"en-GB", "zh-CN"} << QStringLiteral("Velorune");
        QTest::newRow("an unknown language is passed over") << QStringList{"de-DE", "zh"} << QStringLiteral("弦栖");
        QTest::newRow("none the program speaks") << QStringList{"fr", "de"} << QStringLiteral("Velorune");
        QTest::newRow("no languages at all") << QStringList{} << QStringLiteral("Velorune");
    }

    void titleFollowsTheUsersLanguages()
    {
        QFETCH(QStringList, languages);
        QFETCH(QString, title);
        QCOMPARE(velorune::host::windowTitleFor(languages), title);
    }
};

#include "player_process_test.moc"
VELORUNE_TEST_CLASS(PlayerProcessTest)
VELORUNE_TEST_CLASS(WindowTitleTest)
