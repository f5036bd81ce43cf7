/*
 * Keeps the state of a batch scraping page: it turns two cached lists, books and plug-ins, into
 * list models, searches a plug-in book by book, and sends the chosen matches to the server one at
 * a time. Ticks, found matches and choices are held by book id beside the list models, so they
 * outlast a reload of the books, and the candidate rows are rebuilt from them after each change.
 * Searching and applying are coroutines that share one busy flag; search() and apply() check it,
 * the tasks themselves do not. Both tasks test a liveness token before they touch members again
 * after a suspension.
 */
#include "features/audiobooks/presentation/audiobook_scrape_page_model.h"

#include "core/async/detached.h"
#include "core/network/http_failure_text.h"
#include "core/state/ref.h"
#include "features/audiobooks/application/audiobook_caches.h"
#include "features/audiobooks/data/audiobook_api.h"
#include "features/audiobooks/presentation/audiobook_book_views.h"

#include <cmath>

namespace velorune {

QString audiobookScrapeMatchTitle(const AudiobookSearchMatch& match)
{
    // Confidence is treated as a fraction: 0.876 becomes 87.6 and shows as 88%.
    return match.title + QStringLiteral(" · ") + QString::number(std::llround(match.confidence * 100)) + u'%';
}

QString audiobookScrapeMatchDetail(const AudiobookSearchMatch& match)
{
    // Joining a list of the parts present keeps stray separators out: author A, no narrator and
    // reasons x and y give "A · x、y", and no parts at all give an empty string.
    QStringList parts;
    if (!match.author.isEmpty())
        parts.append(match.author);
    if (!match.narrator.isEmpty())
        parts.append(match.narrator);
    if (!match.reasons.isEmpty())
        parts.append(match.reasons.join(QStringLiteral("、")));
    return parts.join(QStringLiteral(" · "));
}

AudiobookScrapePageModel::AudiobookScrapePageModel(QObject* parent)
    : ViewModel(parent)
    , m_books({{"bookId", [](const AudiobookScrapeBookRow& r) { return QVariant(r.bookId); }},
               {"title", [](const AudiobookScrapeBookRow& r) { return QVariant(r.title); }},
               {"author", [](const AudiobookScrapeBookRow& r) { return QVariant(r.author); }},
               {"selected", [](const AudiobookScrapeBookRow& r) { return QVariant(r.selected); }}},
              this)
    , m_candidates({{"bookId", [](const AudiobookScrapeCandidateRow& r) { return QVariant(r.bookId); }},
                    {"candidate", [](const AudiobookScrapeCandidateRow& r) { return QVariant(r.candidate); }},
                    {"title", [](const AudiobookScrapeCandidateRow& r) { return QVariant(r.title); }},
                    {"detail", [](const AudiobookScrapeCandidateRow& r) { return QVariant(r.detail); }},
                    {"chosen", [](const AudiobookScrapeCandidateRow& r) { return QVariant(r.chosen); }}},
                   this)
{
}

AudiobookScrapePageModel::~AudiobookScrapePageModel() = default;

void AudiobookScrapePageModel::onAttached()
{
    // Both callbacks ignore the value they are handed, because the flags depend on the two lists
    // together; update() reads both afresh. The direct call at the end shows what the cache holds
    // already.
    ref().watch(audiobookBooksProvider, [this](const AsyncValue<QList<AudiobookSummary>>&) { update(); });
    ref().watch(audiobookProvidersProvider, [this](const AsyncValue<QList<AudiobookProvider>>&) { update(); });
    update();
}

void AudiobookScrapePageModel::update()
{
    const AsyncValue<QList<AudiobookSummary>> books = ref().read(audiobookBooksProvider);
    const AsyncValue<QList<AudiobookProvider>> plugins = ref().read(audiobookProvidersProvider);
    const QList<AudiobookSummary>* bookList = audiobookCacheValue(books);
    const QList<AudiobookProvider>* pluginList = audiobookCacheValue(plugins);
    // The books first, then the plug-ins: a list that failed shows only
    // its reload button.
    m_booksFailed = !bookList && books.hasError() && !books.isLoading();
    // A failure counts only while there is no list to show and no load is running, so an earlier
    // list stays on the page when its reload fails.
    const bool pluginsFailed = !pluginList && plugins.hasError() && !plugins.isLoading();
    // A plug-in failure matters only once the books are there; until then the page counts as
    // loading. m_booksFailed is kept apart because retry() uses it to pick the list to reload.
    m_failed = m_booksFailed || (bookList && pluginsFailed);
    m_loading = !m_failed && (!bookList || !pluginList);

    // update() also runs for plug-in changes, so an equal book list is skipped and its rows are
    // left untouched. New rows get their ticks back from m_selected by id.
    if (bookList && *bookList != m_bookList) {
        m_bookList = *bookList;
        QList<AudiobookScrapeBookRow> rows;
        rows.reserve(m_bookList.size());
        for (const AudiobookSummary& summary : m_bookList)
            rows.append({summary.book.id, audiobookShownTitle(summary.book), summary.book.author,
                         m_selected.contains(summary.book.id)});
        m_books.replace(std::move(rows));
        rebuildCandidates();
    }
    if (pluginList) {
        // Only enabled plug-ins are kept, and the indexes used by pluginLabels(), pluginIndex()
        // and choosePlugin() count within this filtered list.
        m_plugins.clear();
        for (const AudiobookProvider& plugin : *pluginList) {
            if (plugin.enabled)
                m_plugins.append(plugin);
        }
        // The first plug-in is a default for when nothing is chosen yet; a later reload does not
        // override an existing choice.
        if (!m_pluginId && !m_plugins.isEmpty())
            m_pluginId = m_plugins.first().id;
    }
    Q_EMIT changed();
}

QStringList AudiobookScrapePageModel::pluginLabels() const
{
    QStringList labels;
    for (const AudiobookProvider& plugin : m_plugins)
        labels.append(plugin.displayName);
    return labels;
}

// Gives -1 when nothing is chosen or when the chosen id is not among the enabled plug-ins.
int AudiobookScrapePageModel::pluginIndex() const
{
    for (int i = 0; i < m_plugins.size(); ++i) {
        if (m_pluginId && m_plugins.at(i).id == *m_pluginId)
            return i;
    }
    return -1;
}

QString AudiobookScrapePageModel::pluginAt(int index) const
{
    return index >= 0 && index < m_plugins.size() ? m_plugins.at(index).id : QString();
}

void AudiobookScrapePageModel::choosePlugin(int index)
{
    if (index < 0 || index >= m_plugins.size())
        return;
    m_pluginId = m_plugins.at(index).id;
    Q_EMIT changed();
}

bool AudiobookScrapePageModel::canSearch() const
{
    return !m_busy && !m_selected.isEmpty() && m_pluginId.has_value();
}

void AudiobookScrapePageModel::toggleBook(int row)
{
    if (row < 0 || row >= m_books.size())
        return;
    // The tick lives in two places that must change together: the row's flag is what the view
    // shows, m_selected is what searching, applying and the candidate rows go by.
    AudiobookScrapeBookRow book = m_books.at(row);
    book.selected = !book.selected;
    if (book.selected)
        m_selected.insert(book.bookId);
    else
        m_selected.remove(book.bookId);
    m_books.set(row, std::move(book));
    rebuildCandidates();
    Q_EMIT changed();
}

void AudiobookScrapePageModel::choose(const QString& bookId, int candidate)
{
    // A book with no results yields an empty list here, so the bounds check refuses every index
    // for it, as it does a heading row's -1.
    const QList<AudiobookSearchMatch> found = m_found.value(bookId);
    if (candidate < 0 || candidate >= found.size())
        return;
    // The id enters the order once, so picking another candidate for the same book keeps its place
    // in the apply order.
    if (!m_chosen.contains(bookId))
        m_chosenOrder.append(bookId);
    m_chosen.insert(bookId, found.at(candidate));
    m_chosenIndex.insert(bookId, candidate);
    rebuildCandidates();
    Q_EMIT changed();
}

void AudiobookScrapePageModel::rebuildCandidates()
{
    // Rows follow the book list's order. Two ticked books with two matches and none give four
    // rows, with candidate numbers -1, 0, 1 and -1.
    QList<AudiobookScrapeCandidateRow> rows;
    for (const AudiobookSummary& summary : m_bookList) {
        const QString& id = summary.book.id;
        if (!m_selected.contains(id))
            continue;
        rows.append({id, -1, audiobookShownTitle(summary.book), {}, false});
        const QList<AudiobookSearchMatch> found = m_found.value(id);
        const int chosen = m_chosenIndex.value(id, -1);
        for (int i = 0; i < found.size(); ++i)
            rows.append({id, i, audiobookScrapeMatchTitle(found.at(i)), audiobookScrapeMatchDetail(found.at(i)), i == chosen});
    }
    // Equal size does not prove the same books, so each field is compared; a row that now belongs
    // to another book is replaced as well.
    if (rows.size() == m_candidates.size()) {
        // The same rows with another choice: change them in place.
        for (int i = 0; i < rows.size(); ++i) {
            const AudiobookScrapeCandidateRow& old = m_candidates.at(i);
            const AudiobookScrapeCandidateRow& next = rows.at(i);
            if (old.bookId != next.bookId || old.candidate != next.candidate || old.title != next.title
                || old.detail != next.detail || old.chosen != next.chosen)
                m_candidates.set(i, next);
        }
        return;
    }
    m_candidates.replace(std::move(rows));
}

// The order is that of first choice, not of the book list. Unticking does not erase a choice, so
// ticking the book again brings it back with the same candidate.
QStringList AudiobookScrapePageModel::applyIds() const
{
    // Only ticked books: a book unticked after its search is left alone.
    QStringList ids;
    for (const QString& id : m_chosenOrder) {
        if (m_selected.contains(id))
            ids.append(id);
    }
    return ids;
}

void AudiobookScrapePageModel::search()
{
    // A QCoro task starts running at once, so m_busy is already set when this returns and a second
    // call finds canSearch() false.
    if (isAttached() && canSearch())
        runDetached(searchTask(), QStringLiteral("audiobook scrape search"));
}

QCoro::Task<void> AudiobookScrapePageModel::searchTask()
{
    const LivenessToken alive = liveness();
    m_busy = true;
    Q_EMIT changed();
    // The loop walks a copy because a reload may replace m_bookList during a suspension. Ticks are
    // still read live: a book unticked before its turn is skipped, and one ticked further down is
    // searched.
    const QList<AudiobookSummary> books = m_bookList;
    const std::shared_ptr<AudiobookApi> api = ref().read(audiobookApiProvider);
    for (const AudiobookSummary& summary : books) {
        if (!alive)
            co_return;
        const QString id = summary.book.id;
        // The plug-in is read for each book: a change applies to those not yet searched.
        if (!m_selected.contains(id) || !m_pluginId)
            continue;
        try {
            auto searching = api->searchProvider(*m_pluginId, summary.book.author, summary.book.title);
            QList<AudiobookSearchMatch> found = co_await searching;
            if (!alive)
                co_return;
            // A new search picks its best-placed match, the first, even over one chosen by hand
            // earlier.
            if (!found.isEmpty()) {
                if (!m_chosen.contains(id))
                    m_chosenOrder.append(id);
                m_chosen.insert(id, found.first());
                m_chosenIndex.insert(id, 0);
            } else if (m_chosenIndex.contains(id)) {
                // The earlier choice stays, though its list is gone.
                m_chosenIndex.insert(id, -1);
            }
            // This has to follow the use of found.first(), since the move empties the local list.
            m_found.insert(id, std::move(found));
            rebuildCandidates();
            Q_EMIT changed();
        } catch (...) {
            // The request can also fail after the model has been destroyed, so the token is tested
            // here before any member is used.
            if (!alive)
                co_return;
            // One failure ends the whole search; the results already stored for earlier books
            // stay.
            m_busy = false;
            Q_EMIT changed();
            Q_EMIT message(QStringLiteral("刮削失败：") + httpFailureBodyText(std::current_exception()));
            co_return;
        }
    }
    if (!alive)
        co_return;
    m_busy = false;
    Q_EMIT changed();
}

void AudiobookScrapePageModel::apply()
{
    if (isAttached() && !m_busy && applyCount() > 0)
        runDetached(applyTask(), QStringLiteral("audiobook scrape apply"));
}

QCoro::Task<void> AudiobookScrapePageModel::applyTask()
{
    const LivenessToken alive = liveness();
    // Ids and matches are copied before the first request, so ticks or choices changed during the
    // apply do not alter what is sent.
    const QStringList ids = applyIds();
    QList<std::pair<QString, AudiobookSearchMatch>> work;
    for (const QString& id : ids)
        work.append({id, m_chosen.value(id)});
    m_busy = true;
    Q_EMIT changed();
    // What was applied is made known even when the page has gone meanwhile:
    // the shelf and the book pages must not show the old metadata.
    const std::weak_ptr<detail::ContainerImpl> life = container().impl();
    // This raw pointer may be used only while the weak pointer beside it can be locked and the
    // container is not disposed.
    ProviderContainer* const owner = &container();
    const std::shared_ptr<AudiobookApi> api = ref().read(audiobookApiProvider);
    QStringList applied;
    std::exception_ptr failure;
    for (const auto& [id, match] : work) {
        try {
            auto applying = api->applyScrape(id, match);
            co_await applying;
            applied.append(id);
        } catch (...) {
            // Sending stops at the first failure, but the error is held back until the
            // invalidation below has run. If the second of three books fails, the first is still
            // refreshed and the third is never sent.
            failure = std::current_exception();
            break;
        }
    }
    const std::shared_ptr<detail::ContainerImpl> held = life.lock();
    if (held && !held->isDisposed() && !applied.isEmpty()) {
        owner->invalidate(audiobookBooksProvider);
        for (const QString& id : applied)
            owner->invalidate(audiobookDetailProvider(id));
    }
    // Up to here only locals were used since the first request; from here on members are touched,
    // so the model must still exist.
    if (!alive)
        co_return;
    m_busy = false;
    Q_EMIT changed();
    if (failure)
        Q_EMIT message(QStringLiteral("刮削失败：") + httpFailureBodyText(failure));
    else
        Q_EMIT message(QStringLiteral("批量刮削已应用"));
}

void AudiobookScrapePageModel::retry()
{
    if (!isAttached())
        return;
    // Follows the same precedence as update(): the books are reloaded first if they failed,
    // otherwise the plug-ins.
    if (m_booksFailed)
        container().invalidate(audiobookBooksProvider);
    else
        container().invalidate(audiobookProvidersProvider);
}

} // namespace velorune
