/*
 * Backs the AirPlay page by mirroring the cast state, the AirPlay settings and the player's queue
 * length into members that the QML properties are computed from. Commands go the other way, to the
 * cast controller, the settings or the AirPlay actions, as detached tasks, and what they change
 * comes back through the watches set up in onAttached(). The commands check isAttached() first,
 * because ref() is needed to reach those objects. The device dialog works on its own copy of the
 * receivers, taken when it is prepared and written to the settings when it is confirmed.
 */
#include "features/output_devices/presentation/airplay_page_model.h"

#include "core/async/detached.h"
#include "features/output_devices/application/airplay_actions.h"
#include "features/output_devices/application/cast_controller.h"
#include "features/output_devices/application/output_device_configs.h"
#include "features/output_devices/presentation/output_page_support.h"
#include "features/playback/application/player_controller.h"

#include <algorithm>

namespace velorune {

namespace {

// The dialog's second line: address, a colon, port, " · " and the model.
QString dialogSubtitle(const AirPlayDevice& device)
{
    // Missing parts leave their separators standing: a receiver with no address, port or model
    // reads ": · AirPlay".
    return device.address.value_or(QString()) + QLatin1Char(':')
        + (device.port ? QString::number(*device.port) : QString()) + QStringLiteral(" · ")
        + device.model.value_or(QStringLiteral("AirPlay"));
}

// What the rows show is the same.
bool sameRows(const QList<AirPlayDevice>& a, const QList<AirPlayDevice>& b)
{
    // The four-iterator form also compares the lengths, so lists of different size are unequal
    // without reading past the shorter one. Order counts: the same receivers in another order are
    // a change.
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(), [](const AirPlayDevice& x, const AirPlayDevice& y) {
        return x.id == y.id && x.name == y.name && dialogSubtitle(x) == dialogSubtitle(y);
    });
}

// Gives the first match, or -1 when the id is not in the list.
int rowOf(const QList<AirPlayDevice>& devices, const QString& id)
{
    const auto found =
        std::find_if(devices.cbegin(), devices.cend(), [&](const AirPlayDevice& device) { return device.id == id; });
    return found == devices.cend() ? -1 : int(found - devices.cbegin());
}

} // namespace

AirPlayPageModel::AirPlayPageModel(QObject* parent)
    : ViewModel(parent)
    , m_devices({{"deviceId", [](const AirPlayDevice& d) { return QVariant(d.id); }},
                 {"name", [](const AirPlayDevice& d) { return QVariant(d.name); }},
                 {"subtitle", [](const AirPlayDevice& d) { return QVariant(dialogSubtitle(d)); }}},
                this)
    , m_dialogDevices({{"deviceId", [](const AirPlayDevice& d) { return QVariant(d.id); }},
                       {"name", [](const AirPlayDevice& d) { return QVariant(d.name); }},
                       {"subtitle", [](const AirPlayDevice& d) { return QVariant(dialogSubtitle(d)); }}},
                      this)
{
}

AirPlayPageModel::~AirPlayPageModel() = default;

void AirPlayPageModel::onAttached()
{
    const auto showCast = [this](const CastState& cast) {
        // The comparison needs the old m_cast, so it must come before the assignment below.
        // Skipping the replace for equal rows leaves the view's delegates alone when, say, just
        // the volume changed.
        if (!sameRows(cast.airPlayDevices, m_cast.airPlayDevices))
            m_devices.replace(cast.airPlayDevices);
        m_cast = cast;
        Q_EMIT stateChanged();
    };
    // The value held at attach goes through the same lambda as later ones, which fills the rows at
    // once.
    showCast(ref().watch(castControllerProvider, showCast));

    m_config = ref().watch(airPlayConfigProvider, [this](const AirPlayConfig& config) {
        m_config = config;
        Q_EMIT stateChanged();
    });

    // Narrows the player's state to the one number the page shows, which has its own signal apart
    // from stateChanged.
    const auto queueLengthOf = [](const PlaybackState& state) { return int(state.queue.size()); };
    m_queueLength = ref().watch(playerControllerProvider.select(queueLengthOf), [this](int length) {
        m_queueLength = length;
        Q_EMIT queueLengthChanged();
    });
}

// True for a remote device of the AirPlay kind; a cast to a DLNA renderer gives false. Callers may
// dereference remote().device once this holds.
bool AirPlayPageModel::airPlayActive() const
{
    const CastRemoteState remote = m_cast.remote();
    return remote.device && remote.device->kind == CastDeviceKind::airplay;
}

bool AirPlayPageModel::receiverPlaying() const
{
    return airPlayActive() && m_cast.remote().isPlaying;
}

