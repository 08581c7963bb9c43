/*
 * Opens a path with the system's own call, checks what the handle refers to, and only then gives
 * the descriptor to the caller's QFile. The Windows and POSIX versions report the same four
 * outcomes. Until QFile has taken the descriptor, a failing step closes it here; after Ok,
 * AutoCloseHandle leaves that to the QFile.
 */
#include "host/regular_file.h"

#include <QFile>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace regular_file {

#ifdef Q_OS_WIN

open_status openForReading(QFile &file, const QString &path)
{
    const std::wstring native = path.toStdWString();
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open at all.
    HANDLE h = CreateFileW(native.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // A missing folder on the way counts as NotFound too; denied access or a sharing conflict
        // gives Unreadable.
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? open_status::NotFound
                                                                              : open_status::Unreadable;
    }
    // Pipes, consoles and devices are not files on a disk.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return open_status::NotRegular;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return open_status::Unreadable;
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        // The descriptor owns the handle by now, so _close ends both; CloseHandle would leave the
        // descriptor dangling.
        _close(fd);
        return open_status::Unreadable;
    }
    return open_status::Ok;
}

#else

open_status openForReading(QFile &file, const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK: opening a FIFO without a writer returns at once instead of
    // waiting; O_NOCTTY: a terminal never becomes ours.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // ENOTDIR: for a/b where a is a file, nothing can exist at that path.
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? open_status::NotFound : open_status::Unreadable;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return open_status::NotRegular;
    }
    // Only the open needed O_NONBLOCK: it alone is cleared, the other flags stay.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0
        || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return open_status::Unreadable;
    }
    return open_status::Ok;
}

#endif

}  // namespace regular_file
