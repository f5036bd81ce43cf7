/*
 * Builds the world the lyrics tests run in: an app harness whose player, lyrics, wake lock and
 * lyrics preferences are replaced by ones the test controls. The constructor wires them in as
 * provider overrides, sharing ownership of the objects, so that the test and the app see the same
 * ones. Later calls change those objects or the test's own state providers, and open views follow
 * through the container. The helpers at the end write timed lyrics text.
 */
#include "lyrics_views_fixture.h"

#include "core/network/api_error.h"
#include "core/state/provider_override.h"
#include "features/lyrics/application/lyrics_offset_controller.h"
#include "features/lyrics/data/lyrics_api.h"
#include "features/preferences/application/player_preferences_providers.h"

namespace velorune::testing {

namespace {

// The preference overrides watch these four, so a test can switch a preference while a page is
// open. The values here do not last: the constructor writes all of them from LyricsSwitches.
const StateProvider<bool> testWordByWordProvider(QStringLiteral("testWordByWordProvider"), [](Ref&) { return true; });
const StateProvider<WordByWordRenderMode> testRenderModeProvider(QStringLiteral("testRenderModeProvider"),
                                                                 [](Ref&) { return WordByWordRenderMode::colorFade; });
const StateProvider<bool> testSynthesizeProvider(QStringLiteral("testSynthesizeProvider"), [](Ref&) { return true; });
const StateProvider<bool> testKeepAwakeProvider(QStringLiteral("testKeepAwakeProvider"), [](Ref&) { return false; });

// Both parameters are taken by value, so the coroutine keeps its own copies after the caller has
// returned. contains() tells a track with empty lyrics from one with no entry, which fails.
QCoro::Task<Lyrics> lyricsOf(std::shared_ptr<QHash<QString, QString>> lyrics, QString trackId)
{
    if (!lyrics->contains(trackId))
        throw ApiError(QStringLiteral("Lyrics service unavailable"), 503);
    co_return Lyrics{lyrics->value(trackId)};
}

// 61234 ms becomes [01:01.23]: the last digit is cut off, not rounded, so only multiples of 10 ms
// are kept exactly.
QString stamp(int ms)
{
    return QStringLiteral("[%1:%2.%3]")
        .arg(ms / 60000, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000 / 10, 2, 10, QLatin1Char('0'));
}

} // namespace

LyricsWorld::LyricsWorld(LyricsSwitches switches, QSize window)
{
    const auto music = player;
    const auto texts = lyrics;
    const auto lock = wakeLock;
    AppHarnessOptions options;
    options.windowSize = window;
    options.overrides = {
        overrideWith(playerControllerProvider, [music] { return std::shared_ptr<PlayerController>(music); }),
        lyricsProvider.overrideWith([texts](Ref&, const QString& trackId) { return lyricsOf(texts, trackId); }),
        overrideWithValue(screenWakeLockProvider, std::shared_ptr<ScreenWakeLock>(lock)),
        wordByWordEnabledProvider.overrideWith([](Ref& ref) { return ref.watch(testWordByWordProvider); }),
        wordByWordRenderModeProvider.overrideWith([](Ref& ref) { return ref.watch(testRenderModeProvider); }),
        synthesizeWordTimingEnabledProvider.overrideWith([](Ref& ref) { return ref.watch(testSynthesizeProvider); }),
        lyricsScreenKeepAwakeProvider.overrideWith([](Ref& ref) { return ref.watch(testKeepAwakeProvider); }),
    };
    harness = std::make_unique<AppHarness>(std::move(options));
    auto& container = harness->container;
    // The container exists only once the harness does; the switches are written before a page is
    // opened, so no view starts from the defaults above.
    container.read(testWordByWordProvider.notifier())->setState(switches.wordByWord);
    container.read(testRenderModeProvider.notifier())->setState(switches.renderMode);
    container.read(testSynthesizeProvider.notifier())->setState(switches.synthesize);
    container.read(testKeepAwakeProvider.notifier())->setState(switches.keepAwake);
}

// Members are destroyed in reverse order: the harness first, while the player, wake lock and
// lyrics are still held here.
LyricsWorld::~LyricsWorld() = default;

// Replaces an earlier text. The map notifies nobody, so set the lyrics before they are loaded.
void LyricsWorld::setLyrics(const QString& trackId, const QString& text)
{
    lyrics->insert(trackId, text);
}

void LyricsWorld::play(const QString& trackId, std::chrono::milliseconds position, bool playing)
{
    PlaybackState state;
    if (!trackId.isEmpty()) {
        Track track;
        track.id = trackId;
        track.title = QStringLiteral("Song ") + trackId;
        state.currentTrack = track;
        state.queueTrackIds = {trackId};
        state.currentIndex = 0;
    }
    state.status = playing ? PlaybackStatus::playing : PlaybackStatus::paused;
    state.position = position;
    state.duration = std::chrono::minutes(10);
    // publish() hands over only the player's state; playbackPositionProvider is given the same
    // position separately, so that the two agree.
    player->publish(state);
    harness->container.read(playbackPositionProvider.notifier())->setState(position);
}

void LyricsWorld::setKeepAwake(bool on)
{
    harness->container.read(testKeepAwakeProvider.notifier())->setState(on);
}

void LyricsWorld::setOffset(const QString& trackId, std::chrono::milliseconds offset)
{
    auto& container = harness->container;
    auto loading = container.read(lyricsOffsetProvider(trackId).future());
    awaitTask(loading);
    auto saving = container.read(lyricsOffsetProvider(trackId).notifier())->setOffset(offset);
    awaitTask(saving);
}

// -1 µs stands for no value, so 0 means an offset that was really read.
std::chrono::microseconds LyricsWorld::storedOffset(const QString& trackId)
{
    const AsyncValue<std::chrono::microseconds> value = harness->container.read(lyricsOffsetProvider(trackId));
    return value.value() ? *value.value() : std::chrono::microseconds(-1);
}

QQuickItem* LyricsWorld::openPage(const QString& trackId, bool followCurrentTrack)
{
    QVariantMap route{{QStringLiteral("pathParameters"), QVariantMap{{QStringLiteral("trackId"), trackId}}}};
    return harness->loadPage(QStringLiteral("LyricsPage"),
                             {{QStringLiteral("route"), route}, {QStringLiteral("followCurrentTrack"), followCurrentTrack}});
}

// Keeps the given order, without sorting. Two entries with the same time give two lines with the
// same stamp, which is how a test supplies a translation.
QString lrc(const QList<std::pair<int, QString>>& lines)
{
    QString text;
    for (const auto& [ms, line] : lines)
        text += stamp(ms) + line + QLatin1Char('\n');
    return text;
}

QString manyLines(int count, int stepMs)
{
    QList<std::pair<int, QString>> lines;
    for (int i = 0; i < count; ++i)
        lines.append({i * stepMs, QStringLiteral("Line %1").arg(i)});
    return lrc(lines);
}

} // namespace velorune::testing
