/*
 * Drives the browsing of audiobook libraries as folders. The place is held as a library id and a
 * list of folder names, while the tree is rebuilt from the watched book list whenever that list
 * changes. Navigation and sort changes alter this state and then call showPlace, which derives the
 * entries and the trail from it and announces the new place. Because the place is kept by name and
 * not by tree index, it carries over to a rebuilt tree. Back requests come through a channel
 * shared with another page, so the flag on it is touched with care for the current mode.
 */
#include "features/audiobooks/presentation/audiobook_folders_page_model.h"

#include "core/routing/app_router.h"
#include "core/routing/router_provider.h"
#include "core/state/state.h"
#include "core/util/text_codec.h"
#include "features/audiobooks/application/audiobook_caches.h"
#include "features/audiobooks/application/audiobook_mode.h"
#include "core/routing/folders_back_channel.h"
#include "features/preferences/application/player_preferences_providers.h"

#include <QTimer>

#include <algorithm>

namespace velorune {

namespace {

QVariant folderText(const QString& text)
{
    return QVariant(text);
}

} // namespace

// The limits belong to the wider layout: 699 gives 3 columns, 700 gives 4 and 1000 gives 5.
int audiobookFolderGridColumns(double width)
{
    if (width < 700)
        return 3;
    if (width < 1000)
        return 4;
    return 5;
}

// Folders and books share one set of entry roles, so each role picks its source by whether the
// entry has a folder. The credit, chapter and detail roles are empty for a folder.
AudiobookFoldersPageModel::AudiobookFoldersPageModel(QObject* parent)
    : ViewModel(parent)
    , m_libraries({{"key", [](const AudiobookFolderRow& r) { return folderText(r.key); }},
                   {"label", [](const AudiobookFolderRow& r) { return folderText(r.label); }},
                   {"subtitle", [](const AudiobookFolderRow& r) { return folderText(r.subtitle); }},
                   {"coverBookId", [](const AudiobookFolderRow& r) { return folderText(r.coverBookId); }},
                   {"coverSource", [](const AudiobookFolderRow& r) { return folderText(r.coverSource); }},
                   {"coverTitle", [](const AudiobookFolderRow& r) { return folderText(r.coverTitle); }}},
                  this)
    , m_entries({{"isFolder", [](const AudiobookFolderEntry& e) { return QVariant(e.folder.has_value()); }},
                 {"label", [](const AudiobookFolderEntry& e) { return folderText(e.folder ? e.folder->label : e.book.summary().book.title); }},
                 {"bookId", [](const AudiobookFolderEntry& e) { return folderText(e.folder ? e.folder->coverBookId : e.book.summary().book.id); }},
                 {"coverSource", [](const AudiobookFolderEntry& e) { return folderText(e.folder ? e.folder->coverSource : e.book.summary().book.coverSource); }},
                 {"coverTitle", [](const AudiobookFolderEntry& e) { return folderText(e.folder ? e.folder->coverTitle : e.book.summary().book.title); }},
                 {"gridCredit", [](const AudiobookFolderEntry& e) { return folderText(e.folder ? QString() : audiobookGridCredit(e.book.summary().book)); }},
                 {"detailedCredit", [](const AudiobookFolderEntry& e) { return folderText(e.folder ? QString() : audiobookDetailedCredit(e.book.summary().book)); }},
                 {"listCredit", [](const AudiobookFolderEntry& e) { return folderText(e.folder ? QString() : audiobookListCredit(e.book.summary().book)); }},
                 {"chapterText", [](const AudiobookFolderEntry& e) { return folderText(e.folder ? QString() : audiobookChapterText(e.book.summary().book)); }},
                 {"detailedLine", [](const AudiobookFolderEntry& e) { return folderText(e.folder ? QString() : audiobookDetailedLine(e.book.summary())); }}},
                this)
    , m_crumbs({{"label", [](const AudiobookFolderCrumb& c) { return QVariant(c.label); }},
                {"active", [](const AudiobookFolderCrumb& c) { return QVariant(c.active); }}},
               this)
{
    // The grid reads from m_entries, which is declared before it and therefore outlives it on
    // destruction.
    m_gridCells.setSource(&m_entries);
    m_clock.start();
}

void AudiobookFoldersPageModel::setGridColumnCount(int columns)
{
    if (columns == m_gridCells.columns())
        return;
    m_gridCells.setColumns(columns);
    Q_EMIT gridColumnCountChanged();
}

// Withdraws the back flag on the shared channel, so that it does not go on announcing a folder
// level that went away with this page.
AudiobookFoldersPageModel::~AudiobookFoldersPageModel()
{
    if (m_backRequests)
        disconnect(m_backRequests);
    if (isAttached())
        FoldersBackChannel::instance().setCanHandleBack(false);
}

void AudiobookFoldersPageModel::onAttached()
{
    // The watch hands back the present value and reports later ones to the callback.
    m_autoHide = ref().watch(autoHideLibraryChromeProvider, [this](bool autoHide) {
        if (autoHide == m_autoHide)
            return;
        m_autoHide = autoHide;
        Q_EMIT chromeChanged();
    });
    // A mode change leaves the place as it is but can change who answers back, so the flag is
    // checked again.
    ref().watch(effectivePlayerModeProvider, [this](PlayerMode) { scheduleBackFlag(); });
    m_backRequests = connect(&FoldersBackChannel::instance(), &FoldersBackChannel::requestsChanged, this, [this] {
        // The music folders page, kept beside this one, answers in music mode.
        if (audiobookMode())
            back();
    });
    // Comes last and shows the books already there at once; later lists take the same way through
    // showBooks.
    showBooks(ref().watch(audiobookBooksProvider,
                          [this](const AsyncValue<QList<AudiobookSummary>>& next) { showBooks(next); }));
}

// Tests for attachment first, since the mode can only be read through ref().
bool AudiobookFoldersPageModel::audiobookMode() const
{
    return isAttached() && ref().read(effectivePlayerModeProvider) == PlayerMode::audiobook;
}

// The channel should say that back is possible exactly while a library is open in audiobook mode.
// Nothing is queued when it already says so.
void AudiobookFoldersPageModel::scheduleBackFlag()
{
    const bool can = audiobookMode() && m_libraryId.has_value();
    if (can == FoldersBackChannel::instance().canHandleBack())
        return;
    // After the frame, as the back guard reads it then.
    const LivenessToken alive = liveness();
    QTimer::singleShot(0, this, [this, alive] {
        // Mode and library are read anew here, as either may have changed since the call was
        // queued. Outside audiobook mode the flag is left alone, because the music page shares it.
        if (alive && audiobookMode())
            FoldersBackChannel::instance().setCanHandleBack(m_libraryId.has_value());
    });
}

// Each value reaches m_state, so loading and errors can be shown, but only a settled list that
// differs from the tree's own books rebuilds the tree. Until then the old tree and its rows stay
// in use.
void AudiobookFoldersPageModel::showBooks(const AsyncValue<QList<AudiobookSummary>>& value)
{
    m_state.assign(value);
    const QList<AudiobookSummary>* books = audiobookCacheValue(value);
    if (!books || value.hasError() || value.isLoading() || (m_tree && *books == m_tree->books()))
        return;
    // Derived once per loaded list; the library and path stay.
    m_tree = std::make_shared<const AudiobookFolderTree>(*books);
    QList<AudiobookFolderRow> rows;
    for (const AudiobookFolderTree::Library& library : m_tree->libraries())
        rows.append(folderRow(library.id, library.label, QString::number(library.bookCount) + QStringLiteral(" 本有声书"),
                              m_tree->folder(library.root).representative));
    m_libraries.replace(std::move(rows));
    showPlace();
}

// With a representative of -1 the three cover fields stay empty. For a subfolder the key is its
// bare name, which openEntry appends to the path.
AudiobookFolderRow AudiobookFoldersPageModel::folderRow(const QString& key, const QString& label,
                                                       const QString& subtitle, int representative) const
{
    AudiobookFolderRow row{key, label, subtitle, {}, {}, {}};
    if (m_tree && representative >= 0) {
        const Audiobook& book = m_tree->books().at(representative).book;
        row.coverBookId = book.id;
        row.coverSource = book.coverSource;
        row.coverTitle = book.title;
    }
    return row;
}

// Rebuilds the entries and the trail from m_libraryId, m_path, m_tree and the sort. Anything that
// changes one of these for an open place has to call it afterwards. With no library chosen both
// lists become empty.
void AudiobookFoldersPageModel::showPlace()
{
    QList<AudiobookFolderEntry> entries;
    QList<AudiobookFolderCrumb> crumbs;
    if (m_libraryId && m_tree) {
        const AudiobookFolderTree::Library* library = m_tree->library(*m_libraryId);
        crumbs.append({QStringLiteral("选择书库"), true});
        // The general label stands in when a reload no longer contains the chosen library. The
        // crumb is active only below the root, where it leads somewhere else.
        crumbs.append({library ? library->label : QStringLiteral("有声书库"), !m_path.isEmpty()});
        for (int i = 0; i < m_path.size(); ++i)
            crumbs.append({m_path.at(i), i + 1 < m_path.size()});
        const int node = m_tree->find(*m_libraryId, m_path);
        // A folder that vanished in a reload gives no entries, but its trail is still built, so
        // the user can climb out.
        if (node >= 0) {
            const AudiobookFolderTree::Folder& folder = m_tree->folder(node);
            entries.reserve(folder.children.size() + folder.books.size());
            // Subfolders come first in name order, whatever sort is chosen; the sort applies to
            // the books alone.
            for (auto child = folder.children.cbegin(); child != folder.children.cend(); ++child)
                entries.append({folderRow(child.key(), child.key(), {}, m_tree->folder(child.value()).representative), {}});
            QList<int> order = folder.books;
            const bool descending = m_direction == AudiobookBookSortDirection::descending;
            // Descending turns the comparison round instead of reversing the result, so books that
            // compare equal keep their list order in both directions.
            std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
                const int compared = compareAudiobooks(m_tree->books().at(a).book, m_tree->books().at(b).book, m_sort);
                return descending ? compared > 0 : compared < 0;
            });
            for (const int source : std::as_const(order))
                entries.append({std::nullopt, {m_tree->books(), source}});
        }
    }
    m_entries.replace(std::move(entries));
    // The trail's buttons stay; going down adds one, going up drops some.
    m_crumbs.update(std::move(crumbs), [](const AudiobookFolderCrumb& a, const AudiobookFolderCrumb& b) {
        return a.label == b.label;
    });
    // Sent after the entries are replaced, because countText is read on this signal and counts
    // them.
    Q_EMIT placeChanged();
    scheduleBackFlag();
}

