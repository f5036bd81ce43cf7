// The audiobook player follows the outputs as the music player does: an
// output switched on while a chapter plays takes the chapter and the local
// engine goes silent; commands, seeks inside the chapter and the stop at
// disposal reach the output that follows. Real player (libmpv, null output)
// against the stand-in's audiobooks; the coordinators record.

#include "output_devices_fixture.h"
#include "features/audiobooks/application/audiobook_player_controller.h"
#include "features/audiobooks/data/audiobook_api.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using namespace velorune::testing;
using namespace std::chrono_literals;

namespace {

constexpr int kBookWait = 15000;

// The shared track's three chapters start 0, 3 and 6 s into "abt-shared".
const QString kBook = QStringLiteral("ab-shared");
const QString kSharedTrack = QStringLiteral("abt-shared");

} // namespace

class AudiobookOutputTest : public QObject {
    Q_OBJECT

    std::unique_ptr<PlayingAccount> account;

    ProviderContainer& container() { return account->container(); }
    std::shared_ptr<AudiobookPlayerController> books() { return container().read(audiobookPlayerProvider.notifier()); }
    AudiobookPlaybackState bookState() { return container().read(audiobookPlayerProvider); }

    // alice signed in, chapter `index` of the shared-track book playing
    // (`output` following from before the opening, when one is named).
    bool playChapter(int index, const QString& output = {})
    {
        account = std::make_unique<PlayingAccount>(PlayingAccountOptions{.standin = {.audiobooks = true}});
        if (!account->signIn())
            return false;
        if (!output.isEmpty())
            awaitTask(setAutoPush(container(), output, true));
        const AudiobookDetail detail = awaitTask(container().read(audiobookApiProvider)->book(kBook));
        awaitTask(books()->open(detail, index));
        if (QTest::qWaitFor([&] { return bookState().isPlaying && !bookState().isLoading; }, kBookWait))
            return true;
        qWarning().noquote() << "the chapter does not play:" << bookState().error.value_or(QString())
                             << bookState().isPlaying << bookState().isLoading << bookState().chapterIndex;
        return false;
    }

private Q_SLOTS:
    void cleanup() { account.reset(); }

    void aSpeakerSwitchedOnTakesThePlayingChapter()
    {
        QVERIFY(playChapter(1));
        account->log->clear();
        awaitTask(setAutoPush(container(), QStringLiteral("local"), true));
        awaitTask(setAutoPush(container(), QStringLiteral("xiaoai"), true));
        // The speaker takes over: the other two are switched off, the
        // chapter goes to the speaker, the local engine is silent.
        QTRY_VERIFY_WITH_TIMEOUT(!isAutoPushOn(container(), QStringLiteral("local")), kBookWait);
        QVERIFY(!isAutoPushOn(container(), QStringLiteral("airplay")));
        QTRY_VERIFY_WITH_TIMEOUT(account->log->contains(QStringLiteral("xiaoai push ") + kSharedTrack), kBookWait);
        QVERIFY(books()->isExternalOutputActive());
        QVERIFY(bookState().isPlaying);

        account->log->clear();
        awaitTask(setAutoPush(container(), QStringLiteral("xiaoai"), false));
        QTRY_VERIFY_WITH_TIMEOUT(account->log->contains(QStringLiteral("xiaoai control stop force")), kBookWait);
        QVERIFY(!books()->isExternalOutputActive());
    }

    void commandsAndSeeksReachTheFollowingOutput_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("pushLine");
        QTest::addColumn<QString>("seekLine");
        // 1.2 s into the third chapter, which starts 6 s into its track:
        // the output gets the place inside the chapter (AirPlay's receiver,
        // started where the chapter starts, is sent the place in the file
        // by the cast controller).
        QTest::newRow("local output") << "local" << "local push abt-shared" << "local seek 1.2";
        QTest::newRow("AirPlay") << "airplay" << "airplay push abt-shared from 6000" << "airplay seek 1200";
    }
    void commandsAndSeeksReachTheFollowingOutput()
    {
        QFETCH(QString, output);
        QFETCH(QString, pushLine);
        QFETCH(QString, seekLine);
        QVERIFY(playChapter(2, output));
        // The opening handed the chapter over.
        QTRY_VERIFY2_WITH_TIMEOUT(account->log->contains(pushLine), qPrintable(account->log->join(u',')), kBookWait);
        account->log->clear();

        awaitTask(books()->pause());
        QVERIFY(account->log->contains(output + QStringLiteral(" control pause")));
        // The same chapter again: "play", not the chapter once more.
        awaitTask(books()->play());
        QVERIFY2(account->log->contains(output + QStringLiteral(" control play")), qPrintable(account->log->join(u',')));
        QVERIFY(!account->log->contains(pushLine));

        awaitTask(books()->seekChapter(1200ms));
        QVERIFY2(account->log->contains(seekLine), qPrintable(account->log->join(u',')));

        // The player goes (here: made anew): the output is stopped.
        account->log->clear();
        container().invalidate(audiobookPlayerProvider);
        container().read(audiobookPlayerProvider);
        QVERIFY2(account->log->contains(output + QStringLiteral(" control stop")), qPrintable(account->log->join(u',')));
        QVERIFY(!bookState().detail);
    }
};

VELORUNE_TEST_CLASS(AudiobookOutputTest)
#include "audiobook_output_test.moc"
