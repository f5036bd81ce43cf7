// The local output page and the AirPlay page in the running root view
// against the stand-in server on 127.0.0.1 (plug-in centre on), signed in
// as a person does: what the services report, the messages of the page's
// actions, the transport and volume as they reach the services, the
// dialogs, and the keyboard: Tab through the controls in reading order,
// Enter submits the quick request, arrow keys move the volume one step each.

#include "features/output_devices/application/cast_controller.h"
#include "features/output_devices/application/local_output.h"
#include "features/output_devices/application/output_device_configs.h"
#include "features/playback/application/player_controller.h"
#include "features/preferences/application/player_preferences_providers.h"
#include "standin-server/standin_server.h"
#include "support/app_harness.h"
#include "support/await_task.h"
#include "support/low_port_standin.h"
#include "support/root_sign_in.h"
#include "support/test_registry.h"

#include <QQuickItem>
#include <QTest>
#include <QtQuickTest/quicktest.h>

using namespace velorune;
using namespace velorune::testing;

namespace {

// Upper bound in milliseconds for a single wait. The waits return as soon as their condition
// holds, so the size of this number costs time only when a condition is not met.
constexpr int kPagesWait = 15000;
const QString kPagesVolume = QStringLiteral("/api/v1/local-output/volume");
const QString kPagesControl = QStringLiteral("/api/v1/local-output/control");

// A missing item gives a marker text instead of a null dereference, so a failed comparison names
// the cause. One row of localOutputShowsTheService even expects the marker, for a line that must
// be absent while the service is offline.
QString shownText(QQuickItem* item)
{
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
}

} // namespace

class OutputPagesRootViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandinServer> m_server;
    // Declared after the server, so that by member order too the app is destroyed first.
    std::unique_ptr<AppHarness> m_app;
    // Points to a list local to volumesReachTheServiceInTheOrderSet while that test records, and
    // is null otherwise, which makes noteSliderValue do nothing.
    QList<double>* m_shownValues = nullptr;

    // Returns null when the item has not appeared in time, so callers check the result before
    // using it. The item is looked up anew after the wait rather than kept from inside the
    // condition.
    QQuickItem* waitFor(const QString& name)
    {
        if (!QTest::qWaitFor([&] { return m_app->find(name) != nullptr; }, kPagesWait))
            return nullptr;
        return m_app->find(name);
    }

    // True means that sign-in went through and the router stands at the location. It does not mean
    // that the page's services have answered, which is why the tests go on to wait for a badge or
    // an item.
    bool open(const QString& location)
    {
        if (!signInThroughLoginPage(*m_app, m_server->port(), QStringLiteral("alice"), QStringLiteral("pw"), kPagesWait))
            return false;
        // Navigation comes after the sign-in, as each test starts with a new app that has no
        // session yet.
        m_app->router()->go(location);
        return QTest::qWaitFor([&] { return m_app->location() == location; }, kPagesWait);
    }

    QString badge(const QString& card)
    {
        // The text sits in the badge's first child item. The search runs twice because the first
        // result only decides whether childItems() may be called at all; value(0) then gives null
        // for a badge without children, and shownText turns that into its marker.
        return shownText(AppHarness::findIn(m_app->find(card), QStringLiteral("output-card-badge"), true)
                             ? AppHarness::findIn(m_app->find(card), QStringLiteral("output-card-badge"), true)
                                   ->childItems()
                                   .value(0)
                             : nullptr);
    }

    // Reads whatever the bar shows at this moment, possibly nothing yet, so callers poll it until
    // the expected text is there.
    QString message() { return shownText(m_app->find(QStringLiteral("message-bar-text"))); }

    QByteArrayList bodiesTo(const QString& path)
    {
        // The bodies stay raw bytes in the order the server lists its requests. Comparing them
        // therefore covers key order and spacing as well as the values, and a list comparison also
        // covers the sequence and the number of requests.
        QByteArrayList bodies;
        for (const standin::RecordedRequest& request : m_server->requestsTo(path))
            bodies.append(request.body);
        return bodies;
    }

    // The object names of the controls Tab reaches, in order, once round.
    QStringList tabOrder()
    {
        QStringList names;
        // The bound ends the walk when no named control ever comes round again. Normally the
        // repeated name below ends it earlier.
        for (int i = 0; i < 40; ++i) {
            QTest::keyClick(&m_app->window, Qt::Key_Tab);
            QQuickItem* focused = m_app->window.activeFocusItem();
            const QString name = focused ? focused->objectName() : QString();
            // A name seen before means that the focus has gone round. Focused items without a name
            // neither end the walk nor enter the list.
            if (!name.isEmpty() && names.contains(name))
                break;
            if (!name.isEmpty())
                names.append(name);
        }
        return names;
    }

    // Tab reaches each control in that order, and each has a name.
    bool reachesInOrder(const QStringList& expected)
    {
        const QStringList order = tabOrder();
        // Starting at -1 lets the first expected name be at index 0. Since indexOf also gives -1
        // for a name that is not there, the one test below catches both a missing and a misplaced
        // control. With the order a b c, expecting a, c passes (0 > -1, then 2 > 0), while c, a
        // fails at a (0 <= 2). Other controls may stand between the expected ones.
        int at = -1;
        for (const QString& name : expected) {
            const int found = order.indexOf(name);
            if (found <= at || AppHarness::accessibleName(m_app->find(name)).isEmpty()) {
                qWarning("%s out of order or unnamed in %s", qPrintable(name), qPrintable(order.join(QLatin1Char(' '))));
                return false;
            }
            at = found;
        }
        return true;
    }

    void playQueue()
    {
        // Takes the first three demo tracks and starts at the first, so the first id is the one a
        // later queue push is expected to play. The server has to offer at least one track, as
        // ids.first() needs an element.
        QStringList ids;
        for (const standin::DemoTrack& track : m_server->tracks().mid(0, 3))
            ids.append(track.id);
        // Waits for the player to have taken the queue, so that a caller only has to wait for the
        // page to follow.
        awaitTask(m_app->container.read(playerControllerProvider.notifier())->setQueueTrackIds(ids, ids.first(), {}));
    }

    // The local output page open, the service ready at volume 40: its
    // volume slider, null when it did not show so.
    QQuickItem* localOutputSliderAt40()
    {
        // Set before the page opens, so that the first status the page reads already carries 40.
        // The callers count their key steps from there: 41, then 42.
        m_server->setLocalOutput({.volume = 40});
        // The ready badge shows that the status has arrived. The slider's value is waited for
        // separately below, as a key pressed before it reads 40 would step from some other number.
        if (!open(QStringLiteral("/plugins/local-output"))
            || !QTest::qWaitFor([this] { return badge(QStringLiteral("local-output-status-card")) == QStringLiteral("就绪"); },
                                kPagesWait))
            return nullptr;
        QQuickItem* slider = m_app->find(QStringLiteral("output-volume-slider"));
        if (!slider || !QTest::qWaitFor([slider] { return slider->property("value").toDouble() == 40.0; }, kPagesWait))
            return nullptr;
        return slider;
    }

