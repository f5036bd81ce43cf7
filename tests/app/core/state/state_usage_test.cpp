// The way feature code uses the container: a notifier for a setting, an API
// provider overridden with a fake, an auto-dispose async notifier with an
// operation, and a view-model bridging it to QML properties.

#include "core/state/state.h"
#include "support/test_registry.h"

#include <QSignalSpy>
#include <QTest>

using namespace velorune;

namespace {

// Plays through a paged track list the way a feature would use it. TracksPageModel watches an
// async controller, the controller watches the selected library and fetches pages from an API
// provider, and the test overrides that provider with a fake. Results travel back as controller
// state, which the model copies and announces with tracksChanged. The fake answers without
// suspending, so the tests can check the outcome directly after each call.
struct TrackPageRequest {
    int limit = 100;
    int offset = 0;
    QString libraryId;
};

struct TrackPage {
    QStringList ids;
    int total = 0;
};

class TracksApi {
public:
    virtual ~TracksApi() = default;
    virtual QCoro::Task<TrackPage> fetchTracksPage(TrackPageRequest request) = 0;
};

class FakeTracksApi final : public TracksApi {
public:
    // There is no co_await in the body, and a QCoro task starts running at once, so the page is
    // ready when the call returns.
    QCoro::Task<TrackPage> fetchTracksPage(TrackPageRequest request) override
    {
        requests.append(request);
        TrackPage page;
        // The end is capped at total, so the last page may be short: offset 200 with limit 100 and
        // total 250 yields the 50 ids from 200 to 249. An offset at or past the total yields none.
        for (int i = request.offset; i < std::min(request.offset + request.limit, total); ++i)
            page.ids << request.libraryId + QLatin1Char(':') + QString::number(i);
        page.total = total;
        co_return page;
    }

    QList<TrackPageRequest> requests;
    int total = 250;
};

class CurrentLibraryController : public Notifier<QString> {
public:
    QString build() override { return QStringLiteral("all"); }
    // Blank input falls back to "all", and other ids are trimmed, so " jazz " is stored as "jazz".
    void select(const QString& id) { setState(id.trimmed().isEmpty() ? QStringLiteral("all") : id.trimmed()); }
};

inline const auto currentLibraryIdProvider =
    NotifierProvider<CurrentLibraryController>("currentLibraryIdProvider");

// The real one needs a server; tests always override it.
inline const auto tracksApiProvider =
    Provider<std::shared_ptr<TracksApi>>("tracksApiProvider", [](Ref&) -> std::shared_ptr<TracksApi> {
        throw StateError(QStringLiteral("No tracks API configured."));
    });

struct PaginatedTracksState {
    QStringList tracks;
    int total = 0;
    QString libraryId;
    bool isLoadingMore = false;
    bool operator==(const PaginatedTracksState&) const = default;

    static PaginatedTracksState firstPage(const TrackPage& page, const QString& libraryId)
    {
        return {page.ids, page.total, libraryId, false};
    }
};

class PaginatedTracksController : public AsyncNotifier<PaginatedTracksState> {
public:
    QCoro::Task<PaginatedTracksState> build() override
    {
        const auto libraryId = ref().watch(currentLibraryIdProvider); // rebuilt when it changes
        // Read rather than watched, so replacing the API does not rebuild the list. When the
        // provider throws, the exception leaves this coroutine and ends up as the error state.
        auto api = ref().read(tracksApiProvider);
        // The request is a named local: g++ 12 destroys an aggregate
        // temporary inside a co_await expression twice.
        const TrackPageRequest request{.limit = 100, .offset = 0, .libraryId = libraryId};
        const auto page = co_await api->fetchTracksPage(request);
        co_return PaginatedTracksState::firstPage(page, libraryId);
    }

