#pragma once
// The application-wide style and style sheet, from the resources.

#include <QString>

namespace ui_style {

// The style sheet ":/qss/qcef" (empty when it cannot be read).
QString readStyleSheet();

// Sets the application's base style, the one the sheet is drawn over:
// Fusion on every system. A native style draws a frame and a focus rectangle
// around the language button (which has no border rule), so the look would
// depend on the system and the desktop's theme.
void applyBaseStyle();

}  // namespace ui_style
