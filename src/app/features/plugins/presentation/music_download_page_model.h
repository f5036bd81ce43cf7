#pragma once

#include "core/widgets/list_model.h"
#include "core/widgets/view_model.h"
#include "features/plugins/data/music_download_api.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velorune {

// The music download page: the server's sources, a search through them,
// the qualities of a hit and its download into the server's library, and
// the server's download jobs with their cancel and remove.
// Roles of providers: providerId, displayName. Of results: title, detail,
// coverSource, qualityCount. Of jobs: jobId, title, statusLine, active.
class MusicDownloadPageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(velorune::ListModelBase* providers READ providers CONSTANT)
    Q_PROPERTY(QStringList sourceLabels READ sourceLabels NOTIFY changed)
    // 0: every enabled source; n: the provider of row n - 1.
    Q_PROPERTY(int sourceIndex READ sourceIndex WRITE chooseSource NOTIFY changed)
    Q_PROPERTY(velorune::ListModelBase* results READ results CONSTANT)
    Q_PROPERTY(velorune::ListModelBase* jobs READ jobs CONSTANT)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool searching READ searching NOTIFY changed)

public:
    explicit MusicDownloadPageModel(QObject* parent = nullptr);
    ~MusicDownloadPageModel() override;

    QString query() const { return m_query; }
    void setQuery(const QString& query);
    ListModelBase* providers() { return &m_providers; }
    QStringList sourceLabels() const;
    int sourceIndex() const;
    ListModelBase* results() { return &m_results; }
    ListModelBase* jobs() { return &m_jobs; }
    QString errorText() const { return m_errorText; }
    bool loading() const { return m_loading; }
    bool searching() const { return m_searching; }

    Q_INVOKABLE void chooseSource(int index);
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void search();
    // A hit without qualities: the message alone; else the page is asked
    // to offer its qualities (qualitiesOffered).
    Q_INVOKABLE void download(int row);
    Q_INVOKABLE QStringList qualityLabels(int row) const;
    Q_INVOKABLE void enqueue(int row, int qualityIndex);
    Q_INVOKABLE void cancelJob(const QString& jobId);
    Q_INVOKABLE void removeJob(const QString& jobId);

    // The running operation of each, for tests to await.
    QCoro::Task<void> refreshTask();
    QCoro::Task<void> searchTask();
    QCoro::Task<void> enqueueTask(MusicDownloadTrack track, MusicDownloadQuality quality);
    QCoro::Task<void> jobActionTask(QString jobId, bool cancel);

Q_SIGNALS:
    void queryChanged();
    void changed();
    void qualitiesOffered(int row);
    // A transient message at the bottom of the window.
    void message(const QString& text);

protected:
    void onAttached() override;

private:
    QString m_query;
    ListModel<MusicDownloadProvider> m_providers;
    std::optional<QString> m_providerId;
    ListModel<MusicDownloadTrack> m_results;
    ListModel<MusicDownloadJob> m_jobs;
    QString m_errorText;
    bool m_loading = true;
    bool m_searching = false;
};

} // namespace velorune
