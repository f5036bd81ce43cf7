// The music player's collaborators as the application's container has them:
// callbacks that read the current configuration, session and settings when
// they are called; the stores and the listening tracker read once.

#include "features/offline/application/offline_downloads_controller.h"
#include "features/offline/application/offline_providers.h"
#include "features/offline/application/playback_cache_controller.h"
#include "features/playback/application/player_controller_impl.h"

#include "core/config/server_config_controller.h"
#include "core/config/server_url.h"
#include "core/network/dio_provider.h"
#include "core/network/http/http_cancel_token.h"
#include "core/network/http/http_client.h"
#include "core/network/http/http_exception.h"
#include "core/network/http/http_request.h"
#include "core/network/http/http_response.h"
#include "core/network/server_session_interceptor.h"
#include "core/async/detached.h"
#include "core/util/media_time.h"
#include "features/auth/application/auth_controller.h"
#include "features/output_devices/application/output_auto_push.h"
#include "features/output_devices/application/output_device_configs.h"
#include "features/output_devices/application/output_device_coordinators.h"
#include "features/playback/application/listening_tracker.h"
#include "features/playback/application/playback_transcoding_controller.h"
#include "features/playback/data/media_kit_audio_player_backend.h"
#include "features/playback/data/playback_resume_repository.h"
#include "features/playback/data/queue_repository.h"
#include "features/playback/domain/playback_persistence_scope.h"
#include "features/preferences/application/player_preferences_providers.h"
#include "features/tracks/data/tracks_api.h"

