#pragma once
// Opening a file that must be a regular file. A FIFO would block an
// ordinary open until a writer comes, and a device node or socket is no
// upgrade file: anything but a regular file is refused at once, and the
// check is made on the opened handle, so the path cannot be swapped between
// the check and the read.

#include <QString>

class QFile;

namespace regular_file {

enum class open_status { Ok, NotFound, NotRegular, Unreadable };

// Opens `path` read-only into `file` (symbolic links are followed). Ok only
// for a regular file; `file` is then open and reads it as raw bytes.
open_status openForReading(QFile &file, const QString &path);

}  // namespace regular_file
