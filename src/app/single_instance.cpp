#include "single_instance.h"

#ifndef Q_OS_WIN
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <pwd.h>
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

namespace {

// A folder where only this user can create a file: owned by the user and
// writable by nobody else.
bool ownFolder(const QByteArray &path)
{
    struct stat st;
    return !path.isEmpty() && ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode)
           && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

QString single_instance::location() const
{
    const QString name = key + QStringLiteral(".lock");
    // The user's runtime folder when the session names one: Qt makes sure it
    // belongs to this user alone (mode 0700).
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        return folder.isEmpty() ? QString() : QDir(folder).filePath(name);
    }
    // Without one, Qt would fall back to $TMPDIR/runtime-$USER, which any
    // other user can create first and so stop every start. The marker goes
    // where only this user can create files: the login's runtime folder, the
    // home folder.
    const QByteArray run = "/run/user/" + QByteArray::number(qulonglong(::geteuid()));
    if (ownFolder(run))
        return QDir(QFile::decodeName(run)).filePath(name);
    QByteArray home = qgetenv("HOME");
    if (!ownFolder(home)) {
        const struct passwd *pw = ::getpwuid(::geteuid());
        home = pw ? QByteArray(pw->pw_dir) : QByteArray();
    }
    if (ownFolder(home))
        return QDir(QFile::decodeName(home)).filePath(QLatin1Char('.') + name);
    // An account with neither (a system account): Qt's fallback, whose
    // ownership Qt checks.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return folder.isEmpty() ? QString() : QDir(folder).filePath(name);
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
