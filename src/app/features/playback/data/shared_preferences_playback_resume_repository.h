#pragma once

#include "features/playback/data/playback_resume_repository.h"

namespace velorune {

class SharedPreferences;

// One preference per field; with a scope each key is
// "player.resume.v2.<scope>.<legacy key>", without one the legacy key.
class SharedPreferencesPlaybackResumeRepository final : public PlaybackResumeRepository {
public:
    explicit SharedPreferencesPlaybackResumeRepository(std::shared_ptr<SharedPreferences> preferences);

    QCoro::Task<void> save(PlaybackResumeSnapshot snapshot, std::optional<QString> scope = std::nullopt) override;
    // None unless the track id is not blank and the position is not negative.
    QCoro::Task<std::optional<PlaybackResumeSnapshot>> load(std::optional<QString> scope = std::nullopt) override;
    QCoro::Task<void> clear(std::optional<QString> scope = std::nullopt) override;

    static QString key(const std::optional<QString>& scope, const QString& legacyKey);

    // Whether the point of a scope still has to reach the server (its upload
    // failed or was cut short); kept beside the point.
    bool isUploadPending(const std::optional<QString>& scope) const;
    QCoro::Task<void> setUploadPending(std::optional<QString> scope, bool pending);

private:
    std::shared_ptr<SharedPreferences> m_preferences;
    // The queue of the last save and its text: a save every few seconds of
    // the same long queue does not encode it again.
    QStringList m_lastQueue;
    QString m_lastQueueText;
};

} // namespace velorune
