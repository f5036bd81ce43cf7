/*
 * Turns the flat preferences store into one PlayerPreferences record and back. On the way in,
 * small typed readers pick each value out of the store and swap an unusable one for the field's
 * default, or let a type error through where the rule is strict. Loading reads the whole record
 * first and only then copies an old shared font size to its two newer keys, so the result doesn't
 * depend on that write. On the way out, the record is flattened into an ordered list of typed
 * entries, which are written one by one. The reader used for a key and the type written for it
 * must agree, or a saved value would not come back.
 */
#include "features/preferences/data/shared_preferences_player_preferences_repository.h"

#include "core/diagnostics/diag_log.h"
#include "core/util/text_parse.h"
#include "features/preferences/data/player_preferences_keys.h"

#include <type_traits>
#include <variant>

namespace velorune {

namespace {

using Keys = PlayerPreferencesKeys;

// ---- lenient reads: the stored type is looked at first; anything else gives the default ----

template<class T>
std::optional<T> storedAs(const SharedPreferences& store, const QString& key)
{
    // The lookup gives a variant inside an optional, so there are two ways to get nothing: no
    // entry at all, or an entry holding another alternative. Callers can't tell them apart and
    // treat both as absent.
    const auto value = store.get(key);
    if (!value)
        return std::nullopt;
    // get_if gives null on another type instead of throwing. The pointer leads into the local
    // value, so the result is copied out before that goes away.
    if (const T* typed = std::get_if<T>(&*value))
        return *typed;
    return std::nullopt;
}

// An int or a double, as a double.
std::optional<double> storedNumber(const SharedPreferences& store, const QString& key)
{
    // Needed beside storedAs<double>, which would turn down a whole number stored as an int: a
    // stored int 20 comes back here as 20.0. A bool or text still counts as absent.
    const auto value = store.get(key);
    if (!value)
        return std::nullopt;
    if (const auto* integer = std::get_if<qint64>(&*value))
        return double(*integer);
    if (const auto* real = std::get_if<double>(&*value))
        return *real;
    return std::nullopt;
}

bool lenientBool(const SharedPreferences& store, const QString& key, bool fallback)
{
    // A stored false is a real value and wins over a true fallback; only a missing or non-bool
    // entry takes the fallback.
    return storedAs<bool>(store, key).value_or(fallback);
}

qint64 lenientArgb(const SharedPreferences& store, const QString& key, qint64 fallback)
{
    // Only an int is taken, and it is checked as 64 bits. A stored -1 therefore gives the fallback
    // instead of being wrapped into 0xFFFFFFFF, which would be a valid colour.
    const auto value = storedAs<qint64>(store, key);
    return value && isValidArgb(*value) ? *value : fallback;
}

std::optional<double> storedFontSize(const SharedPreferences& store, const QString& key)
{
    // Gives none instead of a default, because callers need to know whether a valid size is really
    // there: read() chains a second fallback behind it and the migration decides by it whether to
    // write.
    const auto value = storedNumber(store, key);
    if (value && isValidLyricsFontSize(*value))
        return value;
    return std::nullopt;
}

template<class E>
E lenientName(const SharedPreferences& store, const QString& key, std::optional<E> (*fromName)(const QString&),
              E fallback)
{
    // Two steps can end in the fallback: the entry is missing or not text, or it is text that
    // fromName doesn't know. The enum type follows from the function passed in, so the lookup and
    // the fallback must belong to the same enum.
    const auto text = storedAs<QString>(store, key);
    if (!text)
        return fallback;
    return fromName(*text).value_or(fallback);
}

// Stored as decimal text; an int is taken too, and so is any text that reads as an integer.
int lenientLineCount(const SharedPreferences& store, const QString& key, int fallback)
{
    const auto value = store.get(key);
    if (!value)
        return fallback;
    // Kept in 64 bits until the range check has passed, so that narrowing to int can't change the
    // number. Text "2" gives 2, while "5" or an int 0 is outside 1..3 and gives the fallback.
    std::optional<qint64> count;
    if (const auto* integer = std::get_if<qint64>(&*value))
        count = *integer;
    else if (const auto* text = std::get_if<QString>(&*value))
        count = parseIntText(*text);
    if (count && *count >= kMinInAppLyricsLineCount && *count <= kMaxInAppLyricsLineCount)
        return int(*count);
    return fallback;
}

// ---- strict reads: a value of another type throws TypeError ----

bool strictBool(const SharedPreferences& store, const QString& key, bool fallback)
{
    // value_or covers only a missing key. The throw for a value of another type passes straight
    // through to read() and from there fails the load.
    return store.getBoolStrict(key).value_or(fallback);
}

double strictDouble(const SharedPreferences& store, const QString& key, double fallback)
{
    // No range check follows, so the stored number is handed on as it is; the volumes, which are
    // read this way, can come back outside their usual range.
    return store.getDoubleStrict(key).value_or(fallback);
}

template<class E>
E strictName(const SharedPreferences& store, const QString& key, std::optional<E> (*fromName)(const QString&),
             E fallback)
{
    // Strict about the type only: a stored number throws, but text that names no known value still
    // gives the fallback, just as in lenientName.
    const auto text = store.getStringStrict(key);
    if (!text)
        return fallback;
    return fromName(*text).value_or(fallback);
}

ThemeMode strictThemeMode(const SharedPreferences& store)
{
    // An empty optional equals neither text, so a missing key, the stored text "dark" and any
    // unknown text all end in the last return. That result matches the struct's own default and
    // has to be changed together with it.
    const auto text = store.getStringStrict(Keys::themeMode);
    if (text == QLatin1String("light"))
        return ThemeMode::light;
    if (text == QLatin1String("system"))
        return ThemeMode::system;
    return ThemeMode::dark;
}

QCoro::Task<void> writeEntry(SharedPreferences& store, const QString& key, const PreferenceValue& value)
{
    // Picks the setter from the alternative the variant holds, so a value is stored under exactly
    // the type storedEntries gave it. The lambda is a plain function that passes on the store's
    // task, not a coroutine, so its reference captures needn't outlive the call. The key and value
    // belong to the caller, which keeps them until the task is done.
    return std::visit(
        [&](const auto& typed) -> QCoro::Task<void> {
            using T = std::decay_t<decltype(typed)>;
            // The types are compared exactly, so a bool can't slip into the int or double branch
            // by conversion. The last branch takes the alternative that is left, the string list,
            // which no player preference uses at present.
            if constexpr (std::is_same_v<T, QString>)
                return store.setString(key, typed);
            else if constexpr (std::is_same_v<T, qint64>)
                return store.setInt(key, typed);
            else if constexpr (std::is_same_v<T, double>)
                return store.setDouble(key, typed);
            else if constexpr (std::is_same_v<T, bool>)
                return store.setBool(key, typed);
            else
                return store.setStringList(key, typed);
        },
        value);
}

} // namespace

SharedPreferencesPlayerPreferencesRepository::SharedPreferencesPlayerPreferencesRepository(
    std::shared_ptr<SharedPreferences> store)
    : m_store(std::move(store))
{
}

PlayerPreferences SharedPreferencesPlayerPreferencesRepository::read() const
{
    // Everything below is synchronous, and a strict read that throws drops the half-filled record,
    // so callers get either a full record or an exception.
    const SharedPreferences& store = *m_store;
    const PlayerPreferences defaults;
    // Read once and shared by both font sizes. It is none when the old key is missing or holds an
    // invalid size such as 15, and then the struct default is used.
    const auto legacySize = storedFontSize(store, Keys::legacyLyricsFontSize);
    // The order is own key, then legacy size, then default. With a legacy 20 and only the desktop
    // key set to 28, the in-app size is 20 and the desktop size 28; without the legacy value the
    // in-app size is 22.
    const auto fontSize = [&](const QString& key) {
        return storedFontSize(store, key).value_or(legacySize.value_or(defaults.inAppLyricsFontSize));
    };

    PlayerPreferences p;
    p.themeMode = strictThemeMode(store);
    {
        // Only a stored double counts here; an int (even 1) gives the default.
        const auto opacity = storedAs<double>(store, Keys::desktopLyricsBackgroundOpacity);
        p.desktopLyricsBackgroundOpacity =
            opacity && isValidOpacity(*opacity) ? *opacity : defaults.desktopLyricsBackgroundOpacity;
    }
    p.lyricsColorArgb = lenientArgb(store, Keys::lyricsColorArgb, defaults.lyricsColorArgb);
    p.inAppLyricsColorArgb = lenientArgb(store, Keys::inAppLyricsColorArgb, defaults.inAppLyricsColorArgb);
    p.wordByWordEnabled = lenientBool(store, Keys::wordByWordEnabled, defaults.wordByWordEnabled);
    // A strict read amid lenient ones: a value that isn't text fails the whole load here, while
    // unknown text gives the default.
    p.wordByWordRenderMode = strictName(store, Keys::wordByWordRenderMode, &wordByWordRenderModeFromName,
                                        defaults.wordByWordRenderMode);
    p.synthesizeWordTimingEnabled =
        lenientBool(store, Keys::synthesizeWordTimingEnabled, defaults.synthesizeWordTimingEnabled);
    p.inAppWordLyricsColorArgb =
        lenientArgb(store, Keys::inAppWordLyricsColorArgb, defaults.inAppWordLyricsColorArgb);
    p.desktopWordByWordEnabled =
        lenientBool(store, Keys::desktopWordByWordEnabled, defaults.desktopWordByWordEnabled);
    p.desktopWordLyricsColorArgb =
        lenientArgb(store, Keys::desktopWordLyricsColorArgb, defaults.desktopWordLyricsColorArgb);
    p.inAppLyricsFontSize = fontSize(Keys::inAppLyricsFontSize);
    p.desktopLyricsFontSize = fontSize(Keys::desktopLyricsFontSize);
    p.desktopLyricsAlignment = lenientName(store, Keys::desktopLyricsAlignment, &lyricsAlignmentFromName,
                                           defaults.desktopLyricsAlignment);
    p.inAppLyricsAlignment = lenientName(store, Keys::inAppLyricsAlignment, &lyricsAlignmentFromName,
                                         defaults.inAppLyricsAlignment);
    // Both alignments share one name lookup, which accepts "split" for either. This step keeps
    // that value out of the in-app field, where it would otherwise arrive from a stored "split".
    if (p.inAppLyricsAlignment == LyricsAlignment::split)
        p.inAppLyricsAlignment = defaults.inAppLyricsAlignment;
    p.desktopLyricsLineMode = lenientName(store, Keys::desktopLyricsLineMode, &desktopLyricsLineModeFromName,
                                          defaults.desktopLyricsLineMode);
    p.inAppLyricsLineCount = lenientLineCount(store, Keys::inAppLyricsLineCount, defaults.inAppLyricsLineCount);
    p.lyricsScreenKeepAwake = lenientBool(store, Keys::lyricsScreenKeepAwake, defaults.lyricsScreenKeepAwake);
    p.resetPositionOnOpen = lenientBool(store, Keys::resetPositionOnOpen, defaults.resetPositionOnOpen);
    p.desktopLyricsPositionLocked =
        lenientBool(store, Keys::desktopLyricsPositionLocked, defaults.desktopLyricsPositionLocked);
    p.backgroundPlaybackProtection =
        lenientBool(store, Keys::backgroundPlaybackProtection, defaults.backgroundPlaybackProtection);
    p.foldersBrowseEnabled = lenientBool(store, Keys::foldersBrowseEnabled, defaults.foldersBrowseEnabled);
    p.musicDownloadSearchEnabled =
        lenientBool(store, Keys::musicDownloadSearchEnabled, defaults.musicDownloadSearchEnabled);
    p.audiobookModeEnabled = lenientBool(store, Keys::audiobookModeEnabled, defaults.audiobookModeEnabled);
    // Strict like the render mode above, so a non-text value under this key throws, unlike the
    // lenient flags around it.
    p.playerMode = strictName(store, Keys::playerMode, &playerModeFromName, defaults.playerMode);
    p.autoHideLibraryChrome = lenientBool(store, Keys::autoHideLibraryChrome, defaults.autoHideLibraryChrome);
    p.compactModeEnabled = strictBool(store, Keys::compactModeEnabled, defaults.compactModeEnabled);
    p.compactUiEnabled = strictBool(store, Keys::compactUiEnabled, defaults.compactUiEnabled);
    p.showPlaybackInfoChips = strictBool(store, Keys::showPlaybackInfoChips, defaults.showPlaybackInfoChips);
    p.notificationLyricsAboveTitle =
        strictBool(store, Keys::notificationLyricsAboveTitle, defaults.notificationLyricsAboveTitle);
    p.closeToTray = strictBool(store, Keys::closeToTray, defaults.closeToTray);
    {
        // Any number counts here, ints included.
        const auto opacity = storedNumber(store, Keys::initialRailBackgroundOpacity);
        // A stored int 1 gives 1.0 here, where the desktop lyrics opacity would go back to its
        // default. The range check still applies: an int 2 gives the default.
        p.initialRailBackgroundOpacity =
            opacity && isValidOpacity(*opacity) ? *opacity : defaults.initialRailBackgroundOpacity;
    }
    // The volumes are clamped when set, not when loaded.
    p.musicVolume = strictDouble(store, Keys::musicVolume, defaults.musicVolume);
    p.audiobookVolume = strictDouble(store, Keys::audiobookVolume, defaults.audiobookVolume);
    p.mediaVolumeUnified = strictBool(store, Keys::mediaVolumeUnified, defaults.mediaVolumeUnified);
    p.concurrentPlaybackEnabled =
        strictBool(store, Keys::concurrentPlaybackEnabled, defaults.concurrentPlaybackEnabled);
    p.glassNavigationEnabled = strictBool(store, Keys::glassNavigationEnabled, defaults.glassNavigationEnabled);
    return p;
}

QCoro::Task<PlayerPreferences> SharedPreferencesPlayerPreferencesRepository::load()
{
    // Reading comes before the first suspension, and an exception from it ends the load before any
    // migration write is made.
    const PlayerPreferences loaded = read();
    // The record goes in by value, so the migration works on its own copy while this one stays
    // ready to be returned unchanged.
    auto migration = migrateLegacyLyricsFontSize(loaded);
    co_await migration;
    co_return loaded;
}

// Copies the legacy size under each new key that holds no valid size yet. The
// legacy key stays, so each load checks again and writes nothing once both
// new keys hold valid sizes.
QCoro::Task<void> SharedPreferencesPlayerPreferencesRepository::migrateLegacyLyricsFontSize(PlayerPreferences loaded)
{
    const auto store = m_store; // `this` is not touched after a suspension
    // Without a valid legacy size there is nothing to carry over, and a fresh store is not filled
    // with defaults just by being loaded.
    if (!storedFontSize(*store, Keys::legacyLyricsFontSize))
        co_return;
    try {
        // When the key has no valid size, read() has already put the legacy size into the record,
        // so the loaded field is the value to copy.
        if (!storedFontSize(*store, Keys::inAppLyricsFontSize)) {
            auto write = store->setDouble(Keys::inAppLyricsFontSize, loaded.inAppLyricsFontSize);
            co_await write;
        }
        // Checked only after the first write has finished, so a valid size stored under this key
        // in the meantime is kept. If the first write throws, this step is skipped too.
        if (!storedFontSize(*store, Keys::desktopLyricsFontSize)) {
            auto write = store->setDouble(Keys::desktopLyricsFontSize, loaded.desktopLyricsFontSize);
            co_await write;
        }
    } catch (const std::exception& e) {
        // The record is loaded either way; the next load tries again.
        DiagLog::warn(QStringLiteral("settings"), QStringLiteral("legacy_lyrics_font_size_migration_failed"),
                      {.error = DiagLog::errorText(e)});
    }
}

QCoro::Task<void> SharedPreferencesPlayerPreferencesRepository::save(PlayerPreferences preferences)
{
    // Holding a share of the store keeps it alive across the waits, even if this repository is
    // destroyed before the last write.
    const auto store = m_store;
    // Flattened up front, so all writes come from one snapshot. The list also owns the keys and
    // values that each pending write may refer to.
    const auto entries = storedEntries(preferences);
    for (const auto& [key, value] : entries) {
        // The next write starts only when this one is done. If musicVolume fails, for instance,
        // audiobookVolume and everything after it, theme mode included, is not attempted.
        auto write = writeEntry(*store, key, value);
        co_await write;
    }
}

QList<QPair<QString, PreferenceValue>> SharedPreferencesPlayerPreferencesRepository::storedEntries(
    const PlayerPreferences& p)
{
    // These helpers name the variant alternative outright instead of leaving it to conversion.
    // That matters for the int and bool fields: a number landing in the wrong alternative would be
    // unreadable to the typed reads above.
    const auto real = [](double value) { return PreferenceValue(std::in_place_type<double>, value); };
    const auto integer = [](qint64 value) { return PreferenceValue(std::in_place_type<qint64>, value); };
    const auto flag = [](bool value) { return PreferenceValue(std::in_place_type<bool>, value); };
    const auto text = [](const QString& value) { return PreferenceValue(std::in_place_type<QString>, value); };
    // A new field needs an entry here and a matching read in read(). Values are not range-checked
    // on the way out; most bad ones are replaced by defaults on the next load. The line count goes
    // out as text, 2 as "2", which lenientLineCount parses back.
    return {
        {Keys::desktopLyricsBackgroundOpacity, real(p.desktopLyricsBackgroundOpacity)},
        {Keys::lyricsColorArgb, integer(p.lyricsColorArgb)},
        {Keys::inAppLyricsColorArgb, integer(p.inAppLyricsColorArgb)},
        {Keys::wordByWordEnabled, flag(p.wordByWordEnabled)},
        {Keys::wordByWordRenderMode, text(toName(p.wordByWordRenderMode))},
        {Keys::synthesizeWordTimingEnabled, flag(p.synthesizeWordTimingEnabled)},
        {Keys::inAppWordLyricsColorArgb, integer(p.inAppWordLyricsColorArgb)},
        {Keys::desktopWordByWordEnabled, flag(p.desktopWordByWordEnabled)},
        {Keys::desktopWordLyricsColorArgb, integer(p.desktopWordLyricsColorArgb)},
        {Keys::inAppLyricsFontSize, real(p.inAppLyricsFontSize)},
        {Keys::desktopLyricsFontSize, real(p.desktopLyricsFontSize)},
        {Keys::desktopLyricsAlignment, text(toName(p.desktopLyricsAlignment))},
        {Keys::inAppLyricsAlignment, text(toName(p.inAppLyricsAlignment))},
        {Keys::desktopLyricsLineMode, text(toName(p.desktopLyricsLineMode))},
        {Keys::inAppLyricsLineCount, text(QString::number(p.inAppLyricsLineCount))},
        {Keys::lyricsScreenKeepAwake, flag(p.lyricsScreenKeepAwake)},
        {Keys::resetPositionOnOpen, flag(p.resetPositionOnOpen)},
        {Keys::desktopLyricsPositionLocked, flag(p.desktopLyricsPositionLocked)},
        {Keys::backgroundPlaybackProtection, flag(p.backgroundPlaybackProtection)},
        {Keys::foldersBrowseEnabled, flag(p.foldersBrowseEnabled)},
        {Keys::musicDownloadSearchEnabled, flag(p.musicDownloadSearchEnabled)},
        {Keys::audiobookModeEnabled, flag(p.audiobookModeEnabled)},
        {Keys::playerMode, text(toName(p.playerMode))},
        {Keys::autoHideLibraryChrome, flag(p.autoHideLibraryChrome)},
        {Keys::compactModeEnabled, flag(p.compactModeEnabled)},
        {Keys::compactUiEnabled, flag(p.compactUiEnabled)},
        {Keys::showPlaybackInfoChips, flag(p.showPlaybackInfoChips)},
        {Keys::notificationLyricsAboveTitle, flag(p.notificationLyricsAboveTitle)},
        {Keys::closeToTray, flag(p.closeToTray)},
        {Keys::initialRailBackgroundOpacity, real(p.initialRailBackgroundOpacity)},
        {Keys::musicVolume, real(p.musicVolume)},
        {Keys::audiobookVolume, real(p.audiobookVolume)},
        {Keys::mediaVolumeUnified, flag(p.mediaVolumeUnified)},
        {Keys::concurrentPlaybackEnabled, flag(p.concurrentPlaybackEnabled)},
        {Keys::glassNavigationEnabled, flag(p.glassNavigationEnabled)},
        {Keys::themeMode, text(toName(p.themeMode))},
    };
}

const Provider<std::shared_ptr<PlayerPreferencesRepository>> playerPreferencesRepositoryProvider(
    QStringLiteral("playerPreferencesRepositoryProvider"), [](Ref& ref) -> std::shared_ptr<PlayerPreferencesRepository> {
        // The store comes from its own provider and is shared with the repository, which is handed
        // out under its interface type so users of it don't depend on the storage.
        return std::make_shared<SharedPreferencesPlayerPreferencesRepository>(ref.watch(sharedPreferencesProvider));
    });

} // namespace velorune
