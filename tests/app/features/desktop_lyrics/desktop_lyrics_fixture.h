#pragma once

// The desktop lyrics controller's surroundings for tests: an overlay that
// answers like the host (it draws, shows, hides and reports visibility) and
// records each call, lyrics served per track (held until released when
// asked), and a container holding a controller wired to both.

#include "core/async/shared_outcome.h"
#include "core/platform/storage/preference_value.h"
#include "core/state/provider_container.h"
#include "features/desktop_lyrics/application/desktop_lyrics_controller.h"
#include "features/desktop_lyrics/data/desktop_lyrics_overlay.h"
#include "features/lyrics/domain/lyrics.h"
#include "features/playback/application/player_controller.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <memory>
#include <optional>

namespace velorune::testing {

class RecordingLyricsOverlay final : public DesktopLyricsOverlay {
public:
    QCoro::Task<LyricsOverlayStatus> configure(double backgroundOpacity, qint64 textColor, double fontSize,
                                               LyricsTextAlignment textAlignment, bool resetPosition) override;
    QCoro::Task<LyricsOverlayStatus> show(QString text) override;
    QCoro::Task<LyricsOverlayStatus> update(QString text) override;
    QCoro::Task<LyricsOverlayStatus> updateWordByWord(DesktopLyricsWordFrame frame) override;
    QCoro::Task<LyricsOverlayStatus> hide() override;
    QCoro::Task<LyricsOverlayStatus> dispose() override;
    QCoro::Task<LyricsOverlayStatus> setLocked(bool locked) override;
    QCoro::Task<LyricsOverlayStatus> getStatus() override;
    QCoro::Task<LyricsOverlayStatus> requestPermission() override;
    QCoro::Task<LyricsOverlayCapability> getCapability() override;

    // "configure reset=<bool>", "show <text>", "update <text>", "frame <text>",
    // "hide", "dispose", "setLocked <bool>", "getStatus", "requestPermission".
    QStringList calls;
    QList<DesktopLyricsWordFrame> frames;
    // What the host would have on screen.
    bool visible = false;
    bool locked = false;
    QString shownText;
    // The renderer works; without it status calls report it cannot draw.
    bool canDraw = true;
    // The next call of that method ("show", "configure", ...) answers an error.
    QHash<QString, QString> failNext;

    void clear() { calls.clear(); frames.clear(); }
    QStringList callsStartingWith(const QString& prefix) const;

private:
    QCoro::Task<LyricsOverlayStatus> answer(QString method, LyricsOverlayState state, QString record);
};

// Serves lyrics texts by track id; an id without text answers 404, one in
// `failures` fails with that text. With hold set every fetch waits for release.
class ScriptedLyrics {
public:
    QHash<QString, QString> texts;
    QHash<QString, QString> failures;
    bool hold = false;
    QStringList fetched;

    QCoro::Task<Lyrics> fetch(QString trackId);
    int held() const { return int(m_gates.size()); }
    // Lets the oldest held fetch (or the one at `index`) go on.
    void release(int index = 0);

private:
    QList<SharedOutcome<void>> m_gates;
};

struct LyricsFixture {
    std::shared_ptr<RecordingLyricsOverlay> overlay = std::make_shared<RecordingLyricsOverlay>();
    std::shared_ptr<ScriptedLyrics> lyrics = std::make_shared<ScriptedLyrics>();
    // What configure asked for, as the wiring passes it on.
    QList<bool> resetRequests;
    std::unique_ptr<ProviderContainer> container;
    std::shared_ptr<DesktopLyricsController> controller;

    LyricsFixture();
    ~LyricsFixture();

    DesktopLyricsState state() const;
};

// A music player whose states the test publishes.
class ScriptedPlayer final : public PlayerController {
public:
    PlaybackState build() override { return {}; }
    void publish(PlaybackState state) { setState(std::move(state)); }
};

// The controller as the application wires it: the real provider over
// preferences in memory (seeded with `stored`), the recording overlay, a
// scripted player and lyrics served by `lyrics`.
struct WiredLyricsWorld {
    explicit WiredLyricsWorld(PreferenceMap stored = {});
    ~WiredLyricsWorld();

    std::shared_ptr<RecordingLyricsOverlay> overlay = std::make_shared<RecordingLyricsOverlay>();
    std::shared_ptr<ScriptedLyrics> lyrics = std::make_shared<ScriptedLyrics>();
    std::shared_ptr<ScriptedPlayer> player = std::make_shared<ScriptedPlayer>();
    std::unique_ptr<ProviderContainer> container;

    std::shared_ptr<DesktopLyricsController> controller() const;
    DesktopLyricsState state() const;
    // Waits until the stored preferences are loaded.
    void loadPreferences();
};

// A playback of track `id` (200 s long) at `positionMs` in `status`.
PlaybackState playbackOf(const QString& id, qint64 positionMs, PlaybackStatus status = PlaybackStatus::playing);

} // namespace velorune::testing
