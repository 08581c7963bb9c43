// Baseline for the start-up benchmark (bench/startup_bench.sh): the least a
// Qt command-line program does to read update.bin. A QCoreApplication that
// reads the file whole and prints its size; compared with `hidfw info`.

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        QTextStream(stderr) << "usage: bare_reader FILE\n";
        return 2;
    }
    QFile file(args.at(1));
    if (!file.open(QIODevice::ReadOnly)) {
        QTextStream(stderr) << "bare_reader: cannot open " << args.at(1) << '\n';
        return 1;
    }
    const QByteArray bytes = file.readAll();
    QTextStream(stdout) << "size: " << bytes.size() << '\n';
    return bytes.size() == 67200 ? 0 : 1;
}
