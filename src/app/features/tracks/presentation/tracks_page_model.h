#pragma once

#include "core/state/provider_subscription.h"
#include "core/widgets/async_value_state.h"
#include "core/widgets/list_model.h"
#include "core/widgets/view_model.h"
#include "features/collections/application/collection_track_lists.h"
#include "features/collections/application/collections_controller.h"
#include "features/offline/application/offline_downloads_controller.h"
#include "features/tracks/application/paginated_tracks_controller.h"
#include "features/tracks/data/tracks_api_records.h"
#include "features/tracks/domain/track_sorting.h"
#include "features/tracks/presentation/track_list_model.h"
#include "features/tracks/presentation/track_presentation.h"
#include "features/tracks/presentation/track_workflow_ui.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace velorune {

struct LibrarySummary;

// An album or artist of the library as a card or tile.
struct TrackGroupRow {
    QString name;
    QString subtitle;
    QString tileSubtitle;
    Track first; // its artwork stands for the group
};

// One entry of the library picker.
struct LibraryOption {
    QString value;
    QString label;
};

// The music library page: the section shown, the search with its 300 ms
// pause, the sort, the paged all-tracks window as a track list model, the
// initials rail, and the two stored view preferences.
class TracksPageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    // all, favorites, downloaded, albums, artists, playlists
    Q_PROPERTY(QString section READ section NOTIFY sectionChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(QString sortField READ sortFieldName NOTIFY sortChanged)
    Q_PROPERTY(QString sortDirection READ sortDirectionName NOTIFY sortChanged)
    Q_PROPERTY(QString sortLabel READ sortLabel NOTIFY sortChanged)
    Q_PROPERTY(velorune::AsyncValueState* tracksState READ tracksState CONSTANT)
    // Roles of TrackListModel.
    Q_PROPERTY(velorune::ListModelBase* tracks READ tracks CONSTANT)
    Q_PROPERTY(double total READ totalCount NOTIFY pageChanged)
    Q_PROPERTY(double offset READ windowOffset NOTIFY pageChanged)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY pageChanged)
    Q_PROPERTY(bool isLoadingMore READ isLoadingMore NOTIFY pageChanged)
    Q_PROPERTY(bool isFallback READ isFallback NOTIFY pageChanged)
    // The search the shown rows answer.
    Q_PROPERTY(QString shownQuery READ shownQuery NOTIFY pageChanged)
    // The page after the window (or the search's first page) failed, or the
    // one before it: shown with a retry; scrolling asks for it no more.
    Q_PROPERTY(bool nextPageFailed READ nextPageFailed NOTIFY pageChanged)
    Q_PROPERTY(bool previousPageFailed READ previousPageFailed NOTIFY pageChanged)
    // Header, rows and (while more can come) the progress item.
    Q_PROPERTY(int itemCount READ itemCount NOTIFY pageChanged)
    Q_PROPERTY(QString serverBaseUrl READ serverBaseUrl NOTIFY serverBaseUrlChanged)
    // Roles letter, available.
    Q_PROPERTY(velorune::ListModelBase* rail READ rail CONSTANT)
    Q_PROPERTY(bool railVisible READ railVisible NOTIFY railChanged)
    Q_PROPERTY(bool railDescending READ railDescending NOTIFY railChanged)
    Q_PROPERTY(double railOpacity READ railOpacity NOTIFY railChanged)
    // Selection mode is on while at least one id is selected.
    Q_PROPERTY(bool selectionMode READ selectionMode NOTIFY selectionChanged)
    // In the order they were selected.
    Q_PROPERTY(QStringList selectedIds READ selectedIds NOTIFY selectionChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)
    // "300 tracks", or "300 tracks · 2 selected" in selection mode.
    Q_PROPERTY(QString summary READ summary NOTIFY summaryChanged)
    // The lyric hits of the search (roles trackId, title, artist, album,
    // snippet); kept when the section changes.
    Q_PROPERTY(velorune::ListModelBase* lyricResults READ lyricResults CONSTANT)
    Q_PROPERTY(bool isSearchingLyrics READ isSearchingLyrics NOTIFY lyricsChanged)
    Q_PROPERTY(bool lyricResultsExpanded READ lyricResultsExpanded WRITE setLyricResultsExpanded NOTIFY lyricsChanged)
    // detailed, list, grid
    Q_PROPERTY(QString viewStyle READ viewStyle WRITE setViewStyle NOTIFY viewStyleChanged)
    Q_PROPERTY(double gridSize READ gridSize WRITE setGridSize NOTIFY gridSizeChanged)
    // Messages, dialogs and navigation of the track actions.
    Q_PROPERTY(velorune::TrackWorkflowUi* workflowUi READ workflowUi CONSTANT)
    Q_PROPERTY(QString sectionTitle READ sectionTitle NOTIFY sectionChanged)
    // Long press and checkboxes select (all tracks, downloaded).
    Q_PROPERTY(bool selectionPossible READ selectionPossible NOTIFY sectionChanged)
    // The favourites or downloaded list, filtered by the search on the
    // device and sorted (roles of TrackListModel).
    Q_PROPERTY(velorune::ListModelBase* sectionTracks READ sectionTracks CONSTANT)
    // Loading and failure of the section's list (favourites, albums,
    // artists, the playlists' cover tracks); the downloaded list has none.
    // The playlists themselves are PlaylistLibraryView's.
    Q_PROPERTY(velorune::AsyncValueState* sectionState READ sectionState CONSTANT)
    // Albums or artists: roles name, subtitle, tileSubtitle, trackId,
    // placeholderText, placeholderInitial, placeholderTone.
    Q_PROPERTY(velorune::ListModelBase* groups READ groups CONSTANT)
    // The library picker: "loading", "hidden" (failed) or "ready"; options
    // with roles value and label.
    Q_PROPERTY(QString libraryPickerState READ libraryPickerState NOTIFY librariesChanged)
    Q_PROPERTY(velorune::ListModelBase* libraryOptions READ libraryOptions CONSTANT)
    Q_PROPERTY(int libraryIndex READ libraryIndex NOTIFY librariesChanged)
    // Bumped whenever the favourite ids change (bindings call isFavorite).
    Q_PROPERTY(int favoritesRevision READ favoritesRevision NOTIFY favoritesChanged)
    // The chrome above the content is hidden by scrolling (auto-hide on).
    Q_PROPERTY(bool chromeHidden READ chromeHidden NOTIFY chromeChanged)

