/*
 * Feeds the library management page from three watched providers: the server's status, its folder
 * watching and the administrator's libraries. Their latest values are kept as members, from which
 * the getters compute texts and flags on demand and the two row models are rebuilt. An action
 * starts a detached coroutine that calls the API and then invalidates the providers it affects, so
 * new data arrives through the watch callbacks and not from the action itself. After a wait the
 * coroutines check that the page is still alive before using its members. Failures are kept by
 * area: scan, watch and catalog.
 */
#include "features/management/presentation/management_page_model.h"

#include "core/async/await_all.h"
#include "core/async/detached.h"
#include "core/state/state.h"
#include "features/management/application/library_admin_providers.h"
#include "features/management/data/library_management_api.h"
#include "features/management/presentation/library_admin_texts.h"
#include "features/management/presentation/library_directory_picker_model.h"
#include "features/tracks/application/paginated_tracks_controller.h"
#include "features/tracks/application/track_providers.h"
#include "l10n/app_localizations_qml.h"

namespace velorune {
namespace {

// The error is tested first, so a state holding both an error and a value reads as "error".
// "loading" remains for a state with neither.
template<class T>
QString phaseOf(const AsyncValue<T>& value)
{
    if (value.hasError())
        return QStringLiteral("error");
    return value.hasValue() ? QStringLiteral("value") : QStringLiteral("loading");
}

// 120 tracks in 3 directories read "120 首 · 3 个目录".
QString librarySubtitle(qint64 tracks, qsizetype directories)
{
    return QString::number(tracks) + QStringLiteral(" 首 · ") + QString::number(directories) + QStringLiteral(" 个目录");
}

// The two lists run in parallel: the id at index i belongs to the path at index i, which is how a
// directory shown by its path can be removed by its id. The caller sets the expanded flag.
ManagementLibraryRow rowOf(const QString& id, const QString& name, qint64 tracks,
                           const QList<LibraryDirectory>& directories)
{
    ManagementLibraryRow row{id, name, librarySubtitle(tracks, directories.size()), {}, {}};
    for (const LibraryDirectory& directory : directories) {
        row.directoryPaths.append(directory.path);
        row.directoryIds.append(directory.id);
    }
    return row;
}

// Waits until the provider has loaded again; its failure is the page's to show.
template<class P>
QCoro::Task<void> settled(ProviderContainer& container, const P& provider)
{
    // Swallowing the exception keeps a failed reload from being taken for a failure of the action
    // that waits here. The watched value carries the error to the page.
    try {
        auto loading = container.read(provider.future());
        co_await loading;
    } catch (...) {
    }
}

} // namespace

ManagementPageModel::ManagementPageModel(QObject* parent)
    : ViewModel(parent)
    , m_libraries({{"libraryId", [](const ManagementLibraryRow& r) { return QVariant(r.id); }},
                   {"name", [](const ManagementLibraryRow& r) { return QVariant(r.name); }},
                   {"subtitle", [](const ManagementLibraryRow& r) { return QVariant(r.subtitle); }},
                   {"directoryPaths", [](const ManagementLibraryRow& r) { return QVariant(r.directoryPaths); }},
                   {"directoryIds", [](const ManagementLibraryRow& r) { return QVariant(r.directoryIds); }},
                   {"expanded", [](const ManagementLibraryRow& r) { return QVariant(r.expanded); }}},
                  this)
    , m_statusLibraries({{"libraryId", [](const ManagementLibraryRow& r) { return QVariant(r.id); }},
                         {"name", [](const ManagementLibraryRow& r) { return QVariant(r.name); }},
                         {"subtitle", [](const ManagementLibraryRow& r) { return QVariant(r.subtitle); }},
                         {"directoryPaths", [](const ManagementLibraryRow& r) { return QVariant(r.directoryPaths); }},
                         {"directoryIds", [](const ManagementLibraryRow& r) { return QVariant(r.directoryIds); }},
                         {"expanded", [](const ManagementLibraryRow& r) { return QVariant(r.expanded); }}},
                        this)
{
    // The localized texts are built when they are read, so after a change of language it is enough
    // to have the properties read again.
    connect(AppLocalizationsQml::instance(), &AppLocalizationsQml::languageChanged, this,
            &ManagementPageModel::changed);
}

ManagementPageModel::~ManagementPageModel()
{
    // As a child object the picker would otherwise be deleted by the QObject base, after this
    // class's own members are gone.
    delete m_picker.data();
}

// Each watch returns the present value and registers a callback for later ones. The rows are first
// built after all three are stored, as they draw on both the status and the administrator's
// libraries. The watch status has no part in the rows, so its callback leaves them alone.
void ManagementPageModel::onAttached()
{
    m_status = ref().watch(libraryStatusProvider, [this](const AsyncValue<LibraryStatus>& next) {
        m_status = next;
        showLibraries();
        Q_EMIT changed();
    });
    m_watch = ref().watch(libraryWatchStatusProvider, [this](const AsyncValue<LibraryWatchStatus>& next) {
        m_watch = next;
        Q_EMIT changed();
    });
    m_adminLibraries = ref().watch(adminLibrariesProvider, [this](const AsyncValue<QList<LibrarySummary>>& next) {
        m_adminLibraries = next;
        showLibraries();
        Q_EMIT changed();
    });
    showLibraries();
    Q_EMIT changed();
}

// Rebuilds both lists from the stored values; a provider without a value yields an empty list.
// Which libraries are expanded is kept in sets outside the rows, so it survives a reload.
void ManagementPageModel::showLibraries()
{
    QList<ManagementLibraryRow> rows;
    if (const QList<LibrarySummary>* libraries = m_adminLibraries.value()) {
        for (const LibrarySummary& library : *libraries) {
            rows.append(rowOf(library.id, library.name, library.trackCount, library.directories));
            rows.last().expanded = m_expandedLibraries.contains(library.id);
        }
    }
    m_libraries.update(std::move(rows), [](const ManagementLibraryRow& a, const ManagementLibraryRow& b) {
        return a.id == b.id;
    });
    QList<ManagementLibraryRow> statusRows;
    if (const LibraryStatus* status = m_status.value()) {
        for (const LibraryStatusLibrary& library : status->libraries) {
            // The libraries in the status are given no id here, so these rows are matched, and
            // remembered as expanded, by name.
            statusRows.append(rowOf({}, library.name, library.trackCount, library.directories));
            statusRows.last().expanded = m_expandedStatusLibraries.contains(library.name);
        }
    }
    m_statusLibraries.update(std::move(statusRows), [](const ManagementLibraryRow& a, const ManagementLibraryRow& b) {
        return a.name == b.name;
    });
}

// Rebuilds the rows without emitting changed(), since only a role of a row differs.
void ManagementPageModel::setLibraryExpanded(const QString& libraryId, bool expanded)
{
    if (expanded)
        m_expandedLibraries.insert(libraryId);
    else
        m_expandedLibraries.remove(libraryId);
    showLibraries();
}

void ManagementPageModel::setStatusLibraryExpanded(const QString& name, bool expanded)
{
    if (expanded)
        m_expandedStatusLibraries.insert(name);
    else
        m_expandedStatusLibraries.remove(name);
    showLibraries();
}

QString ManagementPageModel::statusPhase() const
{
    return phaseOf(m_status);
}

QString ManagementPageModel::statusErrorText() const
{
    return m_status.hasError() ? libraryStatusFailureText(m_status.error()) : QString();
}

bool ManagementPageModel::serverScanning() const
{
    return m_status.value() && m_status.value()->scanning;
}

int ManagementPageModel::statusLibraryCount() const
{
    return m_status.value() ? int(m_status.value()->libraries.size()) : 0;
}

QString ManagementPageModel::statusTrackCount() const
{
    return m_status.value() ? QString::number(m_status.value()->trackCount) : QString();
}

QString ManagementPageModel::musicDirectory() const
{
    return m_status.value() ? m_status.value()->directory : QString();
}

// A status that has not loaded and a server without a completed scan give the same text.
QString ManagementPageModel::lastScanText() const
{
    const LibraryStatus* status = m_status.value();
    if (!status || !status->lastScannedAt)
        return AppLocalizations::of().text(u"management.noCompletedScan");
    return formatLibraryDateTime(*status->lastScannedAt);
}

// The error the server itself reports in its status, as opposed to scanErrorText(), which tells of
// a scan request made from this page.
QString ManagementPageModel::lastScanErrorText() const
{
    return m_status.value() ? m_status.value()->lastError.value_or(QString()) : QString();
}

QString ManagementPageModel::watchPhase() const
{
    return phaseOf(m_watch);
}

QString ManagementPageModel::watchErrorText() const
{
    return m_watch.hasError() ? libraryWatchFailureText(m_watch.error()) : QString();
}

bool ManagementPageModel::watchEnabled() const
{
    return m_watch.value() && m_watch.value()->enabled;
}

bool ManagementPageModel::watcherActive() const
{
    return m_watch.value() && m_watch.value()->active;
}

QString ManagementPageModel::watchLastErrorText() const
{
    return m_watch.value() ? m_watch.value()->lastError.value_or(QString()) : QString();
}

// The failure of the last attempt to switch watching. It is separate from watchErrorText(), for a
// status that could not be read, and from watchLastErrorText(), which the server reports within a
// status it did deliver.
QString ManagementPageModel::watchChangeErrorText() const
{
    return m_watchError ? libraryWatchFailureText(m_watchError) : QString();
}

QString ManagementPageModel::scanErrorText() const
{
    return m_scanError ? libraryScanFailureText(m_scanError) : QString();
}

QString ManagementPageModel::lastResultTotal() const
{
    return m_lastScan ? QString::number(m_lastScan->total) : QString();
}

// A total of 500 with no tracks listed gives an empty text, while a total of 0 with none listed
// gives "0".
QString ManagementPageModel::lastResultReturned() const
{
    // A server that counts the tracks without listing them: "0 returned"
    // beside the total would read as a contradiction, so the row goes.
    if (!m_lastScan || (m_lastScan->tracks.isEmpty() && m_lastScan->total > 0))
        return {};
    return QString::number(m_lastScan->tracks.size());
}

QString ManagementPageModel::lastResultCompletedAt() const
{
    return m_lastScan ? formatLibraryDateTime(m_lastScan->scannedAt) : QString();
}

// Shown only when both the libraries and the status are known, so it does not flash up during
// loading. Any track hides it, and so does one library with a directory: two libraries without
// directories and 0 tracks show it, but giving one of them a directory hides it even before a
// scan.
bool ManagementPageModel::showSetupGuide() const
{
    const QList<LibrarySummary>* libraries = m_adminLibraries.value();
    const LibraryStatus* status = m_status.value();
    if (!libraries || !status || status->trackCount > 0)
        return false;
    const bool someDirectory = std::any_of(libraries->begin(), libraries->end(),
                                           [](const LibrarySummary& l) { return !l.directories.isEmpty(); });
    return !(someDirectory && !libraries->isEmpty());
}

// The flags stand in the order of the steps: music directory set, library created, directory
// assigned, tracks found. Data that has not loaded counts as not done.
QVariantList ManagementPageModel::setupStepsDone() const
{
    const QList<LibrarySummary>* libraries = m_adminLibraries.value();
    const LibraryStatus* status = m_status.value();
    const bool directory = status && !status->directory.isEmpty();
    const bool created = libraries && !libraries->isEmpty();
    const bool assigned = libraries && std::any_of(libraries->begin(), libraries->end(), [](const LibrarySummary& l) {
                              return !l.directories.isEmpty();
                          });
    const bool scanned = status && status->trackCount > 0;
    return {directory, created, assigned, scanned};
}

QString ManagementPageModel::librariesPhase() const
{
    const QString phase = phaseOf(m_adminLibraries);
    // Asking for the "value" phase first makes it certain that there is a list to look into, and
    // lets an error outweigh an empty list.
    if (phase == QLatin1String("value") && m_adminLibraries.value()->isEmpty())
        return QStringLiteral("empty");
    return phase;
}

QString ManagementPageModel::librariesErrorText() const
{
    return m_adminLibraries.hasError() ? libraryAdminErrorText(m_adminLibraries.error()) : QString();
}

// A ready-made text goes before the one derived from an exception.
QString ManagementPageModel::catalogErrorText() const
{
    if (!m_catalogErrorText.isEmpty())
        return m_catalogErrorText;
    return m_catalogError ? libraryAdminErrorText(m_catalogError) : QString();
}

// Replaces both the exception and the text, so that an earlier text cannot hide a newer failure.
// The message goes out after both are stored, because it is read back through catalogErrorText().
void ManagementPageModel::setCatalogError(std::exception_ptr failure, const QString& text)
{
    m_catalogError = std::move(failure);
    m_catalogErrorText = text;
    Q_EMIT changed();
    Q_EMIT messageRequested(catalogErrorText());
}

// Removing a directory and closing the picker ask for the status and the paged tracks too;
// creating, renaming and deleting a library reload just the library lists.
void ManagementPageModel::invalidateCatalog(bool withStatus)
{
    ref().invalidate(adminLibrariesProvider);
    ref().invalidate(librariesProvider);
    if (withStatus) {
        ref().invalidate(libraryStatusProvider);
        ref().invalidate(paginatedTracksProvider);
    }
}

void ManagementPageModel::refreshStatus()
{
    runDetached(refreshStatusTask(), QStringLiteral("library status refresh"));
}

QCoro::Task<void> ManagementPageModel::refreshStatusTask()
{
    ref().invalidate(libraryStatusProvider);
    ref().invalidate(libraryWatchStatusProvider);
    ProviderContainer& c = container();
    // Both reloads are started before either is awaited, so they run side by side. Nothing of the
    // page is used after the waits, hence no liveness check.
    auto status = settled(c, libraryStatusProvider);
    auto watch = settled(c, libraryWatchStatusProvider);
    co_await status;
    co_await watch;
}

void ManagementPageModel::scan(const QString& mode)
{
    runDetached(scanTask(mode), QStringLiteral("library scan"));
}

// The mode is taken by value, because the caller's string may be gone by the time the coroutine
// resumes.
QCoro::Task<void> ManagementPageModel::scanTask(QString mode)
{
    if (busy())
        co_return;
    // Taken before the first wait and tested after each one: once the page is gone, not even the
    // running flag may be reset.
    const LivenessToken alive = liveness();
    // Any mode other than "incremental" runs a full scan.
    m_runningScan = mode == QLatin1String("incremental") ? QStringLiteral("incremental") : QStringLiteral("full");
    m_scanError = nullptr;
    Q_EMIT changed();
    ProviderContainer& c = container();
    const std::shared_ptr<LibraryManagementApi> api = ref().read(libraryManagementApiProvider);
    try {
        auto scanning = m_runningScan == QLatin1String("full") ? api->scanFullLibrary() : api->scanIncrementalLibrary();
        const LibraryScanResult result = co_await scanning;
        if (!alive)
            co_return;
        // Stored before the reloads, so the result shows while the tracks and the status are still
        // being read.
        m_lastScan = result;
        ref().invalidate(tracksProvider);
        ref().invalidate(paginatedTracksProvider);
        ref().invalidate(libraryStatusProvider);
        Q_EMIT changed();
        // The scan counts as running until both reloads have settled, and the completion message
        // waits for them too. A reload that fails does not reach the catch below, so it does not
        // turn a finished scan into a failed one.
        auto tracks = settled(c, tracksProvider);
        co_await tracks;
        if (!alive)
            co_return;
        auto status = settled(c, libraryStatusProvider);
        co_await status;
        if (!alive)
            co_return;
        Q_EMIT messageRequested(AppLocalizations::of().text(u"management.scanCompleted").arg(result.total));
    } catch (...) {
        if (!alive)
            co_return;
        m_scanError = std::current_exception();
        // The status is read again after a failure as well, since the server may have recorded
        // something about the attempt.
        ref().invalidate(libraryStatusProvider);
    }
    m_runningScan.clear();
    Q_EMIT changed();
}

void ManagementPageModel::setWatchEnabled(bool enabled)
{
    runDetached(changeWatchTask(enabled), QStringLiteral("library watch change"));
}

// The new setting is not assumed but read back from the server. A second change is ignored while
// one is under way.
QCoro::Task<void> ManagementPageModel::changeWatchTask(bool enabled)
{
    if (m_updatingWatch)
        co_return;
    const LivenessToken alive = liveness();
    m_updatingWatch = true;
    m_watchError = nullptr;
    Q_EMIT changed();
    ProviderContainer& c = container();
    const std::shared_ptr<LibraryManagementApi> api = ref().read(libraryManagementApiProvider);
    try {
        auto updating = api->updateWatchEnabled(enabled);
        co_await updating;
        if (!alive)
            co_return;
        ref().invalidate(libraryWatchStatusProvider);
        // Awaited directly and not through settled(), so a failure to read the setting back is
        // also shown as a failed change.
        auto reloading = c.read(libraryWatchStatusProvider.future());
        co_await reloading;
    } catch (...) {
        if (!alive)
            co_return;
        m_watchError = std::current_exception();
    }
    // The success path arrives here straight from its second wait, so it needs its own check.
    if (!alive)
        co_return;
    m_updatingWatch = false;
    Q_EMIT changed();
}

void ManagementPageModel::createLibrary(const QString& name)
{
    runDetached(createTask(name), QStringLiteral("library create"));
}

// A name of blanks alone is ignored, as is a second request while one is running, which keeps a
// repeated click from creating two libraries.
QCoro::Task<void> ManagementPageModel::createTask(QString name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || m_creating)
        co_return;
    const LivenessToken alive = liveness();
    m_creating = true;
    m_catalogError = nullptr;
    m_catalogErrorText.clear();
    Q_EMIT changed();
    const std::shared_ptr<LibraryManagementApi> api = ref().read(libraryManagementApiProvider);
    try {
        auto creating = api->createLibrary(trimmed);
        co_await creating;
        if (!alive)
            co_return;
        // Emitted as soon as the server has accepted the library, before the lists are asked to
        // reload.
        Q_EMIT libraryCreated();
        invalidateCatalog(false);
    } catch (...) {
        if (!alive)
            co_return;
        setCatalogError(std::current_exception());
    }
    // setCatalogError() has already emitted changed() with the flag still set, so a further signal
    // must follow once it is cleared.
    m_creating = false;
    Q_EMIT changed();
}

