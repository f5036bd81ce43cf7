/*
 * Drives folder browsing: a click becomes a selection of library, mount and path, the selection
 * starts a numbered load, and the answer fills the mounts, breadcrumb and entry rows. Navigation
 * funnels through select(), which clears the old folder before browse() runs, while
 * backToLibraries() drops the selection. Loads are coroutines, so they check that the model is
 * alive and their number is current before changing it. Multi-selection is kept as track ids apart
 * from the rows. The flag on FoldersBackChannel is shared with code outside the model and has to
 * follow the selection.
 */
#include "features/folders/presentation/folders_page_model.h"

#include "core/async/detached.h"
#include "core/diagnostics/diag_log.h"
#include "core/network/api_error.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "core/state/state.h"
#include "features/audiobooks/application/audiobook_mode.h"
#include "core/routing/folders_back_channel.h"
#include "features/folders/data/folders_api.h"
#include "features/tracks/application/server_base_url.h"
#include "features/preferences/application/player_preferences_providers.h"
#include "features/tracks/data/tracks_api.h"
#include "features/tracks/presentation/track_presentation.h"
#include "l10n/app_localizations.h"
#include "l10n/track_l10n.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace velorune {

const QString FoldersPageModel::viewStyleKey = QStringLiteral("folder_view_style");
const QString FoldersPageModel::gridSizeKey = QStringLiteral("folder_grid_size");

namespace {

const QStringList kViewStyles{QStringLiteral("detailed"), QStringLiteral("list"), QStringLiteral("grid")};

// Folders yield an empty text, and the initial and tone roles are computed from that same text, so
// the three placeholder roles agree for a row.
QString placeholderOf(const FolderEntry& e)
{
    return e.isFolder ? QString() : trackArtworkPlaceholderText(e.track, AppLocalizations::of());
}

QString failureText(std::exception_ptr failure)
{
    const ApiError error = ApiError::fromObject(failure);
    return error.toString();
}

} // namespace

// A folder row answers the track text roles with empty strings, except title, which gives the
// folder's name. One delegate can therefore bind the same roles for both kinds without reading the
// default-constructed track.
FoldersPageModel::FoldersPageModel(QObject* parent)
    : ViewModel(parent)
    , m_libraries({{"libraryId", [](const LibrarySummary& l) { return QVariant(l.id); }},
                   {"name", [](const LibrarySummary& l) { return QVariant(l.name); }},
                   {"subtitle",
                    [](const LibrarySummary& l) {
                        return QVariant(QString::number(l.trackCount) + QStringLiteral(" 首曲目 \u00B7 ")
                                        + QString::number(l.directories.size()) + QStringLiteral(" 个挂载目录"));
                    }}},
                  this)
    , m_mounts({{"name", [](const FolderMount& m) { return QVariant(m.name); }},
                {"path", [](const FolderMount& m) { return QVariant(m.path); }}},
               this)
    , m_breadcrumb({{"label", [](const FolderBreadcrumb& b) { return QVariant(b.label); }}}, this)
    , m_entries(
          {{"kind",
            [](const FolderEntry& e) { return QVariant(e.isFolder ? QStringLiteral("folder") : QStringLiteral("track")); }},
           {"name", [](const FolderEntry& e) { return QVariant(e.name); }},
           {"artworkUrl", [](const FolderEntry& e) { return QVariant(e.artworkUrl); }},
           {"tileArtworkUrl", [](const FolderEntry& e) { return QVariant(e.tileArtworkUrl); }},
           {"trackIndex", [](const FolderEntry& e) { return QVariant(e.trackIndex); }},
           {"firstTrack", [](const FolderEntry& e) { return QVariant(e.firstTrack); }},
           {"trackId", [](const FolderEntry& e) { return QVariant(e.isFolder ? QString() : e.track.id); }},
           {"title",
            [](const FolderEntry& e) { return QVariant(e.isFolder ? e.name : TrackL10n::localizedTitle(e.track)); }},
           {"artist",
            [](const FolderEntry& e) {
                return QVariant(e.isFolder ? QString() : TrackL10n::localizedArtist(e.track));
            }},
           {"hasArtist", [](const FolderEntry& e) { return QVariant(!e.isFolder && hasArtistName(e.track)); }},
           {"artistLine",
            [](const FolderEntry& e) {
                return QVariant(e.isFolder ? QString() : trackArtistLine(e.track, false, AppLocalizations::of()));
            }},
           {"detailLine", [](const FolderEntry& e) { return QVariant(e.isFolder ? QString() : trackDetailLine(e.track)); }},
           {"durationText",
            [](const FolderEntry& e) {
                return QVariant(e.isFolder ? QString() : formatTrackDuration(e.track.durationSeconds));
            }},
           {"album",
            [](const FolderEntry& e) {
                // hasAlbumName() has to be tested before the album is dereferenced.
                return QVariant(!e.isFolder && hasAlbumName(e.track) ? e.track.album->trimmed() : QString());
            }},
           {"placeholderText", [](const FolderEntry& e) { return QVariant(placeholderOf(e)); }},
           {"placeholderInitial",
            [](const FolderEntry& e) { return QVariant(trackArtworkPlaceholderInitial(placeholderOf(e))); }},
           {"placeholderTone",
            [](const FolderEntry& e) { return QVariant(trackArtworkPlaceholderTone(placeholderOf(e))); }}},
          this)
    , m_actions(this)
{
    // Started here so that scrolled() has a running millisecond clock from the first event on.
    m_clock.start();
}

