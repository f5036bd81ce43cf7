/*
 * Runs the two slow jobs of the about page, asking for the latest release and exporting
 * diagnostics, and opens web pages for it. onAttached copies the release settings into members,
 * which the getters and later button presses then use. Each job has its own busy flag, so the two
 * may overlap while neither runs twice at once. A check that finds a newer release keeps its page
 * in m_updatePage for openUpdatePage and stays marked as running until updateDialogClosed is
 * called.
 */
#include "features/settings/presentation/about_page_model.h"

#include "core/async/detached.h"
#include "core/diagnostics/diagnostics_platform.h"
#include "core/platform/url_launcher.h"
#include "core/state/state.h"
#include "features/settings/application/about_page_viewed.h"
#include "features/settings/data/diagnostics_export.h"
#include "features/settings/data/release_check.h"
#include "core/util/text_parse.h"
#include "l10n/app_localizations.h"

namespace velorune {

AboutPageModel::AboutPageModel(QObject* parent)
    : ViewModel(parent)
{
}

AboutPageModel::~AboutPageModel() = default;

QString AboutPageModel::version() const
{
    return QString::fromLatin1(kVeloruneVersion);
}

// The settings are read here because ref() needs an attached model. Until then the update check
// counts as unavailable and the release page is an invalid URL.
void AboutPageModel::onAttached()
{
    const ReleaseCheckSettings settings = ref().read(releaseCheckSettingsProvider);
    m_releasePage = settings.pageUrl;
    m_updateCheckAvailable = !isBlank(settings.apiUrl);
    Q_EMIT changed();
    runDetached(ref().read(aboutPageViewedProvider.notifier())->markViewed(), QStringLiteral("about page viewed"));
}

// QCoro tasks start running at once, so checkTask has set m_checking before this returns and a
// second press is ignored.
void AboutPageModel::checkForUpdates()
{
    if (isAttached() && !m_checking && m_updateCheckAvailable)
        runDetached(checkTask(), QStringLiteral("release check"));
}

QCoro::Task<void> AboutPageModel::checkTask()
{
    // Taken before the first suspension: the page may be gone when the answer arrives, and after
    // co_await no member may be touched until the token has been checked.
    const LivenessToken alive = liveness();
    m_checking = true;
    Q_EMIT changed();
    bool dialogShown = false;
    try {
        auto checking = checkLatestVeloruneRelease(ref().read(releaseCheckSettingsProvider));
        const VeloruneRelease release = co_await checking;
        if (!alive)
            co_return;
        // With this build at 0.2.8, a release 0.2.9 leads to the dialog, while 0.2.8 only gives
        // the "latest" message.
        if (release.isNewerThanCurrent()) {
            // Stored before the signal, since a handler may call openUpdatePage straight away.
            m_updatePage = release.pageUrl;
            dialogShown = true;
            Q_EMIT updateAvailable(release.version);
        } else {
            Q_EMIT messageRequested(AppLocalizations::of().text(u"about.latest"));
        }
    } catch (...) {
        if (!alive)
            co_return;
        // Every failure reads the same; nothing more is shown or logged.
        Q_EMIT messageRequested(AppLocalizations::of().text(u"about.checkFailed"));
    }
    // The row stays disabled while the update dialog is open.
    if (!dialogShown) {
        m_checking = false;
        Q_EMIT changed();
    }
}

void AboutPageModel::updateDialogClosed()
{
    if (!m_checking)
        return;
    m_checking = false;
    Q_EMIT changed();
}

// m_updatePage stays invalid until a check has found a newer release, so an earlier call does
// nothing.
void AboutPageModel::openUpdatePage()
{
    if (isAttached() && m_updatePage.isValid())
        openUri(m_updatePage);
}

void AboutPageModel::openReleasePage()
{
    if (isAttached() && m_releasePage.isValid())
        openUri(m_releasePage);
}

// Callers check isAttached first, because this reads the launcher through ref(). A missing
// launcher and a refused URL give the same message.
void AboutPageModel::openUri(const QUrl& url)
{
    const std::shared_ptr<UrlLauncher> launcher = ref().read(urlLauncherProvider);
    if (!launcher || !launcher->openUrl(url))
        Q_EMIT messageRequested(AppLocalizations::of().text(u"about.openLinkFailed"));
}

void AboutPageModel::exportDiagnostics()
{
    if (isAttached() && !m_exporting)
        runDetached(exportTask(), QStringLiteral("diagnostics export"));
}

QCoro::Task<void> AboutPageModel::exportTask()
{
    const LivenessToken alive = liveness();
    m_exporting = true;
    Q_EMIT changed();
    try {
        const std::shared_ptr<DiagnosticsPlatform> platform = ref().read(diagnosticsPlatformProvider);
        // Thrown inside the try block, so a device without the export ends in the same message as
        // an export that failed.
        if (!platform)
            throw MissingPluginException(QStringLiteral("exportRecentLogV2"), DiagnosticsPlatform::kChannelName);
        auto exporting = platform->exportRecentLog();
        const DiagnosticExportResult result = co_await exporting;
        if (!alive)
            co_return;
        // The user is told where the file went: the host chose the place.
        Q_EMIT messageRequested(AppLocalizations::of()
                                    .text(result.applicationDiagnosticsIncluded ? u"about.exportVerified"
                                                                                : u"about.exportUnverified")
                                    .arg(result.path));
    } catch (...) {
        if (!alive)
            co_return;
        Q_EMIT messageRequested(QStringLiteral("This device could not export diagnostic logs."));
    }
    // Reached after success and failure alike, which makes the export row usable again in both
    // cases.
    m_exporting = false;
    Q_EMIT changed();
}

} // namespace velorune