public:
    static const QString viewStyleKey; // "library_view_style"
    static const QString gridSizeKey;  // "library_grid_size"
    static constexpr int searchDebounceMs = 300;

    explicit TracksPageModel(QObject* parent = nullptr);
    ~TracksPageModel() override;

    QString section() const { return m_section; }
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    QString sortFieldName() const { return toName(m_sortField); }
    QString sortDirectionName() const { return toName(m_sortDirection); }
    QString sortLabel() const;
    AsyncValueState* tracksState() { return &m_tracksState; }
    ListModelBase* tracks() { return &m_tracks; }
    const TrackListModel& trackList() const { return m_tracks; }
    // The id of the all-tracks window's row, empty past its ends.
    Q_INVOKABLE QString trackIdAt(int row) const
    {
        return row >= 0 && row < m_tracks.size() ? m_tracks.at(row).id : QString();
    }
    // The all-tracks window's row of the track, -1 when it is not there.
    Q_INVOKABLE int rowOfTrack(const QString& trackId) const { return m_tracks.rowOf(trackId); }
    qint64 total() const { return m_page.total; }
    double totalCount() const { return double(m_page.total); }
    double windowOffset() const { return double(m_page.offset); }
    qint64 offset() const { return m_page.offset; }
    bool hasMore() const;
    bool isLoadingMore() const { return m_page.isLoadingMore; }
    bool isFallback() const { return m_page.isFallback; }
    QString shownQuery() const { return m_page.query; }
    bool nextPageFailed() const { return m_page.firstPageFailed || m_page.nextPageFailed; }
    bool previousPageFailed() const { return m_page.previousPageFailed; }
    int itemCount() const;
    QString serverBaseUrl() const { return m_serverBaseUrl; }
    ListModelBase* rail() { return &m_rail; }
    const QList<TrackInitialRailItem>& railItems() const { return m_rail.rows(); }
    bool railVisible() const { return m_railVisible; }
    bool railDescending() const { return m_page.order == QStringLiteral("desc"); }
    double railOpacity() const { return m_railOpacity; }
    QString viewStyle() const { return m_viewStyle; }
    void setViewStyle(const QString& style);
    double gridSize() const { return m_gridSize; }
    void setGridSize(double size);

    bool selectionMode() const { return !m_selectedIds.isEmpty(); }
    QStringList selectedIds() const { return m_selectedIds; }
    int selectedCount() const { return int(m_selectedIds.size()); }
    Q_INVOKABLE bool isSelected(const QString& trackId) const { return m_selectedIds.contains(trackId); }
    QString summary() const;

    // A long press: selection mode with just this track.
    Q_INVOKABLE void enterSelection(const QString& trackId);
    // A tap in selection mode; the last one removed ends the mode.
    Q_INVOKABLE void toggleSelection(const QString& trackId);
    // Every shown (loaded) track, in list order.
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void exitSelection();

    ListModelBase* lyricResults() { return &m_lyrics; }
    const QList<LyricSearchResult>& lyricHits() const { return m_lyrics.rows(); }
    bool isSearchingLyrics() const { return m_isSearchingLyrics; }
    bool lyricResultsExpanded() const { return m_lyricResultsExpanded; }
    void setLyricResultsExpanded(bool expanded);
    // A cleaned snippet as styled text with its marked parts highlighted.
    Q_INVOKABLE QString snippetMarkup(const QString& snippet, const QString& highlightColor) const;

    // The page opened with a search ("q"): shown at once, sent after the
    // first frame.
    Q_INVOKABLE void start(const QString& initialQuery);
    // A chip was chosen; the shown section does nothing.
    Q_INVOKABLE void selectSection(const QString& section);
    Q_INVOKABLE void setSort(const QString& field, const QString& direction);
    Q_INVOKABLE void loadMore();
    // Emits previousLoaded(rows) when a page was put before the window.
    Q_INVOKABLE void loadPrevious();
    // The retry of a failed page at either end.
    Q_INVOKABLE void retryNextPage();
    Q_INVOKABLE void retryPreviousPage();
    // Jumps to the rail's letter at `row`; emits jumped() when the window
    // begins at it.
    Q_INVOKABLE void jumpToInitial(int row);
    // The error view's retry: the section's list is built again.
    Q_INVOKABLE void retry();
    // Pull-to-refresh (and F5).
    Q_INVOKABLE void refresh();

    TrackWorkflowUi* workflowUi() { return &m_ui; }
    QString sectionTitle() const;
    bool selectionPossible() const;
    ListModelBase* sectionTracks() { return &m_sectionTracks; }
    const TrackListModel& sectionTrackList() const { return m_sectionTracks; }
    AsyncValueState* sectionState() { return &m_sectionState; }
    ListModelBase* groups() { return &m_groups; }
    const QList<TrackGroupRow>& groupRows() const { return m_groups.rows(); }
    QString libraryPickerState() const { return m_libraryPickerState; }
    ListModelBase* libraryOptions() { return &m_libraryOptions; }
    int libraryIndex() const { return m_libraryIndex; }
    int favoritesRevision() const { return m_favoritesRevision; }
    Q_INVOKABLE bool isFavorite(const QString& trackId) const { return m_favoriteIds.contains(trackId); }
    bool chromeHidden() const { return m_chromeHidden; }
    // The tracks the section's view shows, in order.
    QList<Track> shownTracks() const;

    // A tap on the row of the section's view (selection mode toggles).
    Q_INVOKABLE void activate(int row);
    // A long press: selection mode where selection is possible.
    Q_INVOKABLE void longPress(int row);
    // A menu entry of a row (TrackMenuAction names); `grid` for a tile,
    // whose play-now plays the one track also among the favourites.
    Q_INVOKABLE void trackAction(int row, const QString& action, bool grid = false);
    Q_INVOKABLE void playLyricHit(int row);
    Q_INVOKABLE void lyricHitAction(int row, const QString& action);
    Q_INVOKABLE void chooseLibrary(const QString& libraryId);
    Q_INVOKABLE void openGroup(int row);

    // Batch actions on the selected shown tracks, in the page's sort.
    Q_INVOKABLE void batchAddToQueue();
    Q_INVOKABLE void batchAddToPlaylist();
    Q_INVOKABLE void batchAddToFavorites();
    Q_INVOKABLE void batchPushToXiaoAi();
    Q_INVOKABLE void batchDownload();
    Q_INVOKABLE void batchDeleteDownloads();
    // The selected shown tracks sorted by the page's sort.
    QList<Track> sortedSelectedTracks() const;

    // A scroll of the content: its offset, the change since the last one
    // and whether a drag moved it (wheel scrolling never hides the chrome).
    Q_INVOKABLE void handleScroll(double offset, double delta, bool fromDrag);

