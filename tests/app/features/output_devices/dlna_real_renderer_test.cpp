// A real renderer, gmediarender, driven by the client: it finds it, hands it
// a stream of the stand-in server, and follows and steers its playback.
//
// Opt-in: VELORUNE_REAL_RENDERER_TEST=1 (root, gmediarender and GStreamer's
// good plug-ins installed; nothing is installed here). gmediarender will not
// serve on the loopback interface itself, so it runs in a private network
// namespace on a dummy interface (a veth pair inside the namespace where the
// kernel has no dummy devices) that holds a loopback address of its own,
// 127.0.1.1; this test joins that namespace, so the stand-in server and the
// renderer see each other on loopback addresses and nothing reaches any
// other network. No search goes to a multicast group: the search is sent to
// the renderer's own address.

#include "dlna_fixture.h"
#include "features/output_devices/application/cast_controller.h"
#include "standin-server/standin_server.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

const QString kRendererAddress = QStringLiteral("127.0.1.1");
const QString kRendererName = QStringLiteral("Velorune test renderer");

// "H:MM:SS" (a fraction ignored) in seconds; -1 for anything else.
int realRendererSeconds(const std::optional<QString>& time)
{
    static const QRegularExpression form(QStringLiteral("^(\\d+):(\\d{2}):(\\d{2})"));
    const QRegularExpressionMatch match = form.match(time.value_or(QString()));
    if (!match.hasMatch())
        return -1;
    return match.captured(1).toInt() * 3600 + match.captured(2).toInt() * 60 + match.captured(3).toInt();
}

} // namespace

class DlnaRealRendererTest : public QObject {
    Q_OBJECT

    QProcess renderer;
    QByteArray rendererLog;
    int ownNamespace = -1;
    int rendererNamespace = -1;
    std::unique_ptr<standin::StandinServer> server;
    std::unique_ptr<DlnaClient> client;
    DlnaDevice device;

    DlnaPlaybackStatus statusNow()
    {
        auto reading = client->getStatus(device);
        return awaitTask(reading);
    }

