#pragma once

#include "core/widgets/view_model.h"
#include "features/playback/domain/playback_state.h"
#include "features/player/presentation/player_presentation.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

namespace velorune {

// The full player's controls block: times, chips, the seek slider, the play
// mode and the transport. The slider keeps what the user drags and seeks
// once, on release; a drag is dropped when the track or its length changes
// or seeking stops being possible, so its release seeks nowhere.
class PlaybackControlsModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hasTrack READ hasTrack NOTIFY stateChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY stateChanged)
    // Loading or buffering: the transport and the slider wait.
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(bool seekAllowed READ seekAllowed NOTIFY stateChanged)
    Q_PROPERTY(bool canSkipPrevious READ canSkipPrevious NOTIFY stateChanged)
    Q_PROPERTY(bool canSkipNext READ canSkipNext NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
    Q_PROPERTY(bool hasDuration READ hasDuration NOTIFY stateChanged)
    Q_PROPERTY(double durationMs READ durationMs NOTIFY stateChanged)
    Q_PROPERTY(double sliderMaximum READ sliderMaximum NOTIFY stateChanged)
    Q_PROPERTY(QString modeLabel READ modeLabel NOTIFY stateChanged)
    Q_PROPERTY(QString modeIcon READ modeIcon NOTIFY stateChanged)
    // Every mode but sequential shows as active.
    Q_PROPERTY(bool modeActive READ modeActive NOTIFY stateChanged)
    // The chips' inputs; absent values are undefined.
    Q_PROPERTY(QVariant audioFormat READ audioFormat NOTIFY stateChanged)
    Q_PROPERTY(QVariant bitrateKbps READ bitrateKbps NOTIFY stateChanged)
    Q_PROPERTY(QVariant sampleRateHz READ sampleRateHz NOTIFY stateChanged)
    Q_PROPERTY(bool isTranscoding READ isTranscoding NOTIFY stateChanged)
    Q_PROPERTY(double bufferMs READ bufferMs NOTIFY stateChanged)
    Q_PROPERTY(bool showInfoChips READ showInfoChips NOTIFY showInfoChipsChanged)
    // The XiaoAi speaker that follows playback, for the chips.
    Q_PROPERTY(bool xiaoAiActive READ xiaoAiActive NOTIFY xiaoAiChanged)
    Q_PROPERTY(QVariant xiaoAiDeviceName READ xiaoAiDeviceName NOTIFY xiaoAiChanged)
    Q_PROPERTY(double positionMs READ positionMs NOTIFY positionChanged)
    // The thumb: the dragged value while a drag runs, else the position.
    Q_PROPERTY(double sliderValue READ sliderValue NOTIFY positionChanged)
    Q_PROPERTY(double bufferedValue READ bufferedValue NOTIFY positionChanged)
    Q_PROPERTY(bool dragging READ dragging NOTIFY positionChanged)
    // The buffer as the chips show it: with the shown second while playing
    // (it grows about a second a second, out of step with the position).
    Q_PROPERTY(double shownBufferMs READ shownBufferMs NOTIFY positionChanged)

public:
    explicit PlaybackControlsModel(QObject* parent = nullptr);
    ~PlaybackControlsModel() override;

    bool hasTrack() const { return m_view.trackId.has_value(); }
    bool isPlaying() const { return m_view.playing; }
    bool busy() const { return m_view.busy; }
    bool seekAllowed() const { return m_view.durationMs > 0 && !m_view.busy; }
    bool canSkipPrevious() const { return m_view.canSkipPrevious; }
    bool canSkipNext() const { return m_view.canSkipNext; }
    QString errorMessage() const { return m_view.errorMessage; }
    bool hasDuration() const { return m_view.durationMs > 0; }
    double durationMs() const { return double(m_view.durationMs); }
    double sliderMaximum() const { return double(m_sliderMaximum); }
    QString modeLabel() const;
    QString modeIcon() const;
    bool modeActive() const { return m_view.mode != PlaybackMode::sequential; }
    QVariant audioFormat() const;
    QVariant bitrateKbps() const;
    QVariant sampleRateHz() const;
    bool isTranscoding() const { return m_view.transcoding; }
    double bufferMs() const { return double(m_view.bufferMs); }
    bool showInfoChips() const { return m_showInfoChips; }
    bool xiaoAiActive() const { return m_xiaoAiActive; }
    QVariant xiaoAiDeviceName() const { return m_xiaoAiDevice ? QVariant(*m_xiaoAiDevice) : QVariant(); }
    double positionMs() const;
    double sliderValue() const;
    double bufferedValue() const;
    bool dragging() const { return m_dragging; }
    double shownBufferMs() const { return double(m_shownBufferMs); }

    // Pause when the controls show playing, else play.
    Q_INVOKABLE void togglePlayback();
    Q_INVOKABLE void previous();
    Q_INVOKABLE void next();
    Q_INVOKABLE void cyclePlaybackMode();
    // The slider's drag: start, move, release (which seeks once).
    Q_INVOKABLE void beginSeek(double value);
    Q_INVOKABLE void moveSeek(double value);
    Q_INVOKABLE void endSeek(double value);
    // A keyboard step from the shown position.
    Q_INVOKABLE void seekBy(double deltaMs);

Q_SIGNALS:
    void stateChanged();
    void positionChanged();
    void showInfoChipsChanged();
    void xiaoAiChanged();
    // Each seek sent to the player, in whole milliseconds.
    void seekRequested(double milliseconds);

protected:
    void onAttached() override;

private:
    // What the controls show of a state; equal snapshots change nothing.
    struct View {
        std::optional<QString> trackId;
        bool playing = false;
        bool busy = false;
        bool canSkipPrevious = false;
        bool canSkipNext = false;
        QString errorMessage;
        qint64 durationMs = 0;
        qint64 bufferMs = 0;
        PlaybackMode mode = PlaybackMode::repeatAll;
        std::optional<QString> audioFormat;
        std::optional<double> bitrateKbps;
        std::optional<qint64> sampleRateHz;
        bool transcoding = false;
        bool operator==(const View&) const = default;
    };

    void apply(const PlaybackState& state);
    void setPosition(std::chrono::microseconds position);
    void seekTo(qint64 milliseconds);

    View m_view;
    qint64 m_sliderMaximum = 1;
    ShownProgress m_shown;
    // The next position is shown whatever its second (a seek, another track).
    bool m_anew = false;
    qint64 m_shownBufferMs = 0;
    std::chrono::microseconds m_duration{0};
    bool m_showInfoChips = true;
    bool m_xiaoAiActive = false;
    std::optional<QString> m_xiaoAiDevice;
    bool m_dragging = false;
    std::optional<double> m_dragValue;
};

} // namespace velorune
