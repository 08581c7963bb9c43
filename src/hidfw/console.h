#pragma once
// The console hidfw writes to, and the interruptions it gets: every call to
// the system about either sits here.
//
// Output trouble never stops a run: a closed pipe (`hidfw upgrade | head -1`)
// must not end the process between the block writes and the check, so a
// broken pipe is ignored and failed writes are dropped. Once the device is
// switched into its bootloader, an interruption (Ctrl-C, SIGTERM, SIGHUP;
// Ctrl-C, Ctrl-Break and closing the console on Windows) is deferred: the
// upgrade goes on to its end, which is the only way to leave the device
// usable, and the exit code then reports the interruption. A second
// interruption ends the process at once (exit 128 + its signal number): a
// device call that never returns must not leave an unkillable process.

#include <cstddef>
#include <string>

namespace console {

// Called first in main(): broken pipes ignored; on Windows, stdout and
// stderr in binary mode so that text lines end in LF as everywhere.
void prepare();

// What a descriptor writes to.
enum class sink {
    Stream,         // a file, a pipe, a device such as the null device
    Terminal,       // a terminal that acts on escape sequences (not on Windows)
    Console,        // a Windows console that shows escape sequences as characters
    EscapeConsole,  // a Windows console that acts on them (virtual terminal processing)
};

// What `fd` writes to, as it is: Stream, Terminal or Console (a console is
// EscapeConsole only once takeEscapes() has checked it).
sink sinkOf(int fd);

// Asks the Windows console that `fd` writes to to act on escape sequences
// (ENABLE_VIRTUAL_TERMINAL_PROCESSING), and checks that it then does: a
// console may take the mode and still print the sequence (Wine's). True
// when it acts on them; the console's own mode comes back at exit, on
// Ctrl-C and on the second interruption. False off Windows.
bool takeEscapes(int fd);

// Writes UTF-16 text to the Windows console `fd` writes to (WriteConsoleW),
// whatever its code page. False when it cannot.
bool writeWide(int fd, const char16_t *text, std::size_t length);

// Blanks the Windows console's line from its cursor to the line's end, the
// cursor staying where it is (the console API, no escape sequence).
void clearToLineEnd(int fd);

// From now on interruptions are deferred: the first one prints `notice` on
// stderr and is remembered; a second one ends the process at once with a
// message that the device may be left in its bootloader. Before this call they end the process at
// once, as usual.
struct notice
{
    std::string bytes;    // for a file, a pipe or a terminal: the locale's encoding
    std::u16string wide;  // for a Windows console (WriteConsoleW)
};
void deferInterruptions(const notice &first, const notice &again);

// The first deferred interruption's signal number (SIGINT for Ctrl-C), 0 if
// none came.
int pendingInterruption();

}  // namespace console
