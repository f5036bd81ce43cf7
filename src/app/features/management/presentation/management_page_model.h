#pragma once

#include "core/state/async_value.h"
#include "core/widgets/list_model.h"
#include "core/widgets/view_model.h"
#include "features/management/domain/library_admin_records.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <optional>

namespace velorune {

class LibraryDirectoryPickerModel;

// A library as the catalog card and the status card list it.
struct ManagementLibraryRow {
    QString id;
    QString name;
    QString subtitle;
    QStringList directoryPaths;
    QVariantList directoryIds;
    bool expanded = false;

    friend bool operator==(const ManagementLibraryRow&, const ManagementLibraryRow&) = default;
};

// The administrator's library management: the setup guide, the catalog of
// libraries (create, rename, delete, add and remove directories through the
// directory picker), the scanner status, automatic updates and the scans.
// Everything is one state: `changed` tells of any change. Roles of
// `libraries` and `statusLibraries`: libraryId, name, subtitle,
// directoryPaths, directoryIds, expanded. Both lists change in place (a
// library by its id, a status library by its name) and keep what is
// expanded: a reload never takes a row from under an open question.
class ManagementPageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    // "loading", "error" or "value"
    Q_PROPERTY(QString statusPhase READ statusPhase NOTIFY changed)
    Q_PROPERTY(bool statusLoading READ statusLoading NOTIFY changed)
    Q_PROPERTY(QString statusErrorText READ statusErrorText NOTIFY changed)
    Q_PROPERTY(bool serverScanning READ serverScanning NOTIFY changed)
    Q_PROPERTY(int statusLibraryCount READ statusLibraryCount NOTIFY changed)
    Q_PROPERTY(QString statusTrackCount READ statusTrackCount NOTIFY changed)
    Q_PROPERTY(QString musicDirectory READ musicDirectory NOTIFY changed)
    Q_PROPERTY(QString lastScanText READ lastScanText NOTIFY changed)
    Q_PROPERTY(QString lastScanErrorText READ lastScanErrorText NOTIFY changed)
    Q_PROPERTY(velorune::ListModelBase* statusLibraries READ statusLibraries CONSTANT)

    Q_PROPERTY(QString watchPhase READ watchPhase NOTIFY changed)
    Q_PROPERTY(QString watchErrorText READ watchErrorText NOTIFY changed)
    Q_PROPERTY(bool watchEnabled READ watchEnabled NOTIFY changed)
    Q_PROPERTY(bool watcherActive READ watcherActive NOTIFY changed)
    Q_PROPERTY(QString watchLastErrorText READ watchLastErrorText NOTIFY changed)
    Q_PROPERTY(bool updatingWatch READ updatingWatch NOTIFY changed)
    Q_PROPERTY(QString watchChangeErrorText READ watchChangeErrorText NOTIFY changed)

    // "full", "incremental" or empty: the scan this page waits for.
    Q_PROPERTY(QString runningScan READ runningScan NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString scanErrorText READ scanErrorText NOTIFY changed)
    Q_PROPERTY(bool hasLastScanResult READ hasLastScanResult NOTIFY changed)
    Q_PROPERTY(QString lastResultTotal READ lastResultTotal NOTIFY changed)
    // Empty when the answer counted tracks without listing them.
    Q_PROPERTY(QString lastResultReturned READ lastResultReturned NOTIFY changed)
    Q_PROPERTY(QString lastResultCompletedAt READ lastResultCompletedAt NOTIFY changed)

    Q_PROPERTY(bool showSetupGuide READ showSetupGuide NOTIFY changed)
    // Steps 1 to 4 of the guide, done or not.
    Q_PROPERTY(QVariantList setupStepsDone READ setupStepsDone NOTIFY changed)

    // "loading", "error", "empty" or "value"
    Q_PROPERTY(QString librariesPhase READ librariesPhase NOTIFY changed)
    Q_PROPERTY(QString librariesErrorText READ librariesErrorText NOTIFY changed)
    Q_PROPERTY(velorune::ListModelBase* libraries READ libraries CONSTANT)
    Q_PROPERTY(QString catalogErrorText READ catalogErrorText NOTIFY changed)
    Q_PROPERTY(bool creating READ creating NOTIFY changed)
    // The open directory picker, or null.
    Q_PROPERTY(velorune::LibraryDirectoryPickerModel* picker READ picker NOTIFY pickerChanged)

public:
    explicit ManagementPageModel(QObject* parent = nullptr);
    ~ManagementPageModel() override;

