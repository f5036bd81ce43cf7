#include "features/desktop_lyrics/application/desktop_lyrics_controller.h"

namespace velorune {

QCoro::Task<void> DesktopLyricsController::enable()
{
    setState({.enabled = true});
    co_return;
}

QCoro::Task<void> DesktopLyricsController::disable()
{
    setState({.enabled = false});
    co_return;
}

QCoro::Task<QVariantMap> DesktopLyricsOverlay::setLocked(bool)
{
    co_return QVariantMap();
}

const NotifierProvider<DesktopLyricsController> desktopLyricsControllerProvider(QStringLiteral("desktopLyricsControllerProvider"));

const Provider<std::shared_ptr<DesktopLyricsOverlay>> desktopLyricsOverlayProvider(
    QStringLiteral("desktopLyricsOverlayProvider"), [](Ref&) { return std::make_shared<DesktopLyricsOverlay>(); });

} // namespace velorune
