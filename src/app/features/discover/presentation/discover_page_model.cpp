/*
 * Feeds the discover page from two watched providers, one for recommendations and one for the
 * year's report. Attaching starts both watches; each state they deliver is copied into members or
 * list models. When recommendations fail, a detached coroutine fetches library tracks and
 * resolve() runs again to fill the empty rails. The list models are filled on both paths through
 * resolve(), except the ranking, which depends on the report alone. User actions do nothing until
 * the model is attached.
 */
#include "features/discover/presentation/discover_page_model.h"

#include "core/async/detached.h"
#include "core/routing/app_router.h"
#include "core/routing/router_provider.h"
#include "core/state/state.h"
#include "features/discover/application/discovery_providers.h"
#include "features/reports/data/listening_report_api.h"
#include "features/tracks/application/server_base_url.h"
#include "features/tracks/application/current_library_controller.h"
#include "features/tracks/data/tracks_api.h"

#include <QDate>

namespace velorune {

DiscoverPageModel::DiscoverPageModel(QObject* parent)
    : ViewModel(parent)
    , m_forYou(this)
    , m_daily(this)
    , m_recent(this)
    , m_recentlyAdded(this)
    , m_more(this)
    , m_ranking(this)
    , m_actions(this)
{
}

DiscoverPageModel::~DiscoverPageModel() = default;

void DiscoverPageModel::onAttached()
{
    m_actions.attach(container());
    m_serverBaseUrl = followServerBaseUrl(ref(), [this](const QString& base) {
        // Emits only on a real change; the first value is announced once below.
        if (base != m_serverBaseUrl) {
            m_serverBaseUrl = base;
            Q_EMIT serverBaseUrlChanged();
        }
    });
    Q_EMIT serverBaseUrlChanged();
    m_year = QDate::currentDate().year();
    // watch returns the current state, shown at once, and the callback brings the later ones, so
    // both go through the same method.
    showReport(ref().watch(listeningReportProvider(m_year),
                           [this](const AsyncValue<ListeningReport>& next) { showReport(next); }));
    showDiscovery(
        ref().watch(discoveryProvider, [this](const AsyncValue<DiscoveryData>& next) { showDiscovery(next); }));
}

void DiscoverPageModel::showDiscovery(const AsyncValue<DiscoveryData>& value)
{
    m_loading = value.isLoading();
    // An error carried along while loading does not count as a failure, so a refresh takes the
    // library picks out of the rails until the new answer is in.
    const bool failed = !m_loading && value.hasError();
    // Any value the state still carries is shown, also while loading; without one, the sections
    // become empty.
    m_data = value.value() ? *value.value() : DiscoveryData{};
    // m_hasError still holds the outcome of the previous state here, so a failure reported twice
    // in a row starts one fetch, not two.
    if (failed && !m_hasError) {
        // A new failure: library picks for the empty rails.
        m_fallbackLoaded = false;
        runDetached(loadFallback(++m_fallbackGeneration), QStringLiteral("discover library picks"));
    }
    m_hasError = failed;
    resolve();
}

QCoro::Task<void> DiscoverPageModel::loadFallback(int generation)
{
    const LivenessToken alive = liveness();
    // Read, not watched: switching the library later does not reload picks already fetched.
    const QString libraryId = ref().read(currentLibraryIdProvider);
    const std::shared_ptr<TracksApi> api = ref().read(tracksApiProvider);
    TrackPageRequest request;
    request.limit = fallbackTracks;
    request.libraryId = libraryId;
    auto task = api->fetchTracksPage(request);
    // If the fetch throws, nothing below runs: m_fallbackLoaded stays false and the empty rails
    // stay empty.
    const TracksPageResult page = co_await task;
    // The model may have gone or moved on during the wait. `alive` comes first because the other
    // tests read members. If failure 1 is followed by a refresh and failure 2, the page fetched
    // for 1 no longer matches the generation and is dropped.
    if (!alive || generation != m_fallbackGeneration || !m_hasError)
        co_return;
    m_fallback = page.list.tracks.mid(0, fallbackTracks);
    m_fallbackLoaded = true;
    resolve();
}

void DiscoverPageModel::showReport(const AsyncValue<ListeningReport>& value)
{
    const ListeningReport* report = value.value();
    QList<Track> ranking;
    // Unlike the rails, the ranking is emptied while loading or after an error, even if the state
    // still carries an older report.
    if (report && !value.isLoading() && !value.hasError()) {
        for (const RankedTrack& ranked : report->topTracks.mid(0, rankingRows))
            ranking.append(ranked.track);
    }
    m_ranking.showList(ranking, QStringLiteral("ranking"));
}

void DiscoverPageModel::resolve()
{
    // Rebuilt from m_data each time, so picks from an earlier failure never linger in m_resolved.
    m_resolved = ResolvedRecommendations::from(m_data, m_hasError && m_fallbackLoaded ? m_fallback : QList<Track>());
    m_forYou.showList(m_resolved.forYou, QStringLiteral("forYou"));
    m_daily.showList(m_resolved.daily, QStringLiteral("daily"));
    m_recent.showList(m_resolved.recent, QStringLiteral("recent"));
    m_recentlyAdded.showList(m_resolved.recentlyAdded, QStringLiteral("recentlyAdded"));
    m_more.showList(m_resolved.more, QStringLiteral("more"));
    // Emitted last, because showFallbackNotice reads the m_resolved set above.
    Q_EMIT changed();
}

TrackListModel* DiscoverPageModel::listNamed(const QString& name)
{
    if (name == QLatin1String("forYou"))
        return &m_forYou;
    if (name == QLatin1String("daily"))
        return &m_daily;
    if (name == QLatin1String("recent"))
        return &m_recent;
    if (name == QLatin1String("recentlyAdded"))
        return &m_recentlyAdded;
    if (name == QLatin1String("more"))
        return &m_more;
    if (name == QLatin1String("ranking"))
        return &m_ranking;
    return nullptr;
}

void DiscoverPageModel::play(const QString& list, int row)
{
    TrackListModel* model = listNamed(list);
    // An unknown list name gives a null model; the row is checked because the list may have
    // changed since the page drew it.
    if (!isAttached() || !model || row < 0 || row >= model->size())
        return;
    m_actions.run(QStringLiteral("playNow"), model->at(row));
}

void DiscoverPageModel::playDaily()
{
    if (!isAttached() || m_daily.isEmpty())
        return;
    // These are the rows on show, so they can be library picks while discovery fails.
    m_actions.playTracks(m_daily.rows(), 0);
}

void DiscoverPageModel::refresh()
{
    if (!isAttached())
        return;
    const int year = QDate::currentDate().year();
    // Nothing is awaited here; the new states reach showDiscovery through the watch set in
    // onAttached.
    ref().invalidate(discoveryProvider);
    ref().invalidate(listeningReportProvider(year));
}

void DiscoverPageModel::openSearch(const QString& text)
{
    openLocation(discoverSearchLocation(text));
}

void DiscoverPageModel::openLocation(const QString& location)
{
    if (!isAttached())
        return;
    if (const std::shared_ptr<AppRouter> router = container().read(routerProvider))
        router->go(location);
}

} // namespace velorune
