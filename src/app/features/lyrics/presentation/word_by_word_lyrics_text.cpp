/*
 * Lays out one lyrics line and paints it with the sung part coloured, moving smoothly between the
 * positions the player reports. setPosition() stores a reported position as the anchor and
 * restarts the ticker; tick() adds the elapsed time and setDisplayed() asks for a repaint. Two
 * caches carry the work: m_layout, rebuilt by invalidateLayout() when text, font, width or line
 * options change, and m_timing, dropped when the line, end time or synthesis setting changes.
 * paint() combines them, either filling from the left or fading character by character, and draws
 * plain text when word-by-word does not apply.
 */
#include "features/lyrics/presentation/word_by_word_lyrics_text.h"

#include "core/util/text_parse.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace velorune {

using std::chrono::microseconds;

namespace {

QColor lerpColor(const QColor& from, const QColor& to, double t)
{
    // The fraction is cut off, so halfway from 0 to 255 gives 127; the clamp keeps each channel in
    // the range QColor accepts.
    const auto mix = [t](int a, int b) { return std::clamp(int(a + (b - a) * t), 0, 255); };
    return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()), mix(from.blue(), to.blue()),
                  mix(from.alpha(), to.alpha()));
}

// The boxes of [from, to) on each laid-out line, in line order.
QList<QRectF> rangeBoxes(const QTextLayout& layout, int from, int to)
{
    QList<QRectF> boxes;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        // The range is cut to this line's own characters, so a range that wraps gives one box per
        // line and lines it does not touch give none.
        const int start = std::max(from, line.textStart());
        const int end = std::min(to, line.textStart() + line.textLength());
        if (start >= end)
            continue;
        const qreal x1 = line.cursorToX(start);
        const qreal x2 = line.cursorToX(end);
        // In right-to-left text the end lies left of the start, hence the minimum and the absolute
        // width.
        boxes.append(QRectF(std::min(x1, x2), line.y(), std::abs(x2 - x1), line.height()));
    }
    return boxes;
}

} // namespace

double syllableProgress(const LyricSyllable& syllable, microseconds position)
{
    // Checked before the start, so a syllable without length counts as done once its time is
    // reached. Only positions strictly inside get to the division: from 1 s to 3 s, a position of
    // 1.5 s gives 0.5 / 2 = 0.25.
    if (position >= syllable.end)
        return 1.0;
    if (position <= syllable.start || syllable.start >= syllable.end)
        return 0.0;
    return std::clamp(double((position - syllable.start).count()) / double((syllable.end - syllable.start).count()),
                      0.0, 1.0);
}

QList<LyricsColorRun> buildWordByWordColorRuns(const QColor& base, microseconds position,
                                               const QList<LyricSyllable>& syllables, const QString& text,
                                               const QColor& highlight)
{
    QList<LyricsColorRun> runs;
    qsizetype cursor = 0;
    for (const LyricSyllable& syllable : syllables) {
        if (syllable.text.isEmpty() || cursor >= text.size())
            continue;
        // Searching from the cursor pairs repeated syllables with successive places: in "la la"
        // the second "la" is found at 3, not at 0. A syllable that is not in the text is skipped
        // and leaves the cursor where it was.
        const qsizetype found = text.indexOf(syllable.text, cursor);
        if (found < 0)
            continue;
        // Graphemes, so a character made of several code units changes colour at once.
        QList<std::pair<int, int>> clusters;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, syllable.text);
        int previous = 0;
        while (finder.toNextBoundary() != -1) {
            const int at = int(finder.position());
            if (at > previous)
                clusters.append({previous, at - previous});
            previous = at;
        }
        const double p = syllableProgress(syllable, position);
        const qsizetype n = clusters.size();
        for (qsizetype j = 0; j < n; ++j) {
            // Spreads the progress over the characters in turn. With three characters and p = 0.5,
            // p * n is 1.5, so they get 1, 0.5 and 0: one done, one halfway, one untouched.
            const double t = std::clamp(p * double(n) - double(j), 0.0, 1.0);
            runs.append({int(found) + clusters[j].first, clusters[j].second, lerpColor(base, highlight, t)});
        }
        cursor = found + syllable.text.size();
    }
    return runs;
}

