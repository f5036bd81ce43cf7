#pragma once

#include "core/widgets/frame_ticker.h"
#include "features/lyrics/domain/parsed_lyrics.h"
#include "features/lyrics/domain/word_timing.h"

#include <QQuickItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

namespace velorune {

// Where a one-line scroller of the compact in-player lyrics stands: the
// sung share of the line times how far the text can scroll. Between the
// player's position reports it moves on by itself for at most
// kInterpolationLimit; a report slightly behind the shown position (under
// kBackwardHold while playing) is not followed, so the text never shivers
// back; moves under 0.1 pixels are not made. The line's word timing is
// worked out once per line, not per frame.
class LyricLineScroll : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // A LyricLine: the line whose progress moves the text.
    Q_PROPERTY(QVariant line READ lineValue WRITE setLineValue NOTIFY lineChanged)
    // The text scrolled, when it is not the line's own (its translation).
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // Lyrics-timeline microseconds.
    Q_PROPERTY(double position READ positionValue WRITE setPositionValue NOTIFY positionChanged)
    Q_PROPERTY(double endTime READ endTimeValue WRITE setEndTimeValue NOTIFY endTimeChanged)
    Q_PROPERTY(bool playing READ isPlaying WRITE setPlaying NOTIFY playingChanged)
    Q_PROPERTY(bool synthesizeWordTiming READ synthesizeWordTiming WRITE setSynthesizeWordTiming NOTIFY
                   synthesizeWordTimingChanged)
    // How far the text can scroll (its width less the view's), in pixels.
    Q_PROPERTY(double extent READ extent WRITE setExtent NOTIFY extentChanged)
    // The scroll offset to show.
    Q_PROPERTY(double offset READ offset NOTIFY offsetChanged)
    Q_PROPERTY(double displayedPosition READ displayedPositionValue NOTIFY displayedPositionChanged)
    Q_PROPERTY(bool tickerRunning READ tickerRunning NOTIFY tickerRunningChanged)

public:
    static constexpr std::chrono::milliseconds kInterpolationLimit{450};
    static constexpr std::chrono::milliseconds kBackwardHold{700};
    static constexpr double kMinimumMove = 0.1;

    explicit LyricLineScroll(QQuickItem* parent = nullptr);
    ~LyricLineScroll() override;

    QVariant lineValue() const;
    void setLineValue(const QVariant& value);
    void setLine(const LyricLine& line);
    QString text() const { return m_text; }
    void setText(const QString& text);
    double positionValue() const { return double(m_position.count()); }
    void setPositionValue(double position);
    double endTimeValue() const { return double(m_end.count()); }
    void setEndTimeValue(double endTime);
    bool isPlaying() const { return m_playing; }
    void setPlaying(bool playing);
    bool synthesizeWordTiming() const { return m_synthesize; }
    void setSynthesizeWordTiming(bool synthesize);
    double extent() const { return m_extent; }
    void setExtent(double extent);
    double offset() const { return m_offset; }
    double displayedPositionValue() const { return double(m_displayed.count()); }
    bool tickerRunning() const { return m_ticker.isRunning(); }

    // One frame, `elapsed` after the ticker started.
    void tick(std::chrono::microseconds elapsed);
    // How often the line's word timing has been worked out.
    int timingComputations() const { return m_timingComputations; }

Q_SIGNALS:
    void lineChanged();
    void textChanged();
    void positionChanged();
    void endTimeChanged();
    void playingChanged();
    void synthesizeWordTimingChanged();
    void extentChanged();
    void offsetChanged();
    void displayedPositionChanged();
    void tickerRunningChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;

private:
    void sync(bool force);
    void scrollTo(std::chrono::microseconds position);
    void setOffset(double offset);
    void setDisplayed(std::chrono::microseconds position);
    void retime();
    void startTicker();
    void stopTicker();

    LyricLine m_line;
    QString m_text;
    std::chrono::microseconds m_position{0};
    std::chrono::microseconds m_end{0};
    bool m_playing = false;
    bool m_synthesize = true;
    double m_extent = 0;
    double m_offset = 0;
    std::chrono::microseconds m_anchor{0};
    std::chrono::microseconds m_displayed{0};
    LineWordTiming m_timing;
    bool m_timed = false;
    int m_timingComputations = 0;
    FrameTicker m_ticker{this, [this](std::chrono::microseconds elapsed) { tick(elapsed); }};
};

} // namespace velorune
