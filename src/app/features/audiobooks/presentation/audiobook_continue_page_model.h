#pragma once

#include "core/widgets/list_model.h"
#include "core/widgets/view_model.h"
#include "features/audiobooks/domain/audiobook_records.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velorune {

template<class T>
class AsyncValue;

// "第 n 章 · title", n the 0-based index plus one (an unknown index, -1,
// reads as chapter 0).
QString audiobookChapterLine(qint64 chapterIndex, const QString& chapterTitle);
// A bookmark's chapter line followed by " · " and its place in the chapter.
QString audiobookBookmarkLine(const AudiobookUserBookmark& bookmark);
// The played part of a chapter, 0 .. 1; 0 when its length is unknown.
double audiobookContinueFraction(qint64 positionMs, qint64 lengthMs);
// "position / length".
QString audiobookContinueTime(qint64 positionMs, qint64 lengthMs);

// A continue card or a bookmark row as the page shows it.
struct AudiobookContinueRow {
    QString bookId;
    QString bookTitle;
    QString coverSource;
    QString chapterLine;
    // Continue cards only.
    double fraction = 0;
    QString time;
    // Bookmark rows only.
    QString bookmarkId;

    bool operator==(const AudiobookContinueRow&) const = default;
};

class AudiobookContinueRows final : public ListModel<AudiobookContinueRow> {
public:
    explicit AudiobookContinueRows(QObject* parent);
};

// Continue listening: the books the user has started and every bookmark,
// each resuming in the full player; a bookmark can be deleted.
class AudiobookContinuePageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    // "loading" (first load), "error" or "ready".
    Q_PROPERTY(QString continuePhase READ continuePhase NOTIFY phaseChanged)
    // "loading", "error", "empty" or "list".
    Q_PROPERTY(QString bookmarksPhase READ bookmarksPhase NOTIFY phaseChanged)
    // Roles of both: bookId, bookTitle, coverSource, chapterLine; of items
    // also fraction and time, of bookmarks bookmarkId.
    Q_PROPERTY(velorune::ListModelBase* items READ items CONSTANT)
    Q_PROPERTY(velorune::ListModelBase* bookmarks READ bookmarks CONSTANT)

public:
    explicit AudiobookContinuePageModel(QObject* parent = nullptr);
    ~AudiobookContinuePageModel() override;

    QString continuePhase() const { return m_continuePhase; }
    QString bookmarksPhase() const { return m_bookmarksPhase; }
    ListModelBase* items() { return &m_itemRows; }
    ListModelBase* bookmarks() { return &m_bookmarkRows; }

    Q_INVOKABLE void retry();
    Q_INVOKABLE void refreshBookmarks();
    // The full player opens there, once the book's detail has come.
    Q_INVOKABLE void resume(int row);
    Q_INVOKABLE void resumeBookmark(int row);
    // After the user confirmed; "书签已删除" or the failure as a message.
    Q_INVOKABLE void deleteBookmark(const QString& bookId, const QString& bookmarkId);

Q_SIGNALS:
    void phaseChanged();

protected:
    void onAttached() override;

private:
    void showItems(const AsyncValue<QList<AudiobookContinueItem>>& value);
    void showBookmarks(const AsyncValue<QList<AudiobookUserBookmark>>& value);
    void showMessage(const QString& text);

    QString m_continuePhase = QStringLiteral("loading");
    QString m_bookmarksPhase = QStringLiteral("loading");
    QList<AudiobookContinueItem> m_items;
    QList<AudiobookUserBookmark> m_bookmarks;
    AudiobookContinueRows m_itemRows;
    AudiobookContinueRows m_bookmarkRows;
};

} // namespace velorune
