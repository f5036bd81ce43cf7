/*
 * Turns calls on Ref and KeepAliveLink handles into calls on the element behind them, which they
 * hold only weakly. Each Ref operation that acts on the graph first locks the element and throws
 * StateError when it is gone or disposed. The queries mounted(), liveness() and providerName()
 * return an empty or false result instead.
 */
#include "core/state/ref.h"

#include "core/util/errors.h"

namespace velorune {

void KeepAliveLink::close()
{
    if (!m_state || !m_state->open)
        return;
    // With the element gone there is no container to go through, so only the shared flag is
    // cleared, which copies of this link see too.
    if (const auto element = m_state->element.lock())
        element->container().closeLink(m_state);
    else
        m_state->open = false;
}

std::shared_ptr<detail::ElementBase> Ref::lockElement(const char* operation) const
{
    if (!m_core)
        throw StateError(QStringLiteral("%1 through a Ref that belongs to no provider.")
                             .arg(QLatin1String(operation)));
    auto element = m_core->element.lock();
    if (!element || element->isDisposed())
        throw StateError(QStringLiteral("%1 through the Ref of a disposed provider.")
                             .arg(QLatin1String(operation)));
    element->container().throwIfDisposed();
    return element;
}

std::shared_ptr<detail::ElementBase> Ref::lockForGraph(const char* operation) const
{
    auto element = lockElement(operation);
    // Generation 0 marks a lasting Ref and skips the check. Otherwise the numbers must match: a
    // Ref of generation 3 throws once the element is at 4.
    if (m_core->generation != 0 && m_core->generation != element->generation())
        throw StateError(QStringLiteral("%1 through the Ref of a replaced build of %2.")
                             .arg(QLatin1String(operation), element->name()));
    return element;
}

void Ref::invalidateSelf() const
{
    // lockElement skips the generation check, so a closure kept from a replaced build can still
    // invalidate the provider.
    const auto element = lockElement("invalidateSelf");
    detail::ContainerImpl::Batch batch(element->container());
    element->container().invalidateElement(*element);
}

void Ref::onDispose(std::function<void()> callback) const
{
    lockForGraph("onDispose")->addDisposeCallback(std::move(callback));
}

KeepAliveLink Ref::keepAlive() const
{
    return KeepAliveLink(lockForGraph("keepAlive")->addKeepAliveLink());
}

void Ref::keepAliveFor(std::chrono::milliseconds duration) const
{
    lockForGraph("keepAliveFor")->keepAliveFor(duration);
}

bool Ref::mounted() const
{
    if (!m_core)
        return false;
    const auto element = m_core->element.lock();
    return element && !element->isDisposed()
        && (m_core->generation == 0 || m_core->generation == element->generation());
}

LivenessToken Ref::liveness() const
{
    if (!m_core)
        return {};
    // The generation is not compared, so unlike mounted() the token does not depend on which build
    // this Ref came from.
    const auto element = m_core->element.lock();
    return element ? LivenessToken(element->aliveToken()) : LivenessToken();
}

QString Ref::providerName() const
{
    if (!m_core)
        return {};
    const auto element = m_core->element.lock();
    return element ? element->name() : QString();
}

} // namespace velorune
