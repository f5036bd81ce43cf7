#pragma once

#include "core/state/provider.h"

#include <QString>

#include <memory>
#include <optional>

namespace velorune {

class SleepTimerController;
struct AudiobookPlaybackState;

// The open book's id and chapter index ("id:index"); none without a chapter.
std::optional<QString> audiobookSleepItemKey(const AudiobookPlaybackState& state);

// The audiobook player's own sleep timer, apart from the music player's. Its
// item is the chapter: waiting for the item's end arms the player's stop at
// the end of the current chapter; a chapter left, or a pause of the waited
// chapter, ends the wait.
extern const Provider<std::shared_ptr<SleepTimerController>> audiobookSleepTimerControllerProvider;

} // namespace velorune
