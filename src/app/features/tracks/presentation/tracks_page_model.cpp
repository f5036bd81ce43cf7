/*
 * Drives the tracks page by turning provider values into list models, properties and signals, and
 * calls from the view into provider work. Attaching comes first, because methods that need a
 * provider do nothing until then. A page of tracks arrives in showPage, which fills m_page and
 * m_tracks and then lets watchInitials decide on the letter rail. Search and sort changes for the
 * paged list end in refreshAllTracksQuery, whose result comes back through showPage, while other
 * lists are rebuilt on the device. Coroutines that touch the page after a wait check a liveness
 * token first.
 */
#include "features/tracks/presentation/tracks_page_model.h"

#include "core/async/detached.h"
#include "core/config/server_config_controller.h"
#include "core/config/server_url.h"
#include "core/state/state.h"
#include "features/preferences/application/player_preferences_providers.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "features/collections/application/collection_track_lists.h"
#include "features/tracks/application/current_library_controller.h"
#include "features/tracks/application/library_selection.h"
#include "features/tracks/application/track_providers.h"
#include "features/tracks/data/tracks_api.h"
#include "l10n/app_localizations.h"
#include "l10n/media_library_strings.h"
#include "l10n/track_l10n.h"

#include <algorithm>
#include <cmath>

namespace velorune {

// Values are stored under these keys, so renaming one loses what users have saved.
const QString TracksPageModel::viewStyleKey = QStringLiteral("library_view_style");
const QString TracksPageModel::gridSizeKey = QStringLiteral("library_grid_size");

namespace {

const QStringList kSections{QStringLiteral("all"),     QStringLiteral("favorites"), QStringLiteral("downloaded"),
                            QStringLiteral("albums"),  QStringLiteral("artists"),   QStringLiteral("playlists")};
const QStringList kViewStyles{QStringLiteral("detailed"), QStringLiteral("list"), QStringLiteral("grid")};

QString placeholderTextOf(const Track& track)
{
    return trackArtworkPlaceholderText(track, AppLocalizations::of());
}

double clampGridSize(double size)
{
    return std::clamp(size, 100.0, 190.0);
}

QString windowKey(const PaginatedTracksState& state)
{
    // Windows share a key when library, query, sort, order and fallback state agree. The offset is
    // not part of it, so loading further pages keeps the key. The line breaks keep neighbouring
    // fields apart: "ab" and "c" do not read like "a" and "bc".
    return state.libraryId + QLatin1Char('\n') + state.query + QLatin1Char('\n') + state.sort + QLatin1Char('\n')
        + state.order + (state.isFallback ? QStringLiteral("\nfallback") : QString());
}

} // namespace

TracksPageModel::TracksPageModel(QObject* parent)
    : ViewModel(parent)
    , m_lyrics({{"trackId", [](const LyricSearchResult& r) { return QVariant(r.track.id); }},
                {"title", [](const LyricSearchResult& r) { return QVariant(TrackL10n::localizedTitle(r.track)); }},
                {"artist", [](const LyricSearchResult& r) { return QVariant(r.track.artist.value_or(QString()).trimmed()); }},
                {"album", [](const LyricSearchResult& r) { return QVariant(r.track.album.value_or(QString()).trimmed()); }},
                {"snippet",
                 [](const LyricSearchResult& r) {
                     const QString cleaned = cleanLyricSnippet(r.snippet);
                     return QVariant(cleaned.isEmpty() ? QStringLiteral("(歌词内容匹配)") : cleaned);
                 }}},
               this)
    , m_tracks(this)
    , m_rail({{"letter", [](const TrackInitialRailItem& i) { return QVariant(i.letter); }},
              {"available", [](const TrackInitialRailItem& i) { return QVariant(i.anchor.has_value()); }}},
             this)
    , m_sectionTracks(this)
    , m_groups({{"name", [](const TrackGroupRow& g) { return QVariant(g.name); }},
                {"subtitle", [](const TrackGroupRow& g) { return QVariant(g.subtitle); }},
                {"tileSubtitle", [](const TrackGroupRow& g) { return QVariant(g.tileSubtitle); }},
                {"trackId", [](const TrackGroupRow& g) { return QVariant(g.first.id); }},
                {"placeholderText", [](const TrackGroupRow& g) { return QVariant(placeholderTextOf(g.first)); }},
                {"placeholderInitial",
                 [](const TrackGroupRow& g) {
                     return QVariant(trackArtworkPlaceholderInitial(placeholderTextOf(g.first)));
                 }},
                {"placeholderTone",
                 [](const TrackGroupRow& g) {
                     return QVariant(trackArtworkPlaceholderTone(placeholderTextOf(g.first)));
                 }}},
               this)
    , m_libraryOptions({{"value", [](const LibraryOption& o) { return QVariant(o.value); }},
                        {"label", [](const LibraryOption& o) { return QVariant(o.label); }}},
                       this)
    , m_ui(this)
{
    connect(&m_tracks, &QAbstractItemModel::rowsAboutToBeInserted, this, [this](const QModelIndex&, int first, int) {
        // Filling an empty list also starts at row 0 but moves no existing rows, so it is not
        // announced here.
        if (first == 0 && !m_tracks.isEmpty())
            Q_EMIT rowsAboutToBePrepended();
    });
    connect(&m_tracks, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        // Both bounds are inclusive: rows 0 to 49 make 50.
        if (first == 0)
            Q_EMIT rowsPrepended(last - first + 1);
    });
    // Each start restarts the timer, so a burst of typing leads to one refresh after the last
    // change.
    m_searchDebounce.setSingleShot(true);
    m_searchDebounce.setInterval(searchDebounceMs);
    connect(&m_searchDebounce, &QTimer::timeout, this, [this] {
        refreshAllTracksQuery();
        refreshLyricSearch();
    });
}

