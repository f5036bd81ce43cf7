/*
 * Keeps the mini player's fields in step with the audiobook player's published state and passes
 * its taps back to that player. State comes in through one watch set up on attach; apply() copies
 * it into members and signals only where something differs. Commands go out as detached tasks on
 * the player's notifier and leave the fields here alone, so their effect shows when a new state
 * arrives. The free functions for bookmarks and for opening the player page work only on what they
 * are given, so other view-models can share them.
 */
#include "features/audiobooks/presentation/audiobook_player_bar_model.h"

#include "core/async/detached.h"
#include "core/routing/app_router.h"
#include "core/routing/router_provider.h"
#include "core/widgets/app_scope.h"
#include "features/audiobooks/application/audiobook_caches.h"
#include "features/audiobooks/application/audiobook_player_controller.h"
#include "features/audiobooks/data/audiobook_api.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace velorune {

namespace {

const QString kPlayerRoute = QStringLiteral("/audiobooks/player");

// The cast truncates toward zero: 1999 microseconds give 1 ms, not 2.
qint64 wholeMs(std::chrono::microseconds value)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(value).count();
}

} // namespace

qint64 audiobookBarSeekTarget(qint64 chapterMs, double x, double width)
{
    // Written as !(width > 0) rather than width <= 0 so that a NaN width is turned away too,
    // before the division.
    if (chapterMs <= 0 || !(width > 0))
        return 0;
    const double fraction = std::clamp(x / width, 0.0, 1.0);
    return std::llround(double(chapterMs) * fraction);
}

qint64 audiobookBookmarkPosition(const AudiobookPlaybackState& state)
{
    return wholeMs(state.position);
}

void addAudiobookBookmark(const AudiobookPlaybackState& state, std::shared_ptr<AudiobookApi> api, LivenessToken alive,
                          std::function<void(const QString& bookId)> added)
{
    // A current chapter stands for an open book here, so this one test also covers the use of
    // state.detail further down.
    const AudiobookChapter* chapter = state.currentChapter();
    if (!chapter || !api)
        return;
    // Everything goes in as a by-value parameter and nothing is captured: a coroutine keeps its
    // parameters in its own frame, but captures would live in the lambda object, a temporary that
    // is gone while the task may still be suspended. The ids and the position are taken at the
    // call, so playback going on does not move the bookmark.
    runDetached(
        [](std::shared_ptr<AudiobookApi> api, LivenessToken alive, QString bookId, QString trackId, qint64 position,
           std::function<void(const QString&)> added) -> QCoro::Task<void> {
            try {
                auto adding = api->createBookmark(bookId, trackId, position);
                co_await adding;
            } catch (...) {
                co_return; // nothing added, nothing shown
            }
            // The owner may have gone while the request ran, so the token is tested after the
            // await. The bookmark is stored either way; only the callback is left out.
            if (alive && added)
                added(bookId);
        }(std::move(api), std::move(alive), state.detail->book.id, chapter->trackId, audiobookBookmarkPosition(state),
          std::move(added)),
        QStringLiteral("audiobook bookmark"));
}

void launchAudiobookPlayer(const LivenessToken& context, const std::shared_ptr<AppRouter>& router,
                           std::function<void()> action)
{
    if (!context || !router)
        return;
    // The context was tested before this push and is not tested again. The router is the timer's
    // context object, so the action is dropped if the router is destroyed before the next turn.
    router->push(kPlayerRoute);
    // The player page is built on this turn; the action runs on the next.
    QTimer::singleShot(0, router.get(), std::move(action));
}

AudiobookPlayerBarModel::AudiobookPlayerBarModel(QObject* parent)
    : ViewModel(parent)
{
}

AudiobookPlayerBarModel::~AudiobookPlayerBarModel() = default;

void AudiobookPlayerBarModel::onAttached()
{
    const AudiobookPlaybackState& first =
        ref().watch(audiobookPlayerProvider, [this](const AudiobookPlaybackState& state) { apply(state); });
    // A failure already shown before the bar existed is not shown again.
    m_error = first.error.value_or(QString());
    // m_error has to be set before this call, because apply() shows an error that differs from it.
    apply(first);
}

