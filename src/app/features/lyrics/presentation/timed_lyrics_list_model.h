#pragma once

#include "core/widgets/list_model.h"
#include "core/widgets/view_model.h"
#include "features/lyrics/domain/parsed_lyrics.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

Q_DECLARE_METATYPE(velorune::ParsedLyrics)

namespace velorune {

// One row of the timed lyrics list: a display cue and when its fill ends.
struct LyricsCueRow {
    LyricCue cue;
    // Lyrics-timeline microseconds: the next cue's start (this one's when the
    // next has none); the last cue runs 4 s.
    qint64 endTime = 0;
};

// The cue rows of parsed lyrics, with their end times; their lines as views
// show them (shownLyricLine).
QList<LyricsCueRow> lyricsCueRows(const ParsedLyrics& lyrics);

// The timed lyrics of one track following playback: the cue at the player's
// position (with the track's lyrics offset) is active, the view keeps it
// centred and fills its first line word by word; tapping a timed cue seeks
// to it. The active index changes only when the active cue does, so a
// position tick touches the active row alone.
class TimedLyricsListModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString trackId READ trackId WRITE setTrackId NOTIFY trackIdChanged)
    // A ParsedLyrics (from LyricsPageModel.parsedLyrics).
    Q_PROPERTY(QVariant parsedLyrics READ parsedLyricsValue WRITE setParsedLyricsValue NOTIFY cuesChanged)
    // Rows: text, line (the first LyricLine), hasLine, secondText, timed, endTime.
    Q_PROPERTY(velorune::ListModelBase* cues READ cues CONSTANT)
    Q_PROPERTY(int activeIndex READ activeIndex NOTIFY activeIndexChanged)
    // Lyrics-timeline microseconds.
    Q_PROPERTY(double position READ positionValue NOTIFY positionChanged)
    Q_PROPERTY(bool playing READ isPlaying NOTIFY playingChanged)
    Q_PROPERTY(double offset READ offsetValue NOTIFY offsetChanged)
    Q_PROPERTY(double fontSize READ fontSize NOTIFY preferencesChanged)
    Q_PROPERTY(bool wordByWordEnabled READ wordByWordEnabled NOTIFY preferencesChanged)
    // 0: colour fade, 1: left-to-right fill.
    Q_PROPERTY(int renderMode READ renderMode NOTIFY preferencesChanged)
    Q_PROPERTY(bool synthesizeWordTiming READ synthesizeWordTiming NOTIFY preferencesChanged)
    Q_PROPERTY(QColor lyricsColor READ lyricsColor NOTIFY preferencesChanged)
    Q_PROPERTY(QColor wordColor READ wordColor NOTIFY preferencesChanged)

public:
    explicit TimedLyricsListModel(QObject* parent = nullptr);
    ~TimedLyricsListModel() override;

    QString trackId() const { return m_trackId; }
    void setTrackId(const QString& trackId);
    QVariant parsedLyricsValue() const;
    void setParsedLyricsValue(const QVariant& value);
    void setParsedLyrics(const ParsedLyrics& lyrics);
    ListModelBase* cues() { return &m_cues; }
    int activeIndex() const { return m_activeIndex; }
    qint64 position() const { return m_lyricsPosition.count(); }
    double positionValue() const { return double(position()); }
    bool isPlaying() const { return m_playing; }
    qint64 offset() const { return m_offset.count(); }
    double offsetValue() const { return double(offset()); }
    double fontSize() const { return m_fontSize; }
    bool wordByWordEnabled() const { return m_wordByWord; }
    int renderMode() const { return m_renderMode; }
    bool synthesizeWordTiming() const { return m_synthesize; }
    QColor lyricsColor() const { return m_lyricsColor; }
    QColor wordColor() const { return m_wordColor; }

    // Where playback goes for cue `index`: its start less the offset, not
    // below zero; none for an untimed cue.
    std::optional<std::chrono::microseconds> seekPositionOf(int index) const;
    // Seeks the player to the cue; nothing for an untimed cue.
    Q_INVOKABLE void seekToCue(int index);

Q_SIGNALS:
    void trackIdChanged();
    void cuesChanged();
    void activeIndexChanged();
    void positionChanged();
    void playingChanged();
    void offsetChanged();
    void preferencesChanged();
    // The view centres the row; `animate` unless the cues are new.
    void centreRequested(int index, bool animate);

protected:
    void onAttached() override;

private:
    void followOffset();
    void setPlaybackPosition(std::chrono::microseconds position);
    void updateActive(bool animate);
    void readPreferences();

    QString m_trackId;
    ParsedLyrics m_lyrics;
    ListModel<LyricsCueRow> m_cues;
    int m_activeIndex = -1;
    std::chrono::microseconds m_playbackPosition{0};
    std::chrono::microseconds m_lyricsPosition{0};
    std::chrono::microseconds m_offset{0};
    bool m_playing = false;
    bool m_attaching = false;
    double m_fontSize = 0;
    bool m_wordByWord = false;
    int m_renderMode = 0;
    bool m_synthesize = false;
    QColor m_lyricsColor;
    QColor m_wordColor;
    ProviderSubscription m_offsetSubscription;
};

} // namespace velorune
