#pragma once
// Where the device library is looked for. A bare-name load would let
// Windows search the current working directory first, a known way to slip
// a planted library into a program. So the library is loaded from the
// program's own folder, and failing that only from the system's standard
// library locations.

#include <QString>
#include <QStringList>

class QLibrary;

namespace library_location {

// The device library's file name on this platform: libdc.dll on Windows,
// libdc.so elsewhere.
QString deviceLibraryName();

// Keeps the working directory out of the process's library search, and
// changes nothing else of it (Windows; nothing to do elsewhere, where it is
// never searched). Safe to call more than once.
void restrictSearchPath();

// The system's library folders searched after the program's own folder,
// as absolute paths (on Windows the system and Windows folders). The library
// is never loaded by a bare name.
QStringList systemLibraryFolders();

// Loads the device library into `lib`: the program's folder first, then the
// system's standard locations, which are looked at only when the program's
// folder holds none (one there that does not load is the answer). True when
// it is loaded; lib.fileName() then names what was loaded, else what failed.
bool loadDeviceLibrary(QLibrary &lib);

}  // namespace library_location
