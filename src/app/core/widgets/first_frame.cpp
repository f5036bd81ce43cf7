/*
 * Defines the first-frame flag, which starts true and reads no other provider.
 */
#include "core/widgets/first_frame.h"

namespace velorune {

const StateProvider<bool> firstFrameShownProvider(QStringLiteral("firstFrameShownProvider"), [](Ref&) { return true; });

} // namespace velorune
