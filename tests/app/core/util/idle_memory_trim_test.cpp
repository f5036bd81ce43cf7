// The idle trim: a burst of requests trims once, after the quiet time.

#include "core/util/idle_memory_trim.h"
#include "support/test_registry.h"

#include <QElapsedTimer>
#include <QTest>

using namespace velorune;
using namespace std::chrono_literals;

class IdleMemoryTrimTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aBurstOfRequestsTrimsOnceAfterTheQuietTime()
    {
        int trims = 0;
        QElapsedTimer sinceLastRequest;
        qint64 quiet = -1;
        IdleMemoryTrim trim(50ms, [&] {
            ++trims;
            quiet = sinceLastRequest.elapsed();
        });
        QVERIFY(!trim.pending());
        for (int i = 0; i < 3; ++i)
            trim.request();
        sinceLastRequest.start();
        QVERIFY(trim.pending());
        QTRY_VERIFY_WITH_TIMEOUT(!trim.pending(), 5000);
        QCOMPARE(trims, 1);
        // A coarse timer may fire up to 5 % early; a burst's requests must not
        // each have trimmed.
        QVERIFY2(quiet >= 47, qPrintable(QString::number(quiet)));

        trim.request();
        QTRY_VERIFY_WITH_TIMEOUT(!trim.pending(), 5000);
        QCOMPARE(trims, 2);
    }
};

#include "idle_memory_trim_test.moc"
VELORUNE_TEST_CLASS(IdleMemoryTrimTest)
