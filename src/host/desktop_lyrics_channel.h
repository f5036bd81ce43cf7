#pragma once

#include "engine/method_channel.h"

#include <QString>
#include <memory>

namespace velorune::engine {
class BinaryMessenger;
}

namespace velorune::host {

class LyricsOverlay;

// The host's end of "com.velorune.player/desktop_lyrics": the application's
// desktop lyrics drive the overlay window through it. Every known method is
// answered with a status map (or the capability map), failures included, so
// the application reads what went wrong from the map's "message".
class DesktopLyricsChannel {
public:
    static const QString kChannelName;

    DesktopLyricsChannel(engine::BinaryMessenger* messenger, std::unique_ptr<LyricsOverlay> overlay);
    ~DesktopLyricsChannel();
    DesktopLyricsChannel(const DesktopLyricsChannel&) = delete;
    DesktopLyricsChannel& operator=(const DesktopLyricsChannel&) = delete;

    LyricsOverlay* overlay() const { return m_overlay.get(); }

    engine::EncodableValue buildStatusMap(const QString& message) const;
    engine::EncodableValue buildCapabilityMap() const;

private:
    void handleMethodCall(const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result);
    void replySuccess(engine::MethodResult& result, const QString& state, const QString& message);
    void replyFailure(engine::MethodResult& result, const QString& message);

    engine::MethodChannel m_channel;
    std::unique_ptr<LyricsOverlay> m_overlay;
    // What the last reply did, for the application's status checks.
    QString m_state;
};

} // namespace velorune::host
