/*
 * Turns the cached audiobook list into the sorted and filtered rows of a shelf, steered by
 * library, search text, sort and view style. The index holds the list and, by position in it, a
 * sort order, the inverse rank and lower-cased search texts; its kept() returns the positions to
 * show. A new list or sort replaces all rows, while a filter change merges the old rows with the
 * new ones by rank, which works only while the rows are positions in the current list and in the
 * current order. Search texts are made on a worker thread, or on the spot when a search comes
 * before they are ready.
 */
#include "features/audiobooks/presentation/audiobook_shelf_page_model.h"

#include "core/artwork/artwork_cache_providers.h"
#include "core/artwork/artwork_cache_repository.h"
#include "core/async/detached.h"
#include "core/platform/storage/shared_preferences.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "core/routing/app_router.h"
#include "core/routing/router_provider.h"
#include "core/state/state.h"
#include "core/util/idle_memory_trim.h"
#include "core/util/text_codec.h"
#include "features/audiobooks/application/audiobook_caches.h"
#include "features/audiobooks/presentation/audiobook_cover_source.h"
#include "features/preferences/application/player_preferences_providers.h"
#include "features/tracks/application/server_base_url.h"

#include <QHash>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace velorune {

namespace {

const QString kAllLibraries = QStringLiteral("全部有声书库");
const QString kUnnamedLibrary = QStringLiteral("未命名书库");

// The pixels a cover asks of the server: the grid card's and the rows' cards'.
constexpr int kGridCoverPixels = 256;
constexpr int kRowCoverPixels = 128;
// Books whose covers are asked for as the list arrives: the rows of the
// grid (or the rows of a list) that a window's first screen holds.
constexpr int kFirstScreenGridRows = 4;
constexpr int kFirstScreenListRows = 12;

// Past this many separate runs of rows to take out or put in, one reset
// costs the views less than the runs one by one.
constexpr int kMaxRunsInPlace = 64;

// The fields are joined with spaces, so a query may span two of them: title "Dune" and author
// "Herbert" match "dune herbert". Lower case here must go with the lower-cased query in kept().
QString searchedText(const AudiobookSummary& summary)
{
    QString text = summary.book.title + QLatin1Char(' ') + summary.book.author + QLatin1Char(' ')
                   + summary.book.narrator;
    for (const AudiobookSeries& series : summary.series)
        text += QLatin1Char(' ') + series.title;
    return text.toLower();
}

} // namespace

QList<AudiobookShelfLibrary> audiobookShelfLibraries(const QList<AudiobookSummary>& books)
{
    // Libraries stand in the order in which their first book appears, one entry per id, with
    // places mapping an id to its position.
    QList<AudiobookShelfLibrary> libraries;
    QHash<QString, qsizetype> places;
    for (const AudiobookSummary& summary : books) {
        const QString label = summary.libraryName.isEmpty() ? kUnnamedLibrary : summary.libraryName;
        const auto found = places.constFind(summary.book.libraryId);
        if (found != places.cend()) {
            // When books of one library carry different names, the last one wins, while the entry
            // keeps its place.
            libraries[*found].label = label;
            continue;
        }
        places.insert(summary.book.libraryId, libraries.size());
        libraries.append({summary.book.libraryId, label});
    }
    return libraries;
}

int audiobookShelfGridColumns(double width)
{
    // Each bound belongs to the wider step: a width of 699 gives three columns, 700 gives four.
    if (width < 700)
        return 3;
    if (width < 1000)
        return 4;
    if (width < 1320)
        return 5;
    if (width < 1600)
        return 6;
    return 7;
}

void AudiobookShelfIndex::setBooks(QList<AudiobookSummary> books)
{
    m_books = std::move(books);
    // The search texts are matched to books by position, so they cannot outlive the list they were
    // made from. Sorting again with the present settings then sizes the order and rank for the new
    // list.
    m_searched.clear();
    setSort(m_sort, m_direction);
}

