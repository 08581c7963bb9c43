#pragma once
// The console hidfw writes to, and the interruptions it gets.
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

namespace console {

// Called first in main(): broken pipes ignored; on Windows, stdout and
// stderr in binary mode so that text lines end in LF as everywhere.
void prepare();

// The code page of the Windows console that standard output writes to; 0
// when it is not a console, and on every other system.
unsigned outputCodePage();

// From now on interruptions are deferred: the first one prints `notice` on
// stderr and is remembered; a second one ends the process at once with a
// message that the device may be left in its bootloader. Before this call they end the process at
// once, as usual.
void deferInterruptions(const char *notice);

// The first deferred interruption's signal number (SIGINT for Ctrl-C), 0 if
// none came.
int pendingInterruption();

// The exit code that reports an interruption by signal `sig`: 128 + sig.
inline int exitCodeFor(int sig)
{
    return 128 + sig;
}

}  // namespace console
