/*
 * Runs the suite's test objects, either the one class named as the first argument or each
 * registered class in name order, and turns their QtTest results into the exit code. Static
 * TestRegistration objects fill the map through testRegistry() before main starts, and main
 * settles the environment before it builds QApplication.
 */
#include "test_registry.h"

#include <QApplication>
#include <QTest>
#include <clocale>
#include <cstdio>

namespace velorune::testing {

std::map<std::string, TestFactory>& testRegistry()
{
    // Built on first use, so registrations in other source files can run before this file's own
    // globals are initialised.
    static std::map<std::string, TestFactory> registry;
    return registry;
}

} // namespace velorune::testing

// Usage: <suite> <TestClass> [QtTest options...]; without a class, runs them all.
int main(int argc, char** argv)
{
    qputenv("QT_QUICK_CONTROLS_STYLE", qgetenv("QT_QUICK_CONTROLS_STYLE").isEmpty()
                ? QByteArray("Material") : qgetenv("QT_QUICK_CONTROLS_STYLE"));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // libmpv refuses to start under any other numeric locale.
    std::setlocale(LC_NUMERIC, "C");

    auto& registry = velorune::testing::testRegistry();
    QStringList args = app.arguments();
    if (args.size() > 1 && !args.at(1).startsWith(QLatin1Char('-'))) {
        const auto it = registry.find(args.at(1).toStdString());
        if (it == registry.end()) {
            std::fprintf(stderr, "unknown test class %s\n", qPrintable(args.at(1)));
            return 2;
        }
        // QtTest would take the class name for the name of a test function, so it is dropped
        // before the arguments are passed on.
        args.removeAt(1);
        auto test = it->second();
        return QTest::qExec(test.get(), args);
    }
    int failures = 0;
    for (const auto& [name, factory] : registry) {
        auto test = factory();
        failures += QTest::qExec(test.get(), args) != 0 ? 1 : 0;
    }
    return failures == 0 ? 0 : 1;
}
