// Baseline for the start-up benchmark (bench/startup_bench.sh): the least a
// Qt program does to show the tool's window. A frameless 500 x 300 QWidget,
// shown at once; compared with orvanta_tools from start to mapped window.

#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowFlags(Qt::FramelessWindowHint);
    window.resize(500, 300);
    window.setWindowTitle(QStringLiteral("bare_window"));
    window.show();
    return app.exec();
}
