#pragma once

// The audiobook libraries as folder trees, derived on the client from each
// book's path relative to its library root (no folder request is made).
// Made once per loaded book list; walking it costs nothing per navigation.

#include "features/audiobooks/domain/audiobook_detail.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <vector>

namespace velorune {

// The folders a book lies in: its relative path with backslashes as
// slashes, split at slashes, blank segments dropped (the others kept as
// they are), without the last segment (the book's own folder or file).
// Empty for a book at the library root.
QStringList audiobookParentPath(const QString& relPath);

class AudiobookFolderTree {
public:
    struct Library {
        QString id;
        // Its name, or "未命名书库"; the name its last book gives.
        QString label;
        int bookCount = 0;
        int root = -1;
    };
    struct Folder {
        QString name;
        // Subfolders by name, in code-unit order.
        QMap<QString, int> children;
        // Books lying directly here, as places in books().
        QList<int> books;
        // The book whose cover stands for the folder: the shallowest with a
        // cover, then by relative path and title in lower case; -1: none.
        int representative = -1;
    };

    AudiobookFolderTree() = default;
    explicit AudiobookFolderTree(QList<AudiobookSummary> books);

    const QList<AudiobookSummary>& books() const { return m_books; }
    // In the order of their labels (code units).
    const QList<Library>& libraries() const { return m_libraries; }
    const Library* library(const QString& id) const;
    const Folder& folder(int index) const { return m_folders[std::size_t(index)]; }
    // The folder at `path` inside the library's root, or -1 when nothing
    // lies there (any more).
    int find(const QString& libraryId, const QStringList& path) const;

private:
    QList<AudiobookSummary> m_books;
    QList<Library> m_libraries;
    std::vector<Folder> m_folders;
};

} // namespace velorune
