#pragma once

#include "core/widgets/view_model.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace velorune {

// The about page: the release check and the diagnostics export, each
// disabling only its own row while it runs; opening the page marks the about
// page as viewed. Outcomes reach the page as one message each, or as the
// update dialog for a newer release.
class AboutPageModel : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool checking READ checking NOTIFY changed)
    Q_PROPERTY(bool exporting READ exporting NOTIFY changed)
    Q_PROPERTY(QString version READ version CONSTANT)
    // The release page row shows only when a release page is configured.
    Q_PROPERTY(QString releasePageUrl READ releasePageUrl NOTIFY changed)
    // A build without a release address has no update check: its row says so.
    Q_PROPERTY(bool updateCheckAvailable READ updateCheckAvailable NOTIFY changed)

public:
    explicit AboutPageModel(QObject* parent = nullptr);
    ~AboutPageModel() override;

    bool checking() const { return m_checking; }
    bool exporting() const { return m_exporting; }
    QString version() const;
    QString releasePageUrl() const { return m_releasePage.toString(); }
    bool updateCheckAvailable() const { return m_updateCheckAvailable; }

    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void exportDiagnostics();
    // Opens the page of the release the update dialog named.
    Q_INVOKABLE void openUpdatePage();
    Q_INVOKABLE void openReleasePage();
    // The update dialog has closed: the check row is usable again.
    Q_INVOKABLE void updateDialogClosed();

Q_SIGNALS:
    void changed();
    void messageRequested(const QString& text);
    void updateAvailable(const QString& version);

protected:
    void onAttached() override;

private:
    QCoro::Task<void> checkTask();
    QCoro::Task<void> exportTask();
    void openUri(const QUrl& url);

    bool m_checking = false;
    bool m_exporting = false;
    bool m_updateCheckAvailable = false;
    QUrl m_releasePage;
    QUrl m_updatePage;
};

} // namespace velorune
