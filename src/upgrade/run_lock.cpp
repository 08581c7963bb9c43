// The machine-wide run lock (run_guard.h).

#include "run_guard.h"

#include <QCoreApplication>

#ifdef _WIN32
#include <cstring>
#include <string>

#include <windows.h>
#else
#include <QFile>
#include <QSocketNotifier>

#include <cstddef>
#include <cstring>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

machine_run_lock::machine_run_lock(const QString &p, const QString &n) : program(p), name(n) {}

machine_run_lock::~machine_run_lock()
{
    release();
}

#ifdef _WIN32

namespace {

constexpr DWORD kInfoBytes = 512;

// Open to every user: a run of another user must be able to see the lock
// (and take it after the holder's end).
struct open_to_all
{
    SECURITY_DESCRIPTOR sd;
    SECURITY_ATTRIBUTES sa;
    open_to_all()
    {
        InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE);
        sa.nLength = sizeof sa;
        sa.lpSecurityDescriptor = &sd;
        sa.bInheritHandle = FALSE;
    }
};

std::wstring objectName(const QString &scope, const QString &name)
{
    return (scope + QLatin1Char('\\') + name).toStdWString();
}

QString readHolder(const QString &name)
{
    for (const char *scope : {"Global", "Local"}) {
        HANDLE m = OpenFileMappingW(FILE_MAP_READ, FALSE, objectName(QLatin1String(scope), name).c_str());
        if (!m)
            continue;
        QString text;
        if (const void *view = MapViewOfFile(m, FILE_MAP_READ, 0, 0, kInfoBytes)) {
            const auto *units = static_cast<const char16_t *>(view);
            int n = 0;
            while (n < int(kInfoBytes / 2) - 1 && units[n])
                ++n;
            text = QString::fromUtf16(units, n);
            UnmapViewOfFile(view);
        }
        CloseHandle(m);
        if (!text.isEmpty())
            return text;
    }
    return QString();
}

}  // namespace

bool machine_run_lock::acquire()
{
    if (mutex)
        return true;
    open_to_all all;
    HANDLE m = CreateMutexW(&all.sa, FALSE, objectName(QStringLiteral("Global"), name).c_str());
    if (!m) {
        // It exists but this user may not open it: held all the same.
        last_holder = readHolder(name + QStringLiteral(".holder"));
        return false;
    }
    const DWORD got = WaitForSingleObject(m, 0);
    // An abandoned mutex: its holder ended without letting go; the lock is
    // now this run's.
    if (got != WAIT_OBJECT_0 && got != WAIT_ABANDONED) {
        CloseHandle(m);
        last_holder = readHolder(name + QStringLiteral(".holder"));
        return false;
    }
    mutex = m;
    last_holder.clear();
    // Who holds it, for the next run that is refused.
    const QString me = QStringLiteral("pid %1, %2, user %3")
                           .arg(GetCurrentProcessId())
                           .arg(QCoreApplication::instance() ? QCoreApplication::applicationName() : program,
                                qEnvironmentVariable("USERNAME"));
    for (const char *scope : {"Global", "Local"}) {
        HANDLE i =
            CreateFileMappingW(INVALID_HANDLE_VALUE, &all.sa, PAGE_READWRITE, 0, kInfoBytes,
                               objectName(QLatin1String(scope), name + QStringLiteral(".holder")).c_str());
        if (!i)
            continue;
        if (void *view = MapViewOfFile(i, FILE_MAP_WRITE, 0, 0, kInfoBytes)) {
            const std::u16string text = me.left(int(kInfoBytes / 2) - 1).toStdU16String();
            std::memset(view, 0, kInfoBytes);
            std::memcpy(view, text.data(), text.size() * 2);
            UnmapViewOfFile(view);
        }
        info = i;
        break;
    }
    return true;
}

void machine_run_lock::release()
{
    if (info) {
        CloseHandle(info);
        info = nullptr;
    }
    if (mutex) {
        ReleaseMutex(mutex);
        CloseHandle(mutex);
        mutex = nullptr;
    }
}

#else

namespace {

// The abstract address: a leading zero byte, then the name, no terminator.
socklen_t abstractAddress(const QString &name, sockaddr_un &a)
{
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    const QByteArray n = name.toUtf8().left(int(sizeof a.sun_path) - 1);
    std::memcpy(a.sun_path + 1, n.constData(), size_t(n.size()));
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(n.size()));
}

// Who is bound to the name: the peer credentials of a connection to it.
QString describeHolder(const QString &name)
{
    const QString unknown = QStringLiteral("holder unknown");
#ifdef SO_PEERCRED
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0)
        return unknown;
    sockaddr_un a;
    const socklen_t len = abstractAddress(name, a);
    ucred cred{};
    socklen_t cred_len = sizeof cred;
    const bool got = ::connect(s, reinterpret_cast<const sockaddr *>(&a), len) == 0
                     && ::getsockopt(s, SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) == 0 && cred.pid > 0;
    ::close(s);
    if (!got)
        return unknown;
    QString program;
    QFile comm(QStringLiteral("/proc/%1/comm").arg(cred.pid));
    if (comm.open(QIODevice::ReadOnly))
        program = QString::fromUtf8(comm.readAll()).trimmed();
    const passwd *pw = ::getpwuid(cred.uid);
    const QString user = pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(cred.uid);
    return QStringLiteral("pid %1, %2, user %3")
        .arg(cred.pid)
        .arg(program.isEmpty() ? QStringLiteral("?") : program, user);
#else
    Q_UNUSED(name);
    return unknown;
#endif
}

}  // namespace

bool machine_run_lock::acquire()
{
    if (fd >= 0)
        return true;
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) {
        last_holder = QStringLiteral("the lock cannot be made");
        return false;
    }
    sockaddr_un a;
    const socklen_t len = abstractAddress(name, a);
    if (::bind(s, reinterpret_cast<const sockaddr *>(&a), len) != 0 || ::listen(s, 8) != 0) {
        ::close(s);
        last_holder = describeHolder(name);
        return false;
    }
    fd = s;
    last_holder.clear();
    // A refused run connects to learn who holds the lock; its connection is
    // taken off the queue and closed, so that the queue never fills up.
    if (QCoreApplication::instance()) {
        notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
        QObject::connect(notifier, &QSocketNotifier::activated, [s] {
            const int c = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c >= 0)
                ::close(c);
        });
    }
    return true;
}

void machine_run_lock::release()
{
    delete notifier;
    notifier = nullptr;
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

#endif
