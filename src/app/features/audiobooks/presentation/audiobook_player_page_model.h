#pragma once

#include "core/widgets/view_model.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velorune {

struct AudiobookPlaybackState;
struct CastSheetRequest;

// What a hand-over to the device sheet carries: the open book's chapters as
// the queue with the current one as the track (clamped into the queue), or
// no track without a book or with a chapter outside it.
CastSheetRequest audiobookCastRequest(const AudiobookPlaybackState& state);

// The progress slider over a chapter of `lengthMs`: its value (the drag
// value while dragging, else the position), its maximum (at least 1), the
// buffered value (never below the value) and whether it can be moved.
struct AudiobookSliderView {
    double value = 0;
    double maximum = 1;
    double buffer = 0;
    bool enabled = false;
    bool operator==(const AudiobookSliderView&) const = default;
};
AudiobookSliderView audiobookSliderView(std::optional<double> dragValue, qint64 positionMs, qint64 lengthMs,
                                        qint64 bufferMs);
// Where a drag released at `value` seeks: within the chapter, to the nearest
// millisecond.
qint64 audiobookSliderSeekTarget(double value, qint64 lengthMs);

// The band of skip marks behind the slider: integer weights of the intro's
// share, the stretch between and the outro's share (each share at most 40 %,
// each weight at least 1 where it is drawn, 0 where it is not).
struct AudiobookSkipMarks {
    bool shown = false;
    int intro = 0;
    int middle = 0;
    int outro = 0;
    bool operator==(const AudiobookSkipMarks&) const = default;
};
AudiobookSkipMarks audiobookSkipMarks(qint64 introMs, qint64 outroMs, qint64 lengthMs);

// A rate in its shortest decimal form with at least one decimal digit
// ("1.0", "0.75").
QString audiobookRateText(double rate);

// The skip settings button: active when an intro of a second or more or any
// outro is skipped; its label ("跳 30s/15" with a small "s" after it, else
// "跳过") and its whole name.
struct AudiobookSkipButtonLabel {
    bool active = false;
    QString text;
    QString name;
    qint64 introSeconds = 0;
    qint64 outroSeconds = 0;
};
AudiobookSkipButtonLabel audiobookSkipButtonLabel(qint64 introMs, qint64 outroMs);

// The full audiobook player's book and chapter, and its page actions: the
// device hand-over, bookmarks, the skip settings, and the navigation of its
// own frame (back, destinations, utilities, mode switch).
class AudiobookPlayerPageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hasChapter READ hasChapter NOTIFY bookChanged)
    Q_PROPERTY(QString bookId READ bookId NOTIFY bookChanged)
    Q_PROPERTY(QString bookTitle READ bookTitle NOTIFY bookChanged)
    Q_PROPERTY(QString coverSource READ coverSource NOTIFY bookChanged)
    Q_PROPERTY(QString chapterTitle READ chapterTitle NOTIFY bookChanged)
    // "第 2 / 12 章".
    Q_PROPERTY(QString chapterCounter READ chapterCounter NOTIFY bookChanged)
    // The sheet's starting values.
    Q_PROPERTY(int introSeconds READ introSeconds NOTIFY bookChanged)
    Q_PROPERTY(int outroSeconds READ outroSeconds NOTIFY bookChanged)
    Q_PROPERTY(bool keepFirstIntro READ keepFirstIntro NOTIFY bookChanged)
    Q_PROPERTY(bool savingSkipSettings READ savingSkipSettings NOTIFY savingChanged)

