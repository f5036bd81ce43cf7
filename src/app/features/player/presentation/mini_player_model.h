#pragma once

#include "core/widgets/view_model.h"
#include "features/player/presentation/player_presentation.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velorune {

struct AudiobookPlaybackState;

// What the mini player bar and the glass disc show of the music player, and
// their transport actions. The summary (track texts, artwork, loading,
// playing, skip permissions) notifies only when it changes; the played
// fraction notifies on its own, so a position update moves only the
// progress line and the ring.
class MiniPlayerModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hasTrack READ hasTrack NOTIFY summaryChanged)
    Q_PROPERTY(QString trackId READ trackId NOTIFY summaryChanged)
    Q_PROPERTY(QString title READ title NOTIFY summaryChanged)
    Q_PROPERTY(QString artist READ artist NOTIFY summaryChanged)
    // The track's own artwork address, else the server's artwork of the track.
    Q_PROPERTY(QString artworkUrl READ artworkUrl NOTIFY summaryChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY summaryChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY summaryChanged)
    Q_PROPERTY(bool canSkipPrevious READ canSkipPrevious NOTIFY summaryChanged)
    Q_PROPERTY(bool canSkipNext READ canSkipNext NOTIFY summaryChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(bool audiobookMode READ audiobookMode NOTIFY modeChanged)
    // The disc shows the player of the mode: the music player's track, or
    // the audiobook player's chapter (none while it has no chapter).
    Q_PROPERTY(bool discShown READ discShown NOTIFY discChanged)
    Q_PROPERTY(QString discTitle READ discTitle NOTIFY discChanged)
    Q_PROPERTY(bool discPlaying READ discPlaying NOTIFY discChanged)
    Q_PROPERTY(bool discLoading READ discLoading NOTIFY discChanged)
    Q_PROPERTY(double discProgress READ discProgress NOTIFY discProgressChanged)
    // The open book, for its cover in audiobook mode.
    Q_PROPERTY(QString discBookId READ discBookId NOTIFY discChanged)
    Q_PROPERTY(QString discCoverSource READ discCoverSource NOTIFY discChanged)

public:
    explicit MiniPlayerModel(QObject* parent = nullptr);
    ~MiniPlayerModel() override;

    bool hasTrack() const { return m_summary.track.has_value(); }
    QString trackId() const;
    QString title() const;
    QString artist() const;
    QString artworkUrl() const;
    bool isLoading() const { return m_summary.isLoading; }
    bool isPlaying() const { return m_summary.isPlaying; }
    bool canSkipPrevious() const { return m_summary.canSkipPrevious; }
    bool canSkipNext() const { return m_summary.canSkipNext; }
    double progress() const { return m_progress.value(); }
    bool audiobookMode() const { return m_audiobookMode; }
    bool discShown() const { return m_audiobookMode ? m_book.hasChapter : hasTrack(); }
    QString discTitle() const { return m_audiobookMode ? m_book.chapterTitle : title(); }
    bool discPlaying() const { return m_audiobookMode ? m_book.isPlaying : isPlaying(); }
    bool discLoading() const { return m_audiobookMode ? m_book.isLoading : isLoading(); }
    double discProgress() const { return m_audiobookMode ? m_book.progress : m_progress.value(); }
    QString discBookId() const { return m_book.bookId; }
    QString discCoverSource() const { return m_book.coverSource; }

    // Pause when the summary says playing, else play.
    Q_INVOKABLE void togglePlayback();
    Q_INVOKABLE void previous();
    Q_INVOKABLE void next();
    // Lays the full player over the current page.
    Q_INVOKABLE void openPlayer();
    // The disc's play/pause and tap, for the player of the mode.
    Q_INVOKABLE void toggleDisc();
    Q_INVOKABLE void openDisc();

Q_SIGNALS:
    void summaryChanged();
    void progressChanged();
    void modeChanged();
    void discChanged();
    void discProgressChanged();

protected:
    void onAttached() override;

private:
    void apply(const PlaybackState& state);
    void applyBook(const AudiobookPlaybackState& state);
    void setBaseUrl(const QString& baseUrl);
    void push(const QString& location);

    PlayerBarSummary m_summary;
    ShownProgress m_progress;
    QString m_baseUrl;
    bool m_audiobookMode = false;
    // The audiobook player's chapter as the disc shows it.
    struct BookDisc {
        bool hasChapter = false;
        QString bookId;
        QString coverSource;
        QString chapterTitle;
        bool isPlaying = false;
        bool isLoading = false;
        double progress = 0.0;

        bool sameExceptProgress(const BookDisc& other) const
        {
            return hasChapter == other.hasChapter && bookId == other.bookId && coverSource == other.coverSource
                   && chapterTitle == other.chapterTitle && isPlaying == other.isPlaying
                   && isLoading == other.isLoading;
        }
    };
    BookDisc m_book;
    ShownProgress m_bookProgress;
};

} // namespace velorune
