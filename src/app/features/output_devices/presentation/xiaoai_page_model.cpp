/*
 * Supplies the XiaoAi speaker page with status, target devices, volume and queue length, and runs
 * its actions and its settings dialog. onAttached() watches the providers and copies their values
 * into members, from which the getters build their texts. Actions start detached and, where they
 * wait, check a liveness token before touching the page again. The dialog works on its own
 * snapshot: prepareSettings() takes the current config and device list, and saveSettings() builds
 * the new config from that snapshot, so it relies on prepareSettings() having run first.
 */
#include "features/output_devices/presentation/xiaoai_page_model.h"

#include "core/async/detached.h"
#include "core/config/server_config_controller.h"
#include "features/output_devices/application/output_device_configs.h"
#include "features/output_devices/application/xiaoai_controllers.h"
#include "features/output_devices/presentation/output_page_support.h"
#include "features/playback/application/player_controller.h"

namespace velorune {

namespace {

bool hasText(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

// Finds the action by comparing the word with xiaoAiActionWord() of each listed action, so the
// words themselves are not repeated here. An unknown word gives nullopt, which control() ignores.
std::optional<XiaoAiControlAction> actionNamed(const QString& word)
{
    for (XiaoAiControlAction action : {XiaoAiControlAction::play, XiaoAiControlAction::pause,
                                       XiaoAiControlAction::stop, XiaoAiControlAction::next,
                                       XiaoAiControlAction::previous, XiaoAiControlAction::shuffle}) {
        if (xiaoAiActionWord(action) == word)
            return action;
    }
    return std::nullopt;
}

// Reduces the server config to its address, so a watch through select() deals with that alone. No
// held config gives nullopt.
std::optional<QString> serverUrlOf(const AsyncValue<ServerConfig>& config)
{
    const ServerConfig* value = config.value();
    return value ? std::optional(value->baseUrl) : std::nullopt;
}

} // namespace

// Both lists offer the same two roles. m_devices follows the device provider, while
// m_dialogDevices is filled only in prepareSettings(), so a device update does not change the rows
// under an open dialog.
XiaoAiPageModel::XiaoAiPageModel(QObject* parent)
    : ViewModel(parent)
    , m_devices({{"deviceId", [](const XiaoAiDevice& d) { return QVariant(d.deviceId); }},
                 {"name", [](const XiaoAiDevice& d) { return QVariant(d.name); }}},
                this)
    , m_dialogDevices({{"deviceId", [](const XiaoAiDevice& d) { return QVariant(d.deviceId); }},
                       {"name", [](const XiaoAiDevice& d) { return QVariant(d.name); }}},
                      this)
{
}

XiaoAiPageModel::~XiaoAiPageModel() = default;

void XiaoAiPageModel::onAttached()
{
    // The status poll runs while this page is shown.
    ref().watch(xiaoAiStatusPollingProvider, [](int) {});

    // configChanged also serves the server address and the device list below, because the address
    // line and the target row are worked out from several of these together.
    const auto showConfig = [this](const XiaoAiConfig& config) {
        m_config = config;
        Q_EMIT configChanged();
    };
    showConfig(ref().watch(xiaoAiConfigProvider, showConfig));

    const auto showServer = [this](const std::optional<QString>& url) {
        m_serverUrl = url;
        Q_EMIT configChanged();
    };
    showServer(ref().watch(serverConfigControllerProvider.select(&serverUrlOf), showServer));

    const auto showStatus = [this](const AsyncValue<std::optional<XiaoAiPlaybackStatus>>& held) {
        // A failed read shows as no status.
        std::optional<XiaoAiPlaybackStatus> status;
        // A value is taken when there is no error or while a new read is running. An error with no
        // read in progress leaves the status empty, whatever older value is still held.
        if (!held.error() || held.isLoading()) {
            if (const std::optional<XiaoAiPlaybackStatus>* value = held.value())
                status = *value;
        }
        m_status = std::move(status);
        Q_EMIT statusChanged();
    };
    showStatus(ref().watch(xiaoAiStatusProvider, showStatus));

    const auto showDevices = [this](const AsyncValue<QList<XiaoAiDevice>>& held) {
        QList<XiaoAiDevice> list;
        if (const QList<XiaoAiDevice>* value = held.value())
            list = *value;
        // The same rule as for the status: a settled failure empties the list instead of offering
        // devices from an earlier read.
        if (held.error() && !held.isLoading())
            list.clear();
        // The plain list and the row model are replaced together and in the same order, since
        // chooseTarget() uses a row number as an index into m_deviceList.
        m_deviceList = list;
        m_devices.replace(list);
        Q_EMIT configChanged();
    };
    showDevices(ref().watch(xiaoAiDevicesProvider, showDevices));

    // No error check here, unlike the status and the devices: the volume shown is whatever value
    // the provider still holds, if there is one.
    const auto showVolume = [this](const AsyncValue<std::optional<int>>& held) {
        std::optional<int> volume;
        if (const std::optional<int>* value = held.value())
            volume = *value;
        m_volume = volume;
        Q_EMIT volumeChanged();
    };
    showVolume(ref().watch(xiaoAiVolumeProvider, showVolume));

    const auto queueLengthOf = [](const PlaybackState& state) { return int(state.queue.size()); };
    // The first length is stored directly without a signal; the callback handles later changes.
    m_queueLength = ref().watch(playerControllerProvider.select(queueLengthOf), [this](int length) {
        m_queueLength = length;
        Q_EMIT queueLengthChanged();
    });
}

QString XiaoAiPageModel::deviceTitle() const
{
    return m_status && hasText(m_status->deviceName) ? *m_status->deviceName : QStringLiteral("小爱音箱");
}

QString XiaoAiPageModel::addressLine() const
{
    return m_config.isConfigured() ? m_config.effectiveDisplayUrl(m_serverUrl)
                                   : QStringLiteral("未配置服务地址，点击右侧设置");
}

// Gives the row of the selected device, -1 for an empty list, and 0 when the selection is absent
// or not listed. With three devices and the third selected the result is 2.
int XiaoAiPageModel::targetIndex() const
{
    if (m_deviceList.isEmpty())
        return -1;
    for (int row = 0; row < m_deviceList.size(); ++row) {
        // An absent selection compares unequal to every id, so no separate test for it is needed.
        if (m_config.selectedDeviceId == m_deviceList.at(row).deviceId)
            return row;
    }
    return 0;
}

QString XiaoAiPageModel::targetFallback() const
{
    // The stored name allows a chosen speaker to be named without looking it up in the device
    // list.
    return m_config.selectedDeviceName.value_or(QStringLiteral("未发现设备（使用默认音箱）"));
}

QString XiaoAiPageModel::queueCounter() const
{
    if (!m_status || m_status->queueCount <= 0)
        return QString();
    // currentIndex counts from 0 and the display from 1: index 4 in a queue of 12 gives "第 5 / 12
    // 首".
    return QStringLiteral("第 ") + QString::number(m_status->currentIndex + 1) + QStringLiteral(" / ")
        + QString::number(m_status->queueCount) + QStringLiteral(" 首");
}

QString XiaoAiPageModel::nowPlayingTitle() const
{
    return m_status && m_status->currentTrack ? m_status->currentTrack->title : QStringLiteral("暂无播放内容");
}

QString XiaoAiPageModel::nowPlayingSubtitle() const
{
    if (!m_status || !m_status->currentTrack)
        return QStringLiteral("音箱处于待命状态");
    // The first non-empty text wins: the artist, then the album, then the fixed wording. A track
    // with an empty artist and album "B" shows "B".
    const Track& track = *m_status->currentTrack;
    if (hasText(track.artist))
        return *track.artist;
    if (hasText(track.album))
        return *track.album;
    return QStringLiteral("未知艺术家");
}

QString XiaoAiPageModel::queueLine() const
{
    return m_status && hasText(m_status->queueName) ? QStringLiteral("队列：") + *m_status->queueName : QString();
}

void XiaoAiPageModel::setFlag(bool& flag, bool value)
{
    if (flag == value)
        return;
    flag = value;
    Q_EMIT busyChanged();
}

void XiaoAiPageModel::show(const QString& text, int milliseconds, bool error)
{
    Q_EMIT messageRequested(text, milliseconds, error);
}

void XiaoAiPageModel::refresh()
{
    runDetached(refreshAndWait(), QStringLiteral("XiaoAi refresh"));
}

// Refreshes the status and then the volume, one after the other, with m_refreshing set across
// both.
QCoro::Task<void> XiaoAiPageModel::refreshAndWait()
{
    if (!isAttached())
        co_return;
    const LivenessToken alive = liveness();
    setFlag(m_refreshing, true);
    // Both notifiers are fetched before the first wait, so ref() is not needed again once the page
    // might be gone.
    const auto status = ref().read(xiaoAiStatusProvider.notifier());
    const auto volume = ref().read(xiaoAiVolumeProvider.notifier());
    auto refreshing = status->refresh();
    co_await refreshing;
    // The page may have been destroyed during the wait; its members, m_refreshing included, must
    // not be touched then.
    if (!alive)
        co_return;
    auto reading = volume->refresh();
    co_await reading;
    if (alive)
        setFlag(m_refreshing, false);
}

void XiaoAiPageModel::setAutoPushEnabled(bool enabled)
{
    if (!isAttached())
        return;
    runDetached(ref().read(xiaoAiConfigProvider.notifier())->setAutoPushEnabled(enabled),
                QStringLiteral("XiaoAi auto-push"));
}

void XiaoAiPageModel::chooseTarget(int row)
{
    // The row comes from the page, so it is checked against the current list; -1, which stands for
    // no row in targetIndex(), is ignored.
    if (!isAttached() || row < 0 || row >= m_deviceList.size())
        return;
    const XiaoAiDevice& device = m_deviceList.at(row);
    // Id and name are stored together, which gives targetFallback() a name for the chosen device.
    runDetached(ref().read(xiaoAiConfigProvider.notifier())->setSelectedDevice(device.deviceId, device.name),
                QStringLiteral("XiaoAi target"));
}

void XiaoAiPageModel::control(const QString& action)
{
    const std::optional<XiaoAiControlAction> known = actionNamed(action);
    if (!isAttached() || !known)
        return;
    runDetached(ref().read(xiaoAiActionsProvider)->control(*known), QStringLiteral("XiaoAi control"));
}

void XiaoAiPageModel::setVolume(int volume)
{
    runDetached(setVolumeAndWait(volume), QStringLiteral("XiaoAi volume"));
}

QCoro::Task<void> XiaoAiPageModel::setVolumeAndWait(int volume)
{
    if (!isAttached())
        co_return;
    const auto notifier = ref().read(xiaoAiVolumeProvider.notifier());
    // Limits the request to 0 through 100, so 120 is sent as 100.
    const int value = std::clamp(volume, 0, 100);
    // The notifier is captured by value for the action, while the lambdas with `this` run only if
    // the token still holds after the action has ended.
    auto running = runVolumeChange(
        liveness(), [notifier, value] { return notifier->setVolume(value); },
        [this](const QString& text, int ms, bool error) { show(text, ms, error); },
        [this] { Q_EMIT volumeRefused(); });
    co_await running;
}

void XiaoAiPageModel::searchAndPlay(const QString& text)
{
    runDetached(searchAndPlayAndWait(text), QStringLiteral("XiaoAi quick request"));
}

QCoro::Task<void> XiaoAiPageModel::searchAndPlayAndWait(QString text)
{
    const QString query = text.trimmed();
    // A text of blanks alone is empty after trimming and ends here, before any busy flag or
    // message.
    if (!isAttached() || query.isEmpty())
        co_return;
    const auto actions = ref().read(xiaoAiActionsProvider);
    auto running = runPageAction(
        liveness(), [actions, query] { return actions->searchAndPlay(query); },
        [this](bool on) { setFlag(m_searching, on); },
        QStringLiteral("已向小爱音箱点播：《") + query + QStringLiteral("》"), QStringLiteral("点播失败："),
        [this](const QString& line, int ms, bool error) { show(line, ms, error); });
    co_await running;
}

void XiaoAiPageModel::pushQueue()
{
    runDetached(pushQueueAndWait(), QStringLiteral("XiaoAi queue push"));
}

QCoro::Task<void> XiaoAiPageModel::pushQueueAndWait()
{
    // m_syncing is raised by runPageAction() for the length of the push, so a second request in
    // that time ends at once.
    if (!isAttached() || m_syncing)
        co_return;
    const auto actions = ref().read(xiaoAiActionsProvider);
    auto running = runPageAction(
        liveness(), [actions] { return actions->pushCurrentPlayerQueue(); },
        [this](bool on) { setFlag(m_syncing, on); }, QStringLiteral("本地播放队列已成功推送到小爱音箱！"),
        QStringLiteral("同步失败："), [this](const QString& text, int ms, bool error) { show(text, ms, error); });
    co_await running;
}

QString XiaoAiPageModel::defaultBaseUrl() const
{
    return XiaoAiConfig::deriveDefaultBaseUrl(m_serverUrl);
}

QString XiaoAiPageModel::proxyNote(bool proxy) const
{
    if (!proxy)
        return QStringLiteral("独立直连：直接连接小爱桥接器服务（局域网直连或路由器单独映射8090端口）");
    // The server address goes in brackets between the two halves of the sentence and is left out
    // when absent or empty.
    QString note = QStringLiteral("推荐：通过弦栖服务端代理连接");
    if (hasText(m_serverUrl))
        note += QStringLiteral(" (") + *m_serverUrl + QLatin1Char(')');
    return note + QStringLiteral("，无需暴露8090端口");
}

// Takes the snapshot that the dialog edits and returns the initial field values. Calling it again
// replaces the snapshot with the current config and devices.
QVariant XiaoAiPageModel::prepareSettings()
{
    m_dialogConfig = m_config;
    m_dialogDevices.replace(m_deviceList);
    QString address = m_config.baseUrl;
    // A suggested address is filled in only for a direct connection with none stored. With the
    // proxy on, an empty address stays empty.
    if (address.isEmpty() && !m_config.useServerProxy)
        address = defaultBaseUrl();
    return QVariantMap{{QStringLiteral("proxy"), m_config.useServerProxy},
            {QStringLiteral("baseUrl"), address},
            {QStringLiteral("token"), m_config.token},
            {QStringLiteral("autoPush"), m_config.autoPushEnabled},
            {QStringLiteral("selectedId"), m_config.selectedDeviceId.value_or(QString())}};
}

void XiaoAiPageModel::testConnection(const QString& baseUrl, const QString& token, bool proxy)
{
    runDetached(testConnectionAndWait(baseUrl, token, proxy), QStringLiteral("XiaoAi connection test"));
}

// The strings are taken by value because a coroutine can outlive the caller's own. The result goes
// both to a waiting caller and, through testFinished, to the page.
QCoro::Task<bool> XiaoAiPageModel::testConnectionAndWait(QString baseUrl, QString token, bool proxy)
{
    if (!isAttached())
        co_return false;
    const LivenessToken alive = liveness();
    setFlag(m_testing, true);
    auto testing =
        ref().read(xiaoAiConfigProvider.notifier())->testConnection(baseUrl.trimmed(), token.trimmed(), proxy);
    const bool healthy = co_await testing;
    // A waiting caller still gets the result when the page is gone, but the flag and the signal
    // are skipped.
    if (!alive)
        co_return healthy;
    // The flag is cleared before testFinished is emitted, so a slot of that signal finds the test
    // no longer running.
    setFlag(m_testing, false);
    Q_EMIT testFinished(healthy);
    co_return healthy;
}

void XiaoAiPageModel::saveSettings(bool proxy, const QString& baseUrl, const QString& token, bool autoPush,
                                   const QString& selectedId)
{
    runDetached(saveSettingsAndWait(proxy, baseUrl, token, autoPush, selectedId), QStringLiteral("XiaoAi settings"));
}

QCoro::Task<bool> XiaoAiPageModel::saveSettingsAndWait(bool proxy, QString baseUrl, QString token, bool autoPush,
                                                       QString selectedId)
{
    if (!isAttached())
        co_return false;
    const LivenessToken alive = liveness();
    std::optional<QString> name;
    // The name is looked up in the dialog's own rows, the ones the id was chosen from, not in
    // m_deviceList, which may have changed since. An id without a matching row leaves the name
    // absent.
    for (int row = 0; row < m_dialogDevices.count(); ++row) {
        const QVariantMap entry = m_dialogDevices.get(row);
        if (entry.value(QStringLiteral("deviceId")).toString() == selectedId)
            name = entry.value(QStringLiteral("name")).toString();
    }
    XiaoAiConfig::Changes changes{.autoPushEnabled = autoPush,
                                  .baseUrl = baseUrl.trimmed(),
                                  .token = token.trimmed(),
                                  .useServerProxy = proxy};
    // An empty id means nothing was chosen, so neither selection field is set in the changes.
    if (!selectedId.isEmpty()) {
        changes.selectedDeviceId = selectedId;
        changes.selectedDeviceName = name;
    }
    // The changes are applied to the snapshot from prepareSettings(), not to the present m_config.
    const XiaoAiConfig next = m_dialogConfig.copyWith(changes);
    // A failed save is reported only through the false result; settingsSaved is not emitted, and
    // nothing is thrown to the caller.
    try {
        auto saving = ref().read(xiaoAiConfigProvider.notifier())->saveConfig(next);
        co_await saving;
    } catch (...) {
        // The dialog stays open and shows nothing.
        co_return false;
    }
    // The save has succeeded by now, so the result is true even if the page is gone; only the
    // signal depends on the token.
    if (alive)
        Q_EMIT settingsSaved();
    co_return true;
}

} // namespace velorune
