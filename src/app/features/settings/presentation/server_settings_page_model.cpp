/*
 * Turns watched provider state into properties for a settings page and turns the page's edits into
 * saved writes. onAttached subscribes to each source, and the matching show method copies the
 * newest value into members and signals the page. Edits go the other way: a public method checks
 * that the model is attached, starts a detached task, and the write passes through savePreference,
 * which logs and reports failures. Desktop lyrics opacity, colour and alignment also have local
 * copies that change before the write ends. Tasks that touch the model after an await first check
 * a liveness token, since the page may have closed meanwhile.
 */
#include "features/settings/presentation/server_settings_page_model.h"

#include "core/async/detached.h"
#include "core/config/server_config_controller.h"
#include "core/diagnostics/diag_log.h"
#include "core/network/api_error.h"
#include "core/routing/app_router.h"
#include "core/routing/router_provider.h"
#include "core/state/state.h"
#include "features/auth/application/auth_controller.h"
#include "features/desktop_lyrics/application/desktop_lyrics_controller.h"
#include "features/desktop_lyrics/data/desktop_lyrics_overlay.h"
#include "features/offline/application/playback_cache_controller.h"
#include "features/playback/application/playback_transcoding_controller.h"
#include "features/playback/application/player_controller.h"
#include "features/preferences/application/player_preferences_controller.h"
#include "features/settings/application/about_page_viewed.h"
#include "features/settings/application/account_settings.h"
#include "features/settings/domain/settings_rules.h"
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_qml.h"
#include "l10n/lyrics_overlay_capability_l10n.h"

#include <functional>