QList<QRectF> lyricsFillRects(const QTextLayout& layout, const WordByWordFillState& fill)
{
    QList<QRectF> rects;
    if (fill.completedTextEnd > 0)
        rects = rangeBoxes(layout, 0, fill.completedTextEnd);
    if (fill.activeProgress > 0 && fill.activeTextStart < fill.activeTextEnd) {
        const QList<QRectF> boxes = rangeBoxes(layout, fill.activeTextStart, fill.activeTextEnd);
        qreal total = 0;
        for (const QRectF& box : boxes)
            total += box.width();
        // The progress is a share of the syllable's whole width, spent line by line. With boxes 60
        // and 40 wide and progress 0.75, 75 is to be filled: 60 in the first box and 15 in the
        // second.
        qreal remaining = total * std::clamp(fill.activeProgress, 0.0, 1.0);
        for (const QRectF& box : boxes) {
            if (remaining <= 0)
                break;
            const qreal width = std::min(remaining, box.width());
            rects.append(QRectF(box.left(), box.top(), width, box.height()));
            remaining -= width;
        }
    }
    return rects;
}

WordByWordLyricsText::WordByWordLyricsText(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    // Builds the first layout right away, so m_layout exists before a setter or paint() needs it.
    invalidateLayout();
}

WordByWordLyricsText::~WordByWordLyricsText() = default;

QVariant WordByWordLyricsText::lineValue() const
{
    return QVariant::fromValue(m_line);
}

void WordByWordLyricsText::setLineValue(const QVariant& value)
{
    setLine(value.metaType() == QMetaType::fromType<LyricLine>() ? value.value<LyricLine>() : LyricLine{});
}

void WordByWordLyricsText::setLine(const LyricLine& given)
{
    // However long the line, what is laid out and filled stays short.
    const LyricLine line = shownLyricLine(given);
    // Compares the line as cut, the form that is stored, so setting the same long line again
    // changes nothing.
    if (line == m_line)
        return;
    const bool textChanged = line.text != m_line.text;
    m_line = line;
    m_timing.reset();
    Q_EMIT lineChanged();
    // New syllable times alone leave the glyphs in place, so the layout is kept and only the
    // timing is dropped.
    if (textChanged)
        invalidateLayout();
    changed();
}

void WordByWordLyricsText::setPosition(qint64 position)
{
    if (position == m_position)
        return;
    m_position = position;
    Q_EMIT positionChanged();
    // tick() counts from here. The ticker is restarted below so that time already elapsed is not
    // added to the new anchor as well.
    m_anchor = position;
    setDisplayed(position);
    restartTicker();
}

void WordByWordLyricsText::setEndTime(qint64 endTime)
{
    if (endTime == m_endTime)
        return;
    m_endTime = endTime;
    // The end time is an input of LineWordTiming, so the cached one no longer holds.
    m_timing.reset();
    Q_EMIT endTimeChanged();
    changed();
}

void WordByWordLyricsText::setFont(const QFont& font)
{
    if (font == m_font)
        return;
    m_font = font;
    Q_EMIT fontChanged();
    // No update() is needed here, as invalidateLayout() ends with one.
    invalidateLayout();
}

void WordByWordLyricsText::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    Q_EMIT colorChanged();
    update();
}

void WordByWordLyricsText::setHorizontalAlignment(int alignment)
{
    if (alignment == m_alignment)
        return;
    m_alignment = alignment;
    Q_EMIT layoutChanged();
    invalidateLayout();
}

void WordByWordLyricsText::setMaximumLineCount(int count)
{
    if (count == m_maximumLineCount)
        return;
    m_maximumLineCount = count;
    Q_EMIT layoutChanged();
    invalidateLayout();
}

void WordByWordLyricsText::setElide(bool elide)
{
    if (elide == m_elide)
        return;
    m_elide = elide;
    Q_EMIT layoutChanged();
    invalidateLayout();
}

