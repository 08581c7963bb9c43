#pragma once
// The application-wide style and style sheet, from the resources.

#include <QPixmap>
#include <QString>

class QWidget;

namespace ui_style {

// The style sheet ":/qss/qcef" (empty when it cannot be read).
QString readStyleSheet();

// A picture of the resources by its name (":/image/bg"). The pictures are
// all PNG and their names have no suffix: naming the format spares Qt a look
// into the MIME database and loading every image plugin to ask it about the
// file, before the window is even shown.
QPixmap picture(const QString &name);

// Draws the language button over Fusion. The sheet gives it no border rule,
// so a native style (Windows') would draw a frame and a dotted focus
// rectangle around its triangle. Everything else keeps the platform's style.
void styleLanguageButton(QWidget *button);

}  // namespace ui_style