QString AudiobookFoldersPageModel::countText() const
{
    return QStringLiteral("共 ") + QString::number(m_entries.size()) + QStringLiteral(" 项");
}

// Starts at the root of the library and brings hidden chrome back, so the new place does not open
// with the scroll state of the last one.
void AudiobookFoldersPageModel::openLibrary(int row)
{
    if (row < 0 || row >= m_libraries.size())
        return;
    m_libraryId = m_libraries.at(row).key;
    m_path.clear();
    m_chrome.reset();
    Q_EMIT chromeChanged();
    showPlace();
}

void AudiobookFoldersPageModel::openEntry(int row)
{
    if (!m_libraryId || row < 0 || row >= m_entries.size())
        return;
    const AudiobookFolderEntry& entry = m_entries.at(row);
    if (!entry.folder) {
        if (isAttached()) {
            // The id is encoded so that a slash or other reserved character in it cannot split the
            // route.
            if (const std::shared_ptr<AppRouter> router = ref().read(routerProvider))
                router->push(QStringLiteral("/audiobooks/books/") + encodeUriComponent(entry.book.summary().book.id));
        }
        return;
    }
    // The key is read before showPlace replaces the entries it comes from.
    m_path.append(entry.folder->key);
    m_chrome.reset();
    Q_EMIT chromeChanged();
    showPlace();
}

