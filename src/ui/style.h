#pragma once
// The application-wide style and style sheet, from the resources.

#include <QString>

class QWidget;

namespace ui_style {

// The style sheet ":/qss/qcef" (empty when it cannot be read).
QString readStyleSheet();

// Draws the language button over Fusion. The sheet gives it no border rule,
// so a native style (Windows') would draw a frame and a dotted focus
// rectangle around its triangle. Everything else keeps the platform's style.
void styleLanguageButton(QWidget *button);

}  // namespace ui_style
