// The logind inhibitor's D-Bus side, a module loaded by the first run that
// finds a system bus (src/host/host_awake.cpp), so that the programs do
// nothing D-Bus at start-up.
//
// libdbus-1 does the talking, over a private connection on a thread of its
// own; the caller waits for that thread until the deadline and no longer.
// The thread's calls are given a little less time than the caller waits,
// every wait in them bounded by the time left, so a bus that merely stays
// silent is done with, its connection closed, by the time the caller
// returns. What libdbus does not bound (a connect to a full
// listener, say) may keep the thread past the deadline: the caller then goes
// on without it, and the thread closes its connection and any descriptor
// that arrives late by itself. Nothing global waits on it, so it cannot hold
// up the process's exit.

#include "logind_inhibit.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <dbus/dbus.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

using steady = std::chrono::steady_clock;

// Without DBUS_SYSTEM_BUS_ADDRESS: where the system bus listens, /var/run
// for systems where it is not /run.
constexpr const char *kDefaultAddress =
    "unix:path=/run/dbus/system_bus_socket;unix:path=/var/run/dbus/system_bus_socket";
// How much sooner than the caller's deadline the thread's own calls end,
// for it to close its connection and report before the caller stops waiting.
constexpr int kMarginMs = 200;

// What the thread found, shared with a caller that may have stopped waiting.
struct shared_state
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    const char *step = "connecting";
    int fd = -1;
    int outcome = OrvantaLogindRefused;
    std::string detail;

    // The last owner, the thread when the caller went on without it,
    // closes an inhibitor nobody took.
    ~shared_state()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

struct request
{
    std::string what, who, why, address;
    int timeout_ms = 0;
    steady::time_point deadline;  // for the thread's calls
};

struct error
{
    DBusError e;
    error() { dbus_error_init(&e); }
    ~error() { dbus_error_free(&e); }
    error(const error &) = delete;
    error &operator=(const error &) = delete;
    bool is(const char *name) const { return dbus_error_has_name(&e, name); }
};

struct unref_message
{
    void operator()(DBusMessage *m) const { dbus_message_unref(m); }
};
using message_ptr = std::unique_ptr<DBusMessage, unref_message>;

struct unref_pending
{
    void operator()(DBusPendingCall *p) const { dbus_pending_call_unref(p); }
};
using pending_ptr = std::unique_ptr<DBusPendingCall, unref_pending>;

// A private connection is closed by its owner before it is let go.
struct close_connection
{
    void operator()(DBusConnection *c) const
    {
        dbus_connection_close(c);
        dbus_connection_unref(c);
    }
};
using connection_ptr = std::unique_ptr<DBusConnection, close_connection>;

// Text from the bus, fit for a log line.
std::string printable(const char *text)
{
    std::string out;
    for (const char *c = text; c && *c && out.size() < 100; ++c)
        out += (*c >= 0x20 && *c < 0x7f) ? *c : '?';
    return out;
}

// The address list's Unix socket entries only: the environment does not get
// to make the module start a program (unixexec:, autolaunch:) or go to the
// network (tcp:).
std::string unixSockets(const std::string &list)
{
    DBusAddressEntry **entries = nullptr;
    int count = 0;
    error e;
    std::string kept;
    if (!dbus_parse_address(list.c_str(), &entries, &count, &e.e))
        return kept;
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(dbus_address_entry_get_method(entries[i]), "unix") != 0)
            continue;
        for (const char *key : {"path", "abstract"}) {
            const char *value = dbus_address_entry_get_value(entries[i], key);
            char *escaped = value && *value ? dbus_address_escape_value(value) : nullptr;
            if (!escaped)
                continue;
            kept += (kept.empty() ? "unix:" : ";unix:") + std::string(key) + "=" + escaped;
            dbus_free(escaped);
            break;
        }
    }
    dbus_address_entries_free(entries);
    return kept;
}

// The thread's side: one conversation with the bus, to its deadline.
class conversation
{
public:
    conversation(std::shared_ptr<shared_state> shared, const request &r) : shared(std::move(shared)), r(r) {}

    int outcome = OrvantaLogindRefused;
    std::string detail;

    int inhibit()
    {
        const std::string address = unixSockets(r.address);
        if (address.empty())
            return fail(OrvantaLogindNoBus, "no Unix socket address for the system bus");
        error e;
        connection_ptr c(dbus_connection_open_private(address.c_str(), &e.e));
        if (!c)
            return fail(e.is(DBUS_ERROR_ACCESS_DENIED) ? OrvantaLogindRefused : OrvantaLogindNoBus,
                        "cannot connect to the system bus: " + printable(e.e.message));
        // A bus that hangs up ends the request, not the program.
        dbus_connection_set_exit_on_disconnect(c.get(), FALSE);

        // What dbus_bus_register() sends, but bounded (see call()).
        setStep("waiting for Hello's answer");
        message_ptr hello(
            dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello"));
        if (!hello)
            return fail(OrvantaLogindRefused, "out of memory");
        if (!call(c.get(), hello.get(), "the bus refused Hello: "))
            return -1;

        setStep("waiting for logind's answer");
        const char *args[] = {r.what.c_str(), r.who.c_str(), r.why.c_str(), "block"};
        for (const char *a : args)
            if (!dbus_validate_utf8(a, nullptr))
                return fail(OrvantaLogindRefused, "the request is not UTF-8");
        message_ptr request(dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                                         "org.freedesktop.login1.Manager", "Inhibit"));
        if (!request
            || !dbus_message_append_args(request.get(), DBUS_TYPE_STRING, &args[0], DBUS_TYPE_STRING,
                                         &args[1], DBUS_TYPE_STRING, &args[2], DBUS_TYPE_STRING, &args[3],
                                         DBUS_TYPE_INVALID))
            return fail(OrvantaLogindRefused, "out of memory");
        const message_ptr reply = call(c.get(), request.get(), "logind refused: ");
        if (!reply)
            return -1;
        int given = -1;
        if (!dbus_message_get_args(reply.get(), &e.e, DBUS_TYPE_UNIX_FD, &given, DBUS_TYPE_INVALID))
            return fail(OrvantaLogindRefused, "logind answered without a descriptor");
        outcome = OrvantaLogindHeld;
        detail = "held";
        // Close-on-exec, and not where a standard stream belongs.
        const int fd = ::fcntl(given, F_DUPFD_CLOEXEC, 3);
        const int dupError = errno;
        ::close(given);
        if (fd < 0)
            return fail(OrvantaLogindRefused,
                        std::string("cannot keep the inhibitor: ") + std::strerror(dupError));
        return fd;
    }

private:
    int fail(int o, std::string why)
    {
        outcome = o;
        detail = std::move(why);
        return -1;
    }

