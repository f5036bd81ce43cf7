#include "app/player_app_model.h"

#include "core/async/detached.h"
#include "core/async/timeout.h"
#include "core/config/server_config_controller.h"
#include "core/diagnostics/diag_log.h"
#include "core/state/provider_container.h"
#include "core/widgets/app_scope.h"
#include "core/widgets/first_frame.h"
#include "features/audiobooks/application/audiobook_caches.h"
#include "features/audiobooks/application/audiobook_mode.h"
#include "features/audiobooks/application/audiobook_outbox.h"
#include "features/audiobooks/application/audiobook_player_controller.h"
#include "features/auth/application/auth_controller.h"
#include "features/collections/application/collections_controller.h"
#include "features/desktop_lyrics/application/desktop_lyrics_controller.h"
#include "features/lyrics/data/lyrics_api.h"
#include "features/management/application/library_events.h"
#include "features/playback/application/player_controller.h"
#include "features/preferences/application/player_preferences_providers.h"
#include "features/windows/data/method_channel_windows_window_platform.h"
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_qml.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QPalette>

#include <exception>

namespace velorune {
namespace {

// How long closing the window waits for the player to stop.
constexpr std::chrono::milliseconds kCloseStopBound{1500};

const QString kModule = QStringLiteral("app");

// The host may not answer (or not serve the channel at all); nobody waits.
void sendToHost(QCoro::Task<void> send)
{
    runDetached(
        [](QCoro::Task<void> inner) -> QCoro::Task<void> {
            try {
                co_await inner;
            } catch (...) {
            }
        }(std::move(send)),
        QStringLiteral("window channel send"));
}

bool systemPrefersDark()
{
    const QPalette palette = QGuiApplication::palette();
    return palette.color(QPalette::Window).lightness() < 128;
}

bool isDark(const AsyncValue<PlayerPreferences>& preferences)
{
    const PlayerPreferences* loaded = preferences.value();
    // Dark until the preferences say otherwise.
    if (!loaded)
        return true;
    switch (loaded->themeMode) {
    case ThemeMode::dark:
        return true;
    case ThemeMode::light:
        return false;
    case ThemeMode::system:
        break;
    }
    return systemPrefersDark();
}

bool hasSession(const AsyncValue<AuthState>& state)
{
    const AuthState* auth = state.value();
    return auth && auth->session.has_value();
}

bool offlineAuthenticated(const AsyncValue<AuthState>& state)
{
    const AuthState* auth = state.value();
    return auth && auth->isOfflineAuthenticated();
}

} // namespace

PlayerAppModel::PlayerAppModel(QObject* parent)
    : ViewModel(parent)
{
    connect(AppLocalizationsQml::instance(), &AppLocalizationsQml::languageChanged, this,
            &PlayerAppModel::titleChanged);
}

PlayerAppModel::~PlayerAppModel()
{
    if (m_platform)
        m_platform->setEventHandler({});
}

QString PlayerAppModel::title() const
{
    return AppLocalizations::of().text(u"common.appName");
}

void PlayerAppModel::onAttached()
{
    try {
        m_platform = ref().read(windowsWindowPlatformProvider);
    } catch (...) {
        // Without the host's channel the application still runs; nothing to sync.
        DiagLog::warn(kModule, QStringLiteral("window_channel_unavailable"),
                      {.error = DiagLog::errorText(std::current_exception())});
    }
    if (m_platform) {
        const LivenessToken alive = liveness();
        m_platform->setEventHandler([this, alive](QString method, bool forceExit) -> QCoro::Task<void> {
            if (!alive)
                co_return;
            auto handling = handleWindowsWindowEvent(std::move(method), forceExit);
            co_await handling;
        });
    }

    followPreferences();
    followAuthentication();
    syncHost();
    // The players, the desktop lyrics and the audiobook outbox are not on the
    // first page: they are made once the window has drawn it.
    const auto followPlayers = [this] {
        if (m_followingPlayers)
            return;
        m_followingPlayers = true;
        // Unsent audiobook progress goes out from the start, and at each sign-in.
        const std::shared_ptr<AudiobookOutbox> outbox = ref().read(audiobookOutboxProvider);
        // The continue list shows the server's places: read again once this
        // device's own reports are there (only a list in use, and not one
        // loading anyway, as for another account).
        connect(outbox.get(), &AudiobookOutbox::drained, this, [this] { refreshContinueList(); });
        followHostFlags();
        syncHost();
    };
    if (ref().read(firstFrameShownProvider))
        followPlayers();
    else
        ref().listen(firstFrameShownProvider, [followPlayers](const bool*, const bool& shown) {
            if (shown)
                followPlayers();
        });

    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        m_applicationState = application->applicationState();
        m_hasBeenActive = m_applicationState == Qt::ApplicationActive;
        connect(application, &QGuiApplication::applicationStateChanged, this,
                &PlayerAppModel::onApplicationStateChanged);
    }
}

