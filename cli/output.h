#pragma once
// hidfw's text output: error lines, and outside text made safe for a terminal.

#include <QString>

namespace hidfw {

// Prints "hidfw: <message>" on stderr, control characters escaped.
void error(const QString &message);

// Text from a file or a device, safe to print on a terminal: control
// characters (an ESC starting a terminal sequence among them) are written
// as \xHH.
QString printable(const QString &text);

}  // namespace hidfw
