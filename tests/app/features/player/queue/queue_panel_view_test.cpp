// The queue panel in QML over the real music player: the header and its
// buttons, the reveal of the current row on opening, placeholder rows that
// fill in, and removing, clearing and reordering by mouse and keyboard.

#include "features/player/presentation/queue/queue_panel_model.h"
#include "l10n/app_localizations.h"
#include "queue_fixture.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QQuickItem>
#include <QTest>
#include <QtQuickTest/quicktest.h>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

const QByteArray panelQml = "import QtQuick\nimport Velorune\n"
                            "Item { QueuePanel { objectName: \"panel\"; width: 420; height: 640 } }\n";

QStringList idsOf(const QList<Track>& tracks)
{
    QStringList ids;
    for (const Track& track : tracks)
        ids.append(track.id);
    return ids;
}

} // namespace

class QueuePanelViewTest : public QObject {
    Q_OBJECT

private slots:
    void emptyQueueShowsTheHeaderAndTheMessage()
    {
        QueueHarness h;
        QVERIFY2(h.show(panelQml), qPrintable(h.app->error));
        QCOMPARE(h.app->find("queue-summary")->property("text").toString(), QStringLiteral("0 tracks · drag to reorder"));
        QVERIFY(h.app->find("queue-empty"));
        QVERIFY(!h.app->find("queue-list"));
        QVERIFY(!h.app->find("queue-locate-current")->isEnabled());
        QVERIFY(h.app->find("queue-add-tracks")->isEnabled());
        QVERIFY(!h.app->find("queue-cast-devices"));
        QVERIFY(!h.app->find("queue-clear"));
        QCOMPARE(h.unnamedControls(), QStringList());
    }

    void entriesShowWithTheirControls()
    {
        QueueHarness h;
        h.playQueue(h.catalogue(1), 0);
        QVERIFY2(h.show(panelQml), qPrintable(h.app->error));
        QTRY_VERIFY(h.app->find("queue-t0-0"));
        QCOMPARE(h.app->find("queue-summary")->property("text").toString(), QStringLiteral("1 track · drag to reorder"));
        QCOMPARE(AppHarness::accessibleName(h.app->find("queue-t0-0")), QStringLiteral("Track 0"));
        QVERIFY(h.app->find("queue-current-icon"));
        QVERIFY(h.app->find("queue-locate-current")->isEnabled());
        QVERIFY(h.app->find("queue-cast-devices"));
        QCOMPARE(AppHarness::accessibleName(h.app->find("queue-clear")), QStringLiteral("Clear queue"));
        // A row's buttons name the row as it shows (a queue can hold one track twice).
        QCOMPARE(AppHarness::accessibleName(h.app->find("queue-remove-0")),
                 QStringLiteral("Remove from queue: 1 · Track 0 · Artist 0"));
        QCOMPARE(h.unnamedControls(), QStringList());
    }

    // Opening shows the current row with its middle at 42 % of the list's
    // height, without animation, clamped at either end; a later change of
    // the current track leaves the list alone.
    void openingRevealsTheCurrentRow_data()
    {
        QTest::addColumn<int>("current");
        QTest::newRow("far down") << 60;
        QTest::newRow("at the top") << 1;
        QTest::newRow("at the end") << 99;
    }

    void openingRevealsTheCurrentRow()
    {
        QFETCH(int, current);
        QueueHarness h;
        h.playQueue(h.catalogue(100), current);
        QVERIFY2(h.show(panelQml), qPrintable(h.app->error));
        QQuickItem* list = h.app->find("queue-list");
        QVERIFY(list);
        const double height = list->height();
        QVERIFY(height > 200);
        const double maxOffset = 100 * 62 + 6 - height;
        const double expected = std::clamp(current * 62 + 31 - 0.42 * height, 0.0, maxOffset);
        QTRY_COMPARE(list->property("contentY").toDouble() - list->property("originY").toDouble(), expected);
        const QString rowName = QStringLiteral("queue-t%1-%1").arg(current);
        QTRY_VERIFY(h.app->find(rowName));

        awaitTask(h.player()->selectQueueIndex(current == 99 ? 0 : 99));
        QTRY_COMPARE(h.state().status, PlaybackStatus::playing);
        QCOMPARE(list->property("contentY").toDouble() - list->property("originY").toDouble(), expected);
    }

