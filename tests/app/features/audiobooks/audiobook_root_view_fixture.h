#pragma once

// Audiobook mode in the running root view against the stand-in, for the
// root-view tests of the audiobook screens.

#include "standin-server/standin_server.h"
#include "support/app_harness.h"

#include <QSize>
#include <QString>

#include <chrono>

#include <memory>
#include <vector>

namespace velorune::testing {

// The book the fixture saves progress for, and the track of its chapters.
inline const QString kModeBook = QStringLiteral("ab-shared");
inline const QString kModeTrack = QStringLiteral("abt-shared");

// A player position in whole milliseconds.
inline qint64 wholeMs(std::chrono::microseconds value)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(value).count();
}

// The navigation's mode switch, music to audiobooks or back.
void switchPlayerModesInRootView(AppHarness& app);

// A stand-in with audiobooks and the users alice and bob; alice signed in
// through the root view in a window of `window` (audiobooks preferred, the
// glass navigation off so narrow windows show the bar, libmpv's null
// output, and any `more` overrides), her "ab-shared" saved 1.5 s into its second chapter, and
// audiobook mode entered through the switch. False, with a warning, when a
// step did not come.
bool enterAudiobookModeInRootView(std::unique_ptr<standin::StandinServer>& server, std::unique_ptr<AppHarness>& app,
                                  QSize window, std::vector<Override> more = {});

} // namespace velorune::testing
