#pragma once

#include <QString>
#include <QStringList>

namespace velorune::testing {

// The diagnostics lines written so far of that module and action.
QStringList logLines(const QString& module, const QString& action);

} // namespace velorune::testing
