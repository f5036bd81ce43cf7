/*
 * Searches for audiobooks through download plugins, lets the user pick chapters of a result,
 * queues them and shows the download jobs. The page holds plugins, results and jobs; its chapter
 * picker borrows the page's API, liveness token and message signal. download() settles on a plugin
 * and opens the picker, which loads the chapters, and submit() queues the ticked ones, closes the
 * picker and refreshes the page. Searches and picker runs carry a generation number, checked after
 * their awaits, so that an overtaken answer is dropped.
 */
#include "features/audiobooks/presentation/audiobook_download_page_model.h"

#include "core/async/detached.h"
#include "core/network/http_failure_text.h"
#include "core/widgets/outside_image.h"
#include "core/state/ref.h"

#include <algorithm>
#include <cmath>

namespace velorune {

QString audiobookDownloadBookLine(const AudiobookDownloadBook& book)
{
    // Missing parts are left out before joining, so no separator stands alone: author "A", no
    // narrator and 12 chapters give "作者: A · 12 章".
    QStringList parts;
    if (!book.author.isEmpty())
        parts.append(QStringLiteral("作者: ") + book.author);
    if (!book.narrator.isEmpty())
        parts.append(QStringLiteral("演播: ") + book.narrator);
    if (book.chapterCount > 0)
        parts.append(QString::number(book.chapterCount) + QStringLiteral(" 章"));
    if (!book.source.isEmpty())
        parts.append(book.source);
    return parts.join(QStringLiteral(" · "));
}

QString audiobookDownloadJobLine(const AudiobookDownloadJob& job)
{
    // An error message takes the place of the progress.
    if (!job.errorMessage.isEmpty())
        return job.status + QStringLiteral(" · ") + job.errorMessage;
    // Without a known total there is nothing to divide by, so the status stands alone.
    if (job.totalBytes < 1)
        return job.status;
    // Rounded to a whole number: 1 of 3 bytes is 33.3 and reads 33%.
    const double percent = double(job.progressBytes) * 100.0 / double(job.totalBytes);
    return job.status + QStringLiteral(" · ") + QString::number(std::llround(percent)) + u'%';
}

QString audiobookDownloadChapterLabel(const AudiobookDownloadChapter& chapter)
{
    if (!chapter.title.isEmpty())
        return chapter.title;
    // The index counts from 0, so index 4 without a title reads "第 5 章".
    return QStringLiteral("第 ") + QString::number(chapter.chapterIndex + 1) + QStringLiteral(" 章");
}

QString audiobookDownloadChapterLength(const AudiobookDownloadChapter& chapter)
{
    // Less than a second counts as unknown and leaves the length blank.
    if (chapter.durationSeconds < 1)
        return {};
    return QString::number(chapter.durationSeconds / 60) + QStringLiteral(" 分钟");
}

// The user's choice comes first, then the plugin named in the book's own payload, then the first
// in the list. With nothing chosen, a payload naming "p2" gives "p2" even if the list begins with
// "p1". None is returned only when all three are missing.
std::optional<QString> audiobookDownloadPluginFor(const AudiobookDownloadBook& book,
                                                  const std::optional<QString>& chosen,
                                                  const QList<AudiobookDownloadProvider>& plugins)
{
    if (chosen)
        return chosen;
    const QString named = book.payloadTexts().value(QStringLiteral("provider_plugin_id"));
    if (!named.isEmpty())
        return named;
    if (!plugins.isEmpty())
        return plugins.first().id;
    return std::nullopt;
}

// Chapter picker -------------------------------------------------------------

AudiobookChapterPickerModel::AudiobookChapterPickerModel(AudiobookDownloadPageModel& page)
    : QObject(&page)
    , m_page(page)
    , m_chapters({{"chapterId", [](const AudiobookPickerChapter& c) { return QVariant(c.chapter.id); }},
                  {"label", [](const AudiobookPickerChapter& c) { return QVariant(audiobookDownloadChapterLabel(c.chapter)); }},
                  {"length", [](const AudiobookPickerChapter& c) { return QVariant(audiobookDownloadChapterLength(c.chapter)); }},
                  {"selected", [](const AudiobookPickerChapter& c) { return QVariant(c.selected); }}},
                 this)
{
}

int AudiobookChapterPickerModel::selectedCount() const
{
    // Counted from the rows each time, so there is no separate count to keep in step.
    return int(std::count_if(m_chapters.rows().begin(), m_chapters.rows().end(),
                             [](const AudiobookPickerChapter& c) { return c.selected; }));
}

bool AudiobookChapterPickerModel::allSelected() const
{
    // An empty list must be ruled out, or 0 of 0 would count as all selected.
    return !m_chapters.isEmpty() && selectedCount() == m_chapters.size();
}

void AudiobookChapterPickerModel::open(AudiobookDownloadBook book, QString pluginId)
{
    // Makes the answers of an earlier opening stale, so they can't fill this one.
    ++m_generation;
    m_book = std::move(book);
    m_pluginId = std::move(pluginId);
    m_chapters.replace({});
    // Stands until loadTask() finds a quality offered by the first chapter.
    m_quality = QStringLiteral("standard");
    m_errorText.clear();
    m_shown = true;
    m_loading = true;
    m_submitting = false;
    // Sent before the loading starts, so the picker appears empty and loading at once.
    Q_EMIT changed();
    runDetached(loadTask(m_generation), QStringLiteral("audiobook download chapters"));
}

void AudiobookChapterPickerModel::close()
{
    if (!m_shown)
        return;
    // A load or submit still running isn't aborted here; its answer is ignored when it comes. The
    // loading and submitting flags may stay set, and open() resets them.
    ++m_generation;
    m_shown = false;
    Q_EMIT changed();
}

QCoro::Task<void> AudiobookChapterPickerModel::loadTask(int generation)
{
    const LivenessToken alive = m_page.liveness();
    try {
        auto loading = m_page.api()->chapters(m_book.id, m_pluginId, m_book.source);
        QList<AudiobookDownloadChapter> chapters = co_await loading;
        // The token is tested first: the generation belongs to this object, which goes with the
        // page.
        if (!alive || !current(generation))
            co_return;
        // The first quality of the first chapter is used for the whole order. It must be read
        // before the loop below moves the chapters away.
        if (!chapters.isEmpty() && !chapters.first().qualities.isEmpty())
            m_quality = chapters.first().qualities.first();
        QList<AudiobookPickerChapter> rows;
        rows.reserve(chapters.size());
        // Each chapter starts out selected.
        for (AudiobookDownloadChapter& chapter : chapters)
            rows.append({std::move(chapter), true});
        m_chapters.replace(std::move(rows));
        m_errorText.clear();
    } catch (...) {
        if (!alive || !current(generation))
            co_return;
        // The picker stays open with the empty list that open() left, and shows this text.
        m_errorText = QStringLiteral("获取章节失败: ") + httpFailureBodyText(std::current_exception());
    }
    m_loading = false;
    Q_EMIT changed();
}

void AudiobookChapterPickerModel::toggle(int row)
{
    if (row < 0 || row >= m_chapters.size())
        return;
    // Changed on a copy and written back through set(), so that the list model takes part in the
    // change.
    AudiobookPickerChapter chapter = m_chapters.at(row);
    chapter.selected = !chapter.selected;
    m_chapters.set(row, std::move(chapter));
    Q_EMIT changed();
}

void AudiobookChapterPickerModel::toggleAll()
{
    // Decided once, before the loop changes the answer. With 2 of 3 selected all become selected;
    // the next call then clears all three.
    const bool select = !allSelected();
    for (int row = 0; row < m_chapters.size(); ++row) {
        if (m_chapters.at(row).selected != select) {
            AudiobookPickerChapter chapter = m_chapters.at(row);
            chapter.selected = select;
            m_chapters.set(row, std::move(chapter));
        }
    }
    Q_EMIT changed();
}

void AudiobookChapterPickerModel::submit()
{
    // submitTask() sets the submitting flag before its first await, so a second press while one
    // runs stops here.
    if (!m_shown || m_submitting || selectedCount() == 0)
        return;
    runDetached(submitTask(m_generation), QStringLiteral("audiobook download enqueue"));
}

QCoro::Task<void> AudiobookChapterPickerModel::submitTask(int generation)
{
    // Copied before the wait, so ticks changed later don't alter what is ordered.
    QList<AudiobookDownloadChapter> chosen;
    for (const AudiobookPickerChapter& chapter : m_chapters.rows()) {
        if (chapter.selected)
            chosen.append(chapter.chapter);
    }
    if (chosen.isEmpty() || !current(generation))
        co_return;
    const LivenessToken alive = m_page.liveness();
    m_submitting = true;
    Q_EMIT changed();
    try {
        auto queuing = m_page.api()->enqueue(m_book, std::move(chosen), m_pluginId, m_quality);
        co_await queuing;
        // An overtaken run leaves the submitting flag alone, since it may by now belong to a newer
        // opening.
        if (!alive || !current(generation))
            co_return;
        // Reset before close(), whose signal then announces both changes. close() also raises the
        // generation, so it has to come after the check above.
        m_submitting = false;
        close();
        m_page.refresh();
        Q_EMIT m_page.message(QStringLiteral("已成功加入下载队列"));
        co_return;
    } catch (...) {
        if (!alive || !current(generation))
            co_return;
        // The picker stays open with its selection, so the user can submit again.
        Q_EMIT m_page.message(QStringLiteral("加入下载失败: ") + httpFailureBodyText(std::current_exception()));
    }
    m_submitting = false;
    Q_EMIT changed();
}

// Page -----------------------------------------------------------------------

AudiobookDownloadPageModel::AudiobookDownloadPageModel(QObject* parent)
    : ViewModel(parent)
    , m_results({{"title", [](const AudiobookDownloadBook& b) { return QVariant(b.title); }},
                 {"detail", [](const AudiobookDownloadBook& b) { return QVariant(audiobookDownloadBookLine(b)); }},
                 {"coverSource", [](const AudiobookDownloadBook& b) { return QVariant(OutsideImage::sourceFor(b.coverUrl)); }}},
                this)
    , m_jobs({{"jobId", [](const AudiobookDownloadJob& j) { return QVariant(j.id); }},
              {"title", [](const AudiobookDownloadJob& j) { return QVariant(j.title); }},
              {"statusLine", [](const AudiobookDownloadJob& j) { return QVariant(audiobookDownloadJobLine(j)); }},
              {"active", [](const AudiobookDownloadJob& j) { return QVariant(j.isRunning()); }}},
             this)
    , m_picker(*this)
{
}

AudiobookDownloadPageModel::~AudiobookDownloadPageModel() = default;

std::shared_ptr<AudiobookDownloadApi> AudiobookDownloadPageModel::api() const
{
    return ref().read(audiobookDownloadApiProvider);
}

void AudiobookDownloadPageModel::onAttached()
{
    refresh();
}

void AudiobookDownloadPageModel::setQuery(const QString& query)
{
    if (query == m_query)
        return;
    // Only stored; search() is what sends it.
    m_query = query;
    Q_EMIT queryChanged();
}

QStringList AudiobookDownloadPageModel::pluginLabels() const
{
    // Entry 0 stands for all sources, so the plugin at row 0 of m_plugins has label 1.
    QStringList labels{QStringLiteral("全部已启用音源")};
    for (const AudiobookDownloadProvider& plugin : m_plugins)
        labels.append(plugin.name);
    return labels;
}

int AudiobookDownloadPageModel::pluginIndex() const
{
    if (!m_pluginId)
        return 0;
    for (int row = 0; row < m_plugins.size(); ++row) {
        if (m_plugins.at(row).id == *m_pluginId)
            return row + 1;
    }
    return 0;
}

void AudiobookDownloadPageModel::choosePlugin(int index)
{
    // The index may equal the number of plugins because of that extra entry: with 3 plugins, 0 to
    // 3 are valid.
    if (index < 0 || index > m_plugins.size())
        return;
    // Kept by id, not by position, so a refresh that reorders the plugins doesn't change the
    // choice.
    m_pluginId = index == 0 ? std::nullopt : std::optional(m_plugins.at(index - 1).id);
    Q_EMIT changed();
}

void AudiobookDownloadPageModel::refresh()
{
    if (isAttached())
        runDetached(refreshTask(), QStringLiteral("audiobook download refresh"));
}

QCoro::Task<void> AudiobookDownloadPageModel::refreshTask()
{
    const LivenessToken alive = liveness();
    m_loading = true;
    Q_EMIT changed();
    const std::shared_ptr<AudiobookDownloadApi> client = api();
    // Both at once; the first failure is the one kept.
    auto pluginsTask = client->providers();
    // Started before either is awaited, so the two requests overlap.
    auto jobsTask = client->jobs();
    std::exception_ptr failure;
    QList<AudiobookDownloadProvider> plugins;
    QList<AudiobookDownloadJob> jobs;
    try {
        plugins = co_await pluginsTask;
    } catch (...) {
        failure = std::current_exception();
    }
    // In a try of its own, so the jobs are awaited even after the plugins failed. If both fail,
    // the plugins' failure is kept, whichever came first in time.
    try {
        jobs = co_await jobsTask;
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    // One check is enough for both awaits, as only locals are written between them.
    if (!alive)
        co_return;
    if (failure) {
        // If either request fails, neither list is replaced: the old plugins and jobs stay, even
        // when the other half arrived.
        m_errorText = httpFailureBodyText(failure);
    } else {
        m_plugins = std::move(plugins);
        m_jobs.replace(std::move(jobs));
        // The error text is shared with searching, so a successful refresh also clears a search's
        // error.
        m_errorText.clear();
    }
    m_loading = false;
    Q_EMIT changed();
}

void AudiobookDownloadPageModel::search()
{
    if (isAttached() && !m_query.trimmed().isEmpty())
        runDetached(searchTask(), QStringLiteral("audiobook download search"));
}

QCoro::Task<void> AudiobookDownloadPageModel::searchTask()
{
    // Copied, as the user may go on typing while the search runs.
    const QString query = m_query.trimmed();
    if (query.isEmpty())
        co_return;
    const LivenessToken alive = liveness();
    // The latest search owns the searching flag, the results and the error; an older one returns
    // without touching them.
    const int generation = ++m_searchGeneration;
    m_searching = true;
    Q_EMIT changed();
    try {
        auto searching = api()->search(query, m_pluginId);
        QList<AudiobookDownloadBook> results = co_await searching;
        // An older, slower search never overwrites a newer one.
        if (!alive || generation != m_searchGeneration)
            co_return;
        m_results.replace(std::move(results));
        m_errorText.clear();
    } catch (...) {
        if (!alive || generation != m_searchGeneration)
            co_return;
        // The results of the previous search stay in the list beside the error.
        m_errorText = httpFailureBodyText(std::current_exception());
    }
    m_searching = false;
    Q_EMIT changed();
}

void AudiobookDownloadPageModel::download(int row)
{
    if (row < 0 || row >= m_results.size())
        return;
    const std::optional<QString> plugin = audiobookDownloadPluginFor(m_results.at(row), m_pluginId, m_plugins);
    if (!plugin) {
        Q_EMIT message(QStringLiteral("未检测到可用的下载插件"));
        return;
    }
    // The picker takes its own copy of the book, so a new search replacing the results doesn't
    // affect it.
    m_picker.open(m_results.at(row), *plugin);
}

void AudiobookDownloadPageModel::cancelJob(const QString& jobId)
{
    if (isAttached())
        runDetached(jobActionTask(jobId, true), QStringLiteral("audiobook download cancel"));
}

void AudiobookDownloadPageModel::removeJob(const QString& jobId)
{
    if (isAttached())
        runDetached(jobActionTask(jobId, false), QStringLiteral("audiobook download remove"));
}

// The id is taken by value because the caller's string may be gone once this has suspended.
QCoro::Task<void> AudiobookDownloadPageModel::jobActionTask(QString jobId, bool cancel)
{
    const LivenessToken alive = liveness();
    try {
        const std::shared_ptr<AudiobookDownloadApi> client = api();
        auto acting = cancel ? client->cancel(jobId) : client->remove(jobId);
        co_await acting;
    } catch (...) {
        if (alive)
            Q_EMIT message(httpFailureBodyText(std::current_exception()));
        // After a failed action the jobs aren't reloaded.
        co_return;
    }
    if (!alive)
        co_return;
    // The job list isn't edited here; the change shows through the reload.
    auto refreshing = refreshTask();
    co_await refreshing;
    // The page may have gone during the reload too. refreshTask() clears the error text on
    // success, so text left here is reported as a message.
    if (alive && !m_errorText.isEmpty())
        Q_EMIT message(m_errorText);
}

} // namespace velorune
