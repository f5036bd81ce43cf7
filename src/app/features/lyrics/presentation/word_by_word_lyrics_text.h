#pragma once

#include "core/widgets/frame_ticker.h"
#include "features/lyrics/domain/parsed_lyrics.h"
#include "features/lyrics/domain/word_timing.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>
#include <optional>

class QTextLayout;

Q_DECLARE_METATYPE(velorune::LyricLine)

namespace velorune {

// One coloured run of the colour-fade mode: text the run does not cover keeps
// the base colour.
struct LyricsColorRun {
    int start = 0;
    int length = 0;
    QColor color;
    bool operator==(const LyricsColorRun&) const = default;
};

// How far one syllable has been sung at `position` (0..1): nothing before its
// start (or when it has no duration), all from its end.
double syllableProgress(const LyricSyllable& syllable, std::chrono::microseconds position);

// The colour-fade runs of `text`: the characters (grapheme clusters) of each
// syllable found in order turn from `base` to `highlight` one after another,
// each during its own share of the syllable.
QList<LyricsColorRun> buildWordByWordColorRuns(const QColor& base, std::chrono::microseconds position,
                                               const QList<LyricSyllable>& syllables, const QString& text,
                                               const QColor& highlight);

// The areas of a laid-out text that the left-to-right fill covers: every box
// of the completed text, then the active syllable's boxes swept from the left
// over its progress (line by line, so a wrapped syllable fills its first line
// first).
QList<QRectF> lyricsFillRects(const QTextLayout& layout, const WordByWordFillState& fill);

// One lyric line. Active, with word-by-word lyrics on and word timing at hand
// (the line's own or synthesised), it fills its words as they are sung, by
// colour fade or by a left-to-right sweep; between the player's updates it
// moves on by itself, frame by frame, until the line ends. Otherwise it is
// plain text in `color`. Painted with one text layout, never an item per
// character; the text is never read as markup. A line longer than views
// show is cut (shownLyricLine), and its timing is worked out once.
class WordByWordLyricsText : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // A LyricLine (from a lyrics list model); anything else is an empty line.
    Q_PROPERTY(QVariant line READ lineValue WRITE setLineValue NOTIFY lineChanged)
    Q_PROPERTY(QString text READ text NOTIFY lineChanged)
    // Lyrics-timeline microseconds at the player's last update.
    Q_PROPERTY(double position READ positionValue WRITE setPositionValue NOTIFY positionChanged)
    // When the line ends, in the same timeline.
    Q_PROPERTY(double endTime READ endTimeValue WRITE setEndTimeValue NOTIFY endTimeChanged)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged)
    // The colour of plain text.
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    // Qt::AlignLeft, Qt::AlignHCenter or Qt::AlignRight.
    Q_PROPERTY(int horizontalAlignment READ horizontalAlignment WRITE setHorizontalAlignment NOTIFY layoutChanged)
    Q_PROPERTY(int maximumLineCount READ maximumLineCount WRITE setMaximumLineCount NOTIFY layoutChanged)
    // An ellipsis ends text that does not fit in maximumLineCount lines.
    Q_PROPERTY(bool elide READ elide WRITE setElide NOTIFY layoutChanged)
    // Line spacing as a multiple of the font's line height.
    Q_PROPERTY(qreal lineHeight READ lineHeight WRITE setLineHeight NOTIFY layoutChanged)
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(bool playing READ isPlaying WRITE setPlaying NOTIFY playingChanged)
    // The lyrics preferences around the line; without them (false) lines are
    // always plain.
    Q_PROPERTY(bool hasPreferences READ hasPreferences WRITE setHasPreferences NOTIFY preferencesChanged)
    Q_PROPERTY(bool wordByWordEnabled READ wordByWordEnabled WRITE setWordByWordEnabled NOTIFY preferencesChanged)
    // 0: colour fade, 1: left-to-right fill.
    Q_PROPERTY(int renderMode READ renderMode WRITE setRenderMode NOTIFY preferencesChanged)
    Q_PROPERTY(bool synthesizeWordTiming READ synthesizeWordTiming WRITE setSynthesizeWordTiming NOTIFY
                   preferencesChanged)
    Q_PROPERTY(QColor lyricsColor READ lyricsColor WRITE setLyricsColor NOTIFY preferencesChanged)
    Q_PROPERTY(QColor wordColor READ wordColor WRITE setWordColor NOTIFY preferencesChanged)
    // Where the fill is shown (microseconds), and whether it moves by itself.
    Q_PROPERTY(double displayedPosition READ displayedPositionValue NOTIFY displayedPositionChanged)
    Q_PROPERTY(bool tickerRunning READ tickerRunning NOTIFY tickerRunningChanged)
    // The line is drawn word by word now.
    Q_PROPERTY(bool wordByWord READ wordByWord NOTIFY displayedPositionChanged)

