#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace velorune {

class SharedPreferences;

// A byte limit kept under one key of the preferences; the default when
// absent or negative.
class OfflineQuotaPreference {
public:
    OfflineQuotaPreference(std::shared_ptr<SharedPreferences> preferences, QString key, qint64 defaultBytes);
    virtual ~OfflineQuotaPreference();
    virtual qint64 read() const;
    virtual QCoro::Task<void> write(qint64 bytes);

private:
    std::shared_ptr<SharedPreferences> m_preferences;
    QString m_key;
    qint64 m_defaultBytes;
};

} // namespace velorune