void ManagementPageModel::renameLibrary(const QString& libraryId, const QString& name)
{
    runDetached(renameTask(libraryId, name), QStringLiteral("library rename"));
}

QCoro::Task<void> ManagementPageModel::renameTask(QString libraryId, QString name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        co_return;
    const LivenessToken alive = liveness();
    // The local copy keeps the API alive during the call even if the page goes.
    const std::shared_ptr<LibraryManagementApi> api = ref().read(libraryManagementApiProvider);
    try {
        auto renaming = api->renameLibrary(libraryId, trimmed);
        co_await renaming;
        if (alive)
            invalidateCatalog(false);
    } catch (...) {
        if (alive)
            setCatalogError(std::current_exception());
    }
}

void ManagementPageModel::deleteLibrary(const QString& libraryId)
{
    runDetached(deleteTask(libraryId), QStringLiteral("library delete"));
}

// The row is not taken out here: it disappears when the reloaded libraries reach the callback set
// in onAttached().
QCoro::Task<void> ManagementPageModel::deleteTask(QString libraryId)
{
    const LivenessToken alive = liveness();
    const std::shared_ptr<LibraryManagementApi> api = ref().read(libraryManagementApiProvider);
    try {
        auto deleting = api->deleteLibrary(libraryId);
        co_await deleting;
        if (alive)
            invalidateCatalog(false);
    } catch (...) {
        if (alive)
            setCatalogError(std::current_exception());
    }
}

