#pragma once
// What liborvanta_logind.so offers the programs, which load it at the first
// run (src/host/host_awake.cpp): one call that asks logind for an
// inhibitor over the system bus, bounded in time from the connection to the
// answer.

#include <cstddef>

// How a request ended.
enum orvanta_logind_outcome : int {
    OrvantaLogindHeld = 0,      // the inhibitor's descriptor was returned
    OrvantaLogindNoBus = 1,     // no system bus to connect to
    OrvantaLogindNoLogind = 2,  // the bus answered: no logind on it
    OrvantaLogindNoAnswer = 3,  // the bus did not finish answering in time
    OrvantaLogindRefused = 4,   // the bus or logind answered without an inhibitor
};

// Asks logind on the system bus (DBUS_SYSTEM_BUS_ADDRESS's Unix sockets, or
// the usual socket) for an inhibitor in block mode. Returns within
// `timeout_ms`, whatever the bus does. The conversation (connection,
// authentication, Hello, Inhibit) runs on a thread of its own, which closes
// its connection before it ends; one still stuck at the deadline, in a
// connect that cannot be bounded, is left to end alone and closes any
// descriptor that reaches it late. Returns the inhibitor's descriptor
// (close-on-exec, at least 3; the inhibitor lasts until it is closed), or -1.
// `*outcome` says how it ended and `detail` (printable ASCII, at most
// `detail_size` bytes with its NUL) where it stopped.
extern "C" int orvanta_logind_inhibit_within(const char *what, const char *who, const char *why,
                                             int timeout_ms, int *outcome, char *detail,
                                             std::size_t detail_size);
using orvanta_logind_inhibit_fn = decltype(&orvanta_logind_inhibit_within);

#define ORVANTA_LOGIND_INHIBIT "orvanta_logind_inhibit_within"
