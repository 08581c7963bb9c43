#pragma once
// hidfw's commands as data: each command's name, arguments, options, exit
// codes, what it does and how it runs. The parser, `hidfw --help` and each
// command's help, the manual page and the shell completion are all made
// from this table (commands.cpp, manual.cpp): they never differ.

#include <QString>
#include <QStringList>

#include <initializer_list>
#include <optional>
#include <vector>

#include "exit_codes.h"
#include "output.h"

namespace hidfw {

// One option of a command.
struct option_spec
{
    const char *names;        // comma-separated, a one-letter name first: "o,output"
    const char *value;        // the value's name ("FILE", "en|zh"); nullptr for a flag
    const char *description;  // English; tr() gives its Chinese
    bool required = false;    // the command cannot do without it
    bool hidden = false;      // taken, never shown (the build's own)
};

// What a command writes under --json: nothing (it has no --json), one JSON
// object, or one JSON object a line (events, the last one the result).
enum class json_form { None, Object, Lines };

// What a command's run gets: its command line, parsed and checked.
class invocation
{
public:
    bool isSet(const char *name) const;
    // The value of an option that takes one; empty when not given.
    QString value(const char *name) const;
    const QStringList &arguments() const { return positional; }
    bool json() const { return isSet("json"); }
    bool verbose() const { return isSet("verbose"); }
    const struct command_spec *command = nullptr;

private:
    friend std::optional<int> parseCommand(const struct command_spec &, const QStringList &, invocation &);
    std::vector<std::pair<QString, QString>> given;  // each option by its long name, with its value
    QStringList positional;
};

struct command_spec
{
    const char *name;
    const char *arguments;  // the positional arguments as the usage shows them: "[FILE]", "RECORDING OUT"
    int min_arguments, max_arguments;
    bool file_arguments;  // the positional arguments name files (shell completion offers files)
    const char *summary;  // what it does, in a line
    const char *failed;   // what its exit code 1 means
    json_form json;
    std::vector<option_spec> options;  // its own, besides the common ones
    int (*run)(const invocation &);
    QString (*details)() = nullptr;                  // more help, made when asked for
    std::vector<exit_meaning> (*exits)() = nullptr;  // its exit codes, when more than the common ones
};

struct command_registrar
{
    explicit command_registrar(const command_spec &c);
};

// Every command, by name.
std::vector<command_spec> commands();
const command_spec *findCommand(const QString &name);

// The options every command takes: --lang, --verbose, --help, --version.
const std::vector<option_spec> &commonOptions();

// A command's exit codes: 0, 1 and 2 as every command has them, and its own.
std::vector<exit_meaning> exitsOf(const command_spec &c);

// The usage line of a command, "hidfw NAME ARGUMENTS [--option VALUE] ...".
QString usageOf(const command_spec &c);

// Parses a command's arguments (after its name) into `into`. Values are taken
// literally (`--ident --verbose` names the ident "--verbose"), `--` ends the
// options, and an unknown option, an empty value, an option given twice or
// a positional count outside the command's is a usage error. Returns the
// exit code when the command must end here (help or version shown, or a
// usage error), nothing when it may go on.
std::optional<int> parseCommand(const command_spec &c, const QStringList &args, invocation &into);

// Prints a usage error of `name` on stderr (and, under --json, one JSON
// object on stdout) and returns ExitUsage.
int usageError(const command_spec &c, const QString &message);

// The end of a command that could not do its work: `what` happened and,
// when known, what to do `next`, on stderr; under --json also one JSON
// object on stdout, {"outcome", "exit_code", "error", "next_step"} (with
// "event":"result" for a command that writes JSON lines). Returns the code.
int fail(const invocation &inv, const QString &what, const QString &next = QString(),
         const exit_meaning &how = failedExit(nullptr));
void printOutcome(bool lines, const exit_meaning &how, const QString &what, const QString &next);

// A command's more help: each English paragraph in the current language,
// with an empty line before each.
QString paragraphs(std::initializer_list<const char *> english);

// A command line refused before it is parsed (`args`, after the program's
// name): `message` on stderr and, under --json, the outcome object of the
// command it names. Returns `how`'s code.
int refuseCommandLine(const QStringList &args, const QString &message, const exit_meaning &how);

// hidfw itself: its arguments after the program's name.
int runHidfw(QStringList args);

}  // namespace hidfw
