// The machine-wide run lock on Linux (run_guard.h): an abstract socket name
// held by a listening socket; its holder asked of the socket, or found
// through the system.

#include "run_guard.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#endif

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

using clock = std::chrono::steady_clock;

int msLeft(clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    return left > 0 ? int(left) : 0;
}

QString userName(uid_t uid)
{
    passwd pw;
    passwd *found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

// Stopped (Ctrl-Z, SIGSTOP) or stopped by a tracer: the state letter of
// /proc/PID/stat, after the command name in parentheses.
bool isStopped(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray stat = f.read(4096);
    const int close = stat.lastIndexOf(')');
    if (close < 0 || close + 2 >= stat.size())
        return false;
    const char state = stat.at(close + 2);
    return state == 'T' || state == 't';
}

// The inode of the socket bound to `name`, from /proc/net/unix; 0 when
// there is none, or more than one line claims it. Lines: Num RefCount
// Protocol Flags Type St Inode Path, the abstract name written with a
// leading '@' and printed as it is, line ends too: another socket's name
// can print as a line of its own. One socket holds a name, so the one
// unconnected line under it is the holder; a second is a forgery, and then
// nothing is named.
quint64 boundInode(const QString &name)
{
    QFile f(QStringLiteral("/proc/net/unix"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray path = '@' + name.toUtf8();
    quint64 bound = 0;
    int claims = 0;
    // /proc files have no size: read until a line comes back empty.
    for (QByteArray line = f.readLine(8192); !line.isEmpty(); line = f.readLine(8192)) {
        if (!line.endsWith(' ' + path + '\n'))
            continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Bound and not connected: the connections the name took show it too.
        if (fields.size() != 8 || fields.at(4) != "0001" || fields.at(5) != "01")
            continue;
        bool ok = false;
        bound = fields.at(6).toULongLong(&ok);
        if (!ok)
            bound = 0;
        ++claims;
    }
    return claims == 1 ? bound : 0;
}

// The process that has socket `inode` open, where its descriptors can be
// read (every process for root, one's own otherwise); 0 when none is found
// before the deadline.
qint64 socketOwner(quint64 inode, clock::time_point deadline)
{
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return 0;
    qint64 owner = 0;
    while (const dirent *p = ::readdir(proc)) {
        if (msLeft(deadline) == 0)
            break;
        if (p->d_name[0] < '1' || p->d_name[0] > '9')
            continue;
        const std::string fdDir = std::string("/proc/") + p->d_name + "/fd";
        DIR *fds = ::opendir(fdDir.c_str());
        if (!fds)
            continue;
        while (const dirent *e = ::readdir(fds)) {
            char target[64];
            const std::string link = fdDir + '/' + e->d_name;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
            if (n == ssize_t(wanted.size()) && std::memcmp(target, wanted.data(), wanted.size()) == 0) {
                owner = std::strtoll(p->d_name, nullptr, 10);
                break;
            }
        }
        ::closedir(fds);
        if (owner)
            break;
    }
    ::closedir(proc);
    return owner;
}

// What the kernel's socket diagnostics (Linux 5.3 and later) tell of socket
// `inode`, for any process's socket: its owner, and whether it is bound to
// the abstract name `name`. A /proc/net/unix line can be forged (an abstract
// name prints as it is, line ends too); the diagnostics cannot.
struct socket_facts
{
    bool found = false;
    bool named = false;
    uid_t uid = 0;
};

socket_facts socketFacts(quint64 inode, const QString &name, clock::time_point deadline)
{
    socket_facts facts;
#if defined(__linux__) && defined(UDIAG_SHOW_UID)
    const int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0)
        return facts;
    struct
    {
        nlmsghdr header;
        unix_diag_req request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.request.sdiag_family = AF_UNIX;
    query.request.udiag_ino = unsigned(inode);
    query.request.udiag_show = UDIAG_SHOW_UID | UDIAG_SHOW_NAME;
    query.request.udiag_cookie[0] = query.request.udiag_cookie[1] = ~0u;  // no cookie
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    // The bound name as the kernel keeps it: a zero byte, then the name.
    const QByteArray wanted = '\0' + name.toUtf8();
    if (::sendto(nl, &query, sizeof query, 0, reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel)
        == ssize_t(sizeof query)) {
        pollfd p{nl, POLLIN, 0};
        alignas(nlmsghdr) char answer[8192];
        const ssize_t n = ::poll(&p, 1, msLeft(deadline)) == 1 ? ::recv(nl, answer, sizeof answer, 0) : -1;
        const auto *h = reinterpret_cast<const nlmsghdr *>(answer);
        if (n > 0 && NLMSG_OK(h, size_t(n)) && h->nlmsg_type == SOCK_DIAG_BY_FAMILY
            && h->nlmsg_len >= NLMSG_LENGTH(sizeof(unix_diag_msg))) {
            const auto *msg = static_cast<const unix_diag_msg *>(NLMSG_DATA(h));
            int left = int(h->nlmsg_len - NLMSG_LENGTH(sizeof *msg));
            for (const rtattr *a = reinterpret_cast<const rtattr *>(msg + 1);
                 msg->udiag_ino == inode && RTA_OK(a, left); a = RTA_NEXT(a, left)) {
                if (a->rta_type == UNIX_DIAG_UID && RTA_PAYLOAD(a) >= sizeof(uint32_t)) {
                    uint32_t value;
                    std::memcpy(&value, RTA_DATA(a), sizeof value);
                    facts.uid = uid_t(value);
                    facts.found = true;
                } else if (a->rta_type == UNIX_DIAG_NAME) {
                    facts.named = RTA_PAYLOAD(a) == unsigned(wanted.size())
                                  && std::memcmp(RTA_DATA(a), wanted.constData(), size_t(wanted.size())) == 0;
                }
            }
        }
    }
    ::close(nl);
#else
    Q_UNUSED(inode);
    Q_UNUSED(name);
    Q_UNUSED(deadline);
#endif
    return facts;
}

// Whether process `pid` has socket `inode` open: true or false where its
// descriptors can be read, nullopt where they cannot (another user's process
// for all but root).
std::optional<bool> holdsSocket(qint64 pid, quint64 inode)
{
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *fds = ::opendir(fdDir.c_str());
    if (!fds) {
        if (errno == EACCES)
            return std::nullopt;
        return false;
    }
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    bool held = false;
    while (const dirent *e = ::readdir(fds)) {
        char target[64];
        const std::string link = fdDir + '/' + e->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
        if (n == ssize_t(wanted.size()) && std::memcmp(target, wanted.data(), wanted.size()) == 0) {
            held = true;
            break;
        }
    }
    ::closedir(fds);
    return held;
}

// The base name of a program's file, without what /proc adds to the link of
// one removed since it started.
QString programName(QByteArray path)
{
    if (path.endsWith(" (deleted)"))
        path.chop(10);
    return QFile::decodeName(path.mid(path.lastIndexOf('/') + 1));
}

// The system's word that `pid` runs one of this tool's programs: its
// executable is this program's own file, or is named like one of them
// (readable for one's own processes, and for root); else the first word of
// its command line is (readable for anyone's).
bool runsThisTool(qint64 pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string exe = proc + "/exe";
    struct stat theirs, ours;
    if (::stat(exe.c_str(), &theirs) == 0 && ::stat("/proc/self/exe", &ours) == 0
        && theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino)
        return true;
    char target[4096];
    const ssize_t n = ::readlink(exe.c_str(), target, sizeof target);
    if (n > 0 && n < ssize_t(sizeof target))
        return lock_holder::isRunProgram(programName(QByteArray(target, int(n))));
    QFile cmdline(QString::fromStdString(proc + "/cmdline"));
    if (!cmdline.open(QIODevice::ReadOnly))
        return false;
    const QByteArray first = cmdline.read(4096);
    const int end = first.indexOf('\0');
    return end > 0 && lock_holder::isRunProgram(programName(first.left(end)));
}

// Who is bound to the name. A run of this tool greets every connection with
// its words; whatever the words, the pid and user are the system's: the
// peer credentials of a connection, else the socket's owner found through
// /proc. The words are taken only for the program, and only when their pid
// is the one the system tells. Never waits past kAnswerWaitMs in all.
lock_holder describeHolder(const QString &name)
{
    const clock::time_point deadline =
        clock::now() + std::chrono::milliseconds(machine_run_lock::kAnswerWaitMs);
    lock_holder h;
    qint64 saidPid = 0;
    QString saidProgram;
    bool said_words = false;
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un a;
    const socklen_t len = abstractAddress(name, a);
    // Refused: bound but not listening; EAGAIN: its queue is full.
    if (s >= 0 && ::connect(s, reinterpret_cast<const sockaddr *>(&a), len) == 0) {
#ifdef SO_PEERCRED
        ucred cred{};
        socklen_t credLength = sizeof cred;
        if (::getsockopt(s, SOL_SOCKET, SO_PEERCRED, &cred, &credLength) == 0 && cred.pid > 0) {
            h.pid = cred.pid;
            h.user = userName(cred.uid);
        }
#endif
        // One line, read until it ends, the holder closes, or time is up.
        QByteArray said;
        bool ended = false;
        while (!ended && said.size() < 512) {
            pollfd p{s, POLLIN, 0};
            if (::poll(&p, 1, msLeft(deadline)) != 1)
                break;
            char buffer[512];
            const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                ended = true;
            else
                said.append(buffer, int(n));
            ended = ended || said.contains('\n');
        }
        h.silent = said.isEmpty() && !ended;
        const QByteArray greeting(machine_run_lock::kGreeting);
        said_words = said.startsWith(greeting) && said.endsWith('\n') && said.count('\n') == 1
                     && lock_holder::parse(QString::fromUtf8(said.mid(greeting.size()).chopped(1)), saidPid,
                                           saidProgram);
    }
    if (s >= 0)
        ::close(s);
    // The bound socket, when the kernel confirms its name: a forged line
    // names another socket.
    quint64 inode = boundInode(name);
    const socket_facts facts = inode ? socketFacts(inode, name, deadline) : socket_facts();
    if (!facts.named)
        inode = 0;
    // The peer credentials tell who made the listening socket, who may have
    // handed it on and gone since: taken when that process still holds it
    // (or cannot be looked into), else the holder is looked for afresh.
    if (h.pid > 0) {
        const std::optional<bool> holds =
            inode ? holdsSocket(h.pid, inode)
                  : std::optional<bool>(::kill(pid_t(h.pid), 0) == 0 || errno == EPERM);
        if (holds && !*holds) {
            h.pid = 0;
            h.user.clear();
        }
    }
    if (h.pid == 0 && inode) {
        h.pid = socketOwner(inode, deadline);
        struct stat st;
        if (h.pid > 0 && ::stat(QStringLiteral("/proc/%1").arg(h.pid).toUtf8().constData(), &st) == 0)
            h.user = userName(st.st_uid);
        else if (facts.found)
            h.user = userName(facts.uid);
    }
    // The words name the process the system sees, or they are not taken.
    if (said_words && h.pid > 0 && saidPid == h.pid) {
        h.identified = true;
        h.program = saidProgram;
    }
    if (h.pid > 0) {
        h.stopped = isStopped(h.pid);
        h.runs_tool = runsThisTool(h.pid);
    }
    return h;
}

// Answers each connection with `greeting` and closes it, until `wake` is
// readable. Nothing here can block: both descriptors are non-blocking.
void answer(int listener, int wake, const QByteArray greeting)
{
    for (;;) {
        pollfd p[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (p[1].revents != 0 || (p[0].revents & (POLLERR | POLLNVAL)) != 0)
            return;
        for (;;) {
            const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c < 0) {
                // Out of descriptors: wait a little rather than spin.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    pollfd w{wake, POLLIN, 0};
                    if (::poll(&w, 1, 100) > 0)
                        return;
                }
                break;
            }
            const ssize_t sent =
                ::send(c, greeting.constData(), size_t(greeting.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            (void)sent;  // a reader that went away needs no answer
            ::close(c);
        }
    }
}

}  // namespace

lock_holder machine_run_lock::holder() const
{
    if (!described) {
        last_holder = describeHolder(name);
        described = true;
    }
    return last_holder;
}

QString machine_run_lock::ownWords() const
{
    return lock_holder::words(::getpid(), program);
}

bool machine_run_lock::acquire()
{
    if (fd >= 0)
        return true;
    described = true;
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) {
        last_holder = lock_holder();
        return false;
    }
    sockaddr_un a;
    const socklen_t len = abstractAddress(name, a);
    if (::bind(s, reinterpret_cast<const sockaddr *>(&a), len) != 0) {
        ::close(s);
        last_holder = lock_holder();
        described = false;
        return false;
    }
    if (::listen(s, SOMAXCONN) != 0) {
        ::close(s);
        last_holder = lock_holder();
        return false;
    }
    fd = s;
    last_holder = lock_holder();
    // The lock is held; without the pipe it is held unanswered, and refused
    // runs still learn the pid and user from the system.
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        wake[0] = wake[1] = -1;
        return true;
    }
    const QByteArray greeting = kGreeting + ownWords().toUtf8() + '\n';
    // Signals stay with the process's other threads.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    answerer = std::thread(answer, fd, wake[0], greeting);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return true;
}

void machine_run_lock::release()
{
    if (answerer.joinable()) {
        const char stop = 0;
        while (::write(wake[1], &stop, 1) < 0 && errno == EINTR) {
        }
        answerer.join();
    }
    for (int &end : wake) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}
