#pragma once
// The application-wide style sheet, from the resources.

#include <QString>

namespace ui_style {

// The style sheet ":/qss/qcef" (empty when it cannot be read).
QString readStyleSheet();

}  // namespace ui_style
