#pragma once
// What hidfw says of an update.bin it refuses, in the current language.

#include <QString>

#include "upgrade/upgrade_file.h"

namespace hidfw {

// Why the file is refused ("not an upgrade file: an upgrade file has 67200
// bytes, this one 5746"); empty when it is accepted.
QString fileRefusal(const upgrade_file::read_result &result);

}  // namespace hidfw
