#pragma once

// Shared by the lyrics views' tests: a music player the test moves, lyrics
// per track id, the lyrics preferences the test switches, a recording screen
// wake lock, and a page harness around them.

#include "features/lyrics/application/screen_wake_lock.h"
#include "features/playback/application/player_controller.h"
#include "features/preferences/domain/player_preferences.h"
#include "support/app_harness.h"

#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>

namespace velorune::testing {

class LyricsPlayer final : public PlayerController {
public:
    PlaybackState build() override { return {}; }
    void publish(const PlaybackState& state) { setState(state); }
};

class RecordingWakeLock final : public ScreenWakeLock {
public:
    bool enabled = false;
    QList<bool> changes;

protected:
    void setEnabled(bool on) override
    {
        enabled = on;
        changes.append(on);
    }
};

struct LyricsSwitches {
    bool wordByWord = true;
    WordByWordRenderMode renderMode = WordByWordRenderMode::leftToRightFill;
    bool synthesize = true;
    bool keepAwake = false;
};

class LyricsWorld {
public:
    explicit LyricsWorld(LyricsSwitches switches = {}, QSize window = {900, 700});
    ~LyricsWorld();

    // Lyrics of a track; a track without an entry fails to load.
    void setLyrics(const QString& trackId, const QString& text);
    // The player at `position` of `trackId` (none: no track).
    void play(const QString& trackId, std::chrono::milliseconds position, bool playing = true);
    void setKeepAwake(bool on);
    // Stores an offset through the offset controller and waits for it.
    void setOffset(const QString& trackId, std::chrono::milliseconds offset);
    std::chrono::microseconds storedOffset(const QString& trackId);

    QQuickItem* openPage(const QString& trackId, bool followCurrentTrack);

    std::shared_ptr<LyricsPlayer> player = std::make_shared<LyricsPlayer>();
    std::shared_ptr<RecordingWakeLock> wakeLock = std::make_shared<RecordingWakeLock>();
    std::shared_ptr<QHash<QString, QString>> lyrics = std::make_shared<QHash<QString, QString>>();
    std::unique_ptr<AppHarness> harness;
};

// "[mm:ss.xx]text" lines, one per (ms, text).
QString lrc(const QList<std::pair<int, QString>>& lines);
// `count` timed lines, one every `stepMs`, reading "Line <i>".
QString manyLines(int count, int stepMs);

} // namespace velorune::testing
