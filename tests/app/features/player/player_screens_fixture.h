#pragma once

// Shared by the player views' and the navigation chrome's tests: a music
// player whose state the test publishes and whose transport calls it records,
// and the harness options of a signed-in application around it.

#include "features/playback/application/player_controller.h"
#include "features/preferences/domain/player_preferences.h"
#include "support/app_harness.h"

#include <QByteArray>
#include <QStringList>

#include <memory>

namespace velorune::testing {

class ScriptedPlayer final : public PlayerController {
public:
    PlaybackState build() override { return {}; }
    // Each records its name; play and pause also publish the new status.
    QCoro::Task<void> play() override;
    QCoro::Task<void> pause() override;
    QCoro::Task<void> previous() override;
    QCoro::Task<void> next() override;

    void publish(const PlaybackState& state) { setState(state); }

    QStringList calls;
};

struct ScreensOptions {
    QSize window{1440, 900};
    // The signed-in user's role.
    QString role = QStringLiteral("user");
    bool folders = false;
    bool plugins = false;
    bool glass = true;
    bool compactMode = false;
    bool compactUi = false;
    bool audiobookAvailable = false;
    PlayerMode mode = PlayerMode::music;
};

AppHarnessOptions screensHarness(const ScreensOptions& options = {});

std::shared_ptr<ScriptedPlayer> scriptedPlayer(AppHarness& harness);

Track sampleTrack(const QString& id = QStringLiteral("t1"), const QString& title = QStringLiteral("Blue in Green"),
                  const QString& artist = QStringLiteral("Miles Davis"));
// Playing `track` at 30 s of 120 s, with a track before and after it.
PlaybackState playingState(const Track& track = sampleTrack());

// Shows `qml` (a whole document importing what it needs) as the harness's root.
QQuickItem* loadQml(AppHarness& harness, const QByteArray& qml);

// Desktop lyrics that switch on and off without an overlay.
AppHarnessOptions withSwitchedDesktopLyrics(AppHarnessOptions options);
bool desktopLyricsOn(AppHarness& harness);
// The favourites and playlists of the harness's collections.
QStringList favoriteTrackIds(AppHarness& harness);
void addFavorite(AppHarness& harness, const QString& trackId);
// The new playlist's id.
QString createPlaylist(AppHarness& harness, const QString& name);
void setSpeakerAutoPush(AppHarness& harness, bool on);

// The item's text, or "" when there is no such item.
QString textOf(AppHarness& harness, const QString& objectName);

} // namespace velorune::testing
