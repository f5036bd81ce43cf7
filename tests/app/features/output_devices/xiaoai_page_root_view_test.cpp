// The XiaoAi page in the running root view against the stand-in server on
// 127.0.0.1 (through its proxy paths) and a stand-in bridge on a port of
// its own (direct mode, set up in the settings dialog): the status card,
// the target drop-down, transport, volume, queue push, quick request, the
// dialog's connection test and save, and the keyboard.

#include "features/output_devices/application/output_device_configs.h"
#include "features/output_devices/application/xiaoai_controllers.h"
#include "features/playback/application/player_controller.h"
#include "features/preferences/application/player_preferences_providers.h"
#include "standin-server/standin_server.h"
#include "support/app_harness.h"
#include "support/await_task.h"
#include "support/held_animations.h"
#include "support/low_port_standin.h"
#include "support/root_sign_in.h"
#include "support/test_registry.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

// In milliseconds, the upper bound of a single wait. The waits poll and go on as soon as their
// condition holds, so only a failing check uses up the whole time.
constexpr int kXiaoAiPageWait = 30000;
// The path on which the server takes speaker commands in proxy mode. It serves both to look up the
// recorded requests and to place a fault, so the two must mean the same path; in direct mode the
// bridge is asked under a path of its own.
const QString kXiaoAiPageControl = QStringLiteral("/api/v1/xiaoai/control");

// A null item gives a marker text, so a comparison fails with readable output and a QTRY check can
// go on polling. It also keeps "not there" apart from "there but empty", on which the checks for
// an empty test message rest.
QString xiaoAiShown(QQuickItem* item)
{
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
}

// The popup that shows `item`.
QObject* xiaoAiPopupOf(QQuickItem* item)
{
    // A popup is a plain QObject and not an item, so climbing the visual parents alone would not
    // meet it. It is the QObject parent of the item that holds its content, which is why that
    // parent is looked at on each level, starting with the item itself.
    for (; item; item = item->parentItem()) {
        if (item->parent() && item->parent()->inherits("QQuickPopup"))
            return item->parent();
    }
    return nullptr;
}

} // namespace

class XiaoAiPageRootViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandinServer> m_server;
    // Listens apart from the server, so a request recorded here shows that the app went to the
    // bridge directly.
    std::unique_ptr<standin::StandinServer> m_bridge;
    std::unique_ptr<AppHarness> m_app;

    // Polls until an item of that name exists and then looks it up once more for the return value.
    // On a timeout the result is null, so callers check it before use.
    QQuickItem* waitFor(const QString& name)
    {
        if (!QTest::qWaitFor([&] { return m_app->find(name) != nullptr; }, kXiaoAiPageWait))
            return nullptr;
        return m_app->find(name);
    }

    // Signs in first, then goes to the route, then waits both for the location and for the page
    // item, because the location alone does not show that the page was built. It returns a bool
    // because a QVERIFY in here would leave only this helper and let the test run on.
    bool openPage()
    {
        if (!signInThroughLoginPage(*m_app, m_server->port(), QStringLiteral("alice"), QStringLiteral("pw"),
                                    kXiaoAiPageWait))
            return false;
        m_app->router()->go(QStringLiteral("/plugins/xiaoai"));
        return QTest::qWaitFor([&] { return m_app->location() == QStringLiteral("/plugins/xiaoai"); }, kXiaoAiPageWait)
            && waitFor(QStringLiteral("xiaoai-page"));
    }

    // The text is read from the badge's first child item. QList::value(0) gives null for a badge
    // without children, which ends in the marker text and not in an out-of-range access.
    QString badge()
    {
        QQuickItem* found = AppHarness::findIn(m_app->find(QStringLiteral("xiaoai-status-card")),
                                               QStringLiteral("output-card-badge"), true);
        return xiaoAiShown(found ? found->childItems().value(0) : nullptr);
    }

    // Looked up on each call, so it gives the marker text until a message bar is there, and a
    // later message takes the place of an earlier one.
    QString message() { return xiaoAiShown(m_app->find(QStringLiteral("message-bar-text"))); }

    // Gives the bodies in the order in which the server lists the requests. A body that is not a
    // JSON object becomes an empty object, so a comparison of its fields fails on an empty string.
    QList<QJsonObject> controls(standin::StandinServer& server, const QString& path)
    {
        QList<QJsonObject> bodies;
        for (const standin::RecordedRequest& request : server.requestsTo(path))
            bodies.append(QJsonDocument::fromJson(request.body).object());
        return bodies;
    }

    // Gives the named stops of the Tab key in the order they take the focus. Stops without an
    // object name are passed over but still use up a press; the 40 presses bound the loop if the
    // focus does not come round.
    QStringList tabRound()
    {
        QStringList names;
        for (int i = 0; i < 40; ++i) {
            QTest::keyClick(&m_app->window, Qt::Key_Tab);
            QQuickItem* focused = m_app->window.activeFocusItem();
            const QString name = focused ? focused->objectName() : QString();
            // A name seen before means that the round has closed, or that the focus stayed where
            // it was; either way nothing new would follow.
            if (!name.isEmpty() && names.contains(name))
                break;
            if (!name.isEmpty())
                names.append(name);
        }
        return names;
    }

