#pragma once
// The application-wide style and style sheet, from the resources.

#include <QImage>
#include <QPixmap>
#include <QString>

class QIcon;
class QWidget;

namespace ui_style {

// Before the application object: Qt scales the window by the screen's DPI
// (Windows' display scale, X11's Xft.dpi), 125 % and 150 % exactly, and
// takes the pictures' @2x versions above 1x. At 96 DPI nothing changes.
void enableHighDpiScaling();

// After the application object: the families the window's texts are drawn
// with. On Windows, the system's font first (its look for Latin text), then
// families that hold the Chinese texts' glyphs: GDI's own fallback (font
// linking) for the system's font may name fonts the machine lacks, and Qt
// then draws those glyphs as nothing. Elsewhere fontconfig finds them.
void setFontFamilies();

// The picture at `path` for the screens' scale: its `path@2x` version (of
// device pixel ratio 2) when the screens are scaled above 1x, as the style
// sheet takes its urls, else the picture itself. Read as PNG, which every
// picture of the resources is, without asking the image plugins first.
QPixmap picture(const QString &path);

// The same as an image, for a screen scale of `ratio`: safe on any thread.
QImage pictureImage(const QString &path, qreal ratio);

// An icon of the picture at `path` and its `path@2x` version.
QIcon icon(const QString &path);

// The window's background picture, as the application's palette with the
// picture for its Window brush.
void setBackground(QWidget &window, const QPixmap &picture);

// The style sheet ":/qss/qcef" (empty when it cannot be read).
QString readStyleSheet();

// Draws the language button over Fusion. The sheet gives it no border rule,
// so a native style (Windows') would draw a frame and a dotted focus
// rectangle around its triangle. Everything else keeps the platform's style.
void styleLanguageButton(QWidget *button);

}  // namespace ui_style
