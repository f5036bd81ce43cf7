/*
 * Defines the velorune.storage logging category behind lcStorage, once for the whole program.
 */
#include "core/platform/storage/storage_log.h"

namespace velorune {

Q_LOGGING_CATEGORY(lcStorage, "velorune.storage")

} // namespace velorune