    // False, with the renderer's last words, when the renderer refused.
    bool ran(QCoro::Task<void> task)
    {
        try {
            awaitTask(task);
            return true;
        } catch (const std::exception& failure) {
            qWarning().noquote() << failure.what() << "\n" << rendererLog.right(2000);
            return false;
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariable("VELORUNE_REAL_RENDERER_TEST") != QLatin1String("1"))
            QSKIP("set VELORUNE_REAL_RENDERER_TEST=1 to drive gmediarender in a private network namespace");
        for (const char* tool : {"gmediarender", "unshare", "ip"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()
                && QStandardPaths::findExecutable(QString::fromLatin1(tool), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
                       .isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
        }
        if (::geteuid() != 0)
            QSKIP("a network namespace of its own needs root");

        // The namespace: loopback, and one interface with multicast on and
        // no link outside.
        const QString script = QStringLiteral(
            "set -e; ip link set lo up; "
            "if ! ip link add vr0 type dummy 2>/dev/null; then ip link add vr0 type veth peer name vr1; "
            "ip link set vr1 up; fi; "
            "ip link set vr0 multicast on up; ip addr add %1/32 dev vr0; "
            "exec gmediarender -I vr0 -p 49494 -f '%2' --gstout-audiopipe='fakesink sync=true' "
            "--gstout-videosink=fakesink "
            "--logfile=stdout")
                                   .arg(kRendererAddress, kRendererName);
        renderer.setProcessChannelMode(QProcess::MergedChannels);
        connect(&renderer, &QProcess::readyRead, this, [this] { rendererLog += renderer.readAll(); });
        renderer.start(QStringLiteral("unshare"), {QStringLiteral("--net"), QStringLiteral("sh"), QStringLiteral("-c"), script});
        if (!renderer.waitForStarted(5000))
            QSKIP("unshare could not be started");
        QTRY_VERIFY_WITH_TIMEOUT(rendererLog.contains("Ready for rendering") || renderer.state() == QProcess::NotRunning,
                                 90000);
        if (renderer.state() == QProcess::NotRunning)
            QSKIP(qPrintable(QStringLiteral("the renderer's namespace could not be made: ") + QString::fromLocal8Bit(rendererLog)));

        // Join it: the stand-in server and the client made from here on live there.
        ownNamespace = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const QByteArray path = QByteArray("/proc/") + QByteArray::number(renderer.processId()) + "/ns/net";
        rendererNamespace = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(ownNamespace >= 0 && rendererNamespace >= 0);
        QVERIFY(::setns(rendererNamespace, CLONE_NEWNET) == 0);

        standin::StandinOptions options;
        options.longTrackSeconds = 40;
        server = std::make_unique<standin::StandinServer>(options);
        QString error;
        QVERIFY2(server->start(&error), qPrintable(error));

        // The renderer answers a search after a random wait of up to MX (2 s).
        DlnaClientSettings settings;
        settings.multicastGroup = kRendererAddress;
        client = std::make_unique<DlnaClient>(settings);
    }

    void cleanupTestCase()
    {
        client.reset();
        server.reset();
        if (renderer.state() != QProcess::NotRunning) {
            renderer.terminate();
            if (!renderer.waitForFinished(5000)) {
                renderer.kill();
                renderer.waitForFinished(5000);
            }
        }
        if (ownNamespace >= 0)
            ::setns(ownNamespace, CLONE_NEWNET);
        for (int fd : {ownNamespace, rendererNamespace}) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    void findsTheRendererAtItsAddress()
    {
        auto discovering = client->discover();
        const QList<DlnaDevice> devices = awaitTask(discovering);
        QCOMPARE(devices.size(), 1);
        device = devices.first();
        QCOMPARE(device.friendlyName, kRendererName);
        QCOMPARE(device.host, kRendererAddress);
        QVERIFY(device.avTransportControlUrl.startsWith(QStringLiteral("http://%1:").arg(kRendererAddress)));
        QVERIFY(device.renderingControlUrl);
    }

    void addsTheRendererByItsAddress_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("the address") << kRendererAddress;
        QTest::newRow("the address with its port") << kRendererAddress + QStringLiteral(":49494");
    }
    // Typed by hand, an address is searched at: the renderer names its own
    // description, wherever it keeps it.
    void addsTheRendererByItsAddress()
    {
        QFETCH(QString, typed);
        const ManualAddress address = readManualAddress(typed);
        QVERIFY(!address.descriptionUrl);
        auto finding = client->findRendererAt(address.host);
        const std::optional<DlnaDevice> found = awaitTask(finding, 20s);
        QVERIFY(found);
        QCOMPARE(found->friendlyName, kRendererName);
        QCOMPARE(found->host, kRendererAddress);
    }

    void playsAStreamOfTheStandin()
    {
        QVERIFY(!device.id.isEmpty());
        const standin::DemoTrack track = server->tracks().last();
        const QString streamPath = QStringLiteral("/api/v1/tracks/%1/stream").arg(track.id);
        QVERIFY(ran(client->play(device, track.title, track.artist, track.album, track.durationMs / 1000,
                         server->baseUrl() + streamPath + QStringLiteral("?transcode=mp3&access_token=none"))));
        // The renderer fetches it from the stand-in, and says it plays.
        QTRY_VERIFY_WITH_TIMEOUT(!server->requestsTo(streamPath).isEmpty(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(statusNow().isPlaying(), 15000);

        const int start = realRendererSeconds(statusNow().relTime);
        QVERIFY(start >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(realRendererSeconds(statusNow().relTime) > start, 10000);
        QVERIFY(realRendererSeconds(statusNow().trackDuration) > 0);
    }

    void pauseResumeStop()
    {
        QVERIFY(!device.id.isEmpty());
        QVERIFY(ran(client->pause(device)));
        QTRY_VERIFY_WITH_TIMEOUT(statusNow().isPaused(), 10000);
        const int paused = realRendererSeconds(statusNow().relTime);
        QVERIFY(ran(client->resume(device)));
        QTRY_VERIFY_WITH_TIMEOUT(statusNow().isPlaying(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(realRendererSeconds(statusNow().relTime) > paused, 10000);
        QVERIFY(ran(client->stop(device)));
        QTRY_COMPARE_WITH_TIMEOUT(statusNow().transportState, QStringLiteral("STOPPED"), 10000);
    }

    void volume()
    {
        QVERIFY(!device.id.isEmpty());
        QVERIFY(ran(client->setVolume(device, 40)));
        QCOMPARE(statusNow().volume, 40);
        QVERIFY(ran(client->setVolume(device, 150)));
        QCOMPARE(statusNow().volume, 100);
    }
};

VELORUNE_TEST_CLASS(DlnaRealRendererTest)
#include "dlna_real_renderer_test.moc"
