#pragma once

namespace velorune {

// Screen readers get the window's parts that are shown. Qt 6.4 lists every
// part of a Qt Quick window, hidden ones too (a primary page kept for its
// state, the pages under a pushed page, a navigation form the window size
// does not show), marked invisible only; a reader walking the tree reads
// them. Installed once per process before any window is read: the window
// then lists only the parts shown.
void installShownAccessibility();

} // namespace velorune