// Works from its argument alone and touches no index state, which lets it run on a worker thread
// while the index is in use.
std::vector<QString> AudiobookShelfIndex::searchedTexts(const QList<AudiobookSummary>& books)
{
    std::vector<QString> texts;
    texts.reserve(std::size_t(books.size()));
    for (const AudiobookSummary& summary : books)
        texts.push_back(searchedText(summary));
    return texts;
}

// Copies of a QList share one buffer until one of them is modified, so equal data pointers mean
// the very list the texts were made from. Texts for a list that has since been replaced are
// dropped.
void AudiobookShelfIndex::setSearched(const QList<AudiobookSummary>& books, std::vector<QString> texts)
{
    // The same list, not only equal books: the texts follow its order.
    if (books.constData() == m_books.constData() && texts.size() == std::size_t(m_books.size()))
        m_searched = std::move(texts);
}

// Rebuilds both directions of the mapping: m_order gives the book at a place, m_rank the place of
// a book. An order of {2, 0, 1} gives ranks {1, 2, 0}. applyFilter() relies on the two agreeing.
void AudiobookShelfIndex::setSort(AudiobookBookSort sort, AudiobookBookSortDirection direction)
{
    m_sort = sort;
    m_direction = direction;
    m_order.resize(std::size_t(m_books.size()));
    for (std::size_t i = 0; i < m_order.size(); ++i)
        m_order[i] = int(i);
    const auto compare = [this](int a, int b) {
        return compareAudiobooks(m_books.at(a).book, m_books.at(b).book, m_sort);
    };
    const bool descending = m_direction == AudiobookBookSortDirection::descending;
    // Descending flips the comparison instead of reversing the result, so books that compare equal
    // keep the list's order in both directions.
    std::stable_sort(m_order.begin(), m_order.end(),
                     [&](int a, int b) { return descending ? compare(a, b) > 0 : compare(a, b) < 0; });
    m_rank.assign(m_order.size(), 0);
    for (std::size_t place = 0; place < m_order.size(); ++place)
        m_rank[std::size_t(m_order[place])] = int(place);
}

// Returns positions in the book list, already in sort order. No library id means all libraries,
// and a query that is blank after trimming matches every book.
std::vector<int> AudiobookShelfIndex::kept(const std::optional<QString>& libraryId, const QString& query)
{
    const QString needle = query.trimmed().toLower();
    // A search may come before the worker has delivered its texts; they are then made here, on the
    // calling thread, and kept for later searches.
    if (!needle.isEmpty() && !hasSearched())
        m_searched = searchedTexts(m_books);
    std::vector<int> kept;
    kept.reserve(m_order.size());
    for (const int source : m_order) {
        if (libraryId && m_books.at(source).book.libraryId != *libraryId)
            continue;
        if (!needle.isEmpty() && !m_searched[std::size_t(source)].contains(needle))
            continue;
        kept.push_back(source);
    }
    return kept;
}

const QString AudiobookShelfPageModel::viewStyleKey = QStringLiteral("audiobook_library_view_style");

AudiobookShelfPageModel::AudiobookShelfPageModel(QObject* parent)
    : ViewModel(parent)
    , m_rows(this)
{
    m_gridCells.setSource(&m_rows);
    m_clock.start();
    // The watcher reports on its own thread, not the worker's, so the index is not written from
    // the worker. m_searchedFor proves which list the texts belong to, and clearing it releases
    // that share of the list.
    connect(&m_searchedTexts, &QFutureWatcher<std::vector<QString>>::finished, this, [this] {
        m_index.setSearched(m_searchedFor, m_searchedTexts.result());
        m_searchedFor.clear();
    });
}

AudiobookShelfPageModel::~AudiobookShelfPageModel() = default;

void AudiobookShelfPageModel::setGridColumnCount(int columns)
{
    if (columns == m_gridCells.columns())
        return;
    m_gridCells.setColumns(columns);
    Q_EMIT gridColumnCountChanged();
}

