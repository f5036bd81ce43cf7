#pragma once

#include "core/async/serial_queue.h"
#include "core/state/async_notifier.h"
#include "core/state/provider.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace velorune {

// One track's lyrics offset (positive shows lyrics earlier): the stored value,
// then whatever was set. Saves run one at a time in call order, so the store
// ends with the last value set; a failed save does not hold up the next.
class LyricsOffsetController final : public AsyncNotifier<std::chrono::microseconds>,
                                     public std::enable_shared_from_this<LyricsOffsetController> {
public:
    explicit LyricsOffsetController(QString trackId);

    QCoro::Task<std::chrono::microseconds> build() override;

    // Shown at once; the task ends when this value is stored (and fails with
    // the save's error).
    QCoro::Task<void> setOffset(std::chrono::microseconds offset);

    const QString& trackId() const { return m_trackId; }

private:
    QCoro::Task<void> save(std::chrono::microseconds offset);

    QString m_trackId;
    AsyncSerialQueue m_saveChain;
    // Set before the stored value arrived: the load must not overwrite it.
    std::optional<std::chrono::microseconds> m_lastSet;
};

// By track id; kept until the application exits.
extern const ProviderFamily<AsyncNotifierProvider<LyricsOffsetController>, QString> lyricsOffsetProvider;

} // namespace velorune