void AudiobookPlayerBarModel::apply(const AudiobookPlaybackState& state)
{
    const AudiobookChapter* chapter = state.currentChapter();
    const bool hasChapter = chapter != nullptr;
    // The book's fields need only an open book, so its title and cover stay filled while
    // hasChapter is false.
    const QString bookId = state.detail ? state.detail->book.id : QString();
    const QString bookTitle = state.detail ? state.detail->book.title : QString();
    const QString coverSource = state.detail ? state.detail->book.coverSource : QString();
    const QString chapterTitle = chapter ? chapter->title : QString();
    if (hasChapter != m_hasChapter || bookId != m_bookId || bookTitle != m_bookTitle || coverSource != m_coverSource
        || chapterTitle != m_chapterTitle || state.isPlaying != m_isPlaying || state.volume != m_volume) {
        // All members are written before the one signal, so a handler that reads several
        // properties sees a single consistent state.
        m_hasChapter = hasChapter;
        m_bookId = bookId;
        m_bookTitle = bookTitle;
        m_coverSource = coverSource;
        m_chapterTitle = chapterTitle;
        m_isPlaying = state.isPlaying;
        m_volume = state.volume;
        Q_EMIT stateChanged();
    }
    const qint64 length = wholeMs(state.chapterDuration());
    // An unknown length gives 0 instead of a division by zero, and a position past the end stays
    // at 1: 61000 ms in a 60000 ms chapter is 1.0.
    const double progress =
        length > 0 ? double(std::clamp<qint64>(wholeMs(state.chapterPosition()), 0, length)) / double(length) : 0.0;
    if (progress != m_progress) {
        m_progress = progress;
        Q_EMIT progressChanged();
    }
    const QString error = state.error.value_or(QString());
    // A cleared error also updates m_error, silently. The same text repeated in successive states
    // is therefore shown once, but shown again if it returns after a clear.
    if (error != m_error) {
        m_error = error;
        if (!error.isEmpty())
            showMessage(error);
    }
}

void AudiobookPlayerBarModel::showMessage(const QString& text)
{
    if (AppScope* app = scope())
        app->showMessage(text);
}

void AudiobookPlayerBarModel::togglePlayback()
{
    if (isAttached())
        runDetached(ref().read(audiobookPlayerProvider.notifier())->togglePlayback(),
                    QStringLiteral("audiobook bar play"));
}

void AudiobookPlayerBarModel::previous()
{
    if (isAttached())
        runDetached(ref().read(audiobookPlayerProvider.notifier())->previous(), QStringLiteral("audiobook bar previous"));
}

void AudiobookPlayerBarModel::next()
{
    if (isAttached())
        runDetached(ref().read(audiobookPlayerProvider.notifier())->next(), QStringLiteral("audiobook bar next"));
}

void AudiobookPlayerBarModel::skip(int seconds)
{
    if (isAttached())
        runDetached(ref().read(audiobookPlayerProvider.notifier())->skip(std::chrono::seconds(seconds)),
                    QStringLiteral("audiobook bar skip"));
}

void AudiobookPlayerBarModel::seekAt(double x, double width)
{
    if (!isAttached())
        return;
    const auto player = ref().read(audiobookPlayerProvider.notifier());
    // The length comes from the player at the moment of the tap, since this model keeps only the
    // played fraction.
    const qint64 target = audiobookBarSeekTarget(wholeMs(player->state().chapterDuration()), x, width);
    runDetached(player->seekChapter(std::chrono::milliseconds(target)), QStringLiteral("audiobook bar seek"));
}

void AudiobookPlayerBarModel::changeVolume(double volume)
{
    if (isAttached())
        runDetached(ref().read(audiobookPlayerProvider.notifier())->applyVolume(volume),
                    QStringLiteral("audiobook bar volume"));
}

void AudiobookPlayerBarModel::commitVolume(double volume)
{
    if (isAttached())
        runDetached(ref().read(audiobookPlayerProvider.notifier())->setVolume(volume),
                    QStringLiteral("audiobook bar volume"));
}

void AudiobookPlayerBarModel::addBookmark()
{
    if (!isAttached())
        return;
    // Capturing this is sound because the callback runs only while the liveness token holds.
    addAudiobookBookmark(ref().read(audiobookPlayerProvider), ref().read(audiobookApiProvider), liveness(),
                         [this](const QString& bookId) {
                             // The id comes from the callback and not from m_bookId, as another
                             // book may be open by the time the request ends.
                             ref().invalidate(audiobookBookmarksProvider(bookId));
                             showMessage(QStringLiteral("书签已添加"));
                         });
}

void AudiobookPlayerBarModel::openPlayer()
{
    if (!isAttached())
        return;
    if (const auto router = ref().read(routerProvider))
        router->push(kPlayerRoute);
}

} // namespace velorune
