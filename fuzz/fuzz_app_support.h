#pragma once

// Helpers for the targets of the app's readers.

#include "core/platform/storage/preference_value.h"

#include <QByteArray>
#include <QJsonValue>

#include <optional>

namespace velorune::fuzz {

// The body as the HTTP client decodes a JSON answer (Content-Type
// application/json); none when the client would keep it as text.
std::optional<QJsonValue> serverJson(const QByteArray& body);

// Preference values from a JSON object, as a fuzzer can write them: a string,
// a bool, an integer, another number, or an array of strings per key; other
// members are left out. Empty for anything but an object.
PreferenceMap preferencesFromJson(const QByteArray& text);

} // namespace velorune::fuzz
