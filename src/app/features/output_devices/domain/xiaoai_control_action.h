#pragma once

#include <QString>

namespace velorune {

// What a XiaoAi speaker is told to do. Only the speaker's own page sends
// shuffle; the players map their actions to the first five.
enum class XiaoAiControlAction { play, pause, stop, next, previous, shuffle };

// The word the bridge gets as "action": "play", "pause", ..., "shuffle".
QString xiaoAiActionWord(XiaoAiControlAction action);
// The Chinese label of the action's button.
QString xiaoAiActionLabel(XiaoAiControlAction action);

} // namespace velorune
