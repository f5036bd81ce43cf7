#pragma once

#include "core/platform/storage/shared_preferences.h"
#include "core/state/provider.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "features/preferences/domain/lyrics_offset_repository.h"

#include <memory>

namespace velorune {

// One integer per track, the offset in whole milliseconds, under
// "player_preferences.lyrics_offset." + the track key as one encoded URI
// component + ".v1". A zero offset is never stored: saving zero removes the key.
// A stored value that is not an int makes load throw the store's TypeError.
class SharedPreferencesLyricsOffsetRepository final : public LyricsOffsetRepository {
public:
    explicit SharedPreferencesLyricsOffsetRepository(std::shared_ptr<SharedPreferences> store);

    QCoro::Task<std::chrono::milliseconds> load(QString trackKey) override;
    QCoro::Task<void> save(QString trackKey, std::chrono::microseconds offset) override;

    static QString keyFor(const QString& trackKey);

private:
    std::shared_ptr<SharedPreferences> m_store;
};

extern const Provider<std::shared_ptr<LyricsOffsetRepository>> lyricsOffsetRepositoryProvider;

} // namespace velorune