    // Appends the next page to the current state. Setting isLoadingMore before the request is sent
    // makes a second call return early while one is under way.
    QCoro::Task<void> loadMore()
    {
        const auto current = state().value();
        // Returns without a request when there is no value yet, when a page is already being
        // fetched, or when the loaded count has reached the total.
        if (!current || current->isLoadingMore || current->tracks.size() >= current->total)
            co_return;
        const int operation = ++m_operation;
        // Both this and the operation number are kept as locals, so they can be compared after the
        // await.
        const auto alive = liveness();
        auto next = *current;
        next.isLoadingMore = true;
        setData(next);
        const auto api = ref().read(tracksApiProvider);
        // The number of tracks already loaded is the next offset: with 100 loaded, ids 100 to 199
        // are requested.
        const TrackPageRequest request{
            .limit = 100, .offset = int(current->tracks.size()), .libraryId = current->libraryId};
        const auto page = co_await api->fetchTracksPage(request);
        // The order matters: m_operation belongs to the controller, so it may be looked at only
        // after alive has confirmed that the controller still exists.
        if (!alive || operation != m_operation)
            co_return; // disposed or overtaken meanwhile
        next.tracks += page.ids;
        next.total = page.total;
        next.isLoadingMore = false;
        setData(next);
    }

private:
    int m_operation = 0;
};

inline const auto paginatedTracksProvider =
    AsyncNotifierProvider<PaginatedTracksController>::autoDispose("paginatedTracksProvider");

class TracksPageModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int trackCount READ trackCount NOTIFY tracksChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY tracksChanged)

public:
    explicit TracksPageModel(ProviderContainer& container, QObject* parent = nullptr)
        : QObject(parent)
        , m_ref(container, this)
    {
        // watch() returns the current value, which fills m_state without a signal. The callback
        // handles later changes and stores the value before emitting, so slots read the new state.
        m_state = m_ref.watch(paginatedTracksProvider, [this](const AsyncValue<PaginatedTracksState>& next) {
            m_state = next;
            emit tracksChanged();
        });
    }

    int trackCount() const { return m_state.value() ? int(m_state.value()->tracks.size()) : 0; }
    bool loading() const { return m_state.isLoading() && !m_state.isRefreshing(); }

    // The returned task is dropped. The outcome reaches the model through the watch set up in the
    // constructor.
    Q_INVOKABLE void loadMore() { m_ref.read(paginatedTracksProvider.notifier())->loadMore(); }

signals:
    void tracksChanged();

private:
    ViewModelRef m_ref;
    AsyncValue<PaginatedTracksState> m_state;
};

} // namespace

class StateUsageTest : public QObject {
    Q_OBJECT

private slots:
    void pagedListThroughAViewModel()
    {
        const auto api = std::make_shared<FakeTracksApi>();
        // The provider's type is a pointer to the base class, hence the conversion. The test keeps
        // its own pointer to the fake to inspect the recorded requests.
        ProviderContainer container({overrideWithValue(tracksApiProvider, std::shared_ptr<TracksApi>(api))});

        auto* model = new TracksPageModel(container);
        QCOMPARE(model->trackCount(), 100);
        QSignalSpy changed(model, &TracksPageModel::tracksChanged);

        model->loadMore();
        QCOMPARE(model->trackCount(), 200);
        QCOMPARE(api->requests.last().offset, 100);
        QCOMPARE(changed.count(), 2); // loading more, then the page

        // Another library rebuilds the list on the same controller.
        const auto controller = container.read(paginatedTracksProvider.notifier());
        container.read(currentLibraryIdProvider.notifier())->select(QStringLiteral(" jazz "));
        // The rebuild starts again from offset 0, so the 200 loaded tracks shrink to a first page
        // of 100.
        QCOMPARE(model->trackCount(), 100);
        QCOMPARE(api->requests.last().libraryId, QStringLiteral("jazz"));
        QCOMPARE(container.read(paginatedTracksProvider.notifier()), controller);

        // Elsewhere, after the library changed on the server.
        const auto before = api->requests.size();
        container.invalidate(paginatedTracksProvider);
        // The model is listening, so invalidate() rebuilds without waiting for a read and sends
        // exactly one request.
        QCOMPARE(api->requests.size(), before + 1);

        delete model;
        QTRY_VERIFY(!container.exists(paginatedTracksProvider));
        QVERIFY(container.exists(currentLibraryIdProvider));
    }

    void missingOverrideIsAnErrorState()
    {
        ProviderContainer container;
        TracksPageModel model(container);
        // The read itself does not throw: the exception from the API provider is carried inside
        // the AsyncValue with its message intact.
        const auto state = container.read(paginatedTracksProvider);
        QVERIFY(state.hasError());
        QCOMPARE(state.errorMessage(), QStringLiteral("No tracks API configured."));
    }
};

#include "state_usage_test.moc"
VELORUNE_TEST_CLASS(StateUsageTest)