namespace velorune {
namespace {

const QString kModule = QStringLiteral("settings");

using Controller = std::shared_ptr<PlayerPreferencesController>;
using Setter = std::function<QCoro::Task<void>(const Controller&, const QVariant&, const PlayerPreferences&)>;

// Parses an enumerator name and throws when fromName gives nothing. setPreference calls its
// setters inside a coroutine, so the throw is kept in that task and comes out at the await in
// savePreference, where it is logged and shown like any failed write.
template<class E>
E enumValue(const QVariant& value, std::optional<E> (*fromName)(const QString&))
{
    const std::optional<E> parsed = fromName(value.toString());
    if (!parsed)
        throw ArgumentError(QStringLiteral("Unknown value \"%1\".").arg(value.toString()));
    return *parsed;
}

// The setter of every preference the page edits, by field name.
const QHash<QString, Setter>& setters()
{
    // Built once, on the first call, and read-only afterwards. The keys here match the keys in
    // preferenceMap, so the page can read and write a preference under one name. Preferences that
    // need more than a plain write, such as the desktop lyrics style, the font sizes and the lock,
    // are left out and have their own methods.
    static const QHash<QString, Setter> table = [] {
        QHash<QString, Setter> t;
        // The helper captures the table by reference, which is fine while the table is being
        // filled. The stored setter must capture the member pointer by value, because it runs long
        // after this helper's parameters are gone.
        const auto flag = [&t](const char* name, QCoro::Task<void> (PlayerPreferencesController::*set)(bool)) {
            t.insert(QString::fromLatin1(name), [set](const Controller& c, const QVariant& v, const PlayerPreferences&) {
                return ((*c).*set)(v.toBool());
            });
        };
        const auto number = [&t](const char* name, QCoro::Task<void> (PlayerPreferencesController::*set)(double)) {
            t.insert(QString::fromLatin1(name), [set](const Controller& c, const QVariant& v, const PlayerPreferences&) {
                return ((*c).*set)(v.toDouble());
            });
        };
        const auto colour = [&t](const char* name, QCoro::Task<void> (PlayerPreferencesController::*set)(qint64)) {
            t.insert(QString::fromLatin1(name), [set](const Controller& c, const QVariant& v, const PlayerPreferences&) {
                return ((*c).*set)(qint64(v.toDouble()));
            });
        };
        flag("wordByWordEnabled", &PlayerPreferencesController::setWordByWordEnabled);
        flag("synthesizeWordTimingEnabled", &PlayerPreferencesController::setSynthesizeWordTimingEnabled);
        flag("desktopWordByWordEnabled", &PlayerPreferencesController::setDesktopWordByWordEnabled);
        flag("lyricsScreenKeepAwake", &PlayerPreferencesController::setLyricsScreenKeepAwake);
        flag("resetPositionOnOpen", &PlayerPreferencesController::setResetPositionOnOpen);
        flag("backgroundPlaybackProtection", &PlayerPreferencesController::setBackgroundPlaybackProtection);
        flag("foldersBrowseEnabled", &PlayerPreferencesController::setFoldersBrowseEnabled);
        flag("musicDownloadSearchEnabled", &PlayerPreferencesController::setMusicDownloadSearchEnabled);
        flag("audiobookModeEnabled", &PlayerPreferencesController::setAudiobookModeEnabled);
        flag("autoHideLibraryChrome", &PlayerPreferencesController::setAutoHideLibraryChrome);
        flag("compactModeEnabled", &PlayerPreferencesController::setCompactModeEnabled);
        flag("compactUiEnabled", &PlayerPreferencesController::setCompactUiEnabled);
        flag("showPlaybackInfoChips", &PlayerPreferencesController::setShowPlaybackInfoChips);
        flag("closeToTray", &PlayerPreferencesController::setCloseToTray);
        flag("concurrentPlaybackEnabled", &PlayerPreferencesController::setConcurrentPlaybackEnabled);
        flag("glassNavigationEnabled", &PlayerPreferencesController::setGlassNavigationEnabled);
        number("initialRailBackgroundOpacity", &PlayerPreferencesController::setInitialRailBackgroundOpacity);
        number("musicVolume", &PlayerPreferencesController::setMusicVolume);
        number("audiobookVolume", &PlayerPreferencesController::setAudiobookVolume);
        colour("inAppLyricsColorArgb", &PlayerPreferencesController::setInAppLyricsColorArgb);
        colour("inAppWordLyricsColorArgb", &PlayerPreferencesController::setInAppWordLyricsColorArgb);
        colour("desktopWordLyricsColorArgb", &PlayerPreferencesController::setDesktopWordLyricsColorArgb);
        t.insert(QStringLiteral("inAppLyricsLineCount"),
                 [](const Controller& c, const QVariant& v, const PlayerPreferences&) {
                     return c->setInAppLyricsLineCount(v.toInt());
                 });
        t.insert(QStringLiteral("themeMode"), [](const Controller& c, const QVariant& v, const PlayerPreferences&) {
            return c->setThemeMode(enumValue(v, themeModeFromName));
        });
        t.insert(QStringLiteral("inAppLyricsAlignment"),
                 [](const Controller& c, const QVariant& v, const PlayerPreferences&) {
                     return c->setInAppLyricsAlignment(enumValue(v, lyricsAlignmentFromName));
                 });
        t.insert(QStringLiteral("desktopLyricsLineMode"),
                 [](const Controller& c, const QVariant& v, const PlayerPreferences&) {
                     return c->setDesktopLyricsLineMode(enumValue(v, desktopLyricsLineModeFromName));
                 });
        // Turning it on copies the current mode's volume to both.
        t.insert(QStringLiteral("mediaVolumeUnified"),
                 [](const Controller& c, const QVariant& v, const PlayerPreferences& current) {
                     return c->setMediaVolumeUnified(v.toBool(), current.playerMode);
                 });
        return t;
    }();
    return table;
}

// Flattens the preferences into a map the page reads by field name. Enums are written as names,
// which is the form the enum setters parse back. Colours become doubles, which hold whole numbers
// exactly up to 2^53, so a 32-bit colour loses nothing on the way. A preference that is editable
// by name needs an entry both here and in setters().
QVariantMap preferenceMap(const PlayerPreferences& p)
{
    return QVariantMap{
        {QStringLiteral("themeMode"), toName(p.themeMode)},
        {QStringLiteral("desktopLyricsBackgroundOpacity"), p.desktopLyricsBackgroundOpacity},
        {QStringLiteral("lyricsColorArgb"), double(p.lyricsColorArgb)},
        {QStringLiteral("inAppLyricsColorArgb"), double(p.inAppLyricsColorArgb)},
        {QStringLiteral("wordByWordEnabled"), p.wordByWordEnabled},
        {QStringLiteral("wordByWordRenderMode"), toName(p.wordByWordRenderMode)},
        {QStringLiteral("synthesizeWordTimingEnabled"), p.synthesizeWordTimingEnabled},
        {QStringLiteral("inAppWordLyricsColorArgb"), double(p.inAppWordLyricsColorArgb)},
        {QStringLiteral("desktopWordByWordEnabled"), p.desktopWordByWordEnabled},
        {QStringLiteral("desktopWordLyricsColorArgb"), double(p.desktopWordLyricsColorArgb)},
        {QStringLiteral("inAppLyricsFontSize"), p.inAppLyricsFontSize},
        {QStringLiteral("desktopLyricsFontSize"), p.desktopLyricsFontSize},
        {QStringLiteral("desktopLyricsAlignment"), toName(p.desktopLyricsAlignment)},
        {QStringLiteral("inAppLyricsAlignment"), toName(p.inAppLyricsAlignment)},
        {QStringLiteral("desktopLyricsLineMode"), toName(p.desktopLyricsLineMode)},
        {QStringLiteral("inAppLyricsLineCount"), p.inAppLyricsLineCount},
        {QStringLiteral("lyricsScreenKeepAwake"), p.lyricsScreenKeepAwake},
        {QStringLiteral("resetPositionOnOpen"), p.resetPositionOnOpen},
        {QStringLiteral("desktopLyricsPositionLocked"), p.desktopLyricsPositionLocked},
        {QStringLiteral("backgroundPlaybackProtection"), p.backgroundPlaybackProtection},
        {QStringLiteral("foldersBrowseEnabled"), p.foldersBrowseEnabled},
        {QStringLiteral("musicDownloadSearchEnabled"), p.musicDownloadSearchEnabled},
        {QStringLiteral("audiobookModeEnabled"), p.audiobookModeEnabled},
        {QStringLiteral("playerMode"), toName(p.playerMode)},
        {QStringLiteral("autoHideLibraryChrome"), p.autoHideLibraryChrome},
        {QStringLiteral("compactModeEnabled"), p.compactModeEnabled},
        {QStringLiteral("compactUiEnabled"), p.compactUiEnabled},
        {QStringLiteral("showPlaybackInfoChips"), p.showPlaybackInfoChips},
        {QStringLiteral("closeToTray"), p.closeToTray},
        {QStringLiteral("initialRailBackgroundOpacity"), p.initialRailBackgroundOpacity},
        {QStringLiteral("musicVolume"), p.musicVolume},
        {QStringLiteral("audiobookVolume"), p.audiobookVolume},
        {QStringLiteral("mediaVolumeUnified"), p.mediaVolumeUnified},
        {QStringLiteral("concurrentPlaybackEnabled"), p.concurrentPlaybackEnabled},
        {QStringLiteral("glassNavigationEnabled"), p.glassNavigationEnabled},
    };
}

// What a card shows of a watched value: "loading", "error" or "ready".
template<class T>
QString loadStateName(const AsyncValue<T>& value)
{
    // A value wins over the error and loading flags, so a card that already has something to show
    // stays "ready" during a reload or after a failed one.
    if (value.value())
        return QStringLiteral("ready");
    return value.hasError() ? QStringLiteral("error") : QStringLiteral("loading");
}

// Maps the stored alignment to the overlay's own enum. The switch has no default label, so a
// compiler that checks enum switches can point at an enumerator added later; the return after it
// covers a value outside the enumerators.
LyricsTextAlignment textAlignmentOf(LyricsAlignment alignment)
{
    switch (alignment) {
    case LyricsAlignment::left: return LyricsTextAlignment::left;
    case LyricsAlignment::center: return LyricsTextAlignment::center;
    case LyricsAlignment::right: return LyricsTextAlignment::right;
    case LyricsAlignment::split: return LyricsTextAlignment::split;
    }
    return LyricsTextAlignment::center;
}

} // namespace

ServerSettingsPageModel::ServerSettingsPageModel(QObject* parent)
    : ViewModel(parent)
{
    // The capability texts and the connection label are looked up when they are read and are not
    // stored, so a language change only has to make the page read them again. Passing this as the
    // context object ends the connection when the model is destroyed.
    connect(AppLocalizationsQml::instance(), &AppLocalizationsQml::languageChanged, this, [this] {
        Q_EMIT capabilityChanged();
        Q_EMIT configChanged();
    });
}

ServerSettingsPageModel::~ServerSettingsPageModel() = default;

// Each watch call returns the current value and keeps the callback for later ones. The returned
// value is passed to the same handler, so the page has a state at once and does not wait for the
// first change.
void ServerSettingsPageModel::onAttached()
{
    showConfig(ref().watch(serverConfigControllerProvider,
                           [this](const AsyncValue<ServerConfig>& next) { showConfig(next); }));
    showPreferences(ref().watch(playerPreferencesProvider,
                                [this](const AsyncValue<PlayerPreferences>& next) { showPreferences(next); }));
    showAuth(ref().watch(authControllerProvider, [this](const AsyncValue<AuthState>& next) { showAuth(next); }));
    showTranscoding(ref().watch(playbackTranscodingProvider, [this](const AsyncValue<PlaybackTranscodingSettings>& next) {
        showTranscoding(next);
    }));
    showCapability(ref().watch(desktopLyricsCapabilityProvider,
                               [this](const AsyncValue<LyricsOverlayCapability>& next) { showCapability(next); }));
    // The automatic switches read off while loading or failed.
    const auto storageSwitch = [this](bool& shown) {
        // The inner lambda captures the member behind the shown reference, not the parameter
        // itself, so it stays usable after storageSwitch returns. One helper can therefore serve
        // both m_autoDownload and m_autoCache.
        return [this, &shown](const AsyncValue<bool>& next) {
            const bool* enabled = next.value();
            shown = enabled && *enabled;
            Q_EMIT storageChanged();
        };
    };
    const auto autoDownload = storageSwitch(m_autoDownload);
    // The handler is registered as the callback and then called with the value that watch returns,
    // so the first state and later changes take the same path.
    autoDownload(ref().watch(autoDownloadPlaybackProvider, autoDownload));
    const auto autoCache = storageSwitch(m_autoCache);
    autoCache(ref().watch(autoCachePlaybackProvider, autoCache));
    showCache(ref().watch(playbackCacheProvider, [this](const AsyncValue<PlaybackCacheState>& next) { showCache(next); }));
    // The dot shows until the stored flag says the about page was seen.
    const auto aboutViewed = [this](const AsyncValue<bool>& next) {
        const bool* viewed = next.value();
        // A missing value counts as not viewed, so loading, a failure and a stored false all give
        // false here.
        m_aboutViewed = viewed && *viewed;
        Q_EMIT aboutViewedChanged();
    };
    aboutViewed(ref().watch(aboutPageViewedProvider, aboutViewed));
}

void ServerSettingsPageModel::showConfig(const AsyncValue<ServerConfig>& value)
{
    // Loading and error are reported only while there is no config. If a reload fails but the old
    // value is still carried along, m_config stays filled and m_configError stays empty.
    const ServerConfig* config = value.value();
    m_config = config ? std::optional(*config) : std::nullopt;
    m_configLoading = !config && value.isLoading();
    m_configError = !config && value.hasError() ? settingsErrorText(value.error()) : QString();
    Q_EMIT configChanged();
}

QString ServerSettingsPageModel::connectionLabel() const
{
    return m_config ? fnosConnectionModeLabel(m_config->connectionMode()) : QString();
}

// Gives the last loaded preferences, or default-constructed ones before the first load.
// showPreferences replaces them only when a value arrives, so a later loading or error state
// without a value does not reset them. A write in progress is not visible here until the provider
// reports the new value.
PlayerPreferences ServerSettingsPageModel::stored() const
{
    return m_preferences.value_or(PlayerPreferences());
}

void ServerSettingsPageModel::showPreferences(const AsyncValue<PlayerPreferences>& value)
{
    const PlayerPreferences* preferences = value.value();
    m_preferencesLoading = !preferences && value.isLoading();
    m_preferencesError = !preferences && value.hasError() ? settingsErrorText(value.error()) : QString();
    // Without a value the earlier preferences, map and local copies are all kept; only the loading
    // and error fields change.
    if (preferences) {
        m_preferences = *preferences;
        m_preferenceMap = preferenceMap(*preferences);
        // A local copy follows its given value only when that value changes.
        const bool first = !m_given;
        // Compares with the value given last time, not with the local copy. Say 0.5 was given and
        // the user has moved the local copy to 0.7: an update to some other preference still
        // carries 0.5, so the copy stays at 0.7. When 0.7 is stored and reported, it differs from
        // 0.5 and is taken over.
        if (first || m_given->desktopLyricsBackgroundOpacity != preferences->desktopLyricsBackgroundOpacity)
            m_desktopOpacity = preferences->desktopLyricsBackgroundOpacity;
        if (first || m_given->lyricsColorArgb != preferences->lyricsColorArgb)
            m_desktopColor = preferences->lyricsColorArgb;
        if (first || m_given->desktopLyricsAlignment != preferences->desktopLyricsAlignment)
            m_desktopAlignment = preferences->desktopLyricsAlignment;
        // Must come after the three comparisons. Set earlier, the old and new values would be
        // equal and the local copies would stop following the stored ones.
        m_given = *preferences;
        Q_EMIT localCopiesChanged();
    }
    Q_EMIT preferencesChanged();
}

void ServerSettingsPageModel::showAuth(const AsyncValue<AuthState>& value)
{
    const AuthState* state = value.value();
    // Only a known session that reports no transcoding turns this off. While the auth state has no
    // value, or has a value without a session, the options count as available.
    m_transcodingAvailable = !state || !state->session || state->session->transcodingAvailable;
    Q_EMIT transcodingChanged();
}

void ServerSettingsPageModel::showTranscoding(const AsyncValue<PlaybackTranscodingSettings>& value)
{
    const PlaybackTranscodingSettings* settings = value.value();
    // Null means that no settings are loaded. The getters below do not check for that themselves;
    // they read through shownTranscoding, which puts the defaults in its place.
    m_transcoding = settings ? std::make_shared<PlaybackTranscodingSettings>(*settings) : nullptr;
    Q_EMIT transcodingChanged();
}

namespace {

// Returns a reference into the shared settings or to the static defaults, so callers read a field
// at once or copy the whole object. setTranscoding and submitBitrate use the same result as the
// base of their edits, so a saved change starts from what the page was showing.
const PlaybackTranscodingSettings& shownTranscoding(const std::shared_ptr<PlaybackTranscodingSettings>& settings)
{
    return settings ? *settings : PlaybackTranscodingSettings::defaults;
}

} // namespace

QString ServerSettingsPageModel::lanStrategy() const
{
    return playbackStrategyName(shownTranscoding(m_transcoding).lanStrategy);
}

QString ServerSettingsPageModel::wanStrategy() const
{
    return playbackStrategyName(shownTranscoding(m_transcoding).wanStrategy);
}

QString ServerSettingsPageModel::strmStrategy() const
{
    return strmPlaybackStrategyName(shownTranscoding(m_transcoding).strmStrategy);
}

QString ServerSettingsPageModel::transcodingFormat() const
{
    return playbackTranscodingFormatName(shownTranscoding(m_transcoding).format);
}

QString ServerSettingsPageModel::bitrate() const
{
    return shownTranscoding(m_transcoding).bitrate;
}

void ServerSettingsPageModel::showCapability(const AsyncValue<LyricsOverlayCapability>& value)
{
    const LyricsOverlayCapability* capability = value.value();
    // The capability is copied to the heap, and a null pointer stands for "not known". The notes,
    // the values and lockSupported test that pointer, so none of them depends on the state name.
    m_capability = capability ? std::make_shared<LyricsOverlayCapability>(*capability) : nullptr;
    m_capabilityState = loadStateName(value);
    m_capabilityError = value.hasError() ? settingsErrorText(value.error()) : QString();
    Q_EMIT capabilityChanged();
}

QString ServerSettingsPageModel::capabilityNotes() const
{
    if (!m_capability)
        return {};
    return LyricsOverlayCapabilityL10n::localizedNotes(toName(m_capability->platform), m_capability->notes);
}

// These labels pair by position with the entries of capabilityValues: five here and five there, in
// the same order. A label added, removed or moved needs the same change in the other list.
QStringList ServerSettingsPageModel::capabilityLabels() const
{
    const AppLocalizations& l10n = AppLocalizations::of();
    return {l10n.text(u"settings.capability.systemOverlay"), l10n.text(u"settings.capability.transparentWindow"),
            l10n.text(u"settings.capability.clickThrough"), l10n.text(u"settings.capability.lockPosition"),
            l10n.text(u"settings.capability.runtimePermission")};
}

QStringList ServerSettingsPageModel::capabilityValues() const
{
    // The list is empty until the capability is known, while the labels are there from the start,
    // so the page can have five labels and no values.
    if (!m_capability)
        return {};
    const AppLocalizations& l10n = AppLocalizations::of();
    const auto supported = [&](bool flag) {
        return l10n.text(flag ? u"settings.capability.supported" : u"settings.capability.notSupported");
    };
    // The first four flags read as supported or not supported. The fifth says whether a permission
    // is needed, so it uses the required and not required texts instead.
    return {supported(m_capability->supportsSystemOverlay), supported(m_capability->supportsTransparentWindow),
            supported(m_capability->supportsClickThrough), supported(m_capability->supportsLockPosition),
            l10n.text(m_capability->requiresRuntimePermission ? u"settings.capability.required"
                                                              : u"settings.capability.notRequired")};
}

bool ServerSettingsPageModel::lockSupported() const
{
    return m_capability && m_capability->supportsLockPosition;
}

// The common end of the page's writes: it awaits the write and turns an exception into false, so
// callers branch on a bool and need no try block. The task is taken by value, which keeps it alive
// in the coroutine frame until the write has finished.
QCoro::Task<bool> ServerSettingsPageModel::savePreference(QCoro::Task<void> write)
{
    const LivenessToken alive = liveness();
    try {
        co_await write;
        co_return true;
    } catch (...) {
        // The log entry is written even if the model is gone, since it uses nothing from the
        // object. The two signals below need the object and are sent only while the token still
        // holds.
        const std::exception_ptr error = std::current_exception();
        DiagLog::error(kModule, QStringLiteral("operation_failed"), {.error = DiagLog::errorText(error)});
        if (alive) {
            Q_EMIT messageRequested(AppLocalizations::of().text(u"settings.saveFailed").arg(settingsErrorText(error)));
            // The controls show the stored value again.
            Q_EMIT preferencesChanged();
        }
    }
    co_return false;
}

// Drops the bool for writes that need no follow-up, because runDetached is given tasks without a
// result here. The failure has already been reported by savePreference.
QCoro::Task<void> ServerSettingsPageModel::runSave(QCoro::Task<void> write)
{
    auto saving = savePreference(std::move(write));
    co_await saving;
}

void ServerSettingsPageModel::setPreference(const QString& name, const QVariant& value)
{
    if (!isAttached())
        return;
    // The name is looked up before the controller is read, so an unknown name only leaves a
    // warning in the log and starts no write.
    const auto found = setters().constFind(name);
    if (found == setters().constEnd()) {
        qWarning("setPreference: no preference named %s", qPrintable(name));
        return;
    }
    const Controller controller = ref().read(playerPreferencesProvider.notifier());
    // The lambda captures nothing and takes all it needs as parameters by value. Coroutine
    // parameters are copied into the frame, while captures stay in the lambda object, which is
    // gone at the end of this statement even if the write is still waiting.
    QCoro::Task<void> write = [](Setter setter, Controller c, QVariant v, PlayerPreferences current) -> QCoro::Task<void> {
        // A refused argument fails like a failed write.
        auto writing = setter(c, v, current);
        co_await writing;
    }(*found, controller, value, stored());
    runDetached(runSave(std::move(write)), QStringLiteral("save preference"));
}

void ServerSettingsPageModel::setDesktopOpacity(double value)
{
    if (!isAttached())
        return;
    // The local copy changes before the write starts, so the control follows the user without
    // waiting for storage. If the write fails, persistDesktopStyle puts the stored value back.
    m_desktopOpacity = value;
    Q_EMIT localCopiesChanged();
    const Controller controller = ref().read(playerPreferencesProvider.notifier());
    runDetached(persistDesktopStyle(controller->setDesktopLyricsBackgroundOpacity(value)),
                QStringLiteral("desktop lyrics opacity"));
}

void ServerSettingsPageModel::setDesktopColor(double argb)
{
    const qint64 value = qint64(argb);
    // Picking the colour already shown writes nothing. The comparison is with the local copy, so
    // it also holds while an earlier write of the same colour is still running.
    if (!isAttached() || value == m_desktopColor)
        return;
    m_desktopColor = value;
    Q_EMIT localCopiesChanged();
    const Controller controller = ref().read(playerPreferencesProvider.notifier());
    runDetached(persistDesktopStyle(controller->setLyricsColorArgb(value)), QStringLiteral("desktop lyrics colour"));
}

void ServerSettingsPageModel::setDesktopAlignment(const QString& alignment)
{
    const std::optional<LyricsAlignment> value = lyricsAlignmentFromName(alignment);
    // An alignment name that does not parse is dropped silently, as is the one already selected.
    // Both are checked before the local copy is changed, so a rejected call sends no signal.
    if (!isAttached() || !value || *value == m_desktopAlignment)
        return;
    m_desktopAlignment = *value;
    Q_EMIT localCopiesChanged();
    const Controller controller = ref().read(playerPreferencesProvider.notifier());
    runDetached(persistDesktopStyle(controller->setDesktopLyricsAlignment(*value)),
                QStringLiteral("desktop lyrics alignment"));
}

// Saves one style field and then updates the overlay, in that order, so the overlay does not take
// on a style that could not be stored. The setter that called it has already changed the local
// copy.
QCoro::Task<void> ServerSettingsPageModel::persistDesktopStyle(QCoro::Task<void> write)
{
    const LivenessToken alive = liveness();
    auto saving = savePreference(std::move(write));
    const bool saved = co_await saving;
    // Checked before either branch, because both the rollback and the overlay update read members
    // of the model.
    if (!alive)
        co_return;
    if (!saved) {
        // The local copies show what is stored, like every other control.
        const PlayerPreferences current = stored();
        m_desktopOpacity = current.desktopLyricsBackgroundOpacity;
        m_desktopColor = current.lyricsColorArgb;
        m_desktopAlignment = current.desktopLyricsAlignment;
        Q_EMIT localCopiesChanged();
        co_return;
    }
    // The overlay gets the local copies as they are now, not the value that was just written. If
    // opacity went to 0.6 and then to 0.8 while the first write was running, the first update
    // already sends 0.8.
    auto applying = applyDesktopStyle();
    co_await applying;
}

// Sends the whole style in one call: alignment, colour and opacity from the local copies, and the
// font size from the argument or, without one, from the stored preferences.
QCoro::Task<void> ServerSettingsPageModel::applyDesktopStyle(std::optional<double> fontSize)
{
    const std::shared_ptr<DesktopLyricsController> lyrics = ref().read(desktopLyricsControllerProvider.notifier());
    auto applying = lyrics->applyDesktopLyricsStyle(textAlignmentOf(m_desktopAlignment), m_desktopColor,
                                                    m_desktopOpacity,
                                                    fontSize.value_or(stored().desktopLyricsFontSize));
    co_await applying;
}

void ServerSettingsPageModel::stepFontSize(bool desktop, int direction)
{
    if (!isAttached() || direction == 0)
        return;
    const PlayerPreferences current = stored();
    // Only the sign of direction counts: 1 and 5 both add 2, and -1 takes 2 away. From 18 the
    // result is 20 or 16.
    const double size = (desktop ? current.desktopLyricsFontSize : current.inAppLyricsFontSize) + (direction > 0 ? 2 : -2);
    // A step that would leave the range is ignored, not clamped; a size exactly on either limit is
    // accepted.
    if (size < kMinLyricsFontSize || size > kMaxLyricsFontSize)
        return;
    // The desktop size needs its own task because the overlay has to be redrawn after the save.
    // The in-app size is only stored.
    if (desktop) {
        runDetached(desktopFontSizeTask(size), QStringLiteral("desktop lyrics font size"));
        return;
    }
    const Controller controller = ref().read(playerPreferencesProvider.notifier());
    runDetached(runSave(controller->setInAppLyricsFontSize(size)), QStringLiteral("lyrics font size"));
}

QCoro::Task<void> ServerSettingsPageModel::desktopFontSizeTask(double size)
{
    const LivenessToken alive = liveness();
    const Controller controller = ref().read(playerPreferencesProvider.notifier());
    auto saving = savePreference(controller->setDesktopLyricsFontSize(size));
    // The await is evaluated first, so the token is read after the write has ended and not before
    // it.
    if (!co_await saving || !alive)
        co_return;
    // The new size is passed along because stored() changes only when the provider reports the
    // saved preferences, which may not have happened yet. Without the argument the overlay could
    // be given the old size.
    auto applying = applyDesktopStyle(size);
    co_await applying;
}

void ServerSettingsPageModel::setRenderMode(const QString& mode)
{
    // Parsed here and not through setters(), so a mode name that is not known is ignored without a
    // message.
    const std::optional<WordByWordRenderMode> value = wordByWordRenderModeFromName(mode);
    if (!isAttached() || !value)
        return;
    const Controller controller = ref().read(playerPreferencesProvider.notifier());
    runDetached(runSave(controller->setWordByWordRenderMode(*value)), QStringLiteral("render mode"));
}

void ServerSettingsPageModel::setDesktopLocked(bool locked)
{
    if (isAttached())
        runDetached(lockTask(locked), QStringLiteral("desktop lyrics lock"));
}

QCoro::Task<void> ServerSettingsPageModel::lockTask(bool locked)
{
    const LivenessToken alive = liveness();
    // Both controllers are read before the first await. The shared pointers in the frame keep them
    // usable through the later steps without going back to ref().
    const std::shared_ptr<DesktopLyricsController> lyrics = ref().read(desktopLyricsControllerProvider.notifier());
    const Controller controller = ref().read(playerPreferencesProvider.notifier());
    // The overlay moves first, so it is locked as soon as the switch says so.
    auto locking = lyrics->setLocked(locked);
    co_await locking;
    if (!alive)
        co_return;
    auto saving = savePreference(controller->setDesktopLyricsPositionLocked(locked));
    // This leaves on success as well as on a closed page; only a failed write with the model still
    // alive goes on to the rollback below.
    if (co_await saving || !alive)
        co_return;
    // The write failed: the overlay goes back to the stored state, so the
    // overlay, the switch and the tray agree.
    auto restoring = lyrics->setLocked(stored().desktopLyricsPositionLocked);
    co_await restoring;
}

void ServerSettingsPageModel::setTranscoding(const QString& field, const QString& value)
{
    if (!isAttached())
        return;
    // Edits a copy of the whole settings object, since the save takes all fields together.
    // m_transcoding itself is left alone and changes when the provider reports the new settings.
    PlaybackTranscodingSettings next = shownTranscoding(m_transcoding);
    if (field == QLatin1String("lanStrategy") || field == QLatin1String("wanStrategy")) {
        const PlaybackStrategy strategy = playbackStrategyFromString(value, PlaybackStrategy::direct);
        // The parser takes a fallback, so its result alone cannot tell a real "direct" from text
        // it did not know. Turning the result back into a name and comparing it with the input
        // settles that: unknown text that became direct has a different name and is dropped. The
        // other two fields use the same check.
        if (playbackStrategyName(strategy) != value)
            return;
        (field == QLatin1String("lanStrategy") ? next.lanStrategy : next.wanStrategy) = strategy;
    } else if (field == QLatin1String("strmStrategy")) {
        next.strmStrategy = strmPlaybackStrategyFromString(value, StrmPlaybackStrategy::redirect);
        if (strmPlaybackStrategyName(next.strmStrategy) != value)
            return;
    } else if (field == QLatin1String("format")) {
        next.format = playbackTranscodingFormatFromString(value, PlaybackTranscodingFormat::mp3);
        if (playbackTranscodingFormatName(next.format) != value)
            return;
    } else {
        return;
    }
    runDetached(transcodingTask(next), QStringLiteral("save transcoding"));
}

// True means that the text was accepted and a save was started, not that the save succeeded; a
// failure is reported later through messageRequested. On false nothing has been changed.
bool ServerSettingsPageModel::submitBitrate(const QString& text)
{
    const std::optional<QString> bitrate = acceptedBitrate(text);
    if (!isAttached() || !bitrate)
        return false;
    PlaybackTranscodingSettings next = shownTranscoding(m_transcoding);
    next.bitrate = *bitrate;
    runDetached(transcodingTask(next), QStringLiteral("save transcoding"));
    return true;
}

QCoro::Task<void> ServerSettingsPageModel::transcodingTask(PlaybackTranscodingSettings settings)
{
    // The controllers are read from the container up front, and no member is touched after the
    // await. That is why there is no liveness check: the playing track is still reopened if the
    // page is closed during the save.
    ProviderContainer& owner = container();
    const std::shared_ptr<PlaybackTranscodingController> transcoding = owner.read(playbackTranscodingProvider.notifier());
    const std::shared_ptr<PlayerController> player = owner.read(playerControllerProvider.notifier());
    auto saving = savePreference(transcoding->save(settings));
    if (!co_await saving)
        co_return;
    // Only a saved choice reopens the playing remote track.
    auto reloading = player->reloadCurrentRemoteSource();
    co_await reloading;
}

void ServerSettingsPageModel::showCache(const AsyncValue<PlaybackCacheState>& value)
{
    const PlaybackCacheState* cache = value.value();
    // cacheReady, the quota and the used bytes are read from this copy. Without one, the page gets
    // not ready, the default quota and 0 used bytes.
    m_cache = cache ? std::make_shared<PlaybackCacheState>(*cache) : nullptr;
    m_cacheState = loadStateName(value);
    m_cacheError = !cache && value.hasError() ? settingsErrorText(value.error()) : QString();
    Q_EMIT storageChanged();
}

bool ServerSettingsPageModel::cacheReady() const
{
    return m_cache && m_cache->isReady;
}

double ServerSettingsPageModel::cacheQuotaBytes() const
{
    // Byte counts go to the page as doubles, which are exact for whole numbers up to 2^53 and so
    // beyond the 32-bit integer range.
    return double(m_cache ? m_cache->quotaBytes : PlaybackCacheState::kDefaultQuotaBytes);
}

double ServerSettingsPageModel::cacheUsedBytes() const
{
    return double(m_cache ? m_cache->usedBytes : 0);
}

void ServerSettingsPageModel::setAutoDownloadPlayback(bool enabled)
{
    if (isAttached())
        runDetached(storageTask(ref().read(autoDownloadPlaybackProvider.notifier())->setEnabled(enabled)),
                    QStringLiteral("auto download playback"));
}

void ServerSettingsPageModel::setAutoCachePlayback(bool enabled)
{
    if (isAttached())
        runDetached(storageTask(ref().read(autoCachePlaybackProvider.notifier())->setEnabled(enabled)),
                    QStringLiteral("auto cache playback"));
}

void ServerSettingsPageModel::setCacheQuota(double bytes)
{
    // cacheReady is false when m_cache is null, so this check must come before the quota is
    // compared through the pointer below.
    if (!isAttached() || !cacheReady())
        return;
    const qint64 quota = cacheQuotaFromSlider(bytes);
    // The comparison is made after the slider position has been converted, so a movement that ends
    // on the current quota starts no write.
    if (quota == m_cache->quotaBytes)
        return;
    runDetached(storageTask(ref().read(playbackCacheProvider.notifier())->setQuotaBytes(quota)),
                QStringLiteral("playback cache quota"));
}

QCoro::Task<void> ServerSettingsPageModel::storageTask(QCoro::Task<void> write)
{
    const LivenessToken alive = liveness();
    auto saving = savePreference(std::move(write));
    // The members still hold the old state, because the setters do not change them in advance. The
    // signal makes the page read them again and move a switch or slider back from where the user
    // left it.
    if (!co_await saving && alive) {
        // The card shows the stored switches and quota again.
        Q_EMIT storageChanged();
    }
}

void ServerSettingsPageModel::clearCache()
{
    // The order matters here too: cacheReady rules out a null m_cache before usedBytes is read. An
    // empty cache starts no task, so no message appears for it.
    if (isAttached() && cacheReady() && m_cache->usedBytes > 0)
        runDetached(clearCacheTask(), QStringLiteral("clear playback cache"));
}

QCoro::Task<void> ServerSettingsPageModel::clearCacheTask()
{
    const LivenessToken alive = liveness();
    auto clearing = savePreference(ref().read(playbackCacheProvider.notifier())->clear());
    // The success message is sent only here; a failed clear has already produced its own message
    // in savePreference.
    if (co_await clearing && alive)
        Q_EMIT messageRequested(QStringLiteral("播放缓存已清理"));
}

// Reads the router through ref(), so the model must be attached and alive. The open methods check
// the first, and aboutTask checks its token again after waiting. With no router the call does
// nothing.
void ServerSettingsPageModel::push(const QString& location)
{
    if (const std::shared_ptr<AppRouter> router = ref().read(routerProvider))
        router->push(location);
}

void ServerSettingsPageModel::openAccount()
{
    if (isAttached())
        push(QStringLiteral("/settings/account"));
}

void ServerSettingsPageModel::openAbout()
{
    if (isAttached())
        runDetached(aboutTask(), QStringLiteral("open about page"));
}

QCoro::Task<void> ServerSettingsPageModel::aboutTask()
{
    const LivenessToken alive = liveness();
    auto marking = ref().read(aboutPageViewedProvider.notifier())->markViewed();
    // The flag is stored before the page opens, and the push then needs the token check because
    // the model may have gone away during the wait.
    co_await marking;
    if (alive)
        push(QStringLiteral("/about"));
}

void ServerSettingsPageModel::openSupport()
{
    if (isAttached())
        push(QStringLiteral("/support"));
}

} // namespace velorune
