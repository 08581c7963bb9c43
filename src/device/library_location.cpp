#include "library_location.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace library_location {

QString deviceLibraryName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("libdc.dll");
#else
    return QStringLiteral("libdc.so");
#endif
}

void restrictSearchPath()
{
#ifdef Q_OS_WIN
    // From now on a bare name is looked for in the program's folder, the
    // system folder and folders added on purpose, never the working directory.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
#endif
}

bool loadDeviceLibrary(QLibrary &lib)
{
    restrictSearchPath();
    // The program's folder is only known once the application object exists.
    if (QCoreApplication::instance()) {
        lib.setFileName(QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(deviceLibraryName()));
        if (lib.load())
            return true;
    }
    // A bare name: the dynamic loader's standard locations (on Windows
    // restricted above), which never include the working directory.
    lib.setFileName(deviceLibraryName());
    return lib.load();
}

}  // namespace library_location
