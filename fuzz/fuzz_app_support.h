#pragma once

// Helpers for the targets of the app's readers.

#include "core/platform/storage/preference_value.h"

#include <QByteArray>
#include <QJsonValue>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace velorune {
class HttpClient;
}

namespace velorune::fuzz {

// The body as the HTTP client decodes a JSON answer (Content-Type
// application/json); none when the client would keep it as text.
std::optional<QJsonValue> serverJson(const QByteArray& body);

// The input as such a body, with the application made first.
std::optional<QJsonValue> serverJsonInput(const std::uint8_t* data, std::size_t size);

// A client whose every request is answered at once with `body` as a JSON
// answer (status 200), decoded as the client decodes one: for the readers that
// only an API call reaches.
std::shared_ptr<HttpClient> answeringClient(const QByteArray& body);

// Preference values from a JSON object, as a fuzzer can write them: a string,
// a bool, an integer, another number, or an array of strings per key; other
// members are left out. Empty for anything but an object.
PreferenceMap preferencesFromJson(const QByteArray& text);

} // namespace velorune::fuzz

// The entry point of a target whose input is a server's answer: `check` gets
// every body the HTTP client decodes as JSON.
#define VELORUNE_FUZZ_SERVER_JSON(check)                                                           \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)              \
    {                                                                                              \
        if (const auto body = ::velorune::fuzz::serverJsonInput(data, size))                       \
            check(*body);                                                                          \
        return 0;                                                                                  \
    }
