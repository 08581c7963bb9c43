// The command table's parser, help and dispatch.

#include "commands.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTextStream>

#include <algorithm>

#include "hidfw_texts.h"
#include "i18n/lng.h"

namespace hidfw {

namespace {

// Turns a command line into the run of one registered command. Registrars fill a table of specs;
// runHidfw finds the command's name among the arguments, parseCommand checks the rest against that
// command's spec, and the spec's run function gets the result. Help, usage lines and usage errors
// are built from the same specs. The language selector is shared state and has to be set before a
// text is translated. The table is a function-local static, so it exists as soon as the first
// registrar needs it, whatever order the source files are initialized in.
std::vector<command_spec> &registry()
{
    static std::vector<command_spec> table;
    return table;
}

// Keeps the order of the spec: "h,help" gives "h", then "help". Usage lines show the first name,
// while parsed options are stored and reported under the last.
QStringList namesOf(const option_spec &o)
{
    return QString::fromLatin1(o.names).split(QLatin1Char(','));
}

QString dashed(const QString &name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// "-o, --output FILE"
QString shownNames(const option_spec &o)
{
    QStringList names;
    for (const QString &n : namesOf(o))
        names << dashed(n);
    QString text = names.join(QStringLiteral(", "));
    if (o.value)
        text += QLatin1Char(' ') + QLatin1String(o.value);
    return text;
}

// Whether `--json` stands among the options of `args` (before `--`).
bool jsonAsked(const QStringList &args)
{
    for (const QString &a : args) {
        if (a == QLatin1String("--"))
            return false;
        // The one-dash form counts too, because parseCommand has Qt read single-dash words as long
        // options.
        if (a == QLatin1String("--json") || a == QLatin1String("-json"))
            return true;
    }
    return false;
}

// The command's own options come first, then the common ones. parseCommand builds its Qt options
// in this same order and pairs the two lists by index.
std::vector<option_spec> allOptions(const command_spec &c)
{
    std::vector<option_spec> all = c.options;
    all.insert(all.end(), commonOptions().begin(), commonOptions().end());
    return all;
}

void printExits(QTextStream &out, const std::vector<exit_meaning> &exits)
{
    out << tr("Exit codes:") << '\n';
    for (const exit_meaning &e : exits)
        out << "  " << exitCodeText(e.code) << "  " << e.text << '\n';
}

void printCommandHelp(const command_spec &c)
{
    QTextStream out(stdout);
    setEncoding(out, text_kind::Human);
    out << tr("Usage: %1").arg(usageOf(c)) << '\n' << tr(c.summary) << '\n';
    // Details made by paragraphs() begin with their own empty line, so none is written before
    // them.
    if (c.details)
        out << c.details();
    out << '\n';
    printExits(out, exitsOf(c));
    out << '\n' << tr("Options:") << '\n';
    for (const option_spec &o : allOptions(c))
        if (!o.hidden)
            out << "  " << shownNames(o).leftJustified(24) << ' ' << tr(o.description) << '\n';
}

// The caller chooses the stream: stdout when help was asked for, stderr when the command line was
// empty.
void printTopHelp(QTextStream &out)
{
    out << tr("Usage: %1").arg(QStringLiteral("hidfw <command> [arguments] [options]")) << "\n\n"
        << tr("Commands:") << '\n';
    for (const command_spec &c : commands())
        out << "  " << QString::fromLatin1(c.name).leftJustified(9) << ' ' << tr(c.summary) << '\n';
    out << '\n' << tr("Options of every command, before or after it:") << '\n';
    for (const option_spec &o : commonOptions())
        out << "  " << shownNames(o).leftJustified(24) << ' ' << tr(o.description) << '\n';
    out << '\n'
        << tr("hidfw <command> --help shows a command's arguments, options and exit codes; -- ends the "
              "options.")
        << '\n';
}

void printVersion()
{
    QTextStream(stdout) << "hidfw " << ORVANTA_VERSION << '\n';
}

// The language of --lang wherever it stands before `--`, for the help and
// the usage errors of a command line without a command it knows. False
// with the value when it is neither en nor zh. A command's own parser
// chooses again from what it parsed.
bool takeLanguage(const QStringList &args, QString &bad)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == QLatin1String("--"))
            break;
        QString value;
        // The value is consumed together with its option, so a "--" right after --lang is read as
        // a value and does not end the loop. A --lang that stands last yields an empty value.
        if (a == QLatin1String("--lang") || a == QLatin1String("-lang"))
            value = i + 1 < args.size() ? args.at(++i) : QString();
        else if (a.startsWith(QLatin1String("--lang=")) || a.startsWith(QLatin1String("-lang=")))
            value = a.mid(a.indexOf(QLatin1Char('=')) + 1);
        else
            continue;
        if (value.isEmpty())
            continue;  // the command's parser says it needs a value
        if (value == QLatin1String("zh") || value == QLatin1String("en")) {
            // No early return here: a later --lang overrides an earlier one, and a bad later value
            // is still found.
            lng::selector = value == QLatin1String("zh") ? lng::Chinese : lng::English;
        } else {
            bad = value;
            return false;
        }
    }
    return true;
}

