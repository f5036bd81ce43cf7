#pragma once

#include "core/widgets/list_model.h"
#include "core/widgets/view_model.h"
#include "features/audiobooks/domain/audiobook_detail.h"
#include "features/audiobooks/domain/audiobook_records.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velorune {

// A candidate's first line: its title and its confidence in whole percent
// (halves away from zero); its second: author, narrator and reasons, each
// only when present.
QString audiobookScrapeMatchTitle(const AudiobookSearchMatch& match);
QString audiobookScrapeMatchDetail(const AudiobookSearchMatch& match);

struct AudiobookScrapeBookRow {
    QString bookId;
    QString title;
    QString author;
    bool selected = false;
};

// One row of the candidates list: a ticked book's heading (candidate -1) or
// one of its candidates.
struct AudiobookScrapeCandidateRow {
    QString bookId;
    int candidate = -1;
    QString title;
    QString detail;
    bool chosen = false;
};

// The administrators' batch scraping page: the books with check boxes, a
// search of the chosen plug-in for every ticked book, one chosen candidate
// per book, and their apply on the server. Roles of books: bookId, title,
// author, selected. Of candidates: bookId, candidate, title, detail, chosen.
class AudiobookScrapePageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    // The book list, then the plug-in list, loading for the first time.
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    // One of them failed: only the reload button shows.
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(QStringList pluginLabels READ pluginLabels NOTIFY changed)
    Q_PROPERTY(int pluginIndex READ pluginIndex WRITE choosePlugin NOTIFY changed)
    Q_PROPERTY(velorune::ListModelBase* books READ books CONSTANT)
    Q_PROPERTY(velorune::ListModelBase* candidates READ candidates CONSTANT)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(int applyCount READ applyCount NOTIFY changed)
    Q_PROPERTY(bool canSearch READ canSearch NOTIFY changed)

public:
    explicit AudiobookScrapePageModel(QObject* parent = nullptr);
    ~AudiobookScrapePageModel() override;

    bool loading() const { return m_loading; }
    bool failed() const { return m_failed; }
    QStringList pluginLabels() const;
    int pluginIndex() const;
    ListModelBase* books() { return &m_books; }
    ListModelBase* candidates() { return &m_candidates; }
    bool busy() const { return m_busy; }
    // Ticked books with a chosen candidate: what an apply sends.
    int applyCount() const { return int(applyIds().size()); }
    bool canSearch() const;

    Q_INVOKABLE void choosePlugin(int index);
    Q_INVOKABLE void toggleBook(int row);
    Q_INVOKABLE void choose(const QString& bookId, int candidate);
    Q_INVOKABLE void search();
    Q_INVOKABLE void apply();
    // Loads again whichever list failed.
    Q_INVOKABLE void retry();

    QCoro::Task<void> searchTask();
    QCoro::Task<void> applyTask();

Q_SIGNALS:
    void changed();
    void message(const QString& text);

protected:
    void onAttached() override;

private:
    void update();
    void rebuildCandidates();
    QStringList applyIds() const;
    QString pluginAt(int index) const;

    QList<AudiobookSummary> m_bookList;
    QList<AudiobookProvider> m_plugins;
    bool m_booksFailed = false;
    bool m_loading = true;
    bool m_failed = false;
    std::optional<QString> m_pluginId;
    QSet<QString> m_selected;
    QHash<QString, QList<AudiobookSearchMatch>> m_found;
    // Book ids in the order their first candidate was chosen.
    QStringList m_chosenOrder;
    QHash<QString, AudiobookSearchMatch> m_chosen;
    QHash<QString, int> m_chosenIndex;
    ListModel<AudiobookScrapeBookRow> m_books;
    ListModel<AudiobookScrapeCandidateRow> m_candidates;
    bool m_busy = false;
};

} // namespace velorune
