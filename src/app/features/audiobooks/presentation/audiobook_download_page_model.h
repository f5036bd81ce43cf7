#pragma once

#include "core/widgets/list_model.h"
#include "core/widgets/view_model.h"
#include "features/audiobooks/data/audiobook_download_api.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velorune {

// A found book's subtitle: author, narrator, chapter count and source, each
// only when present.
QString audiobookDownloadBookLine(const AudiobookDownloadBook& book);
// A job's subtitle: its status as the server wrote it, then its error or
// its percentage.
QString audiobookDownloadJobLine(const AudiobookDownloadJob& job);
// A chapter's title, or "第 n 章" when it has none.
QString audiobookDownloadChapterLabel(const AudiobookDownloadChapter& chapter);
// Whole minutes, or empty for a chapter without a length.
QString audiobookDownloadChapterLength(const AudiobookDownloadChapter& chapter);
// The plug-in a found book's chapters are fetched and queued through: the
// chosen one, else the one its payload names, else the first; none when
// there is no plug-in at all.
std::optional<QString> audiobookDownloadPluginFor(const AudiobookDownloadBook& book,
                                                  const std::optional<QString>& chosen,
                                                  const QList<AudiobookDownloadProvider>& plugins);

struct AudiobookPickerChapter {
    AudiobookDownloadChapter chapter;
    bool selected = false;
};

class AudiobookDownloadPageModel;

// The chapter picker of one found book: its chapters, all selected at
// first, and their queuing. Steps that end after the sheet closed change
// nothing. Roles of chapters: chapterId, label, length, selected.
class AudiobookChapterPickerModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The download page makes its picker.")
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(velorune::ListModelBase* chapters READ chapters CONSTANT)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY changed)
    Q_PROPERTY(bool allSelected READ allSelected NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool submitting READ submitting NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QString quality READ quality NOTIFY changed)

public:
    explicit AudiobookChapterPickerModel(AudiobookDownloadPageModel& page);

    bool shown() const { return m_shown; }
    QString title() const { return m_book.title; }
    ListModelBase* chapters() { return &m_chapters; }
    int selectedCount() const;
    bool allSelected() const;
    bool loading() const { return m_loading; }
    bool submitting() const { return m_submitting; }
    QString errorText() const { return m_errorText; }
    QString quality() const { return m_quality; }

    Q_INVOKABLE void toggle(int row);
    // Clears the selection when every chapter is selected, else selects all.
    Q_INVOKABLE void toggleAll();
    Q_INVOKABLE void submit();
    // The sheet went away.
    Q_INVOKABLE void close();

    void open(AudiobookDownloadBook book, QString pluginId);

    // The running steps, for tests to await.
    QCoro::Task<void> loadTask(int generation);
    QCoro::Task<void> submitTask(int generation);

Q_SIGNALS:
    void changed();

private:
    bool current(int generation) const { return m_shown && generation == m_generation; }

    AudiobookDownloadPageModel& m_page;
    AudiobookDownloadBook m_book;
    QString m_pluginId;
    ListModel<AudiobookPickerChapter> m_chapters;
    QString m_quality = QStringLiteral("standard");
    QString m_errorText;
    bool m_shown = false;
    bool m_loading = false;
    bool m_submitting = false;
    int m_generation = 0;
};

// The audiobook download page: the server's download plug-ins, a search
// through them, a found book's chapter picker and the server's download
// jobs with their cancel and remove. Roles of results: title, detail,
// coverSource. Of jobs: jobId, title, statusLine, active.
class AudiobookDownloadPageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(int pluginCount READ pluginCount NOTIFY changed)
    Q_PROPERTY(QStringList pluginLabels READ pluginLabels NOTIFY changed)
    // 0: every enabled plug-in; n: the plug-in of row n - 1.
    Q_PROPERTY(int pluginIndex READ pluginIndex WRITE choosePlugin NOTIFY changed)
    Q_PROPERTY(velorune::ListModelBase* results READ results CONSTANT)
    Q_PROPERTY(velorune::ListModelBase* jobs READ jobs CONSTANT)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool searching READ searching NOTIFY changed)
    Q_PROPERTY(velorune::AudiobookChapterPickerModel* picker READ picker CONSTANT)

public:
    explicit AudiobookDownloadPageModel(QObject* parent = nullptr);
    ~AudiobookDownloadPageModel() override;

    QString query() const { return m_query; }
    void setQuery(const QString& query);
    int pluginCount() const { return int(m_plugins.size()); }
    QStringList pluginLabels() const;
    int pluginIndex() const;
    ListModelBase* results() { return &m_results; }
    ListModelBase* jobs() { return &m_jobs; }
    QString errorText() const { return m_errorText; }
    bool loading() const { return m_loading; }
    bool searching() const { return m_searching; }
    AudiobookChapterPickerModel* picker() { return &m_picker; }

    Q_INVOKABLE void choosePlugin(int index);
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void search();
    // Opens the chapter picker of a found book, or says no plug-in is usable.
    Q_INVOKABLE void download(int row);
    Q_INVOKABLE void cancelJob(const QString& jobId);
    Q_INVOKABLE void removeJob(const QString& jobId);

    // The running operations, for tests to await.
    QCoro::Task<void> refreshTask();
    QCoro::Task<void> searchTask();
    QCoro::Task<void> jobActionTask(QString jobId, bool cancel);

Q_SIGNALS:
    void queryChanged();
    void changed();
    // A transient message at the bottom of the window.
    void message(const QString& text);

protected:
    void onAttached() override;

private:
    friend class AudiobookChapterPickerModel;
    std::shared_ptr<AudiobookDownloadApi> api() const;

    QString m_query;
    QList<AudiobookDownloadProvider> m_plugins;
    std::optional<QString> m_pluginId;
    ListModel<AudiobookDownloadBook> m_results;
    ListModel<AudiobookDownloadJob> m_jobs;
    QString m_errorText;
    bool m_loading = true;
    bool m_searching = false;
    // Only the latest search applies its answer.
    int m_searchGeneration = 0;
    AudiobookChapterPickerModel m_picker;
};

} // namespace velorune
