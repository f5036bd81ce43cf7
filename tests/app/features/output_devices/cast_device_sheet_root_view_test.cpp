// The output device sheet opened from the full player in the running root
// view against the stand-in server (its XiaoAi bridge and local output):
// a dialog in a wide window and a bottom panel in a narrow one, focus
// inside while it is open and back on the output button after, a song
// pushed to a speaker (the sheet closes) and a song played on the local
// output (the sheet stays).

#include "dlna_fixture.h"
#include "features/output_devices/application/cast_controller.h"
#include "features/output_devices/application/output_device_configs.h"
#include "features/output_devices/application/xiaoai_controllers.h"
#include "features/output_devices/presentation/cast_device_sheet.h"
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

using namespace velorune;
using namespace velorune::testing;

namespace {

constexpr int kSheetWait = 30000;

QString sheetText(QQuickItem* item)
{
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
}

// Whether the item shows whole inside the sheet's scrolling list.
bool shownInList(QQuickItem* item, QQuickItem* list)
{
    if (!item || !list || !item->isVisible())
        return false;
    const QRectF box = item->mapRectToItem(list, QRectF(0, 0, item->width(), item->height()));
    return box.top() >= 0 && box.bottom() <= list->height() + 0.5;
}

QString whereIn(QQuickItem* item, QQuickItem* list)
{
    if (!item || !list)
        return QStringLiteral("missing");
    const QRectF box = item->mapRectToItem(list, QRectF(0, 0, item->width(), item->height()));
    return QStringLiteral("item %1..%2 in a list %3 high at %4 of %5")
        .arg(box.top())
        .arg(box.bottom())
        .arg(list->height())
        .arg(list->property("contentY").toReal())
        .arg(list->property("contentHeight").toReal());
}

bool insideSheet(QQuickItem* item)
{
    for (QQuickItem* at = item; at; at = at->parentItem()) {
        if (at->objectName() == QLatin1String("cast-sheet-content"))
            return true;
    }
    return false;
}

} // namespace

class CastDeviceSheetRootViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandinServer> m_server;
    std::unique_ptr<standin::DlnaRenderer> m_renderer;
    std::unique_ptr<AppHarness> m_app;
    QString m_button;

    QQuickItem* waitFor(const QString& name)
    {
        if (!QTest::qWaitFor([&] { return m_app->find(name) != nullptr; }, kSheetWait))
            return nullptr;
        return m_app->find(name);
    }

    bool openPlayer(int width)
    {
        m_server = startLowPortStandin();
        m_server->addUser(QStringLiteral("alice"), QStringLiteral("pw"));
        AppHarnessOptions options;
        options.overrides = {
            overrideWithValue(musicDownloadSearchEnabledProvider, true),
            playerAudioOutputProvider.overrideWithValue(QStringLiteral("null")),
        };
        options.windowSize = QSize(width, 900);
        if (m_renderer) {
            CastControllerSettings quickPoll;
            quickPoll.pollInterval = std::chrono::milliseconds(100);
            options.overrides.push_back(dlnaClientSettingsProvider.overrideWithValue(pageSearchOn(m_renderer->ssdpPort())));
            options.overrides.push_back(castControllerSettingsProvider.overrideWithValue(quickPoll));
        }
        m_app = std::make_unique<AppHarness>(std::move(options));
        if (!m_app->loadRoot() || !signInThroughLoginPage(*m_app, m_server->port(), QStringLiteral("alice"),
                                                           QStringLiteral("pw"), kSheetWait))
            return false;
        QStringList ids;
        for (const standin::DemoTrack& track : m_server->tracks().mid(0, 3))
            ids.append(track.id);
        awaitTask(m_app->container.read(playerControllerProvider.notifier())->setQueueTrackIds(ids, ids.first(), {}),
                  std::chrono::milliseconds(kSheetWait));
        m_app->router()->go(QStringLiteral("/player"));
        m_button = width >= 960 ? QStringLiteral("desktop-push-xiaoai") : QStringLiteral("mobile-push-xiaoai");
        return waitFor(m_button) != nullptr;
    }

    bool openSheet()
    {
        QQuickItem* button = m_app->find(m_button);
        button->forceActiveFocus();
        QTest::keyClick(&m_app->window, Qt::Key_Return);
        // Opening moves the focus into the sheet, onto its close button.
        return waitFor(QStringLiteral("cast-sheet-subtitle")) != nullptr
            && QTest::qWaitFor(
                [&] {
                    QQuickItem* focused = m_app->window.activeFocusItem();
                    return focused && focused->objectName() == QLatin1String("cast-sheet-close");
                },
                kSheetWait);
    }

    // The title of the track the sheet was opened with (the player moves on
    // through its short demo tracks meanwhile).
    QString title()
    {
        return sheetText(m_app->find(QStringLiteral("cast-sheet-subtitle"))).mid(QStringLiteral("当前曲目: ").size());
    }

    // A button of the sheet by keyboard (it may lie below the list's fold).
    void press(QQuickItem* button)
    {
        QVERIFY(button);
        button->forceActiveFocus();
        QTest::keyClick(&m_app->window, Qt::Key_Space);
    }

