#include "app/screen_tour.h"

#include "core/async/detached.h"
#include "core/platform/media/media_player.h"
#include "core/routing/app_router.h"
#include "core/routing/app_routes.h"
#include "core/routing/router_provider.h"
#include "core/util/idle_memory_trim.h"
#include "core/state/state.h"
#include "features/audiobooks/application/audiobook_mode.h"
#include "features/audiobooks/data/audiobook_api.h"
#include "features/auth/application/auth_controller.h"
#include "features/collections/application/collections_controller.h"
#include "features/offline/application/offline_downloads_controller.h"
#include "features/output_devices/data/dlna_client.h"
#include "features/output_devices/presentation/cast_device_sheet.h"
#include "features/playlist_import/data/playlist_import_api.h"
#include "features/playback/application/player_controller.h"
#include "features/preferences/application/player_preferences_controller.h"
#include "features/preferences/application/player_preferences_providers.h"
#include "features/tracks/application/track_providers.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLoggingCategory>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QCoro/QCoroTimer>

#include <algorithm>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcTour, "velorune.tour")

namespace velorune {

namespace {

using namespace std::chrono_literals;

QCoro::Task<void> pause(std::chrono::milliseconds time)
{
    auto sleeping = QCoro::sleepFor(time);
    co_await sleeping;
}

QCoro::Task<void> signIn(ProviderContainer& container)
{
    auto settling = container.read(authControllerProvider.future());
    const AuthState state = co_await settling;
    if (state.session)
        co_return;
    const std::shared_ptr<AuthController> auth = container.read(authControllerProvider.notifier());
    auto configuring = auth->configureServerAddresses(qEnvironmentVariable("VELORUNE_DEFAULT_SERVER_URL"), std::nullopt);
    co_await configuring;
    const QString user = qEnvironmentVariable("VELORUNE_SCREEN_TOUR_USER", QStringLiteral("demo"));
    const QString password = qEnvironmentVariable("VELORUNE_SCREEN_TOUR_PASSWORD", QStringLiteral("demo"));
    auto signingIn = auth->login(password, user);
    co_await signingIn;
}

QQuickItem* findItem(QQuickItem* item, const QString& name);

// Sample values for the routes' path parameters, from the library and the
// user's first playlist.
QMap<QString, QString> sampleParameters(const TrackList& library, const QList<Playlist>& playlists)
{
    QMap<QString, QString> values{{QStringLiteral("trackId"), QStringLiteral("t1")},
                                  {QStringLiteral("playlistId"), QStringLiteral("1")},
                                  {QStringLiteral("bookId"), QStringLiteral("1")},
                                  {QStringLiteral("albumName"), QStringLiteral("-")},
                                  {QStringLiteral("artistName"), QStringLiteral("-")}};
    for (const Track& track : library.tracks) {
        if (!track.album || !track.artist || track.album->trimmed().isEmpty())
            continue;
        values[QStringLiteral("trackId")] = track.id;
        values[QStringLiteral("albumName")] = track.album->trimmed();
        values[QStringLiteral("artistName")] = track.artist->trimmed();
        break;
    }
    for (const Playlist& playlist : playlists) {
        if (!playlist.trackIds.isEmpty()) {
            values[QStringLiteral("playlistId")] = playlist.id;
            break;
        }
    }
    return values;
}

// Where the tour writes and how far it has counted.
struct TourShots {
    QPointer<QQuickWindow> window;
    QString folder;
    int number = 0;
};

// Whether a page still moves in or shows that it waits for an answer.
bool stillComing(QQuickItem* item)
{
    if (!item->isVisible())
        return false;
    if ((item->inherits("QQuickStackView") && item->property("busy").toBool())
        || (item->inherits("QQuickBusyIndicator") && item->property("running").toBool()))
        return true;
    const QList<QQuickItem*> children = item->childItems();
    return std::any_of(children.cbegin(), children.cend(), stillComing);
}

// Goes to the location, waits for the server's answers and the artwork, and
// writes the picture as "NN-<name>.png". False once the window has gone.
QCoro::Task<bool> shoot(ProviderContainer& container, TourShots& shots, QString location, QString name)
{
    if (!location.isEmpty())
        container.read(routerProvider)->go(location);
    co_await pause(1500ms);
    // A busy machine answers late: up to ten seconds more for what is coming.
    for (int waited = 0; shots.window && stillComing(shots.window->contentItem()) && waited < 10000; waited += 250)
        co_await pause(250ms);
    if (!shots.window)
        co_return false;
    const QString file =
        QStringLiteral("%1/%2-%3.png").arg(shots.folder).arg(++shots.number, 2, 10, QLatin1Char('0')).arg(name);
    shots.window->grabWindow().save(file);
    qCInfo(lcTour).noquote() << "wrote" << file;
    co_return true;
}

// The pages audiobook mode shows, location and name: the primary pages show
// their audiobook pages in this mode; the audiobook routes are reachable
// only here (the scraping page for an administrator, as the tour's account
// is on the stand-in).
QList<std::pair<QString, QString>> audiobookModePages(const QString& bookId)
{
    QList<std::pair<QString, QString>> pages;
    for (const QString& route : {AppRouteNames::tracks, AppRouteNames::discover, AppRouteNames::report,
                                 AppRouteNames::folders, AppRouteNames::plugins})
        pages.append({appRouteTable()->namedLocation(route, {}), QStringLiteral("audiobook-mode-") + route});
    pages.append({appRouteTable()->namedLocation(AppRouteNames::audiobookBook, {{QStringLiteral("bookId"), bookId}}),
                  QStringLiteral("audiobook-mode-book")});
    for (const QString& route :
         {AppRouteNames::audiobookPlayer, AppRouteNames::audiobookDownloadSearch, AppRouteNames::audiobookScrape})
        pages.append({appRouteTable()->namedLocation(route, {}), QStringLiteral("audiobook-mode-") + route});
    // The bar in place of the music bar on a detail page.
    pages.append({appRouteTable()->namedLocation(AppRouteNames::albums, {}), QStringLiteral("audiobook-mode-albums")});
    return pages;
}

// The route table's pages a signed-in user reaches, location and name, the
// path parameters filled from the samples; `only` (route names) narrows them.
QList<std::pair<QString, QString>> shellPages(const QMap<QString, QString>& parameters, const QStringList& only)
{
    QList<std::pair<QString, QString>> pages;
    for (const RouteDefinition& route : appRouteTable()->routes()) {
        // Redirects, and the sign-in pages a signed-in user never sees.
        if (route.page.isEmpty() && !route.choosePage)
            continue;
        if (!route.inShell || (!only.isEmpty() && !only.contains(route.name)))
            continue;
        QMap<QString, QString> own;
        for (const QString& segment : route.path.split(QLatin1Char('/'))) {
            if (segment.startsWith(QLatin1Char(':')))
                own.insert(segment.mid(1), parameters.value(segment.mid(1)));
        }
        pages.append({appRouteTable()->namedLocation(route.name, own), route.name});
    }
    return pages;
}

// Audiobook mode, when the server offers it: the bar under a primary page
// and in place of the music bar on a detail page (and, on a narrow
// window, with the glass navigation off, which otherwise shows its disc
// instead), then back to music, playing again.
QCoro::Task<void> audiobookRound(ProviderContainer& container, TourShots& shots)
{
    // The server's answer may still be on its way.
    for (int waited = 0; !container.read(audiobookModeAvailableProvider) && waited < 10000; waited += 100)
        co_await pause(100ms);
    if (!container.read(audiobookModeAvailableProvider)) {
        qCInfo(lcTour) << "the server offers no audiobooks";
        co_return;
    }
    auto entering = togglePlayerMode(container);
    co_await entering;
    const std::shared_ptr<AudiobookPlayerController> books = container.read(audiobookPlayerProvider.notifier());
    const QString bookId = QStringLiteral("ab-shared");
    if (!books->state().detail) {
        auto loading = container.read(audiobookApiProvider)->book(bookId);
        const AudiobookDetail detail = co_await loading;
        // Playing in its second chapter.
        auto opening = books->open(detail, 1, 4500, true);
        co_await opening;
    }
    const bool narrow = shots.window && shots.window->width() < 960;
    const QString primaryPage = appRouteTable()->namedLocation(AppRouteNames::discover, {});
    for (const auto& [location, name] : audiobookModePages(bookId)) {
        auto shooting = shoot(container, shots, location, name);
        if (!co_await shooting)
            co_return;
    }
    const std::shared_ptr<PlayerPreferencesController> preferences = container.read(playerPreferencesProvider.notifier());
    if (narrow && container.read(glassNavigationEnabledProvider)) {
        auto flat = preferences->setGlassNavigationEnabled(false);
        co_await flat;
        auto shooting = shoot(container, shots, primaryPage, QStringLiteral("audiobook-mode-no-glass"));
        const bool shown = co_await shooting;
        auto glass = preferences->setGlassNavigationEnabled(true);
        co_await glass;
        if (!shown)
            co_return;
    }
    auto leaving = togglePlayerMode(container);
    co_await leaving;
    auto resuming = container.read(playerControllerProvider.notifier())->play();
    co_await resuming;
}

// A playlist imported from a playlist file, as the import page makes one:
// its local id, or none when the server offers no import.
QCoro::Task<QString> importPlaylist(ProviderContainer& container, TrackList library)
{
    QString m3u = QStringLiteral("#EXTM3U\n");
    for (const Track& track : library.tracks.mid(50, 4))
        m3u += QStringLiteral("#EXTINF:1,%1 - %2\n%2.mp3\n").arg(track.artist.value_or(QString()), track.title);
    m3u += QStringLiteral("#EXTINF:1,Nobody - Not On This Server\nnot-here.mp3\n");
    try {
        const std::shared_ptr<PlaylistImportApi> import = container.read(playlistImportApiProvider);
        auto parsing = import->parse(m3u, QStringLiteral("Imported mix"));
        const PlaylistImportResult parsed = co_await parsing;
        auto committing = import->commit(parsed.name, std::nullopt, parsed.matchedTrackIds());
        const PlaylistImportCommit committed = co_await committing;
        const std::shared_ptr<CollectionsController> collections = container.read(collectionsControllerProvider.notifier());
        auto syncing = collections->sync();
        co_await syncing;
        co_return collections->playlistIds().localId(committed.playlistId);
    } catch (const std::exception& error) {
        qCInfo(lcTour).noquote() << "no imported playlist:" << error.what();
    }
    co_return QString();
}

// The output sheet over the player page, its address field open (typed
// into) as a person who adds a renderer by hand sees it.
QCoro::Task<bool> shootOutputSheet(ProviderContainer& container, TourShots& shots, TrackList library)
{
    container.read(routerProvider)->go(appRouteTable()->namedLocation(AppRouteNames::player, {}));
    co_await pause(1000ms);
    if (!shots.window)
        co_return false;
    auto showing = showCastDeviceSheet(container.read(castDeviceSheetRequestsProvider), library.tracks.value(0),
                                       library.tracks.mid(0, 20), 0);
    runDetached(std::move(showing), QStringLiteral("tour output sheet"));
    QQuickItem* toggle = nullptr;
    for (int waited = 0; shots.window && !toggle && waited < 10000; waited += 100) {
        co_await pause(100ms);
        toggle = shots.window ? findItem(shots.window->contentItem(), QStringLiteral("cast-manual-toggle")) : nullptr;
    }
    if (!toggle)
        co_return bool(shots.window);
    QMetaObject::invokeMethod(toggle, "clicked");
    co_await pause(500ms);
    if (!shots.window)
        co_return false;
    if (QQuickItem* field = findItem(shots.window->contentItem(), QStringLiteral("cast-manual-field")))
        field->setProperty("text", QStringLiteral("192.168.1.20:49152"));
    auto shooting = shoot(container, shots, {}, QStringLiteral("output-sheet-manual"));
    const bool shown = co_await shooting;
    if (shots.window) {
        QQuickItem* host = findItem(shots.window->contentItem(), QStringLiteral("player-cast-sheet-host"));
        if (QQuickItem* sheet = host ? qvariant_cast<QQuickItem*>(host->property("item")) : nullptr)
            QMetaObject::invokeMethod(sheet, "closeSheet");
    }
    // Closed before the next page: its popup would lie over it.
    for (int waited = 0; shots.window && findItem(shots.window->contentItem(), QStringLiteral("cast-manual-toggle"))
                         && waited < 5000; waited += 100)
        co_await pause(100ms);
    co_return shown;
}

// Every page the tours show: audiobooks offered (the mode itself is entered
// after the pages), the folders and the plug-ins on, each off by default and
// sent to the tracks otherwise.
QCoro::Task<void> offerEveryPage(std::shared_ptr<PlayerPreferencesController> preferences)
{
    auto offering = preferences->setAudiobookModeEnabled(true);
    co_await offering;
    auto folders = preferences->setFoldersBrowseEnabled(true);
    co_await folders;
    auto plugins = preferences->setMusicDownloadSearchEnabled(true);
    co_await plugins;
}

struct TourStart {
    TrackList library;
    QMap<QString, QString> parameters;
};

// Signed in, the library read and the collections synced: where every
// walk over the pages begins.
QCoro::Task<TourStart> signInAndRead(ProviderContainer& container)
{
    qCInfo(lcTour) << "signing in";
    co_await signIn(container);
    qCInfo(lcTour) << "signed in; loading the library";
    auto loading = container.read(tracksProvider.future());
    const TrackList library = co_await loading;
    auto collecting = container.read(collectionsControllerProvider.future());
    co_await collecting;
    auto syncing = container.read(collectionsControllerProvider.notifier())->sync();
    co_await syncing;
    const QMap<QString, QString> parameters = sampleParameters(library, container.read(playlistsProvider));
    co_return TourStart{library, parameters};
}

QCoro::Task<void> tour(ProviderContainer& container, QPointer<QQuickWindow> window, QString folder)
{
    try {
        auto preparing = signInAndRead(container);
        const TourStart start = co_await preparing;
        const TrackList& library = start.library;
        const QMap<QString, QString>& parameters = start.parameters;
        // Downloads the downloads page lists: a few tracks of the library.
        auto downloadsReady = container.read(offlineDownloadsProvider.future());
        co_await downloadsReady;
        for (const Track& track : library.tracks.mid(40, 3)) {
            auto downloading = container.read(offlineDownloadsProvider.notifier())->downloadTrack(track);
            co_await downloading;
        }
        // And one that stops half way: the longest track, paused.
        const auto longest = std::max_element(library.tracks.cbegin(), library.tracks.cend(), [](const Track& a, const Track& b) {
            return a.durationSeconds.value_or(0) < b.durationSeconds.value_or(0);
        });
        if (longest != library.tracks.cend()) {
            const std::shared_ptr<OfflineDownloadsController> downloads = container.read(offlineDownloadsProvider.notifier());
            auto downloading = downloads->downloadTrack(*longest);
            co_await downloading;
            co_await pause(300ms);
            auto pausing = downloads->pause(longest->id);
            co_await pausing;
        }
        auto importing = importPlaylist(container, library);
        const QString importedPlaylist = co_await importing;
        qCInfo(lcTour) << library.tracks.size() << "tracks; starting playback";

        // Something plays throughout, from the first track on.
        const std::shared_ptr<PlayerController> player = container.read(playerControllerProvider.notifier());
        auto queueing = player->setQueue(library.tracks.mid(0, 20), 0);
        co_await queueing;

        const QStringList only = qEnvironmentVariable("VELORUNE_SCREEN_TOUR_ROUTES")
                                     .split(QLatin1Char(','), Qt::SkipEmptyParts);
        const std::shared_ptr<PlayerPreferencesController> preferences =
            container.read(playerPreferencesProvider.notifier());
        auto offering = offerEveryPage(preferences);
        co_await offering;
        for (const ThemeMode theme : {ThemeMode::dark, ThemeMode::light}) {
            auto theming = preferences->setThemeMode(theme);
            co_await theming;
            for (const QSize size : {QSize(1440, 900), QSize(800, 600)}) {
                if (!window)
                    co_return;
                window->resize(size);
                const QString shots = QStringLiteral("%1/%2x%3-%4")
                                          .arg(folder)
                                          .arg(size.width())
                                          .arg(size.height())
                                          .arg(theme == ThemeMode::dark ? QStringLiteral("dark")
                                                                        : QStringLiteral("light"));
                QDir().mkpath(shots);
                TourShots round{window, shots};
                for (const auto& [location, name] : shellPages(parameters, only)) {
                    auto shooting = shoot(container, round, location, name);
                    if (!co_await shooting)
                        co_return;
                }
                if (!importedPlaylist.isEmpty() && (only.isEmpty() || only.contains(QStringLiteral("playlist-imported")))) {
                    auto shooting = shoot(container, round,
                                          appRouteTable()->namedLocation(AppRouteNames::playlistDetail,
                                                                         {{QStringLiteral("playlistId"), importedPlaylist}}),
                                          QStringLiteral("playlist-imported"));
                    if (!co_await shooting)
                        co_return;
                }
                if (only.isEmpty() || only.contains(QStringLiteral("output-sheet"))) {
                    auto shooting = shootOutputSheet(container, round, library);
                    if (!co_await shooting)
                        co_return;
                }
                if (only.isEmpty() || only.contains(QStringLiteral("audiobook-mode"))) {
                    auto listening = audiobookRound(container, round);
                    co_await listening;
                }
            }
        }
    } catch (const std::exception& error) {
        qCCritical(lcTour).noquote() << "screen tour failed:" << error.what();
        QCoreApplication::exit(1);
        co_return;
    }
    QCoreApplication::exit(0);
}

QQuickItem* findItem(QQuickItem* item, const QString& name)
{
    if (!item || item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// Signed in and left alone, the window shown or hidden: what an idle player
// costs ("idle"; "idle-hidden").
QCoro::Task<void> stayIdle(ProviderContainer& container, QPointer<QQuickWindow> window, bool hidden)
{
    try {
        co_await signIn(container);
        co_await pause(1000ms);
        if (hidden && window)
            window->hide();
        qCInfo(lcTour).noquote() << "signed in; idle";
    } catch (const std::exception& error) {
        qCCritical(lcTour).noquote() << "idle tour failed:" << error.what();
        QCoreApplication::exit(1);
    }
}

QCoro::Task<void> browse(ProviderContainer& container, QPointer<QQuickWindow> window, QString mode)
{
    try {
        co_await signIn(container);
        container.read(routerProvider)->go(appRouteTable()->namedLocation(AppRouteNames::tracks, {}));
        QQuickItem* list = nullptr;
        for (int waited = 0; !list || list->property("count").toInt() == 0; waited += 50) {
            if (!window)
                co_return;
            if (waited > 60000)
                throw std::runtime_error("the tracks page showed no rows");
            co_await pause(50ms);
            list = findItem(window->contentItem(), QStringLiteral("all_tracks_list"));
        }
        // The page's model sits beside the items of the page around the list.
        QObject* model = nullptr;
        for (QQuickItem* around = list; around && !model; around = around->parentItem()) {
            for (QObject* child : around->children()) {
                if (child->inherits("velorune::TracksPageModel"))
                    model = child;
            }
        }
        if (!model)
            throw std::runtime_error("the tracks page has no page model");
        const QPointer<QQuickItem> shown(list);
        const QPointer<QObject> page(model);
        const auto reached = [&] { return qint64(page->property("offset").toDouble()) + shown->property("count").toInt(); };
        const auto playing = [&container] {
            const PlaybackState state = container.read(playerControllerProvider);
            return state.isPlaying() && container.read(playbackPositionProvider) > std::chrono::microseconds(0);
        };

        // The library from its first row on, as a listener who presses the
        // first track plays it: the queue of the sound benchmark.
        if (mode == QStringLiteral("queue")) {
            QMetaObject::invokeMethod(page, "activate", Q_ARG(int, 0));
            for (int waited = 0; !playing(); waited += 50) {
                if (waited > 60000)
                    throw std::runtime_error("the first track did not play");
                co_await pause(50ms);
            }
            qCInfo(lcTour).noquote() << "queue of" << qint64(page->property("total").toDouble()) << "tracks; playing";
            co_return;
        }

        // Two screens a step, each rendered; at the end the next page is
        // asked for, as the view's next scroll would, until none comes.
        for (int idle = 0; idle < 100;) {
            if (!shown || !page || !window)
                co_return;
            if (shown->property("atYEnd").toBool()) {
                const qint64 before = reached();
                if (page->property("hasMore").toBool() && !page->property("isLoadingMore").toBool())
                    QMetaObject::invokeMethod(page, "loadMore");
                co_await pause(50ms);
                idle = page && shown && reached() > before ? 0 : idle + 1;
                if (page && !page->property("hasMore").toBool() && !page->property("isLoadingMore").toBool())
                    break;
                continue;
            }
            shown->setProperty("contentY", shown->property("contentY").toDouble() + window->height() * 2.0);
            co_await pause(16ms);
        }
        if (!shown || !page)
            co_return;
        const qint64 last = reached();
        QMetaObject::invokeMethod(page, "activate", Q_ARG(int, shown->property("count").toInt() - 1));

        for (int waited = 0; !playing(); waited += 50) {
            if (waited > 60000)
                throw std::runtime_error("the last track did not play");
            co_await pause(50ms);
        }
        qCInfo(lcTour).noquote() << "browsed" << last << "of" << qint64(page->property("total").toDouble())
                                 << "tracks; playing";
        // Then a page shown at 1440x900, or the size after "@", while it
        // plays ("playing:/player", "playing:/tracks@800x600").
        if (mode.startsWith(QStringLiteral("playing:"))) {
            const QString shown = mode.section(QLatin1Char(':'), 1);
            const QStringList size = shown.section(QLatin1Char('@'), 1).split(QLatin1Char('x'));
            if (window)
                window->resize(size.size() == 2 ? QSize(size.at(0).toInt(), size.at(1).toInt()) : QSize(1440, 900));
            container.read(routerProvider)->go(shown.section(QLatin1Char('@'), 0, 0));
            co_await pause(3000ms);
            qCInfo(lcTour).noquote() << "playing; shown";
        }
        // Then paused and left alone ("paused"; "paused-hidden").
        if (mode.startsWith(QStringLiteral("paused"))) {
            auto pausing = container.read(playerControllerProvider.notifier())->pause();
            co_await pausing;
            // Past the engine's letting go of the audio output: what a
            // paused player costs from then on.
            const auto released = 1000ms + MediaPlayerConfig{}.releaseOutputAfterPause;
            co_await pause(released);
            if (mode.endsWith(QStringLiteral("hidden")) && window)
                window->hide();
            qCInfo(lcTour).noquote() << "paused; idle";
        }
        // Then played to its end, the last of the queue, and left alone
        // ("finished"; "finished-hidden"): nothing follows it.
        if (mode.startsWith(QStringLiteral("finished"))) {
            container.read(playerControllerProvider.notifier())->setPlaybackMode(PlaybackMode::sequential);
            for (int waited = 0; container.read(playerControllerProvider).status != PlaybackStatus::completed;
                 waited += 50) {
                if (waited > 120000) {
                    const PlaybackState state = container.read(playerControllerProvider);
                    throw std::runtime_error(QStringLiteral("the last track did not finish (%5 %6, entry %1 of %2, at %3 of %4 s)")
                                                 .arg(state.currentIndex + 1)
                                                 .arg(state.effectiveQueueTrackIds().size())
                                                 .arg(state.position.count() / 1000000)
                                                 .arg(state.duration.count() / 1000000)
                                                 .arg(playbackStatusName(state.status), state.errorMessage.value_or(QString()))
                                                 .toStdString());
                }
                co_await pause(50ms);
            }
            // Past the engine's letting go of the audio output at the end.
            const auto released = 1000ms + MediaPlayerConfig{}.releaseOutputAfterPause;
            co_await pause(released);
            if (mode.endsWith(QStringLiteral("hidden")) && window)
                window->hide();
            qCInfo(lcTour).noquote() << "finished; idle";
        }
    } catch (const std::exception& error) {
        qCCritical(lcTour).noquote() << "browse tour failed:" << error.what();
        QCoreApplication::exit(1);
    }
}

// Waits until the page the router went to has settled: its transition and
// answers done (up to ten seconds more on a busy machine), then a moment for
// what arrives after them (artwork), and the memory trim that follows a
// second after the last of them (one malloc_trim of up to a tenth of a
// second on a loaded machine, which would otherwise count as the still
// page's). False once the window has gone.
QCoro::Task<bool> settle(QPointer<QQuickWindow> window)
{
    co_await pause(1500ms);
    for (int waited = 0; window && stillComing(window->contentItem()) && waited < 10000; waited += 250)
        co_await pause(250ms);
    co_await pause(1000ms);
    for (int waited = 0; window && IdleMemoryTrim::process().pending() && waited < 10000; waited += 250)
        co_await pause(250ms);
    co_return bool(window);
}

// Shows the page and leaves it alone for `held`, logged "still <name>" once
// it has settled and "left <name>" after. False once the window has gone.
QCoro::Task<bool> holdStill(ProviderContainer& container, QPointer<QQuickWindow> window, QString location,
                            QString name, std::chrono::milliseconds held)
{
    container.read(routerProvider)->go(location);
    auto settling = settle(window);
    if (!co_await settling)
        co_return false;
    qCInfo(lcTour).noquote() << "still" << name;
    co_await pause(held);
    qCInfo(lcTour).noquote() << "left" << name;
    co_return bool(window);
}

// Every page shown and left alone ("still"; "still:route,route" narrows it,
// as the screen tour's routes do): signed in, a track played a moment and
// paused, each page of the route table at 1440x900, then audiobook mode's
// pages with a book open and paused. Each page is logged "still <name>" once
// it has settled and "left <name>" VELORUNE_STILL_SECONDS (5) later: what
// the process costs in between is the still page's.
QCoro::Task<void> stayStill(ProviderContainer& container, QPointer<QQuickWindow> window, QStringList only)
{
    try {
        auto preparing = signInAndRead(container);
        const TourStart start = co_await preparing;
        const TrackList& library = start.library;
        const QMap<QString, QString>& parameters = start.parameters;
        const std::shared_ptr<PlayerPreferencesController> preferences =
            container.read(playerPreferencesProvider.notifier());
        auto offering = offerEveryPage(preferences);
        co_await offering;

        const std::shared_ptr<PlayerController> player = container.read(playerControllerProvider.notifier());
        auto queueing = player->setQueue(library.tracks.mid(0, 20), 0);
        co_await queueing;
        for (int waited = 0; !(container.read(playerControllerProvider).isPlaying()
                               && container.read(playbackPositionProvider) > std::chrono::microseconds(0));
             waited += 50) {
            if (waited > 60000)
                throw std::runtime_error("the first track did not play");
            co_await pause(50ms);
        }
        auto pausing = player->pause();
        co_await pausing;
        // Past the engine's letting go of the audio output.
        const auto released = 1000ms + MediaPlayerConfig{}.releaseOutputAfterPause;
        co_await pause(released);
        if (!window)
            co_return;
        window->resize(QSize(1440, 900));

        const int seconds = qEnvironmentVariableIntValue("VELORUNE_STILL_SECONDS");
        const std::chrono::milliseconds held = std::chrono::seconds(seconds > 0 ? seconds : 5);
        for (const auto& [location, name] : shellPages(parameters, only)) {
            auto holding = holdStill(container, window, location, name, held);
            if (!co_await holding)
                co_return;
        }
        if ((only.isEmpty() || only.contains(QStringLiteral("audiobook-mode")))
            && container.read(audiobookModeAvailableProvider)) {
            auto entering = togglePlayerMode(container);
            co_await entering;
            const QString bookId = QStringLiteral("ab-shared");
            auto opening = container.read(audiobookApiProvider)->book(bookId);
            const AudiobookDetail detail = co_await opening;
            const std::shared_ptr<AudiobookPlayerController> books = container.read(audiobookPlayerProvider.notifier());
            auto paused = books->open(detail, 1, 4500, false);
            co_await paused;
            for (const auto& [location, name] : audiobookModePages(bookId)) {
                auto holding = holdStill(container, window, location, name, held);
                if (!co_await holding)
                    co_return;
            }
            auto leaving = togglePlayerMode(container);
            co_await leaving;
        }
        qCInfo(lcTour).noquote() << "still pages done";
    } catch (const std::exception& error) {
        qCCritical(lcTour).noquote() << "still tour failed:" << error.what();
        QCoreApplication::exit(1);
    }
}

} // namespace

std::vector<Override> screenTourOverrides()
{
    if (qEnvironmentVariable("VELORUNE_SCREEN_TOUR").isEmpty())
        return {};
    // The output sheet searches for renderers: the tour's traffic stays on
    // loopback, where nothing answers.
    DlnaClientSettings search;
    search.multicastGroup = QStringLiteral("127.0.0.1");
    search.multicastPort = 9;
    return {dlnaClientSettingsProvider.overrideWithValue(search)};
}

bool startScreenTourIfAsked(ProviderContainer& container, QQuickWindow* window)
{
    if (!window)
        return false;
    if (qEnvironmentVariableIsSet("VELORUNE_BROWSE_TOUR")) {
        const QString mode = qEnvironmentVariable("VELORUNE_BROWSE_TOUR");
        if (mode.startsWith(QStringLiteral("still")))
            runDetached(stayStill(container, QPointer<QQuickWindow>(window),
                                  mode.section(QLatin1Char(':'), 1).split(QLatin1Char(','), Qt::SkipEmptyParts)),
                        QStringLiteral("still tour"));
        else if (mode.startsWith(QStringLiteral("idle")))
            runDetached(stayIdle(container, QPointer<QQuickWindow>(window), mode.endsWith(QStringLiteral("hidden"))),
                        QStringLiteral("idle tour"));
        else
            runDetached(browse(container, QPointer<QQuickWindow>(window), mode), QStringLiteral("browse tour"));
        return true;
    }
    const QString folder = qEnvironmentVariable("VELORUNE_SCREEN_TOUR");
    if (folder.isEmpty())
        return false;
    runDetached(tour(container, QPointer<QQuickWindow>(window), folder), QStringLiteral("screen tour"));
    return true;
}

} // namespace velorune
