#pragma once

#include "core/state/provider_subscription.h"
#include "core/widgets/list_model.h"
#include "core/widgets/view_model.h"
#include "features/offline/domain/offline_download_task.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velorune {

// Bytes in units of 1024 written B, KB, MB and GB, one decimal from KB on.
QString formatOfflineBytes(qint64 bytes);
// Whole minutes (not capped at 59), a colon, two-digit seconds.
QString formatOfflineDuration(qint64 seconds);

class AppLocalizations;
// What a failed download's message means, in the current language: the
// quota with its figures formatted, a refusal of the server with its status,
// a lost connection, a checksum, ...; the message itself never shows.
QString offlineDownloadFailureText(const QString& message, const AppLocalizations& l10n);
QString offlineDownloadFailureText(const QString& message);

// The downloads page: the quota and its use, the download directory with
// its choice and transfer, and the track ids of every task, one row each
// (role trackId). Rows are inserted and removed as the set of tasks
// changes; progress never touches them.
class OfflineDownloadsPageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    // "loading", "error" or "data".
    Q_PROPERTY(QString phase READ phase NOTIFY overviewChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY overviewChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY overviewChanged)
    Q_PROPERTY(QString usageText READ usageText NOTIFY overviewChanged)
    Q_PROPERTY(double usedFraction READ usedFraction NOTIFY overviewChanged)
    Q_PROPERTY(double quotaBytes READ quotaBytes NOTIFY overviewChanged)
    Q_PROPERTY(QString directoryText READ directoryText NOTIFY overviewChanged)
    // Offered on every platform while earlier downloads wait in the folder
    // used before the last change (and always for a storage-access tree).
    Q_PROPERTY(bool transferShown READ transferShown NOTIFY overviewChanged)
    // The chosen folder cannot be reached (a removed drive): said, not hidden.
    Q_PROPERTY(QString directoryNotice READ directoryNotice NOTIFY overviewChanged)
    Q_PROPERTY(bool transferring READ transferring NOTIFY transferChanged)
    Q_PROPERTY(QString transferLabel READ transferLabel NOTIFY transferChanged)
    Q_PROPERTY(velorune::ListModelBase* tasks READ tasks CONSTANT)

public:
    static constexpr qint64 kSliderMinimum = 268435456;    // 256 MiB
    static constexpr qint64 kSliderMaximum = 21474836480LL; // 20 GiB

    explicit OfflineDownloadsPageModel(QObject* parent = nullptr);
    ~OfflineDownloadsPageModel() override;

    QString phase() const { return m_phase; }
    QString errorText() const { return m_errorText; }
    bool ready() const { return m_ready; }
    QString usageText() const;
    double usedFraction() const;
    double quotaBytes() const { return double(m_quotaBytes); }
    QString directoryText() const;
    bool transferShown() const;
    QString directoryNotice() const;
    bool transferring() const { return m_transferring; }
    QString transferLabel() const;
    ListModelBase* tasks() { return &m_tasks; }
    const QList<QString>& trackIds() const { return m_tasks.rows(); }

    // The slider's value, taken to the nearest whole byte.
    Q_INVOKABLE void setQuota(double bytes);
    Q_INVOKABLE QString formatBytes(double bytes) const;
    Q_INVOKABLE void chooseDirectory();
    Q_INVOKABLE void transfer();

Q_SIGNALS:
    void overviewChanged();
    void transferChanged();
    // A transient message for the page (also shown through the app's bar).
    void message(const QString& text);

protected:
    void onAttached() override;

private:
    void showTrackIds(const QStringList& ids);
    void say(const QString& text);
    QCoro::Task<void> runChoice();
    QCoro::Task<void> runTransfer();

    QString m_phase = QStringLiteral("loading");
    QString m_errorText;
    bool m_ready = false;
    qint64 m_quotaBytes = 0;
    qint64 m_usedBytes = 0;
    QString m_directoryPath;
    bool m_hasMigrationSource = false;
    std::optional<QString> m_unavailableChoice;
    bool m_transferring = false;
    std::optional<std::pair<int, int>> m_progress;
    ListModel<QString> m_tasks;
};

// One task card: follows its own task only. Without a task (deleted) it
// shows nothing.
class OfflineDownloadTaskModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString trackId READ trackId WRITE setTrackId NOTIFY taskChanged)
    Q_PROPERTY(bool exists READ exists NOTIFY taskChanged)
    Q_PROPERTY(QString title READ title NOTIFY taskChanged)
    Q_PROPERTY(QString details READ details NOTIFY taskChanged)
    Q_PROPERTY(bool hasArtwork READ hasArtwork NOTIFY taskChanged)
    // -1 while the total is not known.
    Q_PROPERTY(double progress READ progress NOTIFY taskChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY taskChanged)
    // "pause", "resume" or "".
    Q_PROPERTY(QString action READ action NOTIFY taskChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY taskChanged)
    Q_PROPERTY(bool completed READ completed NOTIFY taskChanged)
    Q_PROPERTY(QString serverBaseUrl READ serverBaseUrl NOTIFY serverBaseUrlChanged)

public:
    explicit OfflineDownloadTaskModel(QObject* parent = nullptr);
    ~OfflineDownloadTaskModel() override;

    QString trackId() const { return m_trackId; }
    void setTrackId(const QString& id);
    bool exists() const { return m_task.has_value(); }
    QString title() const;
    QString details() const;
    bool hasArtwork() const;
    double progress() const;
    QString statusText() const;
    QString action() const;
    QString errorMessage() const;
    bool completed() const { return m_task && m_task->status() == OfflineDownloadStatus::completed; }
    QString serverBaseUrl() const { return m_serverBaseUrl; }

    Q_INVOKABLE void pause();
    Q_INVOKABLE void resume();
    Q_INVOKABLE void remove();
    // A completed task plays its stored track; other states do nothing.
    Q_INVOKABLE void play();

Q_SIGNALS:
    void taskChanged();
    void serverBaseUrlChanged();

protected:
    void onAttached() override;

private:
    void follow();
    void run(const QString& operation);

    QString m_trackId;
    std::optional<OfflineDownloadTask> m_task;
    QString m_serverBaseUrl;
    ProviderSubscription m_subscription;
};

} // namespace velorune