private Q_SLOTS:
    // Runs before each test function, so faults, recorded requests, volumes and settings do not
    // carry over from one test to the next. The options are complete before the harness is made,
    // since they are moved into it.
    void init()
    {
        m_server = startLowPortStandin();
        QVERIFY(m_server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));
        standin::StandinOptions bridgeOptions;
        bridgeOptions.xiaoAiBridgeOnly = true;
        m_bridge = std::make_unique<standin::StandinServer>(bridgeOptions);
        QVERIFY(m_bridge->start());
        AppHarnessOptions options;
        options.preferences = {{QStringLiteral("xiaoai_bridge_auto_push_enabled"), true}};
        // With the status polled every 200 ms, one wait of 30 seconds leaves room for about 150
        // polls, so a change on the speaker's side has ample time to reach the page.
        options.overrides = {
            overrideWithValue(musicDownloadSearchEnabledProvider, true),
            playerAudioOutputProvider.overrideWithValue(QStringLiteral("null")),
            xiaoAiStatusPollIntervalProvider.overrideWithValue(std::chrono::milliseconds(200)),
        };
        options.windowSize = QSize(1280, 1500);
        m_app = std::make_unique<AppHarness>(std::move(options));
        QVERIFY2(m_app->loadRoot(), qPrintable(m_app->error));
    }

    void cleanup()
    {
        m_app.reset();
        m_bridge.reset();
        m_server.reset();
    }

    // A volume the speaker did not take is told, and the slider shows the
    // speaker's own volume again; the failure went only to the log.
    void aRefusedVolumeIsTold()
    {
        QVERIFY(openPage());
        QTRY_COMPARE_WITH_TIMEOUT(badge(), QStringLiteral("在线"), kXiaoAiPageWait);
        // Read from the container and not from the page: the chosen speaker has to be in the
        // settings before a command can carry its id.
        QTRY_COMPARE_WITH_TIMEOUT(m_app->container.read(xiaoAiConfigProvider).selectedDeviceId,
                                  std::optional(QStringLiteral("xa-study")), kXiaoAiPageWait);
        QQuickItem* slider = m_app->find(QStringLiteral("output-volume-slider"));
        // A disabled item gets no key events, so the arrow key below would be lost if it came
        // earlier.
        QTRY_VERIFY_WITH_TIMEOUT(slider->isEnabled(), kXiaoAiPageWait);
        QTRY_COMPARE_WITH_TIMEOUT(slider->property("value").toDouble(), 30.0, kXiaoAiPageWait);
        // Set only now, after the page has loaded, and only for POST on the control path, so the
        // reads of the status are not covered by it.
        m_server->setFault(QStringLiteral("POST"), kXiaoAiPageControl,
                           standin::Fault{.status = 502, .body = QByteArray(R"({"error":"音箱离线"})")});
        slider->forceActiveFocus();
        QTest::keyClick(&m_app->window, Qt::Key_Right);
        // Both parts are needed: the first tells which action failed, the second is the error text
        // from the body of the 502 answer and shows that it reaches the user.
        QTRY_VERIFY_WITH_TIMEOUT(message().startsWith(QStringLiteral("音量设置失败："))
                                     && message().contains(QStringLiteral("音箱离线")),
                                 kXiaoAiPageWait);
        // One arrow key is one step, so a slider that kept the refused value would stand at 31
        // here.
        QTRY_COMPARE_WITH_TIMEOUT(slider->property("value").toDouble(), 30.0, kXiaoAiPageWait);
        // The default of 30 covers a speaker for which the bridge has no entry because no volume
        // was ever taken; a command that got through would show as 31.
        QCOMPARE(m_server->xiaoAiBridge().volumes.value(QStringLiteral("xa-study"), 30), 30);
    }

    void proxyModeControlsTheSpeaker()
    {
        QVERIFY(openPage());
        QTRY_COMPARE_WITH_TIMEOUT(badge(), QStringLiteral("在线"), kXiaoAiPageWait);
        // In proxy mode the page names the server and not a bridge; the direct mode test expects
        // the bridge's origin in the same line.
        QCOMPARE(xiaoAiShown(m_app->find(QStringLiteral("xiaoai-address-line"))), m_server->baseUrl());
        // The user's speaker is chosen and shown in the drop-down.
        QTRY_COMPARE_WITH_TIMEOUT(m_app->container.read(xiaoAiConfigProvider).selectedDeviceId,
                                  std::optional(QStringLiteral("xa-study")), kXiaoAiPageWait);
        QTRY_COMPARE_WITH_TIMEOUT(m_app->find(QStringLiteral("xiaoai-target"))->property("displayText").toString(),
                                  QStringLiteral("书房小爱"), kXiaoAiPageWait);

        // Transport reaches the chosen speaker.
        m_app->click(m_app->find(QStringLiteral("output-next")));
        // The click returns before the request has arrived. The wait also keeps last() below from
        // being called on an empty list.
        QTRY_VERIFY_WITH_TIMEOUT(!controls(*m_server, kXiaoAiPageControl).isEmpty(), kXiaoAiPageWait);
        QCOMPARE(controls(*m_server, kXiaoAiPageControl).last().value(QStringLiteral("action")).toString(),
                 QStringLiteral("next"));
        QCOMPARE(controls(*m_server, kXiaoAiPageControl).last().value(QStringLiteral("device_id")).toString(),
                 QStringLiteral("xa-study"));

        // The slider by keyboard: one step per arrow key, sent once.
        QQuickItem* slider = m_app->find(QStringLiteral("output-volume-slider"));
        QTRY_VERIFY_WITH_TIMEOUT(slider->isEnabled(), kXiaoAiPageWait);
        // The start value has to be settled first, because the numbers below build on it: 30 + 1 =
        // 31 for the arrow key, then 31 + 5 = 36 for the button.
        QTRY_COMPARE_WITH_TIMEOUT(slider->property("value").toDouble(), 30.0, kXiaoAiPageWait);
        slider->forceActiveFocus();
        QTest::keyClick(&m_app->window, Qt::Key_Right);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->xiaoAiBridge().volumes.value(QStringLiteral("xa-study")), 31, kXiaoAiPageWait);
        // The step button: five up.
        m_app->click(m_app->find(QStringLiteral("output-volume-up")));
        // Expecting 36 also shows that the button counts from the value the arrow key left; a step
        // taken from the old 30 would end at 35.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->xiaoAiBridge().volumes.value(QStringLiteral("xa-study")), 36, kXiaoAiPageWait);

        // The quick request: Enter submits it.
        m_app->typeInto(m_app->find(QStringLiteral("output-quick-request-field")), QStringLiteral(" 顾星澜 "));
        QTest::keyClick(&m_app->window, Qt::Key_Return);
        // The words were typed with a space on either side, and the message quotes them without.
        QTRY_COMPARE_WITH_TIMEOUT(message(), QStringLiteral("已向小爱音箱点播：《顾星澜》"), kXiaoAiPageWait);
        QTRY_COMPARE_WITH_TIMEOUT(xiaoAiShown(m_app->find(QStringLiteral("xiaoai-now-playing-title"))),
                                  QStringLiteral("顾星澜"), kXiaoAiPageWait);

        // The queue push. The queue is loaded without playing it: with
        // auto-push on, each short demo track the player moved on to would
        // be pushed to the speaker in place of the queue.
        QStringList ids;
        for (const standin::DemoTrack& track : m_server->tracks().mid(0, 3))
            ids.append(track.id);
        awaitTask(m_app->container.read(playerControllerProvider.notifier())->setQueueTrackIds(ids, ids.at(1), {}, false),
                  std::chrono::milliseconds(kXiaoAiPageWait));
        // The button is enabled only some time after the queue is set, and a click on a disabled
        // button would do nothing.
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("output-queue-push"))->isEnabled(), kXiaoAiPageWait);
        m_app->click(m_app->find(QStringLiteral("output-queue-push")));
        QTRY_COMPARE_WITH_TIMEOUT(message(), QStringLiteral("本地播放队列已成功推送到小爱音箱！"), kXiaoAiPageWait);
        // The second of the three ids was made the current one, so index 1, counted from zero, is
        // shown as 2 of 3.
        QTRY_COMPARE_WITH_TIMEOUT(xiaoAiShown(m_app->find(QStringLiteral("xiaoai-queue-counter"))),
                                  QStringLiteral("第 2 / 3 首"), kXiaoAiPageWait);
        // Compared without a wait, so the queue's name has to be there as soon as the counter is.
        QCOMPARE(xiaoAiShown(m_app->find(QStringLiteral("xiaoai-queue-line"))), QStringLiteral("队列：本地播放队列"));
    }

    void settingsDialogSwitchesToDirect()
    {
        QVERIFY(openPage());
        QTRY_COMPARE_WITH_TIMEOUT(badge(), QStringLiteral("在线"), kXiaoAiPageWait);
        m_app->click(m_app->find(QStringLiteral("xiaoai-settings")));
        QVERIFY(waitFor(QStringLiteral("xiaoai-settings-proxy")));

        // The proxy's health.
        m_app->click(m_app->find(QStringLiteral("xiaoai-settings-test")));
        // The tests in this dialog end in success, failure and success again. As each result
        // differs from the one before, a wait cannot be met by a message left from the previous
        // test.
        QTRY_COMPARE_WITH_TIMEOUT(xiaoAiShown(m_app->find(QStringLiteral("xiaoai-settings-test-message"))),
                                  QStringLiteral("连接成功！桥接服务正常。"), kXiaoAiPageWait);

        // Direct: the field takes the server's host on port 8090, where no
        // bridge answers here.
        m_app->click(m_app->find(QStringLiteral("xiaoai-settings-proxy")));
        // The address field is there only once the proxy switch is off, hence the wait. The
        // pointer is used again below while the dialog stays open.
        QQuickItem* address = waitFor(QStringLiteral("xiaoai-settings-address"));
        QVERIFY(address);
        QCOMPARE(xiaoAiShown(address), QStringLiteral("http://127.0.0.1:8090"));
        // An address that is no web address has to end in the ordinary failure message. The text
        // typed here must also be replaced by the next typeInto, as the saved address is later
        // compared with the bridge's origin alone.
        m_app->typeInto(address, QStringLiteral("file:///etc/passwd"));
        m_app->click(m_app->find(QStringLiteral("xiaoai-settings-test")));
        QTRY_COMPARE_WITH_TIMEOUT(xiaoAiShown(m_app->find(QStringLiteral("xiaoai-settings-test-message"))),
                                  QStringLiteral("连接失败，请检查地址或网络。"), kXiaoAiPageWait);

        m_app->typeInto(address, m_bridge->origin());
        m_app->typeInto(m_app->find(QStringLiteral("xiaoai-settings-token")), QStringLiteral("tok-1"));
        m_app->click(m_app->find(QStringLiteral("xiaoai-settings-test")));
        QTRY_COMPARE_WITH_TIMEOUT(xiaoAiShown(m_app->find(QStringLiteral("xiaoai-settings-test-message"))),
                                  QStringLiteral("连接成功！桥接服务正常。"), kXiaoAiPageWait);

        m_app->click(m_app->find(QStringLiteral("xiaoai-settings-save")));
        // The switch disappears with the dialog, so the settings are read only after the save has
        // closed it.
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->find(QStringLiteral("xiaoai-settings-proxy")), kXiaoAiPageWait);
        const XiaoAiConfig saved = m_app->container.read(xiaoAiConfigProvider);
        QVERIFY(!saved.useServerProxy);
        QCOMPARE(saved.baseUrl, m_bridge->origin());
        // The token is looked for in the secure storage, where it is kept apart from the other
        // settings.
        QCOMPARE(m_app->secureStorage->entries().value(QStringLiteral("xiaoai_bridge_token")), QStringLiteral("tok-1"));

        // The page now reads the bridge itself, with its token.
        QTRY_COMPARE_WITH_TIMEOUT(xiaoAiShown(m_app->find(QStringLiteral("xiaoai-address-line"))), m_bridge->origin(),
                                  kXiaoAiPageWait);
        QTRY_VERIFY_WITH_TIMEOUT(!m_bridge->requestsTo(QStringLiteral("/api/player/status")).isEmpty(), kXiaoAiPageWait);
        const standin::RecordedRequest status = m_bridge->requestsTo(QStringLiteral("/api/player/status")).last();
        // The token goes out twice, in the bridge's own header and as a bearer token, and both are
        // checked on the same request.
        QCOMPARE(status.header(QStringLiteral("x-bridge-token")), QStringLiteral("tok-1"));
        QCOMPARE(status.header(QStringLiteral("authorization")), QStringLiteral("Bearer tok-1"));
        QTRY_COMPARE_WITH_TIMEOUT(badge(), QStringLiteral("在线"), kXiaoAiPageWait);
        m_app->click(m_app->find(QStringLiteral("output-play-pause")));
        // This path exists only on the direct way, so a request here shows that the transport
        // buttons switched over along with the status.
        QTRY_VERIFY_WITH_TIMEOUT(!m_bridge->requestsTo(QStringLiteral("/api/player/control")).isEmpty(), kXiaoAiPageWait);
    }

    // The dialog shows the answer of the test started in this opening: also
    // when it comes while the dialog is still opening, never one that comes
    // after the dialog was closed and opened again.
    void settingsDialogShowsTheAnswerOfItsOwnTest()
    {
        QVERIFY(openPage());
        QTRY_COMPARE_WITH_TIMEOUT(badge(), QStringLiteral("在线"), kXiaoAiPageWait);
        // Made before the click, so that the dialog's opening transition is held from its start
        // and moves on only through runUntil().
        HeldAnimations animations;
        m_app->click(m_app->find(QStringLiteral("xiaoai-settings")));
        QQuickItem* test = waitFor(QStringLiteral("xiaoai-settings-test"));
        QVERIFY(test);
        QObject* dialog = xiaoAiPopupOf(test);
        QVERIFY(dialog);
        // A popup's "opened" turns true only when its enter transition has ended. False here
        // proves that the test below really is started while the dialog is still opening.
        QVERIFY(!dialog->property("opened").toBool());
        m_app->click(test);
        QTRY_COMPARE_WITH_TIMEOUT(xiaoAiShown(m_app->find(QStringLiteral("xiaoai-settings-test-message"))),
                                  QStringLiteral("连接成功！桥接服务正常。"), kXiaoAiPageWait);
        // Lets the opening finish only after the answer was shown.
        QVERIFY(animations.runUntil([dialog] { return dialog->property("opened").toBool(); }));

        // A slow answer to a test of the first opening reaches the second.
        standin::Fault slow;
        // Twice the 30 seconds of a single wait, so the answer stays out while the dialog is
        // closed and opened again.
        slow.delay = std::chrono::minutes(1);
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/xiaoai/health"), slow);
        m_app->click(test);
        // The success message of the first test has to give way to this one at once, or the old
        // result would look like that of the new test.
        QTRY_COMPARE_WITH_TIMEOUT(xiaoAiShown(m_app->find(QStringLiteral("xiaoai-settings-test-message"))),
                                  QStringLiteral("正在测试连接..."), kXiaoAiPageWait);
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->requestsTo(QStringLiteral("/api/v1/xiaoai/health")).isEmpty(),
                                 kXiaoAiPageWait);
        m_app->click(m_app->find(QStringLiteral("xiaoai-settings-cancel")));
        // Waits for the end of the closing, when the popup is no longer visible, so that the next
        // click is a new opening and not a turn back in the middle of the old one.
        QVERIFY(animations.runUntil([dialog] { return !dialog->property("visible").toBool(); }));
        m_app->click(m_app->find(QStringLiteral("xiaoai-settings")));
        QVERIFY(animations.runUntil([dialog] { return dialog->property("opened").toBool(); }));
        // Compared with an empty text and not with the marker: the message item must be found, and
        // it must hold nothing from the first opening.
        QCOMPARE(xiaoAiShown(m_app->find(QStringLiteral("xiaoai-settings-test-message"), false)), QString());
        // The button stays disabled in the new opening as long as the old request is under way.
        // The same item is used in both openings.
        QVERIFY(!test->isEnabled());
        // Lifting the fault has to let the held answer through, as the wait below is shorter than
        // the delay of a minute.
        m_server->clearFaults();
        QTRY_VERIFY_WITH_TIMEOUT(test->isEnabled(), kXiaoAiPageWait);
        // The enabled button means that the old request has ended; its result must still not be
        // shown here.
        QCOMPARE(xiaoAiShown(m_app->find(QStringLiteral("xiaoai-settings-test-message"), false)), QString());
    }

    // The expected names have to come up in this order, but other stops may lie between them, so a
    // new control on the page does not break the test by itself.
    void byKeyboard()
    {
        QVERIFY(openPage());
        QTRY_COMPARE_WITH_TIMEOUT(badge(), QStringLiteral("在线"), kXiaoAiPageWait);
        const QStringList expected{"xiaoai-settings",       "xiaoai-refresh",     "xiaoai-configure",
                                   "output-auto-push-switch", "xiaoai-target",      "output-shuffle",
                                   "output-previous",        "output-play-pause", "output-next",
                                   "output-stop",            "output-volume-down", "output-volume-slider",
                                   "output-volume-up",       "output-quick-request-field",
                                   "output-quick-request-button"};
        const QStringList order = tabRound();
        // Starting at -1 lets the first name stand at index 0. A name that is missing gives -1
        // from indexOf, which is not greater than -1 or any later position, so the one check below
        // covers both a wrong order and a missing stop.
        int at = -1;
        for (const QString& name : expected) {
            const int found = order.indexOf(name);
            QVERIFY2(found > at, qPrintable(name + QStringLiteral(" in ") + order.join(QLatin1Char(' '))));
            // A control reached by keyboard also needs a name that a screen reader can speak.
            QVERIFY2(!AppHarness::accessibleName(m_app->find(name)).isEmpty(), qPrintable(name));
            at = found;
        }
    }
};

// The class with Q_OBJECT stands in a .cpp file, so the moc output has to be included after it.
VELORUNE_TEST_CLASS(XiaoAiPageRootViewTest)
#include "xiaoai_page_root_view_test.moc"