// A usage error before any command is known, or of none.
int topUsageError(const QStringList &args, const QString &message)
{
    error(message);
    // With no command there is no JSON form to follow, so the outcome is a single object without
    // the "event" member.
    if (jsonAsked(args))
        printOutcome(false, usageExit(), message, QString());
    QTextStream err(stderr);
    setEncoding(err, text_kind::Human);
    err << tr("Usage: %1").arg(QStringLiteral("hidfw <command> [arguments] [options]")) << '\n';
    return ExitUsage;
}

}  // namespace

// The spec is copied, but its texts are plain pointers, so they must live as long as the program,
// as string literals do.
command_registrar::command_registrar(const command_spec &c)
{
    registry().push_back(c);
}

// Sorts a copy, since registration order depends on how the program is put together. The table
// itself is not reordered, so pointers from findCommand() keep naming the same command.
std::vector<command_spec> commands()
{
    std::vector<command_spec> sorted = registry();
    std::sort(sorted.begin(), sorted.end(),
              [](const command_spec &a, const command_spec &b) { return qstrcmp(a.name, b.name) < 0; });
    return sorted;
}

// The match is exact and case-sensitive. The pointer leads into the table and holds only while
// nothing more is registered, since a push_back may move the specs.
const command_spec *findCommand(const QString &name)
{
    for (const command_spec &c : registry())
        if (name == QLatin1String(c.name))
            return &c;
    return nullptr;
}

// parseCommand asks for "lang", "help" and "version" by name, and invocation::verbose() for
// "verbose": renaming one here means changing it there too.
const std::vector<option_spec> &commonOptions()
{
    static const std::vector<option_spec> options = {
        {"lang", "en|zh", "the texts' language: en or zh"},
        {"verbose", nullptr, "also prints the device library's events"},
        {"h,help", nullptr, "shows this help"},
        {"version", nullptr, "shows the version"},
    };
    return options;
}

std::vector<exit_meaning> exitsOf(const command_spec &c)
{
    std::vector<exit_meaning> exits{successExit(), failedExit(c.failed), usageExit()};
    if (c.exits) {
        const std::vector<exit_meaning> own = c.exits();
        exits.insert(exits.end(), own.begin(), own.end());
    }
    // Sorted by code, since a command's own codes are appended after the common ones. The sort is
    // stable and drops nothing: if two entries share a code, the common one stays first.
    std::stable_sort(exits.begin(), exits.end(),
                     [](const exit_meaning &a, const exit_meaning &b) { return a.code < b.code; });
    return exits;
}

QString usageOf(const command_spec &c)
{
    QString usage = QStringLiteral("hidfw ") + QLatin1String(c.name);
    // Must not be null: a command without positional arguments has an empty string here.
    if (*c.arguments)
        usage += QLatin1Char(' ') + QLatin1String(c.arguments);
    for (const option_spec &o : c.options) {
        if (o.hidden)
            continue;
        // For "o,output" with the value FILE this gives "-o FILE", put in brackets unless the
        // option is required. The upgrade command comes out as "hidfw upgrade [FILE] [--json]
        // [--verify]".
        const QString shown = dashed(namesOf(o).constFirst())
                              + (o.value ? QLatin1Char(' ') + QLatin1String(o.value) : QString());
        usage += QLatin1Char(' ') + (o.required ? shown : QLatin1Char('[') + shown + QLatin1Char(']'));
    }
    return usage;
}