void WordByWordLyricsText::setLineHeight(qreal lineHeight)
{
    if (qFuzzyCompare(lineHeight, m_lineHeight))
        return;
    m_lineHeight = lineHeight;
    Q_EMIT layoutChanged();
    invalidateLayout();
}

void WordByWordLyricsText::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    Q_EMIT activeChanged();
    changed();
}

void WordByWordLyricsText::setPlaying(bool playing)
{
    if (playing == m_playing)
        return;
    m_playing = playing;
    Q_EMIT playingChanged();
    changed();
}

void WordByWordLyricsText::setHasPreferences(bool has)
{
    if (has == m_hasPreferences)
        return;
    m_hasPreferences = has;
    // The flag decides whether timing may be synthesized, so it affects the cached timing just as
    // m_synthesize does.
    m_timing.reset();
    Q_EMIT preferencesChanged();
    changed();
}

void WordByWordLyricsText::setWordByWordEnabled(bool enabled)
{
    if (enabled == m_wordByWordEnabled)
        return;
    m_wordByWordEnabled = enabled;
    Q_EMIT preferencesChanged();
    // The timing stays cached: this switch decides whether it is used, not what it contains.
    changed();
}

void WordByWordLyricsText::setRenderMode(int mode)
{
    if (mode == m_renderMode)
        return;
    m_renderMode = mode;
    Q_EMIT preferencesChanged();
    update();
}

void WordByWordLyricsText::setSynthesizeWordTiming(bool synthesize)
{
    if (synthesize == m_synthesize)
        return;
    m_synthesize = synthesize;
    m_timing.reset();
    Q_EMIT preferencesChanged();
    changed();
}

void WordByWordLyricsText::setLyricsColor(const QColor& color)
{
    if (color == m_lyricsColor)
        return;
    m_lyricsColor = color;
    Q_EMIT preferencesChanged();
    update();
}

void WordByWordLyricsText::setWordColor(const QColor& color)
{
    if (color == m_wordColor)
        return;
    m_wordColor = color;
    Q_EMIT preferencesChanged();
    update();
}

const LineWordTiming& WordByWordLyricsText::timing() const
{
    // Built on first use and kept. Any setter that changes one of these three inputs must reset
    // m_timing, or the fill follows the old line.
    if (!m_timing)
        m_timing = LineWordTiming(m_line, microseconds(m_endTime), m_hasPreferences && m_synthesize);
    return *m_timing;
}

std::optional<QList<LyricSyllable>> WordByWordLyricsText::effectiveSyllables() const
{
    // The line's own syllables win over synthesized ones. An empty list is returned as it is, and
    // wordByWord() then chooses plain drawing.
    if (m_line.syllables)
        return m_line.syllables;
    if (!m_hasPreferences || !m_synthesize)
        return std::nullopt;
    return timing().syllables();
}

bool WordByWordLyricsText::hasTiming() const
{
    // Answers from the line and the settings alone, without building the timing, since mayRun()
    // asks on every position change.
    if (m_line.syllables && !m_line.syllables->isEmpty())
        return true;
    return m_hasPreferences && m_synthesize && !isBlank(m_line.text);
}

bool WordByWordLyricsText::mayRun() const
{
    // The reported position is compared, not the displayed one, so the ticker does not start for a
    // line whose time is over.
    return wordByWordOn() && hasTiming() && m_active && m_playing && m_position < m_endTime;
}

bool WordByWordLyricsText::wordByWord() const
{
    if (!m_active || !wordByWordOn())
        return false;
    const auto syllables = effectiveSyllables();
    return syllables && !syllables->isEmpty();
}

WordByWordFillState WordByWordLyricsText::fillState() const
{
    return timing().fillAt(microseconds(m_displayed));
}

void WordByWordLyricsText::changed()
{
    syncTicker();
    update();
}

void WordByWordLyricsText::syncTicker()
{
    if (mayRun()) {
        // A running ticker is left alone; starting it again would lose the elapsed time and make
        // the fill jump back to the anchor.
        if (!m_ticker.isRunning())
            startTicker();
        return;
    }
    stopTicker();
    // Without the ticker, the displayed position returns to the last reported one, for example on
    // pause.
    setDisplayed(m_position);
}

