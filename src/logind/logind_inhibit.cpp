// The logind inhibitor's D-Bus side, a module loaded by the first run that
// finds a system bus (src/upgrade/host_awake.cpp), so that the programs do
// nothing D-Bus at start-up.
//
// It speaks the little of the D-Bus protocol an inhibitor takes, over a
// socket of its own and on the caller's thread: the authentication lines,
// Hello, and Inhibit with its answer carrying a descriptor. Every wait is a
// poll against one deadline, so a bus that accepts and never answers costs
// the run that time and no more, and nothing (no thread, no connection, no
// global state) is left behind to block later or at the process's exit.
// What the bus sends is checked before it is believed.

#include "logind_inhibit.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Without DBUS_SYSTEM_BUS_ADDRESS: where the system bus listens, /var/run
// for systems where it is not /run.
constexpr const char *kDefaultAddress =
    "unix:path=/run/dbus/system_bus_socket;unix:path=/var/run/dbus/system_bus_socket";
constexpr std::size_t kMaxLine = 512;           // one authentication line
constexpr std::size_t kMaxMessage = 64 * 1024;  // one message: ours are a few hundred bytes
constexpr std::size_t kMaxWaitingFds = 16;      // descriptors not yet taken by their message

enum message_type : std::uint8_t { MethodCall = 1, MethodReturn = 2, Error = 3 };
enum header_field : std::uint8_t {
    Path = 1,
    Interface = 2,
    Member = 3,
    ErrorName = 4,
    ReplySerial = 5,
    Destination = 6,
    Signature = 8,
    UnixFds = 9
};

std::int64_t nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A descriptor closed when it goes.
class owned_fd
{
public:
    explicit owned_fd(int fd = -1) : fd(fd) {}
    owned_fd(owned_fd &&o) noexcept : fd(o.release()) {}
    owned_fd &operator=(owned_fd &&o) noexcept
    {
        if (this != &o)
            reset(o.release());
        return *this;
    }
    owned_fd(const owned_fd &) = delete;
    owned_fd &operator=(const owned_fd &) = delete;
    ~owned_fd() { reset(); }
    int get() const { return fd; }
    int release() { return std::exchange(fd, -1); }
    void reset(int other = -1)
    {
        if (fd >= 0)
            ::close(fd);
        fd = other;
    }

private:
    int fd;
};

// One connectable address of the bus.
struct unix_address
{
    std::string name;
    bool abstract = false;
};

// The D-Bus address list's Unix socket entries, in order ("unix:path=...",
// "unix:abstract=..."; values %-escaped). The rest is for other transports.
std::vector<unix_address> unixAddresses(const std::string &list)
{
    std::vector<unix_address> found;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string::npos)
            end = list.size();
        const std::string entry = list.substr(start, end - start);
        start = end + 1;
        if (entry.compare(0, 5, "unix:") != 0)
            continue;
        unix_address a;
        bool usable = false, bad = false;
        std::size_t k = 5;
        while (k <= entry.size() && !bad) {
            std::size_t next = entry.find(',', k);
            if (next == std::string::npos)
                next = entry.size();
            const std::string pair = entry.substr(k, next - k);
            k = next + 1;
            const std::size_t eq = pair.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string key = pair.substr(0, eq);
            if (key != "path" && key != "abstract")
                continue;
            std::string value;
            for (std::size_t i = eq + 1; i < pair.size(); ++i) {
                if (pair[i] != '%') {
                    value += pair[i];
                    continue;
                }
                char hex[3] = {0, 0, 0};
                if (i + 2 >= pair.size() || !std::isxdigit((unsigned char)pair[i + 1])
                    || !std::isxdigit((unsigned char)pair[i + 2])) {
                    bad = true;
                    break;
                }
                hex[0] = pair[i + 1];
                hex[1] = pair[i + 2];
                value += char(std::strtol(hex, nullptr, 16));
                i += 2;
            }
            a.name = value;
            a.abstract = key == "abstract";
            usable = true;
        }
        // A name with a NUL in it, or too long for the socket address,
        // names no socket this side can reach.
        if (usable && !bad && !a.name.empty() && a.name.find('\0') == std::string::npos
            && a.name.size() < sizeof(sockaddr_un::sun_path))
            found.push_back(a);
    }
    return found;
}

// A message in D-Bus's little-endian marshalling.
class writer
{
public:
    std::vector<unsigned char> bytes;

