/*
 * Ties provider subscriptions to one view-model's lifetime: release() runs by hand, from the
 * owner's destroyed signal or from the destructor, and lockContainer() throws from then on.
 */
#include "core/state/view_model_ref.h"

#include "core/util/errors.h"

#include <QObject>

namespace velorune {

ViewModelRef::ViewModelRef(ProviderContainer& container, QObject* owner)
    : m_container(container.impl())
    , m_alive(std::make_shared<int>(0))
{
    if (owner)
        m_ownerConnection = QObject::connect(owner, &QObject::destroyed, [this] { release(); });
}

ViewModelRef::~ViewModelRef()
{
    // Otherwise an owner that outlives this object would call release() through a dangling
    // pointer.
    QObject::disconnect(m_ownerConnection);
    release();
}

void ViewModelRef::release()
{
    m_released = true;
    m_alive.reset();
    // Moved out first, so m_subscriptions is already empty while the subscriptions are destroyed.
    auto subscriptions = std::move(m_subscriptions);
    m_subscriptions.clear();
    subscriptions.clear();
}

detail::ContainerImpl& ViewModelRef::lockContainer() const
{
    if (m_released)
        throw StateError(QStringLiteral("The view-model's providers were released."));
    const auto container = m_container.lock();
    if (!container || container->isDisposed())
        throw StateError(QStringLiteral("The provider container was disposed."));
    return *container;
}

} // namespace velorune
