/*
 * Carries the players' commands to the three outputs. Each coordinator method reads its output's
 * configuration, does nothing unless the output follows the players (a forced control skips that
 * test) and hands one device exchange to attempt(). That runs the exchanges of a coordinator one
 * after another, turns a failure into a log entry and answers false, so a device error does not
 * reach the caller as an exception. After a success, XiaoAi and the local output start a status
 * refresh that is not waited for.
 */
#include "features/output_devices/application/output_device_coordinators.h"

#include "core/async/detached.h"
#include "core/async/serial_queue.h"
#include "core/diagnostics/diag_log.h"
#include "features/output_devices/application/airplay_actions.h"
#include "features/output_devices/application/local_output.h"
#include "features/output_devices/application/output_device_configs.h"
#include "features/output_devices/application/xiaoai_controllers.h"
#include "features/output_devices/data/output_device_clients.h"
#include "features/output_devices/data/xiaoai_bridge_api.h"
#include "features/output_devices/domain/output_device_errors.h"
#include "features/tracks/domain/track.h"

#include <QLoggingCategory>

#include <exception>
#include <functional>
#include <optional>

// The threshold hides the qCInfo lines of this category unless logging rules enable them; warnings
// show by default.
Q_LOGGING_CATEGORY(lcOutputDevicesDiag, "VeloruneDiag", QtWarningMsg)

