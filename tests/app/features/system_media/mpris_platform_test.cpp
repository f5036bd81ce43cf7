// The media player object on a private session bus: what the desktop reads,
// what its calls become, where the artwork points, and the wiring to the
// music player end to end.

#include "core/async/delay.h"
#include "core/state/provider_container.h"
#include "core/util/errors.h"
#include "features/system_media/application/system_media_controller.h"
#include "features/system_media/application/system_media_providers.h"
#include "features/system_media/data/mpris_system_media_platform.h"
#include "../playback/player_fakes.h"
#include "support/await_task.h"
#include "support/diag_lines.h"
#include "support/mpris_follower.h"
#include "support/private_session_bus.h"
#include "support/test_registry.h"
#include "system_media_fixture.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <future>
#include <limits>
#include <QTimer>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");

// The desktop's side: reads properties and calls methods over the bus.
class BusClient : public QObject {
    Q_OBJECT

public:
    BusClient(const QString& address, const QString& service)
        : m_bus(QDBusConnection::connectToBus(address, QStringLiteral("desktop-") + service))
        , m_service(service)
    {
        m_bus.connect(m_service, MprisSystemMediaPlatform::kObjectPath, kPlayer, QStringLiteral("Seeked"), this,
                      SLOT(onSeeked(qlonglong)));
        m_bus.connect(m_service, MprisSystemMediaPlatform::kObjectPath,
                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"), this,
                      SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    }

    ~BusClient() override { QDBusConnection::disconnectFromBus(m_bus.name()); }

    QDBusMessage send(const QDBusMessage& message)
    {
        QDBusPendingCallWatcher watcher(m_bus.asyncCall(message));
        QSignalSpy done(&watcher, &QDBusPendingCallWatcher::finished);
        if (!watcher.isFinished() && !done.wait(5000))
            return QDBusMessage::createError(QStringLiteral("test.Timeout"), QStringLiteral("no answer"));
        return watcher.reply();
    }

    QVariant property(const QString& interface, const QString& name)
    {
        QDBusMessage get = QDBusMessage::createMethodCall(m_service, MprisSystemMediaPlatform::kObjectPath,
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << interface << name;
        const QDBusMessage reply = send(get);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().first().value<QDBusVariant>().variant();
    }

    QVariantMap metadata()
    {
        const QVariant value = property(kPlayer, QStringLiteral("Metadata"));
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    }

    qlonglong position() { return property(kPlayer, QStringLiteral("Position")).toLongLong(); }

    bool call(const QString& method, const QVariantList& arguments = {}, const QString& interface = kPlayer)
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall(m_service, MprisSystemMediaPlatform::kObjectPath, interface, method);
        message.setArguments(arguments);
        const bool answered = send(message).type() == QDBusMessage::ReplyMessage;
        // The bus thread answers and hands the call to the player's thread,
        // which has it by now: taken in before the next step.
        QCoreApplication::processEvents();
        return answered;
    }

    bool serviceRegistered(const QString& name) { return m_bus.interface()->isServiceRegistered(name); }

    QList<qlonglong> seeked;
    QList<QVariantMap> changes;

public Q_SLOTS:
    void onSeeked(qlonglong position) { seeked.append(position); }
    void onPropertiesChanged(const QString&, const QVariantMap& changed, const QStringList&)
    {
        changes.append(changed);
    }

private:
    QDBusConnection m_bus;
    QString m_service;
};

SystemMediaState playing(const QString& id, qint64 positionMs, const QString& status = QStringLiteral("playing"))
{
    SystemMediaState state;
    state.title = QStringLiteral("Song ") + id;
    state.artist = QStringLiteral("Artist ") + id;
    state.album = QStringLiteral("Album ") + id;
    state.artworkUri = QStringLiteral("https://music.example/api/v1/tracks/") + id
                       + QStringLiteral("/artwork?access_token=secret-token");
    state.status = status;
    state.positionMs = positionMs;
    state.durationMs = 200000;
    state.canSkipNext = true;
    state.canSkipPrevious = true;
    state.mediaId = id;
    return state;
}

QString trackPathOf(const QVariantMap& metadata)
{
    return metadata.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>().path();
}

bool carriesTheToken(const QVariantMap& metadata)
{
    for (const QVariant& value : metadata) {
        if (value.toString().contains(QStringLiteral("access_token")))
            return true;
    }
    return false;
}

QString actionName(SystemMediaAction action)
{
    switch (action) {
    case SystemMediaAction::primaryCustom:
        return QStringLiteral("primary");
    case SystemMediaAction::previous:
        return QStringLiteral("previous");
    case SystemMediaAction::play:
        return QStringLiteral("play");
    case SystemMediaAction::pause:
        return QStringLiteral("pause");
    case SystemMediaAction::next:
        return QStringLiteral("next");
    case SystemMediaAction::secondaryCustom:
        return QStringLiteral("secondary");
    }
    return {};
}

} // namespace