    void pad(std::size_t to)
    {
        while (bytes.size() % to)
            bytes.push_back(0);
    }
    void byte(std::uint8_t v) { bytes.push_back(v); }
    void u32(std::uint32_t v)
    {
        pad(4);
        for (int i = 0; i < 4; ++i)
            bytes.push_back((v >> (8 * i)) & 0xff);
    }
    void setU32(std::size_t at, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = (v >> (8 * i)) & 0xff;
    }
    void string(const char *s)
    {
        const std::size_t n = std::strlen(s);
        u32(std::uint32_t(n));
        bytes.insert(bytes.end(), s, s + n);
        bytes.push_back(0);
    }
    void signature(const char *s)
    {
        const std::size_t n = std::strlen(s);
        byte(std::uint8_t(n));
        bytes.insert(bytes.end(), s, s + n);
        bytes.push_back(0);
    }
};

// A method call with string arguments (`signature` all 's', or null for none).
std::vector<unsigned char> methodCall(std::uint32_t serial, const char *destination, const char *path,
                                      const char *interface, const char *member, const char *signature,
                                      const std::vector<const char *> &args)
{
    writer body;
    for (const char *a : args)
        body.string(a);
    writer m;
    m.byte('l');
    m.byte(MethodCall);
    m.byte(0);  // flags
    m.byte(1);  // protocol version
    m.u32(std::uint32_t(body.bytes.size()));
    m.u32(serial);
    const std::size_t lengthAt = m.bytes.size();
    m.u32(0);
    const std::size_t fieldsAt = m.bytes.size();
    auto field = [&m](std::uint8_t code, const char *type, const char *value) {
        m.pad(8);
        m.byte(code);
        m.signature(type);
        if (type[0] == 'g')
            m.signature(value);
        else
            m.string(value);
    };
    field(Path, "o", path);
    field(Destination, "s", destination);
    field(Interface, "s", interface);
    field(Member, "s", member);
    if (signature)
        field(Signature, "g", signature);
    m.setU32(lengthAt, std::uint32_t(m.bytes.size() - fieldsAt));
    m.pad(8);
    m.bytes.insert(m.bytes.end(), body.bytes.begin(), body.bytes.end());
    return m.bytes;
}

// Reads a received message within its bounds: any read past them, or a
// value of the wrong form, makes it malformed.
class reader
{
public:
    reader(const unsigned char *data, std::size_t size, bool big) : data(data), size(size), big(big) {}
    bool ok = true;
    std::size_t pos = 0;

    bool align(std::size_t to)
    {
        const std::size_t next = (pos + to - 1) / to * to;
        if (next > size)
            return ok = false;
        pos = next;
        return true;
    }
    std::uint8_t byte()
    {
        if (!ok || pos + 1 > size)
            return ok = false;
        return data[pos++];
    }
    std::uint32_t u32()
    {
        if (!align(4) || pos + 4 > size)
            return ok = false;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= std::uint32_t(data[pos + i]) << (big ? 8 * (3 - i) : 8 * i);
        pos += 4;
        return v;
    }
    std::string string()
    {
        const std::uint32_t n = u32();
        return text(n);
    }
    std::string signature()
    {
        const std::uint8_t n = byte();
        return text(n);
    }
    // Skips a value of a basic type; false for any other type.
    bool skip(char type)
    {
        switch (type) {
        case 'y':
            byte();
            break;
        case 'n':
        case 'q':
            advance(2, 2);
            break;
        case 'b':
        case 'i':
        case 'u':
        case 'h':
            advance(4, 4);
            break;
        case 'x':
        case 't':
        case 'd':
            advance(8, 8);
            break;
        case 's':
        case 'o':
            string();
            break;
        case 'g':
            signature();
            break;
        default:
            ok = false;
        }
        return ok;
    }

private:
    std::string text(std::size_t n)
    {
        if (!ok || n > size || pos + n + 1 > size || data[pos + n] != 0) {
            ok = false;
            return std::string();
        }
        std::string s(reinterpret_cast<const char *>(data + pos), n);
        pos += n + 1;
        return s;
    }
    void advance(std::size_t alignment, std::size_t n)
    {
        if (align(alignment) && pos + n <= size)
            pos += n;
        else
            ok = false;
    }

    const unsigned char *data;
    std::size_t size;
    bool big;
};

struct message
{
    std::uint8_t type = 0;
    bool has_reply_serial = false;
    std::uint32_t reply_serial = 0;
    std::string error_name;
    std::string signature;
    std::vector<unsigned char> body;
    bool big = false;
    std::vector<owned_fd> fds;
};

