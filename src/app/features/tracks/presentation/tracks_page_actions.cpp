// The tracks page's sections besides the paged list, its library picker,
// the track actions of its rows and lyric cards, selection's batch actions
// and the chrome that scrolling hides.

#include "features/tracks/presentation/tracks_page_model.h"

#include "core/async/detached.h"
#include "core/diagnostics/diag_log.h"
#include "core/state/state.h"
#include "features/tracks/domain/track_groups.h"
#include "features/collections/application/collection_track_lists.h"
#include "features/tracks/application/current_library_controller.h"
#include "features/tracks/application/library_selection.h"
#include "features/offline/application/offline_downloads_controller.h"
#include "features/tracks/application/track_providers.h"
#include "l10n/app_localizations.h"
#include "l10n/media_library_strings.h"

#include <QHash>
#include <QTimer>

#include <cmath>

namespace velorune {

namespace {

// These names must match kSections in the page model, which decides what selectSection lets
// through; the comparisons below are by plain string.
const QString kAll = QStringLiteral("all");
const QString kFavorites = QStringLiteral("favorites");
const QString kDownloaded = QStringLiteral("downloaded");
const QString kAlbums = QStringLiteral("albums");
const QString kArtists = QStringLiteral("artists");
const QString kPlaylists = QStringLiteral("playlists");

// Scrolling hides the chrome after 24 px one way and shows it after 36 px
// back; at most one change per 220 ms; drags under 3 px do not count.
constexpr double kHideAfter = 24;
// Negative because it is compared with the signed sum of scroll deltas, where moving back counts
// down.
constexpr double kShowAfter = -36;
constexpr double kIgnoredDelta = 3;
constexpr qint64 kChromeLockMs = 220;

} // namespace

QString TracksPageModel::sectionTitle() const
{
    const MediaLibraryStrings texts;
    if (m_section == kFavorites)
        return texts.favorites();
    if (m_section == kDownloaded)
        return texts.downloadedTracks();
    return texts.allTracks();
}

bool TracksPageModel::selectionPossible() const
{
    return m_section == kAll || m_section == kDownloaded;
}

// The rows passed to activate, longPress and trackAction are counted in this list. Each of them
// takes its own copy, so the track it picked stays valid while the model changes.
QList<Track> TracksPageModel::shownTracks() const
{
    return m_section == kAll ? m_tracks.rows() : m_sectionTracks.rows();
}

// Sections ---------------------------------------------------------------------

void TracksPageModel::watchSection()
{
    if (!isAttached())
        return;
    // The old section's subscriptions end first; otherwise their callbacks would go on writing
    // into state that the new section now uses.
    m_sectionList.close();
    m_sectionExtra.close();
    watchLibraries();
    // An update without data, such as a first load or an error, changes the state but leaves the
    // earlier favourites in place.
    const auto showList = [this](const auto& value, auto apply) {
        m_sectionState.assign(value);
        if (const auto* data = value.value())
            apply(*data);
        rebuildSectionList();
    };
    if (m_section == kFavorites) {
        m_sectionList = container().listen(
            favoriteTracksProvider,
            [this, showList](const AsyncValue<QList<Track>>*, const AsyncValue<QList<Track>>& next) {
                showList(next, [this](const QList<Track>& tracks) { m_favoriteTracks = tracks; });
            },
            ListenOptions{true, {}});
    } else if (m_section == kDownloaded || m_section == kAlbums || m_section == kArtists) {
        m_sectionList = container().listen(
            tracksProvider,
            [this](const AsyncValue<TrackList>*, const AsyncValue<TrackList>& next) {
                // Albums and artists take their loading and error state from the library itself.
                if (m_section != kDownloaded)
                    m_sectionState.assign(next);
                m_libraryLoaded = next.value() != nullptr;
                // Without data the library becomes empty, so downloads fall back to their stored
                // snapshots and the groups vanish.
                m_libraryTracks = next.value() ? *next.value() : TrackList{};
                if (m_section == kDownloaded)
                    rebuildSectionList();
                else
                    rebuildGroups();
            },
            ListenOptions{true, {}});
        if (m_section == kDownloaded) {
            // The downloaded list shows the stored snapshots while the
            // library loads or fails: it has no loading or error state.
            m_sectionState.setData();
            // The downloaded list joins two sources, so a change in the tasks rebuilds it just as
            // a change in the library does.
            m_sectionExtra = container().listen(
                offlineCompletedDownloadTasksProvider,
                [this](const OfflineCompletedDownloadTasks*, const OfflineCompletedDownloadTasks& next) {
                    m_completedDownloads = next.tasks;
                    rebuildSectionList();
                },
                ListenOptions{true, {}});
        }
    } else if (m_section == kPlaylists) {
        // The cover tracks' load is the section's; the cards are the view's.
        m_sectionList = container().listen(
            playlistPreviewTracksProvider,
            [this](const AsyncValue<QList<Track>>*, const AsyncValue<QList<Track>>& next) {
                m_sectionState.assign(next);
            },
            ListenOptions{true, {}});
    } else {
        m_sectionState.setData();
        // Reached for the all section, whose rows live in m_tracks. The section list is emptied so
        // that no rows of the previous section linger.
        m_sectionTracks.showList({}, {});
    }
}

bool TracksPageModel::matchesActiveFilters(const Track& track) const
{
    // The id set can change before the favourites list is loaded again; this test lets a track
    // that lost its mark drop out at once.
    if (m_section == kFavorites && !m_favoriteIds.contains(track.id))
        return false;
    const QString query = m_searchText.trimmed().toLower();
    if (query.isEmpty())
        return true;
    QStringList parts{track.title};
    if (track.artist)
        parts.append(*track.artist);
    if (track.album)
        parts.append(*track.album);
    parts.append(track.genres);
    // The fields are joined with spaces before the search, so a query may run across them: title
    // Blue Sky with artist Nova is matched by "sky nova".
    return parts.join(QLatin1Char(' ')).toLower().contains(query);
}

QList<Track> TracksPageModel::downloadedTracks() const
{
    // Holds pointers into m_libraryTracks, used only within this call, during which that list does
    // not change. If an id occurs twice, the later track wins.
    QHash<QString, const Track*> library;
    for (const Track& track : m_libraryTracks.tracks)
        library.insert(track.id, &track);
    QList<Track> tracks;
    for (const OfflineDownloadTask& task : m_completedDownloads) {
        if (task.status() != OfflineDownloadStatus::completed)
            continue;
        const Track* known = library.value(task.trackId());
        // A track the library does not hold, or has not loaded yet, is built from the snapshot
        // stored with its task.
        tracks.append(known ? *known : task.trackSnapshot().toTrack(task.trackId()));
    }
    return tracks;
}

void TracksPageModel::rebuildSectionList()
{
    // Search and sort changes call this in other sections too, where it must do nothing.
    if (m_section != kFavorites && m_section != kDownloaded)
        return;
    const QList<Track> source = m_section == kFavorites ? m_favoriteTracks : downloadedTracks();
    QList<Track> shown;
    for (const Track& track : source) {
        if (matchesActiveFilters(track))
            shown.append(track);
    }
    // Sorting happens here on the device, while the all section leaves it to the paged query.
    m_sectionTracks.showList(sortTracks(shown, m_sortField, m_sortDirection), m_section);
    Q_EMIT summaryChanged();
}

void TracksPageModel::rebuildGroups()
{
    if (m_section != kAlbums && m_section != kArtists)
        return;
    const TrackGroupType type = m_section == kAlbums ? TrackGroupType::album : TrackGroupType::artist;
    const MediaLibraryStrings texts;
    QList<TrackGroupRow> rows;
    // Groups cover the whole library: neither the search text nor the chosen sort is applied here.
    // Each group must hold at least one track, because first() requires it.
    for (const TrackGroup& group : groupTracks(m_libraryTracks.tracks, type))
        rows.append({group.name, groupListSubtitle(group, type, texts), texts.trackCount(group.tracks.size()),
                     group.tracks.first()});
    m_groups.replace(rows);
}

void TracksPageModel::openGroup(int row)
{
    if (row < 0 || row >= m_groups.size())
        return;
    const TrackGroupType type = m_section == kAlbums ? TrackGroupType::album : TrackGroupType::artist;
    // The group is addressed by its name and not by its row, so the location does not depend on
    // the order of the groups.
    m_ui.open(groupLocation(type, m_groups.at(row).name), QVariant());
}

// Library picker ------------------------------------------------------------------

void TracksPageModel::watchLibraries()
{
    // The picker belongs to the all section only; coming back to that section opens a new
    // subscription.
    if (m_section != kAll) {
        m_libraries.close();
        return;
    }
    if (m_libraries.isActive())
        return;
    m_libraries = container().listen(
        librariesProvider,
        [this](const AsyncValue<QList<LibrarySummary>>*, const AsyncValue<QList<LibrarySummary>>& next) {
            showLibraries(next);
        },
        ListenOptions{true, {}});
}

void TracksPageModel::showLibraries(const AsyncValue<QList<LibrarySummary>>& value)
{
    const QList<LibrarySummary>* libraries = value.value();
    // An error hides the picker even if earlier data is still there; loading is shown only while
    // there is neither.
    if (value.error() || !libraries) {
        m_libraryPickerState = value.error() ? QStringLiteral("hidden") : QStringLiteral("loading");
        Q_EMIT librariesChanged();
        return;
    }
    const QList<LibrarySummary> music = musicLibraries(*libraries);
    const QString stored = ref().read(currentLibraryIdProvider);
    const QString resolved = resolveMusicLibrarySelection(stored, music);
    QList<LibraryOption> options{{kAll, QStringLiteral("全部曲库")}};
    // Row 0 stands for every library and stays chosen when no music library has the resolved id.
    m_libraryIndex = 0;
    for (const LibrarySummary& library : music) {
        // The size before the append is the row this option is about to get. With two libraries
        // and the second one resolved, the options hold two entries at that point, so the index
        // becomes 2.
        if (library.id == resolved)
            m_libraryIndex = int(options.size());
        options.append({library.id, library.name + QStringLiteral(" (") + QString::number(library.trackCount)
                                        + QLatin1Char(')')});
    }
    m_libraryOptions.replace(options);
    m_libraryPickerState = QStringLiteral("ready");
    Q_EMIT librariesChanged();
    if (resolved == stored)
        return;
    // A stored library that is gone (or no music library) becomes every
    // library, once the current frame is done and nobody chose meanwhile.
    const LivenessToken alive = liveness();
    QTimer::singleShot(0, this, [this, alive, stored, resolved] {
        if (!alive || ref().read(currentLibraryIdProvider) != stored)
            return;
        chooseLibrary(resolved);
    });
}

void TracksPageModel::chooseLibrary(const QString& libraryId)
{
    if (!isAttached())
        return;
    runDetached(ref().read(currentLibraryIdProvider.notifier())->select(libraryId), QStringLiteral("library choice"));
    // The pages loaded so far belong to the previous library.
    ref().invalidate(paginatedTracksProvider);
    // Read back instead of taken from libraryId: the picker moves only to what the provider holds
    // now, and a choice it has not taken leaves the index alone.
    const QString chosen = ref().read(currentLibraryIdProvider);
    for (int row = 0; row < m_libraryOptions.size(); ++row) {
        if (m_libraryOptions.at(row).value == chosen && row != m_libraryIndex) {
            m_libraryIndex = row;
            Q_EMIT librariesChanged();
        }
    }
}

// Rows and their menus ------------------------------------------------------------

void TracksPageModel::activate(int row)
{
    const QList<Track> shown = shownTracks();
    if (!isAttached() || row < 0 || row >= shown.size())
        return;
    const Track& track = shown.at(row);
    if (selectionMode() && selectionPossible()) {
        toggleSelection(track.id);
        return;
    }
    const TrackWorkflow workflow = m_ui.workflow();
    if (m_section == kAll) {
        // The queue is the query the list shows, not only its loaded window.
        runDetached(workflow.playFullLibrary(track, shown, m_page.libraryId, m_page.order, m_page.query,
                                             m_page.sort),
                    QStringLiteral("play library"));
    } else {
        // Outside the all section the visible list, filtered and sorted as shown, is the queue,
        // starting at the tapped row.
        runDetached(workflow.playTracks(shown, row), QStringLiteral("play tracks"));
    }
}

void TracksPageModel::longPress(int row)
{
    const QList<Track> shown = shownTracks();
    if (!selectionPossible() || row < 0 || row >= shown.size())
        return;
    // Starts a selection with this row alone; one already under way is replaced.
    enterSelection(shown.at(row).id);
}

void TracksPageModel::trackAction(int row, const QString& action, bool grid)
{
    const QList<Track> shown = shownTracks();
    if (row < 0 || row >= shown.size())
        return;
    // Among the favourites, a list's play-now plays the list from the row.
    const bool playsList = m_section == kFavorites && !grid;
    // The row serves as the play index too, because the play list handed over is the very list it
    // was counted in.
    runTrackMenuAction(shown.at(row), action, playsList ? std::optional<QList<Track>>(shown) : std::nullopt, row);
}

void TracksPageModel::playLyricHit(int row)
{
    if (!isAttached() || row < 0 || row >= m_lyrics.size())
        return;
    runDetached(m_ui.workflow().playNow(m_lyrics.at(row).track), QStringLiteral("play lyric hit"));
}

void TracksPageModel::lyricHitAction(int row, const QString& action)
{
    // Deleting is turned away here because runTrackMenuAction looks only at the page's section and
    // would accept it whenever the downloaded one is open.
    if (row >= 0 && row < m_lyrics.size() && action != QStringLiteral("deleteDownload"))
        runTrackMenuAction(m_lyrics.at(row).track, action, std::nullopt, 0);
}

// Tries three ways in order. A play-now with a list plays that list; then the shared function runs
// the actions that mean the same on every page; of the two it declines, only the deletion of a
// download is taken up. The velorune:: prefix is needed because this member hides the free
// function of the same name.
void TracksPageModel::runTrackMenuAction(const Track& track, const QString& action,
                                         std::optional<QList<Track>> playList, int playIndex)
{
    // An unknown action name gives no value and is ignored. The attached check matters because
    // workflow() needs the container that attaching sets.
    const std::optional<TrackMenuAction> chosen = trackMenuActionFromName(action);
    if (!isAttached() || !chosen)
        return;
    const TrackWorkflow workflow = m_ui.workflow();
    const QString what = QStringLiteral("track action ") + action;
    if (*chosen == TrackMenuAction::playNow && playList) {
        runDetached(workflow.playTracks(*playList, playIndex), what);
        return;
    }
    // The menu hides a track itself; a download is deleted only where
    // downloads are listed.
    if (!velorune::runTrackMenuAction(workflow, *chosen, track, what) && *chosen == TrackMenuAction::deleteDownload
        && m_section == kDownloaded)
        runDetached(deleteDownloadTask(track), what);
}

// The track is taken by value: trackAction passes one from a local list that is gone while this
// waits for the answer.
QCoro::Task<void> TracksPageModel::deleteDownloadTask(Track track)
{
    const TrackWorkflow workflow = m_ui.workflow();
    // Taken before the wait. Afterwards the page may be destroyed, so the token is checked before
    // ref() or any other member is used.
    const LivenessToken shown = m_ui.shown();
    const AppLocalizations& l10n = AppLocalizations::of();
    auto ask = m_ui.confirm(l10n.text(u"tracks.deleteDownloadTitle"),
                            l10n.text(u"tracks.deleteDownloadPrompt").arg(track.title), l10n.text(u"common.delete"));
    const bool yes = co_await ask;
    if (!yes || !shown)
        co_return;
    try {
        // The shared pointer keeps the controller alive while the deletion runs, even if the page
        // closes.
        const std::shared_ptr<OfflineDownloadsController> downloads = ref().read(offlineDownloadsProvider.notifier());
        auto remove = downloads->deleteDownload(track.id);
        co_await remove;
    } catch (...) {
        DiagLog::warn(QStringLiteral("tracks"), QStringLiteral("fallback_after_error"),
                      {.error = DiagLog::errorText(std::current_exception())});
        // Goes through the workflow and not through m_ui, which may be gone by now; the workflow
        // has a token to tell.
        workflow.showMessage(AppLocalizations::of().text(u"tracks.deleteDownloadFailed"));
    }
}

// Batch actions -----------------------------------------------------------------------

QList<Track> TracksPageModel::sortedSelectedTracks() const
{
    // Selected ids that the shown list no longer holds, for instance after a search, are left out.
    // The rest come in sort order, not in the order of tapping.
    QList<Track> selected;
    for (const Track& track : shownTracks()) {
        if (m_selectedIds.contains(track.id))
            selected.append(track);
    }
    return sortTracks(selected, m_sortField, m_sortDirection);
}

void TracksPageModel::batchAddToQueue()
{
    if (isAttached())
        runDetached(batchTask(QStringLiteral("queue")), QStringLiteral("batch add to queue"));
}

void TracksPageModel::batchAddToPlaylist()
{
    if (isAttached())
        runDetached(batchTask(QStringLiteral("playlist")), QStringLiteral("batch add to playlist"));
}

void TracksPageModel::batchAddToFavorites()
{
    if (isAttached())
        runDetached(batchTask(QStringLiteral("favorites")), QStringLiteral("batch add to favourites"));
}

void TracksPageModel::batchPushToXiaoAi()
{
    if (isAttached())
        runDetached(batchTask(QStringLiteral("xiaoai")), QStringLiteral("batch push"));
}

void TracksPageModel::batchDownload()
{
    if (isAttached())
        runDetached(batchTask(QStringLiteral("download")), QStringLiteral("batch download"));
}

void TracksPageModel::batchDeleteDownloads()
{
    if (isAttached())
        runDetached(batchTask(QStringLiteral("delete")), QStringLiteral("batch delete downloads"));
}

// Runs one batch over a snapshot of the selection. The normal end is a summary, a cleared
// selection and batchFinished. A dismissed question, an unknown kind, and an empty list for push,
// download or delete leave early with the selection untouched.
QCoro::Task<void> TracksPageModel::batchTask(QString kind)
{
    const TrackWorkflow workflow = m_ui.workflow();
    const LivenessToken shown = m_ui.shown();
    const QList<Track> tracks = sortedSelectedTracks();
    // Kept from the start as the summary's total, so the figures fit the tracks that were handed
    // over even if the selection changes meanwhile.
    const qsizetype total = tracks.size();
    std::optional<TrackBatchResult> result;
    bool download = false;
    if (kind == QLatin1String("queue")) {
        auto run = workflow.addTracksToQueue(tracks);
        result = co_await run;
    } else if (kind == QLatin1String("playlist")) {
        auto run = workflow.showPlaylistPickerForTracks(tracks);
        result = co_await run;
        if (!result)
            co_return; // a dismissed sheet keeps the selection
    } else if (kind == QLatin1String("favorites")) {
        const std::shared_ptr<CollectionsController> collections =
            ref().read(collectionsControllerProvider.notifier());
        // The lambda holds the controller itself, so adding a track needs nothing from the page.
        auto run = runTrackBatchSequentially<Track>(tracks, [collections](Track track) -> QCoro::Task<bool> {
            auto add = collections->addFavoriteTrack(track.id);
            co_return co_await add;
        });
        result = co_await run;
    } else if (kind == QLatin1String("xiaoai")) {
        if (tracks.isEmpty())
            co_return;
        auto push = workflow.pushTracksToXiaoAi(tracks);
        // The outcome of the push is not counted here: this branch shows no summary and does not
        // emit batchFinished.
        co_await push;
        if (shown)
            exitSelection();
        co_return;
    } else if (kind == QLatin1String("download") || kind == QLatin1String("delete")) {
        if (tracks.isEmpty())
            co_return;
        download = kind == QLatin1String("download");
        if (!download) {
            auto ask = m_ui.confirm(QStringLiteral("删除已下载歌曲"),
                                    QStringLiteral("确定删除选中的 ") + QString::number(total)
                                        + QStringLiteral(" 首歌曲吗？"),
                                    AppLocalizations::of().text(u"common.delete"));
            const bool yes = co_await ask;
            if (!yes || !shown)
                co_return;
        }
        const std::shared_ptr<OfflineDownloadsController> downloads = ref().read(offlineDownloadsProvider.notifier());
        auto run = runTrackBatchSequentially<Track>(tracks, [downloads, download](Track track) -> QCoro::Task<bool> {
            if (download) {
                auto queue = downloads->downloadTrack(track);
                co_await queue;
            } else {
                auto remove = downloads->deleteDownload(track.id);
                co_await remove;
            }
            // An exception from the call above skips this line, so true stands for a call that ran
            // to its end.
            co_return true;
        });
        result = co_await run;
    } else {
        co_return;
    }
    // Looks only at locals, so the test works even after the page is destroyed; the steps below
    // touch members.
    if (!shown || !result)
        co_return;
    showBatchResult(workflow, *result, total, download);
    exitSelection();
    Q_EMIT batchFinished();
}

void TracksPageModel::showBatchResult(const TrackWorkflow& workflow, const TrackBatchResult& result, qsizetype total,
                                      bool download)
{
    const MediaLibraryStrings texts;
    QString text = download ? texts.batchDownloadQueued(result.succeeded, total)
                            : texts.batchOperationCompleted(result.succeeded, total);
    // With 5 tracks, 3 done, 1 skipped and 1 failed, the text for 3 of 5 gets both additions; a
    // zero count adds nothing.
    if (result.skipped >= 1)
        text += texts.batchSkipped(result.skipped);
    if (result.failed >= 1)
        text += texts.batchFailed(result.failed);
    workflow.showMessage(text);
}

// Chrome ----------------------------------------------------------------------------------

void TracksPageModel::setChromeHidden(bool hidden)
{
    if (hidden == m_chromeHidden)
        return;
    m_chromeHidden = hidden;
    Q_EMIT chromeChanged();
}

// Adds up drag deltas, positive ones leading towards hiding. Deltas of 10, 10 and 5 make 25 and
// hide the chrome; once the lock is over, -20 and -17 make -37 and show it again.
void TracksPageModel::handleScroll(double offset, double delta, bool fromDrag)
{
    if (!m_autoHideChrome)
        return;
    // At the top the chrome is shown at once, whatever the lock or the kind of scroll.
    if (offset <= 0) {
        m_chromeAccumulator = 0;
        setChromeHidden(false);
        return;
    }
    // A timer that was never started is not valid, so the first change is not held back. Deltas
    // that arrive during the lock are dropped, not saved up.
    if (m_chromeLock.isValid() && m_chromeLock.elapsed() < kChromeLockMs)
        return;
    // NaN needs its own test: it slips past the comparison with the minimum, and once added it
    // would turn the sum into NaN, which reaches neither threshold.
    if (!fromDrag || std::isnan(delta) || std::abs(delta) < kIgnoredDelta)
        return;
    // A turn starts the count anew. After -200 with the chrome shown, 24 px the other way hide it,
    // instead of 224.
    if ((m_chromeAccumulator > 0 && delta < 0) || (m_chromeAccumulator < 0 && delta > 0))
        m_chromeAccumulator = 0;
    m_chromeAccumulator += delta;
    if (!m_chromeHidden && m_chromeAccumulator >= kHideAfter)
        setChromeHidden(true);
    else if (m_chromeHidden && m_chromeAccumulator <= kShowAfter)
        setChromeHidden(false);
    else
        return;
    // The way to the opposite change is measured from this point.
    m_chromeAccumulator = 0;
    m_chromeLock.start();
}

} // namespace velorune
