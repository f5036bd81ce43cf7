/*
 * Supplies the local output page with its texts and flags and runs its actions. onAttached()
 * watches the status, the config and the queue length and copies them into members; the text
 * getters work from m_status at each read, and the change signals tell bindings to read again.
 * Actions invoked from the page start detached, so the caller never waits for them. The longer
 * ones go through runPageAction() or runVolumeChange(), which call back into this object for flags
 * and messages only while its liveness token holds.
 */
#include "features/output_devices/presentation/local_output_page_model.h"

#include "core/async/detached.h"
#include "features/output_devices/application/local_output.h"
#include "features/output_devices/application/output_device_configs.h"
#include "features/output_devices/presentation/output_page_support.h"
#include "features/playback/application/player_controller.h"

namespace velorune {

namespace {

// An absent text and an empty one count the same, so both lead to the fallback wording.
bool hasText(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

} // namespace

LocalOutputPageModel::LocalOutputPageModel(QObject* parent)
    : ViewModel(parent)
{
}

LocalOutputPageModel::~LocalOutputPageModel() = default;

void LocalOutputPageModel::onAttached()
{
    const auto showStatus = [this](const AsyncValue<LocalOutputStatus>& held) {
        std::optional<LocalOutputStatus> status;
        if (const LocalOutputStatus* value = held.value())
            status = *value;
        // Without a held value m_status becomes empty, and the getters then describe the service
        // as offline with nothing playing.
        m_status = std::move(status);
        // The refreshing property has no signal of its own, so it is set before statusChanged is
        // emitted for both.
        m_refreshing = held.isLoading();
        Q_EMIT statusChanged();
    };
    // The lambda serves as the callback and is also called once with the value watch() returns, so
    // the first status takes the same path as later ones.
    showStatus(ref().watch(localOutputProvider, showStatus));

    // The value at attach time is stored without a signal; afterwards a config change that leaves
    // the switch as it was emits nothing.
    m_autoPushEnabled = ref().watch(localOutputConfigProvider, [this](const LocalOutputConfig& config) {
        if (config.autoPushEnabled == m_autoPushEnabled)
            return;
        m_autoPushEnabled = config.autoPushEnabled;
        Q_EMIT autoPushEnabledChanged();
    }).autoPushEnabled;

    // Selecting the length narrows the playback state to the one number the page needs, and the
    // callback receives it as a plain int.
    const auto queueLengthOf = [](const PlaybackState& state) { return int(state.queue.size()); };
    m_queueLength = ref().watch(playerControllerProvider.select(queueLengthOf), [this](int length) {
        m_queueLength = length;
        Q_EMIT queueLengthChanged();
    });
}

QString LocalOutputPageModel::badgeText() const
{
    // Playing is tested first, so it wins over the online state when both apply.
    if (playing())
        return QStringLiteral("播放中");
    return online() ? QStringLiteral("就绪") : QStringLiteral("离线");
}

QString LocalOutputPageModel::cardLine() const
{
    if (!online())
        return QStringLiteral("服务未启动或未连接，请在插件中心配置");
    // online() is true only with a status present, so m_status can be dereferenced here.
    return QStringLiteral("声卡：") + m_status->card.value_or(QStringLiteral("默认音频设备 (ALSA/MPD)"));
}

QString LocalOutputPageModel::nowPlayingTitle() const
{
    return m_status && hasText(m_status->title) ? *m_status->title : QStringLiteral("暂无播放内容");
}

QString LocalOutputPageModel::nowPlayingSubtitle() const
{
    // The artist line belongs to a titled track; without a title the line describes the service
    // instead. Artist "A" and album "B" give "A · B", and an absent artist with the same album
    // gives "未知歌手 · B".
    if (m_status && hasText(m_status->title)) {
        QString line = m_status->artist.value_or(QStringLiteral("未知歌手"));
        if (m_status->album)
            line += QStringLiteral(" · ") + *m_status->album;
        return line;
    }
    return online() ? QStringLiteral("音响处于待命状态") : QStringLiteral("服务离线");
}

QString LocalOutputPageModel::deviceLine() const
{
    // Unlike cardLine(), this names the card even when the service is offline, as long as a status
    // carries one.
    return QStringLiteral("音频设备：") + (m_status && m_status->card ? *m_status->card : QStringLiteral("默认板载声卡"));
}

QString LocalOutputPageModel::serviceLine() const
{
    return QStringLiteral("服务状态：") + (online() ? QStringLiteral("在线就绪") : QStringLiteral("离线"));
}

QString LocalOutputPageModel::playStateLine() const
{
    return m_status && m_status->state ? QStringLiteral("播放状态：") + *m_status->state : QString();
}

QString LocalOutputPageModel::repositoryUrl() const
{
    return outputServicesRepositoryUrl();
}

// Takes the member by reference so the three busy flags share one change check and one signal.
// Setting a flag to the value it has emits nothing.
void LocalOutputPageModel::setFlag(bool& flag, bool value)
{
    if (flag == value)
        return;
    flag = value;
    Q_EMIT busyChanged();
}

void LocalOutputPageModel::show(const QString& text, int milliseconds, bool error)
{
    Q_EMIT messageRequested(text, milliseconds, error);
}

void LocalOutputPageModel::refresh()
{
    runDetached(refreshAndWait(), QStringLiteral("local output refresh"));
}

QCoro::Task<void> LocalOutputPageModel::refreshAndWait()
{
    // ref() is used only once the model is attached, so each entry point that needs a provider
    // checks this first.
    if (!isAttached())
        co_return;
    auto refreshing = ref().read(localOutputProvider.notifier())->refresh();
    co_await refreshing;
}

void LocalOutputPageModel::setAutoPushEnabled(bool enabled)
{
    if (!isAttached())
        return;
    runDetached(ref().read(localOutputConfigProvider.notifier())->setAutoPushEnabled(enabled),
                QStringLiteral("local output auto-push"));
}

void LocalOutputPageModel::control(const QString& action)
{
    if (!isAttached())
        return;
    runDetached(ref().read(localOutputActionsProvider)->control(action), QStringLiteral("local output control"));
}

void LocalOutputPageModel::setVolume(int volume)
{
    runDetached(setVolumeAndWait(volume), QStringLiteral("local output volume"));
}

QCoro::Task<void> LocalOutputPageModel::setVolumeAndWait(int volume)
{
    if (!isAttached())
        co_return;
    const auto actions = ref().read(localOutputActionsProvider);
    // Values outside the range are pulled to its ends: 130 is sent as 100 and -5 as 0.
    const int value = std::clamp(volume, 0, 100);
    // The action captures its object and the number by value and so does not depend on this model.
    // The two lambdas that capture `this` are called only after runVolumeChange() has checked the
    // token.
    auto running = runVolumeChange(
        liveness(), [actions, value] { return actions->setVolume(value); },
        [this](const QString& text, int ms, bool error) { show(text, ms, error); },
        [this] { Q_EMIT volumeRefused(); });
    co_await running;
}

void LocalOutputPageModel::testSound()
{
    runDetached(testSoundAndWait(), QStringLiteral("local output test sound"));
}

QCoro::Task<void> LocalOutputPageModel::testSoundAndWait()
{
    // m_testing doubles as a guard: runPageAction() raises it before the action starts, so a
    // second press during a running test does nothing.
    if (!isAttached() || m_testing)
        co_return;
    const auto actions = ref().read(localOutputActionsProvider);
    auto running = runPageAction(
        liveness(), [actions] { return actions->testPlay(); }, [this](bool on) { setFlag(m_testing, on); },
        QStringLiteral("已触发测试提示音，请留意音箱发声"), QStringLiteral("测试发声失败："),
        [this](const QString& text, int ms, bool error) { show(text, ms, error); });
    co_await running;
}

void LocalOutputPageModel::searchAndPlay(const QString& text)
{
    runDetached(searchAndPlayAndWait(text), QStringLiteral("local output quick request"));
}

QCoro::Task<void> LocalOutputPageModel::searchAndPlayAndWait(QString text)
{
    // The trimmed text is both what is searched for and what the success message quotes: " abc "
    // is sent as "abc" and shown as 《abc》.
    const QString query = text.trimmed();
    if (!isAttached() || query.isEmpty())
        co_return;
    const auto actions = ref().read(localOutputActionsProvider);
    auto running = runPageAction(
        liveness(), [actions, query] { return actions->searchAndPlay(query); },
        [this](bool on) { setFlag(m_searching, on); },
        QStringLiteral("已向本机直出点播：《") + query + QStringLiteral("》"), QStringLiteral("点播失败："),
        [this](const QString& line, int ms, bool error) { show(line, ms, error); });
    co_await running;
}

void LocalOutputPageModel::pushQueue()
{
    runDetached(pushQueueAndWait(), QStringLiteral("local output queue push"));
}

QCoro::Task<void> LocalOutputPageModel::pushQueueAndWait()
{
    // A push already under way makes a further one end at once, so the queue is not sent twice by
    // repeated presses.
    if (!isAttached() || m_pushing)
        co_return;
    const auto actions = ref().read(localOutputActionsProvider);
    auto running = runPageAction(
        liveness(), [actions] { return actions->pushCurrentPlayerQueue(); },
        [this](bool on) { setFlag(m_pushing, on); }, QStringLiteral("本地播放队列已成功推送到本机直出！"),
        QStringLiteral("投送失败："), [this](const QString& text, int ms, bool error) { show(text, ms, error); });
    co_await running;
}

} // namespace velorune
