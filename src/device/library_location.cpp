#include "library_location.h"

#include "host_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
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
    // Takes the working directory out of the standard search, and nothing
    // else: the library's own dependencies are still found where the system
    // finds them (the program's folder, the system folders, PATH). A
    // process-wide SetDefaultDllDirectories would drop PATH for them too.
    SetDllDirectoryW(L"");
#endif
}

QStringList systemLibraryFolders()
{
#ifdef Q_OS_WIN
    return {};
#else
    // Absolute folders only: a bare name would let LD_LIBRARY_PATH (an empty
    // entry in it means the working directory) decide what is loaded.
    QStringList folders;
    for (const char *base : {"/usr/local/lib", "/usr/lib", "/lib"}) {
#ifdef ORVANTA_LIBRARY_ARCH
        folders << QStringLiteral("%1/%2").arg(QLatin1String(base), QLatin1String(ORVANTA_LIBRARY_ARCH));
#endif
        folders << QLatin1String(base);
    }
    return folders;
#endif
}

bool loadDeviceLibrary(QLibrary &lib)
{
    restrictSearchPath();
    // The program's folder is only known once the application object exists.
    if (QCoreApplication::instance()) {
        const QString folder = host_process::programFolder();
        // A folder whose name Qt cannot hold names another folder: nothing
        // is loaded in place of the library beside the program.
        if (folder.isEmpty())
            return false;
        lib.setFileName(QDir(folder).absoluteFilePath(deviceLibraryName()));
        if (lib.load())
            return true;
    }
#ifdef Q_OS_WIN
    // A bare name: the search restricted above, which never includes the
    // working directory.
    lib.setFileName(deviceLibraryName());
    return lib.load();
#else
    for (const QString &folder : systemLibraryFolders()) {
        const QString file = QDir(folder).absoluteFilePath(deviceLibraryName());
        if (!QFileInfo::exists(file))
            continue;
        lib.setFileName(file);
        if (lib.load())
            return true;
    }
    return false;
#endif
}

}  // namespace library_location