void ManagementPageModel::removeDirectory(const QString& libraryId, qint64 directoryId)
{
    runDetached(removeDirectoryTask(libraryId, directoryId), QStringLiteral("library directory removal"));
}

QCoro::Task<void> ManagementPageModel::removeDirectoryTask(QString libraryId, qint64 directoryId)
{
    const LivenessToken alive = liveness();
    const std::shared_ptr<LibraryManagementApi> api = ref().read(libraryManagementApiProvider);
    try {
        auto removing = api->removeLibraryDirectory(libraryId, directoryId);
        co_await removing;
        // Without this directory the track count and the track pages can differ, so they are
        // reloaded as well.
        if (alive)
            invalidateCatalog(true);
    } catch (...) {
        if (alive)
            setCatalogError(std::current_exception());
    }
}

void ManagementPageModel::browse(const QString& libraryId)
{
    runDetached(browseTask(libraryId), QStringLiteral("library roots"));
}

// Opens the picker for a library that is in the loaded list; an unknown id or a picker already
// open ends it quietly. The roots are fetched first, so the picker is created complete.
QCoro::Task<void> ManagementPageModel::browseTask(QString libraryId)
{
    const QList<LibrarySummary>* libraries = m_adminLibraries.value();
    if (!libraries || m_picker)
        co_return;
    const auto found = std::find_if(libraries->begin(), libraries->end(),
                                    [&](const LibrarySummary& l) { return l.id == libraryId; });
    if (found == libraries->end())
        co_return;
    // A copy, because a reload during the wait can replace the list that found points into.
    const LibrarySummary library = *found;
    const LivenessToken alive = liveness();
    const std::shared_ptr<LibraryManagementApi> api = ref().read(libraryManagementApiProvider);
    try {
        auto reading = api->fetchLibraryRoots();
        const QList<LibraryRoot> roots = co_await reading;
        if (!alive)
            co_return;
        if (roots.isEmpty()) {
            // There is no exception in this case, so the text is given directly.
            setCatalogError(nullptr, QStringLiteral("没有可用的授权根，请先在服务端授权音乐目录。"));
            co_return;
        }
        // Two calls can both pass the first check while waiting for their roots; the one whose
        // reply comes first opens the picker and the other stops here.
        if (m_picker)
            co_return;
        m_picker = new LibraryDirectoryPickerModel(api, library, roots, this);
        // The picker's messages pass through as the page's own. It stays until closePicker() or
        // the end of the page.
        connect(m_picker, &LibraryDirectoryPickerModel::messageRequested, this, &ManagementPageModel::messageRequested);
        Q_EMIT pickerChanged();
    } catch (...) {
        if (alive)
            setCatalogError(std::current_exception());
    }
}

void ManagementPageModel::closePicker()
{
    if (!m_picker)
        return;
    // Deleted later, because this may be called while one of the picker's own signals is still
    // being delivered. The pointer is cleared and announced at once, so the page stops offering
    // the picker before it is gone.
    m_picker->deleteLater();
    m_picker = nullptr;
    Q_EMIT pickerChanged();
    // Done whether or not anything was added, as the page does not keep track of that.
    invalidateCatalog(true);
}

} // namespace velorune
