#include "host_process.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <string_view>

#ifndef Q_OS_WIN
#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <unistd.h>
#endif

#include "terminal_text.h"

namespace host_process {

namespace {

QtMessageHandler shown_by = nullptr;

void escapedMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QStringList lines = message.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = terminalText(line);
    if (shown_by)
        shown_by(type, context, lines.join(QLatin1Char('\n')));
}

}  // namespace

QString terminalText(const QString &text)
{
    const std::u16string shown = dc::terminalText(
        std::u16string_view(reinterpret_cast<const char16_t *>(text.utf16()), std::size_t(text.size())));
    // Not fromUtf16, which would take a leading U+FFFE for a byte order mark.
    return QString(reinterpret_cast<const QChar *>(shown.data()), int(shown.size()));
}

void escapeMessages()
{
    // Qt hands back its own handler, which writes where Qt would.
    if (!shown_by)
        shown_by = qInstallMessageHandler(escapedMessage);
}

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

bool ownFolderOnly()
{
    const QString folder = programFolder();
    return !folder.isEmpty() && QFileInfo::exists(folder + QLatin1Char('/') + QLatin1String(kOwnFolderOnly));
}

}  // namespace host_process
