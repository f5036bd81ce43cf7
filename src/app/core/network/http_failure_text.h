#pragma once

// The text a page shows for a failure of a client that passes failures on
// unchanged: an HTTP failure's answer body as it came (a JSON body as
// compact JSON, a text as it is), else its message; any other failure's
// own text.

#include <QString>

#include <exception>

namespace velorune {

QString httpFailureBodyText(const std::exception_ptr& failure);

} // namespace velorune
