// hidfw: the tool's command-line companion, driving the same code as the window.

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QTextStream>

#include <algorithm>
#include <vector>

#include "commands.h"
#include "console.h"
#include "device/host_process.h"
#include "hidfw_texts.h"
#include "i18n/lng.h"
#include "i18n/ui_language.h"

namespace hidfw {

// The list is built on the first call, so a command_registrar constructed during static
// initialisation finds it ready, whatever order the source files are initialised in.
static std::vector<command> &registry()
{
    static std::vector<command> commands;
    return commands;
}

// The command is copied into the list, so the caller's object need not outlive the constructor.
command_registrar::command_registrar(const command &c)
{
    registry().push_back(c);
}

// The result points into the registry's vector: registering another command may move the elements
// and leave it dangling. Of two commands with the same name, the one registered first is found.
// Null means no such command.
static const command *find(const char *name)
{
    for (const command &c : registry()) {
        if (qstrcmp(c.name, name) == 0)
            return &c;
    }
    return nullptr;
}

static void printHelp(QTextStream &out)
{
    out << tr("Usage: %1").arg(QLatin1String("hidfw <command> [arguments]")) << "\n\n"
        << tr("Commands:") << '\n';
    // Plain auto makes a copy here, so sorting leaves the registry's own order, and pointers from
    // find(), alone.
    auto sorted = registry();
    std::sort(sorted.begin(), sorted.end(),
              [](const command &a, const command &b) { return qstrcmp(a.name, b.name) < 0; });
    for (const command &c : sorted)
        out << "  " << c.name << ' ' << c.usage << '\n';
    out << '\n'
        << tr("hidfw <command> --help shows the help of one command.\n"
              "Every command takes --help, --version and --verbose (which also prints\n"
              "the device library's events); -- ends the options.\n");
}

// Hands back the exit code, so a caller can report and leave in one return statement. The usage
// line follows the message only when the name is a registered command.
int usageError(const char *name, const QString &message)
{
    error(message);
    if (const command *c = find(name)) {
        QTextStream err(stderr);
        setEncoding(err, text_kind::Human);
        err << tr("Usage: %1").arg(QStringLiteral("hidfw %1 %2").arg(c->name, c->usage)) << '\n';
    }
    return ExitUsage;
}

// The option as a user would write it: its long name if it has one.
static QString shownName(const QCommandLineOption &o)
{
    // Relies on options listing their long name last: {"h", "help"} gives "--help".
    const QString n = o.names().last();
    return (n.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + n;
}

// Lists every spelling, then the value's name if the option takes one: the help option reads "-h,
// --help".
static QString optionNames(const QCommandLineOption &o)
{
    QStringList names;
    for (const QString &n : o.names())
        names << (n.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + n;
    QString text = names.join(QStringLiteral(", "));
    if (!o.valueName().isEmpty())
        text += QLatin1Char(' ') + o.valueName();
    return text;
}

// Empty means the command may go on; a number is the exit code it should return at once, after
// --help, --version or a refusal. The order matters: the language is settled before any message,
// and help and version are answered before arguments are counted, so "--help" works without a
// FILE.
std::optional<int> parseArguments(QCommandLineParser &parser, const char *name, const QStringList &args,
                                  const QList<QCommandLineOption> &options, int minArgs, int maxArgs)
{
    const QCommandLineOption help(QStringList{"h", "help"}, QStringLiteral("shows this help"));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("shows the version"));
    // A command's --lang also chooses the language of its help and errors.
    const auto lang = std::find_if(options.begin(), options.end(), [](const QCommandLineOption &o) {
        return o.names().contains(QStringLiteral("lang"));
    });
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("also prints the device library's events"));
    QList<QCommandLineOption> all = options;
    all << help << version << verbose;
    // A word after a single dash is one option, not a cluster of letters: "-help" means "--help",
    // not -h -e -l -p.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(all);

    // parse() skips the first entry as the program's name, which args no longer holds. Unlike
    // process(), it returns on an error instead of exiting, which leaves the wording and exit code
    // to this function.
    const bool parsed = parser.parse(QStringList(QStringLiteral("hidfw")) + args);
    // Done before the parse result is looked at, so that an error elsewhere on the line is already
    // told in the chosen language. A value other than zh or en leaves the language as it was.
    if (lang != options.end() && parser.isSet(*lang)) {
        const QString value = parser.value(*lang);
        if (value == QLatin1String("zh") || value == QLatin1String("en"))
            lng::selector = value == QLatin1String("zh") ? lng::Chinese : lng::English;
    }
    if (!parsed) {
        // Unknown options are named here; other failures, such as an option at the end of the line
        // without its value, use the parser's own text.
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            return usageError(name, tr("unknown option '%1%2'")
                                        .arg(unknown.first().size() == 1 ? "-" : "--", unknown.first()));
        return usageError(name, parser.errorText());
    }
    if (parser.isSet(help)) {
        const command *c = find(name);
        QTextStream out(stdout);
        setEncoding(out, text_kind::Human);
        out << tr("Usage: %1").arg(QStringLiteral("hidfw %1 %2").arg(name, c ? c->usage : "")) << '\n'
            << (c ? tr(c->summary) : QString()) << '\n';
        if (c && c->details)
            out << c->details();
        out << '\n' << tr("Options:") << '\n';
        // The names are padded to 24 columns: "-h, --help" takes 10 and gets 14 spaces. Longer
        // names are not cut, they push their description to the right.
        for (const QCommandLineOption &o : all)
            if (!(o.flags() & QCommandLineOption::HiddenFromHelp))
                out << "  " << optionNames(o).leftJustified(24) << ' ' << tr(o.description()) << '\n';
        return ExitOk;
    }
    if (parser.isSet(version)) {
        QTextStream(stdout) << "hidfw " << ORVANTA_VERSION << '\n';
        return ExitOk;
    }
    // Holds a name for each time an option was given, so "--verbose --verbose" counts 2. Different
    // spellings of one option are added together.
    const QStringList given = parser.optionNames();
    for (const QCommandLineOption &o : all) {
        const int times = int(std::count_if(given.begin(), given.end(),
                                            [&o](const QString &n) { return o.names().contains(n); }));
        if (times > 1)
            return usageError(name, tr("%1 given twice").arg(shownName(o)));
        // "--lang=" parses without error but carries an empty value, so it is caught here.
        if (times == 1 && !o.valueName().isEmpty() && parser.value(o).isEmpty())
            return usageError(name, tr("%1 needs a value").arg(shownName(o)));
    }
    const int positional = parser.positionalArguments().size();
    if (positional < minArgs)
        return usageError(name, tr("FILE is missing"));
    if (positional > maxArgs)
        return usageError(name, maxArgs == 0
                                    ? tr("unexpected argument '%1'").arg(parser.positionalArguments().first())
                                    : tr("only one FILE, please"));
    // Replaces the rule main() set to silence debug lines, and only once the arguments are
    // accepted.
    if (parser.isSet(verbose))
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=true"));
    return std::nullopt;
}

}  // namespace hidfw

