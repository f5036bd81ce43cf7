#pragma once

#include "core/state/provider_subscription.h"
#include "core/widgets/view_model.h"

#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velorune {

// Brings the system's media controls to life once it is active (the root
// view makes it active while somebody is signed in). From then on they live
// as long as the application: they follow the active player and clear
// themselves when nothing is playing.
class SystemMediaHost : public velorune::ViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)

public:
    explicit SystemMediaHost(QObject* parent = nullptr);

    bool active() const { return m_active; }
    void setActive(bool active);

Q_SIGNALS:
    void activeChanged();

protected:
    void onAttached() override;

private:
    void follow();

    bool m_active = false;
    std::optional<ProviderSubscription> m_controller;
};

} // namespace velorune
