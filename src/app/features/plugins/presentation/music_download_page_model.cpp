/*
 * Runs the download page's server requests as detached coroutines and publishes what they bring
 * through three list models and the change signals. Attaching loads sources and jobs; a search
 * fills the hits, and a chosen hit then passes through download, qualityLabels and enqueue by its
 * row number. Queueing, cancelling and removing each end in a refresh, which is how the job list
 * learns of them. A coroutine takes a liveness token before it first suspends and tests it before
 * touching the model again. Refresh and search share one error text, while job actions report
 * failure by a transient message.
 */
#include "features/plugins/presentation/music_download_page_model.h"

#include "core/async/detached.h"
#include "core/widgets/outside_image.h"
#include "core/state/ref.h"

#include <QCoro/QCoroTask>

namespace velorune {

// The role names are plain strings that QML delegates bind to, so a renamed role fails only at run
// time. Getters such as detail and statusLine compute their value from the row instead of storing
// it.
MusicDownloadPageModel::MusicDownloadPageModel(QObject* parent)
    : ViewModel(parent)
    , m_providers({{"providerId", [](const MusicDownloadProvider& p) { return QVariant(p.id); }},
                   {"displayName", [](const MusicDownloadProvider& p) { return QVariant(p.displayName); }}},
                  this)
    , m_results({{"title", [](const MusicDownloadTrack& t) { return QVariant(t.title); }},
                 {"detail", [](const MusicDownloadTrack& t) { return QVariant(t.detailLine()); }},
                 {"coverSource", [](const MusicDownloadTrack& t) { return QVariant(OutsideImage::sourceFor(t.coverUrl)); }},
                 {"qualityCount", [](const MusicDownloadTrack& t) { return QVariant(int(t.qualities.size())); }}},
                this)
    , m_jobs({{"jobId", [](const MusicDownloadJob& j) { return QVariant(j.id); }},
              {"title", [](const MusicDownloadJob& j) { return QVariant(j.title); }},
              {"statusLine", [](const MusicDownloadJob& j) { return QVariant(j.statusLine()); }},
              {"active", [](const MusicDownloadJob& j) { return QVariant(j.isActive()); }}},
             this)
{
}

MusicDownloadPageModel::~MusicDownloadPageModel() = default;

void MusicDownloadPageModel::onAttached()
{
    refresh();
}

void MusicDownloadPageModel::setQuery(const QString& query)
{
    // Writing back the same text emits nothing, which keeps a two-way binding with the input field
    // from looping.
    if (query == m_query)
        return;
    m_query = query;
    Q_EMIT queryChanged();
}

QStringList MusicDownloadPageModel::sourceLabels() const
{
    // The fixed first entry shifts every provider by one, the offset that sourceIndex and
    // chooseSource both rely on.
    QStringList labels{QStringLiteral("全部已启用来源")};
    for (const MusicDownloadProvider& provider : m_providers.rows())
        labels.append(provider.displayName);
    return labels;
}

int MusicDownloadPageModel::sourceIndex() const
{
    if (!m_providerId)
        return 0;
    for (int row = 0; row < m_providers.size(); ++row) {
        if (m_providers.at(row).id == *m_providerId)
            return row + 1;
    }
    // A chosen provider that is no longer listed shows as the first entry.
    return 0;
}

void MusicDownloadPageModel::chooseSource(int index)
{
    // The upper bound is inclusive because of the extra first entry: with 3 providers, 0 to 3 are
    // valid and 3 picks row 2.
    if (index < 0 || index > m_providers.size())
        return;
    // The id is kept rather than the row, so the choice still fits after a refresh reorders the
    // providers.
    m_providerId = index == 0 ? std::nullopt : std::optional(m_providers.at(index - 1).id);
    Q_EMIT changed();
}

void MusicDownloadPageModel::refresh()
{
    if (isAttached())
        runDetached(refreshTask(), QStringLiteral("music download refresh"));
}

QCoro::Task<void> MusicDownloadPageModel::refreshTask()
{
    // Taken while the model surely exists; after a suspension the members may be used only if it
    // still holds.
    const LivenessToken alive = liveness();
    m_loading = true;
    Q_EMIT changed();
    const std::shared_ptr<MusicDownloadApi> api = ref().read(musicDownloadApiProvider);
    // Both requests run at once; the first failure is the one kept.
    auto providersTask = api->providers();
    // Started before the first await, so the jobs request does not wait for the providers to
    // arrive.
    auto jobsTask = api->jobs();
    std::exception_ptr failure;
    QList<MusicDownloadProvider> providers;
    QList<MusicDownloadJob> jobs;
    try {
        providers = co_await providersTask;
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        jobs = co_await jobsTask;
    } catch (...) {
        // Keeps the providers' failure when both requests fail, as only one text can be shown.
        if (!failure)
            failure = std::current_exception();
    }
    // One check is enough for both awaits, since nothing but locals is touched between them.
    if (!alive)
        co_return;
    // Either failure discards both answers: if the providers arrive but the jobs fail, both lists
    // keep their earlier rows beside the error.
    if (failure) {
        m_errorText = musicDownloadErrorText(failure);
    } else {
        if (providers != m_providers.rows())
            m_providers.replace(providers);
        m_jobs.replace(jobs);
        m_errorText.clear();
    }
    m_loading = false;
    Q_EMIT changed();
}

void MusicDownloadPageModel::search()
{
    // The guard against a second search sits here and not in searchTask, so a direct caller of the
    // task has to avoid overlap itself.
    if (isAttached() && !m_searching && !m_query.trimmed().isEmpty())
        runDetached(searchTask(), QStringLiteral("music download search"));
}

QCoro::Task<void> MusicDownloadPageModel::searchTask()
{
    // A copy of the trimmed text, so typing during the search does not alter the running request.
    // A query of spaces alone ends here without a signal.
    const QString query = m_query.trimmed();
    if (query.isEmpty())
        co_return;
    const LivenessToken alive = liveness();
    m_searching = true;
    Q_EMIT changed();
    try {
        auto searching = ref().read(musicDownloadApiProvider)->search(query, m_providerId);
        QList<MusicDownloadTrack> results = co_await searching;
        if (!alive)
            co_return;
        m_results.replace(std::move(results));
        m_errorText.clear();
    } catch (...) {
        if (!alive)
            co_return;
        // The earlier hits stay in place beside the error text.
        m_errorText = musicDownloadErrorText(std::current_exception());
    }
    m_searching = false;
    Q_EMIT changed();
}

// Queues nothing itself: it only has the page offer the qualities, and the page's choice comes
// back through enqueue.
void MusicDownloadPageModel::download(int row)
{
    if (row < 0 || row >= m_results.size())
        return;
    if (m_results.at(row).qualities.isEmpty()) {
        Q_EMIT message(QStringLiteral("该歌曲没有可用音质。"));
        return;
    }
    Q_EMIT qualitiesOffered(row);
}

QStringList MusicDownloadPageModel::qualityLabels(int row) const
{
    QStringList labels;
    if (row < 0 || row >= m_results.size())
        return labels;
    for (const MusicDownloadQuality& quality : m_results.at(row).qualities)
        labels.append(quality.label);
    return labels;
}

void MusicDownloadPageModel::enqueue(int row, int qualityIndex)
{
    if (!isAttached() || row < 0 || row >= m_results.size())
        return;
    const MusicDownloadTrack& track = m_results.at(row);
    if (qualityIndex < 0 || qualityIndex >= track.qualities.size())
        return;
    // The task takes track and quality by value, as a search finishing meanwhile may replace the
    // row that the reference points into.
    runDetached(enqueueTask(track, track.qualities.at(qualityIndex)), QStringLiteral("music download enqueue"));
}

QCoro::Task<void> MusicDownloadPageModel::enqueueTask(MusicDownloadTrack track, MusicDownloadQuality quality)
{
    const LivenessToken alive = liveness();
    try {
        auto queuing = ref().read(musicDownloadApiProvider)->enqueue(std::move(track), std::move(quality));
        co_await queuing;
        if (!alive)
            co_return;
        Q_EMIT message(QStringLiteral("已加入下载队列。"));
    } catch (...) {
        if (alive)
            Q_EMIT message(musicDownloadErrorText(std::current_exception()));
        // A failed enqueue skips the refresh and leaves the page's error text alone.
        co_return;
    }
    auto refreshing = refreshTask();
    co_await refreshing;
}

void MusicDownloadPageModel::cancelJob(const QString& jobId)
{
    if (isAttached())
        runDetached(jobActionTask(jobId, true), QStringLiteral("music download cancel"));
}

void MusicDownloadPageModel::removeJob(const QString& jobId)
{
    if (isAttached())
        runDetached(jobActionTask(jobId, false), QStringLiteral("music download remove"));
}

// The id is a by-value parameter because the coroutine outlives the call that passed the
// reference.
QCoro::Task<void> MusicDownloadPageModel::jobActionTask(QString jobId, bool cancel)
{
    const LivenessToken alive = liveness();
    try {
        const std::shared_ptr<MusicDownloadApi> api = ref().read(musicDownloadApiProvider);
        // Only the chosen branch is evaluated, so a single request is sent.
        auto acting = cancel ? api->cancel(jobId) : api->remove(jobId);
        co_await acting;
    } catch (...) {
        if (alive)
            Q_EMIT message(musicDownloadErrorText(std::current_exception()));
        co_return;
    }
    if (!alive)
        co_return;
    auto refreshing = refreshTask();
    co_await refreshing;
}

} // namespace velorune
