// Whether audiobook mode is offered (the preference, a signed-in account and
// the server's status answer) and the mode in force; the previous answer
// holds while the server is asked again, so the mode does not flip at every
// return to the foreground.

#include "audiobook_player_fixture.h"
#include "core/async/shared_outcome.h"
#include "features/audiobooks/application/audiobook_account.h"
#include "features/preferences/application/player_preferences_providers.h"
#include "core/state/provider_container.h"
#include "features/audiobooks/application/audiobook_mode.h"
#include "support/await_task.h"
#include "support/test_registry.h"

#include <QTest>

using namespace velorune;
using namespace velorune::testing;

namespace {

// The server's answers, each held until released.
struct ModeServer {
    // Read at the end of a run, after the gate, so a change made while a run is held decides what
    // that run returns.
    bool answer = true;
    // Counted before the gate, so a test can tell that a run has started while it is still held.
    int asked = 0;
    // When set, a run waits on it; when empty, a run answers at once.
    std::optional<SharedOutcome<void>> hold;
};

} // namespace

// The first test runs the real availability provider over a scripted API and checks the chain down
// to the mode in force. The second replaces that provider, leaving only how its last answer is
// held while it runs again.
class AudiobookModeAvailabilityTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row after the first changes one condition. The preference and the account are checked
    // before the server, so with either missing no status call is made; the other refusals come
    // from the answer itself.
    void availabilityAndMode_data()
    {
        QTest::addColumn<bool>("preference");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("available");
        QTest::addColumn<int>("mode"); // in force while audiobooks are the stored mode
        // The modes travel through the table as plain ints and are compared as such at the end.
        const int music = int(PlayerMode::music);
        const int books = int(PlayerMode::audiobook);
        QTest::newRow("offered") << true << true << "offered" << true << true << books;
        QTest::newRow("preference off") << false << true << "offered" << false << false << music;
        QTest::newRow("signed out") << true << false << "offered" << false << false << music;
        QTest::newRow("not enabled on the server") << true << true << "not enabled" << true << false << music;
        QTest::newRow("not available on the server") << true << true << "not available" << true << false << music;
        QTest::newRow("status failed") << true << true << "failure" << true << false << music;
    }
    void availabilityAndMode()
    {
        QFETCH(bool, preference);
        QFETCH(bool, signedIn);
        QFETCH(QString, answer);
        QFETCH(bool, asked);
        QFETCH(bool, available);
        QFETCH(int, mode);
        const auto api = std::make_shared<ScriptedAudiobookApi>();
        // Each answer name switches off or breaks one thing; "offered" matches none of them and
        // leaves the status good.
        api->statusEnabled = answer != QLatin1String("not enabled");
        api->statusAvailable = answer != QLatin1String("not available");
        api->failStatus = answer == QLatin1String("failure");
        // The stored mode is audiobook in every row, so a result of music can come only from
        // audiobooks not being available.
        ProviderContainer container({
            audiobookModeEnabledProvider.overrideWithValue(preference),
            audiobookAccountProvider.overrideWithValue(signedIn ? QStringLiteral("http://127.0.0.1:9\nalice")
                                                                : QString()),
            audiobookApiProvider.overrideWithValue(std::shared_ptr<AudiobookApi>(api)),
            playerModeProvider.overrideWithValue(PlayerMode::audiobook),
        });
        // Awaited first, so that the plain reads below see the settled answer and not the state
        // before it.
        QCOMPARE(awaitTask(container.read(audiobookAvailabilityProvider.future())), available);
        QCOMPARE(api->statusCalls > 0, asked);
        QCOMPARE(container.read(audiobookModeAvailableProvider), available);
        QCOMPARE(int(container.read(effectivePlayerModeProvider)), mode);
    }

    void thePreviousAnswerHoldsWhileAskedAgain()
    {
        const auto server = std::make_shared<ModeServer>();
        ProviderContainer container({audiobookAvailabilityProvider.overrideWith([server](Ref&) -> QCoro::Task<bool> {
            ++server->asked;
            if (server->hold) {
                // The run keeps its own copy of the gate, so it does not depend on the hold member
                // while it is suspended.
                const SharedOutcome<void> gate = *server->hold;
                auto waiting = gate.wait();
                co_await waiting;
            }
            co_return server->answer;
        })});
        QList<bool> seen;
        // Notes each value the listener is given, starting with the current one, which may be "not
        // offered" before the first answer. The subscription has to live to the end of the test.
        const ProviderSubscription watching = container.listen(
            audiobookModeAvailableProvider, [&seen](const bool*, const bool& available) { seen.append(available); },
            ListenOptions{.fireImmediately = true});
        QTRY_VERIFY(container.read(audiobookModeAvailableProvider));

        // Set before the invalidation, or the new run would answer at once and there would be no
        // time in between to look at.
        server->hold = SharedOutcome<void>();
        container.invalidate(audiobookAvailabilityProvider); // as on the return to the foreground
        // The first run and the repeated one. From here the second is under way and cannot finish
        // until the gate opens.
        QTRY_COMPARE(server->asked, 2);
        QVERIFY(container.read(audiobookModeAvailableProvider)); // still offered meanwhile
        server->answer = false;
        // Copies share one outcome: setting the value on this one releases the run waiting on its
        // own copy.
        SharedOutcome<void> gate = *server->hold;
        gate.setValue();
        QTRY_VERIFY(!container.read(audiobookModeAvailableProvider));
        // Never "not offered" between the first answer and the last.
        const QList<bool> afterFirst = seen.mid(seen.indexOf(true));
        // If {false, true, false} was seen, the part from the first true on is {true, false}: one
        // change to "not offered", and it comes last.
        QCOMPARE(afterFirst.count(false), 1);
        QCOMPARE(afterFirst.last(), false);
    }
};

VELORUNE_TEST_CLASS(AudiobookModeAvailabilityTest)
#include "audiobook_mode_test.moc"
