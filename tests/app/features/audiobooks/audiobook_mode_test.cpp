// Whether audiobook mode is offered: the previous answer holds while the
// server is asked again, so the mode does not flip at every return to the
// foreground.

#include "core/async/shared_outcome.h"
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
    bool answer = true;
    int asked = 0;
    std::optional<SharedOutcome<void>> hold;
};

} // namespace

class AudiobookModeAvailabilityTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void thePreviousAnswerHoldsWhileAskedAgain()
    {
        const auto server = std::make_shared<ModeServer>();
        ProviderContainer container({audiobookAvailabilityProvider.overrideWith([server](Ref&) -> QCoro::Task<bool> {
            ++server->asked;
            if (server->hold) {
                const SharedOutcome<void> gate = *server->hold;
                auto waiting = gate.wait();
                co_await waiting;
            }
            co_return server->answer;
        })});
        QList<bool> seen;
        const ProviderSubscription watching = container.listen(
            audiobookModeAvailableProvider, [&seen](const bool*, const bool& available) { seen.append(available); },
            ListenOptions{.fireImmediately = true});
        QTRY_VERIFY(container.read(audiobookModeAvailableProvider));

        server->hold = SharedOutcome<void>();
        container.invalidate(audiobookAvailabilityProvider); // as on the return to the foreground
        QTRY_COMPARE(server->asked, 2);
        QVERIFY(container.read(audiobookModeAvailableProvider)); // still offered meanwhile
        server->answer = false;
        SharedOutcome<void> gate = *server->hold;
        gate.setValue();
        QTRY_VERIFY(!container.read(audiobookModeAvailableProvider));
        // Never "not offered" between the first answer and the last.
        const QList<bool> afterFirst = seen.mid(seen.indexOf(true));
        QCOMPARE(afterFirst.count(false), 1);
        QCOMPARE(afterFirst.last(), false);
    }
};

VELORUNE_TEST_CLASS(AudiobookModeAvailabilityTest)
#include "audiobook_mode_test.moc"