// The channel outlives the page, so its flag is lowered here; otherwise it would go on announcing
// a back step for a page that is gone. A model that was not attached leaves the flag alone.
FoldersPageModel::~FoldersPageModel()
{
    if (m_backRequests)
        disconnect(m_backRequests);
    if (isAttached())
        FoldersBackChannel::instance().setCanHandleBack(false);
}

void FoldersPageModel::onAttached()
{
    m_actions.attach(container());
    FoldersBackChannel& channel = FoldersBackChannel::instance();
    channel.setCanHandleBack(false);
    m_backRequests = connect(&channel, &FoldersBackChannel::requestsChanged, this, [this] { onBackRequest(); });

    // Stored settings are checked before use: a style outside kViewStyles is ignored and the
    // default stays, and a size of 250 becomes 190. NaN is filtered out beforehand because it has
    // no order for the clamp to work with.
    if (const std::shared_ptr<SharedPreferences> preferences = ref().read(sharedPreferencesProvider)) {
        const std::optional<QString> style = preferences->getString(viewStyleKey);
        if (style && kViewStyles.contains(*style) && *style != m_viewStyle) {
            m_viewStyle = *style;
            Q_EMIT viewStyleChanged();
        }
        const std::optional<double> size = preferences->getDouble(gridSizeKey);
        if (size && !std::isnan(*size)) {
            m_gridSize = std::clamp(*size, 100.0, 190.0);
            Q_EMIT gridSizeChanged();
        }
    }

    // The call returns the present address and the callback handles later ones. A change rebuilds
    // the open folder's rows from the page and tracks already held, without a new request, and
    // leaves the multi-selection as it is.
    m_serverBaseUrl = followServerBaseUrl(ref(), [this](const QString& base) {
        if (base == m_serverBaseUrl)
            return;
        m_serverBaseUrl = base;
        Q_EMIT serverBaseUrlChanged();
        // Folder artwork addresses are built on it.
        if (m_page && m_selection)
            showPage(*m_page, m_tracks);
    });
    Q_EMIT serverBaseUrlChanged();

    m_autoHide = ref().watch(autoHideLibraryChromeProvider, [this](bool autoHide) {
        m_autoHide = autoHide;
        Q_EMIT chromeChanged();
    });
    Q_EMIT chromeChanged();

    // A mode change only schedules the flag update; the mode is read again when the timer fires.
    ref().watch(effectivePlayerModeProvider, [this] { scheduleBackFlag(); });

    showLibraries(ref().watch(librariesProvider,
                              [this](const AsyncValue<QList<LibrarySummary>>& next) { showLibraries(next); }));
}

// Reads the mode afresh on each call and is false before attachment, when there is no provider to
// ask.
bool FoldersPageModel::musicMode() const
{
    return isAttached() && ref().read(effectivePlayerModeProvider) == PlayerMode::music;
}

// The rows are replaced only when the value carries a list, so a loading or failed state without
// one leaves the earlier libraries in place.
void FoldersPageModel::showLibraries(const AsyncValue<QList<LibrarySummary>>& value)
{
    m_librariesState.assign(value);
    if (const QList<LibrarySummary>* libraries = value.value())
        m_libraries.replace(browsableMusicLibraries(*libraries));
}

void FoldersPageModel::retryLibraries()
{
    if (isAttached())
        ref().invalidate(librariesProvider);
}

QString FoldersPageModel::countText() const
{
    return m_selectionMode ? QStringLiteral("已选 %1 首").arg(m_selectedIds.size())
                           : QStringLiteral("共 %1 首").arg(m_tracks.size());
}

