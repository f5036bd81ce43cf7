#pragma once

#include "core/widgets/async_value_state.h"
#include "core/widgets/chrome_auto_hide.h"
#include "core/widgets/list_grid_model.h"
#include "core/widgets/list_model.h"
#include "core/widgets/view_model.h"
#include "features/audiobooks/presentation/audiobook_book_views.h"
#include "features/audiobooks/presentation/audiobook_folder_tree.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace velorune {

template<class T>
class AsyncValue;

// A row of the library list or a subfolder of the open folder, with the
// book whose cover stands for it (none: the folder placeholder).
struct AudiobookFolderRow {
    QString key;
    QString label;
    QString subtitle;
    QString coverBookId;
    QString coverSource;
    QString coverTitle;
};

// One entry of the open folder: a subfolder or a book lying directly in it.
struct AudiobookFolderEntry {
    std::optional<AudiobookFolderRow> folder;
    AudiobookBookRow book;
};

// One step of the trail above an open folder; an inactive one does nothing.
struct AudiobookFolderCrumb {
    QString label;
    bool active = false;

    friend bool operator==(const AudiobookFolderCrumb&, const AudiobookFolderCrumb&) = default;
};

// The grid's column count of the folder view: 3 below 700, 4 below 1000,
// else 5.
int audiobookFolderGridColumns(double width);

// The audiobook libraries walked as folder trees: the libraries, then a
// library's folders and the books lying directly in the open folder. It
// shares the back requests of folder browsing with the music folders page
// and answers them only in audiobook mode. Roles of libraries: key, label,
// subtitle, coverBookId, coverSource, coverTitle; of entries (subfolders
// first, then books): isFolder, label, bookId, coverSource, coverTitle (a
// folder's from the book that stands for it), gridCredit, detailedCredit,
// listCredit, chapterText, detailedLine; of crumbs: label, active.
class AudiobookFoldersPageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velorune::AsyncValueState* state READ state CONSTANT)
    Q_PROPERTY(bool inLibrary READ inLibrary NOTIFY placeChanged)
    Q_PROPERTY(velorune::ListModelBase* libraries READ libraries CONSTANT)
    Q_PROPERTY(velorune::ListModelBase* entries READ entries CONSTANT)
    // The entries laid out in rows of gridColumnCount cells, for the grid.
    Q_PROPERTY(velorune::ListGridModel* gridCells READ gridCells CONSTANT)
    Q_PROPERTY(int gridColumnCount READ gridColumnCount WRITE setGridColumnCount NOTIFY gridColumnCountChanged)
    Q_PROPERTY(velorune::ListModelBase* crumbs READ crumbs CONSTANT)
    Q_PROPERTY(QString countText READ countText NOTIFY placeChanged)
    Q_PROPERTY(QString sort READ sort NOTIFY sortChanged)
    Q_PROPERTY(QString direction READ direction NOTIFY sortChanged)
    Q_PROPERTY(QString view READ view NOTIFY viewChanged)
    Q_PROPERTY(bool chromeShown READ chromeShown NOTIFY chromeChanged)

public:
    explicit AudiobookFoldersPageModel(QObject* parent = nullptr);
    ~AudiobookFoldersPageModel() override;

    AsyncValueState* state() { return &m_state; }
    bool inLibrary() const { return m_libraryId.has_value(); }
    ListModelBase* libraries() { return &m_libraries; }
    ListModelBase* entries() { return &m_entries; }
    ListGridModel* gridCells() { return &m_gridCells; }
    int gridColumnCount() const { return m_gridCells.columns(); }
    void setGridColumnCount(int columns);
    ListModelBase* crumbs() { return &m_crumbs; }
    QString countText() const;
    QString sort() const { return toName(m_sort); }
    QString direction() const { return toName(m_direction); }
    QString view() const { return toName(m_view); }
    bool chromeShown() const { return !m_autoHide || !m_chrome.hidden(); }
    const QStringList& path() const { return m_path; }

    Q_INVOKABLE void openLibrary(int row);
    // A subfolder opens, a book's page is pushed.
    Q_INVOKABLE void openEntry(int row);
    Q_INVOKABLE void openCrumb(int index);
    // One level up; false when there is none (at the library list).
    Q_INVOKABLE bool back();
    Q_INVOKABLE void chooseSort(const QString& sort, const QString& direction);
    Q_INVOKABLE void chooseView(const QString& view);
    Q_INVOKABLE void retry();
    Q_INVOKABLE int gridColumns(double width) const { return audiobookFolderGridColumns(width); }
    Q_INVOKABLE void scrolled(double offset, double delta, bool fromDrag);
    void scrolledAt(double offset, double delta, bool fromDrag, qint64 nowMs);

Q_SIGNALS:
    void placeChanged();
    void sortChanged();
    void viewChanged();
    void chromeChanged();
    void gridColumnCountChanged();

protected:
    void onAttached() override;

private:
    void showBooks(const AsyncValue<QList<AudiobookSummary>>& value);
    void showPlace();
    bool audiobookMode() const;
    void scheduleBackFlag();
    AudiobookFolderRow folderRow(const QString& key, const QString& label, const QString& subtitle,
                                 int representative) const;

    AsyncValueState m_state;
    std::shared_ptr<const AudiobookFolderTree> m_tree;
    std::optional<QString> m_libraryId;
    QStringList m_path;
    ListModel<AudiobookFolderRow> m_libraries;
    ListModel<AudiobookFolderEntry> m_entries;
    ListGridModel m_gridCells;
    ListModel<AudiobookFolderCrumb> m_crumbs;
    AudiobookBookSort m_sort = AudiobookBookSort::title;
    AudiobookBookSortDirection m_direction = AudiobookBookSortDirection::ascending;
    AudiobookBookView m_view = AudiobookBookView::grid;
    bool m_autoHide = false;
    ChromeAutoHide m_chrome;
    QElapsedTimer m_clock;
    QMetaObject::Connection m_backRequests;
};

} // namespace velorune
