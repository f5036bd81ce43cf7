/*
 * Drives the sheet that offers every kind of output: DLNA and AirPlay devices, XiaoAi speakers and
 * the local sound card. Watches copy the providers' states into members, and update() derives the
 * remote, the sections and the rows from them before it signals. User actions find their device by
 * id, copy what they need from the request and run through act(), which reports the end while the
 * sheet is open. Sliders go through LatestValueSender, so a drag does not pile up calls. A small
 * host model passes on requests to open the sheet.
 */
#include "features/output_devices/presentation/cast_device_content_model.h"

#include "core/async/detached.h"
#include "core/routing/app_router.h"
#include "core/routing/router_provider.h"
#include "features/audiobooks/application/audiobook_mode.h"
#include "features/audiobooks/application/audiobook_player_controller.h"
#include "features/output_devices/application/cast_controller.h"
#include "features/output_devices/application/local_output.h"
#include "features/output_devices/application/output_device_configs.h"
#include "features/output_devices/application/xiaoai_controllers.h"
#include "features/output_devices/domain/output_device_errors.h"
#include "features/output_devices/presentation/output_page_support.h"
#include "l10n/app_localizations.h"

namespace velorune {

namespace {

// Treats an absent text and an empty one alike.
bool hasText(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

// Compares the identity and the parts a row displays; a change elsewhere in a device does not
// touch its row.
bool sameDevice(const CastDevice& a, const CastDevice& b)
{
    return a.compositeId() == b.compositeId() && a.name == b.name && a.subtitle == b.subtitle && a.isBusy == b.isBusy;
}

// Brings `model` to `next` row by row, by key: rows that stay keep their
// delegates (changed in place), new ones are inserted, gone ones removed.
template<class T, class Key>
void syncKeyed(ListModel<T>& model, QList<T>& held, const QList<T>& next, Key key)
{
    // Runs from the end so that a removal does not shift the rows still to be checked. `held` and
    // `model` get the same edits at the same indexes throughout, or the later steps would hit
    // wrong rows.
    for (int row = int(held.size()) - 1; row >= 0; --row) {
        const auto id = key(held.at(row));
        const bool kept = std::any_of(next.begin(), next.end(), [&](const T& item) { return key(item) == id; });
        if (!kept) {
            held.removeAt(row);
            model.remove(row);
        }
    }
    // After each turn, rows 0 to `row` have the keys of `next` in order. Take held a, b, c and
    // next c, a, d: b is gone already, leaving a, c; turn 0 moves c to the front, turn 1 finds a
    // in place, and turn 2 inserts d. Keys must be unique within a list for the two to end up
    // equal.
    for (int row = 0; row < next.size(); ++row) {
        const auto id = key(next.at(row));
        int at = -1;
        // Rows before `row` are settled, so the search starts there.
        for (int look = row; look < held.size(); ++look) {
            if (key(held.at(look)) == id) {
                at = look;
                break;
            }
        }
        if (at < 0) {
            held.insert(row, next.at(row));
            model.insert(row, {next.at(row)});
            continue;
        }
        if (at != row) {
            held.move(at, row);
            model.move(at, row);
        }
        // Relies on the row type's operator==, so what that leaves out does not refresh the view.
        if (!(held.at(row) == next.at(row))) {
            held[row] = next.at(row);
            model.set(row, next.at(row));
        }
    }
}

QVariant rowId(const CastDeviceRow& row)
{
    return row.device.compositeId();
}

QString speakerStateLine(const XiaoAiDevice& device)
{
    QString line = device.isPlaying
        ? QStringLiteral("播放中: ")
            + (device.currentTrack ? device.currentTrack->title : QStringLiteral("正在播音乐"))
        : QStringLiteral("空闲");
    // Playing without a known track drops the prefix and leaves the general phrase alone; a known
    // track keeps the prefix and its title.
    if (device.isPlaying && !device.currentTrack)
        line = QStringLiteral("正在播音乐");
    return line;
}

// Needs both the flag and a name; otherwise the text is empty.
QString speakerOwner(const XiaoAiDevice& device)
{
    return device.hasCustomAccount && hasText(device.veloruneUsername)
        ? QStringLiteral("· 专属: ") + *device.veloruneUsername
        : QString();
}

// Takes just the four words listed here. Other words, "stop" and "shuffle" among them, give no
// action, and speakerControl() then sends nothing.
std::optional<XiaoAiControlAction> speakerAction(const QString& word)
{
    if (word == QLatin1String("previous"))
        return XiaoAiControlAction::previous;
    if (word == QLatin1String("next"))
        return XiaoAiControlAction::next;
    if (word == QLatin1String("pause"))
        return XiaoAiControlAction::pause;
    if (word == QLatin1String("play"))
        return XiaoAiControlAction::play;
    return std::nullopt;
}

} // namespace

bool CastDeviceRow::operator==(const CastDeviceRow& other) const
{
    return active == other.active && sameDevice(device, other.device);
}

bool XiaoAiSpeakerCard::operator==(const XiaoAiSpeakerCard& other) const
{
    // toJson() leaves the current track out, so it is compared separately, by presence and title,
    // which is as much of it as the state line shows.
    return chosen == other.chosen && target == other.target && device.toJson() == other.device.toJson()
        && device.currentTrack.has_value() == other.device.currentTrack.has_value()
        && (!device.currentTrack || device.currentTrack->title == other.device.currentTrack->title);
}

// The newest callbacks replace the old ones even while a call is running, and the value waits in
// m_pending, where a newer one overwrites it.
void LatestValueSender::send(int value, Send sender, Failed failed)
{
    m_sender = std::move(sender);
    m_failed = std::move(failed);
    if (m_inFlight) {
        m_pending = value;
        return;
    }
    // A QCoro task starts running at the call, so m_inFlight is set before send() returns.
    runDetached(run(value), QStringLiteral("slider value"));
}

// Sends one value at a time and skips those overtaken. If 20 and then 30 arrive while 10 is being
// sent, 30 goes out next and 20 is dropped.
QCoro::Task<void> LatestValueSender::run(int value)
{
    m_inFlight = true;
    std::optional<int> next = value;
    while (next) {
        // Cleared before the call, so whatever is found in m_pending afterwards arrived during it.
        m_pending.reset();
        // A copy, because send() may replace m_sender while this call is suspended.
        const Send sender = m_sender;
        std::exception_ptr failure;
        try {
            auto sending = sender(*next);
            co_await sending;
        } catch (...) {
            // The exception is kept instead of let through: leaving the loop here would keep
            // m_inFlight set, and later values would just wait in m_pending.
            failure = std::current_exception();
        }
        next = m_pending;
        // A failure is told only when no newer value is waiting, since the next call makes it out
        // of date.
        if (failure && !next && m_failed)
            m_failed(failure);
    }
    m_inFlight = false;
}

// The DLNA and AirPlay lists carry the same roles, so one kind of delegate can show both.
// busyShown is false on the active row even when its device is busy.
CastDeviceContentModel::CastDeviceContentModel(QObject* parent)
    : ViewModel(parent)
    , m_dlnaRows({{"compositeId", &rowId},
                  {"name", [](const CastDeviceRow& r) { return QVariant(r.device.name); }},
                  {"subtitle", [](const CastDeviceRow& r) { return QVariant(r.device.subtitle); }},
                  {"airPlay", [](const CastDeviceRow& r) { return QVariant(r.device.kind == CastDeviceKind::airplay); }},
                  {"busyShown", [](const CastDeviceRow& r) { return QVariant(r.device.isBusy && !r.active); }},
                  {"active", [](const CastDeviceRow& r) { return QVariant(r.active); }}},
                 this)
    , m_airPlayRows({{"compositeId", &rowId},
                     {"name", [](const CastDeviceRow& r) { return QVariant(r.device.name); }},
                     {"subtitle", [](const CastDeviceRow& r) { return QVariant(r.device.subtitle); }},
                     {"airPlay", [](const CastDeviceRow& r) { return QVariant(r.device.kind == CastDeviceKind::airplay); }},
                     {"busyShown", [](const CastDeviceRow& r) { return QVariant(r.device.isBusy && !r.active); }},
                     {"active", [](const CastDeviceRow& r) { return QVariant(r.active); }}},
                    this)
    , m_speakers({{"deviceId", [](const XiaoAiSpeakerCard& c) { return QVariant(c.device.deviceId); }},
                  {"name", [](const XiaoAiSpeakerCard& c) { return QVariant(c.device.name); }},
                  {"hardware", [](const XiaoAiSpeakerCard& c) { return QVariant(c.device.hardware.value_or(QString())); }},
                  {"userDevice", [](const XiaoAiSpeakerCard& c) { return QVariant(c.device.isUserDevice); }},
                  {"chosen", [](const XiaoAiSpeakerCard& c) { return QVariant(c.chosen); }},
                  {"target", [](const XiaoAiSpeakerCard& c) { return QVariant(c.target); }},
                  {"isDefault", [](const XiaoAiSpeakerCard& c) { return QVariant(c.device.isSelected); }},
                  {"playing", [](const XiaoAiSpeakerCard& c) { return QVariant(c.device.isPlaying); }},
                  {"stateLine", [](const XiaoAiSpeakerCard& c) { return QVariant(speakerStateLine(c.device)); }},
                  {"owner", [](const XiaoAiSpeakerCard& c) { return QVariant(speakerOwner(c.device)); }}},
                 this)
{
}

CastDeviceContentModel::~CastDeviceContentModel() = default;

// Also marks the sheet open again, so a model that went through closed() can report results for a
// new request.
void CastDeviceContentModel::setRequest(CastSheetRequest request)
{
    m_request = std::move(request);
    m_open = true;
    Q_EMIT requestChanged();
}

void CastDeviceContentModel::onAttached()
{
    const std::shared_ptr<CastDeviceSheetRequests> requests = ref().read(castDeviceSheetRequestsProvider);
    if (const std::optional<CastSheetRequest> request = requests->current())
        setRequest(*request);
    // The header and the casts follow what the sheet now offers.
    connect(requests.get(), &CastDeviceSheetRequests::updated, this, [this, held = std::weak_ptr(requests)] {
        // The connection holds a weak pointer, as a shared one inside the sender's own connection
        // would keep the sender alive for as long as the connection lasts.
        const std::shared_ptr<CastDeviceSheetRequests> requests = held.lock();
        if (const std::optional<CastSheetRequest> request = requests ? requests->current() : std::nullopt)
            setRequest(*request);
    });
    m_cast = ref().watch(castControllerProvider, [this](const CastState& state) {
        m_cast = state;
        update();
    });
    const auto showLocal = [this](const AsyncValue<LocalOutputStatus>& held) {
        // Without a value (the first load, or failed) it counts as absent;
        // a refresh keeps the last status, so the section does not blink.
        m_local = held.value() && !(held.error() && !held.isLoading()) ? std::optional(*held.value()) : std::nullopt;
        update();
    };
    showLocal(ref().watch(localOutputProvider, showLocal));
    const auto showStatus = [this](const AsyncValue<std::optional<XiaoAiPlaybackStatus>>& held) {
        // The same rule as for the local output: an error counts as absence unless a reload is
        // under way. The held value is itself optional, so a finished load may still bring no
        // status.
        m_xiaoAiStatus = held.value() && !(held.error() && !held.isLoading()) ? *held.value() : std::nullopt;
        update();
    };
    showStatus(ref().watch(xiaoAiStatusProvider, showStatus));
    const auto showSpeakers = [this](const AsyncValue<QList<XiaoAiDevice>>& held) {
        // Kept apart from the list, because a reload can show as loading while the old cards stay.
        m_speakersLoading = held.isLoading();
        // A reload keeps the cards it replaces; a failed list shows none.
        m_speakerList = held.value() && !(held.error() && !held.isLoading()) ? *held.value() : QList<XiaoAiDevice>();
        update();
    };
    showSpeakers(ref().watch(xiaoAiDevicesProvider, showSpeakers));
    m_xiaoAiConfig = ref().watch(xiaoAiConfigProvider, [this](const XiaoAiConfig& config) {
        m_xiaoAiConfig = config;
        update();
    });
    m_airPlayConfig = ref().watch(airPlayConfigProvider, [this](const AirPlayConfig& config) {
        m_airPlayConfig = config;
        update();
    });
    m_localConfig = ref().watch(localOutputConfigProvider, [this](const LocalOutputConfig& config) {
        m_localConfig = config;
        update();
    });
    const auto bookOf = [](const AudiobookPlaybackState& state) { return state.detail.has_value(); };
    // The argument is ignored: both sources are read afresh, because a change in one does not
    // settle the answer. Audiobook mode or a loaded book is enough for the book context.
    const auto follow = [this](bool) {
        m_bookContext = ref().read(effectivePlayerModeProvider) == PlayerMode::audiobook
            || ref().read(audiobookPlayerProvider).detail.has_value();
        Q_EMIT stateChanged();
    };
    ref().watch(audiobookPlayerProvider.select(bookOf), follow);
    ref().watch(effectivePlayerModeProvider, [follow](PlayerMode) { follow(true); });
    // The values returned by the two watches above were not used, so this sets the first state.
    follow(true);
    // Earlier updates during attach ran before the remaining providers had been read; this one
    // works from the complete set.
    update();
}

// The single place where watched state becomes what the sheet shows. m_remote and m_active come
// first because the inputs and syncRows() read them, and the signal comes last so that bindings
// see finished rows and sections.
void CastDeviceContentModel::update()
{
    m_remote = m_cast.remote();
    m_active = m_cast.activeCastDevice();
    CastSheetInputs in;
    in.remoteActive = m_remote.device.has_value();
    // remoteActive is tested first, which guards the access to the device.
    in.remoteIsAirPlay = in.remoteActive && m_remote.device->kind == CastDeviceKind::airplay;
    in.localOutputOnline = localOnline();
    in.localOutputPlaying = localPlaying();
    in.localOutputAutoPush = m_localConfig.autoPushEnabled;
    in.xiaoAiActive = m_xiaoAiStatus && m_xiaoAiStatus->active;
    in.xiaoAiAutoPush = m_xiaoAiConfig.autoPushEnabled;
    in.xiaoAiConfigured = m_xiaoAiConfig.isConfigured();
    in.xiaoAiSpeakers = int(m_speakerList.size());
    in.airPlayReceivers = int(m_cast.airPlayDevices.size());
    in.airPlayAutoPush = m_airPlayConfig.autoPushEnabled;
    m_sections = castSheetSections(in);
    syncRows();
    Q_EMIT stateChanged();
}

void CastDeviceContentModel::syncRows()
{
    const auto rowsOf = [this](const auto& list) {
        QList<CastDeviceRow> rows;
        for (const auto& found : list) {
            // The device set here is a placeholder; the branch below, picked at compile time by
            // the list's element type, replaces it.
            CastDeviceRow row{CastDevice::fromDlna(DlnaDevice()), false};
            if constexpr (std::is_same_v<std::decay_t<decltype(found)>, DlnaDevice>)
                row.device = CastDevice::fromDlna(found);
            else
                row.device = CastDevice::fromAirPlay(found);
            row.active = m_active && m_active->compositeId() == row.device.compositeId();
            rows.append(row);
        }
        return rows;
    };
    const auto deviceKey = [](const CastDeviceRow& row) { return row.device.compositeId(); };
    // This is a copy of the model's rows. syncKeyed() edits it in step with the model.
    QList<CastDeviceRow> dlnaHeld = m_dlnaRows.rows();
    syncKeyed(m_dlnaRows, dlnaHeld, rowsOf(m_cast.devices), deviceKey);
    QList<CastDeviceRow> airPlayHeld = m_airPlayRows.rows();
    syncKeyed(m_airPlayRows, airPlayHeld, rowsOf(m_cast.airPlayDevices), deviceKey);

    QList<XiaoAiSpeakerCard> cards;
    const bool anySelected = m_xiaoAiConfig.selectedDeviceId.has_value();
    for (const XiaoAiDevice& device : std::as_const(m_speakerList)) {
        XiaoAiSpeakerCard card{device, m_xiaoAiConfig.selectedDeviceId == device.deviceId, false};
        // Marks where an auto-push would go. With a stored choice just that speaker can be marked,
        // and none is if it is missing from the list. Without one, the user's own speaker and the
        // bridge's default qualify. With auto-push off no card is marked.
        card.target = m_xiaoAiConfig.autoPushEnabled
            && (card.chosen || (!anySelected && (device.isUserDevice || device.isSelected)));
        cards.append(card);
    }
    QList<XiaoAiSpeakerCard> speakersHeld = m_speakers.rows();
    syncKeyed(m_speakers, speakersHeld, cards, [](const XiaoAiSpeakerCard& card) { return card.device.deviceId; });
}

QString CastDeviceContentModel::subtitle() const
{
    return m_request.track ? QStringLiteral("当前曲目: ") + m_request.track->title : QStringLiteral("选择要投送的设备");
}

QString CastDeviceContentModel::remoteBadge() const
{
    // The order decides when several states hold together: a remote that is flagged both playing
    // and stalled reads as an error, and one that does not respond says so before anything else.
    if (m_remote.unresponsive)
        return AppLocalizations::of().text(u"cast.remoteUnresponsiveBadge");
    if (hasText(m_remote.error) || m_remote.stalled)
        return QStringLiteral("播放错误");
    if (m_remote.isPlaying)
        return QStringLiteral("正在播放");
    if (m_remote.isPaused)
        return QStringLiteral("已暂停");
    return QStringLiteral("已连接");
}

QString CastDeviceContentModel::remoteName() const
{
    return m_remote.device ? m_remote.device->name : QString();
}

bool CastDeviceContentModel::remoteIsAirPlay() const
{
    return m_remote.device && m_remote.device->kind == CastDeviceKind::airplay;
}

// Checks unresponsive and stalled before the remote's own error text, so these two states get a
// translated explanation. An empty result means there is nothing to report.
QString CastDeviceContentModel::remoteError() const
{
    if (m_remote.unresponsive)
        return AppLocalizations::of().text(u"cast.remoteUnresponsive");
    if (m_remote.stalled)
        return AppLocalizations::of().text(u"cast.remoteStalled");
    return m_remote.error.value_or(QString());
}

QString CastDeviceContentModel::remoteDuration() const
{
    // A duration below 1 ms counts as unknown and shows dashes.
    return m_remote.durationMs < 1 ? QStringLiteral("--:--") : formatCastDuration(m_remote.durationMs);
}

QString CastDeviceContentModel::xiaoAiBadge() const
{
    // Listed speakers outrank the status: with two in the list the badge gives the count, even if
    // the status names a device.
    if (!m_speakerList.isEmpty())
        return QString::number(m_speakerList.size()) + QStringLiteral(" 台可用");
    if (!m_xiaoAiStatus || !hasText(m_xiaoAiStatus->deviceName))
        return QStringLiteral("未连接或离线");
    return QStringLiteral("已连接: ") + *m_xiaoAiStatus->deviceName;
}

// Must stay in step with xiaoAiBadge(): it is true exactly when that does not return the offline
// text.
bool CastDeviceContentModel::xiaoAiBadgePositive() const
{
    return !m_speakerList.isEmpty() || (m_xiaoAiStatus && hasText(m_xiaoAiStatus->deviceName));
}

QString CastDeviceContentModel::localCard() const
{
    return m_local && hasText(m_local->card) ? *m_local->card : QStringLiteral("板载 3.5mm 声卡");
}

QString CastDeviceContentModel::localLine() const
{
    // The title decides. With artist A and title T the line ends in "A - T", with a title alone it
    // ends in "T", and an artist without a title still reads as ready.
    if (!m_local || !hasText(m_local->title))
        return QStringLiteral("ALSA 直出 · 就绪");
    QString line = QStringLiteral("正在播放: ");
    if (hasText(m_local->artist))
        line += *m_local->artist + QStringLiteral(" - ");
    return line + *m_local->title;
}

// Starts four refreshes that do not wait for one another; their results come in through the
// watches of onAttached(). The discovery passes false where rescan() passes true.
void CastDeviceContentModel::startRefreshes()
{
    if (!isAttached())
        return;
    runDetached(ref().read(castControllerProvider.notifier())->discover(false), QStringLiteral("sheet discovery"));
    runDetached(ref().read(xiaoAiDevicesProvider.notifier())->refresh(), QStringLiteral("sheet speakers"));
    runDetached(ref().read(xiaoAiStatusProvider.notifier())->refresh(), QStringLiteral("sheet XiaoAi status"));
    runDetached(ref().read(localOutputProvider.notifier())->refresh(), QStringLiteral("sheet local output"));
}

void CastDeviceContentModel::closed()
{
    // Running casts go on; act(), addManualAndWait() and the volume messages test this flag and
    // stay silent.
    m_open = false;
}

void CastDeviceContentModel::navigate(const QString& path)
{
    if (!isAttached())
        return;
    // The sheet is asked to close before the new page is pushed, so the page does not open beneath
    // it.
    Q_EMIT closeRequested();
    if (const std::shared_ptr<AppRouter> router = ref().read(routerProvider))
        router->push(path);
}

// Searches the watched state, not the row models, DLNA first. The result is a copy, so a cast
// under way keeps its device when a discovery changes the lists.
std::optional<CastDevice> CastDeviceContentModel::deviceNamed(const QString& compositeId) const
{
    for (const DlnaDevice& device : m_cast.devices) {
        if (CastDevice::fromDlna(device).compositeId() == compositeId)
            return CastDevice::fromDlna(device);
    }
    for (const AirPlayDevice& device : m_cast.airPlayDevices) {
        if (CastDevice::fromAirPlay(device).compositeId() == compositeId)
            return CastDevice::fromAirPlay(device);
    }
    return std::nullopt;
}

std::optional<XiaoAiDevice> CastDeviceContentModel::speakerNamed(const QString& deviceId) const
{
    for (const XiaoAiDevice& device : m_speakerList) {
        if (device.deviceId == deviceId)
            return device;
    }
    return std::nullopt;
}

// Common frame of the casts and pushes: runs the action, then reports how it ended. The parameters
// are taken by value because the coroutine outlasts its caller's temporaries.
QCoro::Task<void> CastDeviceContentModel::act(std::function<QCoro::Task<void>()> action, QString success,
                                              QString failurePrefix, bool closeOnSuccess)
{
    // Taken before the wait, since the model may be gone after it.
    const LivenessToken alive = liveness();
    auto running = failureOf(std::move(action));
    const ActionEnd end = co_await running;
    const std::exception_ptr failure = end.failure;
    // The order matters: `alive` is a local and m_open a member, which must not be read once the
    // model is destroyed.
    if (!alive || !m_open)
        co_return;
    // A failure leaves the sheet open whatever closeOnSuccess says, so the user can try another
    // device.
    if (failure) {
        Q_EMIT messageRequested(failurePrefix + failureText(failure));
        co_return;
    }
    Q_EMIT messageRequested(success);
    if (closeOnSuccess)
        Q_EMIT closeRequested();
}

void CastDeviceContentModel::rescan()
{
    if (isAttached())
        runDetached(ref().read(castControllerProvider.notifier())->discover(true), QStringLiteral("sheet rescan"));
}

void CastDeviceContentModel::castTrack(const QString& compositeId)
{
    runDetached(castTrackAndWait(compositeId), QStringLiteral("sheet cast track"));
}

QCoro::Task<void> CastDeviceContentModel::castTrackAndWait(QString compositeId)
{
    const std::optional<CastDevice> device = deviceNamed(compositeId);
    if (!isAttached() || !device || !m_request.track)
        co_return;
    const auto controller = ref().read(castControllerProvider.notifier());
    // Track and start position are copied because a new request can replace m_request while the
    // cast runs.
    const Track track = *m_request.track;
    const qint64 startMs = m_request.trackStartMs;
    auto running = act([controller, track, device, startMs] { return controller->castTrack(track, *device, false, startMs); },
                       QStringLiteral("已投送《") + track.title + QStringLiteral("》到 ") + device->name,
                       QStringLiteral("投送失败: "), false);
    co_await running;
}

void CastDeviceContentModel::castQueue(const QString& compositeId)
{
    runDetached(castQueueAndWait(compositeId), QStringLiteral("sheet cast queue"));
}

QCoro::Task<void> CastDeviceContentModel::castQueueAndWait(QString compositeId)
{
    const std::optional<CastDevice> device = deviceNamed(compositeId);
    // hasQueue() has to hold before the queue is dereferenced below.
    if (!isAttached() || !device || !hasQueue())
        co_return;
    const auto controller = ref().read(castControllerProvider.notifier());
    const QList<Track> queue = *m_request.queue;
    const int index = m_request.queueIndex;
    const QList<qint64> startsMs = m_request.queueStartsMs;
    // Only the wording depends on the book context; the queue is cast the same way.
    const QString success =
        (m_bookContext ? QStringLiteral("已将整书队列投送到 ") : QStringLiteral("已将播放队列投送到 ")) + device->name;
    auto running = act([controller, queue, device, index,
                        startsMs] { return controller->castQueue(queue, *device, index, startsMs); },
                       success, QStringLiteral("投送队列失败: "), false);
    co_await running;
}

void CastDeviceContentModel::addManual(const QString& text)
{
    runDetached(addManualAndWait(text), QStringLiteral("sheet manual renderer"));
}

// Does not use act(), because the outcome arrives as an optional device and a failure belongs
// under the input field, not in a message.
QCoro::Task<void> CastDeviceContentModel::addManualAndWait(QString text)
{
    const QString address = text.trimmed();
    if (!isAttached() || address.isEmpty())
        co_return;
    const LivenessToken alive = liveness();
    // Clears the last attempt's error before the new one starts.
    setManualError(QString());
    const auto controller = ref().read(castControllerProvider.notifier());
    auto adding = controller->addManualDevice(address);
    const std::optional<DlnaDevice> added = co_await adding;
    if (!alive || !m_open)
        co_return;
    if (!added) {
        // Why it failed stays under the field with the text as typed.
        setManualError(controller->state().error.value_or(QStringLiteral("无法解析设备 UPnP 描述文件")));
        co_return;
    }
    // Sent only on success, so the field can be emptied then and keeps its text after a failure.
    Q_EMIT manualAdded();
    Q_EMIT messageRequested(QStringLiteral("已添加设备: ") + CastDevice::fromDlna(*added).name);
}

void CastDeviceContentModel::setManualError(const QString& text)
{
    if (m_manualError == text)
        return;
    m_manualError = text;
    Q_EMIT manualErrorChanged();
}

void CastDeviceContentModel::disconnectRemote()
{
    if (isAttached())
        ref().read(castControllerProvider.notifier())->disconnect();
}

void CastDeviceContentModel::stopRemote()
{
    if (isAttached())
        runDetached(ref().read(castControllerProvider.notifier())->stop(), QStringLiteral("sheet stop"));
}

void CastDeviceContentModel::playPauseRemote()
{
    if (!isAttached())
        return;
    const auto controller = ref().read(castControllerProvider.notifier());
    // Whatever is not playing, paused or otherwise, gets a resume.
    runDetached(m_remote.isPlaying ? controller->pause() : controller->resume(), QStringLiteral("sheet play/pause"));
}

void CastDeviceContentModel::seekRemote(double fraction)
{
    // Seeking is taken for an AirPlay remote only.
    if (!isAttached() || !remoteIsAirPlay())
        return;
    const auto controller = ref().read(castControllerProvider.notifier());
    // Turns the slider's fraction into milliseconds: 0.5 of 240000 ms gives 120000. Clamping first
    // keeps the result within the track.
    const int position = int(std::llround(std::clamp(fraction, 0.0, 1.0) * double(m_remote.durationMs)));
    // No failure callback is passed, so a seek that fails is not reported.
    m_remoteSeek.send(position, [controller](int ms) { return controller->seek(ms); });
}

// A drag sends many values; m_remoteVolume lets one call run at a time and keeps the newest value
// waiting.
void CastDeviceContentModel::setRemoteVolume(int volume)
{
    if (!isAttached())
        return;
    const auto controller = ref().read(castControllerProvider.notifier());
    m_remoteVolume.send(
        std::clamp(volume, 0, 100), [controller](int value) { return controller->setVolume(value); },
        volumeFailureTeller());
}

void CastDeviceContentModel::setAirPlayAutoPush(bool on)
{
    if (isAttached())
        runDetached(ref().read(airPlayConfigProvider.notifier())->setAutoPushEnabled(on), QStringLiteral("sheet AirPlay auto-push"));
}

void CastDeviceContentModel::refreshXiaoAi()
{
    if (!isAttached())
        return;
    runDetached(ref().read(xiaoAiDevicesProvider.notifier())->refresh(), QStringLiteral("sheet speakers"));
    runDetached(ref().read(xiaoAiStatusProvider.notifier())->refresh(), QStringLiteral("sheet XiaoAi status"));
}

void CastDeviceContentModel::setXiaoAiAutoPush(bool on)
{
    if (isAttached())
        runDetached(ref().read(xiaoAiConfigProvider.notifier())->setAutoPushEnabled(on), QStringLiteral("sheet XiaoAi auto-push"));
}

void CastDeviceContentModel::chooseSpeaker(const QString& deviceId)
{
    // The speaker is looked up for its name, which is stored with the id; an id no longer in the
    // list changes nothing.
    const std::optional<XiaoAiDevice> device = speakerNamed(deviceId);
    if (isAttached() && device)
        runDetached(ref().read(xiaoAiConfigProvider.notifier())->setSelectedDevice(device->deviceId, device->name),
                    QStringLiteral("sheet speaker choice"));
}

void CastDeviceContentModel::speakerControl(const QString& deviceId, const QString& action)
{
    // Words that speakerAction() does not know are ignored without a message.
    const std::optional<XiaoAiControlAction> known = speakerAction(action);
    if (isAttached() && known)
        runDetached(ref().read(xiaoAiActionsProvider)->control(*known, deviceId), QStringLiteral("sheet speaker control"));
}

void CastDeviceContentModel::pushSongToSpeaker(const QString& deviceId)
{
    runDetached(pushSongAndWait(deviceId), QStringLiteral("sheet speaker push"));
}

QCoro::Task<void> CastDeviceContentModel::pushSongAndWait(QString deviceId)
{
    const std::optional<XiaoAiDevice> device = speakerNamed(deviceId);
    if (!isAttached() || !device || !m_request.track)
        co_return;
    const auto actions = ref().read(xiaoAiActionsProvider);
    const Track track = *m_request.track;
    // The last argument closes the sheet on success, unlike the casts to DLNA and AirPlay devices,
    // which leave it open.
    auto running = act([actions, track, deviceId] { return actions->pushTrack(track, deviceId); },
                       QStringLiteral("已推送《") + track.title + QStringLiteral("》到 ") + device->name,
                       QStringLiteral("推送到 ") + device->name + QStringLiteral(" 失败: "), true);
    co_await running;
}

void CastDeviceContentModel::pushQueueToSpeaker(const QString& deviceId)
{
    runDetached(pushQueueAndWait(deviceId), QStringLiteral("sheet speaker queue"));
}

QCoro::Task<void> CastDeviceContentModel::pushQueueAndWait(QString deviceId)
{
    const std::optional<XiaoAiDevice> device = speakerNamed(deviceId);
    if (!isAttached() || !device)
        co_return;
    const auto actions = ref().read(xiaoAiActionsProvider);
    std::function<QCoro::Task<void>()> action;
    // The request's own queue comes first; without one the speaker gets what the player currently
    // holds.
    if (hasQueue()) {
        // Names the queue for the speaker. A book with album "X" gives "有声书:X"; without a track or
        // an album the prefix stands alone.
        const QString name = m_bookContext
            ? QStringLiteral("有声书:") + (m_request.track ? m_request.track->album.value_or(QString()) : QString())
            : QStringLiteral("手机投送队列");
        // Queue, name and index are captured by value, so the action does not depend on m_request
        // while it runs.
        action = [actions, queue = *m_request.queue, name, deviceId, index = m_request.queueIndex] {
            return actions->pushTracks(queue, name, deviceId, index);
        };
    } else {
        action = [actions, deviceId] { return actions->pushCurrentPlayerQueue(deviceId); };
    }
    auto running = act(action, QStringLiteral("已将播放队列推送到 ") + device->name, QStringLiteral("投送队列失败: "), true);
    co_await running;
}

void CastDeviceContentModel::pushToDefaultSpeaker()
{
    runDetached(pushDefaultAndWait(), QStringLiteral("sheet default speaker"));
}

// Passes no speaker id, unlike pushSongAndWait(), so the choice of speaker is left to the actions
// object.
QCoro::Task<void> CastDeviceContentModel::pushDefaultAndWait()
{
    if (!isAttached() || !m_request.track)
        co_return;
    const auto actions = ref().read(xiaoAiActionsProvider);
    const Track track = *m_request.track;
    auto running = act([actions, track] { return actions->pushTrack(track); },
                       QStringLiteral("已推送《") + track.title + QStringLiteral("》到默认小爱音箱"),
                       QStringLiteral("推送到小爱失败: "), true);
    co_await running;
}

void CastDeviceContentModel::refreshLocal()
{
    if (isAttached())
        runDetached(ref().read(localOutputProvider.notifier())->refresh(), QStringLiteral("sheet local output"));
}

void CastDeviceContentModel::setLocalAutoPush(bool on)
{
    if (isAttached())
        runDetached(ref().read(localOutputConfigProvider.notifier())->setAutoPushEnabled(on),
                    QStringLiteral("sheet local auto-push"));
}

LatestValueSender::Failed CastDeviceContentModel::volumeFailureTeller()
{
    // The slider follows the volume held, which stays what the output plays.
    return [this, alive = liveness()](std::exception_ptr failure) {
        // `alive` is tested before m_open because the callback may run after the model is gone.
        if (alive && m_open)
            Q_EMIT messageRequested(QStringLiteral("音量设置失败: ") + failureText(failure));
    };
}

void CastDeviceContentModel::localControl(const QString& action)
{
    if (isAttached())
        runDetached(ref().read(localOutputProvider.notifier())->control(action), QStringLiteral("sheet local control"));
}

void CastDeviceContentModel::setLocalVolume(int volume)
{
    if (!isAttached())
        return;
    const auto notifier = ref().read(localOutputProvider.notifier());
    // Has its own sender, so a local volume call under way does not hold back the remote's volume,
    // or the other way round.
    m_localVolumeSender.send(
        volume, [notifier](int value) { return notifier->setVolume(value); }, volumeFailureTeller());
}

void CastDeviceContentModel::playLocalTrack()
{
    runDetached(playLocalAndWait(false), QStringLiteral("sheet local play"));
}

void CastDeviceContentModel::playLocalQueueItem()
{
    runDetached(playLocalAndWait(true), QStringLiteral("sheet local queue item"));
}

// Plays one track on the local output: the request's track or, for a queue item, the queue's entry
// at the request's index.
QCoro::Task<void> CastDeviceContentModel::playLocalAndWait(bool queueItem)
{
    if (!isAttached())
        co_return;
    std::optional<Track> track = m_request.track;
    if (queueItem) {
        if (!hasQueue())
            co_return;
        const QList<Track>& queue = *m_request.queue;
        // An index out of range is pulled to the nearest entry: 7 in a queue of 3 gives entry 2.
        // The bounds need at least one entry, so the hasQueue() test must stay ahead. The track is
        // copied, so it does not depend on the queue later.
        track = queue.at(std::clamp(m_request.queueIndex, 0, int(queue.size()) - 1));
    }
    if (!track)
        co_return;
    const auto notifier = ref().read(localOutputProvider.notifier());
    // Starts at the volume last reported, or at the default when there is no status.
    const int volume = m_local ? m_local->volume : LocalOutputStatus::defaultVolume;
    // One item plays: the message says so rather than claim a queue.
    auto running = act([notifier, track, volume] { return notifier->playTrack(*track, volume); },
                       QStringLiteral("已投送《") + track->title + QStringLiteral("》到本机 3.5mm 音频直出"),
                       queueItem ? QStringLiteral("投送队列失败: ") : QStringLiteral("投送失败: "), false);
    co_await running;
}

CastDeviceSheetHostModel::CastDeviceSheetHostModel(QObject* parent)
    : ViewModel(parent)
{
}

CastDeviceSheetHostModel::~CastDeviceSheetHostModel()
{
    // Cut here because QObject's own destructor would do it only after this class's members are
    // gone.
    QObject::disconnect(m_connection);
}

void CastDeviceSheetHostModel::onAttached()
{
    const std::shared_ptr<CastDeviceSheetRequests> requests = ref().read(castDeviceSheetRequestsProvider);
    // The signal is connected straight to this model's own signal, so a request passes through
    // without a slot.
    m_connection = connect(requests.get(), &CastDeviceSheetRequests::requested, this,
                           &CastDeviceSheetHostModel::requested);
    // A request made before the attach has already sent its signal. It is repeated through the
    // event loop, which gives handlers connected right after the attach a chance to receive it.
    if (requests->current())
        QMetaObject::invokeMethod(this, &CastDeviceSheetHostModel::requested, Qt::QueuedConnection);
}

// Reports the end to the shared requests object, the same one the content model reads its request
// from.
void CastDeviceSheetHostModel::finish()
{
    if (isAttached())
        ref().read(castDeviceSheetRequestsProvider)->finish();
}

} // namespace velorune
