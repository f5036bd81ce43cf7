/*
 * Subscribes to the system media controller as soon as the view model is both attached and active,
 * whichever comes first.
 */
#include "features/system_media/presentation/system_media_host.h"

#include "core/state/provider_container.h"
#include "features/system_media/application/system_media_controller.h"
#include "features/system_media/application/system_media_providers.h"

namespace velorune {

SystemMediaHost::SystemMediaHost(QObject* parent)
    : ViewModel(parent)
{
}

void SystemMediaHost::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    Q_EMIT activeChanged();
    follow();
}

void SystemMediaHost::onAttached()
{
    follow();
}

void SystemMediaHost::follow()
{
    // A held subscription ends the check early, so switching active off and on neither drops it
    // nor adds a second one.
    if (!isAttached() || !m_active || m_controller)
        return;
    m_controller = container().listen(systemMediaControllerProvider,
                                      [](const std::shared_ptr<SystemMediaController>*,
                                         const std::shared_ptr<SystemMediaController>&) {});
}

} // namespace velorune
