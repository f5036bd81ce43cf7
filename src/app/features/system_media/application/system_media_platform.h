#pragma once

#include "features/system_media/domain/system_media_state.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace velorune {

// The operating system's media controls: presentations go out, buttons and
// seek requests come in. Listeners hear the requests on the event loop's
// thread for as long as they keep the handle they were given.
class SystemMediaPlatform {
public:
    using ActionListener = std::function<void(SystemMediaAction)>;
    using SeekListener = std::function<void(std::chrono::microseconds)>;
    // Listening stops when the last copy of the handle is dropped.
    using ListenerHandle = std::shared_ptr<void>;

    SystemMediaPlatform() = default;
    virtual ~SystemMediaPlatform() = default;
    SystemMediaPlatform(const SystemMediaPlatform&) = delete;
    SystemMediaPlatform& operator=(const SystemMediaPlatform&) = delete;

    [[nodiscard]] ListenerHandle listenActions(ActionListener listener);
    [[nodiscard]] ListenerHandle listenSeekRequests(SeekListener listener);

    virtual QCoro::Task<void> update(SystemMediaState state) = 0;
    virtual QCoro::Task<void> clear() = 0;
    virtual QCoro::Task<void> setConcurrentPlaybackEnabled(bool enabled) = 0;
    // Called after every routed action.
    virtual QCoro::Task<void> refresh() = 0;
    virtual QCoro::Task<void> dispose() = 0;

protected:
    void emitAction(SystemMediaAction action);
    void emitSeekRequest(std::chrono::microseconds position);

private:
    template<class L>
    struct Slot {
        L listener;
    };

    std::vector<std::weak_ptr<Slot<ActionListener>>> m_actionListeners;
    std::vector<std::weak_ptr<Slot<SeekListener>>> m_seekListeners;
};

// Nothing reaches the desktop and nothing ever arrives from it.
class UnsupportedSystemMediaPlatform final : public SystemMediaPlatform {
public:
    QCoro::Task<void> update(SystemMediaState) override { co_return; }
    QCoro::Task<void> clear() override { co_return; }
    QCoro::Task<void> setConcurrentPlaybackEnabled(bool) override { co_return; }
    QCoro::Task<void> refresh() override { co_return; }
    QCoro::Task<void> dispose() override { co_return; }
};

} // namespace velorune
