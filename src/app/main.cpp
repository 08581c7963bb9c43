// Entry point: style, style sheet and language tables, the single-instance guard,
// then the main window until it asks the application to quit.

#include <QApplication>
#include <QMessageBox>
#include <QPalette>
#include <QPixmap>

#include <future>

#include "app/font_warmup.h"
#include "app/single_instance.h"
#include "host/host_process.h"
#include "i18n/lng.h"
#include "ui/style.h"
#include "ui/tools.h"

int main(int argc, char *argv[])
{
    // Before anything opens a file: a closed stderr must not become the X
    // connection, which Qt's warnings would then be written into.
    host_process::openMissingStandardStreams();
    host_process::escapeMessages();
    font_warmup fonts;
    ui_style::enableHighDpiScaling();
    QApplication app(argc, argv);

    if (host_process::programFolder().isEmpty()) {
        // Its name would be read as another folder's: update.bin and the
        // device library would be taken from there.
        QMessageBox box(QMessageBox::Critical, QStringLiteral("orvanta_tools"),
                        QStringLiteral("The name of the program's folder is not valid in the system's "
                                       "character encoding. Move the program to a folder with a plain name."),
                        QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return 1;
    }

    ui_style::setFontFamilies();
    lng::loadTables();
    app.setStyleSheet(ui_style::readStyleSheet());

    single_instance instance;
    if (!instance.acquire())
        return 0;  // another copy runs: leave silently

    // The background takes a few milliseconds to decode: done on a thread
    // of its own while the window is built, taken for the palette below.
    std::future<QImage> background = std::async(std::launch::async, [ratio = app.devicePixelRatio()] {
        return ui_style::pictureImage(QStringLiteral(":/image/bg"), ratio);
    });

    int result = 0;
    {
        tools window;
        ui_style::setBackground(window, QPixmap::fromImage(background.get()));
        fonts.join();
        window.show();
        result = app.exec();
    }
    return result;
}
