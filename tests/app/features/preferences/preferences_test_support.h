/*
 * Test support for player preferences, used from two sides. The describe and toString functions
 * turn values and whole records into text, so a failed comparison can be read. The two fixtures
 * each build a state container: one swaps in an in-memory store beneath the repository, the other
 * swaps the repository itself for one that the test controls. Both keep their own pointer to the
 * replaced part, so a test can act through the container and then look at what reached the other
 * end.
 */
#pragma once

#include "core/async/shared_outcome.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/state/state.h"
#include "features/preferences/application/player_preferences_controller.h"
#include "features/preferences/data/shared_preferences_player_preferences_repository.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "support/await_task.h"

#include <QList>
#include <QMetaType>
#include <QTest>

#include <memory>
#include <variant>

// The macro specialises a Qt template, so it has to stand outside every namespace. It lets these
// types be held in a QVariant, and so be used as test data columns.
Q_DECLARE_METATYPE(velorune::PreferenceValue)
Q_DECLARE_METATYPE(velorune::PreferenceMap)

namespace velorune {

// "type:value", so a test failure shows both.
inline QString describe(const PreferenceValue& value)
{
    // The type is decayed first because the visitor sees a const reference, which would match none
    // of the plain types below. The last branch takes whatever remains and calls join on it, so a
    // new alternative without join stops compiling here.
    return std::visit(
        [](const auto& typed) -> QString {
            using T = std::decay_t<decltype(typed)>;
            // The branches must be constexpr: each instantiation compiles only its own, and join,
            // for one, does not exist on a number.
            if constexpr (std::is_same_v<T, QString>)
                return QStringLiteral("string:") + typed;
            else if constexpr (std::is_same_v<T, qint64>)
                return QStringLiteral("int:") + QString::number(typed);
            else if constexpr (std::is_same_v<T, double>)
                return QStringLiteral("double:") + QString::number(typed, 'g', 17);
            else if constexpr (std::is_same_v<T, bool>)
                return QStringLiteral("bool:") + (typed ? QStringLiteral("true") : QStringLiteral("false"));
            else
                return QStringLiteral("list:") + typed.join(QLatin1Char(','));
        },
        value);
}

// Keeps a missing value apart from an empty string, which reads "string:" with nothing after it.
inline QString describe(const std::optional<PreferenceValue>& value)
{
    return value ? describe(*value) : QStringLiteral("absent");
}

// Found by QCOMPARE through argument-dependent lookup: every field, by key.
inline char* toString(const PlayerPreferences& preferences)
{
    QStringList lines;
    // The lines come from the repository's own mapping, so a field that storedEntries leaves out
    // is missing from this text too.
    for (const auto& [key, value] : SharedPreferencesPlayerPreferencesRepository::storedEntries(preferences))
        lines << key + QLatin1Char('=') + describe(value);
    // QtTest releases the result with delete[], which matches qstrdup. The copy is made while the
    // temporary byte array is still alive.
    return qstrdup(lines.join(QLatin1Char('\n')).toUtf8().constData());
}

} // namespace velorune

namespace velorune::testing {

// A record in which every field differs from its default and keeps the
// invariants.
inline PlayerPreferences changedPreferences()
{
    PlayerPreferences p;
    p.themeMode = ThemeMode::light;
    // 0.5, like 0.25 and 42.5 below, is exact in binary, so equality survives a round trip through
    // text.
    p.desktopLyricsBackgroundOpacity = 0.5;
    p.lyricsColorArgb = 0xFF112233;
    p.inAppLyricsColorArgb = 0xFF445566;
    p.wordByWordEnabled = false;
    p.wordByWordRenderMode = WordByWordRenderMode::leftToRightFill;
    p.synthesizeWordTimingEnabled = false;
    p.inAppWordLyricsColorArgb = 0;
    p.desktopWordByWordEnabled = false;
    p.desktopWordLyricsColorArgb = 0x80FF0000;
    p.inAppLyricsFontSize = 30;
    p.desktopLyricsFontSize = 14;
    p.desktopLyricsAlignment = LyricsAlignment::split;
    p.inAppLyricsAlignment = LyricsAlignment::right;
    p.desktopLyricsLineMode = DesktopLyricsLineMode::doubleLine;
    p.inAppLyricsLineCount = 3;
    p.lyricsScreenKeepAwake = true;
    p.resetPositionOnOpen = true;
    p.desktopLyricsPositionLocked = true;
    p.backgroundPlaybackProtection = true;
    p.foldersBrowseEnabled = true;
    p.musicDownloadSearchEnabled = true;
    p.audiobookModeEnabled = true;
    p.playerMode = PlayerMode::audiobook;
    p.autoHideLibraryChrome = true;
    p.compactModeEnabled = true;
    p.compactUiEnabled = true;
    p.showPlaybackInfoChips = false;
    p.notificationLyricsAboveTitle = true;
    p.closeToTray = false;
    p.initialRailBackgroundOpacity = 0.25;
    p.musicVolume = 42.5;
    p.audiobookVolume = 7;
    p.mediaVolumeUnified = true;
    p.concurrentPlaybackEnabled = true;
    p.glassNavigationEnabled = false;
    return p;
}

// A repository whose load finishes when the test says, and which records saves.
class ControlledPreferencesRepository final : public PlayerPreferencesRepository {
public:
    QCoro::Task<PlayerPreferences> load() override
    {
        // Counted before the wait, so a load that is still pending already shows.
        ++loads;
        auto waiting = loaded.wait(); // named: see the note on co_await temporaries
        // Each load waits on the same outcome, so settling it once serves all loads that are
        // waiting.
        const PlayerPreferences value = co_await waiting;
        co_return value;
    }

    // Taken by value, so the coroutine frame owns its copy whatever the caller does with the
    // original.
    QCoro::Task<void> save(PlayerPreferences preferences) override
    {
        saved.append(preferences);
        // Makes this function a coroutine; there is nothing to wait for, so a save finishes at
        // once.
        co_return;
    }

    SharedOutcome<PlayerPreferences> loaded;
    QList<PlayerPreferences> saved;
    int loads = 0;
};

// The state container over an in-memory preferences store.
struct PreferencesFixture {
    explicit PreferencesFixture(PreferenceMap seed = {})
        : store(InMemorySharedPreferences::create(std::move(seed)))
        , container({overrideWithValue(sharedPreferencesProvider, std::shared_ptr<SharedPreferences>(store))})
    {
    }

    std::shared_ptr<PlayerPreferencesController> controller()
    {
        return container.read(playerPreferencesProvider.notifier());
    }

    // Waits for the first load.
    PlayerPreferences loaded() { return awaitTask(container.read(playerPreferencesProvider.future())); }

    // Does not wait, unlike loaded(): it gives what is published at this moment, and throws while
    // there is no value yet.
    PlayerPreferences published()
    {
        const auto state = container.read(playerPreferencesProvider);
        if (!state.value())
            throw std::runtime_error("nothing published");
        return *state.value();
    }

    // Must stay declared before the container, whose override list reads it during construction.
    std::shared_ptr<InMemorySharedPreferences> store;
    ProviderContainer container;
};

// The state container with a controlled repository in place of the store.
struct ControlledFixture {
    ControlledFixture()
        : repository(std::make_shared<ControlledPreferencesRepository>())
        , container({overrideWithValue(playerPreferencesRepositoryProvider,
                                       std::shared_ptr<PlayerPreferencesRepository>(repository))})
    {
    }

    // Declared before the container for the same reason as the store above.
    std::shared_ptr<ControlledPreferencesRepository> repository;
    ProviderContainer container;
};

} // namespace velorune::testing
