#pragma once

// What the fuzz targets share: the input as Qt types, a failed check that
// stops the run with its reason, and the application object some readers
// need.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace velorune::fuzz {

// A QCoreApplication for event loops and Qt's per-application state, made
// once. Arguments and the working folder are not touched.
void ensureApplication();

inline QByteArray inputBytes(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// The input's first byte picks a variant, the rest is the input proper.
struct Split {
    std::uint8_t selector = 0;
    QByteArray rest;
};
Split splitFirstByte(const QByteArray& bytes);

// Ends the run: the reader broke a promise that is not a crash.
[[noreturn]] void fail(const char* file, int line, const char* check, const QString& detail = {});

} // namespace velorune::fuzz

#define FUZZ_CHECK(condition, ...)                                                                 \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::velorune::fuzz::fail(__FILE__, __LINE__, #condition __VA_OPT__(, ) __VA_ARGS__);     \
    } while (false)
