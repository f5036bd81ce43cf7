#pragma once

// Signs in through the login page of a loaded root view, as a person does:
// the server's address, the user name and password, then the button. True
// once the root view has reached the discover page.

#include <QString>

namespace velorune::testing {

class AppHarness;

bool signInThroughLoginPage(AppHarness& app, quint16 serverPort, const QString& user, const QString& password,
                            int timeoutMs = 15000);

} // namespace velorune::testing