namespace {

// Enter presses the focused button as Space does (Qt Quick's buttons take
// only Space, so the button is given Space).
bool pressesFocusedButton(QObject* watched, const QKeyEvent* key)
{
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || key->isAutoRepeat())
        return false;
    auto* item = qobject_cast<QQuickItem*>(watched);
    if (!item || !item->hasActiveFocus() || !item->isEnabled() || !item->inherits("QQuickAbstractButton"))
        return false;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(item, &press);
    QCoreApplication::sendEvent(item, &release);
    return true;
}

} // namespace

void PlayerAppModel::followPreferences()
{
    applyTheme(ref().watch(playerPreferencesProvider, [this](const AsyncValue<PlayerPreferences>& next) {
        applyTheme(next);
        // The root view is built anew on every change of the preferences: tell the host again.
        syncHost();
    }));
    // The host states the desktop's light or dark preference through the
    // application palette; "follow the system" follows it as it changes.
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installEventFilter(this);
}

void PlayerAppModel::applyTheme(const AsyncValue<PlayerPreferences>& preferences)
{
    const bool dark = isDark(preferences);
    const PlayerPreferences* loaded = preferences.value();
    const bool compact = loaded ? loaded->compactUiEnabled : PlayerPreferences{}.compactUiEnabled;
    if (dark != m_darkTheme || compact != m_compactUi) {
        const bool darkChanged = dark != m_darkTheme;
        m_darkTheme = dark;
        m_compactUi = compact;
        Q_EMIT themeChanged();
        if (darkChanged)
            syncWindowTheme();
    }
}

bool PlayerAppModel::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && pressesFocusedButton(watched, static_cast<QKeyEvent*>(event)))
        return true;
    if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance()
        && isAttached())
        applyTheme(ref().read(playerPreferencesProvider));
    return ViewModel::eventFilter(watched, event);
}

void PlayerAppModel::followAuthentication()
{
    const AsyncValue<AuthState> auth = ref().watch(authControllerProvider, [this](const AsyncValue<AuthState>& next) {
        const bool offline = offlineAuthenticated(next);
        if (m_offlineAuthenticated && !offline) {
            // Back online: lyrics shown meanwhile may have come from nowhere.
            ref().invalidate(lyricsProvider);
        }
        m_offlineAuthenticated = offline;
        setSignedIn(hasSession(next));
        syncHost();
    });
    m_offlineAuthenticated = offlineAuthenticated(auth);
    setSignedIn(hasSession(auth));
}

void PlayerAppModel::setSignedIn(bool signedIn)
{
    if (signedIn == m_signedIn && (signedIn == !m_signedInSubscriptions.empty()))
        return;
    m_signedIn = signedIn;
    if (signedIn) {
        ProviderContainer& c = container();
        m_signedInSubscriptions.push_back(
            c.listen(initialLibraryScanRefreshProvider, [](const AsyncValue<int>*, const AsyncValue<int>&) {}));
        m_signedInSubscriptions.push_back(c.listen(libraryEventRefreshProvider, [](const int*, const int&) {}));
        // An edit the server refused for good is dropped: say what was not saved.
        m_signedInSubscriptions.push_back(c.listen(
            collectionsRefusedEditProvider,
            [this](const CollectionsRefusedEdit*, const CollectionsRefusedEdit& refused) {
                if (refused.sequence == 0)
                    return;
                if (AppScope* app = AppScope::of(this))
                    app->showMessage(refused.text(), 6000);
            }));
        // The stream lives as long as somebody listens to its provider; a new
        // server configuration brings a new stream.
        m_signedInSubscriptions.push_back(c.listen(
            libraryEventsProvider,
            [this](const std::shared_ptr<LibraryEventStream>*, const std::shared_ptr<LibraryEventStream>& next) {
                followLibraryEvents(next);
            },
            ListenOptions{.fireImmediately = true}));
    } else {
        disconnect(m_libraryEvents);
        disconnect(m_libraryEventsConnected);
        m_signedInSubscriptions.clear();
    }
    Q_EMIT signedInChanged();
}