public:
    explicit AudiobookPlayerPageModel(QObject* parent = nullptr);
    ~AudiobookPlayerPageModel() override;

    bool hasChapter() const { return m_hasChapter; }
    QString bookId() const { return m_bookId; }
    QString bookTitle() const { return m_bookTitle; }
    QString coverSource() const { return m_coverSource; }
    QString chapterTitle() const { return m_chapterTitle; }
    QString chapterCounter() const { return m_chapterCounter; }
    int introSeconds() const { return m_introSeconds; }
    int outroSeconds() const { return m_outroSeconds; }
    bool keepFirstIntro() const { return m_keepFirstIntro; }
    bool savingSkipSettings() const { return m_saving; }

    // The current chapter and every chapter as tracks to the device sheet.
    Q_INVOKABLE void handOver();
    Q_INVOKABLE void addBookmark();
    // Stores the rules; skipSettingsSaved or skipSettingsFailed follows
    // (a failure is shown as a message). Ignored while a save runs.
    Q_INVOKABLE void saveSkipSettings(int introSeconds, int outroSeconds, bool keepFirstIntro, bool saveAsDefault);
    Q_INVOKABLE void goBack();
    // Switches the mode, then shows the tracks while the page is still there.
    Q_INVOKABLE void switchMode();

Q_SIGNALS:
    void bookChanged();
    void savingChanged();
    void skipSettingsSaved();
    void skipSettingsFailed();

protected:
    void onAttached() override;

private:
    void apply(const AudiobookPlaybackState& state);
    void setSaving(bool saving);

    bool m_hasChapter = false;
    QString m_bookId;
    QString m_bookTitle;
    QString m_coverSource;
    QString m_chapterTitle;
    QString m_chapterCounter;
    int m_introSeconds = 0;
    int m_outroSeconds = 0;
    bool m_keepFirstIntro = false;
    bool m_saving = false;
};

// The full player's controls card: the times, the info chips, the slider
// (seeking once, on release), the tool row's rate and skip labels, the
// skipped-intro notice and the transport.
class AudiobookPlayerControlsModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double sliderValue READ sliderValue NOTIFY progressChanged)
    Q_PROPERTY(double sliderMaximum READ sliderMaximum NOTIFY progressChanged)
    Q_PROPERTY(double bufferValue READ bufferValue NOTIFY progressChanged)
    Q_PROPERTY(bool sliderEnabled READ sliderEnabled NOTIFY progressChanged)
    Q_PROPERTY(QString positionText READ positionText NOTIFY progressChanged)
    Q_PROPERTY(QString durationText READ durationText NOTIFY progressChanged)
    Q_PROPERTY(double bufferMs READ bufferMs NOTIFY progressChanged)
    Q_PROPERTY(bool dragging READ dragging NOTIFY progressChanged)
    Q_PROPERTY(bool showInfoChips READ showInfoChips NOTIFY controlsChanged)
    Q_PROPERTY(QVariant audioFormat READ audioFormat NOTIFY controlsChanged)
    Q_PROPERTY(QVariant bitrateKbps READ bitrateKbps NOTIFY controlsChanged)
    Q_PROPERTY(QVariant sampleRateHz READ sampleRateHz NOTIFY controlsChanged)
    Q_PROPERTY(bool isTranscoding READ isTranscoding NOTIFY controlsChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY controlsChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY controlsChanged)
    Q_PROPERTY(bool hasBook READ hasBook NOTIFY controlsChanged)
    Q_PROPERTY(bool canPrevious READ canPrevious NOTIFY controlsChanged)
    Q_PROPERTY(bool canNext READ canNext NOTIFY controlsChanged)
    Q_PROPERTY(double rate READ rate NOTIFY controlsChanged)
    // "1.0x".
    Q_PROPERTY(QString rateLabel READ rateLabel NOTIFY controlsChanged)
    Q_PROPERTY(bool skipActive READ skipActive NOTIFY controlsChanged)
    Q_PROPERTY(QString skipLabel READ skipLabel NOTIFY controlsChanged)
    Q_PROPERTY(QString skipName READ skipName NOTIFY controlsChanged)
    Q_PROPERTY(bool marksShown READ marksShown NOTIFY controlsChanged)
    Q_PROPERTY(int introMarkWeight READ introMarkWeight NOTIFY controlsChanged)
    Q_PROPERTY(int middleMarkWeight READ middleMarkWeight NOTIFY controlsChanged)
    Q_PROPERTY(int outroMarkWeight READ outroMarkWeight NOTIFY controlsChanged)
    // -1 while no intro skip is to be told.
    Q_PROPERTY(int skippedIntroSeconds READ skippedIntroSeconds NOTIFY controlsChanged)