TracksPageModel::~TracksPageModel() = default;

// The order matters: m_ui gets the container first because its workflow and navigation need it,
// and the favourite ids are subscribed before watchSection because the favourites list is filtered
// by them.
void TracksPageModel::onAttached()
{
    m_ui.setContainer(&container());
    const auto followConfig = [this](const AsyncValue<ServerConfig>& config) {
        const QString base = config.value() ? config.value()->baseUrl : resolveDefaultServerUrl();
        if (base != m_serverBaseUrl) {
            m_serverBaseUrl = base;
            Q_EMIT serverBaseUrlChanged();
        }
    };
    // watch returns the present value and calls back with later ones, so one function handles
    // both. Without a loaded config the default address applies.
    followConfig(ref().watch(serverConfigControllerProvider, followConfig));

    m_railOpacity = ref().watch(initialRailBackgroundOpacityProvider, [this](double opacity) {
        m_railOpacity = opacity;
        Q_EMIT railChanged();
    });

    // Stored values are checked before use: an unknown style is ignored and a size of 250 becomes
    // 190. NaN has its own test because clamping would let it through.
    if (const std::shared_ptr<SharedPreferences> preferences = ref().read(sharedPreferencesProvider)) {
        const std::optional<QString> style = preferences->getString(viewStyleKey);
        if (style && kViewStyles.contains(*style) && *style != m_viewStyle) {
            m_viewStyle = *style;
            Q_EMIT viewStyleChanged();
        }
        const std::optional<double> size = preferences->getDouble(gridSizeKey);
        if (size && !std::isnan(*size)) {
            m_gridSize = clampGridSize(*size);
            Q_EMIT gridSizeChanged();
        }
    }

    m_autoHideChrome = ref().watch(autoHideLibraryChromeProvider, [this](bool on) {
        m_autoHideChrome = on;
        // With the setting off handleScroll returns at once, so scrolling could not bring back a
        // chrome that was hidden before.
        if (!on)
            setChromeHidden(false);
    });

    m_favoriteIdsSubscription = container().listen(
        favoriteTrackIdsProvider,
        [this](const QSet<QString>*, const QSet<QString>& ids) {
            m_favoriteIds = ids;
            ++m_favoritesRevision;
            Q_EMIT favoritesChanged();
            if (m_section == QStringLiteral("favorites"))
                rebuildSectionList();
        },
        ListenOptions{true, {}});

    showPage(ref().watch(paginatedTracksProvider,
                         [this](const AsyncValue<PaginatedTracksState>& next) { showPage(next); }));
    watchSection();
}

// Data wins over the state that comes with it: a reload that still carries data keeps rows on
// screen. A load without data clears the list. An error without data leaves page and rows as they
// were, and only m_tracksState tells of it.
void TracksPageModel::showPage(const AsyncValue<PaginatedTracksState>& value)
{
    m_tracksState.assign(value);
    if (const PaginatedTracksState* state = value.value()) {
        m_page = *state;
        m_tracks.showWindow(state->tracks, state->offset, windowKey(*state));
    } else if (value.isLoading() && !value.error()) {
        m_page = PaginatedTracksState{};
        m_tracks.showList({}, {});
    }
    Q_EMIT pageChanged();
    Q_EMIT summaryChanged();
    // Comes after the updates above, because it reads both m_tracksState and m_page.
    watchInitials();
}

