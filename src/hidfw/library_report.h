#pragma once
// What hidfw says of the device library: whether it can serve a command,
// and if not, why, in one message a user can act on (missing, of the wrong
// bitness or platform, failing to load, the recorder without a real library
// that serves, or lacking exports an upgrade needs) with what to do next;
// and that the library is the simulated one when it is.

#include <QString>

class devices_handler;

namespace hidfw {

struct library_refusal
{
    QString what;  // empty when the library can serve
    QString next;  // what to do about it
};

// Why the library cannot serve, or nothing when it can. `missingText`: the
// table's text for a missing library, said only when there is no library
// file at all.
library_refusal libraryRefusal(const devices_handler &handler, const QString &missingText);

// The line that names the simulated device library (its file, printable);
// empty for any other library.
QString simulatedLibraryNote(const devices_handler &handler);

}  // namespace hidfw
