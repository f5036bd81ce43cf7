/*
 * Keeps the listeners for actions and seek requests and calls them when a platform emits one. Just
 * weak pointers are stored; the handle returned to the caller owns the slot, so dropping it ends
 * the listening.
 */
#include "features/system_media/application/system_media_platform.h"

#include <algorithm>

namespace velorune {

namespace {

// Calls the listeners that are still held; a listener may drop its own or
// another's handle meanwhile.
template<class Slot, class... Args>
void notifyAll(std::vector<std::weak_ptr<Slot>>& listeners, Args... args)
{
    // Dropped handles leave expired entries behind; they are cleared at the next emit.
    std::erase_if(listeners, [](const std::weak_ptr<Slot>& slot) { return slot.expired(); });
    // A listener may register another while it runs, which could move the vector's storage, so the
    // loop walks a copy.
    const auto snapshot = listeners;
    for (const auto& weak : snapshot) {
        // The locked pointer keeps the slot alive through the call, even if the listener drops its
        // own handle.
        if (const auto slot = weak.lock())
            slot->listener(args...);
    }
}

} // namespace

SystemMediaPlatform::ListenerHandle SystemMediaPlatform::listenActions(ActionListener listener)
{
    auto slot = std::make_shared<Slot<ActionListener>>(Slot<ActionListener>{std::move(listener)});
    m_actionListeners.push_back(slot);
    return slot;
}

SystemMediaPlatform::ListenerHandle SystemMediaPlatform::listenSeekRequests(SeekListener listener)
{
    auto slot = std::make_shared<Slot<SeekListener>>(Slot<SeekListener>{std::move(listener)});
    m_seekListeners.push_back(slot);
    return slot;
}

void SystemMediaPlatform::emitAction(SystemMediaAction action)
{
    notifyAll(m_actionListeners, action);
}

void SystemMediaPlatform::emitSeekRequest(std::chrono::microseconds position)
{
    notifyAll(m_seekListeners, position);
}

} // namespace velorune