// One conversation with the bus, to its deadline.
class session
{
public:
    explicit session(int timeoutMs) : timeout_ms(timeoutMs), deadline(nowMs() + timeoutMs) {}

    int outcome = OrvantaLogindRefused;
    std::string detail;

    bool fail(int o, const std::string &why)
    {
        outcome = o;
        detail = why;
        return false;
    }

    bool connect(const std::string &addressList)
    {
        step = "connecting";
        const std::vector<unix_address> addresses = unixAddresses(addressList);
        for (const unix_address &a : addresses) {
            sockaddr_un sa{};
            sa.sun_family = AF_UNIX;
            std::size_t at = 0;
            if (a.abstract)
                sa.sun_path[at++] = '\0';
            std::memcpy(sa.sun_path + at, a.name.data(), a.name.size());
            const socklen_t length =
                socklen_t(offsetof(sockaddr_un, sun_path) + at + a.name.size() + (a.abstract ? 0 : 1));
            for (;;) {
                sock.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
                if (sock.get() < 0)
                    return fail(OrvantaLogindRefused, std::string("no socket: ") + std::strerror(errno));
                if (::connect(sock.get(), reinterpret_cast<const sockaddr *>(&sa), length) == 0)
                    return true;
                const int error = errno;
                if (error == EINPROGRESS) {
                    if (!wait(POLLOUT))
                        return false;
                    int soError = 0;
                    socklen_t n = sizeof soError;
                    if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &soError, &n) == 0 && soError == 0)
                        return true;
                    break;
                }
                // A listener whose queue is full: it may yet take us.
                if (error == EAGAIN || error == EINTR) {
                    const std::int64_t left = deadline - nowMs();
                    if (left <= 0)
                        return fail(OrvantaLogindNoAnswer, noAnswer());
                    ::poll(nullptr, 0, int(left < 50 ? left : 50));
                    continue;
                }
                if (error != ENOENT && error != ECONNREFUSED && error != ENOTDIR)
                    return fail(OrvantaLogindRefused, std::string("cannot connect: ") + std::strerror(error));
                break;  // nothing listens there
            }
        }
        sock.reset();
        return fail(OrvantaLogindNoBus, addresses.empty() ? "no Unix socket address for the system bus"
                                                          : "nothing listens at the system bus's address");
    }

    bool authenticate()
    {
        step = "authenticating";
        std::string uid = std::to_string(::getuid()), hex;
        static const char digits[] = "0123456789abcdef";
        for (const char c : uid) {
            hex += digits[(unsigned char)c >> 4];
            hex += digits[(unsigned char)c & 15];
        }
        const std::string hello = std::string(1, '\0') + "AUTH EXTERNAL " + hex + "\r\n";
        std::string line;
        if (!send(hello.data(), hello.size()) || !readLine(line))
            return false;
        if (line.compare(0, 9, "REJECTED ") == 0 || line == "REJECTED")
            return fail(OrvantaLogindRefused, "the bus rejected the authentication");
        if (line.compare(0, 3, "OK ") != 0)
            return fail(OrvantaLogindRefused, "the bus answered the authentication with something else");
        const char negotiate[] = "NEGOTIATE_UNIX_FD\r\n";
        if (!send(negotiate, sizeof negotiate - 1) || !readLine(line))
            return false;
        if (line != "AGREE_UNIX_FD")
            return fail(OrvantaLogindRefused, "the bus passes no descriptors");
        const char begin[] = "BEGIN\r\n";
        if (!send(begin, sizeof begin - 1))
            return false;
        if (!fds.empty())
            return fail(OrvantaLogindRefused, "the bus sent descriptors during the authentication");
        return true;
    }

    // Sends the call and waits for its answer, setting aside every other
    // message (and closing the descriptors they bring).
    bool call(const char *what, const std::vector<unsigned char> &bytes, std::uint32_t serial, message &reply)
    {
        step = what;
        if (!send(bytes.data(), bytes.size()))
            return false;
        for (;;) {
            message m;
            if (!readMessage(m))
                return false;
            if ((m.type == MethodReturn || m.type == Error) && m.has_reply_serial
                && m.reply_serial == serial) {
                reply = std::move(m);
                return true;
            }
        }
    }