public Q_SLOTS:
    // Not a test: a value the volume slider took.
    void noteSliderValue()
    {
        // sender() is the slider here because the slot is reached through its valueChanged signal.
        // The slot stands outside the private slots since Qt Test runs those as test functions.
        if (m_shownValues)
            *m_shownValues << sender()->property("value").toDouble();
    }

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so no row sees requests,
    // faults or preferences left by another.
    void init()
    {
        m_server = startLowPortStandin();
        QVERIFY(m_server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));
        AppHarnessOptions options;
        // airPlayTargetSurvivesARestart gives the same overrides and window size to its second
        // app; a change here belongs there as well.
        options.overrides = {
            overrideWithValue(musicDownloadSearchEnabledProvider, true),
            playerAudioOutputProvider.overrideWithValue(QStringLiteral("null")),
        };
        options.windowSize = QSize(1280, 1400);
        m_app = std::make_unique<AppHarness>(std::move(options));
        QVERIFY2(m_app->loadRoot(), qPrintable(m_app->error));
    }

    void cleanup()
    {
        // The app goes before the server, so that its clients end while the server still stands. A
        // test that stopped early may have left a fault set, possibly with requests held, and
        // clearing the faults comes before the server is destroyed.
        m_app.reset();
        if (m_server)
            m_server->clearFaults();
        m_server.reset();
    }

    // The card's name carries tags on purpose: the page must show them as characters. The offline
    // row is given the same card name and expects a fixed sentence instead of it.
    void localOutputShowsTheService_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("badgeText");
        QTest::addColumn<QString>("cardLine");
        QTest::addColumn<QString>("second");
        QTest::newRow("online") << true << "就绪" << "声卡：<b>hw:1</b>" << "音响处于待命状态";
        QTest::newRow("offline") << false << "离线" << "服务未启动或未连接，请在插件中心配置" << "服务离线";
    }
    void localOutputShowsTheService()
    {
        QFETCH(bool, online);
        QFETCH(QString, badgeText);
        QFETCH(QString, cardLine);
        QFETCH(QString, second);
        m_server->setLocalOutput({.online = online, .card = QStringLiteral("<b>hw:1</b>")});
        QVERIFY(open(QStringLiteral("/plugins/local-output")));
        QVERIFY(waitFor(QStringLiteral("local-output-page")));

        // The badge is the signal that the status has been read. The comparisons after it are made
        // once, without polling, and rely on the page having been updated from that same status.
        QTRY_COMPARE_WITH_TIMEOUT(badge(QStringLiteral("local-output-status-card")), badgeText, kPagesWait);
        QCOMPARE(shownText(m_app->find(QStringLiteral("local-output-card-line"))), cardLine);
        QCOMPARE(shownText(m_app->find(QStringLiteral("output-now-playing-first"))), QStringLiteral("暂无播放内容"));
        QCOMPARE(shownText(m_app->find(QStringLiteral("output-now-playing-second"))), second);
        // The two controls differ when offline: the test sound button is not there at all, while
        // the volume slider stays in place and is disabled.
        QCOMPARE(m_app->find(QStringLiteral("local-output-test-sound")) != nullptr, online);
        QCOMPARE(m_app->find(QStringLiteral("output-volume-slider"))->isEnabled(), online);
        // The text property compared above holds the tags either way; this asks about how they are
        // shown. An empty result is wanted, as the name comes from the service and is not markup
        // of the app.
        QVERIFY(m_app->markupShowing({QStringLiteral("<b>hw:1</b>")}).isEmpty());

        // The settings dialog shows the status of the moment.
        m_app->click(m_app->find(QStringLiteral("local-output-settings")));
        QVERIFY(waitFor(QStringLiteral("local-output-settings-device")));
        QCOMPARE(shownText(m_app->find(QStringLiteral("local-output-settings-device"))),
                 online ? QStringLiteral("音频设备：<b>hw:1</b>") : QStringLiteral("音频设备：默认板载声卡"));
        QCOMPARE(shownText(m_app->find(QStringLiteral("local-output-settings-service"))),
                 online ? QStringLiteral("服务状态：在线就绪") : QStringLiteral("服务状态：离线"));
        // The state line exists only while the service is online, so the offline row expects
        // shownText's marker for a missing item.
        QCOMPARE(shownText(m_app->find(QStringLiteral("local-output-settings-state"))),
                 online ? QStringLiteral("播放状态：stopped") : QStringLiteral("<missing>"));
        QVERIFY(!m_app->find(QStringLiteral("local-output-settings-repository")));
        m_app->click(m_app->find(QStringLiteral("local-output-settings-ok")));
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->find(QStringLiteral("local-output-settings-device")), kPagesWait);
    }

    // One long run on a single page, in which the later steps build on the earlier ones: the drag
    // sets the volume from which the key step is counted, and the number of recorded volume bodies
    // grows from none to one to two.
    void localOutputActionsReachTheService()
    {
        m_server->setLocalOutput({.volume = 40});
        QVERIFY(open(QStringLiteral("/plugins/local-output")));
        QTRY_COMPARE_WITH_TIMEOUT(badge(QStringLiteral("local-output-status-card")), QStringLiteral("就绪"), kPagesWait);

        m_app->click(m_app->find(QStringLiteral("local-output-test-sound")));
        QTRY_COMPARE_WITH_TIMEOUT(message(), QStringLiteral("已触发测试提示音，请留意音箱发声"), kPagesWait);
        // Compared without a wait, since the message above is shown once the service has been
        // asked. One click must be one play.
        QCOMPARE(m_server->localOutput().testPlays, 1);

        // Previous and next reach the service as they are.
        m_app->click(m_app->find(QStringLiteral("output-previous")));
        // Waiting for the first request before clicking again fixes the order in which the two can
        // be recorded, so the full list can be compared below.
        QTRY_COMPARE_WITH_TIMEOUT(bodiesTo(kPagesControl).size(), qsizetype(1), kPagesWait);
        m_app->click(m_app->find(QStringLiteral("output-next")));
        QTRY_COMPARE_WITH_TIMEOUT(bodiesTo(kPagesControl),
                                  (QByteArrayList{R"({"action":"previous"})", R"({"action":"next"})"}), kPagesWait);

        // The slider sends once, when it is let go.
        QQuickItem* slider = m_app->find(QStringLiteral("output-volume-slider"));
        // The press below aims at 40% of the slider's width, where the handle lies only once the
        // slider has taken the volume 40.
        QTRY_COMPARE_WITH_TIMEOUT(slider->property("value").toDouble(), 40.0, kPagesWait);
        // Width and scene position are right only after the pending layout has been done.
        QVERIFY(QQuickTest::qWaitForPolish(&m_app->window));
        const QPointF from = slider->mapToScene(QPointF(slider->width() * 0.4, slider->height() / 2));
        const QPointF to = slider->mapToScene(QPointF(slider->width() * 0.8, slider->height() / 2));
        QTest::mousePress(&m_app->window, Qt::LeftButton, {}, from.toPoint());
        // Eight moves take the pointer from 40% to 80% of the width in steps of 5%: the first goes
        // to 45%, the last to 80%. The press alone is not a drag; the value has to follow the
        // moves.
        for (int step = 1; step <= 8; ++step) {
            const QPointF at = from + (to - from) * (step / 8.0);
            // A move changes no button, hence NoButton, but the set of held buttons must contain
            // the left one for the move to count as part of the drag.
            QMouseEvent move(QEvent::MouseMove, at, m_app->window.mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
            QGuiApplication::sendEvent(&m_app->window, &move);
        }
        // Checked loosely against 60, as the width of the handle shifts the exact value at the 80%
        // point.
        QTRY_VERIFY_WITH_TIMEOUT(slider->property("value").toDouble() > 60, kPagesWait);
        // The value has already changed here with the button still down, so an empty list shows
        // that the moves themselves send nothing.
        QVERIFY(bodiesTo(kPagesVolume).isEmpty());
        QTest::mouseRelease(&m_app->window, Qt::LeftButton, {}, to.toPoint());
        QTRY_COMPARE_WITH_TIMEOUT(bodiesTo(kPagesVolume).size(), qsizetype(1), kPagesWait);
        // Read from the service rather than computed, as the drag does not land on a number known
        // beforehand. The key step below is checked against it: released at 80, the next body is
        // {"volume":79}.
        const int released = m_server->localOutput().volume;
        QVERIFY2(released > 60, qPrintable(QString::number(released)));

        // Each arrow key is one step, sent once.
        slider->forceActiveFocus();
        // Pressed and let go at once. The count must go from one to exactly two, the drag's body
        // and this one.
        QTest::keyClick(&m_app->window, Qt::Key_Left);
        QTRY_COMPARE_WITH_TIMEOUT(bodiesTo(kPagesVolume).size(), qsizetype(2), kPagesWait);
        QCOMPARE(bodiesTo(kPagesVolume).last(), QByteArray(R"({"volume":)") + QByteArray::number(released - 1) + "}");

        // The quick request: Enter submits it.
        const standin::DemoTrack wanted = m_server->tracks().at(1);
        QQuickItem* field = m_app->find(QStringLiteral("output-quick-request-field"));
        // The two leading spaces must not matter: the message below names the bare title, and the
        // service plays the track found by it.
        m_app->typeInto(field, QStringLiteral("  ") + wanted.title);
        QTest::keyClick(&m_app->window, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(message(), QStringLiteral("已向本机直出点播：《") + wanted.title + QStringLiteral("》"),
                                  kPagesWait);
        QCOMPARE(m_server->localOutput().trackId, wanted.id);
        // The slider had left the service at released - 1. After the request it stands at 60, so
        // this pins the volume that goes along with a request.
        QCOMPARE(m_server->localOutput().volume, 60);

        // The queue push.
        QVERIFY(!m_app->find(QStringLiteral("output-queue-push"))->isEnabled());
        // The push button is disabled while the player's queue is empty, as checked above. Filling
        // the queue is what enables it.
        playQueue();
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("output-queue-push"))->isEnabled(), kPagesWait);
        m_app->click(m_app->find(QStringLiteral("output-queue-push")));
        QTRY_COMPARE_WITH_TIMEOUT(message(), QStringLiteral("本地播放队列已成功推送到本机直出！"), kPagesWait);
        // The push starts at the queue's current track, which playQueue set to the first one, and
        // so replaces the second track that the quick request had put on.
        QCOMPARE(m_server->localOutput().trackId, m_server->tracks().first().id);
    }

    // The answer to a volume sent before comes while the next key step is
    // held: the slider keeps the step and sends it. It jumped back to the
    // answered volume under the key, which then sent that volume again.
    void aLateAnswerDoesNotUndoTheStepBeingMade()
    {
        QQuickItem* slider = localOutputSliderAt40();
        QVERIFY(slider);
        // Without a count the fault holds each volume request until the release. It is set after
        // the page has reached 40 and before the first key, so the request for 41 is the one that
        // waits.
        m_server->setFault(QStringLiteral("POST"), kPagesVolume, standin::Fault{.held = true});
        slider->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&m_app->window, Qt::Key_Right);
        // The request must have reached the server before the next key goes down; only then is
        // there an answer that can come late.
        QTRY_COMPARE_WITH_TIMEOUT(bodiesTo(kPagesVolume), QByteArrayList{R"({"volume":41})"}, kPagesWait);

        // Only pressed: the slider moves to 42 at once, but nothing is sent until the key is let
        // go. The answer for 41 is made to arrive in exactly this gap.
        QTest::keyPress(&m_app->window, Qt::Key_Right);
        QCOMPARE(slider->property("value").toDouble(), 42.0);
        m_server->releaseHeldRequests();
        // Asks the app's own state, not the server's. Once the provider holds 41, the late answer
        // has arrived, and from then on it could have moved the slider. The value is tested first
        // because the provider may hold none yet.
        const auto answered = [this] {
            const AsyncValue<LocalOutputStatus> status = m_app->container.read(localOutputProvider);
            return status.value() && status.value()->volume == 41;
        };
        QTRY_VERIFY_WITH_TIMEOUT(answered(), kPagesWait);
        // Has to come before the key is let go, or the request for 42 would be held as well and
        // its effects would not show.
        m_server->clearFaults();
        QTest::keyRelease(&m_app->window, Qt::Key_Right);
        QTRY_COMPARE_WITH_TIMEOUT(bodiesTo(kPagesVolume).size(), qsizetype(2), kPagesWait);
        // The step continues from 42, not from the answered 41: a slider moved back under the key
        // would have sent 41 again.
        QCOMPARE(bodiesTo(kPagesVolume).last(), QByteArray(R"({"volume":42})"));
        QCOMPARE(slider->property("value").toDouble(), 42.0);
        QTRY_COMPARE_WITH_TIMEOUT(shownText(m_app->find(QStringLiteral("output-volume-text"))), QStringLiteral("42%"),
                                  kPagesWait);
        QCOMPARE(m_server->localOutput().volume, 42);
    }

    // A step made while the one before is still on its way: the service
    // takes them in the order made, and the slider never shows the older
    // again. Both went out at once, the newer answered first and the older
    // then set the service back; without that, the older answer arriving
    // last moved the slider back.
    void volumesReachTheServiceInTheOrderSet()
    {
        QQuickItem* slider = localOutputSliderAt40();
        QVERIFY(slider);
        // Only the first request is held. A second one sent at once would be answered straight
        // away and overtake it, which is the order this test rules out.
        m_server->setFault(QStringLiteral("POST"), kPagesVolume, standin::Fault{.held = true, .times = 1});
        slider->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&m_app->window, Qt::Key_Right);
        QTRY_COMPARE_WITH_TIMEOUT(bodiesTo(kPagesVolume), QByteArrayList{R"({"volume":41})"}, kPagesWait);
        // Takes the slider to 42 while the request for 41 is still held. No request is expected
        // yet, and none is checked for here; the full list is compared at the end.
        QTest::keyClick(&m_app->window, Qt::Key_Right);
        QList<double> shown;
        // Connected only after the second step, so that the step's own change to 42 is not
        // recorded. From here on, each noted value is one that an answer brought. The string form
        // is needed because valueChanged is not a member of QQuickItem.
        connect(slider, SIGNAL(valueChanged()), this, SLOT(noteSliderValue()));
        m_shownValues = &shown;
        m_server->releaseHeldRequests();
        // 42 in the provider means that the second answer has arrived, and so the first one too,
        // as the volumes go out one after the other.
        const auto answered = [this] {
            const AsyncValue<LocalOutputStatus> status = m_app->container.read(localOutputProvider);
            return status.value() && status.value()->volume == 42;
        };
        QTRY_VERIFY_WITH_TIMEOUT(answered(), kPagesWait);
        // Recording ends before the checks, so the list holds just what was shown between the
        // release and the last answer.
        disconnect(slider, nullptr, this, nullptr);
        m_shownValues = nullptr;
        QCOMPARE(bodiesTo(kPagesVolume), (QByteArrayList{R"({"volume":41})", R"({"volume":42})"}));
        QCOMPARE(m_server->localOutput().volume, 42);
        // The message is formed with value(0), which gives 0 for an empty list where first() would
        // need an element.
        QVERIFY2(shown.isEmpty(), qPrintable(QStringLiteral("the slider showed %1").arg(shown.value(0))));
        QCOMPARE(slider->property("value").toDouble(), 42.0);
    }

    // A volume the service refuses is told, and the page shows what the
    // output plays: the volume before, or the step before it that the
    // service took while this one waited. The slider kept the refused value
    // and the held status the one before both, without a word.
    void aRefusedVolumeIsToldAndThePageShowsWhatPlays_data()
    {
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("plays");
        // From 40 with a limit of 40: the step to 41 is refused and the service stays at 40.
        QTest::newRow("one step refused") << 1 << 40;
        // From 40 with a limit of 41: 41 is taken, 42 is refused, so the page must settle on 41, a
        // volume it got from neither the start nor the last step.
        QTest::newRow("the newer of two refused, the older taken") << 2 << 41;
    }
    void aRefusedVolumeIsToldAndThePageShowsWhatPlays()
    {
        QFETCH(int, steps);
        QFETCH(int, plays);
        QQuickItem* slider = localOutputSliderAt40();
        QVERIFY(slider);
        // The state is read, changed and set back, so that only the limit differs and the volume
        // stays at 40.
        standin::LocalOutputService service = m_server->localOutput();
        service.maxVolume = plays;
        m_server->setLocalOutput(service);
        // Holding the first request makes the second step happen while the first is still
        // unanswered; without it both would simply run in turn.
        if (steps > 1)
            m_server->setFault(QStringLiteral("POST"), kPagesVolume, standin::Fault{.held = true, .times = 1});
        slider->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&m_app->window, Qt::Key_Right);
        QTRY_COMPARE_WITH_TIMEOUT(bodiesTo(kPagesVolume), QByteArrayList{R"({"volume":41})"}, kPagesWait);
        if (steps > 1) {
            QTest::keyClick(&m_app->window, Qt::Key_Right);
            m_server->releaseHeldRequests();
            QTRY_COMPARE_WITH_TIMEOUT(bodiesTo(kPagesVolume).size(), qsizetype(2), kPagesWait);
        }
        // Only the fixed beginning is compared, as what follows it is the reason for the refusal.
        QTRY_VERIFY_WITH_TIMEOUT(message().startsWith(QStringLiteral("音量设置失败：")), kPagesWait);
        QCOMPARE(m_server->localOutput().volume, plays);
        // The slider stood at the refused value, so its way back is waited for. The label, the
        // provider and the service are then compared with the same number.
        QTRY_COMPARE_WITH_TIMEOUT(slider->property("value").toDouble(), double(plays), kPagesWait);
        QCOMPARE(shownText(m_app->find(QStringLiteral("output-volume-text"))), QString::number(plays) + u'%');
        QCOMPARE(m_app->container.read(localOutputProvider).requireValue().volume, plays);
        // Focus stays on the slider, and the next step goes from there.
        QCOMPARE(m_app->window.activeFocusItem(), slider);
    }

    void localOutputByKeyboard()
    {
        QVERIFY(open(QStringLiteral("/plugins/local-output")));
        QTRY_COMPARE_WITH_TIMEOUT(badge(QStringLiteral("local-output-status-card")), QStringLiteral("就绪"), kPagesWait);
        // The queue push button is not listed, as it is disabled while the player's queue is
        // empty. The names are the items' object names, in the order the page is read.
        const QStringList expected{"local-output-settings", "local-output-refresh", "local-output-test-sound",
                                   "output-auto-push-switch", "output-previous", "output-play-pause", "output-next",
                                   "output-stop", "output-volume-slider", "output-quick-request-field",
                                   "output-quick-request-button"};
        QVERIFY(reachesInOrder(expected));
    }

    void airPlayByKeyboard()
    {
        m_server->setAirPlayReceivers({{.id = QStringLiteral("r1"), .name = QStringLiteral("Kitchen")}});
        QVERIFY(open(QStringLiteral("/plugins/airplay")));
        QTRY_COMPARE_WITH_TIMEOUT(badge(QStringLiteral("airplay-status-card")), QStringLiteral("已发现 1 台"), kPagesWait);
        // Disabled controls (no active receiver, an empty queue) are passed over.
        const QStringList expected{"airplay-settings", "airplay-refresh", "airplay-choose-device",
                                   "output-auto-push-switch", "output-volume-slider", "output-quick-request-field",
                                   "output-quick-request-button"};
        QVERIFY(reachesInOrder(expected));
        // Previous is disabled here and Tab passes it over, so reachesInOrder does not look at its
        // name; it is checked directly.
        QCOMPARE(AppHarness::accessibleName(m_app->find(QStringLiteral("output-previous"))), QStringLiteral("上一曲"));
        QCOMPARE(AppHarness::accessibleName(m_app->find(QStringLiteral("output-volume-slider"))), QStringLiteral("音量"));
    }

    void airPlayChoosesAndSteersTheReceiver()
    {
        // No receiver is stored yet, so the first one listed, r1, is the target at the start. The
        // second has a name with tags, to show that a name from the network is displayed as text.
        m_server->setAirPlayReceivers({{.id = QStringLiteral("r1"), .name = QStringLiteral("Kitchen")},
                                       {.id = QStringLiteral("r2"), .name = QStringLiteral("<i>Hall</i>")}});
        QVERIFY(open(QStringLiteral("/plugins/airplay")));
        QTRY_COMPARE_WITH_TIMEOUT(badge(QStringLiteral("airplay-status-card")), QStringLiteral("已发现 2 台"), kPagesWait);
        QCOMPARE(shownText(m_app->find(QStringLiteral("airplay-target-line"))), QStringLiteral("当前目标：Kitchen"));
        // No previous and next on the AirPlay path; no receiver active yet.
        QVERIFY(!m_app->find(QStringLiteral("output-previous"))->isEnabled());
        QVERIFY(!m_app->find(QStringLiteral("output-next"))->isEnabled());
        QVERIFY(!m_app->find(QStringLiteral("output-play-pause"))->isEnabled());
        // The volume can be set before any receiver plays, unlike the transport buttons above.
        QVERIFY(m_app->find(QStringLiteral("output-volume-slider"))->isEnabled());

        // The dialog chooses with "确定".
        m_app->click(m_app->find(QStringLiteral("airplay-choose-device")));
        QQuickItem* hall = waitFor(QStringLiteral("airplay-device-r2"));
        QVERIFY(hall);
        // The dialog's entries are found by the receiver's id, so the name can be compared as
        // data, tags included.
        QCOMPARE(AppHarness::accessibleName(hall), QStringLiteral("<i>Hall</i>"));
        QVERIFY(m_app->markupShowing({QStringLiteral("<i>Hall</i>")}).isEmpty());
        m_app->click(hall);
        m_app->click(m_app->find(QStringLiteral("airplay-dialog-ok")));
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->find(QStringLiteral("airplay-dialog-ok")), kPagesWait);
        QTRY_COMPARE_WITH_TIMEOUT(shownText(m_app->find(QStringLiteral("airplay-target-line"))),
                                  QStringLiteral("当前目标：<i>Hall</i>"), kPagesWait);
        // Both id and name are stored. airPlayTargetSurvivesARestart carries these same two keys
        // over to a new app.
        QCOMPARE(m_app->preferences->getString(QStringLiteral("airplay_selected_device_id")).value_or(QString()), QStringLiteral("r2"));
        QCOMPARE(m_app->preferences->getString(QStringLiteral("airplay_selected_device_name")).value_or(QString()), QStringLiteral("<i>Hall</i>"));

        // A request casts there; then pause, resume and stop reach it.
        const standin::DemoTrack wanted = m_server->tracks().at(0);
        m_app->typeInto(m_app->find(QStringLiteral("output-quick-request-field")), wanted.title);
        QTest::keyClick(&m_app->window, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(message(), QStringLiteral("已向 AirPlay 点播：《") + wanted.title + QStringLiteral("》"),
                                  kPagesWait);
        // The cast must go to r2, the receiver just chosen, and not to r1, the target when the
        // page opened.
        QCOMPARE(m_server->airPlayStatus(QStringLiteral("r2")).state, QStringLiteral("playing"));
        QTRY_COMPARE_WITH_TIMEOUT(badge(QStringLiteral("airplay-status-card")), QStringLiteral("播放中"), kPagesWait);
        QQuickItem* playPause = m_app->find(QStringLiteral("output-play-pause"));
        QVERIFY(playPause->isEnabled());
        QCOMPARE(AppHarness::accessibleName(playPause), QStringLiteral("暂停"));
        m_app->click(playPause);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->airPlayStatus(QStringLiteral("r2")).state, QStringLiteral("paused"), kPagesWait);
        // One button serves pause and play, and its name tells which comes next. The test waits
        // for the name to change before it clicks again, so that the second click resumes.
        QTRY_COMPARE_WITH_TIMEOUT(AppHarness::accessibleName(m_app->find(QStringLiteral("output-play-pause"))),
                                  QStringLiteral("播放"), kPagesWait);
        m_app->click(m_app->find(QStringLiteral("output-play-pause")));
        QTRY_COMPARE_WITH_TIMEOUT(m_server->airPlayStatus(QStringLiteral("r2")).state, QStringLiteral("playing"), kPagesWait);
        m_app->click(m_app->find(QStringLiteral("output-stop")));
        QTRY_COMPARE_WITH_TIMEOUT(m_server->airPlayStatus(QStringLiteral("r2")).state, QStringLiteral("stopped"), kPagesWait);

        // A failed push shows its message.
        m_app->typeInto(m_app->find(QStringLiteral("output-quick-request-field")), QStringLiteral("zzz-nothing-matches"));
        QTest::keyClick(&m_app->window, Qt::Key_Return);
        // The message joins the page's own beginning with the text of the exception, in which the
        // searched words appear again.
        QTRY_COMPARE_WITH_TIMEOUT(message(),
                                  QStringLiteral("点播失败：Exception: 曲库中未找到与「zzz-nothing-matches」相关的歌曲"),
                                  kPagesWait);
    }

    // A volume the receiver did not take is told, and the slider shows the
    // volume it plays; the page kept the refused one without a word.
    void airPlayRefusedVolumeIsTold()
    {
        m_server->setAirPlayReceivers({{.id = QStringLiteral("r1"), .name = QStringLiteral("Kitchen")}});
        QVERIFY(open(QStringLiteral("/plugins/airplay")));
        QTRY_COMPARE_WITH_TIMEOUT(badge(QStringLiteral("airplay-status-card")), QStringLiteral("已发现 1 台"), kPagesWait);
        // Something has to play first, so that there is an active receiver whose volume can be
        // asked for and refused.
        m_app->typeInto(m_app->find(QStringLiteral("output-quick-request-field")), m_server->tracks().at(0).title);
        QTest::keyClick(&m_app->window, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(badge(QStringLiteral("airplay-status-card")), QStringLiteral("播放中"), kPagesWait);
        QQuickItem* slider = m_app->find(QStringLiteral("output-volume-slider"));
        // Taken from the receiver instead of written as a number; it is the volume all three
        // checks at the end come back to.
        const int plays = m_server->airPlayStatus(QStringLiteral("r1")).volume;
        QTRY_COMPARE_WITH_TIMEOUT(slider->property("value").toDouble(), double(plays), kPagesWait);
        // The fault answers in place of the volume path, so the receiver's own volume does not
        // change. It has no count and holds for each further request too.
        m_server->setFault(QStringLiteral("POST"), QStringLiteral("/api/v1/airplay/volume"),
                           standin::Fault{.status = 502, .body = QByteArray(R"({"error":"receiver gone"})")});
        slider->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&m_app->window, Qt::Key_Right);
        QTRY_VERIFY_WITH_TIMEOUT(message().startsWith(QStringLiteral("音量设置失败：")), kPagesWait);
        QTRY_COMPARE_WITH_TIMEOUT(slider->property("value").toDouble(), double(plays), kPagesWait);
        // The controller's state must go back along with the slider; otherwise a later update of
        // the page could bring the refused volume back.
        QCOMPARE(m_app->container.read(castControllerProvider).volume, plays);
        QCOMPARE(m_server->airPlayStatus(QStringLiteral("r1")).volume, plays);
    }

    // The stored receiver is the one a new start of the app shows.
    void airPlayTargetSurvivesARestart()
    {
        m_server->setAirPlayReceivers({{.id = QStringLiteral("r1"), .name = QStringLiteral("Kitchen")},
                                       {.id = QStringLiteral("r2"), .name = QStringLiteral("Hall")}});
        // Stores the choice through the provider without opening a page; the dialog's way is
        // covered by the test above.
        awaitTask(m_app->container.read(airPlayConfigProvider.notifier())->setSelectedDevice(QStringLiteral("r2"),
                                                                                              QStringLiteral("Hall")));
        AppHarnessOptions options;
        // Copied while the first app still exists, as its preferences go with it. Only these two
        // keys move over, so the new app has to sign in again.
        for (const QString& key : {QStringLiteral("airplay_selected_device_id"), QStringLiteral("airplay_selected_device_name")})
            options.preferences.insert(key, m_app->preferences->getString(key).value_or(QString()));
        options.overrides = {
            overrideWithValue(musicDownloadSearchEnabledProvider, true),
            playerAudioOutputProvider.overrideWithValue(QStringLiteral("null")),
        };
        options.windowSize = QSize(1280, 1400);
        // Destroyed first on purpose: with the assignment alone the new app would be built while
        // the old one was still there.
        m_app.reset();
        m_app = std::make_unique<AppHarness>(std::move(options));
        QVERIFY2(m_app->loadRoot(), qPrintable(m_app->error));
        QVERIFY(open(QStringLiteral("/plugins/airplay")));
        QTRY_COMPARE_WITH_TIMEOUT(shownText(m_app->find(QStringLiteral("airplay-target-line"))),
                                  QStringLiteral("当前目标：Hall"), kPagesWait);
        m_app->click(m_app->find(QStringLiteral("output-auto-push-switch")));
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("airplay-auto-push-target")), kPagesWait);
        // The receivers are listed as the server gives them, r1 at index 0 and r2 at index 1, so 1
        // is the stored one.
        QCOMPARE(m_app->find(QStringLiteral("airplay-auto-push-target"))->property("currentIndex").toInt(), 1);
    }
};

// The moc file is included below because a class with Q_OBJECT is defined in this .cpp and not in
// a header.
VELORUNE_TEST_CLASS(OutputPagesRootViewTest)
#include "output_pages_root_view_test.moc"
