// The bridge between QObject view-models and the container.

#include "core/state/state.h"
#include "support/test_registry.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace velorune;

namespace {

// Checks how a ViewModelRef ties container subscriptions to the life of a QObject. Setting
// countProvider rebuilds labelProvider, whose new text reaches CounterModel through its watch
// callback and goes out as labelChanged. The tests then destroy the model, the owner or the
// container in different orders and check that callbacks stop and late calls throw.
const auto countProvider = StateProvider<int>("count", [](Ref&) { return 0; });
// Global because the provider using it is global too, so init() has to reset it before each test.
int gLabelDisposals = 0;
const auto labelProvider = Provider<QString>::autoDispose("label", [](Ref& ref) {
    ref.onDispose([] { ++gLabelDisposals; });
    return QStringLiteral("count %1").arg(ref.watch(countProvider));
});

// A view-model the way pages write them: properties fed by watched providers.
class CounterModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString label READ label NOTIFY labelChanged)

public:
    CounterModel(ProviderContainer& container, QObject* parent = nullptr)
        : QObject(parent)
        , m_ref(container, this)
    {
        m_label = m_ref.watch(labelProvider, [this](const QString& next) {
            m_label = next;
            emit labelChanged();
        });
        // This callback form takes no value. It runs for changes and not for the initial state, so
        // one setState() leaves the count at 1.
        m_ref.watch(countProvider, [this] { ++countChanges; });
    }

    QString label() const { return m_label; }
    ViewModelRef& ref() { return m_ref; }
    int countChanges = 0;

signals:
    void labelChanged();

private:
    ViewModelRef m_ref;
    QString m_label;
};

} // namespace

class ViewModelRefTest : public QObject {
    Q_OBJECT

private slots:
    void init() { gLabelDisposals = 0; }

    void watchFeedsPropertiesAndReleasesWithTheObject()
    {
        ProviderContainer container;
        auto* model = new CounterModel(container);
        QCOMPARE(model->label(), QStringLiteral("count 0"));
        QSignalSpy changed(model, &CounterModel::labelChanged);

        container.read(countProvider.notifier())->setState(3);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(model->label(), QStringLiteral("count 3"));
        QCOMPARE(model->countChanges, 1);

        const auto alive = model->ref().liveness();
        QVERIFY(alive);
        delete model;
        QVERIFY(!alive);
        // Its auto-dispose provider lost its last listener and goes (one
        // disposal callback ran earlier, for the rebuild).
        QTRY_VERIFY(!container.exists(labelProvider));
        // One disposal for the rebuild when the count became 3, and one when the element itself
        // went.
        QCOMPARE(gLabelDisposals, 2);
        container.read(countProvider.notifier())->setState(4); // nobody left to call
    }

    void ownerDestructionReleasesARefItDoesNotContain()
    {
        ProviderContainer container;
        auto* owner = new QObject;
        ViewModelRef ref(container, owner);
        int calls = 0;
        ref.watch(countProvider, [&] { ++calls; });
        // The ref is a separate local here, so it has to learn of the owner's destruction rather
        // than being destroyed along with it.
        delete owner;
        QVERIFY(ref.isReleased());
        container.read(countProvider.notifier())->setState(1);
        QCOMPARE(calls, 0);
        QVERIFY_THROWS_EXCEPTION(StateError, ref.watch(countProvider, [] {}));
    }

    void listenGivesPreviousAndNext()
    {
        ProviderContainer container;
        ViewModelRef ref(container);
        QList<QPair<int, int>> changes;
        // Dereferencing previous relies on the callback running for changes only, when an earlier
        // value exists. The single recorded pair {0, 2} confirms there was no call for the initial
        // state.
        ref.listen(countProvider, [&](const int* previous, const int& next) { changes.append({*previous, next}); });
        container.read(countProvider.notifier())->setState(2);
        QCOMPARE(changes, (QList<QPair<int, int>>{{0, 2}}));
        QCOMPARE(ref.read(countProvider), 2);
    }

    void containerMayGoFirst()
    {
        // Held by pointer so that the container can be destroyed while the model on the stack is
        // still alive.
        auto container = std::make_unique<ProviderContainer>();
        CounterModel model(*container);
        container.reset();
        QVERIFY_THROWS_EXCEPTION(StateError, model.ref().read(countProvider));
        // Destroying the model afterwards is harmless.
    }
};

#include "view_model_ref_test.moc"
VELORUNE_TEST_CLASS(ViewModelRefTest)
