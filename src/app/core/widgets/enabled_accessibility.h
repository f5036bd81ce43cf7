#pragma once

namespace velorune {

// Screen readers hear a disabled control as disabled. Qt 6.4 reports every
// Qt Quick item as enabled (an item's state never carries `disabled`, and
// QML cannot set it), so a greyed button read "enabled, sensitive". Once
// installed, an item's accessible state says `disabled` while the item is
// not enabled, and a control's own change of it (not that of a page or part
// around it, nor of a text or picture) is told to the screen reader as a
// state change. A Controls button (a row, a tab, a menu entry) or a combo
// box offers a reader its press, and the press does what Space does.
// Installed once per process before any window is read.
void installEnabledAccessibility();

} // namespace velorune
