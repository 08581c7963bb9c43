#pragma once
// hidfw sub-commands. Each command file registers itself with a static
// command_registrar; main() dispatches on the first argument, and each
// command parses the rest with its own options.

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QStringList>

#include <optional>

#include "output.h"

namespace hidfw {

// Exit codes shared by all commands.
enum exit_code : int { ExitOk = 0, ExitFailed = 1, ExitUsage = 2 };

struct command
{
    const char *name;
    const char *usage;                    // one line: arguments after the command name
    const char *summary;                  // what it does
    int (*run)(const QStringList &args);  // args after the command name
    QString (*details)() = nullptr;       // more help, made when asked for
};

struct command_registrar
{
    explicit command_registrar(const command &c);
};

// Prints the usage of `name` on stderr and returns ExitUsage.
int usageError(const char *name, const QString &message);

// Parses the arguments of command `name` with its `options`, plus --help,
// --version and --verbose, which every command takes. Values are taken
// literally (`--ident --verbose` names the ident "--verbose"), `--` ends the
// options, and an unknown option, an empty value, an option given twice or
// a positional count outside [minArgs, maxArgs] is a usage error. Returns
// the exit code when the command must end here (help or version shown, or a
// usage error), nothing when it may go on.
std::optional<int> parseArguments(QCommandLineParser &parser, const char *name, const QStringList &args,
                                  const QList<QCommandLineOption> &options, int minArgs, int maxArgs);

}  // namespace hidfw