    void setStep(const char *step)
    {
        this->step = step;
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->step = step;
    }

    // Sends `m` and waits for its answer within the time left. Not
    // dbus_connection_send_with_reply_and_block(): it flushes first, and a
    // flush waits without a limit for the authentication to end. Here every
    // turn of libdbus's loop is bounded by the time left.
    message_ptr call(DBusConnection *c, DBusMessage *m, const char *refusal)
    {
        DBusPendingCall *sent = nullptr;
        if (!dbus_connection_send_with_reply(c, m, &sent, DBUS_TIMEOUT_INFINITE)) {
            fail(OrvantaLogindRefused, "out of memory");
            return nullptr;
        }
        const pending_ptr pending(sent);  // null when the bus has gone already
        while (pending && !dbus_pending_call_get_completed(pending.get())) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(r.deadline - steady::now());
            if (left.count() <= 0) {
                fail(OrvantaLogindNoAnswer, noAnswer());
                return nullptr;
            }
            if (!dbus_connection_read_write_dispatch(c, int(left.count())))
                break;  // disconnected
        }
        message_ptr reply(pending && dbus_pending_call_get_completed(pending.get())
                              ? dbus_pending_call_steal_reply(pending.get())
                              : nullptr);
        error e;
        if (reply && !dbus_set_error_from_message(&e.e, reply.get()))
            return reply;
        // libdbus answers NoReply itself for a bus that hangs up.
        if (!reply || (e.is(DBUS_ERROR_NO_REPLY) && !dbus_connection_get_is_connected(c)))
            fail(OrvantaLogindRefused, std::string("the bus closed the connection while ") + step);
        else if (e.is(DBUS_ERROR_SERVICE_UNKNOWN) || e.is(DBUS_ERROR_NAME_HAS_NO_OWNER))
            fail(OrvantaLogindNoLogind, "no logind on the bus: " + printable(e.e.name));
        else
            fail(OrvantaLogindRefused, refusal + printable(e.e.name));
        return nullptr;
    }

    std::string noAnswer() const
    {
        return "no answer within " + std::to_string(r.timeout_ms) + " ms while " + step;
    }

    std::shared_ptr<shared_state> shared;
    const request &r;
    const char *step = "connecting";
};

void talk(const std::shared_ptr<shared_state> &shared, const request &r) noexcept
{
    int fd = -1;
    int outcome = OrvantaLogindRefused;
    std::string detail;
    try {
        conversation c(shared, r);
        fd = c.inhibit();  // its connection is closed when it returns
        outcome = c.outcome;
        detail = std::move(c.detail);
    } catch (...) {  // out of memory: no inhibitor
        outcome = OrvantaLogindRefused;
    }
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->fd = fd;
    shared->outcome = outcome;
    shared->detail.swap(detail);
    shared->finished = true;
    shared->done.notify_one();
}

int inhibit(const char *what, const char *who, const char *why, int timeoutMs, int &outcome,
            std::string &detail)
{
    const auto start = steady::now();
    // libdbus is used from the thread below, and maybe by Qt elsewhere.
    if (!dbus_threads_init_default()) {
        detail = "out of memory";
        return -1;
    }
    auto shared = std::make_shared<shared_state>();
    request r;
    const char *address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    r.address = address && *address ? address : kDefaultAddress;
    r.what = what ? what : "";
    r.who = who ? who : "";
    r.why = why ? why : "";
    r.timeout_ms = timeoutMs > 0 ? timeoutMs : 0;
    const int margin = r.timeout_ms / 4 < kMarginMs ? r.timeout_ms / 4 : kMarginMs;
    r.deadline = start + std::chrono::milliseconds(r.timeout_ms - margin);
    const int timeout = r.timeout_ms;
    const auto giveUp = start + std::chrono::milliseconds(timeout);

    std::thread thread([shared, r = std::move(r)] { talk(shared, r); });
    std::unique_lock<std::mutex> lock(shared->mutex);
    if (shared->done.wait_until(lock, giveUp, [&] { return shared->finished; })) {
        lock.unlock();
        thread.join();  // it has nothing left to do but return
        outcome = shared->outcome;
        detail = shared->detail;
        return std::exchange(shared->fd, -1);
    }
    // Gone past the deadline: the thread ends alone.
    const char *step = shared->step;
    lock.unlock();
    thread.detach();
    outcome = OrvantaLogindNoAnswer;
    detail = "no answer within " + std::to_string(timeout) + " ms while " + step;
    return -1;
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
    } catch (...) {  // out of memory, or no thread to be had: no inhibitor
        o = OrvantaLogindRefused;
        text = "out of memory or threads";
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
