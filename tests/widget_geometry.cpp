// Where the tool's window puts its widgets, for a script that clicks them in
// the running program (tests/windows/checks.sh). Builds the window as
// main() does (tables, style, style sheet, the window itself), shows it,
// lets it lay itself out and prints one line per object name asked for:
//
//   widget_geometry window pb_update pb_close
//   window 0 0 500 300
//   pb_update 190 220 134 54
//   ...
//
// NAME X Y WIDTH HEIGHT, in the window's coordinates; `window` is the window
// itself. Exit 1 when a name is not a visible widget of the window. Needs
// the device library beside it (the window loads it) and runs on any
// platform (offscreen will do: the geometry is the form's and the style's).

#include <QApplication>
#include <QPalette>
#include <QPixmap>
#include <QWidget>

#include <cstdio>

#include "i18n/lng.h"
#include "ui/style.h"
#include "ui/tools.h"

int main(int argc, char *argv[])
{
    ui_style::enableHighDpiScaling();
    QApplication app(argc, argv);
    ui_style::setFontFamilies();
    lng::loadTables();
    app.setStyleSheet(ui_style::readStyleSheet());

    tools window;
    ui_style::setBackground(window, ui_style::picture(QStringLiteral(":/image/bg")));
    window.show();
    QApplication::processEvents();

    int result = 0;
    for (int i = 1; i < argc; ++i) {
        const QString name = QString::fromLocal8Bit(argv[i]);
        const QWidget *w = name == QLatin1String("window") ? &window : window.findChild<QWidget *>(name);
        if (!w || !w->isVisible()) {
            std::fprintf(stderr, "widget_geometry: no visible widget %s in the window\n", argv[i]);
            result = 1;
            continue;
        }
        const QPoint at = w == &window ? QPoint(0, 0) : w->mapTo(&window, QPoint(0, 0));
        std::printf("%s %d %d %d %d\n", argv[i], at.x(), at.y(), w->width(), w->height());
    }
    std::fflush(stdout);
    return result;
}
