#pragma once

#include <QString>

#include <functional>

namespace velorune {

class ViewModelRef;

// The base URL the library pages build artwork addresses on: the active one
// of the server configuration, or the built-in default while none is loaded
// (or it is empty).
// Returns it now and calls `onChange` with each new one.
QString followServerBaseUrl(ViewModelRef& ref, std::function<void(const QString&)> onChange);

} // namespace velorune
