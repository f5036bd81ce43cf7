/*
 * Both push operations fail with the same exception, and the provider shares one instance of them.
 */
#include "features/tracks/application/xiaoai_actions.h"

#include "features/output_devices/domain/xiaoai_bridge_exception.h"

namespace velorune {

namespace {

XiaoAiBridgeException notConfigured()
{
    return XiaoAiBridgeException(QStringLiteral("No XiaoAi speaker bridge is configured."), std::nullopt);
}

} // namespace

QCoro::Task<void> XiaoAiActions::pushTrack(Track, std::optional<QString>)
{
    throw notConfigured();
    // This line is not reached, but it makes the function a coroutine, so the exception surfaces
    // at the caller's co_await.
    co_return;
}

QCoro::Task<void> XiaoAiActions::pushTracks(QList<Track>, std::optional<QString>, std::optional<QString>, int)
{
    throw notConfigured();
    co_return;
}

const Provider<std::shared_ptr<XiaoAiActions>> xiaoAiActionsProvider(
    QStringLiteral("xiaoAiActionsProvider"), [](Ref&) { return std::make_shared<XiaoAiActions>(); });

} // namespace velorune
