#pragma once

// Shared parts of the output device tests: coordinators that record what
// the player asks of them, and a signed-in account whose music player plays
// the stand-in's tracks through libmpv's null output.

#include "features/output_devices/application/output_device_coordinators.h"
#include "features/output_devices/application/output_device_configs.h"
#include "features/playback/application/player_controller.h"
#include "standin-server/standin_server.h"
#include "support/app_harness.h"

#include <QStringList>

#include <memory>
#include <vector>

namespace velorune::testing {

// Lines such as "xiaoai push <id>", "airplay push <id> from <ms>" (a start
// inside the file), "airplay control stop force",
// "local seek 12.5", in call order.
using OutputLog = std::shared_ptr<QStringList>;

class RecordingXiaoAiCoordinator final : public XiaoAiPlaybackCoordinator {
public:
    explicit RecordingXiaoAiCoordinator(OutputLog log)
        : m_log(std::move(log))
    {
    }
    QCoro::Task<void> pushTrack(Track track) override;
    QCoro::Task<void> control(XiaoAiControlAction action, bool force) override;

private:
    OutputLog m_log;
};

class RecordingAirPlayCoordinator final : public AirPlayPlaybackCoordinator {
public:
    explicit RecordingAirPlayCoordinator(OutputLog log)
        : m_log(std::move(log))
    {
    }
    QCoro::Task<void> pushTrack(Track track, qint64 startMs) override;
    QCoro::Task<void> control(QString action, bool force) override;
    QCoro::Task<void> seek(qint64 positionMs) override;

private:
    OutputLog m_log;
};

class RecordingLocalOutputCoordinator final : public LocalOutputPlaybackCoordinator {
public:
    explicit RecordingLocalOutputCoordinator(OutputLog log)
        : m_log(std::move(log))
    {
    }
    QCoro::Task<void> pushTrack(Track track) override;
    QCoro::Task<void> control(QString action, bool force) override;
    QCoro::Task<void> seek(double seconds) override;

private:
    OutputLog m_log;
};

// The three outputs by the names the log uses: "xiaoai", "airplay", "local".
QCoro::Task<void> setAutoPush(ProviderContainer& container, const QString& output, bool enabled);
bool isAutoPushOn(ProviderContainer& container, const QString& output);

struct PlayingAccountOptions {
    PreferenceMap stored;
    // The outputs' coordinators record what the player asks of them;
    // false: the real ones.
    bool recordOutputs = true;
    std::vector<Override> overrides;
    standin::StandinOptions standin;
};

// alice signed in to a stand-in, her music player playing the first of two
// tracks, the outputs' coordinators recording (unless told otherwise).
class PlayingAccount {
public:
    explicit PlayingAccount(PreferenceMap stored = {});
    explicit PlayingAccount(PlayingAccountOptions options);
    ~PlayingAccount();

    // Signs in and waits for the media token; false (with a warning) when
    // either fails.
    bool signIn();
    // Signs in and plays; false (with a warning) when playback does not start.
    bool start();

    std::shared_ptr<PlayerController> player();
    PlaybackState state();
    // The volume the engine itself holds.
    double engineVolume();
    ProviderContainer& container() { return harness->container; }

    OutputLog log = std::make_shared<QStringList>();
    std::unique_ptr<standin::StandinServer> server;
    std::unique_ptr<AppHarness> harness;
    QList<Track> tracks;
};

} // namespace velorune::testing