// Keeps the letter rail in step with the page. It is wanted only for a loaded list that is no
// fallback and is sorted by title, artist or album; a changed request gets a new subscription.
void TracksPageModel::watchInitials()
{
    const bool railSort = m_page.sort == QStringLiteral("title") || m_page.sort == QStringLiteral("artist")
        || m_page.sort == QStringLiteral("album");
    const bool wanted = isAttached() && m_tracksState.hasValue() && !m_page.isFallback && railSort;
    if (!wanted) {
        m_initials.close();
        m_watchingInitials = false;
        if (m_railVisible) {
            m_railVisible = false;
            Q_EMIT railChanged();
        }
        return;
    }
    const TrackInitialsRequest request{m_page.query, m_page.sort, m_page.order, m_page.libraryId};
    // Further pages of one query end here. The flag is needed as well: after title, a sort without
    // a rail and title again, the stored request matches although its subscription was closed.
    if (m_watchingInitials && request == m_initialsRequest)
        return;
    m_initialsRequest = request;
    m_watchingInitials = true;
    const bool descending = m_page.order == QStringLiteral("desc");
    // The captured direction cannot go stale, because the order is part of the request and a new
    // order makes a new subscription.
    const auto apply = [this, descending](const AsyncValue<TrackInitialsResponse>& value) {
        const TrackInitialsResponse* response = value.value();
        const bool visible = response && !value.error() && !value.isLoading() && response->ready;
        if (visible)
            m_rail.replace(trackInitialRailItems(response->initials, descending));
        // Signals on each update while visible, as the letters may have changed, but stays quiet
        // while the rail remains hidden.
        if (visible != m_railVisible || visible) {
            m_railVisible = visible;
            Q_EMIT railChanged();
        }
    };
    m_initials = container().listen(
        trackInitialsProvider(request),
        [apply](const AsyncValue<TrackInitialsResponse>*, const AsyncValue<TrackInitialsResponse>& next) {
            apply(next);
        },
        ListenOptions{true, {}});
}

bool TracksPageModel::hasMore() const
{
    // With offset 100, 50 tracks loaded and a total of 200, 150 is below 200 and more can be
    // loaded; with a total of 150 the end is reached.
    return !m_page.isFallback && m_page.offset + m_page.tracks.size() < m_page.total;
}

int TracksPageModel::itemCount() const
{
    // An empty list still takes one place, so no tracks and nothing to load give 2 items, and 50
    // tracks with more to come give 52.
    const int rows = std::max(1, int(m_tracks.size()));
    return 1 + rows + ((hasMore() || m_page.isLoadingMore) ? 1 : 0);
}

QString TracksPageModel::sortLabel() const
{
    return trackSortButtonLabel(m_sortField, AppLocalizations::of());
}

void TracksPageModel::setSearchText(const QString& text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    Q_EMIT searchTextChanged();
    setLyricResultsExpanded(false);
    if (m_section != QStringLiteral("all")) {
        // The favourites and downloaded lists filter on the device at once.
        rebuildSectionList();
        return;
    }
    m_searchDebounce.start();
}

void TracksPageModel::start(const QString& initialQuery)
{
    const QString query = initialQuery.trimmed();
    if (query.isEmpty() || query == m_searchText)
        return;
    m_searchText = query;
    Q_EMIT searchTextChanged();
    const LivenessToken alive = liveness();
    // Runs from the event loop once the caller is done, without the debounce. Neither call sends
    // anything if the page is not attached by then.
    QTimer::singleShot(0, this, [this, alive] {
        if (!alive)
            return;
        refreshAllTracksQuery();
        refreshLyricSearch();
    });
}

// m_section changes first because watchSection and its callbacks branch on it. The selection ends
// because its ids belong to the old section's rows. The section signals come last, when the
// subscriptions are already those of the new section.
void TracksPageModel::selectSection(const QString& section)
{
    if (section == m_section || !kSections.contains(section))
        return;
    m_section = section;
    setChromeHidden(false);
    m_chromeAccumulator = 0;
    exitSelection();
    watchSection();
    Q_EMIT sectionChanged();
    Q_EMIT summaryChanged();
}

QString TracksPageModel::summary() const
{
    const MediaLibraryStrings texts;
    // The paged total counts the whole query and not the loaded rows: 50 loaded out of 1200 show
    // 1200.
    const qint64 total = m_section == QStringLiteral("all") ? m_page.total : qint64(m_sectionTracks.size());
    return selectionMode() ? texts.selectionSummary(total, m_selectedIds.size()) : texts.trackCount(total);
}

void TracksPageModel::enterSelection(const QString& trackId)
{
    if (trackId.isEmpty())
        return;
    m_selectedIds = QStringList{trackId};
    Q_EMIT selectionChanged();
    Q_EMIT summaryChanged();
}

