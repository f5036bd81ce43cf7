#pragma once

#include "core/state/async_notifier.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace velorune {

class SharedPreferences;

// Whether the about page has been opened: "about_page_viewed" in the
// preferences store (absent: false). The settings page shows a dot on its
// about entry until it is true.
class AboutPageViewedController final : public AsyncNotifier<bool> {
public:
    static inline const QString key = QStringLiteral("about_page_viewed");

    QCoro::Task<bool> build() override;

    // Stores true, then publishes it; a failed write passes on.
    QCoro::Task<void> markViewed();

private:
    std::shared_ptr<SharedPreferences> m_preferences;
};

extern const AsyncNotifierProvider<AboutPageViewedController> aboutPageViewedProvider;

} // namespace velorune