namespace velorune {

namespace {

// Most ids sent in one request: 450 ids make three requests of 200, 200 and 50.
constexpr int kIdsPerFetch = 200;

// Gives none when the container is gone, when no configuration is loaded or when reading it
// throws, so each caller picks its own fallback. The value is copied out because the pointer leads
// into the local AsyncValue.
std::optional<ServerConfig> currentServerConfig(const Ref& ref)
{
    if (!ref.mounted())
        return std::nullopt;
    try {
        const AsyncValue<ServerConfig> config = ref.read(serverConfigControllerProvider);
        if (const ServerConfig* value = config.value())
            return *value;
    } catch (...) {
    }
    return std::nullopt;
}

// Only the Cookie header: the relay mode, then the NAS token twice, where
// the shared client would send the token too.
std::optional<HttpHeaderList> streamHeaders(const Ref& ref)
{
    const auto config = currentServerConfig(ref);
    if (!config)
        return std::nullopt;
    QStringList parts;
    // Either sign is enough: the configured relay mode or a base URL on the relay domain.
    if (config->isRelayMode || isOnRelayDomain(config->baseUrl))
        parts.append(QStringLiteral("mode=relay"));
    // The token is added only if it is not empty and mayCarryNasToken allows it for the base URL,
    // so it is not sent to just any server.
    if (config->fnosToken && !config->fnosToken->isEmpty() && mayCarryNasToken(QUrl(config->baseUrl), *config)) {
        parts.append(QStringLiteral("fnos-token=") + *config->fnosToken);
        parts.append(QStringLiteral("token=") + *config->fnosToken);
    }
    if (parts.isEmpty())
        return std::nullopt;
    // With relay mode on and a token T the value reads "mode=relay; fnos-token=T; token=T". With
    // no parts the function has already returned none, so an empty Cookie header is not produced.
    return HttpHeaderList{{QStringLiteral("Cookie"), parts.join(QStringLiteral("; "))}};
}

// Fetches the records slice by slice, one request after another, and returns them in the order of
// the ids, whatever order the server answers in. Ids without a record are left out: for A, X, B
// with X unknown the result is A, B, so positions in the result need not match those in ids. If
// one slice throws, the records gathered so far are lost with it.
QCoro::Task<QList<Track>> fetchTracksInSlices(Ref ref, QStringList ids)
{
    const std::shared_ptr<TracksApi> api = ref.read(tracksApiProvider);
    QHash<QString, Track> byId;
    for (qsizetype start = 0; start < ids.size(); start += kIdsPerFetch) {
        auto fetching = api->fetchTracksByIds(ids.mid(start, kIdsPerFetch));
        const QList<Track> slice = co_await fetching;
        for (const Track& track : slice)
            byId.insert(track.id, track);
    }
    QList<Track> ordered;
    // A repeated id is looked up again and gives its record again.
    for (const QString& id : std::as_const(ids)) {
        const auto found = byId.constFind(id);
        if (found != byId.constEnd())
            ordered.append(*found);
    }
    co_return ordered;
}

// The one stream-origin probe in flight; a new probe or a cancel aborts it.
struct OriginProbeSlot {
    // Empty while no probe is running.
    std::optional<HttpCancelToken> token;
};

// Where a reopened stream really begins: the server's
// "X-Velorune-Stream-Origin-Ms" of a HEAD request. A failed request, a
// missing, negative or unreadable value (a repeated header arrives joined
// and reads as unreadable) all give none.
QCoro::Task<std::optional<qint64>> probeStreamOrigin(Ref ref, std::shared_ptr<OriginProbeSlot> slot, QString uri)
{
    // The older probe is cancelled before the slot takes the new token, since afterwards nothing
    // here could reach it.
    if (slot->token)
        slot->token->cancel();
    const HttpCancelToken mine;
    slot->token = mine;
    std::optional<qint64> origin;
    try {
        const std::shared_ptr<HttpClient> client = ref.read(dioProvider);
        HttpRequest request;
        request.method = "HEAD";
        request.path = uri;
        request.cancelToken = mine;
        request.responseType = HttpResponseType::text;
        // Statuses from 1 to 499 count as an answer, so a 404 is judged by its header like a 200.
        request.acceptStatus = [](int status) { return status > 0 && status < 500; };
        auto fetching = client->fetch(std::move(request));
        const HttpResponse response = co_await fetching;
        bool parsed = false;
        const qint64 value =
            response.headers.value(QStringLiteral("X-Velorune-Stream-Origin-Ms")).trimmed().toLongLong(&parsed);
        // Text that is not a whole number, an empty one included, leaves origin unset.
        if (parsed)
            origin = boundedMediaMilliseconds(value);
    } catch (const HttpException&) {
        origin.reset();
    }
    // Clears the slot only if it still holds this probe's token. When probe 2 has cancelled probe
    // 1, the slot belongs to 2 by the time 1 resumes here; emptying it would put 2 out of reach of
    // a later cancel.
    if (slot->token && *slot->token == mine)
        slot->token.reset();
    co_return origin;
}

// The storage key of the signed-in account on the current server, or none
// while nobody is signed in or no configuration is loaded. An account whose
// scope cannot be formed (an empty id) keeps nothing, rather than sharing a key.
std::optional<QString> accountScopeKey(const Ref& ref, const AsyncValue<AuthState>& auth)
{
    const AuthState* state = auth.value();
    if (!state || !state->session)
        return std::nullopt;
    const auto config = currentServerConfig(ref);
    if (!config)
        return std::nullopt;
    try {
        // Built from the server's scope id and the user's stable id, so the key depends on both.
        return PlaybackPersistenceScope(config->cacheScopeId(), state->session->stableUserId()).storageKey();
    } catch (...) {
        return std::nullopt;
    }
}

// A switch still loading counts as off.
template<class P>
bool playbackSwitchOn(const Ref& ref, const P& provider)
{
    try {
        const AsyncValue<bool> value = ref.read(provider);
        // Loading is tested first, so a switch being reloaded is off even if it still carries its
        // earlier value. The pointer is tested before it is read.
        return !value.isLoading() && value.value() && *value.value();
    } catch (...) {
        return false;
    }
}

// An already finished task for callbacks that have no coordinator to call, so their callers can
// await the result in either case.
QCoro::Task<void> nothing()
{
    co_return;
}

// The configuration of an output as it is now; the default one (no
// auto-push) when it cannot be read.
template<class Config, class P>
Config currentConfig(const Ref& ref, const P& provider)
{
    // Tested before the read because the callbacks using this may be called after the container is
    // gone.
    if (!ref.mounted())
        return Config{};
    try {
        return ref.read(provider);
    } catch (...) {
        return Config{};
    }
}

// Wraps the few things the output code needs from the player. The callbacks hold a bare pointer
// and do not keep the controller alive, so they may be called only while it exists.
FollowedPlayer followed(PlayerController* controller)
{
    return FollowedPlayer{
        .syncVolume = [controller] { controller->syncVolume(); },
        .isPlaying = [controller] { return controller->isPlaying(); },
        .currentTrack = [controller] { return controller->currentTrack(); },
    };
}

} // namespace

// The account and the music volume follow the container from the start: the
// first answers arrive on the next turn of the event loop, once the
// controller's first state is published. The outputs' configurations are
// followed from their next change on.
void PlayerController::Impl::listenToContainer()
{
    const Ref ref = q->ref();
    PlayerController* controller = q;
    // Runs on each change of the sign-in state, even if the account stays the same. Such repeats
    // do no harm to playback, since the switch step returns early when the key is unchanged.
    ref.listen(authControllerProvider, [ref, controller](const AsyncValue<AuthState>*, const AsyncValue<AuthState>& auth) {
        runDetached(controller->switchPersistenceScope(accountScopeKey(ref, auth)),
                    QStringLiteral("player scope switch"));
    });
    ref.listen(musicVolumeProvider, [controller](const double*, const double& volume) { controller->setVolume(volume); });
    // Passes on whether auto-push was active before and is active now. A missing previous value
    // counts as inactive, so a first value that is active is seen as switching on.
    ref.listen(localOutputConfigProvider,
               [ref, controller](const LocalOutputConfig* previous, const LocalOutputConfig& next) {
                   followOutputActivity(ref, followed(controller), ExternalOutput::localOutput,
                                        previous && previous->isAutoPushActive(), next.isAutoPushActive());
               });
    ref.listen(airPlayConfigProvider, [ref, controller](const AirPlayConfig* previous, const AirPlayConfig& next) {
        followOutputActivity(ref, followed(controller), ExternalOutput::airPlay, previous && previous->isAutoPushActive(),
                             next.isAutoPushActive());
    });
    ref.listen(xiaoAiConfigProvider, [ref, controller](const XiaoAiConfig* previous, const XiaoAiConfig& next) {
        const bool wasActive = previous && previous->isAutoPushActive();
        // Another speaker chosen while the speaker follows: it gets the track.
        if (wasActive && next.isAutoPushActive() && previous->selectedDeviceId != next.selectedDeviceId) {
            const std::optional<Track> track = controller->currentTrack();
            if (controller->isPlaying() && track)
                pushToOutput(ref, ExternalOutput::xiaoAi, *track);
            return;
        }
        followOutputActivity(ref, followed(controller), ExternalOutput::xiaoAi, wasActive, next.isAutoPushActive());
    });
    // The backend serves as the context object, so Qt drops the pending call if the backend is
    // destroyed first. It has to be set before this method is called.
    QTimer::singleShot(0, deps.backend.get(), [ref, controller] {
        if (!ref.mounted())
            return;
        // The listeners above report later changes; the values that already exist are read once
        // here.
        controller->setVolume(ref.read(musicVolumeProvider));
        runDetached(controller->switchPersistenceScope(accountScopeKey(ref, ref.read(authControllerProvider))),
                    QStringLiteral("player scope switch"));
    });
}

const Provider<QString> playerAudioOutputProvider(QStringLiteral("playerAudioOutputProvider"),
                                                  [](Ref&) { return QString(); });

const Provider<std::shared_ptr<AudioPlayerBackend>> playerAudioBackendProvider(
    QStringLiteral("playerAudioBackendProvider"), [](Ref& ref) -> std::shared_ptr<AudioPlayerBackend> {
        return std::make_shared<MediaKitAudioPlayerBackend>(
            MediaKitAudioPlayerBackend::createPlayer(ref.read(playerAudioOutputProvider)));
    });

// Fills the player's dependencies from the container. The offline resolver and the backend are
// required: a failure there ends the binding. The two stores and the tracker each have their own
// try, so one that cannot be created leaves just its own slot as it was. For the stores,
// bindDefaultStores can fill the gap afterwards.
void PlayerController::Impl::bindFromContainer()
{
    const Ref ref = q->ref();
    deps.offlineSourceResolver = ref.read(offlinePlaybackSourceResolverProvider);
    deps.backend = ref.read(playerAudioBackendProvider);
    try {
        deps.queueRepository = ref.read(queueRepositoryProvider);
    } catch (...) {
    }
    try {
        deps.playbackResumeRepository = ref.read(playbackResumeRepositoryProvider);
    } catch (...) {
    }
    try {
        deps.listeningTracker = ref.read(listeningTrackerProvider);
    } catch (...) {
    }

    // Falls back to the default address as long as no configuration can be read.
    deps.serverBaseUrl = [ref] {
        const auto config = currentServerConfig(ref);
        return config ? config->baseUrl : resolveDefaultServerUrl();
    };
    deps.playbackHttpHeaders = [ref] { return streamHeaders(ref); };
    deps.resolveTracksByIds = [ref](QStringList ids) { return fetchTracksInSlices(ref, std::move(ids)); };
    // Shared by the probe and the cancel callback below, so that a cancel reaches the token of the
    // running probe. It lives as long as either callback.
    const auto probeSlot = std::make_shared<OriginProbeSlot>();
    deps.resolveStreamOriginMs = [ref, probeSlot](QString uri) { return probeStreamOrigin(ref, probeSlot, std::move(uri)); };
    deps.cancelStreamOriginRequests = [probeSlot] {
        if (probeSlot->token) {
            probeSlot->token->cancel();
            // Emptied along with the cancel; the cancelled probe then finds no token of its own in
            // the slot and leaves it alone.
            probeSlot->token.reset();
        }
    };
    deps.isLan = [ref] {
        const auto config = currentServerConfig(ref);
        // Without a configuration the connection does not count as local.
        return config && config->isLan();
    };
    deps.transcodingSettings = [ref] {
        if (ref.mounted()) {
            try {
                const auto settings = ref.read(playbackTranscodingProvider);
                if (const PlaybackTranscodingSettings* value = settings.value())
                    return *value;
            } catch (...) {
            }
        }
        // Reached when the container is gone, the read throws or the settings have no value yet.
        return PlaybackTranscodingSettings::defaults;
    };
    deps.isOfflineAuthenticated = [ref] {
        // Unless a sign-in state can be read and says otherwise, the answer is false.
        if (!ref.mounted())
            return false;
        try {
            const auto auth = ref.read(authControllerProvider);
            if (const AuthState* state = auth.value())
                return state->isOfflineAuthenticated();
        } catch (...) {
        }
        return false;
    };
    deps.isXiaoAiAutoPushEnabled = [ref] {
        // The configuration is read anew at each call, so switching auto-push on or off takes
        // effect without binding again.
        return currentConfig<XiaoAiConfig>(ref, xiaoAiConfigProvider).isAutoPushActive();
    };
    deps.onXiaoAiTrackStarted = [ref](Track track) {
        const auto coordinator = coordinatorOf(ref, xiaoAiPlaybackCoordinatorProvider);
        // coordinatorOf may give nothing; the call then does nothing and still returns a task to
        // await. The other output callbacks below work the same way.
        return coordinator ? coordinator->pushTrack(std::move(track)) : nothing();
    };
    deps.onXiaoAiControl = [ref](XiaoAiControlAction action) {
        const auto coordinator = coordinatorOf(ref, xiaoAiPlaybackCoordinatorProvider);
        return coordinator ? coordinator->control(action) : nothing();
    };
    deps.isLocalOutputAutoPushEnabled = [ref] {
        return currentConfig<LocalOutputConfig>(ref, localOutputConfigProvider).isAutoPushActive();
    };
    deps.onLocalOutputTrackStarted = [ref](Track track) {
        const auto coordinator = coordinatorOf(ref, localOutputPlaybackCoordinatorProvider);
        return coordinator ? coordinator->pushTrack(std::move(track)) : nothing();
    };
    deps.onLocalOutputControl = [ref](QString action) {
        const auto coordinator = coordinatorOf(ref, localOutputPlaybackCoordinatorProvider);
        return coordinator ? coordinator->control(std::move(action)) : nothing();
    };
    // Takes seconds as a fraction, unlike the AirPlay seek below, which takes whole milliseconds:
    // a position of one and a half minutes is 90.0 here and 90000 there.
    deps.onLocalOutputSeek = [ref](double seconds) {
        const auto coordinator = coordinatorOf(ref, localOutputPlaybackCoordinatorProvider);
        return coordinator ? coordinator->seek(seconds) : nothing();
    };
    deps.isAirPlayAutoPushEnabled = [ref] {
        return currentConfig<AirPlayConfig>(ref, airPlayConfigProvider).isAutoPushActive();
    };
    deps.onAirPlayTrackStarted = [ref](Track track) {
        const auto coordinator = coordinatorOf(ref, airPlayPlaybackCoordinatorProvider);
        return coordinator ? coordinator->pushTrack(std::move(track)) : nothing();
    };
    deps.onAirPlayControl = [ref](QString action) {
        const auto coordinator = coordinatorOf(ref, airPlayPlaybackCoordinatorProvider);
        return coordinator ? coordinator->control(std::move(action)) : nothing();
    };
    // The position is in milliseconds; it is passed on without conversion.
    deps.onAirPlaySeek = [ref](qint64 positionMs) {
        const auto coordinator = coordinatorOf(ref, airPlayPlaybackCoordinatorProvider);
        return coordinator ? coordinator->seek(positionMs) : nothing();
    };
    // Read now so the switches have their stored values by the first track.
    (void)ref.read(autoCachePlaybackProvider);
    (void)ref.read(autoDownloadPlaybackProvider);
    deps.autoCacheEnabled = [ref] { return ref.mounted() && playbackSwitchOn(ref, autoCachePlaybackProvider); };
    deps.autoDownloadEnabled = [ref] { return ref.mounted() && playbackSwitchOn(ref, autoDownloadPlaybackProvider); };
    // The captured ref is used only before the first co_await; after that the coroutine works with
    // its own locals and does not need the callback object any more. The same order is kept in the
    // other coroutine callbacks below.
    deps.cacheTrack = [ref](Track track) -> QCoro::Task<void> {
        if (!ref.mounted())
            co_return;
        const auto cache = ref.read(playbackCacheProvider.notifier());
        auto caching = cache->cacheTrack(std::move(track));
        co_await caching;
    };
    // Tells the playback cache which track is playing; none is passed through as well, for when no
    // track is.
    deps.playingTrackChanged = [ref](std::optional<QString> trackId) {
        if (ref.mounted())
            ref.read(playbackCachePlayingTrackProvider.notifier())->setState(std::move(trackId));
    };
    deps.autoDownloadTrack = [ref](Track track) -> QCoro::Task<void> {
        if (!ref.mounted())
            co_return;
        const auto downloads = ref.read(offlineDownloadsProvider.notifier());
        auto downloading = downloads->downloadTrack(std::move(track));
        co_await downloading;
    };
    // A copy removed, the cache cleared or shrunk, the download folder moved.
    deps.watchOfflineSources = [ref, controller = q] {
        if (!ref.mounted())
            return;
        ref.listen(offlineCompletedDownloadTasksProvider,
                   [controller](const OfflineCompletedDownloadTasks*, const OfflineCompletedDownloadTasks&) {
                       controller->offlineSourcesChanged();
                   });
        ref.listen(playbackCacheProvider, [controller](const AsyncValue<PlaybackCacheState>*,
                                                        const AsyncValue<PlaybackCacheState>&) {
            controller->offlineSourcesChanged();
        });
        ref.listen(offlineDownloadDirectoryProvider, [controller](const AsyncValue<OfflineDownloadDirectory>*,
                                                                   const AsyncValue<OfflineDownloadDirectory>&) {
            controller->offlineSourcesChanged();
        });
    };
    // Returns whether the session could be refreshed. A container that is gone gives false, so the
    // caller sees an ordinary failed attempt and no exception.
    deps.refreshSession = [ref]() -> QCoro::Task<bool> {
        if (!ref.mounted())
            co_return false;
        const auto controller = ref.read(authControllerProvider.notifier());
        auto refreshing = controller->refreshCurrentSession();
        co_return co_await refreshing;
    };
    // Asks the configuration controller to move to another endpoint of the server and hands back
    // its answer. Since serverBaseUrl and the headers are read at each call, later requests use
    // the configuration that is current after that.
    deps.recoverServerEndpoint = [ref]() -> QCoro::Task<bool> {
        if (!ref.mounted())
            co_return false;
        const auto controller = ref.read(serverConfigControllerProvider.notifier());
        auto failingOver = controller->failoverActiveEndpoint();
        co_return co_await failingOver;
    };
}

} // namespace velorune
