#pragma once

#include "core/state/provider_subscription.h"
#include "core/widgets/async_value_state.h"
#include "core/widgets/chrome_auto_hide.h"
#include "core/widgets/list_grid_model.h"
#include "core/widgets/view_model.h"
#include "features/audiobooks/presentation/audiobook_book_views.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace velorune {

template<class T>
class AsyncValue;

// A library the shelf offers: its id and its label ("未命名书库" for a
// library without a name).
struct AudiobookShelfLibrary {
    QString id;
    QString label;

    bool operator==(const AudiobookShelfLibrary&) const = default;
};

// The libraries of a book list in the order their first books come, each
// labelled as its last book names it.
QList<AudiobookShelfLibrary> audiobookShelfLibraries(const QList<AudiobookSummary>& books);

// The grid's column count for the width it has: 3 below 700, 4 below 1000,
// 5 below 1320, 6 below 1600, else 7.
int audiobookShelfGridColumns(double width);

// The shelf's books ready for a filter per keystroke: each book's searched
// text (title, author, narrator and series titles, lower-cased) made once,
// and the books' order for the current sort made once per sort, so a query
// is one pass over the texts in that order.
//
// The searched texts can be made apart (searchedTexts on another thread,
// given with setSearched): the first query made before they arrive makes
// them itself.
class AudiobookShelfIndex {
public:
    void setBooks(QList<AudiobookSummary> books);
    void setSort(AudiobookBookSort sort, AudiobookBookSortDirection direction);
    // The searched texts of `books` (as setBooks had them), in their order.
    static std::vector<QString> searchedTexts(const QList<AudiobookSummary>& books);
    // Takes texts made apart for the current books; ignored for other books.
    void setSearched(const QList<AudiobookSummary>& books, std::vector<QString> texts);
    bool hasSearched() const { return m_searched.size() == std::size_t(m_books.size()); }

    const QList<AudiobookSummary>& books() const { return m_books; }
    // The books kept for a library (none: all) and a query (trimmed and
    // lower-cased here), as places in books(), in the sort's order.
    std::vector<int> kept(const std::optional<QString>& libraryId, const QString& query);
    // A book's place in the sort's order.
    int rank(int source) const { return m_rank[std::size_t(source)]; }

private:
    QList<AudiobookSummary> m_books;
    std::vector<QString> m_searched;
    std::vector<int> m_order;
    std::vector<int> m_rank;
    AudiobookBookSort m_sort = AudiobookBookSort::title;
    AudiobookBookSortDirection m_direction = AudiobookBookSortDirection::ascending;
};

// The audiobook shelf: every book of the server's audiobook libraries,
// narrowed to one library and by a search, sorted, in one of three view
// styles (the style kept in the preferences), with a header that hides
// while the books are dragged when the preferences say so.
class AudiobookShelfPageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velorune::AsyncValueState* state READ state CONSTANT)
    Q_PROPERTY(velorune::ListModelBase* books READ books CONSTANT)
    // The books laid out in rows of gridColumnCount cells, for the grid.
    Q_PROPERTY(velorune::ListGridModel* gridCells READ gridCells CONSTANT)
    Q_PROPERTY(int gridColumnCount READ gridColumnCount WRITE setGridColumnCount NOTIFY gridColumnCountChanged)
    Q_PROPERTY(QStringList libraryLabels READ libraryLabels NOTIFY librariesChanged)
    // 0 for all libraries, else the library's place in the labels.
    Q_PROPERTY(int libraryIndex READ libraryIndex NOTIFY librariesChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(QString sort READ sort NOTIFY sortChanged)
    Q_PROPERTY(QString direction READ direction NOTIFY sortChanged)
    Q_PROPERTY(QString view READ view NOTIFY viewChanged)
    Q_PROPERTY(bool chromeShown READ chromeShown NOTIFY chromeChanged)

public:
    static const QString viewStyleKey;

    explicit AudiobookShelfPageModel(QObject* parent = nullptr);
    ~AudiobookShelfPageModel() override;

    AsyncValueState* state() { return &m_state; }
    ListModelBase* books() { return &m_rows; }
    const AudiobookBookListModel& rows() const { return m_rows; }
    ListGridModel* gridCells() { return &m_gridCells; }
    int gridColumnCount() const { return m_gridCells.columns(); }
    void setGridColumnCount(int columns);
    QStringList libraryLabels() const;
    int libraryIndex() const;
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    QString sort() const { return toName(m_sort); }
    QString direction() const { return toName(m_direction); }
    QString view() const { return toName(m_view); }
    bool chromeShown() const { return !m_autoHide || !m_chrome.hidden(); }

    Q_INVOKABLE void selectLibrary(int index);
    Q_INVOKABLE void chooseSort(const QString& sort, const QString& direction);
    Q_INVOKABLE void chooseView(const QString& view);
    Q_INVOKABLE void openBook(int row);
    Q_INVOKABLE void retry();
    Q_INVOKABLE int gridColumns(double width) const { return audiobookShelfGridColumns(width); }
    // A scroll update of the books: the offset from the top, the change and
    // whether the user's drag made it.
    Q_INVOKABLE void scrolled(double offset, double delta, bool fromDrag);
    // The same at a time of the caller's monotonic clock.
    void scrolledAt(double offset, double delta, bool fromDrag, qint64 nowMs);

Q_SIGNALS:
    void librariesChanged();
    void searchTextChanged();
    void sortChanged();
    void viewChanged();
    void chromeChanged();
    void gridColumnCountChanged();

protected:
    void onAttached() override;

private:
    void showBooks(const AsyncValue<QList<AudiobookSummary>>& value);
    // Asks the artwork cache for the covers of the first books a view of the
    // current style shows, before its cells are made.
    void fetchFirstCovers(const std::vector<int>& kept);
    // The rows for the current library and query, changed in place where
    // the order stays.
    void applyFilter();

    AsyncValueState m_state;
    AudiobookBookListModel m_rows;
    ListGridModel m_gridCells;
    AudiobookShelfIndex m_index;
    QList<AudiobookShelfLibrary> m_libraries;
    std::optional<QString> m_libraryId;
    QString m_searchText;
    AudiobookBookSort m_sort = AudiobookBookSort::title;
    AudiobookBookSortDirection m_direction = AudiobookBookSortDirection::ascending;
    AudiobookBookView m_view = AudiobookBookView::grid;
    bool m_autoHide = false;
    QString m_baseUrl;
    std::vector<ProviderSubscription> m_coverFetches;
    // The searched texts of a new list, made on the thread pool.
    QFutureWatcher<std::vector<QString>> m_searchedTexts;
    QList<AudiobookSummary> m_searchedFor;
    ChromeAutoHide m_chrome;
    QElapsedTimer m_clock;
};

} // namespace velorune
