/*
 * Turns a library's authorised roots and the folder listings read so far into the flat rows of a
 * tree, and sends the chosen folders to the server. What is listed, open, loading or selected is
 * kept by folder key outside the rows, and a rebuild derives the rows anew from it, so a change
 * shows once that state is altered and the rows are rebuilt. Reads and adds are coroutines that
 * check, after waiting for the API, that the picker still exists. A failure is stored as an
 * exception and becomes text when it is read.
 */
#include "features/management/presentation/library_directory_picker_model.h"

#include "core/async/detached.h"
#include "features/management/data/library_management_api.h"
#include "features/management/presentation/library_admin_texts.h"

namespace velorune {
namespace {

// addAllSelected() cuts a key at its first separator, so a root id must not contain this
// character.
const QChar kKeySeparator(u'\0');

QString kindName(DirectoryPickerRow::Kind kind)
{
    switch (kind) {
    case DirectoryPickerRow::Kind::loading:
        return QStringLiteral("loading");
    case DirectoryPickerRow::Kind::noSubfolders:
        return QStringLiteral("empty");
    case DirectoryPickerRow::Kind::folder:
        break;
    }
    return QStringLiteral("folder");
}

// Being occupied outweighs having children. An occupied folder whose library has no name falls
// back to a general word.
QString stateText(const DirectoryPickerRow& row)
{
    if (row.occupied)
        return QStringLiteral("已被 ") + row.libraryName.value_or(QStringLiteral("其他")) + QStringLiteral(" 曲库占用");
    return row.hasChildren ? QStringLiteral("可选择 · 可展开") : QStringLiteral("可选择");
}

} // namespace

QString DirectoryPickerRow::key() const
{
    return LibraryDirectoryPickerModel::nodeKey(rootId, path);
}

LibraryDirectoryPickerModel::LibraryDirectoryPickerModel(std::shared_ptr<LibraryManagementApi> api,
                                                         LibrarySummary library, QList<LibraryRoot> roots,
                                                         QObject* parent)
    : QObject(parent)
    , m_api(std::move(api))
    , m_library(std::move(library))
    , m_roots(std::move(roots))
    , m_rows({{"kind", [](const DirectoryPickerRow& r) { return QVariant(kindName(r.kind)); }},
              {"label", [](const DirectoryPickerRow& r) { return QVariant(r.label); }},
              {"stateText", [](const DirectoryPickerRow& r) { return QVariant(stateText(r)); }},
              {"occupied", [](const DirectoryPickerRow& r) { return QVariant(r.occupied); }},
              {"expanded", [](const DirectoryPickerRow& r) { return QVariant(r.expanded); }},
              {"expandable", [](const DirectoryPickerRow& r) { return QVariant(r.hasChildren && !r.loading); }},
              {"loading", [](const DirectoryPickerRow& r) { return QVariant(r.loading); }},
              {"selected", [](const DirectoryPickerRow& r) { return QVariant(r.selected); }},
              {"selectable", [](const DirectoryPickerRow& r) { return QVariant(r.selectable); }},
              {"isRoot", [](const DirectoryPickerRow& r) { return QVariant(r.isRoot); }},
              {"indent", [](const DirectoryPickerRow& r) { return QVariant(indentFor(r.depth)); }}},
             this)
{
    rebuild();
}

LibraryDirectoryPickerModel::~LibraryDirectoryPickerModel() = default;

QString LibraryDirectoryPickerModel::nodeKey(const QString& rootId, const QString& path)
{
    return rootId + kKeySeparator + path;
}

// Depth 0 gives 0. The product depth * (depth + 1) is even, so the division leaves no remainder.
int LibraryDirectoryPickerModel::indentFor(int depth)
{
    // Each level starts 16 px per depth further in than its parent's content.
    return 16 * depth * (depth + 1) / 2;
}

QString LibraryDirectoryPickerModel::title() const
{
    return QStringLiteral("为“") + m_library.name + QStringLiteral("”添加目录");
}

QString LibraryDirectoryPickerModel::errorText() const
{
    return m_error ? libraryAdminErrorText(m_error) : QString();
}

// A root counts as expandable before anything is known about it. Whether it is occupied comes from
// its own listing, stored under the empty path, so until that is read it shows as free but cannot
// be selected.
DirectoryPickerRow LibraryDirectoryPickerModel::rootRow(const LibraryRoot& root) const
{
    DirectoryPickerRow row;
    row.rootId = root.id;
    row.isRoot = true;
    row.hasChildren = true;
    row.label = root.name;
    const auto listing = m_listings.constFind(nodeKey(root.id, QString()));
    if (listing != m_listings.cend()) {
        row.occupied = listing->occupied;
        row.libraryName = listing->libraryName;
    }
    return row;
}

// Appends the folder and then, if it is open, what lies below it, depth first, so that a parent
// stands directly above its subtree. The walk is shared by the whole rebuild, across roots as
// well.
void LibraryDirectoryPickerModel::appendFolder(QList<DirectoryPickerRow>& rows, DirectoryPickerRow folder,
                                               TreeWalk& walk) const
{
    const QString key = folder.key();
    // Open only where it was opened, and once: folders that list each other
    // would otherwise repeat every listing below every other one, and the
    // tree would grow with the factorial of their number.
    const auto open = m_expanded.constFind(key);
    // m_expanded holds one parent per folder: a folder listed under both A and B and opened under
    // B shows closed under A. A root matches through its empty parentKey.
    folder.expanded = open != m_expanded.cend() && *open == folder.parentKey && !walk.opened.contains(key);
    folder.loading = m_loading.contains(key);
    folder.selected = m_selected.contains(key);
    // A root can be chosen once its own listing says whether it is taken.
    folder.selectable = !folder.occupied && !folder.loading && !m_adding
        && !(folder.isRoot && !m_listings.contains(key));
    rows.append(folder);
    if (!folder.expanded)
        return;
    // Marked before the children are placed, so that the same folder met further down already
    // shows closed.
    walk.opened.insert(key);
    DirectoryPickerRow below;
    below.rootId = folder.rootId;
    below.path = folder.path;
    below.parentKey = key;
    below.depth = folder.depth + 1;
    if (folder.loading) {
        below.kind = DirectoryPickerRow::Kind::loading;
        rows.append(below);
        return;
    }
    // An open folder without a listing and not loading is one whose read failed; it shows nothing
    // below it.
    const auto listing = m_listings.constFind(key);
    if (listing == m_listings.cend())
        return;
    if (listing->entries.isEmpty()) {
        below.kind = DirectoryPickerRow::Kind::noSubfolders;
        rows.append(below);
        return;
    }
    // A server that follows a link loop lists a folder inside itself: such a
    // child is left out, or the tree would never end.
    walk.onPath.insert(key);
    const qsizetype before = rows.size();
    for (const LibraryRootEntry& entry : listing->entries) {
        if (walk.onPath.contains(nodeKey(folder.rootId, entry.path)))
            continue;
        DirectoryPickerRow child;
        child.rootId = folder.rootId;
        child.path = entry.path;
        child.parentKey = key;
        child.depth = folder.depth + 1;
        child.hasChildren = entry.hasChildren;
        child.label = entry.name;
        child.occupied = entry.occupied;
        child.libraryName = entry.libraryName;
        appendFolder(rows, std::move(child), walk);
    }
    // Only ancestors belong in onPath, so the folder leaves it once its children are placed and
    // may be listed again elsewhere. Its mark in opened stays for the rest of the walk.
    walk.onPath.remove(key);
    // If each entry was left out as an ancestor, no row was added and the folder reads as having
    // no subfolders.
    if (rows.size() == before) {
        below.kind = DirectoryPickerRow::Kind::noSubfolders;
        rows.append(below);
    }
}

// The new rows replace only the stretch that differs, so the view keeps
// its delegates and its place.
void LibraryDirectoryPickerModel::rebuild()
{
    QList<DirectoryPickerRow> next;
    TreeWalk walk;
    for (const LibraryRoot& root : m_roots)
        appendFolder(next, rootRow(root), walk);
    // Identity leaves out label, selection, loading and the like, so a row that merely changed its
    // state still counts as the same row.
    m_rows.update(std::move(next), [](const DirectoryPickerRow& a, const DirectoryPickerRow& b) {
        return a.kind == b.kind && a.rootId == b.rootId && a.path == b.path && a.parentKey == b.parentKey
            && a.depth == b.depth;
    });
    Q_EMIT changed();
}

// Emits nothing: the caller has to rebuild or emit changed() afterwards for the text to show.
void LibraryDirectoryPickerModel::setError(std::exception_ptr error)
{
    m_error = std::move(error);
}

void LibraryDirectoryPickerModel::toggle(int row)
{
    if (row < 0 || row >= m_rows.size() || m_rows.at(row).kind != DirectoryPickerRow::Kind::folder)
        return;
    // A copy, because a rebuild replaces the rows while the node's old state is still needed to
    // decide what to do.
    const DirectoryPickerRow node = m_rows.at(row);
    const QString key = node.key();
    const bool hadListing = m_listings.contains(key);
    // A folder open in another place opens here instead.
    if (node.expanded)
        m_expanded.remove(key);
    else
        m_expanded.insert(key, node.parentKey);
    // A failed read stores no listing, so closing the folder and opening it again asks the server
    // once more.
    if (!hadListing && !node.expanded) {
        runDetached(load(node.rootId, node.path), QStringLiteral("library folder listing"));
        return;
    }
    rebuild();
}

// Takes its strings by value because the coroutine outlives the call that started it. A second
// read of the same folder is dropped while the first is under way.
QCoro::Task<void> LibraryDirectoryPickerModel::load(QString rootId, QString path)
{
    const QString key = nodeKey(rootId, path);
    if (m_loading.contains(key))
        co_return;
    // The picker can be deleted while the reply is pending, so no member may be used after the
    // wait before this pointer is tested.
    const QPointer<LibraryDirectoryPickerModel> self(this);
    m_loading.insert(key);
    m_error = nullptr;
    rebuild();
    // The local copy keeps the API alive for the call even if the picker goes.
    const std::shared_ptr<LibraryManagementApi> api = m_api;
    try {
        auto browsing = api->browseLibraryRoot(rootId, path);
        LibraryRootBrowse listing = co_await browsing;
        if (!self)
            co_return;
        m_listings.insert(key, std::move(listing));
    } catch (...) {
        if (!self)
            co_return;
        setError(std::current_exception());
    }
    // Reached after success and failure alike, otherwise the folder would stay loading and refuse
    // later reads.
    m_loading.remove(key);
    rebuild();
}

void LibraryDirectoryPickerModel::toggleSelection(int row)
{
    if (row < 0 || row >= m_rows.size() || !m_rows.at(row).selectable)
        return;
    // Selection goes by key, so a folder listed in several places is selected in all of them at
    // once.
    const QString key = m_rows.at(row).key();
    if (!m_selected.removeOne(key))
        m_selected.append(key);
    rebuild();
}

void LibraryDirectoryPickerModel::clearSelection()
{
    if (m_adding || m_selected.isEmpty())
        return;
    m_selected.clear();
    rebuild();
}

void LibraryDirectoryPickerModel::addOne(int row)
{
    if (row < 0 || row >= m_rows.size() || !m_rows.at(row).selectable)
        return;
    runDetached(addFolder(m_rows.at(row).rootId, m_rows.at(row).path), QStringLiteral("library folder add"));
}

QCoro::Task<void> LibraryDirectoryPickerModel::addFolder(QString rootId, QString path)
{
    const QPointer<LibraryDirectoryPickerModel> self(this);
    m_error = nullptr;
    Q_EMIT changed();
    const std::shared_ptr<LibraryManagementApi> api = m_api;
    try {
        auto adding = api->addLibraryDirectory(m_library.id, rootId, path);
        co_await adding;
        if (!self)
            co_return;
        // An empty path stands for the root itself.
        Q_EMIT messageRequested(path.isEmpty() ? QStringLiteral("授权根已加入曲库") : QStringLiteral("目录已加入曲库"));
        // Comes last, since a receiver may dispose of the picker.
        Q_EMIT finished(true);
    } catch (...) {
        if (!self)
            co_return;
        setError(std::current_exception());
        Q_EMIT changed();
    }
}

void LibraryDirectoryPickerModel::addSelected()
{
    runDetached(addAllSelected(), QStringLiteral("library folders add"));
}

// Sends the selection as one request. On failure the selection is kept, so the same folders can be
// sent again.
QCoro::Task<void> LibraryDirectoryPickerModel::addAllSelected()
{
    if (m_selected.isEmpty() || m_adding)
        co_return;
    QList<LibraryDirectorySelection> selections;
    for (const QString& key : std::as_const(m_selected)) {
        // With root id "r1" and path "Rock/Live" the separator is at 2: left(2) gives "r1" and
        // mid(3) gives "Rock/Live". For a root itself mid(3) is empty.
        const qsizetype separator = key.indexOf(kKeySeparator);
        selections.append(LibraryDirectorySelection{key.left(separator), key.mid(separator + 1)});
    }
    const QPointer<LibraryDirectoryPickerModel> self(this);
    // Set before the rebuild, which then makes all rows unselectable and so freezes the selection
    // during the request.
    m_adding = true;
    m_error = nullptr;
    rebuild();
    const std::shared_ptr<LibraryManagementApi> api = m_api;
    // Taken now because the list is moved into the call below.
    const qsizetype count = selections.size();
    try {
        auto adding = api->addLibraryDirectories(m_library.id, std::move(selections));
        co_await adding;
        if (!self)
            co_return;
        Q_EMIT messageRequested(QStringLiteral("已将 %1 个目录加入曲库").arg(count));
        m_adding = false;
        Q_EMIT finished(true);
        co_return;
    } catch (...) {
        if (!self)
            co_return;
        setError(std::current_exception());
    }
    m_adding = false;
    rebuild();
}

} // namespace velorune
