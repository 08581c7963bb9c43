// Entry point: style, style sheet and language tables, the single-instance guard,
// then the main window until it asks the application to quit.

#include <QApplication>
#include <QPalette>
#include <QPixmap>

#include "app/single_instance.h"
#include "i18n/lng.h"
#include "ui/style.h"
#include "ui/tools.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);

    lng::loadTables();
    app.setStyleSheet(ui_style::readStyleSheet());

    single_instance instance;
    if (!instance.acquire())
        return 0;  // another copy runs: leave silently

    int result = 0;
    {
        tools window;
        QPalette palette = QApplication::palette();
        palette.setBrush(QPalette::Window, QBrush(QPixmap(QStringLiteral(":/image/bg"))));
        window.setPalette(palette);
        window.show();
        result = app.exec();
    }
    return result;
}