    void locateScrollsBackToTheCurrentRow()
    {
        QueueHarness h;
        h.playQueue(h.catalogue(100), 50);
        QVERIFY2(h.show(panelQml), qPrintable(h.app->error));
        QQuickItem* list = h.app->find("queue-list");
        QTRY_VERIFY(list->property("contentY").toDouble() > 2000);
        list->setProperty("contentY", 0.0);
        QTRY_VERIFY(h.app->find("queue-t0-0"));

        h.app->click(h.app->find("queue-locate-current"));
        const double expected = 50 * 62 + 31 - 0.42 * list->height();
        QTRY_COMPARE(list->property("contentY").toDouble() - list->property("originY").toDouble(), expected);
    }

    void placeholderRowsFillIn()
    {
        QueueHarness h;
        const QList<Track> tracks = h.catalogue(40);
        h.fetchFailure = QStringLiteral("not yet");
        awaitTask(h.player()->setQueueTrackIds(idsOf(tracks), QStringLiteral("t0"), {tracks[0]}, false));
        QVERIFY2(h.show(panelQml), qPrintable(h.app->error));
        QTRY_VERIFY(h.app->find("queue-t3-3"));
        QCOMPARE(AppHarness::accessibleName(h.app->find("queue-t3-3")), QStringLiteral("Loading…"));
        const int asked = int(h.fetches.size());
        QVERIFY(asked >= 1);

        // Later states do not ask again for the rows already asked for.
        Q_EMIT h.backend->positionChanged(1s);
        Q_EMIT h.backend->positionChanged(2s);
        QCOMPARE(int(h.fetches.size()), asked);

        // A new panel asks again; this time the records arrive.
        h.fetchFailure.reset();
        h.app->root.reset();
        QVERIFY2(h.show(panelQml), qPrintable(h.app->error));
        QTRY_COMPARE(AppHarness::accessibleName(h.app->find("queue-t3-3")), QStringLiteral("Track 3"));
        QVERIFY(h.app->find("queue-remove-3"));
    }

    // A fetch that failed is tried again while the panel stays open: the
    // rows fill in once the server answers, without closing the panel.
    void aFailedFetchIsRetriedWhileOpen()
    {
        QueueHarness h;
        const QList<Track> tracks = h.catalogue(20);
        h.fetchFailure = QStringLiteral("offline");
        awaitTask(h.player()->setQueueTrackIds(idsOf(tracks), QStringLiteral("t0"), {tracks[0]}, false));
        QVERIFY2(h.show(panelQml), qPrintable(h.app->error));
        auto* model = h.app->find("panel")->findChild<QueuePanelModel*>();
        QVERIFY(model);
        model->setRetryInterval(100);
        QTRY_VERIFY(h.app->find("queue-t3-3"));
        QCOMPARE(AppHarness::accessibleName(h.app->find("queue-t3-3")), QStringLiteral("Loading…"));
        const int asked = int(h.fetches.size());
        QVERIFY(asked >= 1);
        // Asked again after the wait, and again while it keeps failing.
        QTRY_VERIFY(int(h.fetches.size()) >= asked + 2);

        h.fetchFailure.reset();
        QTRY_COMPARE(AppHarness::accessibleName(h.app->find("queue-t3-3")), QStringLiteral("Track 3"));
        QTRY_VERIFY(h.app->find("queue-remove-3"));
    }

