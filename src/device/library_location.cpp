#include "library_location.h"

#include "host/host_process.h"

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
    // The system folder and the Windows folder, by their absolute paths: a
    // bare name would leave the choice to the loader's search, which on some
    // systems still includes the working directory.
    QStringList folders;
    wchar_t buffer[MAX_PATH];
    for (UINT(WINAPI * folderOf)(LPWSTR, UINT) : {&GetSystemDirectoryW, &GetWindowsDirectoryW}) {
        const UINT n = folderOf(buffer, MAX_PATH);
        if (n > 0 && n < MAX_PATH)
            folders << QDir::fromNativeSeparators(QString::fromWCharArray(buffer, int(n)));
    }
    return folders;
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
        const QString beside = QDir(folder).absoluteFilePath(deviceLibraryName());
        lib.setFileName(beside);
        // One beside the program that does not load stops the search: the
        // system's (a vendor's) is never taken in its place, so that a
        // broken simulated library cannot hand a demo a real device.
        if (QFileInfo::exists(beside))
            return lib.load();
        if (host_process::ownFolderOnly())
            return false;
    }
    for (const QString &folder : systemLibraryFolders()) {
        const QString file = QDir(folder).absoluteFilePath(deviceLibraryName());
        if (!QFileInfo::exists(file))
            continue;
        lib.setFileName(file);
        if (lib.load())
            return true;
    }
    return false;
}

}  // namespace library_location