Q_SIGNALS:
    void sectionChanged();
    void selectionChanged();
    void summaryChanged();
    void searchTextChanged();
    void sortChanged();
    void pageChanged();
    void serverBaseUrlChanged();
    void railChanged();
    void viewStyleChanged();
    void lyricsChanged();
    void gridSizeChanged();
    void previousLoaded(int rows);
    // Rows go in before the first row of the all-tracks window, and went in.
    void rowsAboutToBePrepended();
    void rowsPrepended(int rows);
    void jumped();
    void librariesChanged();
    void favoritesChanged();
    void chromeChanged();
    // A batch action ended and its message was shown.
    void batchFinished();

protected:
    void onAttached() override;

private:
    void showPage(const AsyncValue<PaginatedTracksState>& value);
    void watchInitials();
    // Hands the search and sort to the paged list.
    void refreshAllTracksQuery();
    QCoro::Task<void> loadPreviousTask(bool retry);
    QCoro::Task<void> jumpTask(TrackInitialCount anchor);
    QCoro::Task<void> refreshTask();
    void refreshLyricSearch();
    QCoro::Task<void> lyricSearchTask(QString text);

    // tracks_page_actions.cpp
    void watchSection();
    void watchLibraries();
    void showLibraries(const AsyncValue<QList<LibrarySummary>>& value);
    void rebuildSectionList();
    void rebuildGroups();
    QList<Track> downloadedTracks() const;
    bool matchesActiveFilters(const Track& track) const;
    void runTrackMenuAction(const Track& track, const QString& action, std::optional<QList<Track>> playList,
                            int playIndex);
    QCoro::Task<void> deleteDownloadTask(Track track);
    QCoro::Task<void> batchTask(QString kind);
    void showBatchResult(const TrackWorkflow& workflow, const TrackBatchResult& result, qsizetype total,
                         bool download);
    void setChromeHidden(bool hidden);

    QString m_section = QStringLiteral("all");
    QString m_searchText;
    TrackSortField m_sortField = TrackSortField::title;
    TrackSortDirection m_sortDirection = TrackSortDirection::ascending;
    QStringList m_selectedIds;
    ListModel<LyricSearchResult> m_lyrics;
    bool m_isSearchingLyrics = false;
    bool m_lyricResultsExpanded = false;
    QString m_viewStyle = QStringLiteral("detailed");
    double m_gridSize = 160;
    QTimer m_searchDebounce;
    AsyncValueState m_tracksState;
    TrackListModel m_tracks;
    PaginatedTracksState m_page;
    QString m_serverBaseUrl;
    ListModel<TrackInitialRailItem> m_rail;
    bool m_railVisible = false;
    double m_railOpacity = 0.9;
    TrackInitialsRequest m_initialsRequest;
    bool m_watchingInitials = false;
    ProviderSubscription m_initials;

    TrackListModel m_sectionTracks;
    AsyncValueState m_sectionState;
    ListModel<TrackGroupRow> m_groups;
    ListModel<LibraryOption> m_libraryOptions;
    QString m_libraryPickerState = QStringLiteral("loading");
    int m_libraryIndex = 0;
    QList<Track> m_favoriteTracks;
    TrackList m_libraryTracks;
    bool m_libraryLoaded = false;
    QList<OfflineDownloadTask> m_completedDownloads;
    QSet<QString> m_favoriteIds;
    int m_favoritesRevision = 0;
    ProviderSubscription m_sectionList;
    ProviderSubscription m_sectionExtra;
    ProviderSubscription m_libraries;
    ProviderSubscription m_favoriteIdsSubscription;
    bool m_autoHideChrome = false;
    bool m_chromeHidden = false;
    double m_chromeAccumulator = 0;
    QElapsedTimer m_chromeLock; // started at the last change
    // Last: it goes first, so waiting actions find the page gone before
    // anything else of it is destroyed.
    TrackWorkflowUi m_ui;
};

} // namespace velorune
