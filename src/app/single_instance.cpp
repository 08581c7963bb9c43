#include "single_instance.h"

#ifndef Q_OS_WIN
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN

single_instance::single_instance(const QString &k) : key(k)
{
    guard.setKey(key);
}

single_instance::~single_instance() = default;

bool single_instance::acquire()
{
    if (guard.attach())
        return false;
    return guard.create(1);
}

QString single_instance::location() const
{
    return key;
}

#else

single_instance::single_instance(const QString &k) : key(k) {}

single_instance::~single_instance()
{
    if (fd >= 0)
        ::close(fd);  // releases the lock
}

QString single_instance::location() const
{
    // Qt makes sure the runtime folder belongs to this user alone (mode 0700);
    // it is empty when no such folder can be had.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return folder.isEmpty() ? QString() : QDir(folder).filePath(key + QStringLiteral(".lock"));
}

bool single_instance::acquire()
{
    if (fd >= 0)
        return true;
    const QString path = location();
    if (path.isEmpty())
        return false;
    const int f = ::open(QFile::encodeName(path).constData(),
                         O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (f < 0)
        return false;
    struct stat st;
    if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()
        || ::flock(f, LOCK_EX | LOCK_NB) != 0) {
        ::close(f);
        return false;
    }
    fd = f;
    return true;
}

#endif