    // Rows move without a mouse: Ctrl+Up and Ctrl+Down on a focused row, and
    // the handle's menu, which a screen reader reaches as named entries.
    void rowsMoveByKeyboard()
    {
        const ScopedAppLanguage english(AppLanguage::english);
        QueueHarness h;
        h.playQueue(h.catalogue(4), 0);
        QVERIFY2(h.show(panelQml), qPrintable(h.app->error));
        QTRY_VERIFY(h.app->find("queue-t1-1"));
        h.app->find("queue-t1-1")->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&h.app->window, Qt::Key_Down, Qt::ControlModifier);
        QTRY_COMPARE(h.state().queueTrackIds, (QStringList{"t0", "t2", "t1", "t3"}));
        // The moved row keeps the focus and moves on.
        QTRY_VERIFY(h.app->find("queue-t1-2"));
        QVERIFY(h.app->find("queue-t1-2")->hasActiveFocus());
        QTest::keyClick(&h.app->window, Qt::Key_Up, Qt::ControlModifier);
        QTRY_COMPARE(h.state().queueTrackIds, (QStringList{"t0", "t1", "t2", "t3"}));
        // The first row does not move up.
        h.app->find("queue-t0-0")->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&h.app->window, Qt::Key_Up, Qt::ControlModifier);

        QQuickItem* handle = h.app->find("queue-drag-3");
        QVERIFY(handle);
        QCOMPARE(AppHarness::accessibleName(handle), QStringLiteral("Move up or down: 4 · Track 3 · Artist 3"));
        handle->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&h.app->window, Qt::Key_Space);
        QTRY_VERIFY(h.app->find("queue-move-up-3"));
        QCOMPARE(AppHarness::accessibleName(h.app->find("queue-move-up-3")), QStringLiteral("Move up"));
        QVERIFY(!h.app->find("queue-move-down-3")->isEnabled());
        QCOMPARE(h.unnamedControls(), QStringList());
        h.app->click(h.app->find("queue-move-up-3"));
        QTRY_COMPARE(h.state().queueTrackIds, (QStringList{"t0", "t1", "t3", "t2"}));
        QCOMPARE(h.state().currentTrack->id, QStringLiteral("t0"));
    }

    void removeAndClearGoThroughThePlayer()
    {
        QueueHarness h;
        h.playQueue(h.catalogue(4), 1);
        QVERIFY2(h.show(panelQml), qPrintable(h.app->error));
        QTRY_VERIFY(h.app->find("queue-remove-0"));

        h.app->click(h.app->find("queue-remove-0"));
        QTRY_COMPARE(h.state().queueTrackIds, (QStringList{"t1", "t2", "t3"}));
        QCOMPARE(h.state().currentTrack->id, QStringLiteral("t1"));
        QTRY_VERIFY(h.app->find("queue-t1-0"));

        h.app->click(h.app->find("queue-clear"));
        QTRY_VERIFY(h.state().queueTrackIds.isEmpty());
        QTRY_VERIFY(h.app->find("queue-empty"));
    }

    void tappingARowPlaysIt()
    {
        QueueHarness h;
        h.playQueue(h.catalogue(4), 0);
        QVERIFY2(h.show(panelQml), qPrintable(h.app->error));
        QTRY_VERIFY(h.app->find("queue-t2-2"));
        h.app->click(h.app->find("queue-t2-2"));
        QTRY_COMPARE(h.state().currentTrack->id, QStringLiteral("t2"));
        QTRY_COMPARE(h.state().status, PlaybackStatus::playing);
    }

    // Delete on a focused row removes it, and the focus goes on to the row
    // that takes its place, shown as keyboard focus: it was left on the
    // row that went, and the next Tab started from the window's top.
    void deleteRemovesTheFocusedRow()
    {
        QueueHarness h;
        h.playQueue(h.catalogue(4), 0);
        QVERIFY2(h.show(panelQml), qPrintable(h.app->error));
        QTRY_VERIFY(h.app->find("queue-t2-2"));
        h.app->find("queue-t2-2")->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&h.app->window, Qt::Key_Delete);
        QTRY_COMPARE(h.state().queueTrackIds, (QStringList{"t0", "t1", "t3"}));
        QCOMPARE(h.state().currentTrack->id, QStringLiteral("t0"));
        QTRY_VERIFY(h.app->window.activeFocusItem());
        QCOMPARE(h.app->window.activeFocusItem()->objectName(), QStringLiteral("queue-t3-2"));
        QVERIFY(h.app->window.activeFocusItem()->property("visualFocus").toBool());
    }

    // Tab goes down the queue row by row (each row, then its buttons), into
    // rows the list has not made yet, each in sight as it takes the focus;
    // the arrow keys move the focus from the focused row. Past the rows the
    // list had made, Tab left the queue or went back to an earlier row.
    void tabAndTheArrowsGoThroughTheQueueInOrder()
    {
        QueueHarness h;
        h.playQueue(h.catalogue(60), 0);
        QVERIFY2(h.show(panelQml), qPrintable(h.app->error));
        QQuickItem* list = h.app->find("queue-list");
        QVERIFY(list);
        QTRY_VERIFY(h.app->find("queue-t0-0"));
        h.app->window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&h.app->window));
        const auto focused = [&] {
            QQuickItem* item = h.app->window.activeFocusItem();
            return item ? item->objectName() : QString();
        };
        h.app->find("queue-t0-0")->forceActiveFocus(Qt::TabFocusReason);
        for (int row = 1; row < 40; ++row) {
            const QString expected = QStringLiteral("queue-t%1-%1").arg(row);
            for (int stop = 0; stop < 4 && focused() != expected; ++stop)
                QTest::keyClick(&h.app->window, Qt::Key_Tab);
            QCOMPARE(focused(), expected);
            QQuickItem* item = h.app->window.activeFocusItem();
            QVERIFY(QQuickTest::qWaitForPolish(&h.app->window));
            const qreal top = item->mapToItem(list, QPointF()).y();
            QVERIFY2(top >= 0 && top + item->height() <= list->height() + 0.5,
                     qPrintable(QStringLiteral("%1 at %2 in a list %3 high").arg(expected).arg(top).arg(list->height())));
        }
        QTest::keyClick(&h.app->window, Qt::Key_Down);
        QCOMPARE(focused(), QStringLiteral("queue-t40-40"));
        QTest::keyClick(&h.app->window, Qt::Key_Up);
        QTest::keyClick(&h.app->window, Qt::Key_Up);
        QCOMPARE(focused(), QStringLiteral("queue-t38-38"));
    }

    void theHandleDragsARowToItsDrop()
    {
        QueueHarness h;
        h.playQueue(h.catalogue(5), 0);
        QVERIFY2(h.show(panelQml), qPrintable(h.app->error));
        QTRY_VERIFY(h.app->find("queue-drag-0"));
        QQuickTest::qWaitForPolish(&h.app->window);
        const QPoint start = h.app->centreOf(h.app->find("queue-drag-0"));
        QTest::mousePress(&h.app->window, Qt::LeftButton, Qt::NoModifier, start);
        for (int step = 1; step <= 12; ++step)
            QTest::mouseMove(&h.app->window, start + QPoint(0, step * 62 * 2 / 12));
        QTest::mouseRelease(&h.app->window, Qt::LeftButton, Qt::NoModifier, start + QPoint(0, 124));
        QTRY_COMPARE(h.state().queueTrackIds, (QStringList{"t1", "t2", "t0", "t3", "t4"}));
        QCOMPARE(h.state().currentTrack->id, QStringLiteral("t0"));
        QTRY_VERIFY(h.app->find("queue-t0-2"));
    }
};

VELORUNE_TEST_CLASS(QueuePanelViewTest)
#include "queue_panel_view_test.moc"
