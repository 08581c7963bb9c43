/*
 * Writes a file under a temporary name and moves it to its real name at the end. The order is
 * open(), any number of write() calls, then one commit(), which reports an earlier write failure,
 * forces the data to disk and only then moves the file. Until the move the temporary file removes
 * itself with the object, so giving up needs no cleanup by the caller.
 */
#include "staged_file.h"

#include "hidfw_texts.h"

#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace hidfw {

// For `out/update.bin` the template is `out/.update.bin.XXXXXX`: the same folder, so that the
// final move stays within one file system.
staged_file::staged_file(const QString &p)
    : path(p), temp(std::make_unique<QTemporaryFile>(QFileInfo(p).dir().filePath(
                   QStringLiteral(".") + QFileInfo(p).fileName() + QStringLiteral(".XXXXXX"))))
{
}

bool staged_file::open(QString &why)
{
    if (!temp->open()) {
        why = temp->errorString();
        return false;
    }
    return true;
}

// After the first failure later data is dropped, and the stored message stays that of the first
// failure.
void staged_file::write(const char *data, qint64 size)
{
    if (!failed && temp->write(data, size) != size) {
        failed = true;
        write_error = temp->errorString();
    }
}

#ifdef Q_OS_WIN

bool staged_file::commit(bool replace, QString &why)
{
    if (failed) {
        why = write_error;
        return false;
    }
    if (!temp->flush() || !::FlushFileBuffers(HANDLE(_get_osfhandle(temp->handle())))) {
        why = temp->errorString();
        return false;
    }
    // QTemporaryFile::close() keeps its handle, which no move gets past:
    // the object goes, the file stays for the move.
    const QString name = temp->fileName();
    // With auto-removal left on, reset() would delete the finished file. From here on a failed
    // move has to remove it by hand.
    temp->setAutoRemove(false);
    temp.reset();
    const std::wstring from = QDir::toNativeSeparators(name).toStdWString();
    const std::wstring to = QDir::toNativeSeparators(path).toStdWString();
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!::MoveFileExW(from.c_str(), to.c_str(), flags)) {
        // Read before QFile::remove(), which may change the last error.
        const DWORD error = ::GetLastError();
        QFile::remove(name);
        why = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
                  ? tr("exists; not replaced")
                  : tr("cannot be put in place (Windows error %1)").arg(error);
        return false;
    }
    return true;
}

#else

namespace {

QString lastError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// `from` put at `to` only if nothing is there; a link at `to` is no
// exception. Where the file system cannot rename so, a hard link does the
// same.
bool renameNew(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // Only these two errors mean that the rename itself is unsupported; others, such as EEXIST,
    // are final. link() also fails with EEXIST on a taken name.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (::link(from.constData(), to.constData()) != 0)
        return false;
    ::unlink(from.constData());
    return true;
}

}  // namespace

bool staged_file::commit(bool replace, QString &why)
{
    const QByteArray to = QFile::encodeName(path);
    struct stat st;
    mode_t mode = 0;
    // lstat() sees a link itself, so a link at the name gives the umask's mode, not its target's.
    if (replace && ::lstat(to.constData(), &st) == 0 && S_ISREG(st.st_mode)) {
        mode = st.st_mode & 07777;
    } else {
        // umask() can be read only by setting it, hence the second call to restore it. A mask of
        // 022 gives mode 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (failed) {
        why = write_error;
        return false;
    }
    // Mode and data are settled before the move, so the real name never shows a file with the
    // temporary's permissions.
    if (!temp->flush() || ::fchmod(temp->handle(), mode) != 0 || ::fsync(temp->handle()) != 0) {
        why = temp->error() != QFileDevice::NoError ? temp->errorString() : lastError();
        return false;
    }
    const QByteArray from = QFile::encodeName(temp->fileName());
    const bool moved = replace ? ::rename(from.constData(), to.constData()) == 0 : renameNew(from, to);
    if (!moved) {
        why = errno == EEXIST ? tr("exists; not replaced") : lastError();
        return false;
    }
    // Every earlier return leaves auto-removal on, and the temporary file goes with the object.
    temp->setAutoRemove(false);
    return true;
}

#endif

}  // namespace hidfw
