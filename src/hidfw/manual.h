#pragma once
// What a distribution ships beside hidfw, made from its table of commands
// and exit codes, so that it says what `hidfw --help` says: the manual page
// and the bash completion.

#include <QString>

namespace hidfw {

// The manual page hidfw(1) in roff, in the current language. `date` as the
// page's footer shows it (YYYY-MM-DD), `version` the project's.
QString manualPage(const QString &date, const QString &version);

// A bash completion for hidfw: commands, options, their values and files.
QString bashCompletion();

}  // namespace hidfw