private:
    std::string noAnswer() const
    {
        return "no answer within " + std::to_string(timeout_ms) + " ms while " + step;
    }

    std::string closed() const { return std::string("the bus closed the connection while ") + step; }

    // Waits until the socket is ready for `events`, until the deadline.
    bool wait(short events)
    {
        for (;;) {
            const std::int64_t left = deadline - nowMs();
            if (left <= 0)
                return fail(OrvantaLogindNoAnswer, noAnswer());
            pollfd p{sock.get(), events, 0};
            const int n = ::poll(&p, 1, int(left > 60000 ? 60000 : left));
            if (n > 0)
                return true;
            if (n < 0 && errno != EINTR)
                return fail(OrvantaLogindRefused, std::string("poll: ") + std::strerror(errno));
        }
    }

    bool send(const void *data, std::size_t size)
    {
        const char *p = static_cast<const char *>(data);
        while (size > 0) {
            const ssize_t n = ::send(sock.get(), p, size, MSG_NOSIGNAL);
            if (n > 0) {
                p += n;
                size -= std::size_t(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                if (!wait(POLLOUT))
                    return false;
                continue;
            }
            return fail(OrvantaLogindRefused, closed());
        }
        return true;
    }

    // Adds what the bus sent next to `in`, its descriptors to `fds`.
    bool receive()
    {
        for (;;) {
            if (!wait(POLLIN))
                return false;
            unsigned char buffer[4096];
            alignas(cmsghdr) char control[CMSG_SPACE(kMaxWaitingFds * sizeof(int))];
            iovec iov{buffer, sizeof buffer};
            msghdr mh{};
            mh.msg_iov = &iov;
            mh.msg_iovlen = 1;
            mh.msg_control = control;
            mh.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(sock.get(), &mh, MSG_CMSG_CLOEXEC);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                continue;
            if (n < 0)
                return fail(OrvantaLogindRefused, closed());
            for (cmsghdr *c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                    continue;
                const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (std::size_t i = 0; i < count; ++i) {
                    int fd = -1;
                    std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                    fds.emplace_back(fd);
                }
            }
            if (mh.msg_flags & MSG_CTRUNC || fds.size() > kMaxWaitingFds)
                return fail(OrvantaLogindRefused, "the bus sent more descriptors than asked for");
            if (n == 0)
                return fail(OrvantaLogindRefused, closed());
            in.insert(in.end(), buffer, buffer + n);
            return true;
        }
    }

    bool readLine(std::string &line)
    {
        for (;;) {
            for (std::size_t i = 0; i + 1 < in.size(); ++i) {
                if (in[i] == '\r' && in[i + 1] == '\n') {
                    line.assign(in.begin(), in.begin() + std::ptrdiff_t(i));
                    in.erase(in.begin(), in.begin() + std::ptrdiff_t(i + 2));
                    return true;
                }
            }
            if (in.size() > kMaxLine)
                return fail(OrvantaLogindRefused, "the bus answered the authentication with something else");
            if (!receive())
                return false;
        }
    }

    bool malformed() { return fail(OrvantaLogindRefused, std::string("a malformed message while ") + step); }

    bool readMessage(message &m)
    {
        while (in.size() < 16)
            if (!receive())
                return false;
        const bool big = in[0] == 'B';
        if ((in[0] != 'l' && !big) || in[3] != 1)
            return malformed();
        reader fixed(in.data(), 16, big);
        fixed.pos = 4;
        const std::uint64_t bodyLength = fixed.u32();
        fixed.u32();  // serial
        const std::uint64_t fieldsLength = fixed.u32();
        const std::uint64_t bodyAt = 16 + (fieldsLength + 7) / 8 * 8;
        const std::uint64_t total = bodyAt + bodyLength;
        if (total > kMaxMessage)
            return fail(OrvantaLogindRefused, std::string("a message too long while ") + step);
        while (in.size() < total)
            if (!receive())
                return false;

        m.type = in[1];
        m.big = big;
        std::uint32_t fdCount = 0;
        reader fields(in.data(), std::size_t(16 + fieldsLength), big);
        fields.pos = 16;
        while (fields.ok && fields.pos < 16 + fieldsLength) {
            if (!fields.align(8))
                break;
            const std::uint8_t code = fields.byte();
            const std::string type = fields.signature();
            if (!fields.ok || type.size() != 1)
                return malformed();
            auto expect = [&](char t) { return type[0] == t || (fields.ok = false); };
            switch (code) {
            case ErrorName:
                if (expect('s'))
                    m.error_name = fields.string();
                break;
            case ReplySerial:
                if (expect('u')) {
                    m.reply_serial = fields.u32();
                    m.has_reply_serial = true;
                }
                break;
            case Signature:
                if (expect('g'))
                    m.signature = fields.signature();
                break;
            case UnixFds:
                if (expect('u'))
                    fdCount = fields.u32();
                break;
            default:
                fields.skip(type[0]);
            }
        }
        if (!fields.ok || fields.pos != 16 + fieldsLength)
            return malformed();
        if (fdCount > fds.size())
            return fail(OrvantaLogindRefused, std::string("a message without its descriptors while ") + step);
        m.fds.assign(std::make_move_iterator(fds.begin()), std::make_move_iterator(fds.begin() + fdCount));
        fds.erase(fds.begin(), fds.begin() + fdCount);
        m.body.assign(in.begin() + std::ptrdiff_t(bodyAt), in.begin() + std::ptrdiff_t(total));
        in.erase(in.begin(), in.begin() + std::ptrdiff_t(total));
        return true;
    }

    int timeout_ms;
    std::int64_t deadline;
    const char *step = "connecting";
    owned_fd sock;
    std::vector<unsigned char> in;
    std::vector<owned_fd> fds;
};

