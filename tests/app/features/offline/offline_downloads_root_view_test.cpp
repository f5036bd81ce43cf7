// The downloads in the running root view, signed in to the stand-in on
// 127.0.0.1 through the login page: a track row's download button and the
// downloads page drive real downloads; a restart lists what finished and
// what did not; a finished card plays with the server gone; the player's
// automatic caching and downloading fill the two stores.

#include "offline_fixture.h"

#include "core/async/next_signal.h"
#include "core/network/http/http_exception.h"
#include "core/platform/storage/in_memory_secure_storage.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/platform/storage/secure_storage_provider.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "features/offline/application/offline_downloads_controller.h"
#include "features/offline/application/offline_providers.h"
#include "features/offline/application/playback_cache_controller.h"
#include "features/offline/presentation/offline_downloads_page_model.h"
#include "features/playback/application/player_controller.h"
#include "features/playback/data/media_kit_audio_player_backend.h"
#include "features/tracks/application/track_providers.h"
#include "l10n/app_localizations.h"
#include "standin-server/standin_server.h"
#include "support/app_harness.h"
#include "support/low_port_standin.h"
#include "support/screen_checks.h"
#include "support/test_registry.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QWheelEvent>
#include <QTest>
#include <QtQuickTest/quicktest.h>
#include <QUrl>

using namespace velorune;
using namespace velorune::testing;
using velorune::standin::MediaBehaviour;

namespace {

// Milliseconds. The QTRY macros and qWaitFor() return as soon as their condition holds, so the
// large value costs time only when a step fails.
constexpr int kRvWait = 20000;

// A missing item reads as empty text, so a polled comparison stays false until the item exists
// instead of dereferencing null.
QString rvText(QQuickItem* item)
{
    return item ? item->property("text").toString() : QString();
}

// Reads the provider on each call, so a polling macro sees the task as it is now. It is empty when
// there is no task for the id, which is how the tests notice a deletion; callers that use -> must
// know that the task exists.
std::optional<OfflineDownloadTask> rvTask(AppHarness& app, const QString& id)
{
    return app.container.read(offlineDownloadTaskProvider(id));
}

// Holds every read of a store's index until released: a slow disk.
class RvIndexGate : public QObject {
    Q_OBJECT

public:
    // Starts closed and is opened once by release(). A read that comes later finds it false and
    // passes without waiting.
    bool held = true;
    // Counts the reads that have reached the closed gate and never goes down, so a value above 0
    // proves that an index load was held up.
    int waiting = 0;

    void release()
    {
        // Cleared before the signal goes out: an index read started during or after the emission
        // has to find the gate open, or it would wait for a signal that nobody sends again.
        held = false;
        Q_EMIT released();
    }

Q_SIGNALS:
    void released();
};

// Delays only the reading of text files and leaves the rest to the local file system, so the
// application still works on real files in the temporary directory.
class RvSlowIndexFileSystem final : public LocalOfflineFileSystem {
public:
    // The gate is shared with the test, which watches the count and opens it while the file system
    // belongs to the application.
    explicit RvSlowIndexFileSystem(std::shared_ptr<RvIndexGate> gate) : m_gate(std::move(gate)) {}

    // The path is taken by value because a coroutine keeps its parameters in its own frame; a
    // reference could dangle once the read is suspended.
    QCoro::Task<QString> readString(QString path) override
    {
        // This local copy lives in the coroutine's frame and keeps the gate alive as long as the
        // read is suspended on it.
        const std::shared_ptr<RvIndexGate> gate = m_gate;
        // Matched by its ending, so an index.json in any directory is held, while reads of other
        // files pass straight through.
        if (path.endsWith(QLatin1String("/index.json")) && gate->held) {
            ++gate->waiting;
            NextSignal next;
            // Nothing suspends between the check of held and this line, so a release() on the same
            // thread cannot slip in between and leave the read waiting.
            next.on(gate.get(), &RvIndexGate::released);
            co_await next;
        }
        // Called only after the wait, so the content is what the file holds once the gate is open.
        // The path is moved because this is its last use.
        auto reading = LocalOfflineFileSystem::readString(std::move(path));
        co_return co_await reading;
    }

private:
    std::shared_ptr<RvIndexGate> m_gate;
};

} // namespace

