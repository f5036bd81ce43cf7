/*
 * Loads a stored flag, false when absent, and publishes true only after markViewed() has written
 * it to the store.
 */
#include "features/settings/application/about_page_viewed.h"

#include "core/platform/storage/shared_preferences.h"
#include "core/platform/storage/shared_preferences_provider.h"

namespace velorune {

QCoro::Task<bool> AboutPageViewedController::build()
{
    m_preferences = ref().read(sharedPreferencesProvider);
    co_return m_preferences->getBool(key).value_or(false);
}

QCoro::Task<void> AboutPageViewedController::markViewed()
{
    const auto alive = liveness();
    // Waits for build() so that m_preferences is set; if loading fails, nothing is written.
    auto loading = future();
    co_await loading;
    if (!alive)
        co_return;
    // This local pointer keeps the store alive during the write.
    const std::shared_ptr<SharedPreferences> preferences = m_preferences;
    auto writing = preferences->setBool(key, true);
    co_await writing;
    if (alive)
        setData(true);
}

const AsyncNotifierProvider<AboutPageViewedController> aboutPageViewedProvider(
    QStringLiteral("aboutPageViewedProvider"));

} // namespace velorune
