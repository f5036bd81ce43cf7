#pragma once

#include "core/widgets/async_value_state.h"
#include "core/widgets/list_model.h"
#include "core/widgets/view_model.h"
#include "features/tracks/data/libraries_api.h"
#include "features/folders/domain/folder_navigation.h"
#include "features/folders/domain/library_browse_page.h"
#include "features/tracks/presentation/library_track_workflow.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velorune {

template<class T>
class AsyncValue;

// One row of an open folder: a sub-folder or a track.
struct FolderEntry {
    bool isFolder = false;
    QString name;
    QString artworkUrl;     // the folder card's (128 px)
    QString tileArtworkUrl; // the grid tile's (256 px)
    Track track;
    int trackIndex = -1;    // its position among the folder's tracks
    bool firstTrack = false; // the first track after the folders
};

// The folders page: the libraries list, then a library's mounts and
// folders level by level with breadcrumbs, back handling shared with the
// back guard, the open folder's sub-folders and every one of its tracks,
// the three content styles with their stored settings, multi-selection and
// the header that hides while the content is dragged.
//
// Roles: libraries libraryId, name, subtitle; mounts name, path; breadcrumb
// label, isLast; entries kind ("folder" or "track"), name, artworkUrl,
// tileArtworkUrl, trackIndex, firstTrack and the track's trackId, title,
// artist, hasArtist, artistLine, detailLine, durationText, album,
// placeholderText, placeholderInitial, placeholderTone.
class FoldersPageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velorune::AsyncValueState* librariesState READ librariesState CONSTANT)
    Q_PROPERTY(velorune::ListModelBase* libraries READ libraries CONSTANT)
    Q_PROPERTY(bool libraryOpen READ libraryOpen NOTIFY browseChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY browseChanged)
    Q_PROPERTY(bool hasPage READ hasPage NOTIFY browseChanged)
    // The failure of the last load, as text; "" when it did not fail.
    Q_PROPERTY(QString errorText READ errorText NOTIFY browseChanged)
    Q_PROPERTY(bool mountLevel READ mountLevel NOTIFY browseChanged)
    Q_PROPERTY(velorune::ListModelBase* mounts READ mounts CONSTANT)
    Q_PROPERTY(velorune::ListModelBase* breadcrumb READ breadcrumb CONSTANT)
    Q_PROPERTY(velorune::ListModelBase* entries READ entries CONSTANT)
    Q_PROPERTY(int folderCount READ folderCount NOTIFY browseChanged)
    Q_PROPERTY(int trackCount READ trackCount NOTIFY browseChanged)
    Q_PROPERTY(bool selectionMode READ selectionMode NOTIFY selectionChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)
    // Bumped on every selection change, for bindings that call isSelected().
    Q_PROPERTY(int selectionRevision READ selectionRevision NOTIFY selectionChanged)
    // "已选 2 首" in selection mode, else "共 10 首".
    Q_PROPERTY(QString countText READ countText NOTIFY countTextChanged)
    // detailed, list, grid
    Q_PROPERTY(QString viewStyle READ viewStyle NOTIFY viewStyleChanged)
    Q_PROPERTY(double gridSize READ gridSize NOTIFY gridSizeChanged)
    // The breadcrumb bar and toolbar are shown.
    Q_PROPERTY(bool chromeShown READ chromeShown NOTIFY chromeChanged)
    Q_PROPERTY(QString serverBaseUrl READ serverBaseUrl NOTIFY serverBaseUrlChanged)
    // The track actions: their dialogs and the favourite ids.
    Q_PROPERTY(velorune::LibraryTrackWorkflow* actions READ actions CONSTANT)

