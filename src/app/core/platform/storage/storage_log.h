#pragma once

#include <QLoggingCategory>

namespace velorune {

// Developer log of the preferences store and the secure storage.
Q_DECLARE_LOGGING_CATEGORY(lcStorage)

} // namespace velorune