// Crumb 0 is the library list, crumb 1 the library root and crumb n the folder n - 1 levels deep.
// With the path [A, B], crumb 2 keeps mid(0, 1), which is [A]; crumb 3 is the open folder itself
// and inactive.
void AudiobookFoldersPageModel::openCrumb(int index)
{
    if (index < 0 || index >= m_crumbs.size() || !m_crumbs.at(index).active)
        return;
    if (index == 0)
        m_libraryId.reset();
    // The library's own crumb is the root; a folder's keeps the path to it.
    if (index <= 1)
        m_path.clear();
    else
        m_path = m_path.mid(0, index - 1);
    showPlace();
}

// From [A, B] repeated calls lead to [A], the library root and the library list; the next one
// returns false and changes nothing.
bool AudiobookFoldersPageModel::back()
{
    if (!m_path.isEmpty())
        m_path.removeLast();
    else if (m_libraryId)
        m_libraryId.reset();
    else
        return false;
    showPlace();
    return true;
}

// Both names must be known, otherwise neither is applied. Choosing the present sort again does no
// work.
void AudiobookFoldersPageModel::chooseSort(const QString& sort, const QString& direction)
{
    const std::optional<AudiobookBookSort> nextSort = audiobookBookSortFromName(sort);
    const std::optional<AudiobookBookSortDirection> nextDirection = audiobookBookSortDirectionFromName(direction);
    if (!nextSort || !nextDirection || (*nextSort == m_sort && *nextDirection == m_direction))
        return;
    m_sort = *nextSort;
    m_direction = *nextDirection;
    Q_EMIT sortChanged();
    showPlace();
}

// Only the layout changes, so the entries are not rebuilt.
void AudiobookFoldersPageModel::chooseView(const QString& name)
{
    const std::optional<AudiobookBookView> view = audiobookBookViewFromName(name);
    if (!view || *view == m_view)
        return;
    m_view = *view;
    Q_EMIT viewChanged();
}

// Drops the provider's value; the new one arrives through the watch set up in onAttached.
void AudiobookFoldersPageModel::retry()
{
    if (isAttached())
        ref().invalidate(audiobookBooksProvider);
}

// Supplies the time from the page's own clock, while scrolledAt takes it as an argument and so can
// be driven with chosen times.
void AudiobookFoldersPageModel::scrolled(double offset, double delta, bool fromDrag)
{
    scrolledAt(offset, delta, fromDrag, m_clock.elapsed());
}

void AudiobookFoldersPageModel::scrolledAt(double offset, double delta, bool fromDrag, qint64 nowMs)
{
    // Scrolling counts only inside a library and with auto-hide on; the library list never hides
    // the chrome by scrolling.
    if (!m_autoHide || !m_libraryId)
        return;
    if (m_chrome.update(offset, delta, fromDrag, nowMs))
        Q_EMIT chromeChanged();
}

} // namespace velorune
