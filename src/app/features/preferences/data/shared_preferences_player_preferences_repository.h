#pragma once

#include "core/platform/storage/shared_preferences.h"
#include "core/state/provider.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "features/preferences/domain/player_preferences_repository.h"

#include <QList>
#include <QPair>

#include <memory>

namespace velorune {

// Keeps the player preferences in the key-value preferences store, one key
// per field (PlayerPreferencesKeys).
//
// A load never fails on a bad lenient value: a value of the wrong type, out of
// range or with an unknown name gives the field's default (the two font sizes
// first fall back to the legacy size) and stays in the store until the next
// save. The fields with a strict rule fail the whole load on a value of
// another type (TypeError).
//
// A save writes all 36 keys one after the other, in a fixed order with the
// theme mode last; a failing write stops it there and fails it, leaving the
// keys before it new and the keys after it old. Nothing is ever removed.
class SharedPreferencesPlayerPreferencesRepository final : public PlayerPreferencesRepository {
public:
    explicit SharedPreferencesPlayerPreferencesRepository(std::shared_ptr<SharedPreferences> store);

    QCoro::Task<PlayerPreferences> load() override;
    QCoro::Task<void> save(PlayerPreferences preferences) override;

    // The stored form of a record: every key with its typed value, in the
    // order a save writes them.
    static QList<QPair<QString, PreferenceValue>> storedEntries(const PlayerPreferences& preferences);

private:
    PlayerPreferences read() const;
    QCoro::Task<void> migrateLegacyLyricsFontSize(PlayerPreferences loaded);

    std::shared_ptr<SharedPreferences> m_store;
};

// One repository for the application's life, over the one preferences store.
extern const Provider<std::shared_ptr<PlayerPreferencesRepository>> playerPreferencesRepositoryProvider;

} // namespace velorune
