#include "features/lyrics/application/lyrics_offset_controller.h"

#include "features/preferences/data/shared_preferences_lyrics_offset_repository.h"

namespace velorune {

using std::chrono::microseconds;

LyricsOffsetController::LyricsOffsetController(QString trackId)
    : m_trackId(std::move(trackId))
{
}

QCoro::Task<microseconds> LyricsOffsetController::build()
{
    const std::shared_ptr<LyricsOffsetRepository> repository = ref().read(lyricsOffsetRepositoryProvider);
    auto loading = repository->load(m_trackId);
    microseconds stored{0};
    bool loaded = false;
    try {
        stored = co_await loading;
        loaded = true;
    } catch (...) {
        // A value set meanwhile stands; otherwise the state is the load's error.
        if (!m_lastSet)
            throw;
    }
    // The notifier lives until its build ends. What was set while loading wins
    // over what the store held.
    if (m_lastSet || !loaded) {
        const microseconds set = *m_lastSet;
        co_return set;
    }
    co_return stored;
}

QCoro::Task<void> LyricsOffsetController::setOffset(microseconds offset)
{
    m_lastSet = offset;
    setData(offset);
    // The step keeps the controller alive until it ends.
    const auto self = shared_from_this();
    return m_saveChain.enqueue([self, offset] { return self->save(offset); });
}

QCoro::Task<void> LyricsOffsetController::save(microseconds offset)
{
    // The repository in force when this save's turn comes.
    const std::shared_ptr<LyricsOffsetRepository> repository = ref().read(lyricsOffsetRepositoryProvider);
    auto saving = repository->save(m_trackId, offset);
    co_await saving;
}

const ProviderFamily<AsyncNotifierProvider<LyricsOffsetController>, QString> lyricsOffsetProvider =
    AsyncNotifierProvider<LyricsOffsetController>::family<QString>(QStringLiteral("lyricsOffsetProvider"));

} // namespace velorune
