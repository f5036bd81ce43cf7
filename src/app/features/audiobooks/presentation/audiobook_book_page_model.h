#pragma once

#include "core/widgets/list_model.h"
#include "core/widgets/view_model.h"
#include "features/audiobooks/domain/audiobook_detail.h"

#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velorune {

template<class T>
class AsyncValue;
struct AudiobookProgress;

// One page of a book's chapter list.
struct AudiobookChapterPaging {
    int pages = 1;
    // The page index kept within 0 .. pages - 1.
    int shownPage = 0;
    // The visible chapters: [first, end) of the whole list.
    qsizetype first = 0;
    qsizetype end = 0;
};

AudiobookChapterPaging audiobookChapterPaging(qsizetype chapterCount, int pageIndex, int pageSize);

// A chapter card of the book page.
struct AudiobookPageChapterRow {
    // In the whole book.
    int index = 0;
    QString title;
    bool extra = false;

    bool operator==(const AudiobookPageChapterRow&) const = default;
};

// One book: its header, "继续播放", and the chapter list a page at a time
// (20, 50 or 100 a page). The page and its size survive reloads of the book.
class AudiobookBookPageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString bookId READ bookId WRITE setBookId NOTIFY bookIdChanged)
    // "loading" (first load), "error" (until an answer arrives) or "ready".
    Q_PROPERTY(QString phase READ phase NOTIFY bookChanged)
    Q_PROPERTY(QString title READ title NOTIFY bookChanged)
    // Author and narrator, those that are not empty, joined by " · ".
    Q_PROPERTY(QString people READ people NOTIFY bookChanged)
    Q_PROPERTY(QString description READ description NOTIFY bookChanged)
    Q_PROPERTY(QString coverSource READ coverSource NOTIFY bookChanged)
    Q_PROPERTY(int chapterCount READ chapterCount NOTIFY bookChanged)
    Q_PROPERTY(int pageSize READ pageSize NOTIFY pageChanged)
    Q_PROPERTY(int pageCount READ pageCount NOTIFY pageChanged)
    // 0-based.
    Q_PROPERTY(int shownPage READ shownPage NOTIFY pageChanged)
    Q_PROPERTY(velorune::ListModelBase* chapters READ chapters CONSTANT)
    // The progress request of "继续播放" is under way.
    Q_PROPERTY(bool resuming READ resuming NOTIFY resumingChanged)

public:
    explicit AudiobookBookPageModel(QObject* parent = nullptr);
    ~AudiobookBookPageModel() override;

    QString bookId() const { return m_bookId; }
    void setBookId(const QString& bookId);
    QString phase() const { return m_phase; }
    QString title() const;
    QString people() const;
    QString description() const;
    QString coverSource() const;
    int chapterCount() const { return m_detail ? int(m_detail->chapters.size()) : 0; }
    int pageSize() const { return m_pageSize; }
    int pageCount() const { return m_paging.pages; }
    int shownPage() const { return m_paging.shownPage; }
    ListModelBase* chapters() { return &m_chapters; }
    bool resuming() const { return m_resuming; }

    Q_INVOKABLE void retry();
    // 20, 50 or 100; anything else is 50. Back to the first page.
    Q_INVOKABLE void setPageSize(int size);
    Q_INVOKABLE void previousPage();
    Q_INVOKABLE void nextPage();
    // "继续播放".
    Q_INVOKABLE void resume();
    // A chapter card (its index in the whole book): the full player opens it.
    Q_INVOKABLE void playChapter(int index);

Q_SIGNALS:
    void bookIdChanged();
    void bookChanged();
    void pageChanged();
    void resumingChanged();

protected:
    void onAttached() override;

private:
    void follow();
    void showBook(const AsyncValue<AudiobookDetail>& value);
    void setPageIndex(int index);
    void updatePage();
    void setResuming(bool resuming);
    static QCoro::Task<void> resumeBook(AudiobookBookPageModel* self, LivenessToken alive, AudiobookDetail detail);

    QString m_bookId;
    QString m_phase = QStringLiteral("loading");
    std::optional<AudiobookDetail> m_detail;
    int m_pageIndex = 0;
    int m_pageSize = 50;
    AudiobookChapterPaging m_paging;
    ListModel<AudiobookPageChapterRow> m_chapters;
    bool m_resuming = false;
    ProviderSubscription m_book;
};

} // namespace velorune