class MprisPlatformTest : public QObject {
    Q_OBJECT

    PrivateSessionBus m_bus;
    int m_connections = 0;
    std::shared_ptr<MprisSystemMediaPlatform> platform;
    std::unique_ptr<BusClient> desktop;
    QStringList requests;
    SystemMediaPlatform::ListenerHandle actions;
    SystemMediaPlatform::ListenerHandle seeks;
    std::function<QCoro::Task<std::optional<QUrl>>(QString)> artwork;
    bool raised = false;

    QDBusConnection playerBus()
    {
        return QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("player-%1").arg(++m_connections));
    }

    std::shared_ptr<MprisSystemMediaPlatform> makePlatform()
    {
        MprisSystemMediaPlatform::Options options;
        options.resolveArtwork = [this](QString uri) { return artwork(std::move(uri)); };
        options.raise = [this] { raised = true; };
        return MprisSystemMediaPlatform::create(playerBus(), std::move(options));
    }

private Q_SLOTS:
    void initTestCase()
    {
        VELORUNE_START_PRIVATE_SESSION_BUS(m_bus);
    }

    void init()
    {
        requests.clear();
        raised = false;
        artwork = [](QString) -> QCoro::Task<std::optional<QUrl>> { co_return std::nullopt; };
        platform = makePlatform();
        QVERIFY(platform);
        QCOMPARE(platform->busName(), MprisSystemMediaPlatform::kBusNamePrefix);
        actions = platform->listenActions([this](SystemMediaAction action) { requests.append(actionName(action)); });
        seeks = platform->listenSeekRequests([this](std::chrono::microseconds position) {
            requests.append(QStringLiteral("seek %1").arg(position.count()));
        });
        desktop = std::make_unique<BusClient>(m_bus.address(), platform->busName());
    }

    void cleanup()
    {
        desktop.reset();
        actions.reset();
        seeks.reset();
        platform.reset();
    }

    void desktopReadsThePresentation()
    {
        QCOMPARE(desktop->property(kRoot, QStringLiteral("Identity")).toString(), QStringLiteral("Velorune"));
        QCOMPARE(desktop->property(kRoot, QStringLiteral("DesktopEntry")).toString(), QStringLiteral("velorune-player"));
        QCOMPARE(desktop->property(kRoot, QStringLiteral("CanRaise")).toBool(), true);
        QCOMPARE(desktop->property(kPlayer, QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Stopped"));
        QCOMPARE(desktop->property(kPlayer, QStringLiteral("CanPlay")).toBool(), false);

        awaitTask(platform->update(playing(QStringLiteral("a"), 1000)));
        QCOMPARE(desktop->property(kPlayer, QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));
        const QVariantMap metadata = desktop->metadata();
        QCOMPARE(metadata.value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Song a"));
        QCOMPARE(metadata.value(QStringLiteral("xesam:artist")).toStringList(), QStringList{"Artist a"});
        QCOMPARE(metadata.value(QStringLiteral("xesam:album")).toString(), QStringLiteral("Album a"));
        QCOMPARE(metadata.value(QStringLiteral("mpris:length")).toLongLong(), 200000000LL);
        QVERIFY(trackPathOf(metadata).startsWith(QStringLiteral("/org/velorune/player/track/")));
        QVERIFY(!metadata.contains(QStringLiteral("mpris:artUrl")));
        QVERIFY(!carriesTheToken(metadata));
        QCOMPARE(desktop->property(kPlayer, QStringLiteral("CanGoNext")).toBool(), true);
        QCOMPARE(desktop->property(kPlayer, QStringLiteral("CanSeek")).toBool(), true);
        QCOMPARE(desktop->property(kPlayer, QStringLiteral("CanControl")).toBool(), true);

        // Playing: the position runs on between presentations.
        const qlonglong first = desktop->position();
        QVERIFY(first >= 1000000);
        QTRY_VERIFY(desktop->position() > first);

        // Paused: it stands still; only what changed is announced.
        QTRY_VERIFY(!desktop->changes.isEmpty());
        desktop->changes.clear();
        awaitTask(platform->update(playing(QStringLiteral("a"), 1500, QStringLiteral("paused"))));
        QTRY_COMPARE(desktop->changes.size(), 1);
        QCOMPARE(desktop->changes.last().keys(), QStringList{"PlaybackStatus"});
        QCOMPARE(desktop->property(kPlayer, QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Paused"));
        QCOMPARE(desktop->position(), 1500000);
        QCOMPARE(desktop->position(), 1500000);

        awaitTask(platform->clear());
        QTRY_COMPARE(desktop->property(kPlayer, QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Stopped"));
        QVERIFY(desktop->metadata().isEmpty());
        QCOMPARE(desktop->property(kPlayer, QStringLiteral("CanPause")).toBool(), false);
    }

    void loadingKeepsWhatTheControlsShowed()
    {
        awaitTask(platform->update(playing(QStringLiteral("a"), 0, QStringLiteral("loading"))));
        QCOMPARE(desktop->property(kPlayer, QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Paused"));
        awaitTask(platform->update(playing(QStringLiteral("a"), 0)));
        awaitTask(platform->update(playing(QStringLiteral("b"), 0, QStringLiteral("loading"))));
        QCOMPARE(desktop->property(kPlayer, QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));
        awaitTask(platform->update(playing(QStringLiteral("b"), 0, QStringLiteral("completed"))));
        QCOMPARE(desktop->property(kPlayer, QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Stopped"));
    }

    void callsBecomeActionsAndSeeks()
    {
        // Nothing to act on yet.
        QVERIFY(desktop->call(QStringLiteral("PlayPause")));
        QVERIFY(desktop->call(QStringLiteral("Next")));
        QVERIFY(requests.isEmpty());

        awaitTask(platform->update(playing(QStringLiteral("a"), 10000, QStringLiteral("paused"))));
        const QString path = trackPathOf(desktop->metadata());
        QVERIFY(desktop->call(QStringLiteral("PlayPause")));
        QVERIFY(desktop->call(QStringLiteral("Play")));
        QVERIFY(desktop->call(QStringLiteral("Pause")));
        QVERIFY(desktop->call(QStringLiteral("Stop")));
        QVERIFY(desktop->call(QStringLiteral("Next")));
        QVERIFY(desktop->call(QStringLiteral("Previous")));
        QVERIFY(desktop->call(QStringLiteral("Seek"), {qlonglong(5000000)}));
        QVERIFY(desktop->call(QStringLiteral("Seek"), {qlonglong(-60000000)}));
        QVERIFY(desktop->call(QStringLiteral("SetPosition"), {QVariant::fromValue(QDBusObjectPath(path)),
                                                               qlonglong(42000000)}));
        QCOMPARE(requests, (QStringList{"play", "play", "pause", "pause", "next", "previous", "seek 15000000",
                                        "seek 0", "seek 42000000"}));

        requests.clear();
        // Another item's path, a position past the end, and a seek past the end.
        const QString other = QStringLiteral("/org/velorune/player/track/ff");
        QVERIFY(desktop->call(QStringLiteral("SetPosition"), {QVariant::fromValue(QDBusObjectPath(other)),
                                                               qlonglong(1000000)}));
        QVERIFY(desktop->call(QStringLiteral("SetPosition"), {QVariant::fromValue(QDBusObjectPath(path)),
                                                               qlonglong(200000001)}));
        QVERIFY(desktop->call(QStringLiteral("Seek"), {qlonglong(500000000)}));
        QCOMPARE(requests, QStringList{"next"});

        // The extreme offsets a bus can carry hold at the ends, never wrap.
        requests.clear();
        QVERIFY(desktop->call(QStringLiteral("Seek"), {qlonglong(std::numeric_limits<qint64>::max())}));
        QVERIFY(desktop->call(QStringLiteral("Seek"), {qlonglong(std::numeric_limits<qint64>::min())}));
        QCOMPARE(requests, (QStringList{"next", "seek 0"}));

        // PlayPause while playing pauses; no next or previous where none is.
        requests.clear();
        SystemMediaState last = playing(QStringLiteral("a"), 10000);
        last.canSkipNext = false;
        last.canSkipPrevious = false;
        awaitTask(platform->update(last));
        QVERIFY(desktop->call(QStringLiteral("PlayPause")));
        QVERIFY(desktop->call(QStringLiteral("Next")));
        QVERIFY(desktop->call(QStringLiteral("Previous")));
        QCOMPARE(requests, QStringList{"pause"});

        // A track that ran and now waits for data shows as paused, yet plays
        // on once the data comes: PlayPause pauses it.
        requests.clear();
        SystemMediaState waiting = last;
        waiting.isLoading = true;
        awaitTask(platform->update(waiting));
        QCOMPARE(desktop->property(kPlayer, QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Paused"));
        QVERIFY(desktop->call(QStringLiteral("PlayPause")));
        QCOMPARE(requests, QStringList{"pause"});

        QVERIFY(desktop->call(QStringLiteral("Raise"), {}, kRoot));
        QVERIFY(raised);
    }

    void jumpsAreAnnouncedAsSeeked()
    {
        awaitTask(platform->update(playing(QStringLiteral("a"), 1000, QStringLiteral("paused"))));
        awaitTask(platform->update(playing(QStringLiteral("a"), 1500, QStringLiteral("paused"))));
        awaitTask(platform->update(playing(QStringLiteral("a"), 90000, QStringLiteral("paused"))));
        QTRY_COMPARE(desktop->seeked, QList<qlonglong>{90000000});
        // A new item starting elsewhere is no seek.
        awaitTask(platform->update(playing(QStringLiteral("b"), 0, QStringLiteral("paused"))));
        QTRY_COMPARE(desktop->metadata().value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Song b"));
        QCOMPARE(desktop->seeked.size(), 1);
    }

    // A report a little behind where the clock stood (the engine's output
    // started later than the player said it plays, a report that was on its
    // way) is no seek: the position holds there until the clock passes it,
    // never reading less than the desktop was told. A jump back is a seek,
    // announced.
    void aReportBehindTheClockHoldsThePosition()
    {
        awaitTask(platform->update(playing(QStringLiteral("a"), 1000)));
        // An item that plays from a place past its start is announced there.
        QTRY_COMPARE(desktop->seeked, QList<qlonglong>{1000000});
        desktop->seeked.clear();
        QTRY_VERIFY(desktop->position() >= 1400000);
        const qlonglong told = desktop->position();
        awaitTask(platform->update(playing(QStringLiteral("a"), 1100)));
        const qlonglong held = desktop->position();
        QVERIFY2(held >= told, qPrintable(QStringLiteral("%1 after %2").arg(held).arg(told)));
        QTRY_VERIFY(desktop->position() > held);
        // Paused behind the clock: it stands where it was told.
        const qlonglong before = desktop->position();
        awaitTask(platform->update(playing(QStringLiteral("a"), 1200, QStringLiteral("paused"))));
        QVERIFY(desktop->position() >= before);
        QVERIFY(desktop->seeked.isEmpty());

        awaitTask(platform->update(playing(QStringLiteral("a"), 300)));
        QTRY_COMPARE(desktop->seeked, QList<qlonglong>{300000});
        QVERIFY(desktop->position() < 1000000);
    }

    // A desktop that follows the signals alone runs its own clock while the
    // status says Playing. Where the position stood meanwhile under Playing
    // (a stream that opens, or opens again, while the controls keep what
    // they showed), the desktop is told where it runs from once it runs; a
    // track that ran and waits for data is told as paused while it waits.
    void aDesktopsOwnClockFollowsWhereThePositionStood_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("toldAsPaused");
        QTest::newRow("the next track opened anew") << "opened" << false;
        QTest::newRow("the track opened again where it was") << "reopened" << false;
        QTest::newRow("the track waits for data") << "stalled" << true;
    }
    void aDesktopsOwnClockFollowsWhereThePositionStood()
    {
        QFETCH(QString, what);
        QFETCH(bool, toldAsPaused);
        awaitTask(platform->update(playing(QStringLiteral("a"), 10000)));
        MprisSignalFollower follower(m_bus.address(), platform->busName(), QStringLiteral("follower"));
        const auto offBy = [&] { return std::abs(follower.positionMicroseconds() - platform->positionMicroseconds()); };
        QTRY_COMPARE(desktop->changes.size(), 1);
        desktop->changes.clear();

        const QString item = what == QStringLiteral("opened") ? QStringLiteral("b") : QStringLiteral("a");
        const qint64 at = what == QStringLiteral("opened") ? 0 : platform->positionMicroseconds() / 1000;
        SystemMediaState standing = playing(item, at, what == QStringLiteral("stalled") ? QStringLiteral("playing")
                                                                                       : QStringLiteral("loading"));
        standing.isLoading = true;
        awaitTask(platform->update(standing));
        QTRY_COMPARE(follower.track(), trackPathOf(desktop->metadata()));
        QElapsedTimer standingFor;
        standingFor.start();
        QTRY_VERIFY(standingFor.elapsed() >= 500);
        QCOMPARE(follower.status(), toldAsPaused ? QStringLiteral("Paused") : QStringLiteral("Playing"));
        // Stopped when it heard of the wait (however late a busy machine passed that on).
        if (toldAsPaused)
            QVERIFY2(offBy() <= 150'000, qPrintable(QStringLiteral("%1 us off").arg(offBy())));

        awaitTask(platform->update(playing(item, at)));
        QTRY_COMPARE(follower.status(), QStringLiteral("Playing"));
        // Within the platform's own tolerance, and what a busy machine takes to pass a signal on.
        QTRY_VERIFY2(offBy() <= 100'000, qPrintable(QStringLiteral("%1 us off").arg(offBy())));
        QCOMPARE(desktop->property(kPlayer, QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));
        // Whatever stands while Playing shows, and a new item's start, never
        // flicker: the status changes only for a wait of a track that ran.
        QStringList statuses;
        for (const QVariantMap& change : std::as_const(desktop->changes)) {
            if (change.contains(QStringLiteral("PlaybackStatus")))
                statuses.append(change.value(QStringLiteral("PlaybackStatus")).toString());
        }
        QCOMPARE(statuses, toldAsPaused ? (QStringList{"Paused", "Playing"}) : QStringList());
    }

    // A desktop that follows the signals takes a new item from its start. One
    // that plays from further on (a track shown once heard, a report or two
    // past its start; one resumed where it was left) is announced there
    // once it plays.
    void aNewItemIsAnnouncedWhereItPlaysFrom_data()
    {
        QTest::addColumn<qint64>("positionMs");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QList<qlonglong>>("seeked");
        QTest::newRow("playing, a report past its start") << qint64(200) << "playing" << QList<qlonglong>{200000};
        QTest::newRow("playing, at its start") << qint64(20) << "playing" << QList<qlonglong>{};
        QTest::newRow("paused where it was left") << qint64(83000) << "paused" << QList<qlonglong>{83000000};
    }
    void aNewItemIsAnnouncedWhereItPlaysFrom()
    {
        QFETCH(qint64, positionMs);
        QFETCH(QString, status);
        QFETCH(QList<qlonglong>, seeked);
        MprisSignalFollower follower(m_bus.address(), platform->busName(), QStringLiteral("follower"));
        awaitTask(platform->update(playing(QStringLiteral("a"), positionMs, status)));
        if (status != QStringLiteral("playing")) {
            QTRY_COMPARE(follower.status(), QStringLiteral("Paused"));
            QCOMPARE(follower.positionMicroseconds(), 0);
            awaitTask(platform->update(playing(QStringLiteral("a"), positionMs)));
        }
        // What was announced reaches the desktop before a change after it.
        SystemMediaState marker = playing(QStringLiteral("a"), platform->positionMicroseconds() / 1000);
        marker.canSkipNext = false;
        awaitTask(platform->update(marker));
        QTRY_VERIFY(!desktop->changes.isEmpty()
                    && desktop->changes.last().value(QStringLiteral("CanGoNext"), true).toBool() == false);
        QCOMPARE(desktop->seeked, seeked);
        QTRY_COMPARE(follower.status(), QStringLiteral("Playing"));
        // Within the platform's own tolerance, and what a busy machine takes to pass a signal on.
        const auto offBy = [&] { return std::abs(follower.positionMicroseconds() - platform->positionMicroseconds()); };
        QTRY_VERIFY2(offBy() <= 100'000, qPrintable(QStringLiteral("%1 us off").arg(offBy())));
    }

    // Reports behind the clock while the desktop reads on its own thread:
    // a read taken while a report is published (the clock ran on past the
    // place the report holds to) is never followed by a smaller one.
    void readsDuringAReportNeverRunBack()
    {
        awaitTask(platform->update(playing(QStringLiteral("a"), 1000)));
        QTRY_COMPARE(desktop->seeked.size(), 1);
        desktop->seeked.clear();
        std::atomic<bool> done = false;
        std::future<QString> reading = std::async(std::launch::async, [this, &done] {
            qint64 last = 0;
            while (!done.load()) {
                const qint64 now = platform->positionMicroseconds();
                if (now < last)
                    return QStringLiteral("%1 after %2").arg(now).arg(last);
                last = now;
            }
            return QString();
        });
        // Each report holds the place it was told, behind the clock.
        QElapsedTimer reporting;
        reporting.start();
        while (reporting.elapsed() < 300)
            awaitTask(platform->update(playing(QStringLiteral("a"), 1000)));
        done = true;
        const QString stepBack = reading.get();
        QVERIFY2(stepBack.isEmpty(), qPrintable(stepBack));
        QVERIFY(desktop->seeked.isEmpty());
    }

    // The desktop's reads are answered while the player's own thread is busy
    // (a frame of the window holds it tens of milliseconds on a software
    // renderer), from what was last published.
    void readsAreAnsweredWhileThePlayersThreadIsBusy()
    {
        awaitTask(platform->update(playing(QStringLiteral("a"), 5000, QStringLiteral("paused"))));
        const QString address = m_bus.address();
        const QString service = platform->busName();
        std::future<qlonglong> reading = std::async(std::launch::async, [address, service] {
            QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("busy-reader"));
            QDBusMessage get = QDBusMessage::createMethodCall(service, MprisSystemMediaPlatform::kObjectPath,
                                                              QStringLiteral("org.freedesktop.DBus.Properties"),
                                                              QStringLiteral("Get"));
            get << kPlayer << QStringLiteral("Position");
            const QDBusMessage reply = bus.call(get, QDBus::Block, 5000);
            qlonglong position = -1;
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                position = reply.arguments().first().value<QDBusVariant>().variant().toLongLong();
            QDBusConnection::disconnectFromBus(QStringLiteral("busy-reader"));
            return position;
        });
        // This thread turns no event loop until the answer came.
        QCOMPARE(reading.wait_for(5s), std::future_status::ready);
        QCOMPARE(reading.get(), 5000000);
    }

    void artworkIsALocalFileOrNothing_data()
    {
        QTest::addColumn<QString>("resolved");
        QTest::addColumn<QString>("artUrl");
        QTest::newRow("cached file") << "file:///tmp/velorune-artwork-cache/abc.image"
                                     << "file:///tmp/velorune-artwork-cache/abc.image";
        QTest::newRow("a server URL is never handed on")
            << "https://music.example/api/v1/tracks/a/artwork?access_token=secret-token" << QString();
        QTest::newRow("lookup failed") << "fail" << QString();
        QTest::newRow("no image") << QString() << QString();
    }

    void artworkIsALocalFileOrNothing()
    {
        QFETCH(QString, resolved);
        QFETCH(QString, artUrl);
        QStringList asked;
        artwork = [&asked, resolved](QString uri) -> QCoro::Task<std::optional<QUrl>> {
            asked.append(uri);
            auto waiting = delay(10ms);
            co_await waiting;
            if (resolved == QStringLiteral("fail"))
                throw StateError(QStringLiteral("artwork cache unavailable"));
            co_return resolved.isEmpty() ? std::nullopt : std::optional<QUrl>(QUrl(resolved));
        };
        awaitTask(platform->update(playing(QStringLiteral("a"), 0)));
        // The lookup gets the full URL; the bus never does.
        QCOMPARE(asked, QStringList{*playing(QStringLiteral("a"), 0).artworkUri});
        if (!artUrl.isEmpty()) {
            QTRY_COMPARE(desktop->metadata().value(QStringLiteral("mpris:artUrl")).toString(), artUrl);
        } else {
            QTest::qWait(100);
            QVERIFY(!desktop->metadata().contains(QStringLiteral("mpris:artUrl")));
        }
        QVERIFY(!carriesTheToken(desktop->metadata()));
        // The same artwork is not looked up again for the next presentation.
        awaitTask(platform->update(playing(QStringLiteral("a"), 5000)));
        QCOMPARE(asked.size(), 1);
    }

    void aSecondPlayerTakesAnInstanceName()
    {
        const auto second = makePlatform();
        QVERIFY(second);
        QCOMPARE(second->busName(), MprisSystemMediaPlatform::kBusNamePrefix + QStringLiteral(".instance")
                                        + QString::number(QCoreApplication::applicationPid()));
        QVERIFY(desktop->serviceRegistered(second->busName()));
        awaitTask(platform->dispose());
        QTRY_VERIFY(!desktop->serviceRegistered(MprisSystemMediaPlatform::kBusNamePrefix));
        QVERIFY(desktop->serviceRegistered(second->busName()));
    }
};

// The application's own platform on a session bus, driven by the music
// player through the wiring.
class MprisWiringTest : public QObject {
    Q_OBJECT

    PrivateSessionBus m_bus;

private Q_SLOTS:
    void initTestCase()
    {
        VELORUNE_START_PRIVATE_SESSION_BUS(m_bus);
        m_bus.useAsSessionBus();
    }

    void desktopControlsThePlayer()
    {
        SystemMediaWorld world(nullptr);
        const HostedControls controls = hostControls(world);
        QVERIFY(controls.platform);
        BusClient desktop(m_bus.address(), controls.platform->busName());

        // A track plays on: the player publishes its position as it goes.
        const QList<Track> tracks{demoTrack(QStringLiteral("a")), demoTrack(QStringLiteral("b"))};
        std::chrono::microseconds position{0};
        world.player->publish(queueState(tracks, 0, PlaybackStatus::playing));
        QTimer ticks;
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            const PlaybackState now = world.player->state();
            if (now.status != PlaybackStatus::playing)
                return;
            position += 100ms;
            world.player->publish(queueState(now.queue, now.currentIndex, now.status, position));
        });
        ticks.start(100);

        QTRY_COMPARE(desktop.metadata().value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Song a"));
        QTRY_COMPARE(desktop.property(kPlayer, QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));
        const qlonglong first = desktop.position();
        QTRY_VERIFY(desktop.position() >= first + 500000);
        QVERIFY(!carriesTheToken(desktop.metadata()));

        QVERIFY(desktop.call(QStringLiteral("PlayPause")));
        QTRY_COMPARE(world.player->calls, QStringList{"pause"});
        QTRY_COMPARE(desktop.property(kPlayer, QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Paused"));

        QVERIFY(desktop.call(QStringLiteral("Next")));
        QTRY_COMPARE(world.player->calls, (QStringList{"pause", "next"}));
        QTRY_COMPARE(desktop.metadata().value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Song b"));

        QVERIFY(desktop.call(QStringLiteral("PlayPause")));
        QTRY_COMPARE(desktop.property(kPlayer, QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));
    }

    // The player counts a track as playing once it opened; the desktop hears
    // of it, with a running clock, once the engine plays. A seek reaches the
    // desktop at once, with Seeked, however soon after the last update.
    void desktopFollowsTheEngineAndSeeksAtOnce()
    {
        SystemMediaWorld world(nullptr);
        const HostedControls controls = hostControls(world);
        QVERIFY(controls.platform);
        BusClient desktop(m_bus.address(), controls.platform->busName());
        const auto status = [&] { return desktop.property(kPlayer, QStringLiteral("PlaybackStatus")).toString(); };

        const QList<Track> tracks{demoTrack(QStringLiteral("a"))};
        PlaybackState opened = queueState(tracks, 0, PlaybackStatus::playing);
        opened.isBuffering = true;
        world.player->publish(opened);
        QTRY_COMPARE(desktop.metadata().value(QStringLiteral("xesam:title")).toString(), QStringLiteral("Song a"));
        QCOMPARE(status(), QStringLiteral("Paused"));
        QCOMPARE(desktop.position(), qlonglong(0));

        world.player->publish(queueState(tracks, 0, PlaybackStatus::playing));
        QTRY_COMPARE(status(), QStringLiteral("Playing"));
        QTRY_VERIFY(desktop.position() > 0);

        // Seeks, each within moments of the last update.
        world.player->publish(queueState(tracks, 0, PlaybackStatus::playing, 90s));
        QTRY_COMPARE_WITH_TIMEOUT(desktop.seeked.size(), 1, 300);
        QVERIFY(std::abs(desktop.seeked.last() - 90'000'000) < 300'000);
        QVERIFY(std::abs(desktop.position() - 90'000'000) < 300'000);
        world.player->publish(queueState(tracks, 0, PlaybackStatus::playing, 30s));
        QTRY_COMPARE_WITH_TIMEOUT(desktop.seeked.size(), 2, 300);
        QVERIFY(std::abs(desktop.position() - 30'000'000) < 300'000);
    }

    // The engine goes on to the next track without a gap while it still
    // plays out what it holds of the one before (its own buffer and the
    // sound server's), and reports the new one's place once its sound comes.
    // Until then the desktop keeps the one before, its position never
    // running back; the new one runs from that report. Told at the change,
    // a desktop's own clock ran ahead of the sound for the whole track.
    void aTrackPlayedOnToRunsFromItsFirstSound()
    {
        const auto backend = std::make_shared<FakeAudioPlayerBackend>();
        const QList<Track> tracks{demoTrack(QStringLiteral("a")), demoTrack(QStringLiteral("b"))};
        const auto player = musicPlayerOver(backend, tracks, QStringLiteral("http://127.0.0.1:9/music"));
        SystemMediaWorld world(nullptr, nullptr,
                               {playerControllerProvider.overrideWith([player] { return player; })});
        const HostedControls controls = hostControls(world);
        QVERIFY(controls.platform);
        BusClient desktop(m_bus.address(), controls.platform->busName());
        QList<qlonglong> readings;
        const auto read = [&] {
            readings.append(desktop.position());
            return readings.last();
        };
        const auto title = [&] { return desktop.metadata().value(QStringLiteral("xesam:title")).toString(); };

        player->setPlaybackMode(PlaybackMode::sequential);
        awaitTask(player->setQueue(tracks, 0));
        Q_EMIT backend->durationChanged(200s);
        Q_EMIT backend->positionChanged(199'500ms);
        QTRY_VERIFY(!backend->prepared.isEmpty() && backend->prepared.last().contains(QStringLiteral("/tracks/b/")));
        QTRY_COMPARE(title(), QStringLiteral("Song a"));
        QTRY_VERIFY(read() >= 199'500'000);

        const qsizetype seekedBefore = desktop.seeked.size();
        const qsizetype changesBefore = desktop.changes.size();
        Q_EMIT backend->advancedToNext();
        QTRY_COMPARE(player->state().currentTrack->id, QStringLiteral("b"));
        // The end of "a" still sounds, however long that takes.
        QElapsedTimer sinceChange;
        sinceChange.start();
        QTRY_VERIFY(sinceChange.elapsed() >= 150);
        QCOMPARE(title(), QStringLiteral("Song a"));
        QVERIFY(read() >= 199'500'000);
        QCOMPARE(desktop.property(kPlayer, QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));
        QCOMPARE(desktop.changes.size(), changesBefore);

        // The first sound of "b".
        QElapsedTimer sinceSound;
        sinceSound.start();
        Q_EMIT backend->positionChanged(40ms);
        QTRY_COMPARE(title(), QStringLiteral("Song b"));
        const qsizetype firstOfB = readings.size();
        QVERIFY(read() >= 40'000);
        QVERIFY2(readings.last() <= 40'000 + sinceSound.nsecsElapsed() / 1000,
                 qPrintable(QStringLiteral("%1 us read %2 us after the report").arg(readings.last()).arg(sinceSound.nsecsElapsed() / 1000)));
        // It runs on, and the engine's next reports never take it back.
        QTRY_VERIFY(read() >= 300'000);
        Q_EMIT backend->positionChanged(290ms);
        read();
        QTRY_VERIFY(read() >= 600'000);
        QCOMPARE(desktop.property(kPlayer, QStringLiteral("PlaybackStatus")).toString(), QStringLiteral("Playing"));
        for (qsizetype i = 1; i < readings.size(); ++i) {
            if (i == firstOfB)
                continue;
            QVERIFY2(readings.at(i) >= readings.at(i - 1),
                     qPrintable(QStringLiteral("%1 after %2").arg(readings.at(i)).arg(readings.at(i - 1))));
        }
        QCOMPARE(desktop.seeked.size(), seekedBefore);
    }
};

// Without a session bus the controls fall back to nothing, saying so once.
class SystemMediaWithoutBusTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velorune-test-bus");
    }

    void fallsBackToNothing()
    {
        SystemMediaWorld world(nullptr);
        const auto platform = world.container->read(systemMediaPlatformProvider);
        QVERIFY(std::dynamic_pointer_cast<UnsupportedSystemMediaPlatform>(platform));
        const auto host = world.container->listen(systemMediaControllerProvider,
                                                  [](const std::shared_ptr<SystemMediaController>*,
                                                     const std::shared_ptr<SystemMediaController>&) {});
        world.player->publish(queueState({demoTrack(QStringLiteral("a"))}, 0, PlaybackStatus::playing));
        QCOMPARE(logLines(QStringLiteral("system_media"), QStringLiteral("media_controls_unavailable")).size(), 1);
    }
};

#include "mpris_platform_test.moc"
VELORUNE_TEST_CLASS(MprisPlatformTest)
VELORUNE_TEST_CLASS(MprisWiringTest)
VELORUNE_TEST_CLASS(SystemMediaWithoutBusTest)