void TracksPageModel::toggleSelection(const QString& trackId)
{
    if (trackId.isEmpty())
        return;
    // Removes the id or, if it was not selected, adds it, so toggling never stores an id twice.
    if (!m_selectedIds.removeOne(trackId))
        m_selectedIds.append(trackId);
    Q_EMIT selectionChanged();
    Q_EMIT summaryChanged();
}

void TracksPageModel::selectAll()
{
    QStringList ids;
    // In the all section this takes only the loaded window, not every track the query would find.
    for (const Track& track : shownTracks())
        ids.append(track.id);
    m_selectedIds = ids;
    Q_EMIT selectionChanged();
    Q_EMIT summaryChanged();
}

void TracksPageModel::exitSelection()
{
    if (m_selectedIds.isEmpty())
        return;
    m_selectedIds.clear();
    Q_EMIT selectionChanged();
    Q_EMIT summaryChanged();
}

// A name that cannot be parsed leaves the old sort and sends nothing. An unchanged sort still
// renews the query, while lists sorted on the device are rebuilt only on a change.
void TracksPageModel::setSort(const QString& field, const QString& direction)
{
    const std::optional<TrackSortField> f = trackSortFieldFromName(field);
    const std::optional<TrackSortDirection> d = trackSortDirectionFromName(direction);
    if (!f || !d)
        return;
    if (*f != m_sortField || *d != m_sortDirection) {
        m_sortField = *f;
        m_sortDirection = *d;
        Q_EMIT sortChanged();
        rebuildSectionList();
    }
    refreshAllTracksQuery();
}

void TracksPageModel::refreshAllTracksQuery()
{
    m_searchDebounce.stop();
    if (!isAttached())
        return;
    const std::shared_ptr<PaginatedTracksController> controller = ref().read(paginatedTracksProvider.notifier());
    // The new tracks do not come back here; the provider's change reaches showPage.
    runDetached(controller->updateQuery(m_searchText.trimmed(), trackSortKey(m_sortField),
                                        trackSortOrder(m_sortDirection)),
                QStringLiteral("tracks query"));
}

void TracksPageModel::loadMore()
{
    if (!isAttached() || !hasMore())
        return;
    runDetached(ref().read(paginatedTracksProvider.notifier())->loadMore(), QStringLiteral("next tracks page"));
}

void TracksPageModel::loadPrevious()
{
    // Offset 0 means the window starts at the first track, with nothing in front of it.
    if (!isAttached() || m_page.isFallback || m_page.offset <= 0 || !m_tracksState.hasValue())
        return;
    runDetached(loadPreviousTask(false), QStringLiteral("previous tracks page"));
}

void TracksPageModel::retryNextPage()
{
    if (isAttached() && nextPageFailed())
        runDetached(ref().read(paginatedTracksProvider.notifier())->retryNext(), QStringLiteral("next tracks page retry"));
}

void TracksPageModel::retryPreviousPage()
{
    if (isAttached() && previousPageFailed())
        runDetached(loadPreviousTask(true), QStringLiteral("previous tracks page retry"));
}

QCoro::Task<void> TracksPageModel::loadPreviousTask(bool retry)
{
    const LivenessToken alive = liveness();
    // Read before the load, because showPage replaces m_page when the new window arrives.
    const qint64 offsetBefore = m_page.offset;
    const std::shared_ptr<PaginatedTracksController> controller = ref().read(paginatedTracksProvider.notifier());
    auto task = retry ? controller->retryPrevious() : controller->loadPrevious();
    const bool loaded = co_await task;
    if (!alive || !loaded)
        co_return;
    // Gives the rows gained in front: a window that began at 100 and now begins at 50 gives 50.
    Q_EMIT previousLoaded(int(offsetBefore - m_page.offset));
}

void TracksPageModel::jumpToInitial(int row)
{
    // A letter without an anchor is marked unavailable in the rail and is ignored here.
    if (!isAttached() || row < 0 || row >= m_rail.size() || !m_rail.at(row).anchor)
        return;
    runDetached(jumpTask(*m_rail.at(row).anchor), QStringLiteral("initial jump"));
}

// The anchor is a copy, since the rail's rows may be replaced while the page loads.
QCoro::Task<void> TracksPageModel::jumpTask(TrackInitialCount anchor)
{
    const LivenessToken alive = liveness();
    auto task = ref().read(paginatedTracksProvider.notifier())->loadAtInitialAnchor(anchor);
    co_await task;
    if (alive)
        Q_EMIT jumped();
}