void PlayerAppModel::followLibraryEvents(const std::shared_ptr<LibraryEventStream>& events)
{
    disconnect(m_libraryEvents);
    disconnect(m_libraryEventsConnected);
    m_libraryEvents = connect(events.get(), &LibraryEventStream::eventReceived, this, [this](const LibraryEvent& event) {
        if (event.name == QLatin1String(bookProgressUpdatedEvent))
            refreshAudiobookPlaces(true);
    });
    // Progress saved elsewhere while the stream was down came without its event.
    m_libraryEventsConnected =
        connect(events.get(), &LibraryEventStream::connected, this, [this] { refreshAudiobookPlaces(false); });
}

void PlayerAppModel::refreshAudiobookPlaces(bool inAnyMode)
{
    if (!isAttached())
        return;
    // Only a sign of another device's progress makes the audiobook player in
    // music mode: a reconnection or a return to the foreground does not.
    if (inAnyMode || ref().read(effectivePlayerModeProvider) == PlayerMode::audiobook)
        runDetached(ref().read(audiobookPlayerProvider.notifier())->refreshRemoteProgress(),
                    QStringLiteral("audiobook progress refresh"));
    refreshContinueList();
}

void PlayerAppModel::refreshContinueList()
{
    // Only a list in use, and not one loading anyway (for another account:
    // refreshed instead, it would show the last account's list meanwhile).
    if (!isAttached() || !container().exists(audiobookContinueProvider)
        || ref().read(audiobookContinueProvider).isLoading())
        return;
    ref().invalidate(audiobookContinueProvider);
}

void PlayerAppModel::followHostFlags()
{
    ref().listen(closeToTrayProvider, [this](const bool*, const bool&) { syncCloseToTray(); });
    const auto playing = [this](const auto*, const auto&) { syncWindowsPlaybackState(); };
    ref().listen(playerControllerProvider.select([](const PlaybackState& state) { return state.isPlaying(); }),
                 playing);
    ref().listen(audiobookPlayerProvider.select([](const AudiobookPlaybackState& state) { return state.isPlaying; }),
                 playing);
    ref().listen(effectivePlayerModeProvider, playing);
    const auto lyrics = [this](const auto*, const auto&) { syncWindowsDesktopLyricsState(); };
    ref().listen(desktopLyricsControllerProvider.select([](const DesktopLyricsState& state) { return state.enabled; }),
                 lyrics);
    ref().listen(desktopLyricsPositionLockedProvider, lyrics);
}

void PlayerAppModel::syncHost()
{
    syncWindowTheme();
    syncCloseToTray();
    syncWindowsPlaybackState();
    syncWindowsDesktopLyricsState();
}

void PlayerAppModel::syncWindowTheme()
{
    if (m_platform)
        sendToHost(m_platform->setWindowTheme(m_darkTheme));
}

void PlayerAppModel::syncCloseToTray()
{
    if (m_platform)
        sendToHost(m_platform->setCloseToTray(ref().read(closeToTrayProvider)));
}

void PlayerAppModel::syncWindowsPlaybackState()
{
    if (!m_platform || !m_followingPlayers)
        return;
    const bool playing = ref().read(effectivePlayerModeProvider) == PlayerMode::audiobook
                             ? ref().read(audiobookPlayerProvider).isPlaying
                             : ref().read(playerControllerProvider).isPlaying();
    sendToHost(m_platform->setPlaybackState(playing));
}

void PlayerAppModel::syncWindowsDesktopLyricsState()
{
    if (!m_platform || !m_followingPlayers)
        return;
    sendToHost(m_platform->setDesktopLyricsState(ref().read(desktopLyricsControllerProvider).enabled,
                                                 ref().read(desktopLyricsPositionLockedProvider)));
}