void AudiobookShelfPageModel::onAttached()
{
    // The stored style is restored before the books are shown, because fetchFirstCovers() takes
    // the cover size and count from m_view. An unknown name leaves the present style.
    if (const std::shared_ptr<SharedPreferences> preferences = ref().read(sharedPreferencesProvider)) {
        const std::optional<QString> stored = preferences->getString(viewStyleKey);
        if (const std::optional<AudiobookBookView> view = stored ? audiobookBookViewFromName(*stored) : std::nullopt;
            view && *view != m_view) {
            m_view = *view;
            Q_EMIT viewChanged();
        }
    }
    // The return value is the setting as it stands now; the callback handles later changes and
    // signals only real ones.
    m_autoHide = ref().watch(autoHideLibraryChromeProvider, [this](bool autoHide) {
        if (autoHide == m_autoHide)
            return;
        m_autoHide = autoHide;
        Q_EMIT chromeChanged();
    });
    // The covers' cache (and the server configuration it waits for) made
    // while the list loads, not when the first cells ask.
    ref().watch(artworkCacheRepositoryProvider, [](const AsyncValue<std::shared_ptr<ArtworkCacheRepository>>&) {});
    // Needed before showBooks() below, which may build cover requests from this address straight
    // away.
    m_baseUrl = followServerBaseUrl(ref(), [this](const QString& baseUrl) { m_baseUrl = baseUrl; });
    showBooks(ref().watch(audiobookBooksProvider,
                          [this](const AsyncValue<QList<AudiobookSummary>>& next) { showBooks(next); }));
}

void AudiobookShelfPageModel::showBooks(const AsyncValue<QList<AudiobookSummary>>& value)
{
    const QList<AudiobookSummary>* books = audiobookCacheValue(value);
    // Only a settled, error-free value with different books rebuilds the rows. While a reload
    // runs, or after it fails, the state changes but the rows on screen stay.
    const bool fresh = books && !value.hasError() && !value.isLoading() && *books != m_index.books();
    std::vector<int> kept;
    if (fresh) {
        // The index must take the new list before anything else here, as the libraries and the
        // kept positions are both derived from it.
        m_index.setBooks(*books);
        m_libraries = audiobookShelfLibraries(m_index.books());
        // A library that went with the reload leaves nothing to choose: all
        // libraries are shown again.
        if (m_libraryId
            && std::none_of(m_libraries.cbegin(), m_libraries.cend(),
                            [this](const AudiobookShelfLibrary& l) { return l.id == *m_libraryId; }))
            m_libraryId.reset();
        kept = m_index.kept(m_libraryId, m_searchText);
        // The first covers travel while the page builds its header and cells.
        fetchFirstCovers(kept);
    }
    m_state.assign(value);
    if (!fresh)
        return;
    Q_EMIT librariesChanged();
    QList<AudiobookBookRow> rows;
    rows.reserve(qsizetype(kept.size()));
    for (const int source : kept)
        rows.append({m_index.books(), source});
    m_rows.replace(std::move(rows));
    // The texts a search looks through, made off the GUI thread: the first
    // screen does not wait for them.
    if (!m_index.hasSearched()) {
        // This copy shares the index's buffer, which is what setSearched() compares when the texts
        // come back.
        m_searchedFor = m_index.books();
        m_searchedTexts.setFuture(QtConcurrent::run(&AudiobookShelfIndex::searchedTexts, m_searchedFor));
    }
    // Reading the list freed megabytes on the reading thread, which its
    // allocator keeps otherwise.
    requestIdleMemoryTrim();
}

void AudiobookShelfPageModel::fetchFirstCovers(const std::vector<int>& kept)
{
    // Drops the subscriptions held for the previous list.
    m_coverFetches.clear();
    const bool grid = m_view == AudiobookBookView::grid;
    const int size = grid ? kGridCoverPixels : kRowCoverPixels;
    // A grid of five columns asks for 5 × 4 = 20 covers, a list for 12, and either for fewer when
    // fewer books are kept.
    const std::size_t count =
        std::min(kept.size(), std::size_t(grid ? gridColumnCount() * kFirstScreenGridRows : kFirstScreenListRows));
    for (std::size_t i = 0; i < count; ++i) {
        const Audiobook& book = m_index.books().at(kept[i]).book;
        const std::optional<ArtworkCacheRequest> request =
            audiobookCoverRequest(m_baseUrl, book.id, book.coverSource, size);
        if (!request)
            continue;
        // Held until the next list: the cells' own lookups are the same ones.
        m_coverFetches.push_back(container().listen(
            artworkImageUriProvider(*request),
            [](const AsyncValue<std::optional<QUrl>>*, const AsyncValue<std::optional<QUrl>>&) {}, ListenOptions{}));
    }
}

