// The audiobook folder tree of a large shelf: 20 000 books in 40 libraries,
// two to four folders deep, a third of them without a cover. Prints the
// median time to derive the tree (folders, counts and the covers that stand
// for each folder) against its target.

#include "bench_support.h"
#include "features/audiobooks/presentation/audiobook_folder_tree.h"

#include <QElapsedTimer>

#include <cstdio>
#include <vector>

using namespace velorune;
using namespace velorune::bench;

namespace {

constexpr int kTreeBooks = 20000;
constexpr double kTreeTargetMs = 50;

QList<AudiobookSummary> largeShelf()
{
    QList<AudiobookSummary> books;
    books.reserve(kTreeBooks);
    for (int i = 0; i < kTreeBooks; ++i) {
        AudiobookSummary summary;
        summary.book.id = QStringLiteral("book-%1").arg(i);
        summary.book.title = QStringLiteral("Book %1").arg(i);
        summary.book.libraryId = QStringLiteral("lib-%1").arg(i % 40);
        summary.libraryName = QStringLiteral("Library %1").arg(i % 40);
        QString path = QStringLiteral("Author %1/Series %2").arg(i % 97).arg(i % 13);
        if (i % 3 == 0)
            path += QStringLiteral("\\Part %1").arg(i % 5);
        summary.book.relPath = path + QStringLiteral("/Book %1").arg(i);
        if (i % 3 != 1)
            summary.book.coverSource = QStringLiteral("cover-%1").arg(i);
        books.append(summary);
    }
    return books;
}

} // namespace

int main()
{
    const QList<AudiobookSummary> books = largeShelf();
    std::vector<double> times;
    int folders = 0;
    for (int round = 0; round < 9; ++round) {
        QElapsedTimer clock;
        clock.start();
        const AudiobookFolderTree tree(books);
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        folders = 0;
        for (const AudiobookFolderTree::Library& library : tree.libraries())
            folders += int(tree.folder(library.root).children.size());
    }
    const double ms = median(times);
    std::printf("audiobook folder tree over %d books (%d first-level folders; load %s)\n", kTreeBooks, folders,
                qPrintable(loadAverage()));
    std::printf("  tree derivation: median %.1f ms over %zu rounds (target <= %.0f ms: %s)\n", ms, times.size(),
                kTreeTargetMs, verdict(ms <= kTreeTargetMs));
    return 0;
}