QCoro::Task<void> PlayerAppModel::handleWindowsWindowEvent(QString method, bool)
{
    if (!isAttached())
        co_return;
    const LivenessToken alive = liveness();
    const bool audiobook = ref().read(effectivePlayerModeProvider) == PlayerMode::audiobook;
    const std::shared_ptr<PlayerController> music = ref().read(playerControllerProvider.notifier());
    const std::shared_ptr<AudiobookPlayerController> books = ref().read(audiobookPlayerProvider.notifier());
    const std::shared_ptr<AudiobookOutbox> outbox = ref().read(audiobookOutboxProvider);

    if (method == QStringLiteral("closeRequested")) {
        const std::shared_ptr<WindowsWindowPlatform> platform = m_platform;
        std::exception_ptr failure;
        try {
            // The stop saves the resume point locally first; an unreachable
            // server does not hold the window open (the point is sent again
            // at the next start).
            auto stopping = withTimeout(audiobook ? books->pause() : music->stop(), kCloseStopBound);
            co_await stopping;
        } catch (const TimeoutError&) {
        } catch (...) {
            failure = std::current_exception();
        }
        try {
            // Audiobook progress is on the device before the window goes.
            auto storing = withTimeout(outbox->settled(), kCloseStopBound);
            co_await storing;
        } catch (const TimeoutError&) {
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
        // The window closes whatever the player did.
        if (platform) {
            auto confirming = platform->confirmClose();
            co_await confirming;
        }
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }
    if (method == QStringLiteral("trayPlayPause")) {
        const bool playing = audiobook ? books->state().isPlaying : music->state().isPlaying();
        auto toggling = playing ? (audiobook ? books->pause() : music->pause())
                                : (audiobook ? books->play() : music->play());
        co_await toggling;
        co_return;
    }
    if (method == QStringLiteral("trayPrevious")) {
        auto moving = audiobook ? books->previous() : music->previous();
        co_await moving;
        co_return;
    }
    if (method == QStringLiteral("trayNext")) {
        auto moving = audiobook ? books->next() : music->next();
        co_await moving;
        co_return;
    }
    if (method == QStringLiteral("trayToggleDesktopLyrics")) {
        const std::shared_ptr<DesktopLyricsController> lyrics = ref().read(desktopLyricsControllerProvider.notifier());
        auto toggling = lyrics->state().enabled ? lyrics->disable() : lyrics->enable();
        co_await toggling;
        if (alive)
            syncWindowsDesktopLyricsState();
        co_return;
    }
    if (method == QStringLiteral("trayToggleDesktopLyricsLock")) {
        const bool locked = !ref().read(desktopLyricsPositionLockedProvider);
        const std::shared_ptr<DesktopLyricsController> lyrics = ref().read(desktopLyricsControllerProvider.notifier());
        const std::shared_ptr<PlayerPreferencesController> preferences =
            ref().read(playerPreferencesProvider.notifier());
        // The overlay's reply is not needed: a failure is in its status.
        auto locking = lyrics->setLocked(locked);
        co_await locking;
        auto saving = preferences->setDesktopLyricsPositionLocked(locked);
        co_await saving;
        if (alive)
            syncWindowsDesktopLyricsState();
        co_return;
    }
    // Anything else is not ours.
}

void PlayerAppModel::onApplicationStateChanged(Qt::ApplicationState state)
{
    const Qt::ApplicationState previous = m_applicationState;
    m_applicationState = state;
    if (state != Qt::ApplicationActive || previous == Qt::ApplicationActive)
        return;
    // Becoming active for the first time is the start, not a return.
    if (!m_hasBeenActive) {
        m_hasBeenActive = true;
        return;
    }
    handleApplicationResumed();
}

void PlayerAppModel::handleApplicationResumed()
{
    if (!isAttached())
        return;
    const std::shared_ptr<ServerConfigController> config = ref().read(serverConfigControllerProvider.notifier());
    QMetaObject::invokeMethod(
        this,
        [config] { runDetached(config->refreshActiveEndpoint(), QStringLiteral("endpoint refresh on resume")); },
        Qt::QueuedConnection);
    runDetached(ref().read(authControllerProvider.notifier())->handleAppResumed(),
                QStringLiteral("session check on resume"));
    refreshAudiobookAvailability(ref());
    ref().read(audiobookOutboxProvider)->kick();
    // Another device may have moved the book on meanwhile.
    refreshAudiobookPlaces(false);
    if (ref().read(effectivePlayerModeProvider) == PlayerMode::music) {
        const std::shared_ptr<PlayerController> music = ref().read(playerControllerProvider.notifier());
        if (!music->state().isPlaying())
            runDetached(music->restorePlaybackProgress(), QStringLiteral("resume point restore"));
    }
}

} // namespace velorune