    QString statusPhase() const;
    bool statusLoading() const { return m_status.isLoading(); }
    QString statusErrorText() const;
    bool serverScanning() const;
    int statusLibraryCount() const;
    QString statusTrackCount() const;
    QString musicDirectory() const;
    QString lastScanText() const;
    QString lastScanErrorText() const;
    ListModelBase* statusLibraries() { return &m_statusLibraries; }

    QString watchPhase() const;
    QString watchErrorText() const;
    bool watchEnabled() const;
    bool watcherActive() const;
    QString watchLastErrorText() const;
    bool updatingWatch() const { return m_updatingWatch; }
    QString watchChangeErrorText() const;

    QString runningScan() const { return m_runningScan; }
    bool busy() const { return !m_runningScan.isEmpty() || serverScanning(); }
    QString scanErrorText() const;
    bool hasLastScanResult() const { return m_lastScan.has_value(); }
    QString lastResultTotal() const;
    QString lastResultReturned() const;
    QString lastResultCompletedAt() const;

    bool showSetupGuide() const;
    QVariantList setupStepsDone() const;

    QString librariesPhase() const;
    QString librariesErrorText() const;
    ListModelBase* libraries() { return &m_libraries; }
    QString catalogErrorText() const;
    bool creating() const { return m_creating; }
    LibraryDirectoryPickerModel* picker() const { return m_picker; }

    // The page's actions; each ends without touching a page that has gone.
    Q_INVOKABLE void refreshStatus();
    Q_INVOKABLE void scan(const QString& mode);
    Q_INVOKABLE void setWatchEnabled(bool enabled);
    Q_INVOKABLE void createLibrary(const QString& name);
    Q_INVOKABLE void renameLibrary(const QString& libraryId, const QString& name);
    Q_INVOKABLE void deleteLibrary(const QString& libraryId);
    Q_INVOKABLE void removeDirectory(const QString& libraryId, qint64 directoryId);
    Q_INVOKABLE void browse(const QString& libraryId);
    Q_INVOKABLE void setLibraryExpanded(const QString& libraryId, bool expanded);
    Q_INVOKABLE void setStatusLibraryExpanded(const QString& name, bool expanded);
    // The picker closed (whatever it did): the lists and the status read again.
    Q_INVOKABLE void closePicker();

    QCoro::Task<void> refreshStatusTask();
    QCoro::Task<void> scanTask(QString mode);
    QCoro::Task<void> changeWatchTask(bool enabled);
    QCoro::Task<void> createTask(QString name);
    QCoro::Task<void> renameTask(QString libraryId, QString name);
    QCoro::Task<void> deleteTask(QString libraryId);
    QCoro::Task<void> removeDirectoryTask(QString libraryId, qint64 directoryId);
    QCoro::Task<void> browseTask(QString libraryId);

Q_SIGNALS:
    void changed();
    void pickerChanged();
    // A transient message at the bottom of the window.
    void messageRequested(const QString& text);
    // After a create: the name field empties.
    void libraryCreated();

protected:
    void onAttached() override;

private:
    void showLibraries();
    void setCatalogError(std::exception_ptr failure, const QString& text = {});
    void invalidateCatalog(bool withStatus);

    AsyncValue<LibraryStatus> m_status;
    AsyncValue<LibraryWatchStatus> m_watch;
    AsyncValue<QList<LibrarySummary>> m_adminLibraries;
    QString m_runningScan;
    bool m_updatingWatch = false;
    std::exception_ptr m_scanError;
    std::exception_ptr m_watchError;
    std::optional<LibraryScanResult> m_lastScan;
    std::exception_ptr m_catalogError;
    QString m_catalogErrorText;
    bool m_creating = false;
    QPointer<LibraryDirectoryPickerModel> m_picker;
    ListModel<ManagementLibraryRow> m_libraries;
    ListModel<ManagementLibraryRow> m_statusLibraries;
    QSet<QString> m_expandedLibraries;
    QSet<QString> m_expandedStatusLibraries;
};

} // namespace velorune
