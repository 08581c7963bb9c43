// hidfw_docs: writes what ships beside hidfw from its table of commands, for
// the build: the manual page (in English or Chinese) or the bash completion.
//   hidfw_docs manual en|zh DATE VERSION
//   hidfw_docs bash-completion

#include <QCoreApplication>
#include <QTextStream>

#include "i18n/lng.h"
#include "manual.h"

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QTextStream out(stdout);
    out.setCodec("UTF-8");
    lng::loadTables();
    if (args.size() == 4 && args.at(0) == QLatin1String("manual")
        && (args.at(1) == QLatin1String("en") || args.at(1) == QLatin1String("zh"))) {
        lng::selector = args.at(1) == QLatin1String("zh") ? lng::Chinese : lng::English;
        out << hidfw::manualPage(args.at(2), args.at(3));
        return 0;
    }
    if (args.size() == 1 && args.at(0) == QLatin1String("bash-completion")) {
        out << hidfw::bashCompletion();
        return 0;
    }
    QTextStream(stderr) << "usage: hidfw_docs manual en|zh DATE VERSION | hidfw_docs bash-completion\n";
    return 2;
}