public:
    static const QString viewStyleKey; // "folder_view_style"
    static const QString gridSizeKey;  // "folder_grid_size"

    explicit FoldersPageModel(QObject* parent = nullptr);
    ~FoldersPageModel() override;

    AsyncValueState* librariesState() { return &m_librariesState; }
    ListModelBase* libraries() { return &m_libraries; }
    bool libraryOpen() const { return m_selection.has_value(); }
    const std::optional<FolderSelection>& selection() const { return m_selection; }
    bool loading() const { return m_loading; }
    bool hasPage() const { return m_page.has_value(); }
    const std::optional<LibraryBrowsePage>& page() const { return m_page; }
    QString errorText() const { return m_errorText; }
    bool mountLevel() const { return m_page && m_page->isMountLevel(); }
    ListModelBase* mounts() { return &m_mounts; }
    ListModelBase* breadcrumb() { return &m_breadcrumb; }
    ListModelBase* entries() { return &m_entries; }
    const QList<FolderEntry>& entryRows() const { return m_entries.rows(); }
    const QList<Track>& tracks() const { return m_tracks; }
    int folderCount() const { return m_page ? int(m_page->directories.size()) : 0; }
    int trackCount() const { return int(m_tracks.size()); }
    bool selectionMode() const { return m_selectionMode; }
    int selectedCount() const { return int(m_selectedIds.size()); }
    int selectionRevision() const { return m_selectionRevision; }
    QString countText() const;
    QString viewStyle() const { return m_viewStyle; }
    double gridSize() const { return m_gridSize; }
    bool chromeShown() const { return !m_autoHide || !m_chrome.hidden(); }
    QString serverBaseUrl() const { return m_serverBaseUrl; }
    LibraryTrackWorkflow* actions() { return &m_actions; }

    Q_INVOKABLE void openLibrary(int row);
    Q_INVOKABLE void openMount(int row);
    Q_INVOKABLE void openBreadcrumb(int row);
    Q_INVOKABLE void enterFolder(const QString& name);
    // One level up; false (and nothing happens) while no library is open.
    Q_INVOKABLE bool handleBack();
    Q_INVOKABLE void backToLibraries();
    // The error panel's retry: the same selection again.
    Q_INVOKABLE void retry();
    Q_INVOKABLE void retryLibraries();

    // A tap on a track: in selection mode it toggles the track, otherwise
    // the folder plays from the first track with that id.
    Q_INVOKABLE void tapTrack(int trackIndex);
    // A long press.
    Q_INVOKABLE void enterSelection(int trackIndex);
    Q_INVOKABLE void toggleSelection(int trackIndex);
    Q_INVOKABLE bool isSelected(const QString& trackId) const { return m_selectedIds.contains(trackId); }
    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void exitSelection();
    // The playlist sheet for the selected tracks in folder order; the
    // selection ends once the sheet is answered or dismissed.
    Q_INVOKABLE void addSelectedToPlaylist();
    // A menu entry of the track at `trackIndex`.
    Q_INVOKABLE void runAction(int trackIndex, const QString& action);

    // The current style again writes nothing.
    Q_INVOKABLE void setViewStyle(const QString& style);
    // Shown clamped into 100..190, stored as picked.
    Q_INVOKABLE void setGridSize(double size);
    // A vertical scroll update of the content: its offset from the top, the
    // change (positive toward the end) and whether a drag caused it.
    Q_INVOKABLE void scrolled(double offset, double delta, bool fromDrag);
    // The same with the time given, for tests.
    void scrolledAt(double offset, double delta, bool fromDrag, qint64 nowMs);

Q_SIGNALS:
    void browseChanged();
    void selectionChanged();
    void countTextChanged();
    void viewStyleChanged();
    void gridSizeChanged();
    void chromeChanged();
    void serverBaseUrlChanged();

protected:
    void onAttached() override;

private:
    void showLibraries(const AsyncValue<QList<LibrarySummary>>& value);
    void select(FolderSelection selection);
    void browse();
    QCoro::Task<void> browseTask(FolderSelection selection, int generation);
    void showPage(const LibraryBrowsePage& page, QList<Track> tracks);
    void clearFolder();
    void clearSelection();
    QCoro::Task<void> addToPlaylistTask(QList<Track> tracks);
    void setChromeHidden(bool changed);
    void onBackRequest();
    // Sets the shared flag after the frame, in music mode, to whether a
    // library is open.
    void scheduleBackFlag();
    bool musicMode() const;

    AsyncValueState m_librariesState;
    ListModel<LibrarySummary> m_libraries;
    std::optional<FolderSelection> m_selection;
    std::optional<LibraryBrowsePage> m_page;
    QString m_errorText;
    bool m_loading = false;
    // Each load's number; only the newest may change the page.
    int m_generation = 0;
    QList<Track> m_tracks;
    ListModel<FolderMount> m_mounts;
    ListModel<FolderBreadcrumb> m_breadcrumb;
    ListModel<FolderEntry> m_entries;
    bool m_selectionMode = false;
    QSet<QString> m_selectedIds;
    int m_selectionRevision = 0;
    QString m_viewStyle = QStringLiteral("detailed");
    double m_gridSize = 160;
    bool m_autoHide = false;
    FolderChromeAutoHide m_chrome;
    QElapsedTimer m_clock;
    QString m_serverBaseUrl;
    QMetaObject::Connection m_backRequests;
    LibraryTrackWorkflow m_actions;
};

} // namespace velorune
