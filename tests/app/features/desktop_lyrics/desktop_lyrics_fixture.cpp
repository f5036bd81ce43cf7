/*
 * Stands in for the overlay and the lyrics source and builds a container around the controller, so
 * that tests can script what happens and read back what was sent. The overlay writes down its
 * calls as texts and answers from its flags at once; the lyrics source answers from tables and can
 * be held at a gate. One world builds the controller directly from these two; the other replaces
 * the player, the storage and the lyrics API and leaves the building to the application's own
 * provider. Both drop the container while their other members still live.
 */
#include "desktop_lyrics_fixture.h"

#include "core/network/api_error.h"
#include "core/platform/storage/in_memory_secure_storage.h"
#include "core/platform/storage/in_memory_shared_preferences.h"
#include "core/platform/storage/secure_storage_provider.h"
#include "core/platform/storage/shared_preferences_provider.h"
#include "features/lyrics/data/lyrics_api.h"
#include "features/preferences/application/player_preferences_controller.h"
#include "support/await_task.h"
#include "core/state/provider_override.h"

namespace velorune::testing {

QStringList RecordingLyricsOverlay::callsStartingWith(const QString& prefix) const
{
    QStringList found;
    for (const QString& call : calls) {
        if (call.startsWith(prefix))
            found.append(call);
    }
    return found;
}

// The call is written down before the failure is looked up, so a failed call is in the list too.
// The texts are taken by value, as coroutine parameters that are references can outlive what they
// refer to.
QCoro::Task<LyricsOverlayStatus> RecordingLyricsOverlay::answer(QString method, LyricsOverlayState state,
                                                                QString record)
{
    calls.append(record);
    LyricsOverlayStatus status;
    status.canDrawOverlays = canDraw;
    // A scripted failure works once: its text is used before erase() makes the iterator invalid,
    // and the next call of that method succeeds.
    if (const auto failure = failNext.constFind(method); failure != failNext.constEnd()) {
        status = LyricsOverlayStatus::error(failure.value());
        failNext.erase(failure);
    } else {
        status.state = state;
        status.message = QStringLiteral("ok");
    }
    status.isVisible = visible;
    co_return status;
}

QCoro::Task<LyricsOverlayStatus> RecordingLyricsOverlay::configure(double, qint64, double, LyricsTextAlignment,
                                                                   bool resetPosition)
{
    return answer(QStringLiteral("configure"), LyricsOverlayState::updated,
                  QStringLiteral("configure reset=") + (resetPosition ? QStringLiteral("true") : QStringLiteral("false")));
}

QCoro::Task<LyricsOverlayStatus> RecordingLyricsOverlay::show(QString text)
{
    // Has to look before answer() runs, because that removes the failure. A failed show then
    // leaves the old text and visibility as they were.
    if (!failNext.contains(QStringLiteral("show")) && canDraw) {
        visible = true;
        shownText = text;
    }
    return answer(QStringLiteral("show"), LyricsOverlayState::visible, QStringLiteral("show ") + text);
}

QCoro::Task<LyricsOverlayStatus> RecordingLyricsOverlay::update(QString text)
{
    if (!failNext.contains(QStringLiteral("update")))
        shownText = text;
    return answer(QStringLiteral("update"), LyricsOverlayState::updated, QStringLiteral("update ") + text);
}

QCoro::Task<LyricsOverlayStatus> RecordingLyricsOverlay::updateWordByWord(DesktopLyricsWordFrame frame)
{
    // The frame is kept even if the call fails. visible is not touched, so a frame alone does not
    // bring up a hidden overlay.
    frames.append(frame);
    if (!failNext.contains(QStringLiteral("updateWordByWord")))
        shownText = frame.text;
    return answer(QStringLiteral("updateWordByWord"), LyricsOverlayState::updated,
                  QStringLiteral("frame ") + frame.text);
}

QCoro::Task<LyricsOverlayStatus> RecordingLyricsOverlay::hide()
{
    visible = false;
    return answer(QStringLiteral("hide"), LyricsOverlayState::hidden, QStringLiteral("hide"));
}

QCoro::Task<LyricsOverlayStatus> RecordingLyricsOverlay::dispose()
{
    visible = false;
    return answer(QStringLiteral("dispose"), LyricsOverlayState::disposed, QStringLiteral("dispose"));
}

QCoro::Task<LyricsOverlayStatus> RecordingLyricsOverlay::setLocked(bool lock)
{
    locked = lock;
    return answer(QStringLiteral("setLocked"), LyricsOverlayState::updated,
                  QStringLiteral("setLocked ") + (lock ? QStringLiteral("true") : QStringLiteral("false")));
}

QCoro::Task<LyricsOverlayStatus> RecordingLyricsOverlay::getStatus()
{
    // The state is the same when canDraw is false; the refusal shows only in canDrawOverlays.
    return answer(QStringLiteral("getStatus"), LyricsOverlayState::permissionGranted, QStringLiteral("getStatus"));
}

QCoro::Task<LyricsOverlayStatus> RecordingLyricsOverlay::requestPermission()
{
    return answer(QStringLiteral("requestPermission"), LyricsOverlayState::permissionGranted,
                  QStringLiteral("requestPermission"));
}

QCoro::Task<LyricsOverlayCapability> RecordingLyricsOverlay::getCapability()
{
    // Bypasses answer(), so a failure scripted for this method has no effect.
    calls.append(QStringLiteral("getCapability"));
    co_return LyricsOverlayCapability::unavailable();
}

QCoro::Task<Lyrics> ScriptedLyrics::fetch(QString trackId)
{
    // Noted before the gate and the failures, so held and failed loads count too.
    fetched.append(trackId);
    if (hold) {
        // The list gets a copy that shares its outcome with this one, so setValue() in release()
        // wakes this wait.
        SharedOutcome<void> gate;
        m_gates.append(gate);
        co_await gate.wait();
    }
    // Looked up after the gate, so a script changed while the fetch is held still applies. A
    // failure wins over a text for the same track.
    if (failures.contains(trackId))
        throw ApiError(failures.value(trackId), 500);
    if (!texts.contains(trackId))
        throw ApiError(QStringLiteral("Lyrics not found"), 404);
    co_return Lyrics{texts.value(trackId)};
}

// index counts the fetches still held, oldest first, and must be in range, as takeAt() requires.
void ScriptedLyrics::release(int index)
{
    SharedOutcome<void> gate = m_gates.takeAt(index);
    gate.setValue();
}

LyricsFixture::LyricsFixture()
{
    DesktopLyricsControllerDependencies deps;
    deps.overlay = overlay;
    // Captures this, so the fixture must stay at its address and outlive the controller.
    deps.configure = [this](bool resetPosition) {
        resetRequests.append(resetPosition);
        return overlay->configure(0.35, 0xFFFFFFFFLL, 22, LyricsTextAlignment::center, resetPosition);
    };
    deps.fetchLyrics = [scripted = lyrics](QString trackId) { return scripted->fetch(std::move(trackId)); };
    container = std::make_unique<ProviderContainer>(std::vector<Override>{
        overrideWith(desktopLyricsControllerProvider,
                     [deps] { return std::make_shared<DesktopLyricsController>(deps); })});
    (void)container->read(desktopLyricsControllerProvider);
    controller = container->read(desktopLyricsControllerProvider.notifier());
}

LyricsFixture::~LyricsFixture()
{
    // The fixture's own reference goes first and the container next, while the members that the
    // configure callback reaches through this are still alive.
    controller.reset();
    container.reset();
}

DesktopLyricsState LyricsFixture::state() const
{
    return container->read(desktopLyricsControllerProvider);
}

namespace {

// The lyrics API of the application, answering from the scripted lyrics.
class ScriptedLyricsApi final : public LyricsApi {
public:
    explicit ScriptedLyricsApi(std::shared_ptr<ScriptedLyrics> lyrics)
        : LyricsApi(nullptr)
        , m_lyrics(std::move(lyrics))
    {
    }
    QCoro::Task<Lyrics> fetchLyrics(QString trackId) override { return m_lyrics->fetch(std::move(trackId)); }

private:
    std::shared_ptr<ScriptedLyrics> m_lyrics;
};

} // namespace

WiredLyricsWorld::WiredLyricsWorld(PreferenceMap stored)
{
    const auto music = player;
    // The controller's own provider is not among the overrides, so the application's wiring of the
    // controller to these replacements is what runs.
    container = std::make_unique<ProviderContainer>(std::vector<Override>{
        overrideWithValue(sharedPreferencesProvider,
                          std::shared_ptr<SharedPreferences>(InMemorySharedPreferences::create(std::move(stored)))),
        overrideWithValue(secureStorageProvider,
                          std::shared_ptr<SecureStorage>(std::make_shared<InMemorySecureStorage>())),
        playerControllerProvider.overrideWith([music] { return std::shared_ptr<PlayerController>(music); }),
        overrideWithValue(desktopLyricsOverlayProvider, std::shared_ptr<DesktopLyricsOverlay>(overlay)),
        overrideWithValue(lyricsApiProvider, std::shared_ptr<LyricsApi>(std::make_shared<ScriptedLyricsApi>(lyrics))),
    });
    (void)container->read(desktopLyricsControllerProvider);
}

WiredLyricsWorld::~WiredLyricsWorld()
{
    container.reset();
}

std::shared_ptr<DesktopLyricsController> WiredLyricsWorld::controller() const
{
    return container->read(desktopLyricsControllerProvider.notifier());
}

DesktopLyricsState WiredLyricsWorld::state() const
{
    return container->read(desktopLyricsControllerProvider);
}

void WiredLyricsWorld::loadPreferences()
{
    // Waits until the stored preferences are read; until then a test cannot count on their values.
    awaitTask(container->read(playerPreferencesProvider.future()));
}

// One track is the whole queue, and its length of 200 s is set both in the track and in the
// playback. The position is not checked against it.
PlaybackState playbackOf(const QString& id, qint64 positionMs, PlaybackStatus status)
{
    PlaybackState playback;
    Track track;
    track.id = id;
    track.title = id;
    track.durationSeconds = 200;
    playback.currentTrack = track;
    playback.queue = {track};
    playback.queueTrackIds = {id};
    playback.currentIndex = 0;
    playback.status = status;
    playback.position = std::chrono::milliseconds(positionMs);
    playback.duration = std::chrono::seconds(200);
    return playback;
}

} // namespace velorune::testing
