/*
 * Feeds the audiobook plug-ins hub. Once attached, the model follows the login state, and the
 * first administrator session also subscribes it to the plug-in list. Both subscriptions lead to
 * showPlugins, which reads the held list again and derives the rows and the loading and failed
 * flags from it. The user's actions do nothing while the model is detached, and the plug-in test
 * runs as a detached coroutine that checks the page is still there before reporting.
 */
#include "features/plugins/presentation/audiobook_plugins_page_model.h"

#include "core/async/detached.h"
#include "core/network/http_failure_text.h"
#include "core/routing/app_router.h"
#include "core/routing/router_provider.h"
#include "core/state/ref.h"
#include "core/state/view_model_ref.h"
#include "features/audiobooks/application/audiobook_caches.h"
#include "features/audiobooks/application/audiobook_player_controller.h"
#include "features/audiobooks/data/audiobook_api.h"
#include "features/audiobooks/presentation/audiobook_player_page_model.h"
#include "features/auth/application/auth_controller.h"
#include "features/output_devices/presentation/cast_device_sheet.h"

#include <algorithm>

namespace velorune {

QString audiobookPluginLine(const AudiobookProvider& plugin)
{
    return plugin.adapter + QStringLiteral(" · ") + plugin.healthStatus;
}

AudiobookPluginsPageModel::AudiobookPluginsPageModel(QObject* parent)
    : ViewModel(parent)
    , m_plugins({{"pluginId", [](const AudiobookProvider& p) { return QVariant(p.id); }},
                 {"name", [](const AudiobookProvider& p) { return QVariant(p.displayName); }},
                 {"enabled", [](const AudiobookProvider& p) { return QVariant(p.enabled); }},
                 {"line", [](const AudiobookProvider& p) { return QVariant(audiobookPluginLine(p)); }}},
                this)
{
}

AudiobookPluginsPageModel::~AudiobookPluginsPageModel() = default;

void AudiobookPluginsPageModel::onAttached()
{
    followPluginCenterOutputs(ref(), m_outputs, [this] { Q_EMIT changed(); });
    const auto showAuth = [this](const AsyncValue<AuthState>& auth) {
        const bool admin = canAccessManagement(auth.value());
        // Login updates that leave the right as it was change nothing. m_admin starts false, so a
        // first state without the right also stops here and the page keeps its initial flags and
        // empty list.
        if (admin == m_admin && (m_watchingPlugins || !admin))
            return;
        m_admin = admin;
        // The plug-in list is an administrators' list: nobody else asks
        // for it, and a refusal is never taken for a lost session.
        if (m_admin && !m_watchingPlugins) {
            // Never reset, so the list is subscribed to once even when the right is lost and
            // regained. In between, showPlugins shows no rows because m_admin is false.
            m_watchingPlugins = true;
            ref().watch(audiobookProvidersProvider,
                        [this](const AsyncValue<QList<AudiobookProvider>>&) { showPlugins(); });
        }
        showPlugins();
    };
    // The state that watch returns is applied by hand, so the page does not wait for the next
    // login change.
    showAuth(ref().watch(authControllerProvider, showAuth));
}

void AudiobookPluginsPageModel::showPlugins()
{
    QList<AudiobookProvider> plugins;
    m_loading = false;
    m_failed = false;
    if (m_admin) {
        const AsyncValue<QList<AudiobookProvider>> held = ref().read(audiobookProvidersProvider);
        // A held list wins over an error or a reload, so known plug-ins stay visible. Without one,
        // an error counts only when no load is running; a retry after a failure therefore shows as
        // loading.
        if (const QList<AudiobookProvider>* list = audiobookCacheValue(held))
            plugins = *list;
        else if (held.hasError() && !held.isLoading())
            m_failed = true;
        else
            m_loading = true;
    }
    // Equal rows are left alone, so a repeated notification does not reset the view. The signal
    // below is sent regardless, since the flags may have changed.
    if (plugins != m_plugins.rows())
        m_plugins.replace(std::move(plugins));
    Q_EMIT changed();
}

// Counted from the rows on each call, so the rows must be replaced before changed() is emitted;
// scrapeEnabled and scrapeLine rest on this number too.
int AudiobookPluginsPageModel::availableCount() const
{
    return int(std::count_if(m_plugins.rows().begin(), m_plugins.rows().end(),
                             [](const AudiobookProvider& p) { return p.enabled; }));
}

QString AudiobookPluginsPageModel::scrapeLine() const
{
    return availableCount() > 0 ? QStringLiteral("搜索多个候选并批量应用元数据") : QStringLiteral("暂无可用刮削插件");
}

void AudiobookPluginsPageModel::open(const QString& entry)
{
    static const QHash<QString, QString> locations = {
        {QStringLiteral("downloads"), QStringLiteral("/audiobooks/downloads")},
        {QStringLiteral("local-output"), QStringLiteral("/plugins/local-output")},
        {QStringLiteral("airplay"), QStringLiteral("/plugins/airplay")},
        {QStringLiteral("xiaoai"), QStringLiteral("/plugins/xiaoai")},
        {QStringLiteral("scrape"), QStringLiteral("/audiobooks/plugins/scrape")},
    };
    // An unknown entry gives an empty location and is ignored. Scraping is checked again here, so
    // the call does not depend on the page having disabled its button.
    const QString location = locations.value(entry);
    if (location.isEmpty() || !isAttached() || (entry == u"scrape" && !scrapeEnabled()))
        return;
    if (const std::shared_ptr<AppRouter> router = ref().read(routerProvider))
        router->push(location);
}

void AudiobookPluginsPageModel::openCastSheet()
{
    if (!isAttached())
        return;
    CastSheetRequest request = audiobookCastRequest(ref().read(audiobookPlayerProvider));
    runDetached(showCastDeviceSheet(ref().read(castDeviceSheetRequestsProvider), std::move(request)),
                QStringLiteral("audiobook device sheet"));
}

void AudiobookPluginsPageModel::testPlugin(const QString& pluginId)
{
    if (isAttached() && m_admin)
        runDetached(testTask(pluginId), QStringLiteral("audiobook plug-in test"));
}

// Takes the id by value because the detached task can outlast the caller's string.
QCoro::Task<void> AudiobookPluginsPageModel::testTask(QString pluginId)
{
    // Taken before the first suspension: the page may be destroyed during the request, and `this`
    // may be used afterwards only while the token holds.
    const LivenessToken alive = liveness();
    try {
        auto testing = ref().read(audiobookApiProvider)->testProvider(pluginId);
        co_await testing;
        if (alive)
            Q_EMIT message(QStringLiteral("插件连接正常"));
    } catch (...) {
        if (alive)
            Q_EMIT message(QStringLiteral("测试失败：") + httpFailureBodyText(std::current_exception()));
    }
}

void AudiobookPluginsPageModel::retry()
{
    // Only drops the cached answer; the new one arrives through the subscription made in
    // onAttached.
    if (isAttached() && m_admin)
        container().invalidate(audiobookProvidersProvider);
}

} // namespace velorune