// Only the long name matches, as parseCommand stores each option under its last name: for
// "o,output", ask for "output".
bool invocation::isSet(const char *name) const
{
    return std::any_of(given.begin(), given.end(),
                       [name](const auto &g) { return g.first == QLatin1String(name); });
}

QString invocation::value(const char *name) const
{
    for (const auto &g : given)
        if (g.first == QLatin1String(name))
            return g.second;
    return QString();
}

int usageError(const command_spec &c, const QString &message)
{
    error(message);
    // Reads the raw command line, since parsing may have failed and no invocation is passed in.
    // The application object must therefore exist by now.
    if (c.json != json_form::None && jsonAsked(QCoreApplication::arguments()))
        printOutcome(c.json == json_form::Lines, usageExit(), message, QString());
    QTextStream err(stderr);
    setEncoding(err, text_kind::Human);
    err << tr("Usage: %1").arg(usageOf(c)) << '\n';
    return ExitUsage;
}

std::optional<int> parseCommand(const command_spec &c, const QStringList &args, invocation &into)
{
    QCommandLineParser parser;
    // By default Qt would take "-json" as the four short options j, s, o and n.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const std::vector<option_spec> all = allOptions(c);
    QList<QCommandLineOption> options;
    // The description stays empty because the help is printed from the specs. A non-empty value
    // name is what makes Qt expect a value.
    for (const option_spec &o : all)
        options << QCommandLineOption(namesOf(o), QString(), o.value ? QLatin1String(o.value) : QString());
    parser.addOptions(options);
    // parse() only reports failure, where process() would print and exit by itself. It skips the
    // first element as the program's name, hence the one put in front.
    const bool parsed = parser.parse(QStringList(QStringLiteral("hidfw")) + args);
    // The language first, so that the help and the usage errors speak it:
    // the parser reads it wherever it stands and in every form, and takes
    // another option's value literally, even "--lang".
    const QString lang = parser.value(QStringLiteral("lang"));
    if (lang == QLatin1String("zh") || lang == QLatin1String("en"))
        lng::selector = lang == QLatin1String("zh") ? lng::Chinese : lng::English;
    if (!parsed) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            return usageError(c, tr("unknown option '%1'").arg(dashed(unknown.first())));
        return usageError(c, parser.errorText());
    }
    // An empty value is left to the loop below, which reports it like that of any other option.
    if (parser.isSet(QStringLiteral("lang")) && !lang.isEmpty() && lang != QLatin1String("en")
        && lang != QLatin1String("zh"))
        return usageError(c, tr("--lang takes en or zh"));
    // Help and version come before the checks on repeats, values and argument counts, so "hidfw
    // upgrade --help a b" still shows the help.
    if (parser.isSet(QStringLiteral("help"))) {
        printCommandHelp(c);
        return ExitOk;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        printVersion();
        return ExitOk;
    }
    const QStringList given = parser.optionNames();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const QCommandLineOption &o = options.at(int(i));
        // Qt lists a name for each occurrence, as it was typed, so all spellings are counted
        // together: "-o a --output b" gives 2.
        const int times = int(std::count_if(given.begin(), given.end(),
                                            [&o](const QString &n) { return o.names().contains(n); }));
        if (times > 1)
            return usageError(c, tr("%1 given twice").arg(dashed(o.names().constLast())));
        if (times == 1 && !o.valueName().isEmpty() && parser.value(o).isEmpty())
            return usageError(c, tr("%1 needs a value").arg(dashed(o.names().constLast())));
        if (times == 1)
            into.given.emplace_back(o.names().constLast(), parser.value(o));
    }
    into.positional = parser.positionalArguments();
    into.command = &c;
    const int count = into.positional.size();
    // The count is also the index of the first missing name: with "RECORDING OUT" and one argument
    // given, value(1) is "OUT". Brackets are stripped from the name for the message.
    if (count < c.min_arguments)
        return usageError(c, tr("%1 is missing")
                                 .arg(QString::fromLatin1(c.arguments)
                                          .split(QLatin1Char(' '))
                                          .value(count)
                                          .remove(QLatin1Char('['))
                                          .remove(QLatin1Char(']'))));
    // The first surplus argument is named: with a maximum of 1 and two given, that is the one at
    // index 1.
    if (count > c.max_arguments)
        return usageError(c,
                          tr("unexpected argument '%1'").arg(printable(into.positional.at(c.max_arguments))));
    if (into.verbose())
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=true"));
    return std::nullopt;
}

