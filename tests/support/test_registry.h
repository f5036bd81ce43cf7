#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace velorune::testing {

using TestFactory = std::function<std::unique_ptr<QObject>()>;

// Test classes register themselves by name; the suite's main runs the one named
// on its command line, so CTest can run each class as its own test.
std::map<std::string, TestFactory>& testRegistry();

struct TestRegistration {
    TestRegistration(const char* name, TestFactory factory)
    {
        testRegistry().emplace(name, std::move(factory));
    }
};

} // namespace velorune::testing

#define VELORUNE_TEST_CLASS(Class)                                                       \
    static const ::velorune::testing::TestRegistration velorune_test_registration_##Class( \
        #Class, [] { return std::unique_ptr<QObject>(new Class); });
