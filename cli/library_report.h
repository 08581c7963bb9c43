#pragma once
// Whether the device library can serve a command, and if not, why, in words
// a user can act on: missing, of the wrong bitness, failing to load, or
// lacking exports an upgrade needs.

#include <QString>

class devices_handler;

namespace hidfw {

// Prints why on stderr and returns true when the library cannot serve.
// `missingText`: the table's text for a missing library.
bool libraryUnusable(const devices_handler &handler, const QString &missingText);

}  // namespace hidfw