// Placeholders such as %1 pass through unfilled, so a caller can apply arg() to the joined text,
// as the upgrade command's details do.
QString paragraphs(std::initializer_list<const char *> english)
{
    QString text;
    for (const char *p : english)
        text += QLatin1Char('\n') + tr(p) + QLatin1Char('\n');
    return text;
}

void printOutcome(bool lines, const exit_meaning &how, const QString &what, const QString &next)
{
    QJsonObject o{{"outcome", how.name}, {"exit_code", how.code}, {"error", what}};
    // The member is left out, not written empty, when no next step is known.
    if (!next.isEmpty())
        o.insert("next_step", next);
    if (lines)
        o.insert("event", "result");
    QTextStream out(stdout);
    setEncoding(out, text_kind::Json);
    out << jsonLine(o) << '\n';
}

int fail(const invocation &inv, const QString &what, const QString &next, const exit_meaning &how)
{
    error(what);
    if (!next.isEmpty())
        error(next);
    // The command is null until parseCommand has accepted the command line; with such an
    // invocation only stderr is written.
    if (inv.json() && inv.command && inv.command->json != json_form::None)
        printOutcome(inv.command->json == json_form::Lines, how, what, next);
    return how.code;
}

namespace {

// The command's place in `args`: the first argument that is no option (nor
// --lang's value); -1 when there is none.
int commandAt(const QStringList &args)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == QLatin1String("--"))
            break;
        // Of the common options only --lang takes a separate value, which must not pass for the
        // command: in "--lang zh upgrade" the result is 2. "--lang=zh" is one argument and is
        // skipped by its dash.
        if (a == QLatin1String("--lang") || a == QLatin1String("-lang")) {
            ++i;
            continue;
        }
        if (!a.startsWith(QLatin1Char('-')))
            return i;
    }
    return -1;
}

}  // namespace

int refuseCommandLine(const QStringList &args, const QString &message, const exit_meaning &how)
{
    error(message);
    const int at = commandAt(args);
    const command_spec *c = at < 0 ? nullptr : findCommand(args.at(at));
    // Without a known command the outcome is still written, as a single object. A command that has
    // no JSON form gets none, even if --json was typed.
    if (jsonAsked(args) && (!c || c->json != json_form::None))
        printOutcome(c && c->json == json_form::Lines, how, message, QString());
    return how.code;
}

int runHidfw(QStringList args)
{
    const int at = commandAt(args);
    const command_spec *c = at < 0 ? nullptr : findCommand(args.at(at));
    // For a known command, parseCommand sets the language; on the other paths it has to happen
    // here, before the first text.
    if (!c) {
        QString badLanguage;
        if (!takeLanguage(args, badLanguage))
            return topUsageError(args, tr("--lang takes en or zh"));
    }
    if (at < 0) {
        if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
            QTextStream out(stdout);
            setEncoding(out, text_kind::Human);
            printTopHelp(out);
            return ExitOk;
        }
        if (args.contains(QStringLiteral("--version"))) {
            printVersion();
            return ExitOk;
        }
        if (args.isEmpty()) {
            QTextStream err(stderr);
            setEncoding(err, text_kind::Human);
            printTopHelp(err);
            return ExitUsage;
        }
        return topUsageError(args, tr("no command given (see hidfw --help)"));
    }
    // Taking the name out joins the options before and after it for one parser: "--lang zh upgrade
    // f.bin" becomes "--lang zh f.bin".
    const QString name = args.takeAt(at);
    if (!c)
        return topUsageError(args, tr("unknown command '%1' (see hidfw --help)").arg(printable(name)));
    invocation parsed;
    // Tests whether a code is present, not its value: ExitOk after help or version ends the run
    // here too.
    if (const std::optional<int> end = parseCommand(*c, args, parsed))
        return *end;
    return c->run(parsed);
}

}  // namespace hidfw