QStringList AudiobookShelfPageModel::libraryLabels() const
{
    // The entry for all libraries takes index 0, so library i sits at i + 1; libraryIndex() and
    // selectLibrary() apply the same shift.
    QStringList labels{kAllLibraries};
    for (const AudiobookShelfLibrary& library : m_libraries)
        labels.append(library.label);
    return labels;
}

int AudiobookShelfPageModel::libraryIndex() const
{
    if (!m_libraryId)
        return 0;
    for (qsizetype i = 0; i < m_libraries.size(); ++i) {
        if (m_libraries.at(i).id == *m_libraryId)
            return int(i) + 1;
    }
    return 0;
}

void AudiobookShelfPageModel::selectLibrary(int index)
{
    // Index 0 and any index out of range leave this empty, which stands for all libraries.
    std::optional<QString> chosen;
    if (index > 0 && index <= m_libraries.size())
        chosen = m_libraries.at(index - 1).id;
    if (chosen == m_libraryId)
        return;
    m_libraryId = chosen;
    Q_EMIT librariesChanged();
    applyFilter();
}

void AudiobookShelfPageModel::setSearchText(const QString& text)
{
    if (text == m_searchText)
        return;
    // A change in case or outer spaces alone, such as "Dune " after "dune", updates the text but
    // cannot change the matches, so the rows are not filtered again.
    const bool sameQuery = text.trimmed().toLower() == m_searchText.trimmed().toLower();
    m_searchText = text;
    Q_EMIT searchTextChanged();
    if (!sameQuery)
        applyFilter();
}

void AudiobookShelfPageModel::chooseSort(const QString& sort, const QString& direction)
{
    const std::optional<AudiobookBookSort> nextSort = audiobookBookSortFromName(sort);
    const std::optional<AudiobookBookSortDirection> nextDirection = audiobookBookSortDirectionFromName(direction);
    // Both names must be known, or neither is taken over; choosing the current pair again does
    // nothing.
    if (!nextSort || !nextDirection || (*nextSort == m_sort && *nextDirection == m_direction))
        return;
    m_sort = *nextSort;
    m_direction = *nextDirection;
    m_index.setSort(m_sort, m_direction);
    Q_EMIT sortChanged();
    // Another order: the rows are new.
    QList<AudiobookBookRow> rows;
    // applyFilter() would not do here: the rows shown still follow the old order, while its merge
    // needs them in ascending rank.
    for (const int source : m_index.kept(m_libraryId, m_searchText))
        rows.append({m_index.books(), source});
    m_rows.replace(std::move(rows));
}