// Checks three text functions from tables, without starting the application. QtTest pairs each
// slot with the one of the same name ending in _data and runs it once for each row, so the two
// names have to change together.
class OfflineDownloadsFormatTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void bytes_data()
    {
        // The column names and types must match the QFETCH lines in bytes(). The rows sit on both
        // sides of the points where the unit changes.
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("1023") << qint64(1023) << "1023 B";
        QTest::newRow("1024") << qint64(1024) << "1.0 KB";
        // 1048575 / 1024 is 1023.999, which rounds to 1024.0. The unit is still KB, because it
        // follows from the byte count and not from the rounded number.
        QTest::newRow("1048575") << qint64(1048575) << "1024.0 KB";
        QTest::newRow("1 MiB") << qint64(1048576) << "1.0 MB";
        // 1572864 / 1048576 = 1.5 exactly, so this row shows the decimal without any rounding.
        QTest::newRow("1.5 MiB") << qint64(1572864) << "1.5 MB";
        QTest::newRow("1 GiB") << qint64(1073741824) << "1.0 GB";
        // 20 × 1073741824 = 21474836480, which does not fit in 32 bits, so a narrowing anywhere in
        // the formatting would show here.
        QTest::newRow("20 GiB") << qint64(21474836480) << "20.0 GB";
    }
    void bytes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(formatOfflineBytes(bytes), text);
    }

    void duration_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0:00";
        // Seconds are padded to two digits; without that this would read 0:9.
        QTest::newRow("nine seconds") << qint64(9) << "0:09";
        // 75 = 1 × 60 + 15, and the minutes carry no leading zero.
        QTest::newRow("a minute and a bit") << qint64(75) << "1:15";
        // 5400 / 60 = 90: minutes run on past the hour, with no separate field for hours.
        QTest::newRow("past the hour") << qint64(5400) << "90:00";
    }
    void duration()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(formatOfflineDuration(seconds), text);
    }

    // What a failed download says for the transport's failures.
    void failureText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("key");
        // The message comes from the transport's own function, so a new wording there is followed
        // here. A proxy sign-in has a text of its own and must not fall under the network failure.
        QTest::newRow("a proxy asking for a sign-in") << httpProxySignInMessage() << "proxySignInRequired";
        QTest::newRow("no connection") << httpFailureMessage(HttpFailureKind::connectionError) << "offline.failure.network";
        QTest::newRow("a head that did not come in time")
            << "The server did not send the head of its answer within 630 s." << "offline.failure.network";
    }
    void failureText()
    {
        QFETCH(QString, message);
        QFETCH(QString, key);
        // The failure's message stays the same whatever the language, and only the text made from
        // it changes, so both languages are tried. Comparing with l10n.text(key) ties the test to
        // the key and not to a wording.
        for (const AppLanguage language : {AppLanguage::english, AppLanguage::chinese}) {
            const AppLocalizations& l10n = AppLocalizations::forLanguage(language);
            QCOMPARE(offlineDownloadFailureText(message, l10n), l10n.text(key));
        }
    }
};

// Runs the whole root view against a local server. The temporary directory is made once with this
// object, while init() replaces the two in-memory stores, so downloaded files can outlast a test
// but sign-ins and settings cannot.
class OfflineDownloadsRootViewTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_appData;
    // Handed to each application a test starts, so a second start within one test finds the
    // settings of the first, as a restart on a real device would.
    std::shared_ptr<InMemorySharedPreferences> m_preferences;
    std::shared_ptr<InMemorySecureStorage> m_secureStorage;

    // Starting twice in one test stands for a restart: both runs get the same directory and
    // stores. The result is null when the root view does not load, with the reason printed, so
    // callers check it before use.
    std::unique_ptr<AppHarness> startApplication(std::shared_ptr<RvIndexGate> slowIndex = {})
    {
        AppHarnessOptions options;
        if (slowIndex) {
            // Only a test that passes a gate gets the slow file system; without one the provider
            // keeps its default.
            options.overrides.push_back(offlineFileSystemProvider.overrideWithValue(
                std::shared_ptr<OfflineFileSystem>(std::make_shared<RvSlowIndexFileSystem>(slowIndex))));
        }
        // Appended rather than assigned, so the file system override above is kept. The replaced
        // stores and directory keep a run away from the machine's own settings and data.
        options.overrides.insert(options.overrides.end(), {
            overrideWithValue(sharedPreferencesProvider, std::shared_ptr<SharedPreferences>(m_preferences)),
            overrideWithValue(secureStorageProvider, std::shared_ptr<SecureStorage>(m_secureStorage)),
            playerAudioOutputProvider.overrideWithValue(QStringLiteral("null")),
            offlineApplicationDataDirectoryProvider.overrideWithValue(m_appData.path()),
            offlinePlaybackSourceResolverProvider.overrideWith(makeOfflinePlaybackSourceResolver),
        });
        auto harness = std::make_unique<AppHarness>(std::move(options));
        if (!harness->loadRoot()) {
            qWarning().noquote() << harness->error;
            return nullptr;
        }
        return harness;
    }

    // The download button of the track's row on its album page.
    static QQuickItem* rowButton(AppHarness& app, const QString& id)
    {
        // Looked up again on each call, because a page change can replace the row. The result is
        // null until the row exists, which the polling callers wait for.
        QQuickItem* row = app.find(QStringLiteral("track_row_") + id);
        return row ? AppHarness::findIn(row, QStringLiteral("offline-download-button"), true) : nullptr;
    }

    // Every card has parts of the same names, so a part is searched for inside its own card. Null
    // means that either the card or the part is missing; a test uses this to show that a finished
    // card has no action button.
    static QQuickItem* card(AppHarness& app, const QString& id, const QString& part)
    {
        QQuickItem* found = app.find(QStringLiteral("offline-task-") + id);
        return found ? AppHarness::findIn(found, part, true) : nullptr;
    }

