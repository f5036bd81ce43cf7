// The library management page in the running root view against the
// stand-in on 127.0.0.1: an administrator sees the status, the libraries and
// the watcher, switches automatic updates, scans (the spinner on its own
// button, the new tracks in the all-tracks list without a refresh), reads
// the page's messages for 409 and 404, creates, renames and deletes a
// library and adds two folders in the order chosen; anyone else gets the
// access-denied page and the server no administration request.

#include "core/platform/storage/secure_storage_provider.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "features/management/presentation/library_admin_texts.h"
#include "features/management/presentation/management_page_model.h"
#include "l10n/app_localizations.h"
#include "standin-server/standin_server.h"
#include "support/app_harness.h"
#include "support/low_port_standin.h"
#include "support/resident_memory.h"
#include "support/root_sign_in.h"
#include "support/test_registry.h"

#include <QAccessible>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QTest>
#include <QtQuickTest/quicktest.h>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

// Upper bound in milliseconds for a single wait. The waits poll and go on as soon as their
// condition holds, so the full time is spent only when something fails.
constexpr int kAdminWait = 15000;

// A missing item gives an empty string, so a comparison with an expected text fails instead of
// dereferencing null. An empty result therefore does not prove that the item exists.
QString adminTextOf(QQuickItem* item)
{
    return item ? item->property("text").toString() : QString();
}

} // namespace

// Each page test calls start() for a server and a signed-in player of its own, then drives the
// page by object names. The position of an item in the list from all() serves as its row, so the
// expected counts are checked before an index is used.
class ManagementRootViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<standin::StandinServer> m_server;
    // Declared after the server and so destroyed before it, the order cleanup() also keeps: the
    // player is gone before the server it talks to.
    std::unique_ptr<AppHarness> m_app;

    // Polls while events are processed and returns null when the time runs out, so callers check
    // the result. It waits for the item to be found and does not test isVisible() itself.
    QQuickItem* waitFor(const QString& name)
    {
        if (!QTest::qWaitFor([&] { return m_app->find(name) != nullptr; }, kAdminWait))
            return nullptr;
        return m_app->find(name);
    }

    QString message() { return adminTextOf(m_app->find(QStringLiteral("message-bar-text"))); }

    // The server comes first because the login needs its port, and both users exist before the
    // player signs in. False means that either the root view did not load or the sign-in failed.
    // The 40 tracks are the base for the totals expected after a scan.
    bool start(const QString& user)
    {
        m_server = startLowPortStandin(standin::StandinOptions{.libraryTracks = 40});
        m_server->addUser(QStringLiteral("root"), QStringLiteral("pw"), QStringLiteral("admin"));
        m_server->addUser(QStringLiteral("bob"), QStringLiteral("pw"));
        AppHarnessOptions options;
        options.windowSize = QSize(1400, 1000);
        // Both stores are new for each start, so settings or a sign-in kept by an earlier test
        // cannot change what this one sees.
        options.overrides = {
            overrideWithValue(sharedPreferencesProvider,
                              std::shared_ptr<SharedPreferences>(InMemorySharedPreferences::create())),
            overrideWithValue(secureStorageProvider, std::shared_ptr<SecureStorage>(std::make_shared<InMemorySecureStorage>())),
        };
        m_app = std::make_unique<AppHarness>(std::move(options));
        if (!m_app->loadRoot())
            return false;
        return signInThroughLoginPage(*m_app, m_server->port(), user, QStringLiteral("pw"), kAdminWait);
    }

    // True only when the router ends at exactly this location; a redirect elsewhere runs into the
    // time-out and returns false.
    bool go(const QString& location)
    {
        m_app->router()->go(location);
        return QTest::qWaitFor([&] { return m_app->location() == location; }, kAdminWait);
    }

    // The shown items of exactly that name, top to bottom.
    QList<QQuickItem*> all(const QString& name)
    {
        // Rows just added get their places when the layout is polished. Sorting before that could
        // use stale positions and hand a caller the wrong row.
        QQuickTest::qWaitForPolish(&m_app->window);
        QList<QQuickItem*> items;
        for (QQuickItem* item : AppHarness::visibleItemsNamed(m_app->window.contentItem(), name)) {
            // Keeps exact names only, so that no item with a merely similar name can shift the
            // indexes the tests rely on.
            if (item->objectName() == name)
                items.append(item);
        }
        // Items of this name may have different parents, so their own coordinates cannot be
        // compared; they are mapped to the scene first. Items at the same height go from left to
        // right.
        std::sort(items.begin(), items.end(), [](QQuickItem* a, QQuickItem* b) {
            const QPointF pa = a->mapToScene(QPointF()), pb = b->mapToScene(QPointF());
            return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
        });
        return items;
    }

    // Whether a shown item holds exactly this text.
    bool shows(const QString& text)
    {
        QList<QQuickItem*> pending{m_app->window.contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem* item = pending.takeLast();
            // Skipping the children too loses nothing, because in Qt Quick an item under a hidden
            // parent is not visible either.
            if (!item->isVisible())
                continue;
            // The whole text must match: "Jazz" is not found in an item that reads "Jazz & Blues".
            if (item->property("text").toString() == text)
                return true;
            pending.append(item->childItems());
        }
        return false;
    }

