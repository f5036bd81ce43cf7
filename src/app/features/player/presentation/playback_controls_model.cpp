/*
 * Turns the player's state, its position reports and two settings into values that QML binds to,
 * and sends the user's transport and seek actions back to the player. After onAttached()
 * subscribes, each state goes through apply(), which replaces the m_view snapshot, and each
 * position through setPosition(), where m_shown decides whether the display moves. The actions
 * leave m_view alone, so their effect shows once the player reports it. m_anew joins the two
 * directions: a seek or a changed track sets it, and the next position uses it up.
 */
#include "features/player/presentation/playback_controls_model.h"

#include "core/async/detached.h"
#include "features/output_devices/application/output_device_configs.h"
#include "features/playback/application/player_controller.h"
#include "features/player/presentation/player_presentation.h"
#include "features/preferences/application/player_preferences_providers.h"
#include "l10n/app_localizations_qml.h"

#include <algorithm>
#include <utility>

namespace velorune {

using std::chrono::microseconds;

PlaybackControlsModel::PlaybackControlsModel(QObject* parent)
    : ViewModel(parent)
{
    // The mode's label follows the language.
    connect(AppLocalizationsQml::instance(), &AppLocalizationsQml::languageChanged, this,
            &PlaybackControlsModel::stateChanged);
}

PlaybackControlsModel::~PlaybackControlsModel() = default;

// watch() hands back the current value and calls the lambda with later ones, so the first value
// and every update take the same path.
void PlaybackControlsModel::onAttached()
{
    m_showInfoChips = ref().watch(showPlaybackInfoChipsProvider, [this](bool shown) {
        if (shown == m_showInfoChips)
            return;
        m_showInfoChips = shown;
        Q_EMIT showInfoChipsChanged();
    });
    Q_EMIT showInfoChipsChanged();
    const auto followSpeaker = [this](const XiaoAiConfig& config) {
        const bool active = config.isAutoPushActive();
        // The name is compared too, so choosing another speaker is announced even while pushing
        // stays on.
        if (active == m_xiaoAiActive && config.selectedDeviceName == m_xiaoAiDevice)
            return;
        m_xiaoAiActive = active;
        m_xiaoAiDevice = config.selectedDeviceName;
        Q_EMIT xiaoAiChanged();
    };
    followSpeaker(ref().watch(xiaoAiConfigProvider, followSpeaker));
    apply(ref().watch(playerControllerProvider, [this](const PlaybackState& state) { apply(state); }));
    setPosition(ref().watch(playbackPositionProvider, [this](microseconds position) { setPosition(position); }));
    Q_EMIT stateChanged();
    Q_EMIT positionChanged();
}

void PlaybackControlsModel::apply(const PlaybackState& state)
{
    // Built beside the old snapshot, because the checks below need both.
    View view;
    if (state.currentTrack)
        view.trackId = state.currentTrack->id;
    view.playing = state.status == PlaybackStatus::playing;
    view.busy = state.status == PlaybackStatus::loading || state.isBuffering;
    view.canSkipPrevious = state.canSkipPrevious();
    view.canSkipNext = state.canSkipNext();
    view.errorMessage = state.errorMessage.value_or(QString());
    view.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(state.duration).count();
    view.bufferMs = std::chrono::duration_cast<std::chrono::milliseconds>(state.buffer).count();
    view.mode = state.playbackMode;
    view.audioFormat = state.audioFormat;
    view.bitrateKbps = state.bitrateKbps;
    view.sampleRateHz = state.sampleRateHz;
    view.transcoding = state.isTranscoding;
    // Must be set before setPosition() below, which hands it to m_shown together with the
    // position.
    m_duration = state.duration;
    // Another track, or playing or not: the place shown is taken at once.
    if (view.trackId != m_view.trackId || view.playing != m_view.playing)
        m_anew = true;

    // Another track, another length or no seeking: a running drag is dropped.
    const bool dropDrag = m_dragging
        && (view.durationMs <= 0 || view.busy || view.trackId != m_view.trackId || view.durationMs != m_view.durationMs);
    const bool changed = !(view == m_view);
    // From here m_view is the new state; every comparison with the old one has to come before this
    // line.
    m_view = std::move(view);
    m_sliderMaximum = seekSliderMaximum(state.duration);
    // Cleared before stateChanged goes out, so a handler that reads the slider no longer gets the
    // dropped value.
    if (dropDrag) {
        m_dragging = false;
        m_dragValue.reset();
    }
    if (changed)
        Q_EMIT stateChanged();
    // Paused or stalled the buffer shows at once: no new second brings it.
    const bool bufferAtOnce = !m_view.playing && m_shownBufferMs != m_view.bufferMs;
    if (bufferAtOnce)
        m_shownBufferMs = m_view.bufferMs;
    setPosition(state.position);
    // setPosition() stays silent while the shown second is the same, so a new buffer or an ended
    // drag is announced here.
    if (bufferAtOnce || dropDrag)
        Q_EMIT positionChanged();
}

// The time and the slider move together, when the shown second changes
// (not at each of the four reports a second), so a second draws one frame.
void PlaybackControlsModel::setPosition(microseconds position)
{
    // The exchange reads and clears the flag in one step, so it forces a single position through
    // and later ones follow the usual rule.
    if (m_shown.follow(position, m_duration, std::exchange(m_anew, false))) {
        m_shownBufferMs = m_view.bufferMs;
        Q_EMIT positionChanged();
    }
}

double PlaybackControlsModel::positionMs() const
{
    // Taken from the shown position, not the latest report, so the time agrees with the slider.
    // The cast cuts off: 12,345,678 microseconds give 12345.
    return double(std::chrono::duration_cast<std::chrono::milliseconds>(m_shown.position()).count());
}

double PlaybackControlsModel::sliderValue() const
{
    const double value = m_dragValue ? *m_dragValue : double(seekSliderValue(m_shown.position(), m_duration));
    // The dragged value comes from the view as it is: with a maximum of 200000, 250000 becomes
    // 200000 and -5 becomes 0.
    return std::clamp(value, 0.0, double(m_sliderMaximum));
}

double PlaybackControlsModel::bufferedValue() const
{
    return seekSliderBuffered(microseconds(m_shownBufferMs * 1000), sliderValue(), m_sliderMaximum);
}

QString PlaybackControlsModel::modeLabel() const
{
    return playbackModeLabel(m_view.mode);
}

QString PlaybackControlsModel::modeIcon() const
{
    return playbackModeIconName(m_view.mode);
}

QVariant PlaybackControlsModel::audioFormat() const
{
    return m_view.audioFormat ? QVariant(*m_view.audioFormat) : QVariant();
}

QVariant PlaybackControlsModel::bitrateKbps() const
{
    return m_view.bitrateKbps ? QVariant(*m_view.bitrateKbps) : QVariant();
}

QVariant PlaybackControlsModel::sampleRateHz() const
{
    return m_view.sampleRateHz ? QVariant(double(*m_view.sampleRateHz)) : QVariant();
}

void PlaybackControlsModel::togglePlayback()
{
    // While busy a press is dropped, not queued.
    if (!isAttached() || busy())
        return;
    const auto player = ref().read(playerControllerProvider.notifier());
    if (m_view.playing)
        runDetached(player->pause(), QStringLiteral("player page pause"));
    else
        runDetached(player->play(), QStringLiteral("player page play"));
}

void PlaybackControlsModel::previous()
{
    if (isAttached() && !busy() && canSkipPrevious())
        runDetached(ref().read(playerControllerProvider.notifier())->previous(), QStringLiteral("player page previous"));
}

void PlaybackControlsModel::next()
{
    if (isAttached() && !busy() && canSkipNext())
        runDetached(ref().read(playerControllerProvider.notifier())->next(), QStringLiteral("player page next"));
}

void PlaybackControlsModel::cyclePlaybackMode()
{
    // Not held back by busy(), unlike the transport. The label and icon change only when a state
    // with the new mode reaches apply().
    if (isAttached())
        ref().read(playerControllerProvider.notifier())->cyclePlaybackMode();
}

void PlaybackControlsModel::beginSeek(double value)
{
    if (!seekAllowed())
        return;
    m_dragging = true;
    m_dragValue = value;
    Q_EMIT positionChanged();
}

void PlaybackControlsModel::moveSeek(double value)
{
    // After apply() has dropped a drag, the moves and the release still to come from the view end
    // here and in endSeek().
    if (!m_dragging)
        return;
    m_dragValue = value;
    Q_EMIT positionChanged();
}

void PlaybackControlsModel::endSeek(double value)
{
    if (!m_dragging)
        return;
    // The drag is over before seekTo() runs, so the slider is back on the shown position when
    // seekRequested goes out.
    const qint64 target = seekSliderTarget(value, m_sliderMaximum);
    m_dragging = false;
    m_dragValue.reset();
    Q_EMIT positionChanged();
    seekTo(target);
}

void PlaybackControlsModel::seekBy(double deltaMs)
{
    if (!seekAllowed() || m_dragging)
        return;
    // No drag runs here, so sliderValue() is the shown position: from 30000 a step of -5000 asks
    // for 25000.
    seekTo(seekSliderTarget(sliderValue() + deltaMs, m_sliderMaximum));
}

void PlaybackControlsModel::seekTo(qint64 milliseconds)
{
    // Where the seek lands shows at once, even within the shown second.
    m_anew = true;
    Q_EMIT seekRequested(double(milliseconds));
    if (isAttached()) {
        runDetached(ref().read(playerControllerProvider.notifier())->seek(std::chrono::milliseconds(milliseconds)),
                    QStringLiteral("player page seek"));
    }
}

} // namespace velorune