void FoldersPageModel::openLibrary(int row)
{
    if (row < 0 || row >= m_libraries.size())
        return;
    const LibrarySummary& library = m_libraries.at(row);
    // No mount and an empty path stand for the top of the library.
    select(FolderSelection{library.id, library.name, std::nullopt, QString()});
}

void FoldersPageModel::openMount(int row)
{
    if (!m_selection || row < 0 || row >= m_mounts.size())
        return;
    select(FolderSelection{m_selection->libraryId, m_selection->libraryName, m_mounts.at(row).id, QString()});
}

void FoldersPageModel::openBreadcrumb(int row)
{
    if (!m_selection || row < 0 || row >= m_breadcrumb.size())
        return;
    // This refers to a row that select() will remove through clearFolder(). It stays valid long
    // enough because the new FolderSelection copies the fields before select() starts.
    const FolderBreadcrumb& step = m_breadcrumb.at(row);
    select(FolderSelection{m_selection->libraryId, m_selection->libraryName, step.mountId, step.path});
}

void FoldersPageModel::enterFolder(const QString& name)
{
    if (m_selection)
        select(m_selection->entered(name));
}

// When the selection has no level above it, back() returns nothing and the library closes. The
// result tells the caller whether the back step was consumed.
bool FoldersPageModel::handleBack()
{
    if (!m_selection)
        return false;
    if (const std::optional<FolderSelection> up = m_selection->back())
        select(*up);
    else
        backToLibraries();
    return true;
}

void FoldersPageModel::backToLibraries()
{
    // Makes the number of a load still in flight outdated, so its answer is dropped. That load
    // then returns without resetting m_loading, which is why it is reset here.
    ++m_generation;
    m_selection.reset();
    m_loading = false;
    clearFolder();
    Q_EMIT browseChanged();
    if (isAttached())
        FoldersBackChannel::instance().setCanHandleBack(false);
}

// The old rows go before browseChanged, so bindings do not see the new selection with the previous
// folder's content. Without attachment the selection is kept but browse() loads nothing.
void FoldersPageModel::select(FolderSelection selection)
{
    m_selection = std::move(selection);
    clearFolder();
    Q_EMIT browseChanged();
    if (isAttached())
        FoldersBackChannel::instance().setCanHandleBack(true);
    browse();
}

// Leaves m_selection and m_generation to the callers, which also emit browseChanged afterwards.
// Resetting the header state brings back a header that scrolling had hidden in the previous
// folder.
void FoldersPageModel::clearFolder()
{
    m_page.reset();
    m_errorText.clear();
    m_tracks.clear();
    m_mounts.replace({});
    m_breadcrumb.replace({});
    m_entries.replace({});
    clearSelection();
    m_chrome.reset();
    Q_EMIT chromeChanged();
    Q_EMIT countTextChanged();
}

void FoldersPageModel::retry()
{
    browse();
}

// Does not clear the rows itself, so a retry keeps what is on display until the answer arrives.
void FoldersPageModel::browse()
{
    if (!m_selection || !isAttached())
        return;
    m_loading = true;
    m_errorText.clear();
    Q_EMIT browseChanged();
    // The task gets its own copy of the selection, since m_selection may change while it waits. If
    // one folder loads as number 5 and the user opens another, that becomes 6 and the answer to 5
    // is discarded.
    runDetached(browseTask(*m_selection, ++m_generation), QStringLiteral("folder browse"));
}

// Fetches the page first. At mount level its own tracks are enough; deeper down the full track
// list is fetched by id, with a separate request for the ids if the page brought none. Rows change
// only once everything has arrived, so a failure halfway shows no partial folder.
QCoro::Task<void> FoldersPageModel::browseTask(FolderSelection selection, int generation)
{
    // Taken before the first wait, because the model may be destroyed while the coroutine is
    // suspended and its members must not be touched then.
    const LivenessToken alive = liveness();
    const std::shared_ptr<FoldersApi> folders = ref().read(foldersApiProvider);
    const std::shared_ptr<TracksApi> tracksApi = ref().read(tracksApiProvider);
    std::exception_ptr failure;
    try {
        auto browsing = folders->browseLibrary(selection.libraryId, selection.mountId, selection.path);
        const LibraryBrowsePage page = co_await browsing;
        QList<Track> tracks = page.tracks;
        if (!page.isMountLevel()) {
            QStringList ids = page.trackIds;
            if (ids.isEmpty()) {
                // The mount named by the page takes precedence over the requested one, which may
                // be unset when a library was opened at its top.
                auto listing = folders->browseLibraryTrackIds(selection.libraryId,
                                                               page.mountId ? page.mountId : selection.mountId,
                                                               page.path);
                ids = co_await listing;
            }
            auto fetching = tracksApi->fetchAllTracksByIds(ids);
            tracks = co_await fetching;
        }
        // A newer selection (or going back to the libraries) wins.
        if (!alive || generation != m_generation)
            co_return;
        showPage(page, std::move(tracks));
    } catch (...) {
        failure = std::current_exception();
    }
    // Checked again because an exception jumps past the check above, and because the signals sent
    // by showPage() can lead to a new selection.
    if (!alive || generation != m_generation)
        co_return;
    if (failure)
        m_errorText = failureText(failure);
    m_loading = false;
    Q_EMIT browseChanged();
}

