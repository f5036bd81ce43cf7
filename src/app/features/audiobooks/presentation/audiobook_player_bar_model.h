#pragma once

#include "core/widgets/view_model.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace velorune {

struct AudiobookPlaybackState;

// Where a tap on the bar's progress line seeks inside a chapter of
// `chapterMs`: the tapped fraction of the line, to the nearest millisecond.
qint64 audiobookBarSeekTarget(qint64 chapterMs, double x, double width);
// A bookmark's position: the whole milliseconds inside the chapter's track.
qint64 audiobookBookmarkPosition(const AudiobookPlaybackState& state);

class AppRouter;
class AudiobookApi;

// Stores a bookmark where `state` stands (the chapter's track, the whole
// milliseconds inside it, no note); once stored, `added` runs with the book's
// id while `alive` holds. A failure adds nothing and shows nothing. Nothing
// without a chapter.
void addAudiobookBookmark(const AudiobookPlaybackState& state, std::shared_ptr<AudiobookApi> api, LivenessToken alive,
                          std::function<void(const QString& bookId)> added);

// Pushes the full audiobook player and runs `action` once the player page
// has been built, so it is on screen when the chapter starts loading;
// nothing when the calling page (`context`, its view-model's liveness) has
// gone meanwhile.
void launchAudiobookPlayer(const LivenessToken& context, const std::shared_ptr<AppRouter>& router,
                           std::function<void()> action);

// The mini player of audiobook mode: the book and chapter of the audiobook
// player with its transport, volume and bookmark actions. It also shows, once
// each, the failures the player publishes while the bar exists.
class AudiobookPlayerBarModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hasChapter READ hasChapter NOTIFY stateChanged)
    Q_PROPERTY(QString bookId READ bookId NOTIFY stateChanged)
    Q_PROPERTY(QString bookTitle READ bookTitle NOTIFY stateChanged)
    Q_PROPERTY(QString coverSource READ coverSource NOTIFY stateChanged)
    Q_PROPERTY(QString chapterTitle READ chapterTitle NOTIFY stateChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY stateChanged)
    Q_PROPERTY(double volume READ volume NOTIFY stateChanged)
    // The played fraction of the chapter, 0 .. 1.
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)

public:
    explicit AudiobookPlayerBarModel(QObject* parent = nullptr);
    ~AudiobookPlayerBarModel() override;

    bool hasChapter() const { return m_hasChapter; }
    QString bookId() const { return m_bookId; }
    QString bookTitle() const { return m_bookTitle; }
    QString coverSource() const { return m_coverSource; }
    QString chapterTitle() const { return m_chapterTitle; }
    bool isPlaying() const { return m_isPlaying; }
    double volume() const { return m_volume; }
    double progress() const { return m_progress; }

    Q_INVOKABLE void togglePlayback();
    Q_INVOKABLE void previous();
    Q_INVOKABLE void next();
    Q_INVOKABLE void skip(int seconds);
    // A tap at `x` on a progress line `width` wide.
    Q_INVOKABLE void seekAt(double x, double width);
    // The backend follows every move of the slider; the preference is
    // written once the drag ends.
    Q_INVOKABLE void changeVolume(double volume);
    Q_INVOKABLE void commitVolume(double volume);
    Q_INVOKABLE void addBookmark();
    Q_INVOKABLE void openPlayer();

Q_SIGNALS:
    void stateChanged();
    void progressChanged();

protected:
    void onAttached() override;

private:
    void apply(const AudiobookPlaybackState& state);
    void showMessage(const QString& text);

    bool m_hasChapter = false;
    QString m_bookId;
    QString m_bookTitle;
    QString m_coverSource;
    QString m_chapterTitle;
    bool m_isPlaying = false;
    double m_volume = 100;
    double m_progress = 0;
    QString m_error;
};

} // namespace velorune