// The bus's own names for "nobody owns that name".
bool noSuchService(const std::string &error)
{
    return error == "org.freedesktop.DBus.Error.ServiceUnknown"
           || error == "org.freedesktop.DBus.Error.NameHasNoOwner";
}

// Text from the bus, fit for a log line.
std::string printable(const std::string &text)
{
    std::string out;
    for (const char c : text.substr(0, 100))
        out += (c >= 0x20 && c < 0x7f) ? c : '?';
    return out;
}

int inhibit(const char *what, const char *who, const char *why, int timeoutMs, int &outcome,
            std::string &detail)
{
    session s(timeoutMs);
    const char *address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    auto done = [&](int fd) {
        outcome = fd >= 0 ? int(OrvantaLogindHeld) : s.outcome;
        detail = fd >= 0 ? std::string("held") : s.detail;
        return fd;
    };
    if (!s.connect(address && *address ? address : kDefaultAddress) || !s.authenticate())
        return done(-1);

    message reply;
    if (!s.call("waiting for Hello's answer",
                methodCall(1, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "Hello", nullptr, {}),
                1, reply))
        return done(-1);
    if (reply.type == Error) {
        s.fail(OrvantaLogindRefused, "the bus refused Hello: " + printable(reply.error_name));
        return done(-1);
    }

    if (!s.call("waiting for logind's answer",
                methodCall(2, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "Inhibit", "ssss", {what, who, why, "block"}),
                2, reply))
        return done(-1);
    if (reply.type == Error) {
        const bool absent = noSuchService(reply.error_name);
        s.fail(absent ? OrvantaLogindNoLogind : OrvantaLogindRefused,
               (absent ? "no logind on the bus: " : "logind refused: ") + printable(reply.error_name));
        return done(-1);
    }
    reader body(reply.body.data(), reply.body.size(), reply.big);
    const std::uint32_t index = body.u32();
    if (reply.signature != "h" || !body.ok || index >= reply.fds.size()) {
        s.fail(OrvantaLogindRefused, "logind answered without a descriptor");
        return done(-1);
    }
    owned_fd fd(reply.fds[index].release());
    if (fd.get() < 3) {
        // Not where a standard stream belongs.
        owned_fd moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
        if (moved.get() < 0) {
            s.fail(OrvantaLogindRefused, std::string("cannot keep the inhibitor: ") + std::strerror(errno));
            return done(-1);
        }
        fd = std::move(moved);
    }
    return done(fd.release());
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int
orvanta_logind_inhibit_within(const char *what, const char *who, const char *why, int timeout_ms,
                              int *outcome, char *detail, std::size_t detail_size)
{
    int o = OrvantaLogindRefused;
    std::string text;
    int fd = -1;
    try {
        fd = inhibit(what, who, why, timeout_ms, o, text);
    } catch (...) {  // out of memory: no inhibitor, and nothing thrown across the C boundary
        o = OrvantaLogindRefused;
        text = "out of memory";
    }
    if (outcome)
        *outcome = o;
    if (detail && detail_size > 0) {
        const std::size_t n = text.size() < detail_size - 1 ? text.size() : detail_size - 1;
        std::memcpy(detail, text.data(), n);
        detail[n] = '\0';
    }
    return fd;
}
