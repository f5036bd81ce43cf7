/*
 * Gathers the plug-in centre's counts and card texts from two sources. The output cards follow
 * their providers through watches set up on attaching, while the numbers of download sources and
 * import plug-ins come from a refresh. That refresh also asks the local output and casting
 * controllers to update, and their news reaches the cards through the watches, not through the
 * refresh itself. Opening a card maps its name to a route and pushes it, unless the card is
 * disabled.
 */
#include "features/plugins/presentation/plugin_center_page_model.h"

#include "core/async/detached.h"
#include "core/routing/app_router.h"
#include "core/routing/router_provider.h"
#include "core/state/ref.h"
#include "core/state/view_model_ref.h"
#include "features/output_devices/application/cast_controller.h"
#include "features/output_devices/application/local_output.h"
#include "features/output_devices/application/output_device_configs.h"
#include "features/output_devices/application/xiaoai_controllers.h"
#include "features/playlist_import/data/playlist_import_api.h"
#include "features/plugins/data/music_download_api.h"

namespace velorune {

namespace {

// Treats a missing text and an empty one alike; a true result also makes it valid to dereference
// the optional.
bool hasText(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

} // namespace

int PluginCenterOutputs::availableOutputs() const
{
    // Receivers count once however many there are: an online local output and 3 AirPlay devices
    // give 2.
    return (localOutputOnline() ? 1 : 0) + (cast.airPlayDevices.isEmpty() ? 0 : 1);
}

QString PluginCenterOutputs::localOutputSubtitle() const
{
    // Playing is tested before online, so a playing output shows its title, or a general label
    // when it has none.
    if (localOutput && localOutput->isPlaying())
        return QStringLiteral("正在播放 · ") + (hasText(localOutput->title) ? *localOutput->title : QStringLiteral("音频直出"));
    if (localOutputOnline())
        return QStringLiteral("就绪 · 3.5mm / ALSA 直出");
    return QStringLiteral("服务未启动或未安装");
}

QString PluginCenterOutputs::airPlaySubtitle() const
{
    const CastRemoteState remote = cast.remote();
    // Casting to a device of another kind does not count as playing here; the text then falls back
    // to the number of receivers found.
    if (remote.device && remote.device->kind == CastDeviceKind::airplay)
        return QStringLiteral("正在播放 · ") + (remote.device->name.isEmpty() ? QStringLiteral("AirPlay") : remote.device->name);
    if (!cast.airPlayDevices.isEmpty())
        return QStringLiteral("发现 %1 台 AirPlay 音箱").arg(cast.airPlayDevices.size());
    return QStringLiteral("未发现设备 · 点击管理");
}

QString PluginCenterOutputs::xiaoAiSubtitle() const
{
    // Without a device name, only the configuration decides the text. Past this check the name is
    // present, which the last line depends on.
    if (!xiaoAi || !hasText(xiaoAi->deviceName))
        return xiaoAiConfigured ? QStringLiteral("桥接服务已配置") : QStringLiteral("点击配置小爱音箱桥接");
    return (xiaoAi->active ? QStringLiteral("正在播放 · ") : QStringLiteral("已连接 · ")) + *xiaoAi->deviceName;
}

PluginCenterPageModel::PluginCenterPageModel(QObject* parent)
    : ViewModel(parent)
{
}

PluginCenterPageModel::~PluginCenterPageModel() = default;

// Each lambda serves twice: watch registers it for later changes, and the value that watch returns
// is passed to it at once. So `changed` already runs four times during the setup. The lambdas hold
// `outputs` by reference, so it must stay valid for as long as `ref` can call them, while
// `changed` is copied into each.
void followPluginCenterOutputs(ViewModelRef& ref, PluginCenterOutputs& outputs, std::function<void()> changed)
{
    const auto showLocalOutput = [&outputs, changed](const AsyncValue<LocalOutputStatus>& held) {
        const LocalOutputStatus* status = held.value();
        // A value held together with an error counts as none, so the card does not go on showing
        // an outdated status.
        outputs.localOutput = status && !held.error() ? std::optional(*status) : std::nullopt;
        changed();
    };
    showLocalOutput(ref.watch(localOutputProvider, showLocalOutput));

    const auto showCast = [&outputs, changed](const CastState& state) {
        outputs.cast = state;
        changed();
    };
    showCast(ref.watch(castControllerProvider, showCast));

    const auto showXiaoAi = [&outputs, changed](const AsyncValue<std::optional<XiaoAiPlaybackStatus>>& held) {
        const std::optional<XiaoAiPlaybackStatus>* status = held.value();
        // The held value is itself an optional, so loading, failure and a loaded but absent status
        // all end as none.
        outputs.xiaoAi = status && !held.error() ? *status : std::nullopt;
        changed();
    };
    showXiaoAi(ref.watch(xiaoAiStatusProvider, showXiaoAi));

    const auto showXiaoAiConfig = [&outputs, changed](const XiaoAiConfig& config) {
        outputs.xiaoAiConfigured = config.isConfigured();
        changed();
    };
    showXiaoAiConfig(ref.watch(xiaoAiConfigProvider, showXiaoAiConfig));
}

void PluginCenterPageModel::onAttached()
{
    // Set up before the refresh, so that the updates it triggers find the watches in place.
    followPluginCenterOutputs(ref(), m_outputs, [this] { Q_EMIT changed(); });
    refresh();
}

int PluginCenterPageModel::availableCount() const
{
    // For example, 2 sources, 1 import plug-in, an online local output and 4 receivers make 2 + 1
    // + 2 = 5.
    return m_downloadSources + m_importPlugins + m_outputs.availableOutputs();
}

QString PluginCenterPageModel::summaryText() const
{
    return m_loading ? QStringLiteral("正在检测插件") : QStringLiteral("%1 个插件可用").arg(availableCount());
}

QString PluginCenterPageModel::downloadSubtitle() const
{
    return m_downloadSources == 0 ? QStringLiteral("暂无可用音源") : QStringLiteral("%1 个音源可用").arg(m_downloadSources);
}

QString PluginCenterPageModel::importSubtitle() const
{
    return m_importPlugins == 0 ? QStringLiteral("支持本地文件导入") : QStringLiteral("%1 个插件可用").arg(m_importPlugins);
}

void PluginCenterPageModel::refresh()
{
    if (isAttached())
        runDetached(refreshTask(), QStringLiteral("plug-in centre refresh"));
}

// Works through its steps one after another and collects the counts in locals, so the old numbers
// stand until all is done. A listing that fails counts as 0 and does not stop the next one.
// Loading lasts until the device discovery has ended too.
QCoro::Task<void> PluginCenterPageModel::refreshTask()
{
    const LivenessToken alive = liveness();
    m_loading = true;
    Q_EMIT changed();
    std::exception_ptr failure;
    int sources = 0;
    int plugins = 0;
    try {
        auto listing = ref().read(musicDownloadApiProvider)->providers();
        sources = int((co_await listing).size());
    } catch (...) {
        failure = std::current_exception();
    }
    // Tested between the steps as well as at the end, because the next step reads through the
    // model's own ref.
    if (!alive)
        co_return;
    try {
        auto listing = ref().read(playlistImportApiProvider)->providers();
        plugins = int((co_await listing).size());
    } catch (...) {
        // Keeps the first failure if both listings fail.
        if (!failure)
            failure = std::current_exception();
    }
    if (!alive)
        co_return;
    // Their own pages show these failures.
    try {
        // If this throws, the discovery below is skipped, but the counts are still published.
        auto refreshing = ref().read(localOutputProvider.notifier())->refresh();
        co_await refreshing;
        if (!alive)
            co_return;
        auto discovering = ref().read(castControllerProvider.notifier())->discover(true);
        co_await discovering;
    } catch (...) {
    }
    if (!alive)
        co_return;
    m_downloadSources = sources;
    m_importPlugins = plugins;
    // Null after a clean run, which clears the failure of an earlier refresh.
    m_failure = failure;
    m_loading = false;
    Q_EMIT changed();
}

void PluginCenterPageModel::open(const QString& card)
{
    static const QHash<QString, QString> locations = {
        {QStringLiteral("downloads"), QStringLiteral("/plugins/downloads")},
        {QStringLiteral("playlists"), QStringLiteral("/plugins/playlists/import")},
        {QStringLiteral("local-output"), QStringLiteral("/plugins/local-output")},
        {QStringLiteral("airplay"), QStringLiteral("/plugins/airplay")},
        {QStringLiteral("xiaoai"), QStringLiteral("/plugins/xiaoai")},
        {QStringLiteral("deduplicate"), QStringLiteral("/plugins/deduplicate")},
    };
    const QString location = locations.value(card);
    // An unknown card name yields an empty location and opens nothing.
    if (location.isEmpty() || !isAttached())
        return;
    // The source count is 0 until the first refresh ends, so the downloads card stays shut until
    // then. The playlists card opens even without import plug-ins, as its subtitle then offers
    // local files.
    if ((card == u"downloads" && m_downloadSources == 0) || (card == u"local-output" && !localOutputOnline()))
        return;
    if (const std::shared_ptr<AppRouter> router = ref().read(routerProvider))
        router->push(location);
}

} // namespace velorune