void TracksPageModel::retry()
{
    // Downloaded, albums and artists share the last branch below, because all three draw on the
    // whole library.
    if (!isAttached())
        return;
    // Each section renews the list it shows.
    if (m_section == QStringLiteral("all"))
        ref().invalidate(paginatedTracksProvider);
    else if (m_section == QStringLiteral("favorites"))
        ref().invalidate(favoriteTracksProvider);
    else if (m_section == QStringLiteral("playlists"))
        ref().invalidate(playlistPreviewTracksProvider);
    else
        ref().invalidate(tracksProvider);
}

void TracksPageModel::refresh()
{
    if (isAttached())
        runDetached(refreshTask(), QStringLiteral("tracks refresh"));
}

QCoro::Task<void> TracksPageModel::refreshTask()
{
    // Done for any section, so the names and counts in the library picker are renewed too.
    ref().invalidate(librariesProvider);
    if (m_section == QStringLiteral("all")) {
        auto task = ref().read(paginatedTracksProvider.notifier())->refresh();
        // No member is used after this wait, so no liveness check is needed.
        co_await task;
    } else if (m_section == QStringLiteral("favorites")) {
        ref().invalidate(favoriteTracksProvider);
    } else if (m_section == QStringLiteral("playlists")) {
        ref().invalidate(playlistPreviewTracksProvider);
    } else {
        ref().invalidate(tracksProvider);
    }
}

void TracksPageModel::setViewStyle(const QString& style)
{
    if (style == m_viewStyle || !kViewStyles.contains(style))
        return;
    m_viewStyle = style;
    Q_EMIT viewStyleChanged();
    if (isAttached()) {
        if (const std::shared_ptr<SharedPreferences> preferences = ref().read(sharedPreferencesProvider))
            runDetached(preferences->setString(viewStyleKey, style), QStringLiteral("library view style"));
    }
}

void TracksPageModel::setGridSize(double size)
{
    // Sizes of 80 and 300 become 100 and 190. The signal is sent only on a change, while an
    // attached page writes to available preferences on each call.
    const double clamped = clampGridSize(size);
    if (clamped != m_gridSize) {
        m_gridSize = clamped;
        Q_EMIT gridSizeChanged();
    }
    if (isAttached()) {
        if (const std::shared_ptr<SharedPreferences> preferences = ref().read(sharedPreferencesProvider))
            runDetached(preferences->setDouble(gridSizeKey, clamped), QStringLiteral("library grid size"));
    }
}

void TracksPageModel::setLyricResultsExpanded(bool expanded)
{
    if (expanded == m_lyricResultsExpanded)
        return;
    m_lyricResultsExpanded = expanded;
    Q_EMIT lyricsChanged();
}

QString TracksPageModel::snippetMarkup(const QString& snippet, const QString& highlightColor) const
{
    return highlightedLyricSnippet(snippet, highlightColor);
}

void TracksPageModel::refreshLyricSearch()
{
    if (!isAttached())
        return;
    const QString text = m_searchText.trimmed();
    // Fewer than three characters (code points, not UTF-16 units) search nothing.
    if (text.toUcs4().size() < 3) {
        m_lyrics.replace({});
        // Cleared here because a search still running will find its text outdated and leave
        // without clearing it.
        m_isSearchingLyrics = false;
        m_lyricResultsExpanded = false;
        Q_EMIT lyricsChanged();
        return;
    }
    // The earlier hits stay in the model until the new result replaces them.
    m_isSearchingLyrics = true;
    Q_EMIT lyricsChanged();
    runDetached(lyricSearchTask(text), QStringLiteral("lyrics search"));
}

// Searches for one text and gives way to newer ones. Both sides of the comparison are trimmed, so
// a space typed at the end does not discard the result.
QCoro::Task<void> TracksPageModel::lyricSearchTask(QString text)
{
    const LivenessToken alive = liveness();
    const QString library = ref().read(currentLibraryIdProvider);
    const std::shared_ptr<TracksApi> api = ref().read(tracksApiProvider);
    QList<LyricSearchResult> hits;
    bool failed = false;
    try {
        auto task = api->searchLyrics(library, text);
        hits = co_await task;
    } catch (...) {
        // The view is not told of a failure: it ends as an empty result and clears the searching
        // state like any other.
        failed = true;
    }
    // A search whose text is no longer current leaves the state to the newer one.
    if (!alive || m_searchText.trimmed() != text)
        co_return;
    m_lyrics.replace(failed ? QList<LyricSearchResult>() : hits);
    m_isSearchingLyrics = false;
    Q_EMIT lyricsChanged();
}

} // namespace velorune
