#include "host_process.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <unistd.h>
#endif

namespace host_process {

void openMissingStandardStreams()
{
#ifdef Q_OS_WIN
    // A closed handle is never handed out again as a standard stream, and a
    // program of the GUI subsystem has none to begin with: nothing to do.
#else
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is this one, as the ones below are open.
        const int null = ::open("/dev/null", O_RDWR | O_NOCTTY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
#endif
}

bool nameSurvivesLocale(const QByteArray &name)
{
    return QFile::encodeName(QFile::decodeName(name)) == name;
}

int firstLostArgument(int argc, char *argv[])
{
#ifdef Q_OS_WIN
    Q_UNUSED(argc);
    Q_UNUSED(argv);
#else
    for (int i = 1; i < argc; ++i) {
        if (!nameSurvivesLocale(QByteArray(argv[i])))
            return i;
    }
#endif
    return 0;
}

QString programFolder()
{
    const QString folder = QCoreApplication::applicationDirPath();
#ifdef Q_OS_WIN
    // Names are UTF-16 on both sides: nothing is lost.
    return folder;
#else
    // Qt takes the program's path from /proc/self/exe where there is one.
    char raw[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", raw, sizeof raw);
    if (n > 0 && size_t(n) < sizeof raw) {
        const QByteArray path(raw, int(n));
        const int slash = path.lastIndexOf('/');
        if (!nameSurvivesLocale(slash > 0 ? path.left(slash) : path))
            return QString();
    } else if (!nameSurvivesLocale(QFile::encodeName(folder))
               || folder.contains(QChar::ReplacementCharacter)) {
        return QString();
    }
    return folder;
#endif
}

}  // namespace host_process
