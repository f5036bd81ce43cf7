/*
 * Keeps a byte limit in the shared preferences; nothing is held in memory, so each read asks the
 * preferences again.
 */
#include "features/offline/application/offline_quota_preference.h"

#include "core/platform/storage/shared_preferences.h"

namespace velorune {

OfflineQuotaPreference::OfflineQuotaPreference(std::shared_ptr<SharedPreferences> preferences, QString key,
                                               qint64 defaultBytes)
    : m_preferences(std::move(preferences))
    , m_key(std::move(key))
    , m_defaultBytes(defaultBytes)
{
}

OfflineQuotaPreference::~OfflineQuotaPreference() = default;

qint64 OfflineQuotaPreference::read() const
{
    const std::optional<qint64> stored = m_preferences->getInt(m_key);
    // Zero is a valid limit and comes back as 0; a stored -1 gives the default.
    return stored && *stored >= 0 ? *stored : m_defaultBytes;
}

QCoro::Task<void> OfflineQuotaPreference::write(qint64 bytes)
{
    return m_preferences->setInt(m_key, bytes);
}

} // namespace velorune