public:
    explicit AudiobookPlayerControlsModel(QObject* parent = nullptr);
    ~AudiobookPlayerControlsModel() override;

    double sliderValue() const { return m_slider.value; }
    double sliderMaximum() const { return m_slider.maximum; }
    double bufferValue() const { return m_slider.buffer; }
    bool sliderEnabled() const { return m_slider.enabled; }
    QString positionText() const;
    QString durationText() const;
    double bufferMs() const { return double(m_bufferMs); }
    bool dragging() const { return m_dragValue.has_value(); }
    bool showInfoChips() const { return m_showInfoChips; }
    QVariant audioFormat() const { return m_audioFormat; }
    QVariant bitrateKbps() const { return m_bitrateKbps; }
    QVariant sampleRateHz() const { return m_sampleRateHz; }
    bool isTranscoding() const { return m_isTranscoding; }
    bool isPlaying() const { return m_isPlaying; }
    bool isLoading() const { return m_isLoading; }
    bool hasBook() const { return m_hasBook; }
    bool canPrevious() const { return m_canPrevious; }
    bool canNext() const { return m_canNext; }
    double rate() const { return m_rate; }
    QString rateLabel() const { return audiobookRateText(m_rate) + u'x'; }
    bool skipActive() const { return m_skip.active; }
    QString skipLabel() const { return m_skip.text; }
    QString skipName() const { return m_skip.name; }
    bool marksShown() const { return m_marks.shown; }
    int introMarkWeight() const { return m_marks.intro; }
    int middleMarkWeight() const { return m_marks.middle; }
    int outroMarkWeight() const { return m_marks.outro; }
    int skippedIntroSeconds() const { return m_skippedIntroSeconds; }

    // The rates the menu offers, and a rate's label and name.
    Q_INVOKABLE QList<double> rates() const;
    Q_INVOKABLE QString rateText(double rate) const { return audiobookRateText(rate); }
    // "0.5x", "0.75x", ... in the order of rates().
    Q_INVOKABLE QStringList rateLabels() const;

    Q_INVOKABLE void beginDrag();
    Q_INVOKABLE void moveDrag(double value);
    Q_INVOKABLE void endDrag(double value);
    // A keyboard step of the slider.
    Q_INVOKABLE void seekBy(int milliseconds);
    Q_INVOKABLE void togglePlayback();
    Q_INVOKABLE void previous();
    Q_INVOKABLE void next();
    Q_INVOKABLE void skip(int seconds);
    Q_INVOKABLE void setRate(double rate);
    Q_INVOKABLE void replaySkippedIntro();
    Q_INVOKABLE void dismissSkippedNotice();

Q_SIGNALS:
    void progressChanged();
    void controlsChanged();

protected:
    void onAttached() override;

private:
    void apply(const AudiobookPlaybackState& state);
    void updateSlider();

    QString m_bookId;
    int m_chapterIndex = -1;
    qint64 m_lengthMs = 0;
    qint64 m_positionMs = 0;
    qint64 m_bufferMs = 0;
    std::optional<double> m_dragValue;
    AudiobookSliderView m_slider;
    // What the progress properties last told.
    qint64 m_shownLengthMs = -1;
    qint64 m_shownBufferMs = -1;
    bool m_shownDragging = false;
    bool m_showInfoChips = false;
    QVariant m_audioFormat;
    QVariant m_bitrateKbps;
    QVariant m_sampleRateHz;
    bool m_isTranscoding = false;
    bool m_isPlaying = false;
    bool m_isLoading = false;
    bool m_hasBook = false;
    bool m_canPrevious = false;
    bool m_canNext = false;
    double m_rate = 1.0;
    AudiobookSkipButtonLabel m_skip;
    AudiobookSkipMarks m_marks;
    int m_skippedIntroSeconds = -1;
};

} // namespace velorune
