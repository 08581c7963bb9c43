#pragma once
// hidfw sub-commands. Each command file registers itself with a static
// command_registrar; main() dispatches on the first argument.

#include <QStringList>

namespace hidfw {

// Exit codes shared by all commands.
enum exit_code : int { ExitOk = 0, ExitFailed = 1, ExitUsage = 2 };

struct command
{
    const char *name;
    const char *usage;    // one line: arguments after the command name
    const char *summary;  // one line: what it does
    int (*run)(const QStringList &args);  // args after the command name
};

struct command_registrar
{
    explicit command_registrar(const command &c);
};

// Prints "hidfw: <message>" on stderr.
void error(const QString &message);
// Prints the usage of `name` on stderr and returns ExitUsage.
int usageError(const char *name, const QString &message);

}  // namespace hidfw