namespace velorune {

namespace {

const QString kOutputDevices = QStringLiteral("output_devices");

using FailureReport = std::function<void(const QString& failure)>;

// The developer log's line: `prefix` and the failure.
FailureReport developerLog(QString prefix)
{
    return [prefix](const QString& failure) { qCWarning(lcOutputDevicesDiag).noquote() << prefix + failure; };
}

// The diagnostics log's warning `action` (module "output_devices").
FailureReport diagLog(QString action, std::optional<Track> track)
{
    // The track is copied into the report, which may run long after the call that made it.
    // Controls and seeks pass none, and their entry then has no fields.
    return [action, track](const QString& failure) {
        DiagFields fields;
        if (track)
            fields = {{QStringLiteral("track_id"), track->id}, {QStringLiteral("title"), track->title}};
        DiagLog::warn(kOutputDevices, action, {.error = failure, .fields = fields});
    };
}

// Both: the developer log's line and the diagnostics log's warning, so a
// failed output shows in an exported log like the others.
FailureReport bothLogs(QString prefix, QString action, std::optional<Track> track)
{
    return [developer = developerLog(std::move(prefix)), diagnostics = diagLog(std::move(action), std::move(track))](
               const QString& failure) {
        developer(failure);
        diagnostics(failure);
    };
}

// Runs one exchange with a device, after every exchange asked of the same
// device before it has ended, and reports its failure; answers whether it
// went through. Reading the client happens inside the exchange, so a client
// that cannot be had fails the same way.
QCoro::Task<bool> attempt(FailureReport report, std::function<QCoro::Task<void>()> exchange, AsyncSerialQueue& sends)
{
    // The queue holds both functions until their turn, which may come after the caller's arguments
    // are gone. An exchange must therefore capture copies (the Ref, the device, the track) and not
    // `this` or references.
    return sends.enqueue([report = std::move(report), exchange = std::move(exchange)]() -> QCoro::Task<bool> {
        std::exception_ptr failure;
        try {
            auto running = exchange();
            co_await running;
        } catch (...) {
            // Takes in whatever is thrown, also what is not a std::exception. The turn then ends
            // normally with false, and the failure goes no further than the report.
            failure = std::current_exception();
        }
        if (failure)
            report(failureText(failure));
        co_return !failure;
    });
}

// None when the container is gone or the provider throws. The callers treat that as an output to
// leave alone, and even a forced control sends nothing then.
template<class Config, class P>
std::optional<Config> configOf(const Ref& ref, const P& provider)
{
    if (!ref.mounted())
        return std::nullopt;
    try {
        return ref.read(provider);
    } catch (...) {
        return std::nullopt;
    }
}

// Started after a command without waiting; the status request never fails.
void refreshLocalOutput(const Ref& ref)
{
    // The callers come here after waiting for a device, and the container may have gone in the
    // meantime.
    if (!ref.mounted())
        return;
    runDetached(ref.read(localOutputProvider.notifier())->refresh(), QStringLiteral("local output status"));
}

void refreshXiaoAiStatus(const Ref& ref)
{
    if (!ref.mounted())
        return;
    runDetached(ref.read(xiaoAiStatusProvider.notifier())->refresh(), QStringLiteral("XiaoAi status"));
}

// For a track with the id "42" and the title "Intro": "42 (Intro)".
QString pushedText(const Track& track)
{
    return track.id + QStringLiteral(" (") + track.title + QLatin1Char(')');
}

} // namespace

// ---- XiaoAi ---------------------------------------------------------------

XiaoAiPlaybackCoordinator::XiaoAiPlaybackCoordinator(Ref ref)
    : m_ref(std::move(ref))
    , m_sends(std::make_unique<AsyncSerialQueue>())
{
}

// Destroying the unique_ptr needs the complete AsyncSerialQueue, which this file includes.
XiaoAiPlaybackCoordinator::~XiaoAiPlaybackCoordinator() = default;

// Has the bridge play the track on the chosen speaker. The task ends when the exchange has ended,
// whether it went through or not; the outcome shows only in the logs and in the refreshed status.
QCoro::Task<void> XiaoAiPlaybackCoordinator::pushTrack(Track track)
{
    // A local copy of the handle, so that the steps after the waits do not go through `this`.
    const Ref ref = m_ref;
    // Read at the call, not at the turn: the push goes to the speaker chosen when it was asked
    // for, even if the choice changes while it waits in the queue.
    const std::optional<XiaoAiConfig> config = configOf<XiaoAiConfig>(ref, xiaoAiConfigProvider);
    if (!config || !config->isAutoPushActive())
        co_return;
    auto pushing = attempt(bothLogs(QStringLiteral("XiaoAi auto-push track failed: "),
                                    QStringLiteral("xiaoai_auto_push_failed"), track),
                           [ref, device = config->selectedDeviceId, track]() -> QCoro::Task<void> {
                               // The token in the configuration is empty until the secure storage
                               // has been read, so the API is fetched only after this wait.
                               // Fetched before it, the API could still be the one for the empty
                               // token right after a start.
                               auto loading = ref.read(xiaoAiConfigProvider.notifier())->whenLoaded();
                               co_await loading;
                               // Kept in this frame, so the object lives until its request has
                               // ended even if the provider lets go of it, as it may after a save.
                               const std::shared_ptr<XiaoAiBridgeApi> api = ref.read(xiaoAiBridgeApiProvider);
                               auto playing = api->playTrack(device, std::nullopt, track);
                               co_await playing;
                           }, *m_sends);
    // attempt() has already reported the failure, so all that is left is to skip the success line
    // and the refresh.
    if (!co_await pushing)
        co_return;
    qCInfo(lcOutputDevicesDiag).noquote() << QStringLiteral("XiaoAi auto-pushed track: ") + pushedText(track)
                                                 + QStringLiteral(" to ")
                                                 + config->selectedDeviceId.value_or(QStringLiteral("default"));
    refreshXiaoAiStatus(ref);
}

QCoro::Task<void> XiaoAiPlaybackCoordinator::control(XiaoAiControlAction action, bool force)
{
    const Ref ref = m_ref;
    const std::optional<XiaoAiConfig> config = configOf<XiaoAiConfig>(ref, xiaoAiConfigProvider);
    // With auto-push off, a plain pause sends nothing while a forced stop still goes out; this is
    // how an output that has just stopped following can be silenced. Without a configuration
    // neither is sent.
    if (!config || !(force || config->isAutoPushActive()))
        co_return;
    // Uses the same queue as the pushes, so a pause asked right after a push reaches the bridge
    // after that push and not before it.
    auto sending = attempt(bothLogs(QStringLiteral("XiaoAi control failed: "), QStringLiteral("xiaoai_control_failed"),
                                    std::nullopt),
                           [ref, device = config->selectedDeviceId, action]() -> QCoro::Task<void> {
                               auto loading = ref.read(xiaoAiConfigProvider.notifier())->whenLoaded();
                               co_await loading;
                               const std::shared_ptr<XiaoAiBridgeApi> api = ref.read(xiaoAiBridgeApiProvider);
                               auto sent = api->control(action, device);
                               co_await sent;
                           }, *m_sends);
    if (!co_await sending)
        co_return;
    qCInfo(lcOutputDevicesDiag).noquote() << QStringLiteral("XiaoAi control sent: ") + xiaoAiActionWord(action)
                                                 + QStringLiteral(" to ")
                                                 + config->selectedDeviceId.value_or(QStringLiteral("default"));
    refreshXiaoAiStatus(ref);
}

// ---- AirPlay --------------------------------------------------------------

AirPlayPlaybackCoordinator::AirPlayPlaybackCoordinator(Ref ref)
    : m_ref(std::move(ref))
    , m_sends(std::make_unique<AsyncSerialQueue>())
{
}

AirPlayPlaybackCoordinator::~AirPlayPlaybackCoordinator() = default;

// Passes the start position along, so that a chapter can begin in the middle of its file. Unlike
// the XiaoAi push it reports to the diagnostics log only and starts no status refresh.
QCoro::Task<void> AirPlayPlaybackCoordinator::pushTrack(Track track, qint64 startMs)
{
    const Ref ref = m_ref;
    const std::optional<AirPlayConfig> config = configOf<AirPlayConfig>(ref, airPlayConfigProvider);
    if (!config || !config->isAutoPushActive())
        co_return;
    auto pushing = attempt(diagLog(QStringLiteral("airplay_auto_push_failed"), track),
                           [ref, track, startMs]() -> QCoro::Task<void> {
                               auto casting = ref.read(airPlayActionsProvider)->pushTrack(track, startMs);
                               co_await casting;
                           }, *m_sends);
    if (!co_await pushing)
        co_return;
    DiagLog::diagnostic(kOutputDevices, QStringLiteral("airplay_auto_pushed"),
                        {{QStringLiteral("track_id"), track.id}, {QStringLiteral("title"), track.title}});
}

// `force` works as in the XiaoAi control. The action is a plain string here and is handed on
// unchanged, so its spelling is up to the caller.
QCoro::Task<void> AirPlayPlaybackCoordinator::control(QString action, bool force)
{
    const Ref ref = m_ref;
    const std::optional<AirPlayConfig> config = configOf<AirPlayConfig>(ref, airPlayConfigProvider);
    if (!config || !(force || config->isAutoPushActive()))
        co_return;
    auto sending = attempt(diagLog(QStringLiteral("airplay_control_failed"), std::nullopt),
                           [ref, action]() -> QCoro::Task<void> {
                               auto sent = ref.read(airPlayActionsProvider)->control(action);
                               co_await sent;
                           }, *m_sends);
    // The answer is dropped on purpose: a failure is already in the log, and nothing follows a
    // success.
    co_await sending;
}

// Seeking has no forced form, so an output that does not follow is left where it is. The position
// is in milliseconds, while the local output takes seconds: 90500 here is 90.5 there.
QCoro::Task<void> AirPlayPlaybackCoordinator::seek(qint64 positionMs)
{
    const Ref ref = m_ref;
    const std::optional<AirPlayConfig> config = configOf<AirPlayConfig>(ref, airPlayConfigProvider);
    if (!config || !config->isAutoPushActive())
        co_return;
    auto seeking = attempt(diagLog(QStringLiteral("airplay_seek_failed"), std::nullopt),
                           [ref, positionMs]() -> QCoro::Task<void> {
                               auto sought = ref.read(airPlayActionsProvider)->seek(positionMs);
                               co_await sought;
                           }, *m_sends);
    co_await seeking;
}

// ---- Local output ---------------------------------------------------------

LocalOutputPlaybackCoordinator::LocalOutputPlaybackCoordinator(Ref ref)
    : m_ref(std::move(ref))
    , m_sends(std::make_unique<AsyncSerialQueue>())
{
}

LocalOutputPlaybackCoordinator::~LocalOutputPlaybackCoordinator() = default;

// Follows the same path as the XiaoAi push, but sends a volume with the track and has no device to
// choose.
QCoro::Task<void> LocalOutputPlaybackCoordinator::pushTrack(Track track)
{
    const Ref ref = m_ref;
    const std::optional<LocalOutputConfig> config = configOf<LocalOutputConfig>(ref, localOutputConfigProvider);
    if (!config || !config->isAutoPushActive())
        co_return;
    auto pushing = attempt(diagLog(QStringLiteral("local_output_auto_push_failed"), track),
                           [ref, track]() -> QCoro::Task<void> {
                               // The last reported volume; the first read of the
                               // status starts its first request.
                               const AsyncValue<LocalOutputStatus> held = ref.read(localOutputProvider);
                               // Taken at the turn of the exchange, so it is the volume known when
                               // the track goes out. Until a first status has arrived there is no
                               // value, and the default volume is sent.
                               const int volume = held.value() ? held.value()->volume : LocalOutputStatus::defaultVolume;
                               auto playing = ref.read(localOutputClientProvider)->playTrack(track, volume);
                               co_await playing;
                           }, *m_sends);
    if (!co_await pushing)
        co_return;
    DiagLog::diagnostic(kOutputDevices, QStringLiteral("local_output_auto_pushed"),
                        {{QStringLiteral("track_id"), track.id}, {QStringLiteral("title"), track.title}});
    // Not waited for: the push counts as done once the track has been handed over, however long
    // the status takes.
    refreshLocalOutput(ref);
}

QCoro::Task<void> LocalOutputPlaybackCoordinator::control(QString action, bool force)
{
    const Ref ref = m_ref;
    const std::optional<LocalOutputConfig> config = configOf<LocalOutputConfig>(ref, localOutputConfigProvider);
    if (!config || !(force || config->isAutoPushActive()))
        co_return;
    auto sending = attempt(diagLog(QStringLiteral("local_output_control_failed"), std::nullopt),
                           [ref, action]() -> QCoro::Task<void> {
                               auto sent = ref.read(localOutputClientProvider)->control(action);
                               co_await sent;
                           }, *m_sends);
    // Only a command that went through asks for the status again; after a failure the last known
    // status stays.
    if (co_await sending)
        refreshLocalOutput(ref);
}

// Takes seconds with a fraction, not milliseconds as AirPlay's seek() does. It shares the queue
// with pushes, so a seek asked after a push applies to the new track.
QCoro::Task<void> LocalOutputPlaybackCoordinator::seek(double seconds)
{
    const Ref ref = m_ref;
    const std::optional<LocalOutputConfig> config = configOf<LocalOutputConfig>(ref, localOutputConfigProvider);
    if (!config || !config->isAutoPushActive())
        co_return;
    auto seeking = attempt(diagLog(QStringLiteral("local_output_seek_failed"), std::nullopt),
                           [ref, seconds]() -> QCoro::Task<void> {
                               auto sought = ref.read(localOutputClientProvider)->seek(seconds);
                               co_await sought;
                           }, *m_sends);
    if (co_await seeking)
        refreshLocalOutput(ref);
}

// Callers should get the coordinator from here: the queue belongs to the instance, and commands
// sent through a second instance could overtake those of the first.
const Provider<std::shared_ptr<XiaoAiPlaybackCoordinator>> xiaoAiPlaybackCoordinatorProvider(
    QStringLiteral("xiaoAiPlaybackCoordinatorProvider"),
    [](Ref& ref) { return std::make_shared<XiaoAiPlaybackCoordinator>(ref); });

// Each output has a coordinator and so a queue of its own: a slow AirPlay exchange holds up
// neither the XiaoAi bridge nor the local output.
const Provider<std::shared_ptr<AirPlayPlaybackCoordinator>> airPlayPlaybackCoordinatorProvider(
    QStringLiteral("airPlayPlaybackCoordinatorProvider"),
    [](Ref& ref) { return std::make_shared<AirPlayPlaybackCoordinator>(ref); });

const Provider<std::shared_ptr<LocalOutputPlaybackCoordinator>> localOutputPlaybackCoordinatorProvider(
    QStringLiteral("localOutputPlaybackCoordinatorProvider"),
    [](Ref& ref) { return std::make_shared<LocalOutputPlaybackCoordinator>(ref); });

} // namespace velorune