private Q_SLOTS:
    // QtTest calls this before each test function. English is set because the row button's names
    // and the message bar are compared with English text, and the fresh stores make each test
    // start signed out.
    void init()
    {
        AppLocalizations::setCurrent(AppLanguage::english);
        m_preferences = InMemorySharedPreferences::create();
        m_secureStorage = std::make_shared<InMemorySecureStorage>();
    }

    void fromTheTrackRowToTheDownloadsPageAndBack()
    {
        // Declared before the application and so destroyed after it. It also outlives the first
        // run below, so the restarted application meets the same server at the same port.
        const auto server = startLowPortStandin();
        QVERIFY(server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));
        const standin::DemoTrack first = server->tracks().at(0);
        // Has to be on the same album as the first track: its row is later looked for while that
        // album's page is still open.
        const standin::DemoTrack second = server->tracks().at(1);
        // The row's button says what it does and to which track: an album
        // can hold two tracks of one title.
        const auto onFirst = [&](const char* says) {
            // For a finished track this gives "Downloaded: title · artist · album". QLatin1String
            // suits only the state's words, which must stay within Latin-1.
            return QLatin1String(says) + QStringLiteral(": ") + first.title + QStringLiteral(" · ") + first.artist
                   + QStringLiteral(" · ") + first.album;
        };
        // Used for the finished card's text and for the speed limit below: a third of the file
        // each second makes the download last about three seconds. The floor holds for small
        // files: 9000 bytes would give 3000 a second and get 4096.
        const qint64 size = server->mediaBytes(first.id).size();
        // Slow enough for the ring to move through several reports.
        server->setMediaBehaviour(first.id, MediaBehaviour{.bytesPerSecond = std::max<qint64>(size / 3, 4096)});
        {
            // The application lives in this inner block, so it is fully gone before the second
            // start opens the same directory and stores.
            auto app = startApplication();
            QVERIFY(app);
            QVERIFY(app->signInThroughLoginPage(QStringLiteral("127.0.0.1:%1").arg(server->port()),
                                                QStringLiteral("alice"), QStringLiteral("pw")));
            // Percent-encoding turns a slash or a space in the album's title into plain path
            // characters, so the title stays one segment of the route.
            app->router()->go(QStringLiteral("/albums/")
                              + QString::fromUtf8(QUrl::toPercentEncoding(first.album)));
            // The row has to exist before the next line calls isEnabled() on its button; the two
            // conditions cannot be swapped.
            QTRY_VERIFY_WITH_TIMEOUT(rowButton(*app, first.id), kRvWait);
            QTRY_VERIFY_WITH_TIMEOUT(rowButton(*app, first.id)->isEnabled(), kRvWait);
            QCOMPARE(AppHarness::accessibleName(rowButton(*app, first.id)), onFirst("Download to this device"));

            app->click(rowButton(*app, first.id));
            QTRY_COMPARE_WITH_TIMEOUT(AppHarness::accessibleName(rowButton(*app, first.id)),
                                      onFirst("Downloading, press to pause"), kRvWait);
            QQuickItem* ring = AppHarness::findIn(rowButton(*app, first.id), QStringLiteral("offline-download-ring"), true);
            QVERIFY(ring);
            // Two samples are needed: the first shows that the ring has started, the second, above
            // the first, that it goes on moving.
            QTRY_VERIFY_WITH_TIMEOUT(ring->property("progress").toDouble() > 0, kRvWait);
            const double early = ring->property("progress").toDouble();
            QTRY_VERIFY_WITH_TIMEOUT(ring->property("progress").toDouble() > early, kRvWait);

            // Paused from the button, resumed from the page.
            app->click(rowButton(*app, first.id));
            QTRY_COMPARE_WITH_TIMEOUT(AppHarness::accessibleName(rowButton(*app, first.id)),
                                      onFirst("Paused, press to resume"), kRvWait);
            // The button's name is what the user sees and the status is what the controller holds;
            // both have to reach paused.
            QTRY_COMPARE_WITH_TIMEOUT(rvTask(*app, first.id)->status(), OfflineDownloadStatus::paused, kRvWait);
            // A resume while the paused run is still ending starts nothing.
            QTRY_COMPARE_WITH_TIMEOUT(app->container.read(offlineDownloadsProvider.notifier())->runningCount(), 0, kRvWait);
            // Lifted only now that the run has ended. At full speed the download could have
            // finished before the pause, and the resumed part no longer needs to be slow.
            server->clearMediaBehaviours();

            app->router()->go(QStringLiteral("/downloads"));
            QTRY_VERIFY_WITH_TIMEOUT(card(*app, first.id, QStringLiteral("offline-task-status")), kRvWait);
            // The card's status is matched by its Chinese prefix, while the row button's names are
            // matched in English, so a change of either wording has to be made here too.
            QVERIFY(rvText(card(*app, first.id, QStringLiteral("offline-task-status"))).startsWith(QStringLiteral("已暂停 · ")));
            // The expected name takes its second half from the card's own details line, so the
            // label and the visible text must agree.
            QCOMPARE(AppHarness::accessibleName(card(*app, first.id, QStringLiteral("offline-task-action"))),
                     QStringLiteral("继续：") + first.title + QStringLiteral(" · ")
                         + rvText(card(*app, first.id, QStringLiteral("offline-task-details"))));
            // The card already exists while the page is still coming in, so the click waits for
            // the transition to end.
            QTRY_VERIFY_WITH_TIMEOUT(!app->pageTransitionRunning(), kRvWait);
            app->click(card(*app, first.id, QStringLiteral("offline-task-action")));
            QTRY_VERIFY_WITH_TIMEOUT(rvText(card(*app, first.id, QStringLiteral("offline-task-status")))
                                         .startsWith(QStringLiteral("已下载 · ")),
                                     kRvWait);
            const QString status = rvText(card(*app, first.id, QStringLiteral("offline-task-status")));
            // For 1572864 bytes and 75900 ms this is "已下载 · 1.5 MB / 1.5 MB · 1:15": %1 fills both
            // sizes, and the integer division drops the 900 ms.
            QCOMPARE(status, QStringLiteral("已下载 · %1 / %1 · %2")
                                 .arg(formatOfflineBytes(size), formatOfflineDuration(first.durationMs / 1000)));
            // Nothing is left to pause or resume, so the action button must be gone and only the
            // delete button remains.
            QVERIFY(!card(*app, first.id, QStringLiteral("offline-task-action")));
            QCOMPARE(AppHarness::accessibleName(card(*app, first.id, QStringLiteral("offline-task-delete"))),
                     QStringLiteral("删除本地文件：") + first.title + QStringLiteral(" · ")
                         + rvText(card(*app, first.id, QStringLiteral("offline-task-details"))));
            QTRY_VERIFY_WITH_TIMEOUT(!rvText(app->find(QStringLiteral("offline-quota-usage"))).startsWith(u"0 B"),
                                     kRvWait);

            // The quota slider moves the quota by one step.
            QQuickItem* slider = app->find(QStringLiteral("offline-quota-slider"));
            QVERIFY(slider && slider->isEnabled());
            // The key click is sent to the window, which passes it to the item with active focus;
            // without this line the slider would not get it.
            slider->forceActiveFocus();
            QTest::keyClick(&app->window, Qt::Key_Right);
            // One step is 268435456 = 256 × 1024 × 1024 bytes, so 256 MiB on top of the default.
            QTRY_COMPARE_WITH_TIMEOUT(app->container.read(offlineDownloadsProvider).value()->quotaBytes,
                                      OfflineDownloadsState::kDefaultQuotaBytes + 268435456, kRvWait);
            // Read once, without polling: the new quota must already be in the preferences when
            // the state shows it.
            QCOMPARE(m_preferences->getInt(OfflineQuotaStore::kKey), OfflineDownloadsState::kDefaultQuotaBytes + 268435456);

            // The tracks page's downloaded section lists it.
            app->router()->go(QStringLiteral("/tracks"));
            QTRY_VERIFY_WITH_TIMEOUT(app->find(QStringLiteral("library_section_downloaded")), kRvWait);
            app->click(app->find(QStringLiteral("library_section_downloaded")));
            QTRY_VERIFY_WITH_TIMEOUT(app->find(QStringLiteral("track_row_") + first.id), kRvWait);

            // Back on the album: the button tells it is done, and a press
            // says so instead of passing without a word.
            app->router()->go(QStringLiteral("/albums/") + QString::fromUtf8(QUrl::toPercentEncoding(first.album)));
            QTRY_VERIFY_WITH_TIMEOUT(rowButton(*app, first.id), kRvWait);
            QTRY_COMPARE_WITH_TIMEOUT(AppHarness::accessibleName(rowButton(*app, first.id)), onFirst("Downloaded"),
                                      kRvWait);
            QTRY_VERIFY_WITH_TIMEOUT(!app->pageTransitionRunning(), kRvWait);
            app->click(rowButton(*app, first.id));
            QTRY_COMPARE_WITH_TIMEOUT(rvText(app->find(QStringLiteral("message-bar-text"))),
                                      QStringLiteral("“%1” is already downloaded").arg(first.title), kRvWait);
            // The press must not have started the download again or removed it.
            QCOMPARE(rvTask(*app, first.id)->status(), OfflineDownloadStatus::completed);

            // A second download left unfinished for the restart.
            server->setMediaBehaviour(second.id, MediaBehaviour{.bytesPerSecond = 4096});
            QTRY_VERIFY_WITH_TIMEOUT(rowButton(*app, second.id), kRvWait);
            app->click(rowButton(*app, second.id));
            // The task is tested before its bytes are read, because it does not exist right after
            // the click. Waiting for the first bytes makes sure that the restart has a partly
            // finished download to list.
            QTRY_VERIFY_WITH_TIMEOUT(rvTask(*app, second.id) && rvTask(*app, second.id)->downloadedBytes() > 0, kRvWait);
            app->click(rowButton(*app, second.id));
            QTRY_COMPARE_WITH_TIMEOUT(rvTask(*app, second.id)->status(), OfflineDownloadStatus::paused, kRvWait);
            // The paused run has to end before the block closes and destroys the application.
            QTRY_COMPARE_WITH_TIMEOUT(app->container.read(offlineDownloadsProvider.notifier())->runningCount(), 0, kRvWait);
        }

        // Started again: one finished and one paused; a tap on the finished
        // card plays it with the server gone.
        auto app = startApplication();
        QVERIFY(app);
        // No sign-in here: the session kept in the shared stores must be enough to reach the first
        // page.
        QTRY_COMPARE_WITH_TIMEOUT(app->location(), QStringLiteral("/discover"), kRvWait);
        app->router()->go(QStringLiteral("/downloads"));
        QTRY_VERIFY_WITH_TIMEOUT(card(*app, second.id, QStringLiteral("offline-task-status")), kRvWait);
        QVERIFY(rvText(card(*app, second.id, QStringLiteral("offline-task-status"))).startsWith(QStringLiteral("已暂停 · ")));
        QVERIFY(rvText(card(*app, first.id, QStringLiteral("offline-task-status"))).startsWith(QStringLiteral("已下载 · ")));
        // Stopped only once the page has listed both cards; from here on the music can come from
        // nowhere but the stored file.
        server->stop();
        app->click(app->find(QStringLiteral("offline-task-") + first.id));
        // A function rather than a value, so that each poll reads the player's state anew.
        const auto state = [&app] { return app->container.read(playerControllerProvider); };
        QTRY_VERIFY_WITH_TIMEOUT(state().currentTrack && state().currentTrack->id == first.id, kRvWait);
        QTRY_VERIFY_WITH_TIMEOUT(state().status == PlaybackStatus::playing, kRvWait);
        // A tap on a card starts playback and must leave the user on the downloads page.
        QCOMPARE(app->location(), QStringLiteral("/downloads"));

        // Deleting removes its files and the usage shrinks.
        const qint64 before = app->container.read(offlineDownloadsProvider).value()->usedBytes;
        QQuickItem* list = app->find(QStringLiteral("offline-downloads-list"));
        QVERIFY(list);
        // A list view creates only the cards near its visible part, so the list goes back to its
        // start before the first track's card is looked for.
        QMetaObject::invokeMethod(list, "positionViewAtBeginning");
        QTRY_VERIFY_WITH_TIMEOUT(card(*app, first.id, QStringLiteral("offline-task-delete")), kRvWait);
        QTRY_VERIFY_WITH_TIMEOUT(!app->pageTransitionRunning(), kRvWait);
        app->click(card(*app, first.id, QStringLiteral("offline-task-delete")));
        QTRY_VERIFY_WITH_TIMEOUT(!app->find(QStringLiteral("offline-task-") + first.id), kRvWait);
        QTRY_VERIFY_WITH_TIMEOUT(app->container.read(offlineDownloadsProvider).value()->usedBytes < before, kRvWait);
    }

    // Signs in to the server and downloads two of its tracks to the end; the
    // ids of the two.
    QStringList storeTwoDownloads(standin::StandinServer& server)
    {
        // This helper stands among the slots, but QtTest runs only slots that take no parameters
        // and return nothing. Its application is destroyed on return, so the caller's next start
        // is a restart. Failure is an empty list, because QVERIFY cannot return from a function
        // with a result; callers check for two ids.
        const QStringList ids{server.tracks().at(0).id, server.tracks().at(1).id};
        auto app = startApplication();
        if (!app || !app->signInThroughLoginPage(QStringLiteral("127.0.0.1:%1").arg(server.port()),
                                                 QStringLiteral("alice"), QStringLiteral("pw")))
            return {};
        const TrackList library = awaitTask(app->container.read(tracksProvider.future()));
        // Waits until the downloads state has loaded before anything is added to it.
        awaitTask(app->container.read(offlineDownloadsProvider.future()));
        for (const Track& track : library.tracks) {
            // Tested by membership, so the order in which the library lists its tracks does not
            // matter.
            if (ids.contains(track.id))
                awaitTask(app->container.read(offlineDownloadsProvider.notifier())->downloadTrack(track));
        }
        // The end of downloadTrack() is not taken as the end of the download; the stored status of
        // both tasks decides.
        const auto stored = [&app, &ids] {
            return std::all_of(ids.cbegin(), ids.cend(), [&app](const QString& id) {
                const std::optional<OfflineDownloadTask> task = rvTask(*app, id);
                return task && task->status() == OfflineDownloadStatus::completed;
            });
        };
        return QTest::qWaitFor(stored, kRvWait) ? ids : QStringList();
    }

    // A download's delete button, focused as Tab leaves it, then the list
    // turned on by the wheel far past it: the button still reads that
    // download, and Return deletes that one. The page handed the card to
    // the downloads scrolled past, button, focus and all, and Return deleted
    // another track's file without a word.
    void aDeleteActsOnTheDownloadItsButtonNamed()
    {
        standin::StandinOptions options;
        // Enough tracks for the 30 downloads below, which make a list far longer than the window.
        options.libraryTracks = 40;
        const auto server = startLowPortStandin(options);
        QVERIFY(server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));
        auto app = startApplication();
        QVERIFY(app);
        QVERIFY(app->signInThroughLoginPage(QStringLiteral("127.0.0.1:%1").arg(server->port()),
                                            QStringLiteral("alice"), QStringLiteral("pw")));
        const TrackList library = awaitTask(app->container.read(tracksProvider.future()));
        QVERIFY(library.tracks.size() >= 30);
        awaitTask(app->container.read(offlineDownloadsProvider.future()));
        QStringList ids;
        for (const Track& track : library.tracks.mid(0, 30)) {
            awaitTask(app->container.read(offlineDownloadsProvider.notifier())->downloadTrack(track));
            ids << track.id;
        }
        const auto finished = [&] {
            return std::all_of(ids.cbegin(), ids.cend(), [&](const QString& id) {
                const std::optional<OfflineDownloadTask> task = rvTask(*app, id);
                return task && task->status() == OfflineDownloadStatus::completed;
            });
        };
        // Thirty downloads get a longer limit than the other waits.
        QVERIFY(QTest::qWaitFor(finished, 60000));

        // A window of a few cards' height.
        app->window.resize(900, 700);
        app->router()->go(QStringLiteral("/downloads"));
        QQuickItem* list = nullptr;
        // The assignment inside the condition looks the list up again on each poll and leaves the
        // pointer set for the lines below. Waiting for the full count keeps the choice of a card
        // from falling on a half-filled list.
        QTRY_VERIFY_WITH_TIMEOUT((list = app->find(QStringLiteral("offline-downloads-list"))) && list->isVisible()
                                     && list->property("count").toInt() == ids.size(),
                                 kRvWait);
        QTRY_VERIFY_WITH_TIMEOUT(!app->pageTransitionRunning(), kRvWait);
        // Layout is finished in the polish step; positions read earlier could still change.
        QVERIFY(QQuickTest::qWaitForPolish(&app->window));
        // The second card in sight (the first is the list's current entry
        // from the start, which the list keeps anyway).
        QList<QQuickItem*> buttons = AppHarness::visibleItemsNamed(list, QStringLiteral("offline-task-delete"));
        // Sorted by height in the scene, because the order in which the items are found need not
        // be their order on screen.
        std::sort(buttons.begin(), buttons.end(), [](QQuickItem* a, QQuickItem* b) {
            return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
        });
        QVERIFY(buttons.size() >= 2);
        QQuickItem* button = buttons.at(1);
        QString chosen;
        // Climbs from the button to its card. "offline-task-" has 13 characters, so mid(13) leaves
        // the id. The button itself, "offline-task-delete", has the same prefix and would give
        // "delete", which the check against ids rejects.
        for (QQuickItem* up = button; up && chosen.isEmpty(); up = up->parentItem()) {
            if (up->objectName().startsWith(QLatin1String("offline-task-")) && ids.contains(up->objectName().mid(13)))
                chosen = up->objectName().mid(13);
        }
        QVERIFY(!chosen.isEmpty());
        button->forceActiveFocus(Qt::TabFocusReason);
        // Kept as text, since the item itself could come to stand for another download while the
        // list scrolls.
        const QString name = AppHarness::accessibleName(button);
        QVERIFY2(name.startsWith(QStringLiteral("删除本地文件：")), qPrintable(name));

        // Over the list's margin beside the cards: not over a card's slider.
        const QPointF middle = list->mapToScene(QPointF(8, list->height() / 2));
        // Turns of the wheel until the list stands at its end, far past the
        // chosen card.
        const auto far = [&] { return list->property("atYEnd").toBool(); };
        // The limit of 200 turns ends the loop if the list does not move; the check of far() after
        // it then fails and tells how far it came.
        for (int click = 0; click < 200 && !far(); ++click) {
            // A wheel notch counts 120, so -360 is three notches, and the negative sign moves
            // toward the end of the list. The position is given both in the window and on the
            // screen.
            QWheelEvent wheel(middle, app->window.mapToGlobal(middle), QPoint(), QPoint(0, -360), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            // Apart in time, as a hand turns it: a flick takes no wheel event of the same moment.
            wheel.setTimestamp(ulong(1000000 + 500 * click));
            QGuiApplication::sendEvent(&app->window, &wheel);
            // Each turn has to come to rest before the next, so that atYEnd is read from a list
            // standing still.
            QVERIFY(QTest::qWaitFor([&] { return !list->property("moving").toBool(); }, kRvWait));
        }
        QVERIFY(QQuickTest::qWaitForPolish(&app->window));
        QVERIFY2(far(), qPrintable(QStringLiteral("the wheel turned the list to %1 only (%2 high)")
                                       .arg(list->property("contentY").toReal())
                                       .arg(list->property("contentHeight").toReal())));
        // Asks the window who has the focus rather than looking at the old button pointer, because
        // the Return key below goes to that item.
        QQuickItem* focused = app->window.activeFocusItem();
        QVERIFY(focused);
        QCOMPARE(AppHarness::accessibleName(focused), name);

        QTest::keyClick(&app->window, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!rvTask(*app, chosen), kRvWait);
        // The chosen task being gone is not enough: every other download must still have its task,
        // which rules out a deletion of the wrong one beside it.
        for (const QString& id : std::as_const(ids)) {
            if (id != chosen)
                QVERIFY2(rvTask(*app, id), qPrintable(id + QStringLiteral(" was deleted too")));
        }
        VELORUNE_VERIFY_NO_QML_WARNINGS(app->guard);
    }

    // The page lists both stored downloads with their usage, and no word of
    // an empty store.
    static void listsTheStoredDownloads(AppHarness& app, const QStringList& ids)
    {
        // A failed check returns only from this helper, though QtTest still marks the running test
        // as failed. The callers therefore call it last.
        for (const QString& id : ids)
            QTRY_VERIFY_WITH_TIMEOUT(card(app, id, QStringLiteral("offline-task-status")), kRvWait);
        QTRY_VERIFY_WITH_TIMEOUT(!rvText(app.find(QStringLiteral("offline-quota-usage"))).startsWith(u"0 B"), kRvWait);
        // The notice may be absent or merely hidden; both count as not shown.
        QVERIFY(!app.find(QStringLiteral("offline-downloads-empty"))
                || !app.find(QStringLiteral("offline-downloads-empty"))->isVisible());
    }

    // A start on a store that holds finished downloads: the downloads page,
    // opened first once the first page shows, lists them with their usage.
    void theFirstOpenListsTheStoredDownloads()
    {
        const auto server = startLowPortStandin();
        QVERIFY(server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));
        // The application that stored the files has ended when this returns, so the start below
        // has to read them back from disk.
        const QStringList ids = storeTwoDownloads(*server);
        QCOMPARE(ids.size(), 2);

        auto app = startApplication();
        QVERIFY(app);
        QTRY_COMPARE_WITH_TIMEOUT(app->location(), QStringLiteral("/discover"), kRvWait);
        app->router()->go(QStringLiteral("/downloads"));
        listsTheStoredDownloads(*app, ids);
    }

    // On a slow disk: the page opened while the store still reads its index
    // waits for it, then lists what it holds.
    void aPageOpenedWhileTheStoreLoadsListsTheStoredDownloads()
    {
        const auto server = startLowPortStandin();
        QVERIFY(server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));
        const QStringList ids = storeTwoDownloads(*server);
        QCOMPARE(ids.size(), 2);

        const auto slowIndex = std::make_shared<RvIndexGate>();
        // The gate is given to this start only; the run that stored the downloads read its index
        // without delay.
        auto app = startApplication(slowIndex);
        QVERIFY(app);
        QTRY_COMPARE_WITH_TIMEOUT(app->location(), QStringLiteral("/discover"), kRvWait);
        app->router()->go(QStringLiteral("/downloads"));
        // Proves that the load is really held up. Without this wait the loading sign could be
        // looked for before the store was asked at all.
        QTRY_VERIFY_WITH_TIMEOUT(slowIndex->waiting > 0, kRvWait);
        // Meanwhile it says it is loading, never that nothing is stored.
        QQuickItem* loading = app->find(QStringLiteral("offline-downloads-loading"));
        QTRY_VERIFY_WITH_TIMEOUT(loading && loading->isVisible(), kRvWait);
        QQuickItem* empty = app->find(QStringLiteral("offline-downloads-empty"));
        QVERIFY(!empty || !empty->isVisible());
        // Opened only after the loading state has been checked, since the page may leave that
        // state as soon as the index is read.
        slowIndex->release();
        listsTheStoredDownloads(*app, ids);
    }

    // Signing in again brings the last track back while the discover page
    // shows: the downloads page then shows the mini player with its buttons
    // beside the title (Play stayed where the hidden bar was first made,
    // over the title).
    void theMiniPlayerAfterSigningInAgain()
    {
        const auto server = startLowPortStandin();
        QVERIFY(server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));
        auto app = startApplication();
        QVERIFY(app);
        const QString address = QStringLiteral("127.0.0.1:%1").arg(server->port());
        QVERIFY(app->signInThroughLoginPage(address, QStringLiteral("alice"), QStringLiteral("pw")));
        const TrackList library = awaitTask(app->container.read(tracksProvider.future()));
        awaitTask(app->container.read(playerControllerProvider.notifier())->setQueue(library.tracks.mid(0, 3), 0));
        // The player must really be playing before the sign-out, so that there is a last track to
        // bring back.
        QTRY_VERIFY_WITH_TIMEOUT(app->container.read(playerControllerProvider).isPlaying(), kRvWait);

        awaitTask(app->auth()->logout());
        QVERIFY(app->signInThroughLoginPage(address, QStringLiteral("alice"), QStringLiteral("pw")));
        // The track is back, loaded, in the bar under the discover page.
        QTRY_VERIFY_WITH_TIMEOUT(app->find(QStringLiteral("player-bar-play")), kRvWait);
        app->router()->push(QStringLiteral("/downloads"));
        QTRY_VERIFY_WITH_TIMEOUT(app->find(QStringLiteral("shell-detail-player-bar")) && !app->pageTransitionRunning(),
                                 kRvWait);
        QVERIFY(QQuickTest::qWaitForPolish(&app->window));

        QQuickItem* bar = app->find(QStringLiteral("shell-detail-player-bar"));
        // Gives an item's rectangle in the bar's coordinates, so two items with different parents
        // can be compared. A missing item gives an empty rectangle, which the isEmpty() check
        // turns into a failure.
        const auto span = [bar](const QString& name) {
            QQuickItem* item = AppHarness::findIn(bar, name, true);
            return item ? item->mapRectToItem(bar, QRectF(0, 0, item->width(), item->height())) : QRectF();
        };
        const QRectF title = span(QStringLiteral("player-bar-title"));
        const QRectF play = span(QStringLiteral("player-bar-play"));
        QVERIFY(!title.isEmpty() && !play.isEmpty());
        // Touching edges are allowed: with a title ending at 300, Play may start at 300 or 308 but
        // not at 290.
        QVERIFY2(play.left() >= title.right(),
                 qPrintable(QStringLiteral("Play at %1, the title up to %2").arg(play.left()).arg(title.right())));
        // Covers the whole window and not just the bar; each overlap found is printed on a line of
        // its own.
        const QStringList covered = textOverControls(app->window);
        QVERIFY2(covered.isEmpty(), qPrintable(covered.join(QLatin1Char('\n'))));
    }

    // With automatic caching on, a played track lands in the playback cache
    // within its limit; with automatic download on, it lands on the
    // downloads page.
    void playedTracksAreCachedOrDownloaded()
    {
        const auto server = startLowPortStandin();
        QVERIFY(server->addUser(QStringLiteral("alice"), QStringLiteral("pw")));
        const standin::DemoTrack first = server->tracks().at(2);
        const standin::DemoTrack second = server->tracks().at(3);
        auto app = startApplication();
        QVERIFY(app);
        QVERIFY(app->signInThroughLoginPage(QStringLiteral("127.0.0.1:%1").arg(server->port()), QStringLiteral("alice"),
                                            QStringLiteral("pw")));
        ProviderContainer& container = app->container;
        // Automatic downloading is not switched on yet, which is why the first track must fill the
        // cache and still have no download task.
        awaitTask(container.read(autoCachePlaybackProvider.notifier())->setEnabled(true));
        awaitTask(container.read(playerControllerProvider.notifier())->setQueueTrackIds({first.id}, first.id, {}));
        // The future is read again on each poll, because the cache fills only after playback has
        // been asked for.
        QTRY_VERIFY_WITH_TIMEOUT(awaitTask(container.read(playbackCacheProvider.future())).usedBytes > 0, kRvWait);
        // One snapshot, so that the usage and the quota compared below belong to the same state.
        const PlaybackCacheState cached = awaitTask(container.read(playbackCacheProvider.future()));
        QVERIFY(cached.usedBytes <= cached.quotaBytes);
        QVERIFY(!container.read(offlineDownloadTaskProvider(first.id)).has_value());

        // Caching stays on; the second track has to reach the downloads page all the same, without
        // its download button being pressed.
        awaitTask(container.read(autoDownloadPlaybackProvider.notifier())->setEnabled(true));
        awaitTask(container.read(playerControllerProvider.notifier())->setQueueTrackIds({second.id}, second.id, {}));
        app->router()->go(QStringLiteral("/downloads"));
        QTRY_VERIFY_WITH_TIMEOUT(card(*app, second.id, QStringLiteral("offline-task-status")), kRvWait);
        QTRY_VERIFY_WITH_TIMEOUT(rvText(card(*app, second.id, QStringLiteral("offline-task-status")))
                                     .startsWith(QStringLiteral("已下载 · ")),
                                 kRvWait);
    }
};

// Registers both classes for the test run. The .moc include at the end is needed because classes
// with Q_OBJECT are defined in this .cpp and not in a header.
VELORUNE_TEST_CLASS(OfflineDownloadsFormatTest)
VELORUNE_TEST_CLASS(OfflineDownloadsRootViewTest)

#include "offline_downloads_root_view_test.moc"