private Q_SLOTS:
    void cleanup()
    {
        m_app.reset();
        m_renderer.reset();
        m_server.reset();
    }

    void opensByWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("dialog");
        QTest::newRow("700: a dialog") << 700 << true;
        QTest::newRow("699: the bottom panel") << 699 << false;
    }
    void opensByWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, dialog);
        QVERIFY(openPlayer(width));
        QVERIFY(openSheet());
        QQuickItem* content = m_app->find(QStringLiteral("cast-sheet-content"));
        QVERIFY(content);
        if (dialog) {
            QVERIFY2(content->width() <= 480, qPrintable(QString::number(content->width())));
        } else {
            // A panel 10 pixels clear of the sides and the bottom edge,
            // three quarters of the window high.
            QQuickItem* frame = m_app->find(QStringLiteral("cast-sheet-panel-frame"));
            QVERIFY(frame);
            QTRY_COMPARE_WITH_TIMEOUT(frame->mapToScene(QPointF(0, frame->height())),
                                      QPointF(10, m_app->window.height() - 10), kSheetWait);
            QCOMPARE(frame->width(), qreal(width - 20));
            QCOMPARE(frame->height(), m_app->window.height() * 0.75);
            QCOMPARE(frame->property("radius").toReal(), 20.0);
        }
        QVERIFY(sheetText(m_app->find(QStringLiteral("cast-sheet-subtitle"))).startsWith(QStringLiteral("当前曲目: ")));
        QVERIFY(!title().isEmpty());
    }

    void keyboardStaysInsideAndComesBack()
    {
        QVERIFY(openPlayer(1280));
        QVERIFY(openSheet());
        QTRY_VERIFY_WITH_TIMEOUT(insideSheet(m_app->window.activeFocusItem()), kSheetWait);
        for (int i = 0; i < 30; ++i) {
            QTest::keyClick(&m_app->window, Qt::Key_Tab);
            QVERIFY2(insideSheet(m_app->window.activeFocusItem()),
                     qPrintable(m_app->window.activeFocusItem() ? m_app->window.activeFocusItem()->objectName() : "none"));
            const QString name = AppHarness::accessibleName(m_app->window.activeFocusItem());
            QVERIFY2(!name.isEmpty(), qPrintable(m_app->window.activeFocusItem()->objectName()));
        }
        // Backwards too.
        for (int i = 0; i < 30; ++i) {
            QTest::keyClick(&m_app->window, Qt::Key_Backtab, Qt::ShiftModifier);
            QVERIFY2(insideSheet(m_app->window.activeFocusItem()),
                     qPrintable(m_app->window.activeFocusItem() ? m_app->window.activeFocusItem()->objectName() : "none"));
        }
        QTest::keyClick(&m_app->window, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->find(QStringLiteral("cast-sheet-subtitle")), kSheetWait);
        QTRY_COMPARE_WITH_TIMEOUT(m_app->window.activeFocusItem(), m_app->find(m_button), kSheetWait);
        QVERIFY(!m_app->container.read(castDeviceSheetRequestsProvider)->current());
    }

    // Opened from the keyboard: the sheet is named, its close button shows
    // the focus at once, and Tab reaches the plug-in centre link and the
    // address row below the DLNA section, each showing it too.
    void keyboardOpensANamedSheetWhoseRowsTabReaches_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("dialog") << 1280;
        QTest::newRow("bottom panel") << 699;
    }
    void keyboardOpensANamedSheetWhoseRowsTabReaches()
    {
        QFETCH(int, width);
        QVERIFY(openPlayer(width));
        QQuickWindow& window = m_app->window;
        m_app->find(m_button)->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&window, Qt::Key_Return);
        QQuickItem* close = waitFor(QStringLiteral("cast-sheet-close"));
        QVERIFY(close);
        QTRY_COMPARE_WITH_TIMEOUT(window.activeFocusItem(), close, kSheetWait);
        QVERIFY(close->property("visualFocus").toBool());
        QQuickItem* popupItem = close;
        while (popupItem && !popupItem->inherits("QQuickPopupItem"))
            popupItem = popupItem->parentItem();
        QVERIFY(popupItem);
        QCOMPARE(AppHarness::accessibleName(popupItem), QStringLiteral("音频投送 / 遥控"));

        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("cast-plugin-link")), kSheetWait);
        QStringList reached;
        for (int i = 0; i < 40; ++i) {
            QTest::keyClick(&window, Qt::Key_Tab);
            QQuickItem* focused = window.activeFocusItem();
            QVERIFY(focused);
            if (focused->objectName() == QLatin1String("cast-plugin-link")
                || focused->objectName() == QLatin1String("cast-manual-toggle")) {
                reached << focused->objectName();
                QVERIFY2(focused->property("visualFocus").toBool(), qPrintable(focused->objectName()));
            }
        }
        QVERIFY2(reached.contains(QStringLiteral("cast-plugin-link")), qPrintable(reached.join(u' ')));
        QVERIFY2(reached.contains(QStringLiteral("cast-manual-toggle")), qPrintable(reached.join(u' ')));
    }

    // The player moves on while the sheet is open: its header names the
    // track now playing (it stayed on the one it was opened with).
    void theHeaderFollowsThePlayer()
    {
        QVERIFY(openPlayer(1280));
        QVERIFY(openSheet());
        const auto player = m_app->container.read(playerControllerProvider.notifier());
        const QString opened = title();
        QVERIFY(!opened.isEmpty());
        // On to another track, held there (the demo tracks last seconds).
        QTRY_VERIFY_WITH_TIMEOUT(m_app->container.read(playerControllerProvider).currentTrack, kSheetWait);
        if (m_app->container.read(playerControllerProvider).currentTrack->title == opened)
            awaitTask(player->next(), std::chrono::milliseconds(kSheetWait));
        awaitTask(player->pause(), std::chrono::milliseconds(kSheetWait));
        const QString now = m_app->container.read(playerControllerProvider).currentTrack->title;
        QVERIFY(now != opened);
        QTRY_COMPARE_WITH_TIMEOUT(title(), now, kSheetWait);
    }

    void speakerAndLocalOutput()
    {
        QVERIFY(openPlayer(1280));
        QVERIFY(openSheet());
        // The song to the user's speaker: its message, then the sheet closes.
        QQuickItem* card = waitFor(QStringLiteral("cast-speaker-xa-study"));
        QVERIFY(card);
        // Every speaker has these buttons: each names its speaker.
        QCOMPARE(AppHarness::accessibleName(AppHarness::findIn(card, QStringLiteral("cast-speaker-push-song"), true)),
                 QStringLiteral("投送歌曲（书房小爱）"));
        QCOMPARE(AppHarness::accessibleName(AppHarness::findIn(card, QStringLiteral("cast-speaker-push-queue"), true)),
                 QStringLiteral("投送队列（书房小爱）"));
        const QString pushed = title();
        press(AppHarness::findIn(card, QStringLiteral("cast-speaker-push-song"), true));
        QTRY_COMPARE_WITH_TIMEOUT(sheetText(m_app->find(QStringLiteral("message-bar-text"))),
                                  QStringLiteral("已推送《") + pushed + QStringLiteral("》到 书房小爱"), kSheetWait);
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->find(QStringLiteral("cast-sheet-subtitle")), kSheetWait);
        QCOMPARE(m_server->xiaoAiBridge().lastPlay.value(QStringLiteral("device_id")).toString(), QStringLiteral("xa-study"));

        // The song on the local output: its message, the sheet stays.
        QVERIFY(openSheet());
        QQuickItem* play = waitFor(QStringLiteral("cast-local-play-track"));
        const QString played = title();
        press(play);
        QTRY_COMPARE_WITH_TIMEOUT(sheetText(m_app->find(QStringLiteral("message-bar-text"))),
                                  QStringLiteral("已投送《") + played + QStringLiteral("》到本机 3.5mm 音频直出"),
                                  kSheetWait);
        QCOMPARE(m_server->localOutput().title, played);
        QVERIFY(m_app->find(QStringLiteral("cast-sheet-subtitle")));
        // No renderer on this network: the DLNA section says so.
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("cast-dlna-empty")), kSheetWait);
    }

    // The renderer found on the network: the queue cast to it, the remote
    // card following it, and the same renderer added by its address.
    void rendererFoundAndSteered()
    {
        m_renderer = startRenderer();
        QVERIFY(openPlayer(1280));
        QVERIFY(openSheet());
        QQuickItem* queueButton = waitFor(QStringLiteral("cast-row-queue"));
        QVERIFY(queueButton);
        QCOMPARE(AppHarness::accessibleName(queueButton), QStringLiteral("投送队列"));
        press(queueButton);
        QTRY_COMPARE_WITH_TIMEOUT(sheetText(m_app->find(QStringLiteral("message-bar-text"))),
                                  QStringLiteral("已将播放队列投送到 Stand-in Renderer"), kSheetWait);
        // The renderer fetches the first stream, with the media token only.
        QTRY_VERIFY_WITH_TIMEOUT(!m_renderer->streamFetches().isEmpty(), kSheetWait);
        QVERIFY(m_renderer->currentUri().contains(m_server->tracks().first().id));
        QVERIFY(m_app->find(QStringLiteral("cast-sheet-subtitle")));

        QQuickItem* card = waitFor(QStringLiteral("cast-remote-card"));
        QVERIFY(card);
        const auto badge = [&] {
            QQuickItem* found = AppHarness::findIn(m_app->find(QStringLiteral("cast-remote-card")),
                                                   QStringLiteral("output-card-badge"), true);
            return sheetText(found ? found->childItems().value(0) : nullptr);
        };
        QTRY_COMPARE_WITH_TIMEOUT(badge(), QStringLiteral("正在播放"), kSheetWait);
        press(m_app->find(QStringLiteral("cast-remote-play-pause")));
        QTRY_COMPARE_WITH_TIMEOUT(badge(), QStringLiteral("已暂停"), kSheetWait);
        press(m_app->find(QStringLiteral("cast-remote-stop")));
        QTRY_COMPARE_WITH_TIMEOUT(badge(), QStringLiteral("已连接"), kSheetWait);
        press(m_app->find(QStringLiteral("cast-remote-disconnect")));
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->find(QStringLiteral("cast-remote-card")), kSheetWait);

        // By its address: blanks do nothing; the address adds it and the
        // field closes.
        press(m_app->find(QStringLiteral("cast-manual-toggle")));
        QQuickItem* field = waitFor(QStringLiteral("cast-manual-field"));
        QVERIFY(field);
        m_app->typeInto(field, QStringLiteral("   "));
        press(m_app->find(QStringLiteral("cast-manual-add")));
        QVERIFY(m_app->find(QStringLiteral("cast-manual-field")));
        m_app->typeInto(field, m_renderer->descriptionUrl());
        field->forceActiveFocus();
        QTest::keyClick(&m_app->window, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(sheetText(m_app->find(QStringLiteral("message-bar-text"))),
                                  QStringLiteral("已添加设备: Stand-in Renderer"), kSheetWait);
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->find(QStringLiteral("cast-manual-field")), kSheetWait);
    }

    void manualFieldComesIntoView_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("dialog") << 1280;
        QTest::newRow("bottom panel") << 640;
    }
    // The field opens below the list's edge: it is brought into view, a
    // click on it stays in the sheet, a press beside the sheet keeps what
    // was typed, and a failed addition says why under the field.
    void manualFieldComesIntoView()
    {
        QFETCH(int, width);
        QVERIFY(openPlayer(width));
        QVERIFY(openSheet());
        QQuickItem* list = m_app->find(QStringLiteral("cast-sheet-list"));
        QVERIFY(list);
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("cast-speaker-xa-study")), kSheetWait);
        press(m_app->find(QStringLiteral("cast-manual-toggle")));
        QQuickItem* field = waitFor(QStringLiteral("cast-manual-field"));
        QTRY_VERIFY2_WITH_TIMEOUT(shownInList(field, list), qPrintable(whereIn(field, list)), kSheetWait);
        QTRY_VERIFY_WITH_TIMEOUT(field->hasActiveFocus(), kSheetWait);

        m_app->click(field);
        QVERIFY(m_app->find(QStringLiteral("cast-sheet-subtitle")));
        m_app->typeInto(field, QStringLiteral("127.0.0.4"));
        QTest::mouseClick(&m_app->window, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
        QVERIFY(m_app->find(QStringLiteral("cast-sheet-subtitle")));
        QCOMPARE(sheetText(m_app->find(QStringLiteral("cast-manual-field"))), QStringLiteral("127.0.0.4"));

        press(m_app->find(QStringLiteral("cast-manual-add")));
        QTRY_VERIFY_WITH_TIMEOUT(sheetText(m_app->find(QStringLiteral("cast-manual-error"))).contains(QStringLiteral("没有回应设备搜索")),
                                 kSheetWait);
        QQuickItem* error = m_app->find(QStringLiteral("cast-manual-error"));
        QTRY_VERIFY2_WITH_TIMEOUT(shownInList(error, list), qPrintable(whereIn(error, list)), kSheetWait);
        QCOMPARE(sheetText(m_app->find(QStringLiteral("cast-manual-field"))), QStringLiteral("127.0.0.4"));
    }

    // A cast started from a row far down the list shows its card, which
    // appears at the top of the list.
    void startedCastShowsItsCard()
    {
        m_renderer = startRenderer();
        QVERIFY(openPlayer(640));
        QVERIFY(openSheet());
        QQuickItem* list = m_app->find(QStringLiteral("cast-sheet-list"));
        QQuickItem* single = waitFor(QStringLiteral("cast-row-track"));
        QVERIFY(single);
        QTRY_VERIFY_WITH_TIMEOUT(single->isEnabled(), kSheetWait);
        list->setProperty("contentY", qMax(0.0, list->property("contentHeight").toReal() - list->height()));
        QVERIFY(list->property("contentY").toReal() > 0);
        press(single);
        QQuickItem* card = waitFor(QStringLiteral("cast-remote-card"));
        QTRY_VERIFY_WITH_TIMEOUT(shownInList(card, list), kSheetWait);
    }
};

VELORUNE_TEST_CLASS(CastDeviceSheetRootViewTest)
#include "cast_device_sheet_root_view_test.moc"
