#pragma once

#include "core/state/async_value.h"
#include "core/widgets/list_model.h"
#include "core/widgets/view_model.h"
#include "features/lyrics/domain/lyrics.h"
#include "features/lyrics/domain/parsed_lyrics.h"
#include "features/lyrics/presentation/timed_lyrics_list_model.h"
#include "features/lyrics/presentation/word_by_word_lyrics_text.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <chrono>

namespace velorune {

// The cues the compact in-player lyrics show around the active one: with
// three lines the one before it, the active one and the one after; fewer
// lines start at the active cue; fewer still at the end of the lyrics.
struct CompactLyricsWindow {
    int start = 0;
    int count = 0;
    bool operator==(const CompactLyricsWindow&) const = default;
};
CompactLyricsWindow compactLyricsWindow(int activeIndex, int lineCount, int cueCount);

// The space above the first and below the last cue of the full in-player
// list, so that either can reach the middle: half of what the active cue
// (one or two lines of it) leaves of `height`; none for an unbounded height.
double nowPlayingLyricsInset(double height, int activeCueLines, double fontSize, double lineHeight);

// How far through its text a line is at `position` (lyrics time): by its
// syllables (synthesised when it has none and `synthesize` is on), else by
// the time between its start and `end`. 0..1, counted in UTF-16 units.
double lyricLineProgress(const LyricLine& line, std::chrono::microseconds end, std::chrono::microseconds position,
                         bool synthesize);

// One compact row: a cue of the lyrics with its index and end.
struct CompactLyricsRow {
    int index = 0;
    LyricsCueRow row;
};

// The lyrics inside the player page for one track: loading, failed or
// there, parsed once per text; the compact window around the active cue;
// the in-app lyrics size and line count.
class NowPlayingLyricsModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString trackId READ trackId WRITE setTrackId NOTIFY trackIdChanged)
    // "loading", "error" or "data".
    Q_PROPERTY(QString status READ status NOTIFY contentChanged)
    // A ParsedLyrics, for TimedLyricsListModel; a new value only for new text.
    Q_PROPERTY(QVariant parsedLyrics READ parsedLyricsValue NOTIFY contentChanged)
    Q_PROPERTY(bool hasCues READ hasCues NOTIFY contentChanged)
    Q_PROPERTY(bool timed READ timed NOTIFY contentChanged)
    // The active cue as the list model finds it (-1 for none); untimed
    // lyrics and positions before every cue show the first.
    Q_PROPERTY(int activeIndex READ activeIndex WRITE setActiveIndex NOTIFY activeIndexChanged)
    Q_PROPERTY(int shownIndex READ shownIndex NOTIFY activeIndexChanged)
    Q_PROPERTY(int activeCueLines READ activeCueLines NOTIFY activeIndexChanged)
    // The shown cue's text, for assistive technologies.
    Q_PROPERTY(QString activeText READ activeText NOTIFY activeIndexChanged)
    Q_PROPERTY(double fontSize READ fontSize NOTIFY preferencesChanged)
    Q_PROPERTY(int lineCount READ lineCount NOTIFY preferencesChanged)
    // Rows: cueIndex, text, line, hasLine, secondText, timed, endTime.
    Q_PROPERTY(velorune::ListModelBase* compactCues READ compactCues CONSTANT)
    // The compact cues' texts, one per line, for assistive technologies.
    Q_PROPERTY(QString compactText READ compactText NOTIFY compactChanged)

public:
    explicit NowPlayingLyricsModel(QObject* parent = nullptr);
    ~NowPlayingLyricsModel() override;

    QString trackId() const { return m_trackId; }
    void setTrackId(const QString& trackId);
    QString status() const { return m_status; }
    QVariant parsedLyricsValue() const;
    bool hasCues() const { return !m_lyrics.cues().isEmpty(); }
    bool timed() const { return m_lyrics.hasTimestamps(); }
    int activeIndex() const { return m_activeIndex; }
    void setActiveIndex(int index);
    int shownIndex() const;
    int activeCueLines() const;
    QString activeText() const;
    double fontSize() const { return m_fontSize; }
    int lineCount() const { return m_lineCount; }
    ListModelBase* compactCues() { return &m_compact; }
    QString compactText() const;

    // nowPlayingLyricsInset for QML.
    Q_INVOKABLE double inset(double height, double fontSize, double lineHeight) const;

Q_SIGNALS:
    void trackIdChanged();
    void contentChanged();
    void activeIndexChanged();
    void preferencesChanged();
    void compactChanged();

protected:
    void onAttached() override;

private:
    void follow();
    void show(const AsyncValue<Lyrics>& value);
    void updateCompact();

    QString m_trackId;
    QString m_status = QStringLiteral("loading");
    QString m_content;
    bool m_hasContent = false;
    ParsedLyrics m_lyrics;
    QList<LyricsCueRow> m_rows;
    int m_activeIndex = -1;
    double m_fontSize = 18;
    int m_lineCount = 3;
    bool m_synthesize = false;
    CompactLyricsWindow m_window;
    ListModel<CompactLyricsRow> m_compact;
    ProviderSubscription m_subscription;
};

} // namespace velorune
