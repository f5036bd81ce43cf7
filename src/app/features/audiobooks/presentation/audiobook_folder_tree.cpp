/*
 * Builds one folder tree per audiobook library from a flat book list and answers lookups in it.
 * The constructor splits the relative path of each book into parent folders, hangs the book on its
 * folder, then gives each folder a cover book and sorts the libraries by label. Folders of all
 * libraries share one vector and refer to each other by index, so a lookup starts at a library's
 * root index and follows child indexes by name.
 */
#include "features/audiobooks/presentation/audiobook_folder_tree.h"

#include <QHash>

#include <algorithm>
#include <tuple>

namespace velorune {

// For example "A\B//01" gives the segments A, B and 01, and the result is [A, B].
QStringList audiobookParentPath(const QString& relPath)
{
    // Backslashes count as slashes; blank segments are dropped, the others
    // kept as they are.
    QStringList segments;
    segments.reserve(4);
    qsizetype start = 0;
    // Runs one step past the end so that the last segment, which has no slash after it, is also
    // collected.
    for (qsizetype i = 0; i <= relPath.size(); ++i) {
        if (i < relPath.size() && relPath.at(i) != u'/' && relPath.at(i) != u'\\')
            continue;
        const QStringView segment = QStringView(relPath).mid(start, i - start);
        if (!segment.trimmed().isEmpty())
            segments.append(segment.toString());
        start = i + 1;
    }
    // A lone segment is the book itself, at the library root; the check also keeps removeLast off
    // an empty list.
    if (segments.size() < 2)
        return {};
    segments.removeLast();
    return segments;
}

AudiobookFolderTree::AudiobookFolderTree(QList<AudiobookSummary> books)
    : m_books(std::move(books))
{
    // Places in m_libraries by id, good only until the sort at the end moves the entries.
    QHash<QString, int> libraryIndex;
    // At most one folder per book and level: no reallocation while building.
    m_folders.reserve(std::size_t(m_books.size()) * 2 + 64);
    // These three run parallel to m_books and hold the sort keys for choosing covers.
    std::vector<int> depth(std::size_t(m_books.size()), 0);
    std::vector<QString> lowerPath(std::size_t(m_books.size()));
    std::vector<QString> lowerTitle(std::size_t(m_books.size()));
    for (int i = 0; i < m_books.size(); ++i) {
        const Audiobook& book = m_books.at(i).book;
        const auto found = libraryIndex.constFind(book.libraryId);
        int library = 0;
        if (found == libraryIndex.constEnd()) {
            library = int(m_libraries.size());
            libraryIndex.insert(book.libraryId, library);
            m_folders.push_back({});
            m_libraries.append({book.libraryId, {}, 0, int(m_folders.size()) - 1});
        } else {
            library = *found;
        }
        Library& entry = m_libraries[library];
        const QString& name = m_books.at(i).libraryName;
        entry.label = name.isEmpty() ? QStringLiteral("未命名书库") : name;
        ++entry.bookCount;

        int node = entry.root;
        const QStringList parents = audiobookParentPath(book.relPath);
        for (const QString& segment : parents) {
            const auto child = m_folders[std::size_t(node)].children.constFind(segment);
            if (child != m_folders[std::size_t(node)].children.constEnd()) {
                node = *child;
                continue;
            }
            // The new folder is linked by index, since a reference into m_folders would not
            // survive a push_back that reallocates.
            m_folders.push_back({segment, {}, {}, -1});
            const int made = int(m_folders.size()) - 1;
            m_folders[std::size_t(node)].children.insert(segment, made);
            node = made;
        }
        m_folders[std::size_t(node)].books.append(i);
        depth[std::size_t(i)] = int(parents.size());
        // Only covered books are ever compared.
        if (!book.coverSource.trimmed().isEmpty()) {
            lowerPath[std::size_t(i)] = book.relPath.toLower();
            lowerTitle[std::size_t(i)] = book.title.toLower();
        }
    }

    // The representative of each folder: the least (depth, path, title) of
    // the covered books below it. Children are made after their parents,
    // so a walk backwards sees every child first.
    const auto better = [&](int a, int b) {
        if (b < 0)
            return true;
        const std::size_t x = std::size_t(a);
        const std::size_t y = std::size_t(b);
        // Depth decides first: a book at depth 1 under "z" beats one at depth 2 under "a". The
        // comparison is strict, so on a full tie the book seen first stays.
        return std::tie(depth[x], lowerPath[x], lowerTitle[x]) < std::tie(depth[y], lowerPath[y], lowerTitle[y]);
    };
    for (int node = int(m_folders.size()) - 1; node >= 0; --node) {
        Folder& folder = m_folders[std::size_t(node)];
        for (const int book : std::as_const(folder.books)) {
            if (!m_books.at(book).book.coverSource.trimmed().isEmpty() && better(book, folder.representative))
                folder.representative = book;
        }
        // A child's representative is already the least of its whole subtree, so one comparison
        // per child is enough.
        for (const int child : std::as_const(folder.children)) {
            const int candidate = m_folders[std::size_t(child)].representative;
            // The check for -1 must come first, because better() uses its first argument as an
            // index.
            if (candidate >= 0 && better(candidate, folder.representative))
                folder.representative = candidate;
        }
    }
    // Only the library entries move; their root indexes still point at the same folders. Libraries
    // with equal labels keep the order in which their first books came.
    std::stable_sort(m_libraries.begin(), m_libraries.end(),
                     [](const Library& a, const Library& b) { return a.label < b.label; });
}

const AudiobookFolderTree::Library* AudiobookFolderTree::library(const QString& id) const
{
    for (const Library& library : m_libraries) {
        if (library.id == id)
            return &library;
    }
    return nullptr;
}

// An empty path gives the library's root. Segments must match exactly, including case.
int AudiobookFolderTree::find(const QString& libraryId, const QStringList& path) const
{
    const Library* found = library(libraryId);
    if (!found)
        return -1;
    int node = found->root;
    for (const QString& segment : path) {
        const auto child = m_folders[std::size_t(node)].children.constFind(segment);
        if (child == m_folders[std::size_t(node)].children.constEnd())
            return -1;
        node = *child;
    }
    return node;
}

} // namespace velorune