void WordByWordLyricsText::restartTicker()
{
    // syncTicker() stops the ticker and settles the displayed position when the line may not run.
    if (!mayRun()) {
        syncTicker();
        return;
    }
    stopTicker();
    startTicker();
}

void WordByWordLyricsText::startTicker()
{
    m_ticker.start();
    Q_EMIT tickerRunningChanged();
}

void WordByWordLyricsText::stopTicker()
{
    if (!m_ticker.isRunning())
        return;
    m_ticker.stop();
    Q_EMIT tickerRunningChanged();
}

void WordByWordLyricsText::tick(qint64 elapsedUs)
{
    if (!wordByWordOn() || !hasTiming() || !m_active || !m_playing)
        return;
    // Each tick is computed from the anchor rather than added to the previous tick, so rounding
    // and dropped frames do not build up.
    const qint64 candidate = m_anchor + elapsedUs;
    const bool bounded = m_anchor < m_endTime;
    // The fill stops at the end of the line: with the anchor at 10 s, the end at 14 s and 4.2 s
    // elapsed, the target is 14 s and the ticker stops below. An anchor at or past the end has no
    // such limit.
    const qint64 target = bounded ? std::min(candidate, m_endTime) : candidate;
    if (target != m_displayed)
        setDisplayed(target);
    if (bounded && target >= m_endTime)
        stopTicker();
}

void WordByWordLyricsText::setDisplayed(qint64 position)
{
    if (position == m_displayed)
        return;
    m_displayed = position;
    Q_EMIT displayedPositionChanged();
    // An inactive line is drawn plain whatever the position, so it needs no repaint.
    if (m_active)
        update();
}

void WordByWordLyricsText::itemChange(ItemChange change, const ItemChangeData& data)
{
    QQuickPaintedItem::itemChange(change, data);
    if (change == ItemSceneChange)
        m_ticker.windowChanged();
}

void WordByWordLyricsText::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // Only the width affects wrapping; a new height leaves the layout valid.
    if (newGeometry.width() != oldGeometry.width())
        invalidateLayout();
}

void WordByWordLyricsText::invalidateLayout()
{
    m_layout.reset();
    relayout();
    qreal height = 0;
    for (int i = 0; i < m_layout->lineCount(); ++i)
        height = std::max(height, m_layout->lineAt(i).y() + m_layout->lineAt(i).height());
    const QFontMetricsF metrics(m_font);
    // The implicit width is that of the unwrapped text, not of the layout, so a resize caused by
    // this call ends after one more pass through geometryChange().
    setImplicitSize(std::ceil(metrics.horizontalAdvance(m_line.text)), std::ceil(height));
    update();
}

void WordByWordLyricsText::relayout() const
{
    if (m_layout)
        return;
    const QFontMetricsF metrics(m_font);
    // The extra pixel keeps rounding from wrapping the last word when the item has no width yet.
    const qreal natural = std::ceil(metrics.horizontalAdvance(m_line.text)) + 1;
    const qreal width = QQuickItem::width() > 0 ? QQuickItem::width() : natural;
    m_layoutWidth = width;

    QTextOption option{Qt::Alignment(m_alignment)};
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    auto layout = std::make_unique<QTextLayout>();
    layout->setFont(m_font);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);

    const auto build = [&](const QString& text) {
        layout->setText(text);
        layout->beginLayout();
        qreal y = 0;
        int count = 0;
        for (;;) {
            // A maximum of 0 or less means no limit.
            if (m_maximumLineCount > 0 && count == m_maximumLineCount)
                break;
            QTextLine line = layout->createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            // The extra spacing is split above and below the line: 20 high with a factor of 1.5
            // gives a step of 30 and moves the line down by 5.
            const qreal step = line.height() * m_lineHeight;
            line.setPosition(QPointF(0, y + (step - line.height()) / 2));
            y += step;
            ++count;
        }
        layout->endLayout();
    };
    build(m_line.text);

    // Too many lines: the last one shown ends in an ellipsis.
    if (m_elide && m_maximumLineCount > 0 && layout->lineCount() == m_maximumLineCount) {
        const QTextLine last = layout->lineAt(layout->lineCount() - 1);
        const int lastStart = last.textStart();
        // Reaching the maximum is not enough to elide; text must also be left over after the last
        // line.
        if (lastStart + last.textLength() < m_line.text.size()) {
            // Takes all text from the last line's start, so it is too wide and gets its ellipsis.
            // The second build keeps the earlier lines' text, so character positions before the
            // ellipsis still match m_line.text.
            const QString tail = metrics.elidedText(m_line.text.mid(lastStart), Qt::ElideRight, width);
            build(m_line.text.left(lastStart) + tail);
        }
    }
    m_layout = std::move(layout);
}

