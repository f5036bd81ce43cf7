#pragma once

#include "core/async/serial_queue.h"
#include "features/playback/data/playback_resume_repository.h"

#include <QString>
#include <QStringList>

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
    // What the saves share, with the steps still to run (which may outlive
    // the repository): saves and clears reach the store one at a time, in
    // the order they were asked for; the queue of the last save and its
    // text, so a save every few seconds of the same long queue does not
    // encode it again. Touched on the event loop only.
    struct Writes {
        AsyncSerialQueue queue;
        QStringList lastQueue;
        QString lastQueueText;
    };

    std::shared_ptr<SharedPreferences> m_preferences;
    std::shared_ptr<Writes> m_writes = std::make_shared<Writes>();
};

} // namespace velorune
