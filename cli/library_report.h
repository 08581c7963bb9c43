#pragma once
// What hidfw says of the device library: whether it can serve a command,
// and if not, why, in one message a user can act on (missing, of the wrong
// bitness, failing to load, the recorder without a real library that
// serves, or lacking exports an upgrade needs); and that
// the library is the simulated one when it is.

#include <QString>

class devices_handler;

namespace hidfw {

// Why the library cannot serve, or empty when it can. `missingText`: the
// table's text for a missing library, said only when there is no library
// file at all.
QString libraryRefusal(const devices_handler &handler, const QString &missingText);

// The line that names the simulated device library (its file, printable);
// empty for any other library.
QString simulatedLibraryNote(const devices_handler &handler);

}  // namespace hidfw