private Q_SLOTS:
    // The current language is static state that outlasts a test, so it is set again each time.
    // Most page texts below are expected in English; those of the folder picker and the folder
    // count are compared in Chinese.
    void init() { AppLocalizations::setCurrent(AppLanguage::english); }

    void cleanup()
    {
        m_app.reset();
        m_server.reset();
    }

    void anAdministratorScansAndSwitchesUpdates()
    {
        QVERIFY(start(QStringLiteral("root")));
        QVERIFY(go(QStringLiteral("/management")));
        QVERIFY(waitFor(QStringLiteral("management-page")));
        QVERIFY(waitFor(QStringLiteral("scanner-state")));
        QTRY_VERIFY_WITH_TIMEOUT(shows(QStringLiteral("Idle")), kAdminWait);
        // The item is looked up again at each poll and tested for null first, since the switch may
        // not be there yet when the waiting begins.
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("watch-switch"))
                                     && m_app->find(QStringLiteral("watch-switch"))->isVisible(),
                                 kAdminWait);
        QCOMPARE(adminTextOf(m_app->find(QStringLiteral("watcher-state"))), QStringLiteral("Watcher active"));
        QTRY_COMPARE_WITH_TIMEOUT(all(QStringLiteral("library-browse")).size(), 2, kAdminWait);

        // The switch sends the change and follows the status read again.
        m_app->click(m_app->find(QStringLiteral("watch-switch")));
        QTRY_COMPARE_WITH_TIMEOUT(adminTextOf(m_app->find(QStringLiteral("watcher-state"))),
                                  QStringLiteral("Watcher inactive"), kAdminWait);
        // At least two requests: the watch status read for the page and the change sent by the
        // switch.
        QCOMPARE(m_server->requestsTo(QStringLiteral("/api/v1/library/watch")).size() >= 2, true);
        QVERIFY(!m_app->find(QStringLiteral("watch-switch"))->property("checked").toBool());

        // The all-tracks list is open somewhere behind: it shows the new tracks.
        const qsizetype before = m_server->requestsTo(QStringLiteral("/api/v1/tracks")).size();
        // The scan lasts 1.5 s so that the busy state can be observed before it ends. It adds 3
        // tracks to the 40 the server started with, hence the 43 in the message below.
        m_server->setLibraryScan(1500ms, 3);
        QQuickItem* full = m_app->find(QStringLiteral("scan_full"));
        QQuickItem* incremental = m_app->find(QStringLiteral("scan_incremental"));
        m_app->click(full);
        QTRY_VERIFY_WITH_TIMEOUT(full->property("busy").toBool(), kAdminWait);
        QVERIFY(!full->isEnabled());
        QVERIFY(!incremental->isEnabled());
        // The incremental button is disabled and carries the scanning text as well, so its hidden
        // spinner is what shows that the other scan is running.
        QVERIFY(!m_app->find(QStringLiteral("scan_incremental-spinner"), false)->isVisible());
        QCOMPARE(adminTextOf(incremental), QStringLiteral("Scanning library..."));
        QTRY_COMPARE_WITH_TIMEOUT(message(), QStringLiteral("Library scan completed with 43 tracks."), kAdminWait);
        QTRY_VERIFY_WITH_TIMEOUT(full->isEnabled(), kAdminWait);
        QVERIFY(waitFor(QStringLiteral("scan-result")));
        QVERIFY(shows(QStringLiteral("Returned tracks")));
        // The count was taken before the click, so a larger one means the track list was requested
        // again because of the scan.
        QVERIFY(m_server->requestsTo(QStringLiteral("/api/v1/tracks")).size() > before);
    }

    // The signed-in player against a server whose event stream refuses with
    // a body that never ends, as a misconfigured proxy may: each attempt is
    // read no further than its head, the stream comes back after its usual
    // delays, and the player's memory stays where it was.
    void anEndlessRefusalOfTheEventStreamCostsThePlayerNothing()
    {
        QVERIFY(start(QStringLiteral("root")));
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openLibraryEventStreams(), 1, kAdminWait);
        // The baseline is taken once the player is signed in and its stream is open, so their own
        // memory does not count as growth.
        const qint64 before = residentBytes();
        // The fault is set before the open stream is closed; otherwise the player could reconnect
        // normally and never meet the refusal.
        m_server->setFault(QStringLiteral("GET"), QStringLiteral("/api/v1/library/events"),
                           standin::Fault{.status = 401, .contentType = "application/octet-stream", .endless = true});
        m_server->closeLibraryEventStreams();
        // Attempts after 1 s and 2 s: each refusal ended at its head.
        const qsizetype sent = m_server->requestsTo(QStringLiteral("/api/v1/library/events")).size();
        QTRY_VERIFY_WITH_TIMEOUT(m_server->requestsTo(QStringLiteral("/api/v1/library/events")).size() >= sent + 2,
                                 kAdminWait);
        // Not compared with zero, since the server can push some of the body into the socket
        // buffers before the player hangs up. A player that kept reading would go past the bound,
        // as the body has no end.
        QVERIFY2(m_server->endlessFaultBytes() < 16 * 1024 * 1024, qPrintable(QString::number(m_server->endlessFaultBytes())));
        QVERIFY2(residentBytes() - before < 100 * 1024 * 1024,
                 qPrintable(QStringLiteral("%1 MB more").arg((residentBytes() - before) / (1024 * 1024))));
        m_server->clearFaults();
        // The wait is doubled because the player may be sitting out a longer delay after the
        // refused attempts. The fault has to be cleared first, or the next attempt would be
        // refused too.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openLibraryEventStreams(), 1, 2 * kAdminWait);
    }

    void scanFailuresNameTheirCause_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("409") << 409
                             << "The server is already scanning the music library. Refresh the status and try again later.";
        QTest::newRow("404") << 404 << "This server does not provide the library scan endpoint yet.";
    }
    void scanFailuresNameTheirCause()
    {
        QFETCH(int, status);
        QFETCH(QString, text);
        QVERIFY(start(QStringLiteral("root")));
        QVERIFY(go(QStringLiteral("/management")));
        QQuickItem* full = waitFor(QStringLiteral("scan_full"));
        // The button is enabled only when the page can start a scan, so a click before that would
        // send nothing.
        QTRY_VERIFY_WITH_TIMEOUT(full->isEnabled(), kAdminWait);
        m_server->setFault(QStringLiteral("POST"), QStringLiteral("/api/v1/library/scan"),
                           standin::Fault{.status = status, .body = QByteArray(R"({"error":"no"})")});
        // Cleared just before the click, so a status request seen afterwards comes from the failed
        // scan and not from the page loading.
        m_server->clearRequests();
        m_app->click(full);
        QTRY_VERIFY_WITH_TIMEOUT(m_app->find(QStringLiteral("scan-error"))
                                     && m_app->find(QStringLiteral("scan-error"))->isVisible(),
                                 kAdminWait);
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->requestsTo(QStringLiteral("/api/v1/library/status")).isEmpty(), kAdminWait);
        // The server's own word, "no", is not what appears: the page chooses its text by the
        // status code.
        QVERIFY(shows(text));
    }

    // A scan answer that counts 300 tracks without listing them: the message
    // and the card agree on 300, and no "Returned tracks 0" beside it.
    void aScanCountingUnlistedTracksShowsItsTotal()
    {
        QVERIFY(start(QStringLiteral("root")));
        QVERIFY(go(QStringLiteral("/management")));
        QQuickItem* full = waitFor(QStringLiteral("scan_full"));
        QTRY_VERIFY_WITH_TIMEOUT(full->isEnabled(), kAdminWait);
        // No status is given here, so the fault serves as an ordinary successful answer with a
        // chosen body.
        m_server->setFault(QStringLiteral("POST"), QStringLiteral("/api/v1/library/scan"),
                           standin::Fault{.body = QByteArray(
                                              R"({"tracks":[],"total":300,"scanned_at":"2024-03-09T14:05:00Z"})")});
        m_app->click(full);
        QTRY_COMPARE_WITH_TIMEOUT(message(), QStringLiteral("Library scan completed with 300 tracks."), kAdminWait);
        QVERIFY(waitFor(QStringLiteral("result-total")));
        // The card takes the number from "total"; the length of the empty track list would give 0.
        QCOMPARE(m_app->find(QStringLiteral("result-total"))->property("value").toString(), QStringLiteral("300"));
        QVERIFY(!m_app->find(QStringLiteral("result-returned")));
    }

    void aLibraryIsCreatedFilledRenamedAndDeleted()
    {
        QVERIFY(start(QStringLiteral("root")));
        QVERIFY(go(QStringLiteral("/management")));
        QTRY_COMPARE_WITH_TIMEOUT(all(QStringLiteral("library-browse")).size(), 2, kAdminWait);

        // Only spaces: nothing is sent.
        m_server->clearRequests();
        m_app->typeInto(m_app->find(QStringLiteral("library-name-field")), QStringLiteral("   "));
        m_app->click(m_app->find(QStringLiteral("create-library")));
        m_app->typeInto(m_app->find(QStringLiteral("library-name-field")), QStringLiteral("Jazz"));
        m_app->click(m_app->find(QStringLiteral("create-library")));
        // Two libraries were there at the start and the new one makes three. It takes the last
        // row, which is why index 2 stands for it from here on.
        QTRY_COMPARE_WITH_TIMEOUT(all(QStringLiteral("library-browse")).size(), 3, kAdminWait);
        // The requests were cleared before the typing, so the first one to this path is the
        // creation, ahead of the read that brings the new list.
        QCOMPARE(m_server->requestsTo(QStringLiteral("/api/v1/admin/libraries")).first().method, QStringLiteral("POST"));
        QCOMPARE(adminTextOf(m_app->find(QStringLiteral("library-name-field"))), QString());

        // Two folders, chosen in this order, go out in it.
        m_app->click(all(QStringLiteral("library-browse")).at(2));
        QQuickItem* tree = waitFor(QStringLiteral("picker-tree"));
        QVERIFY(tree);
        QTRY_COMPARE_WITH_TIMEOUT(all(QStringLiteral("picker-expand")).size(), 1, kAdminWait);
        // A root cannot be chosen before it is read.
        QVERIFY(!all(QStringLiteral("picker-check")).first()->isEnabled());
        m_app->click(all(QStringLiteral("picker-expand")).first());
        // The root and its four folders make five rows: 0 the root, 1 music, 2 classical, 3
        // incoming, 4 podcasts.
        QTRY_COMPARE_WITH_TIMEOUT(all(QStringLiteral("picker-expand")).size(), 5, kAdminWait);
        // music (taken), classical (taken), incoming, podcasts
        QVERIFY(!all(QStringLiteral("picker-check")).at(1)->isEnabled());
        QVERIFY(shows(QStringLiteral("已被 Music 曲库占用")));
        // Podcasts, the last row, is chosen first, although it stands below incoming in the tree.
        m_app->click(all(QStringLiteral("picker-check")).at(4));
        // Opening incoming puts its two folders at rows 4 and 5 and moves podcasts to row 6, so
        // the count grows from 5 to 7.
        m_app->click(all(QStringLiteral("picker-expand")).at(3));
        QTRY_COMPARE_WITH_TIMEOUT(all(QStringLiteral("picker-expand")).size(), 7, kAdminWait);
        // The same index as before but another folder: row 4 is now incoming/rock. The click must
        // wait for the seven rows, or it would take podcasts out of the choice again.
        m_app->click(all(QStringLiteral("picker-check")).at(4));
        QCOMPARE(adminTextOf(m_app->find(QStringLiteral("picker-selected-count"))), QStringLiteral("已选 2 个目录"));
        m_app->click(m_app->find(QStringLiteral("picker-add-selected")));
        QTRY_COMPARE_WITH_TIMEOUT(message(), QStringLiteral("已将 2 个目录加入曲库"), kAdminWait);
        QList<standin::RecordedRequest> batch;
        // Searched by the end of the path, because the path contains the id the server gave the
        // new library, which the test does not know.
        for (const standin::RecordedRequest& request : m_server->requests()) {
            if (request.path.endsWith(QStringLiteral("/directories/batch")))
                batch.append(request);
        }
        QCOMPARE(batch.size(), 1);
        const QJsonArray sent = QJsonDocument::fromJson(batch.first().body).object().value(QLatin1String("directories")).toArray();
        QCOMPARE(sent.size(), 2);
        // The tree shows incoming above podcasts, so this order can only come from the order of
        // the clicks.
        QCOMPARE(sent.at(0).toObject().value(QLatin1String("path")).toString(), QStringLiteral("podcasts"));
        QCOMPARE(sent.at(1).toObject().value(QLatin1String("path")).toString(), QStringLiteral("incoming/rock"));
        // The text counts no tracks and two folders: adding folders does not scan them.
        QTRY_VERIFY_WITH_TIMEOUT(shows(QStringLiteral("0 首 · 2 个目录")), kAdminWait);

        // Renamed, then deleted after the question.
        m_app->click(all(QStringLiteral("library-rename")).at(2));
        QQuickItem* field = waitFor(QStringLiteral("rename-library-field"));
        QTRY_COMPARE_WITH_TIMEOUT(adminTextOf(field), QStringLiteral("Jazz"), kAdminWait);
        m_app->typeInto(field, QStringLiteral("Jazz & Blues"));
        m_app->click(m_app->find(QStringLiteral("rename-save")));
        QTRY_VERIFY_WITH_TIMEOUT(shows(QStringLiteral("Jazz & Blues")), kAdminWait);
        // The dialog has to be gone before the next click, which is meant for the list behind it.
        // The renamed library keeps its row.
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->find(QStringLiteral("rename-library-field")), kAdminWait);
        m_app->click(all(QStringLiteral("library-delete")).at(2));
        QQuickItem* yes = waitFor(QStringLiteral("confirm-dialog-confirm"));
        QVERIFY(yes);
        m_app->click(yes);
        QTRY_COMPARE_WITH_TIMEOUT(all(QStringLiteral("library-browse")).size(), 2, kAdminWait);
    }

    // A question opened from its button by the keyboard and closed with
    // Escape leaves the library as it was and gives the focus back to the
    // button, where the person goes on from.
    void aQuestionClosedByEscapeGivesTheFocusBack_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("delete library") << "library-delete";
        QTest::newRow("rename library") << "library-rename";
    }
    void aQuestionClosedByEscapeGivesTheFocusBack()
    {
        QFETCH(QString, button);
        QVERIFY(start(QStringLiteral("root")));
        QVERIFY(go(QStringLiteral("/management")));
        QTRY_COMPARE_WITH_TIMEOUT(all(button).size(), 2, kAdminWait);
        QQuickItem* asking = all(button).first();
        // Focus is given as the Tab key would give it, and Space then presses the button, so no
        // mouse event takes part in opening the question.
        asking->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&m_app->window, Qt::Key_Space);
        // Walks from the focused item up through its parents to the item in which Qt Quick
        // Controls holds a popup's content. That class is private to Qt, hence the comparison by
        // name.
        const auto inPopup = [this] {
            for (QQuickItem* up = m_app->window.activeFocusItem(); up; up = up->parentItem()) {
                if (up->inherits("QQuickPopupItem"))
                    return true;
            }
            return false;
        };
        // Escape must not be sent before the focus is inside the question, or the key would go to
        // the page instead.
        QTRY_VERIFY_WITH_TIMEOUT(inPopup(), kAdminWait);
        m_server->clearRequests();
        QTest::keyClick(&m_app->window, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!inPopup(), kAdminWait);
        QTRY_VERIFY2_WITH_TIMEOUT(asking->hasActiveFocus(),
                                  qPrintable(QStringLiteral("the focus is on %1")
                                                 .arg(m_app->window.activeFocusItem()
                                                          ? QString::fromLatin1(m_app->window.activeFocusItem()->metaObject()->className())
                                                          : QStringLiteral("nothing"))),
                                  kAdminWait);
        QCOMPARE(all(QStringLiteral("library-browse")).size(), 2);
        // The first row is library 1, and both renaming and deleting it would go to this path. The
        // list was cleared just before Escape, so a request here could only come from closing the
        // question.
        QVERIFY(m_server->requestsTo(QStringLiteral("/api/v1/admin/libraries/1")).isEmpty());
    }

    // A question open while the lists are read again (a scan, an event, the
    // refresh) still acts on what it named when answered, and an expanded
    // library stays expanded.
    void aQuestionAnsweredAfterAReloadStillActs_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("sentPath");
        QTest::newRow("delete library") << "library-delete" << "/api/v1/admin/libraries/1";
        QTest::newRow("remove directory") << "directory-remove" << "/api/v1/admin/libraries/1/directories/1";
    }
    void aQuestionAnsweredAfterAReloadStillActs()
    {
        QFETCH(QString, button);
        QFETCH(QString, sentPath);
        QVERIFY(start(QStringLiteral("root")));
        QVERIFY(go(QStringLiteral("/management")));
        QTRY_COMPARE_WITH_TIMEOUT(all(QStringLiteral("library-browse")).size(), 2, kAdminWait);
        m_app->click(all(QStringLiteral("library-expand")).first());
        QTRY_VERIFY_WITH_TIMEOUT(!all(QStringLiteral("directory-remove")).isEmpty(), kAdminWait);
        // Counted while the first library is open. The same number after the reload shows that its
        // rows are still on display; had it closed, its buttons would no longer be among the
        // visible items.
        const qsizetype directories = all(QStringLiteral("directory-remove")).size();

        m_app->click(all(button).first());
        QVERIFY(waitFor(QStringLiteral("confirm-dialog-confirm")));
        // The refresh is invoked on the page's model because the question is open at that moment
        // and has to stay so; a click on the page could close it or be swallowed.
        auto* admin = m_app->find(QStringLiteral("management-page"))->findChild<ManagementPageModel*>();
        QVERIFY(admin);
        m_server->clearRequests();
        QMetaObject::invokeMethod(admin, "refreshStatus");
        // Both halves are needed: before the refresh begins nothing is loading either, so the
        // loading flag alone could pass too early, and the request alone does not mean that its
        // answer has arrived.
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->requestsTo(QStringLiteral("/api/v1/library/status")).isEmpty()
                                     && !admin->statusLoading(),
                                 kAdminWait);
        QCOMPARE(all(QStringLiteral("directory-remove")).size(), directories);

        m_app->click(m_app->find(QStringLiteral("confirm-dialog-confirm")));
        // The buttons pressed were the first ones, so library 1, or directory 1 within it, must be
        // named in the path even though the lists were read again in between.
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->requestsTo(sentPath).isEmpty(), kAdminWait);
        QCOMPARE(m_server->requestsTo(sentPath).first().method, QStringLiteral("DELETE"));
    }

    // The libraries' expand buttons, in the catalog and in the status,
    // tell a screen reader whether their library is open (a toggle, on
    // while it is).
    void expandButtonsReadWhetherTheyAreOpen_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("catalog") << "library-expand";
        QTest::newRow("status") << "status-library-expand";
    }
    void expandButtonsReadWhetherTheyAreOpen()
    {
        QFETCH(QString, button);
        QVERIFY(start(QStringLiteral("root")));
        QVERIFY(go(QStringLiteral("/management")));
        QTRY_VERIFY_WITH_TIMEOUT(!all(button).isEmpty(), kAdminWait);
        // Finds the button anew at each call, since a click may rebuild the rows. It answers
        // nothing when there is no accessible interface or the button is not checkable, so a plain
        // button fails the comparison with false instead of passing for a closed one.
        const auto open = [&] {
            QAccessibleInterface* read = QAccessible::queryAccessibleInterface(all(button).first());
            return read && read->state().checkable ? std::optional<bool>(read->state().checked) : std::nullopt;
        };
        QCOMPARE(open(), std::optional<bool>(false));
        m_app->click(all(button).first());
        QTRY_COMPARE_WITH_TIMEOUT(open(), std::optional<bool>(true), kAdminWait);
        m_app->click(all(button).first());
        QTRY_COMPARE_WITH_TIMEOUT(open(), std::optional<bool>(false), kAdminWait);
    }

    void othersGetTheAccessDeniedPage()
    {
        QVERIFY(start(QStringLiteral("bob")));
        // go() is not used because it insists on ending at the requested location, while this test
        // cares only about which page appears.
        m_app->router()->go(QStringLiteral("/management"));
        QVERIFY(waitFor(QStringLiteral("management-access-denied-page")));
        QVERIFY(!m_app->find(QStringLiteral("management-page")));
        // The requests have not been cleared since the start, so those made during the sign-in are
        // checked along with those of the refused page.
        for (const standin::RecordedRequest& request : m_server->requests())
            QVERIFY2(!request.path.startsWith(QStringLiteral("/api/v1/admin/")), qPrintable(request.path));
    }

    void datesFollowTheLanguage()
    {
        // Needs neither server nor player. The instant is in local time, so the expected hour does
        // not depend on the machine's time zone, and the language is passed in explicitly,
        // whatever init() has set.
        const QDateTime instant(QDate(2024, 3, 9), QTime(14, 5), Qt::LocalTime);
        QCOMPARE(formatLibraryDateTime(instant, AppLocalizations::forLanguage(AppLanguage::english)),
                 QStringLiteral("Mar 9, 2024 14:05"));
        QCOMPARE(formatLibraryDateTime(instant, AppLocalizations::forLanguage(AppLanguage::chinese)),
                 QStringLiteral("2024年3月9日 14:05"));
    }
};

#include "management_root_view_test.moc"
VELORUNE_TEST_CLASS(ManagementRootViewTest)