// The stored choice wins even when that receiver is not found now or another one is playing. After
// it come the active receiver and then the first one found.
std::optional<QString> AirPlayPageModel::targetName() const
{
    if (m_config.selectedDeviceName)
        return m_config.selectedDeviceName;
    if (airPlayActive())
        return m_cast.remote().device->name;
    if (!m_cast.airPlayDevices.isEmpty())
        return m_cast.airPlayDevices.first().name;
    return std::nullopt;
}

QString AirPlayPageModel::badgeText() const
{
    // Playing outranks the count, so with three receivers found the badge shows the number only
    // while none of them plays.
    if (receiverPlaying())
        return QStringLiteral("播放中");
    if (!m_cast.airPlayDevices.isEmpty())
        return QStringLiteral("已发现 ") + QString::number(m_cast.airPlayDevices.size()) + QStringLiteral(" 台");
    return QStringLiteral("未发现设备");
}

QString AirPlayPageModel::targetLine() const
{
    if (const std::optional<QString> name = targetName())
        return QStringLiteral("当前目标：") + *name;
    return m_cast.airPlayDevices.isEmpty() ? QStringLiteral("未检测到局域网 AirPlay 音箱")
                                           : QStringLiteral("请选择目标音箱");
}

int AirPlayPageModel::autoPushTargetIndex() const
{
    // Must stay ahead of the next statement: the argument of value_or() is evaluated even when an
    // id is stored, and first() needs a list that is not empty.
    if (m_cast.airPlayDevices.isEmpty())
        return -1;
    // With receivers a and b found, a stored b gives 1, no stored id gives 0, and a stored c gives
    // -1.
    return rowOf(m_cast.airPlayDevices, m_config.selectedDeviceId.value_or(m_cast.airPlayDevices.first().id));
}

QString AirPlayPageModel::nowPlayingTitle() const
{
    const CastRemoteState remote = m_cast.remote();
    return airPlayActive() && remote.title && !remote.title->isEmpty() ? *remote.title
                                                                       : QStringLiteral("暂无播放内容");
}

// Follows nowPlayingTitle(): the artist line appears under the same condition as a real title. An
// active receiver without a title reads as standing by, and no active receiver as not connected.
QString AirPlayPageModel::nowPlayingSubtitle() const
{
    const CastRemoteState remote = m_cast.remote();
    if (airPlayActive() && remote.title && !remote.title->isEmpty())
        return remote.artist && !remote.artist->isEmpty() ? *remote.artist : QStringLiteral("未知歌手");
    return airPlayActive() ? QStringLiteral("音箱处于待命状态") : QStringLiteral("未连接设备");
}

bool AirPlayPageModel::volumeEnabled() const
{
    // A renderer's volume is the device sheet's to set.
    return airPlayActive() || (!m_cast.airPlayDevices.isEmpty() && !m_cast.activeDevice);
}

QString AirPlayPageModel::repositoryUrl() const
{
    return outputServicesRepositoryUrl();
}

void AirPlayPageModel::setDialogSelection(const QString& id)
{
    // Setting the same id again sends no signal, which keeps a two-way binding from going round.
    if (id == m_dialogSelection)
        return;
    m_dialogSelection = id;
    Q_EMIT dialogSelectionChanged();
}

// Works on m_searching or m_pushing, passed by reference; both share busyChanged, sent on a real
// change only.
void AirPlayPageModel::setFlag(bool& flag, bool value)
{
    if (flag == value)
        return;
    flag = value;
    Q_EMIT busyChanged();
}

void AirPlayPageModel::show(const QString& text, int milliseconds, bool error)
{
    Q_EMIT messageRequested(text, milliseconds, error);
}

void AirPlayPageModel::discover()
{
    runDetached(discoverAndWait(), QStringLiteral("AirPlay discovery"));
}

QCoro::Task<void> AirPlayPageModel::discoverAndWait()
{
    if (!isAttached())
        co_return;
    auto discovering = ref().read(castControllerProvider.notifier())->discover(true);
    co_await discovering;
}

// Nothing is stored here. m_config changes through the watch on the settings, so the switch
// follows what the settings report.
void AirPlayPageModel::setAutoPushEnabled(bool enabled)
{
    if (!isAttached())
        return;
    runDetached(ref().read(airPlayConfigProvider.notifier())->setAutoPushEnabled(enabled),
                QStringLiteral("AirPlay auto-push"));
}

// The row counts in `devices`, whose ids and order match m_cast.airPlayDevices because
// onAttached() replaces the rows whenever those differ. The range check covers -1, a drop-down
// without a choice.
void AirPlayPageModel::chooseAutoPushTarget(int row)
{
    if (!isAttached() || row < 0 || row >= m_cast.airPlayDevices.size())
        return;
    const AirPlayDevice& device = m_cast.airPlayDevices.at(row);
    runDetached(ref().read(airPlayConfigProvider.notifier())->setSelectedDevice(device.id, device.name),
                QStringLiteral("AirPlay target"));
}

