#include "features/tracks/application/xiaoai_actions.h"

namespace velorune {

namespace {

XiaoAiBridgeException notConfigured()
{
    return XiaoAiBridgeException(QStringLiteral("No XiaoAi speaker bridge is configured."), std::nullopt);
}

} // namespace

XiaoAiBridgeException::XiaoAiBridgeException(QString message, std::optional<int> statusCode)
    : std::runtime_error(message.toStdString())
    , m_message(std::move(message))
    , m_statusCode(statusCode)
{
}

QString XiaoAiBridgeException::toString() const
{
    const QString status = m_statusCode ? QString::number(*m_statusCode) : QStringLiteral("null");
    return QStringLiteral("XiaoAiBridgeException: %1 (status: %2)").arg(m_message, status);
}

QCoro::Task<void> XiaoAiActions::pushTrack(Track, std::optional<QString>)
{
    throw notConfigured();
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