// Needs an open selection, which the breadcrumb is built from. The base URL callback passes m_page
// itself as the page, so m_page must not be reset in here before the page has been read.
void FoldersPageModel::showPage(const LibraryBrowsePage& page, QList<Track> tracks)
{
    m_page = page;
    m_tracks = std::move(tracks);
    m_mounts.replace(page.mounts);
    m_breadcrumb.replace(breadcrumbSteps(page, *m_selection));
    QList<FolderEntry> entries;
    entries.reserve(page.directories.size() + m_tracks.size());
    for (const QString& name : page.directories) {
        FolderEntry entry;
        entry.isFolder = true;
        entry.name = name;
        const QString relative = page.directoryArtworkUrls.value(name);
        // One relative address gives two sizes, 128 for the card and 256 for the tile; without a
        // usable address both stay empty.
        entry.artworkUrl = folderArtworkUrl(m_serverBaseUrl, relative, 128).value_or(QString());
        entry.tileArtworkUrl = folderArtworkUrl(m_serverBaseUrl, relative, 256).value_or(QString());
        entries.append(std::move(entry));
    }
    for (int i = 0; i < m_tracks.size(); ++i) {
        FolderEntry entry;
        entry.track = m_tracks.at(i);
        // The index counts tracks, not rows: after three folders the first track is row 3 but has
        // trackIndex 0. Track methods such as tapTrack() expect this index.
        entry.trackIndex = i;
        // Stays false in a folder without sub-folders, where no boundary exists.
        entry.firstTrack = i == 0 && !page.directories.isEmpty();
        entries.append(std::move(entry));
    }
    m_entries.replace(std::move(entries));
    Q_EMIT browseChanged();
    Q_EMIT countTextChanged();
}

void FoldersPageModel::clearSelection()
{
    // Every navigation passes through here, so without an active selection no signal is sent and
    // the revision stays.
    if (!m_selectionMode && m_selectedIds.isEmpty())
        return;
    m_selectionMode = false;
    m_selectedIds.clear();
    ++m_selectionRevision;
    Q_EMIT selectionChanged();
    Q_EMIT countTextChanged();
}

// The start is looked up by id, so duplicates play from their first occurrence: with ids a, b, a,
// a tap on index 2 starts at 0.
void FoldersPageModel::tapTrack(int trackIndex)
{
    if (trackIndex < 0 || trackIndex >= m_tracks.size())
        return;
    if (m_selectionMode) {
        toggleSelection(trackIndex);
        return;
    }
    const QString id = m_tracks.at(trackIndex).id;
    int start = trackIndex;
    for (int i = 0; i < m_tracks.size(); ++i) {
        if (m_tracks.at(i).id == id) {
            start = i;
            break;
        }
    }
    if (isAttached())
        m_actions.playTracks(m_tracks, start);
}

void FoldersPageModel::enterSelection(int trackIndex)
{
    if (trackIndex < 0 || trackIndex >= m_tracks.size())
        return;
    m_selectionMode = true;
    // The set holds ids rather than positions, so a track listed twice is marked in both places
    // and counts once.
    m_selectedIds.insert(m_tracks.at(trackIndex).id);
    ++m_selectionRevision;
    Q_EMIT selectionChanged();
    Q_EMIT countTextChanged();
}

void FoldersPageModel::toggleSelection(int trackIndex)
{
    if (trackIndex < 0 || trackIndex >= m_tracks.size())
        return;
    const QString id = m_tracks.at(trackIndex).id;
    // remove() reports whether the id was there, which makes this a toggle in one lookup. Taking
    // out the last id also ends selection mode.
    if (!m_selectedIds.remove(id))
        m_selectedIds.insert(id);
    if (m_selectedIds.isEmpty())
        m_selectionMode = false;
    ++m_selectionRevision;
    Q_EMIT selectionChanged();
    Q_EMIT countTextChanged();
}

