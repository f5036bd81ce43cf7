/*
 * Feeds the mini player bar and the disc from two players, music and audiobook, and sends commands
 * back to them. Once attached, it watches the server config, the player mode and both playback
 * states; apply() and applyBook() reduce each state to the shown fields and signal the
 * differences. Both players are followed whatever the mode, so a mode switch needs only new
 * signals, not a new read. The commands run detached and change no shown field themselves; that is
 * left to the watches.
 */
#include "features/player/presentation/mini_player_model.h"

#include "core/async/detached.h"
#include "core/config/server_config_controller.h"
#include "core/config/server_url.h"
#include "core/routing/app_router.h"
#include "core/routing/router_provider.h"
#include "core/util/errors.h"
#include "features/audiobooks/application/audiobook_mode.h"
#include "features/audiobooks/application/audiobook_player_controller.h"
#include "features/playback/application/player_controller.h"
#include "l10n/app_localizations_qml.h"
#include "l10n/track_l10n.h"

namespace velorune {

MiniPlayerModel::MiniPlayerModel(QObject* parent)
    : ViewModel(parent)
{
    // The placeholders of a blank title or artist follow the language.
    connect(AppLocalizationsQml::instance(), &AppLocalizationsQml::languageChanged, this,
            &MiniPlayerModel::summaryChanged);
}

MiniPlayerModel::~MiniPlayerModel() = default;

void MiniPlayerModel::onAttached()
{
    // A config without a value or with an empty address falls back to the default server address,
    // so artwork addresses have a base before the config has loaded.
    const auto baseUrlOf = [](const AsyncValue<ServerConfig>& config) {
        const ServerConfig* loaded = config.value();
        return loaded && !loaded->baseUrl.isEmpty() ? loaded->baseUrl : resolveDefaultServerUrl();
    };
    m_baseUrl = baseUrlOf(ref().watch(serverConfigControllerProvider, [this, baseUrlOf](const AsyncValue<ServerConfig>& next) {
        setBaseUrl(baseUrlOf(next));
    }));
    // The mode is read before the first applyBook() and apply(), because both check it to decide
    // on the disc signals.
    m_audiobookMode = ref().watch(effectivePlayerModeProvider, [this](PlayerMode mode) {
        const bool audiobook = mode == PlayerMode::audiobook;
        if (audiobook == m_audiobookMode)
            return;
        m_audiobookMode = audiobook;
        // The disc getters that pick by mode now read from the other player, so both disc signals
        // go out although neither player changed.
        Q_EMIT modeChanged();
        Q_EMIT discChanged();
        Q_EMIT discProgressChanged();
    }) == PlayerMode::audiobook;
    applyBook(ref().watch(audiobookPlayerProvider, [this](const AudiobookPlaybackState& state) { applyBook(state); }));
    apply(ref().watch(playerControllerProvider, [this](const PlaybackState& state) { apply(state); }));
    // The base address and the mode were stored above without a signal, so bindings are told here.
    Q_EMIT modeChanged();
    Q_EMIT summaryChanged();
    Q_EMIT discChanged();
}

void MiniPlayerModel::apply(const PlaybackState& state)
{
    PlayerBarSummary summary = PlayerBarSummary::fromPlayback(state);
    const bool changed = !(summary == m_summary);
    if (changed) {
        // Stored before the signals, because the getters that bindings then call read m_summary.
        m_summary = std::move(summary);
        Q_EMIT summaryChanged();
        if (!m_audiobookMode)
            Q_EMIT discChanged();
    }
    if (m_progress.follow(state.position, state.duration, changed)) {
        Q_EMIT progressChanged();
        if (!m_audiobookMode)
            Q_EMIT discProgressChanged();
    }
}

void MiniPlayerModel::applyBook(const AudiobookPlaybackState& state)
{
    // Without a current chapter the defaults stay: hasChapter is false and the texts are empty.
    BookDisc next;
    if (const AudiobookChapter* chapter = state.currentChapter()) {
        next.hasChapter = true;
        // A current chapter is taken to mean that detail is set.
        next.bookId = state.detail->book.id;
        next.coverSource = state.detail->book.coverSource;
        next.chapterTitle = chapter->title;
        next.isPlaying = state.isPlaying;
        next.isLoading = state.isLoading || state.isBuffering;
    }
    // Compared before m_book is overwritten and without the progress, so a moving position alone
    // does not emit discChanged().
    const bool changed = !next.sameExceptProgress(m_book);
    const bool moved = m_bookProgress.follow(state.chapterPosition(), state.chapterDuration(), changed);
    next.progress = m_bookProgress.value();
    m_book = std::move(next);
    // Sent in music mode too, since discBookId() and discCoverSource() read m_book whatever the
    // mode. The progress signal below is held back there, because discProgress() then shows the
    // music player.
    if (changed)
        Q_EMIT discChanged();
    if (moved && m_audiobookMode)
        Q_EMIT discProgressChanged();
}

void MiniPlayerModel::setBaseUrl(const QString& baseUrl)
{
    if (baseUrl == m_baseUrl)
        return;
    m_baseUrl = baseUrl;
    // Of the summary only artworkUrl() uses the address, and it is empty without a track.
    if (hasTrack())
        Q_EMIT summaryChanged();
}

QString MiniPlayerModel::trackId() const
{
    return hasTrack() ? m_summary.track->id : QString();
}

QString MiniPlayerModel::title() const
{
    return hasTrack() ? TrackL10n::localizedTitle(*m_summary.track) : QString();
}

QString MiniPlayerModel::artist() const
{
    return hasTrack() ? TrackL10n::localizedArtist(*m_summary.track) : QString();
}

QString MiniPlayerModel::artworkUrl() const
{
    if (!hasTrack())
        return {};
    const Track& track = *m_summary.track;
    // An address of nothing but spaces counts as none; a usable one is returned untrimmed.
    if (track.artworkUrl && !track.artworkUrl->trimmed().isEmpty())
        return *track.artworkUrl;
    try {
        // An address or id rejected with ArgumentError gives no artwork instead of an exception
        // leaving a property getter.
        return buildArtworkUrl(m_baseUrl, track.id);
    } catch (const ArgumentError&) {
        return {};
    }
}

void MiniPlayerModel::togglePlayback()
{
    if (!isAttached())
        return;
    const auto player = ref().read(playerControllerProvider.notifier());
    // Goes by the summary last applied, so two calls before the player reports a change send the
    // same command.
    if (m_summary.isPlaying)
        runDetached(player->pause(), QStringLiteral("mini player pause"));
    else
        runDetached(player->play(), QStringLiteral("mini player play"));
}

void MiniPlayerModel::previous()
{
    if (isAttached())
        runDetached(ref().read(playerControllerProvider.notifier())->previous(), QStringLiteral("mini player previous"));
}

void MiniPlayerModel::next()
{
    if (isAttached())
        runDetached(ref().read(playerControllerProvider.notifier())->next(), QStringLiteral("mini player next"));
}

void MiniPlayerModel::openPlayer()
{
    push(QStringLiteral("/player"));
}

void MiniPlayerModel::toggleDisc()
{
    // Each player is toggled by its own state: the music player by m_summary, the audiobook player
    // by m_book.
    if (!m_audiobookMode) {
        togglePlayback();
        return;
    }
    if (!isAttached())
        return;
    const auto books = ref().read(audiobookPlayerProvider.notifier());
    if (m_book.isPlaying)
        runDetached(books->pause(), QStringLiteral("audiobook disc pause"));
    else
        runDetached(books->play(), QStringLiteral("audiobook disc play"));
}

void MiniPlayerModel::openDisc()
{
    push(m_audiobookMode ? QStringLiteral("/audiobooks/player") : QStringLiteral("/player"));
}

void MiniPlayerModel::push(const QString& location)
{
    // ref() is used only once attached; a tap before that does nothing.
    if (!isAttached())
        return;
    // Not again over itself (a double-click taps twice).
    if (const auto router = ref().read(routerProvider); router && router->location() != location)
        router->push(location);
}

} // namespace velorune
