/*
 * Turns the player's position reports into a scroll offset that glides between them. The setters
 * for line, text, position, end and playing go through sync(), which picks the shown position,
 * makes it the anchor and restarts the ticker while playing; tick() then moves on from that
 * anchor. Both end in scrollTo(), which multiplies the extent by the line's progress. A change of
 * extent or synthesis goes straight to scrollTo() and leaves anchor and ticker alone.
 */
#include "features/player/presentation/lyric_line_scroll.h"

#include "features/player/presentation/now_playing_lyrics_model.h"

#include <algorithm>
#include <cmath>

namespace velorune {

using std::chrono::microseconds;

LyricLineScroll::LyricLineScroll(QQuickItem* parent)
    : QQuickItem(parent)
{
}

LyricLineScroll::~LyricLineScroll() = default;

QVariant LyricLineScroll::lineValue() const
{
    return QVariant::fromValue(m_line);
}

void LyricLineScroll::setLineValue(const QVariant& value)
{
    // A value of another type, an invalid one included, clears the line instead of keeping the old
    // one.
    setLine(value.metaType() == QMetaType::fromType<LyricLine>() ? value.value<LyricLine>() : LyricLine());
}

void LyricLineScroll::setLine(const LyricLine& line)
{
    if (line == m_line)
        return;
    m_line = line;
    // The cached timing belongs to the old line, so it is marked stale before sync() reaches
    // retime().
    m_timed = false;
    Q_EMIT lineChanged();
    sync(true);
}

void LyricLineScroll::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    Q_EMIT textChanged();
    sync(true);
}

void LyricLineScroll::setPositionValue(double position)
{
    // The fraction of a microsecond is cut off, so 1500.2 and 1500.9 count as the same report and
    // do not restart the ticker.
    const microseconds next{qint64(position)};
    if (next == m_position)
        return;
    m_position = next;
    Q_EMIT positionChanged();
    sync(false);
}

void LyricLineScroll::setEndTimeValue(double endTime)
{
    const microseconds next{qint64(endTime)};
    if (next == m_end)
        return;
    m_end = next;
    m_timed = false;
    Q_EMIT endTimeChanged();
    sync(false);
}

void LyricLineScroll::setPlaying(bool playing)
{
    if (playing == m_playing)
        return;
    m_playing = playing;
    Q_EMIT playingChanged();
    sync(false);
}

void LyricLineScroll::setSynthesizeWordTiming(bool synthesize)
{
    if (synthesize == m_synthesize)
        return;
    m_synthesize = synthesize;
    m_timed = false;
    Q_EMIT synthesizeWordTimingChanged();
    scrollTo(m_displayed);
}

void LyricLineScroll::setExtent(double extent)
{
    if (extent == m_extent)
        return;
    m_extent = extent;
    Q_EMIT extentChanged();
    // A text laid out anew keeps its share of the way.
    scrollTo(m_displayed);
}

void LyricLineScroll::sync(bool force)
{
    const microseconds step = m_position - m_displayed;
    // While playing and shown at 10.0 s, a report of 9.5 s is held off, but one of 9.3 s or 10.1 s
    // is followed. When paused, the reported position is taken even if it lies behind.
    const bool follow = force || !m_playing || std::chrono::abs(step) >= kBackwardHold || step >= microseconds(0);
    if (follow)
        setDisplayed(m_position);
    // tick() counts from the ticker's start, so the anchor and the restart belong together. A held
    // position becomes the anchor too and runs on from there.
    m_anchor = m_displayed;
    stopTicker();
    // A new line or text first drops the old offset; otherwise a difference under kMinimumMove
    // would leave it standing.
    if (force)
        setOffset(0);
    scrollTo(m_displayed);
    if (m_playing)
        startTicker();
}

void LyricLineScroll::tick(microseconds elapsed)
{
    if (!m_playing)
        return;
    // elapsed is the total since the start, not a step: from an anchor of 10.000 s, 16 ms gives
    // 10.016 s, and 450 ms or more gives 10.450 s, where the ticker stops.
    const microseconds target = m_anchor + std::min<microseconds>(elapsed, kInterpolationLimit);
    if (target != m_displayed) {
        setDisplayed(target);
        scrollTo(target);
    }
    if (elapsed >= kInterpolationLimit)
        stopTicker();
}

void LyricLineScroll::retime()
{
    if (m_timed)
        return;
    m_timed = true;
    m_timing = LineWordTiming(m_line, m_end, m_synthesize);
    // A line with its own syllables does not raise the counter.
    if (!m_line.syllables && m_synthesize)
        ++m_timingComputations;
}

void LyricLineScroll::scrollTo(microseconds position)
{
    retime();
    const double target = m_extent * m_timing.progressAt(position);
    // The distance is measured from the offset last set, so slow drift adds up until it reaches
    // 0.1. An extent of 200 at progress 0.5 gives 100; a negative extent ends at 0.
    if (std::abs(m_offset - target) >= kMinimumMove)
        setOffset(std::clamp(target, 0.0, std::max(0.0, m_extent)));
}

void LyricLineScroll::setDisplayed(microseconds position)
{
    if (position == m_displayed)
        return;
    m_displayed = position;
    Q_EMIT displayedPositionChanged();
}

void LyricLineScroll::setOffset(double offset)
{
    if (offset == m_offset)
        return;
    m_offset = offset;
    Q_EMIT offsetChanged();
}

void LyricLineScroll::startTicker()
{
    const bool was = m_ticker.isRunning();
    m_ticker.start();
    if (!was)
        Q_EMIT tickerRunningChanged();
}

void LyricLineScroll::stopTicker()
{
    if (!m_ticker.isRunning())
        return;
    m_ticker.stop();
    Q_EMIT tickerRunningChanged();
}

void LyricLineScroll::itemChange(ItemChange change, const ItemChangeData& data)
{
    QQuickItem::itemChange(change, data);
    if (change == ItemSceneChange)
        m_ticker.windowChanged();
}

} // namespace velorune