// Fills the ids only and leaves the selection mode flag as it was.
void FoldersPageModel::selectAll()
{
    m_selectedIds.clear();
    for (const Track& track : std::as_const(m_tracks))
        m_selectedIds.insert(track.id);
    ++m_selectionRevision;
    Q_EMIT selectionChanged();
    Q_EMIT countTextChanged();
}

void FoldersPageModel::exitSelection()
{
    clearSelection();
}

void FoldersPageModel::addSelectedToPlaylist()
{
    if (m_selectedIds.isEmpty())
        return;
    QList<Track> chosen;
    // Walks the tracks instead of the id set, because a QSet has no defined order and the playlist
    // should follow the folder.
    for (const Track& track : std::as_const(m_tracks)) {
        if (m_selectedIds.contains(track.id))
            chosen.append(track);
    }
    if (!isAttached() || chosen.isEmpty()) {
        clearSelection();
        return;
    }
    runDetached(addToPlaylistTask(std::move(chosen)), QStringLiteral("folder selection to playlist"));
}

// The tracks are held by value, so navigating away while the picker is open does not affect them.
// A failure is logged and the selection still ends, provided the model is alive.
QCoro::Task<void> FoldersPageModel::addToPlaylistTask(QList<Track> tracks)
{
    const LivenessToken alive = liveness();
    const TrackWorkflow workflow = m_actions.workflow();
    try {
        auto picking = workflow.showPlaylistPickerForTracks(tracks);
        co_await picking;
    } catch (...) {
        DiagLog::warn(QStringLiteral("folders"), QStringLiteral("fallback_after_error"),
                      {.error = DiagLog::errorText(std::current_exception())});
    }
    if (alive)
        clearSelection();
}

void FoldersPageModel::runAction(int trackIndex, const QString& action)
{
    if (!isAttached() || trackIndex < 0 || trackIndex >= m_tracks.size())
        return;
    m_actions.run(action, m_tracks.at(trackIndex));
}

void FoldersPageModel::setViewStyle(const QString& style)
{
    if (style == m_viewStyle || !kViewStyles.contains(style))
        return;
    m_viewStyle = style;
    Q_EMIT viewStyleChanged();
    if (isAttached()) {
        if (const std::shared_ptr<SharedPreferences> preferences = ref().read(sharedPreferencesProvider))
            runDetached(preferences->setString(viewStyleKey, style), QStringLiteral("folder view style"));
    }
}

// The clamped size is shown and the raw one stored: 250 displays as 190, is saved as 250 and is
// clamped again on the next attachment. The write happens even when the displayed size does not
// change.
void FoldersPageModel::setGridSize(double size)
{
    if (std::isnan(size))
        return;
    const double clamped = std::clamp(size, 100.0, 190.0);
    if (clamped != m_gridSize) {
        m_gridSize = clamped;
        Q_EMIT gridSizeChanged();
    }
    if (isAttached()) {
        if (const std::shared_ptr<SharedPreferences> preferences = ref().read(sharedPreferencesProvider))
            runDetached(preferences->setDouble(gridSizeKey, size), QStringLiteral("folder grid size"));
    }
}

void FoldersPageModel::scrolled(double offset, double delta, bool fromDrag)
{
    scrolledAt(offset, delta, fromDrag, m_clock.elapsed());
}

// With auto-hide off, scroll updates are not tracked at all and chromeShown() is true whatever
// m_chrome holds.
void FoldersPageModel::scrolledAt(double offset, double delta, bool fromDrag, qint64 nowMs)
{
    if (!m_autoHide)
        return;
    if (m_chrome.update(offset, delta, fromDrag, nowMs))
        Q_EMIT chromeChanged();
}

// Requests arrive on a shared channel, so they are ignored outside music mode or with no library
// open.
void FoldersPageModel::onBackRequest()
{
    if (m_selection && musicMode())
        handleBack();
}

// A zero timer runs the update on a later pass of the event loop. Mode and selection are read at
// that moment, so a change made in between is respected.
void FoldersPageModel::scheduleBackFlag()
{
    const LivenessToken alive = liveness();
    QTimer::singleShot(0, this, [this, alive] {
        if (alive && musicMode())
            FoldersBackChannel::instance().setCanHandleBack(m_selection.has_value());
    });
}

} // namespace velorune
