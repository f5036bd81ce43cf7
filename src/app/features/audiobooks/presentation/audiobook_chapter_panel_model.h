#pragma once

#include "core/widgets/list_model.h"
#include "core/widgets/view_model.h"
#include "features/audiobooks/domain/audiobook_detail.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velorune {

struct AudiobookPlaybackState;

// The book indexes of the chapters whose lower-cased title holds the query
// (trimmed and lower-cased here), in book order; every index for a blank one.
QList<int> audiobookChapterMatches(const QStringList& loweredTitles, const QString& query);

// One row of the chapter list.
struct AudiobookChapterRow {
    int index = 0;
    QString title;
    // The title lower-cased once, for the search.
    QString lowered;
    // "正文 · 12:34" or "花絮 · 0:45".
    QString detail;
    bool current = false;
    bool operator==(const AudiobookChapterRow&) const = default;
};

// Every chapter of the book as a row, none current.
QList<AudiobookChapterRow> audiobookChapterRows(const AudiobookDetail& detail);

// The chapter list of the open book: its search (the shown rows changed in
// place as the query changes, so the view keeps its delegates), the player's
// current chapter marked, and a tap that opens a chapter playing.
class AudiobookChapterPanelModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    // Roles chapterIndex, number, title, detail, current.
    Q_PROPERTY(velorune::ListModelBase* chapters READ chapters CONSTANT)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)

public:
    explicit AudiobookChapterPanelModel(QObject* parent = nullptr);
    ~AudiobookChapterPanelModel() override;

    ListModelBase* chapters() { return &m_rows; }
    const QList<AudiobookChapterRow>& rows() const { return m_rows.rows(); }
    QString query() const { return m_query; }
    void setQuery(const QString& query);

    // The chapter at that index of the book, from its start, playing.
    Q_INVOKABLE void open(int chapterIndex);

    // For a view or benchmark without a player: these chapters, this current one.
    void showBook(const AudiobookDetail& detail, int currentIndex);

Q_SIGNALS:
    void queryChanged();

protected:
    void onAttached() override;

private:
    void apply(const AudiobookPlaybackState& state);
    void filter();
    void markCurrent(int index);

    QString m_bookId;
    QList<AudiobookChapter> m_chapters;
    QList<AudiobookChapterRow> m_all;
    QStringList m_lowered;
    // The book indexes shown, in order.
    QList<int> m_shown;
    int m_current = -1;
    QString m_query;
    ListModel<AudiobookChapterRow> m_rows;
};

// "不跳过" below one second, else "30 秒".
QString audiobookSkipSecondsText(int seconds);
// A typed value: the whole number within 0 .. 600, none when the trimmed
// text is not a whole number.
std::optional<int> audiobookSkipFieldSeconds(const QString& text);

// The skip settings sheet's two numbers: a chip sets one, a typed whole
// number sets one (taken into 0 .. 600), other text keeps it.
class AudiobookSkipSettingsForm : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int introSeconds READ introSeconds NOTIFY changed)
    Q_PROPERTY(int outroSeconds READ outroSeconds NOTIFY changed)

public:
    explicit AudiobookSkipSettingsForm(QObject* parent = nullptr);

    int introSeconds() const { return m_intro; }
    int outroSeconds() const { return m_outro; }

    Q_INVOKABLE void start(int introSeconds, int outroSeconds);
    Q_INVOKABLE void typeIntro(const QString& text);
    Q_INVOKABLE void typeOutro(const QString& text);
    Q_INVOKABLE void chooseIntro(int seconds);
    Q_INVOKABLE void chooseOutro(int seconds);
    Q_INVOKABLE QString secondsText(int seconds) const { return audiobookSkipSecondsText(seconds); }
    // "不跳过" for 0, else "30秒".
    Q_INVOKABLE QString chipText(int seconds) const;

Q_SIGNALS:
    void changed();

private:
    void set(int intro, int outro);

    int m_intro = 0;
    int m_outro = 0;
};

} // namespace velorune
