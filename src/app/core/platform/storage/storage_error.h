#pragma once

#include "core/util/errors.h"

namespace velorune {

// The preferences file or the secure storage could not be written or read.
class StorageError : public AppException {
public:
    using AppException::AppException;
};

} // namespace velorune