void AudiobookShelfPageModel::applyFilter()
{
    const std::vector<int> next = m_index.kept(m_libraryId, m_searchText);
    const auto rowOf = [this](int source) { return AudiobookBookRow{m_index.books(), source}; };

    // Both lists follow the sort's order, so they merge in one walk: the
    // rows before the next kept book go, the kept books before the next row
    // come in. Count the runs first.
    int runs = 0;
    {
        // A dry run that changes no rows. A run is an unbroken stretch of removals or of
        // insertions, and a kept row ends it. With ranks 0, 2, 3 shown and 0, 1, 3 wanted,
        // inserting 1 and removing 2 make two runs.
        qsizetype r = 0;
        std::size_t j = 0;
        int last = 0; // 1: removing, 2: inserting
        while (r < m_rows.size() || j < next.size()) {
            if (r < m_rows.size() && j < next.size() && m_rows.at(int(r)).source == next[j]) {
                ++r;
                ++j;
                // If no list is used up, the lower rank decides: a row ranked before the next kept
                // book is not wanted any more, and otherwise that book is not shown yet.
                last = 0;
            } else if (j == next.size()
                       || (r < m_rows.size() && m_index.rank(m_rows.at(int(r)).source) < m_index.rank(next[j]))) {
                runs += last != 1;
                last = 1;
                ++r;
            } else {
                runs += last != 2;
                last = 2;
                ++j;
            }
        }
    }
    // Exactly kMaxRunsInPlace runs are still done in place; one more leads to the reset.
    if (runs > kMaxRunsInPlace) {
        QList<AudiobookBookRow> rows;
        rows.reserve(qsizetype(next.size()));
        for (const int source : next)
            rows.append(rowOf(source));
        m_rows.replace(std::move(rows));
        return;
    }
    // The same walk again, now changing m_rows as it goes, so r is always a position in the list
    // as already changed.
    int r = 0;
    std::size_t j = 0;
    while (r < m_rows.size() || j < next.size()) {
        if (r < m_rows.size() && j < next.size() && m_rows.at(r).source == next[j]) {
            ++r;
            ++j;
        } else if (j == next.size() || (r < m_rows.size() && m_index.rank(m_rows.at(r).source) < m_index.rank(next[j]))) {
            // Gathers the whole stretch to remove it in one call. r stays put afterwards, since
            // the following row moves up into its place; when no books are kept, a single call
            // removes everything.
            int end = r;
            while (end < m_rows.size() && (j == next.size() || m_index.rank(m_rows.at(end).source) < m_index.rank(next[j])))
                ++end;
            m_rows.remove(r, end - r);
        } else {
            QList<AudiobookBookRow> added;
            while (j < next.size() && (r == m_rows.size() || m_index.rank(next[j]) < m_index.rank(m_rows.at(r).source)))
                added.append(rowOf(next[j++]));
            // The count is read before the move empties the list, and r then steps past the
            // inserted rows so that they are not compared again.
            const int count = int(added.size());
            m_rows.insert(r, std::move(added));
            r += count;
        }
    }
}

void AudiobookShelfPageModel::chooseView(const QString& name)
{
    const std::optional<AudiobookBookView> view = audiobookBookViewFromName(name);
    if (!view || *view == m_view)
        return;
    m_view = *view;
    Q_EMIT viewChanged();
    // Before the model is attached the style changes in memory only, as ref() is not yet there to
    // reach the preferences.
    if (!isAttached())
        return;
    // A failed write is not reported: the style holds for this run.
    if (const std::shared_ptr<SharedPreferences> preferences = ref().read(sharedPreferencesProvider))
        runDetached(preferences->setString(viewStyleKey, name), QStringLiteral("audiobook view style"));
}

void AudiobookShelfPageModel::openBook(int row)
{
    if (!isAttached() || row < 0 || row >= m_rows.size())
        return;
    // The id is encoded so that a character such as a slash in it cannot split the route into
    // further segments.
    if (const std::shared_ptr<AppRouter> router = ref().read(routerProvider))
        router->push(QStringLiteral("/audiobooks/books/") + encodeUriComponent(m_rows.at(row).summary().book.id));
}

void AudiobookShelfPageModel::retry()
{
    // The fresh load comes back through the watch set up in onAttached(), which hands it to
    // showBooks().
    if (isAttached())
        ref().invalidate(audiobookBooksProvider);
}

void AudiobookShelfPageModel::scrolled(double offset, double delta, bool fromDrag)
{
    // Time is counted in milliseconds from the clock's start in the constructor; scrolledAt()
    // takes it as an argument and reads no clock itself.
    scrolledAt(offset, delta, fromDrag, m_clock.elapsed());
}

void AudiobookShelfPageModel::scrolledAt(double offset, double delta, bool fromDrag, qint64 nowMs)
{
    // With auto-hide off, scrolling does not reach m_chrome at all. With it on, a signal goes out
    // only when update() reports a change, not for every scroll step.
    if (!m_autoHide)
        return;
    if (m_chrome.update(offset, delta, fromDrag, nowMs))
        Q_EMIT chromeChanged();
}

} // namespace velorune
