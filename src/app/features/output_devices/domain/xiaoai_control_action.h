#pragma once

namespace velorune {

// What a XiaoAi speaker is told to do. Only the speaker's own page sends
// shuffle; the players map their actions to the first five.
enum class XiaoAiControlAction { play, pause, stop, next, previous, shuffle };

} // namespace velorune
