#pragma once
// The notice about a missing device library: one critical message box,
// shown before the window, in the current language.

namespace missing_library {

// Runs the box modally until the user closes it.
void showNotice();

}  // namespace missing_library
