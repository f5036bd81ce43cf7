/*
 * Ties a view-model's life to its container: attaching creates the ref once, and destruction
 * releases it.
 */
#include "core/widgets/view_model.h"

#include "core/widgets/app_scope.h"

namespace velorune {

ViewModel::ViewModel(QObject* parent)
    : QObject(parent)
    , m_alive(std::make_shared<int>(0))
{
}

// The subscriptions go before anything of the subclass could be reached again.
ViewModel::~ViewModel()
{
    // Liveness ends first, so whatever the release sets off already finds this view-model gone.
    m_alive.reset();
    if (m_ref)
        m_ref->release();
}

void ViewModel::componentComplete()
{
    if (ProviderContainer* container = AppScope::containerFor(this))
        attachTo(*container);
}

void ViewModel::attachTo(ProviderContainer& container)
{
    if (m_ref)
        return;
    m_container = &container;
    // Must precede onAttached(), which subscribes through ref().
    m_ref = std::make_unique<ViewModelRef>(container, this);
    onAttached();
    Q_EMIT attachedChanged();
}

AppScope* ViewModel::scope() const
{
    return AppScope::of(this);
}

} // namespace velorune
