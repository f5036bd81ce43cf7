/*
 * Stores one lyrics offset per track in the shared preferences, in whole milliseconds. A zero
 * offset is represented by a missing key: save() removes the entry and load() reads its absence as
 * zero, so the two have to change together.
 */
#include "features/preferences/data/shared_preferences_lyrics_offset_repository.h"

#include "core/util/media_time.h"

#include "core/util/text_codec.h"

namespace velorune {

SharedPreferencesLyricsOffsetRepository::SharedPreferencesLyricsOffsetRepository(
    std::shared_ptr<SharedPreferences> store)
    : m_store(std::move(store))
{
}

QString SharedPreferencesLyricsOffsetRepository::keyFor(const QString& trackKey)
{
    // load() and save() both build the key here. Changing the encoding or the suffix would cut off
    // the offsets already stored.
    return QStringLiteral("player_preferences.lyrics_offset.") + encodeUriComponent(trackKey)
        + QStringLiteral(".v1");
}

QCoro::Task<std::chrono::milliseconds> SharedPreferencesLyricsOffsetRepository::load(QString trackKey)
{
    // An offset beyond any track's length is no offset.
    const auto stored = boundedMediaMilliseconds(m_store->getIntStrict(keyFor(trackKey)), true);
    co_return std::chrono::milliseconds(stored.value_or(0));
}

QCoro::Task<void> SharedPreferencesLyricsOffsetRepository::save(QString trackKey, std::chrono::microseconds offset)
{
    // Local copies live in the coroutine frame, so nothing after the suspension goes through this.
    const auto store = m_store;
    const auto key = keyFor(trackKey);
    // duration_cast drops the fraction towards zero: 1.9 ms is stored as 1.
    // Under a millisecond counts as zero, which is never stored.
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(offset);
    // -400 microseconds also truncates to 0 and removes the key.
    if (milliseconds.count() == 0) {
        auto removal = store->remove(key);
        co_await removal;
    } else {
        auto write = store->setInt(key, milliseconds.count());
        co_await write;
    }
}

const Provider<std::shared_ptr<LyricsOffsetRepository>> lyricsOffsetRepositoryProvider(
    QStringLiteral("lyricsOffsetRepositoryProvider"), [](Ref& ref) -> std::shared_ptr<LyricsOffsetRepository> {
        return std::make_shared<SharedPreferencesLyricsOffsetRepository>(ref.watch(sharedPreferencesProvider));
    });

} // namespace velorune