public:
    explicit WordByWordLyricsText(QQuickItem* parent = nullptr);
    ~WordByWordLyricsText() override;

    QVariant lineValue() const;
    void setLineValue(const QVariant& value);
    const LyricLine& line() const { return m_line; }
    void setLine(const LyricLine& line);
    QString text() const { return m_line.text; }
    qint64 position() const { return m_position; }
    double positionValue() const { return double(m_position); }
    void setPositionValue(double position) { setPosition(qint64(position)); }
    void setPosition(qint64 position);
    qint64 endTime() const { return m_endTime; }
    double endTimeValue() const { return double(m_endTime); }
    void setEndTimeValue(double endTime) { setEndTime(qint64(endTime)); }
    void setEndTime(qint64 endTime);
    QFont font() const { return m_font; }
    void setFont(const QFont& font);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    int horizontalAlignment() const { return m_alignment; }
    void setHorizontalAlignment(int alignment);
    int maximumLineCount() const { return m_maximumLineCount; }
    void setMaximumLineCount(int count);
    bool elide() const { return m_elide; }
    qreal lineHeight() const { return m_lineHeight; }
    void setLineHeight(qreal lineHeight);
    void setElide(bool elide);
    bool isActive() const { return m_active; }
    void setActive(bool active);
    bool isPlaying() const { return m_playing; }
    void setPlaying(bool playing);
    bool hasPreferences() const { return m_hasPreferences; }
    void setHasPreferences(bool has);
    bool wordByWordEnabled() const { return m_wordByWordEnabled; }
    void setWordByWordEnabled(bool enabled);
    int renderMode() const { return m_renderMode; }
    void setRenderMode(int mode);
    bool synthesizeWordTiming() const { return m_synthesize; }
    void setSynthesizeWordTiming(bool synthesize);
    QColor lyricsColor() const { return m_lyricsColor; }
    void setLyricsColor(const QColor& color);
    QColor wordColor() const { return m_wordColor; }
    void setWordColor(const QColor& color);

    qint64 displayedPosition() const { return m_displayed; }
    double displayedPositionValue() const { return double(m_displayed); }
    bool tickerRunning() const { return m_ticker.isRunning(); }
    bool wordByWord() const;
    // The syllables the fill follows: the line's, else synthesised when
    // allowed; none for a plain line.
    std::optional<QList<LyricSyllable>> effectiveSyllables() const;
    // The fill of the left-to-right mode at the displayed position.
    WordByWordFillState fillState() const;

    void paint(QPainter* painter) override;

    // One frame of the ticker, `elapsedUs` after it started.
    void tick(qint64 elapsedUs);

Q_SIGNALS:
    void lineChanged();
    void positionChanged();
    void endTimeChanged();
    void fontChanged();
    void colorChanged();
    void layoutChanged();
    void activeChanged();
    void playingChanged();
    void preferencesChanged();
    void displayedPositionChanged();
    void tickerRunningChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    bool wordByWordOn() const { return m_hasPreferences && m_wordByWordEnabled; }
    bool hasTiming() const;
    bool mayRun() const;
    void syncTicker();
    void restartTicker();
    void startTicker();
    void stopTicker();
    void setDisplayed(qint64 position);
    void invalidateLayout();
    void relayout() const;
    void changed();
    const LineWordTiming& timing() const;

    LyricLine m_line;
    qint64 m_position = 0;
    qint64 m_endTime = 0;
    QFont m_font;
    QColor m_color = Qt::black;
    int m_alignment = Qt::AlignHCenter;
    int m_maximumLineCount = 0;
    bool m_elide = false;
    qreal m_lineHeight = 1.0;
    bool m_active = false;
    bool m_playing = false;
    bool m_hasPreferences = false;
    bool m_wordByWordEnabled = false;
    int m_renderMode = 0;
    bool m_synthesize = false;
    QColor m_lyricsColor = Qt::black;
    QColor m_wordColor = Qt::black;

    qint64 m_anchor = 0;
    qint64 m_displayed = 0;
    // Moves the fill on between the player's updates.
    FrameTicker m_ticker{this, [this](std::chrono::microseconds elapsed) { tick(elapsed.count()); }};

    // The line's word timing, worked out once per line, end and choice.
    mutable std::optional<LineWordTiming> m_timing;
    mutable std::unique_ptr<QTextLayout> m_layout;
    mutable qreal m_layoutWidth = -1;
};

} // namespace velorune