// A command's name must come first: in "hidfw --verbose upgrade" the word "--verbose" is looked up
// as a command and refused. The command itself parses what follows its name.
int main(int argc, char *argv[])
{
    // Before anything opens a file: output must not go into a descriptor
    // that the event loop or the device library opened.
    host_process::openMissingStandardStreams();
    host_process::escapeMessages();
    console::prepare();
    QCoreApplication app(argc, argv);
    // An argument that does not survive the locale's encoding would name
    // another file once decoded: refused, before any file is touched.
    if (const int bad = host_process::firstLostArgument(argc, argv)) {
        // Not passed through tr(), because the language is selected only further down.
        hidfw::error(QStringLiteral("argument %1 is not valid in the locale's encoding (%2); "
                                    "it would name another file")
                         .arg(bad)
                         .arg(hidfw::printable(QFile::decodeName(argv[bad]))));
        return hidfw::ExitUsage;
    }
    if (host_process::programFolder().isEmpty()) {
        hidfw::error(QStringLiteral("the name of the program's folder is not valid in the locale's "
                                    "encoding; move hidfw to a folder with a plain name"));
        return hidfw::ExitFailed;
    }
    // Device events are debug lines; on the command line they only show
    // with --verbose, so that they do not break up the output.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    // hidfw's own sentences follow the user's UI language; a command's
    // --lang chooses again.
    lng::selector = lng::selectorForLangId(uilang::userUiLanguageId());
    QStringList args = app.arguments().mid(1);
    // Without arguments the help goes to stderr with the usage exit code, so a script's captured
    // stdout stays empty; an explicit --help prints it on stdout and succeeds.
    if (args.isEmpty()) {
        QTextStream err(stderr);
        hidfw::setEncoding(err, hidfw::text_kind::Human);
        hidfw::printHelp(err);
        return hidfw::ExitUsage;
    }
    if (args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h")) {
        QTextStream out(stdout);
        hidfw::setEncoding(out, hidfw::text_kind::Human);
        hidfw::printHelp(out);
        return hidfw::ExitOk;
    }
    if (args.first() == QLatin1String("--version")) {
        QTextStream(stdout) << "hidfw " << ORVANTA_VERSION << '\n';
        return hidfw::ExitOk;
    }
    // Taking the name out leaves run() only the command's own arguments.
    const QString name = args.takeFirst();
    if (const hidfw::command *c = hidfw::find(name.toUtf8().constData()))
        return c->run(args);
    hidfw::error(hidfw::tr("unknown command '%1' (see hidfw --help)").arg(name));
    return hidfw::ExitUsage;
}
