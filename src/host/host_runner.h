#pragma once

#include <QString>
#include <QStringList>

namespace velorune::host {

// The whole life of the host process: returns the exit code.
int runHost(int argc, char** argv);

// "弦栖" for a user whose first language the program speaks is Chinese,
// "Velorune" otherwise.
QString windowTitleFor(const QStringList& preferredLanguages);

} // namespace velorune::host
