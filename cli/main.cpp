// hidfw: the tool's command-line companion, driving the same code as the window.

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTextStream>

#include <algorithm>
#include <vector>

#include "commands.h"

namespace hidfw {

static std::vector<command> &registry()
{
    static std::vector<command> commands;
    return commands;
}

command_registrar::command_registrar(const command &c)
{
    registry().push_back(c);
}

void error(const QString &message)
{
    QTextStream(stderr) << "hidfw: " << message << '\n';
}

static void printHelp(QTextStream &out)
{
    out << "Usage: hidfw <command> [arguments]\n\nCommands:\n";
    auto sorted = registry();
    std::sort(sorted.begin(), sorted.end(),
              [](const command &a, const command &b) { return qstrcmp(a.name, b.name) < 0; });
    for (const command &c : sorted)
        out << "  " << c.name << ' ' << c.usage << "\n      " << c.summary << '\n';
    out << "\nhidfw <command> --help shows the help of one command.\n"
           "--verbose anywhere also prints the device library's events.\n";
}

int usageError(const char *name, const QString &message)
{
    error(message);
    for (const command &c : registry()) {
        if (qstrcmp(c.name, name) == 0)
            QTextStream(stderr) << "Usage: hidfw " << c.name << ' ' << c.usage << '\n';
    }
    return ExitUsage;
}

}  // namespace hidfw

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Device events are debug lines; on the command line they only show
    // with --verbose, so that they do not break up the output.
    QStringList all = app.arguments();
    if (!all.removeAll(QStringLiteral("--verbose")))
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    QStringList args = all.mid(1);
    if (args.isEmpty() || args.first() == "--help" || args.first() == "-h") {
        QTextStream out(args.isEmpty() ? stderr : stdout);
        hidfw::printHelp(out);
        return args.isEmpty() ? hidfw::ExitUsage : hidfw::ExitOk;
    }
    const QString name = args.takeFirst();
    for (const hidfw::command &c : hidfw::registry()) {
        if (name == QLatin1String(c.name)) {
            if (args.contains("--help") || args.contains("-h")) {
                QTextStream(stdout) << "Usage: hidfw " << c.name << ' ' << c.usage << "\n"
                                    << c.summary << '\n';
                return hidfw::ExitOk;
            }
            return c.run(args);
        }
    }
    hidfw::error(QStringLiteral("unknown command '%1' (see hidfw --help)").arg(name));
    return hidfw::ExitUsage;
}