void WordByWordLyricsText::paint(QPainter* painter)
{
    relayout();
    if (!wordByWord()) {
        painter->setPen(m_color);
        m_layout->draw(painter, QPointF(0, 0));
        return;
    }
    // wordByWord() has just found a non-empty list, so the optional holds a value here.
    const QList<LyricSyllable> syllables = *effectiveSyllables();
    painter->setPen(m_lyricsColor);
    if (m_renderMode == 1) {
        // The whole line goes down in the base colour first, then the filled part is drawn over it
        // through a clip, which lets the edge of the fill cross a glyph.
        m_layout->draw(painter, QPointF(0, 0));
        const WordByWordFillState fill = timing().fillAt(microseconds(m_displayed));
        if (fill.completedTextEnd == 0 && fill.activeProgress <= 0)
            return;
        QPainterPath clip;
        for (const QRectF& rect : lyricsFillRects(*m_layout, fill))
            clip.addRect(rect);
        const QRectF bounds = clip.boundingRect();
        if (bounds.width() <= 0 || bounds.height() <= 0)
            return;
        painter->save();
        painter->setClipPath(clip);
        painter->setPen(m_wordColor);
        m_layout->draw(painter, QPointF(0, 0));
        painter->restore();
        return;
    }
    // One clipped pass per colour: the glyphs of each colour are drawn once,
    // and the base colour everywhere else.
    const int shown = int(m_layout->text().size());
    QList<QRgb> colours;
    QList<QPainterPath> areas;
    QPainterPath coloured;
    for (const LyricsColorRun& run :
         buildWordByWordColorRuns(m_lyricsColor, microseconds(m_displayed), syllables, m_line.text, m_wordColor)) {
        // Runs come in text order, so once one starts past the shown text the rest do too.
        if (run.start >= shown)
            break;
        // These characters are left to the base pass below.
        if (run.color == m_lyricsColor)
            continue;
        qsizetype at = colours.indexOf(run.color.rgba());
        if (at < 0) {
            colours.append(run.color.rgba());
            areas.append(QPainterPath());
            at = colours.size() - 1;
        }
        for (const QRectF& box : rangeBoxes(*m_layout, run.start, std::min(run.start + run.length, shown))) {
            areas[at].addRect(box);
            coloured.addRect(box);
        }
    }
    QPainterPath rest;
    rest.addRect(QRectF(0, 0, std::max(width(), m_layoutWidth), std::max(height(), implicitHeight())));
    // Cutting the coloured boxes out of the base pass keeps base-coloured edges from showing under
    // the glyphs drawn next.
    rest = rest.subtracted(coloured);
    painter->save();
    painter->setClipPath(rest);
    m_layout->draw(painter, QPointF(0, 0));
    painter->restore();
    // Characters of equal colour share one area, so a line with sung characters and one mid-fade
    // needs two passes here, however many characters are done.
    for (qsizetype i = 0; i < colours.size(); ++i) {
        painter->save();
        painter->setClipPath(areas[i]);
        painter->setPen(QColor::fromRgba(colours[i]));
        m_layout->draw(painter, QPointF(0, 0));
        painter->restore();
    }
}

} // namespace velorune
