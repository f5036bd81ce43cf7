/*
 * Fills in and submits the login form through the harness, polling for the form first and for the
 * new location last.
 */
#include "support/root_sign_in.h"

#include "support/app_harness.h"

#include <QTest>

namespace velorune::testing {

bool signInThroughLoginPage(AppHarness& app, quint16 serverPort, const QString& user, const QString& password,
                            int timeoutMs)
{
    if (!QTest::qWaitFor([&] { return app.find(QStringLiteral("auth-submit-button")) != nullptr; }, timeoutMs))
        return false;
    app.typeInto(app.find(QStringLiteral("auth-server-field")), QStringLiteral("127.0.0.1:%1").arg(serverPort));
    app.typeInto(app.find(QStringLiteral("auth-username-field")), user);
    app.typeInto(app.find(QStringLiteral("auth-password-field")), password);
    app.click(app.find(QStringLiteral("auth-submit-button")));
    // This wait gets the full timeout afresh, so with the default 15000 ms the two waits can take
    // about 30 seconds before false comes back.
    return QTest::qWaitFor([&] { return app.location() == QLatin1String("/discover"); }, timeoutMs);
}

} // namespace velorune::testing