void AirPlayPageModel::control(const QString& action)
{
    if (!isAttached())
        return;
    runDetached(ref().read(airPlayActionsProvider)->control(action), QStringLiteral("AirPlay control"));
}

void AirPlayPageModel::setVolume(int volume)
{
    runDetached(setVolumeAndWait(volume), QStringLiteral("AirPlay volume"));
}

QCoro::Task<void> AirPlayPageModel::setVolumeAndWait(int volume)
{
    if (!isAttached())
        co_return;
    const auto actions = ref().read(airPlayActionsProvider);
    // Brings the slider's number into 0 to 100: 130 becomes 100 and -5 becomes 0.
    const int value = std::clamp(volume, 0, 100);
    // The change is handed over with the two ways to answer a failure: the message, and
    // volumeRefused, which makes the slider read `volume` again.
    auto running = runVolumeChange(
        liveness(), [actions, value] { return actions->setVolume(value); },
        [this](const QString& text, int ms, bool error) { show(text, ms, error); },
        [this] { Q_EMIT volumeRefused(); });
    co_await running;
}

void AirPlayPageModel::searchAndPlay(const QString& text)
{
    runDetached(searchAndPlayAndWait(text), QStringLiteral("AirPlay quick request"));
}

// The text is taken by value because the coroutine can outlast the caller's string once it
// suspends.
QCoro::Task<void> AirPlayPageModel::searchAndPlayAndWait(QString text)
{
    const QString query = text.trimmed();
    // Blank input ends here without a message, and the trimmed query is what both the search and
    // the success message use.
    if (!isAttached() || query.isEmpty())
        co_return;
    const auto actions = ref().read(airPlayActionsProvider);
    auto running = runPageAction(
        liveness(), [actions, query] { return actions->searchAndPlay(query); },
        [this](bool on) { setFlag(m_searching, on); },
        QStringLiteral("已向 AirPlay 点播：《") + query + QStringLiteral("》"), QStringLiteral("点播失败："),
        [this](const QString& line, int ms, bool error) { show(line, ms, error); });
    co_await running;
}

void AirPlayPageModel::pushQueue()
{
    runDetached(pushQueueAndWait(), QStringLiteral("AirPlay queue push"));
}

QCoro::Task<void> AirPlayPageModel::pushQueueAndWait()
{
    // A second push while one is running ends here. m_pushing is switched by the callback given to
    // runPageAction() below, not in this function.
    if (!isAttached() || m_pushing)
        co_return;
    const auto actions = ref().read(airPlayActionsProvider);
    auto running = runPageAction(
        liveness(), [actions] { return actions->pushCurrentPlayerQueue(); },
        [this](bool on) { setFlag(m_pushing, on); }, QStringLiteral("本地播放队列已成功推送到 AirPlay！"),
        QStringLiteral("投送失败："), [this](const QString& text, int ms, bool error) { show(text, ms, error); });
    co_await running;
}

void AirPlayPageModel::prepareDeviceDialog()
{
    // The dialog gets a snapshot, so receivers that come or go during a discovery do not move its
    // rows under the user.
    m_dialogDevices.replace(m_cast.airPlayDevices);
    QString first;
    // The stored receiver is preselected even if it was not found this time. With nothing stored
    // the first one found is taken, and with none found the selection stays empty, which makes
    // confirmDeviceDialog() do nothing.
    if (m_config.selectedDeviceId)
        first = *m_config.selectedDeviceId;
    else if (!m_cast.airPlayDevices.isEmpty())
        first = m_cast.airPlayDevices.first().id;
    setDialogSelection(first);
}

void AirPlayPageModel::confirmDeviceDialog()
{
    if (!isAttached() || m_dialogSelection.isEmpty())
        return;
    // A receiver no longer in the dialog's list keeps the stored name.
    QString name = m_config.selectedDeviceName.value_or(QString());
    // The name is looked up in the dialog's snapshot, not in m_cast, so the pair stored is the one
    // the user saw even if the receiver has since gone.
    for (int row = 0; row < m_dialogDevices.count(); ++row) {
        const QVariantMap entry = m_dialogDevices.get(row);
        if (entry.value(QStringLiteral("deviceId")).toString() == m_dialogSelection)
            name = entry.value(QStringLiteral("name")).toString();
    }
    runDetached(ref().read(airPlayConfigProvider.notifier())->setSelectedDevice(m_dialogSelection, name),
                QStringLiteral("AirPlay target"));
}

} // namespace velorune
