// Runs the real player program the way a user starts it.

#include "support/test_registry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString binDir()
{
    return qEnvironmentVariable("VELORUNE_BIN_DIR");
}

QProcessEnvironment playerEnvironment()
{
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("velorune.host.info=true"));
    return env;
}

} // namespace

class PlayerProcessTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(binDir() + QStringLiteral("/player")), "the player program is not built");
    }

    void showsWindowAfterFirstFrameAndExitsCleanly()
    {
        QProcess player;
        player.setProcessEnvironment(playerEnvironment());
        player.setProgram(binDir() + QStringLiteral("/player"));
        player.setArguments({QStringLiteral("--some-entry-argument")});
        QByteArray log;
        connect(&player, &QProcess::readyReadStandardError, this,
                [&] { log += player.readAllStandardError(); });
        player.start();
        QVERIFY(player.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("first frame ready; showing the main window"), 20000);

        QSignalSpy finished(&player, &QProcess::finished);
        player.terminate();
        QVERIFY(finished.wait(10000));
        QCOMPARE(player.exitStatus(), QProcess::NormalExit);
        QCOMPARE(player.exitCode(), 0);
        QVERIFY2(!log.contains("could not be started"), log.constData());
    }

    void missingAppLibraryEndsWithCodeOne()
    {
        // A copy of the program without its data folder beside it.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString copy = dir.filePath(QStringLiteral("player"));
        QVERIFY(QFile::copy(binDir() + QStringLiteral("/player"), copy));
        QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::ExeOwner);

        QProcess player;
        player.setProcessEnvironment(playerEnvironment());
        player.start(copy, {});
        QVERIFY(player.waitForStarted(10000));
        QSignalSpy finished(&player, &QProcess::finished);
        QVERIFY(finished.wait(20000));
        QCOMPARE(player.exitStatus(), QProcess::NormalExit);
        QCOMPARE(player.exitCode(), 1);
        const QByteArray err = player.readAllStandardError();
        QVERIFY2(err.contains("could not be started"), err.constData());
        QVERIFY2(!err.contains("first frame ready"), err.constData());
    }
};

#include "player_process_test.moc"
VELORUNE_TEST_CLASS(PlayerProcessTest)
