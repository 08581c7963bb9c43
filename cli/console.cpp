#include "console.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace console {

namespace {

const char kStopNotice[] =
    "hidfw: interrupted again: stopping now. The device may be left in its bootloader; "
    "run the upgrade again to recover it.\n";

volatile std::sig_atomic_t pending = 0;
const char *notice_text = "";
std::size_t notice_length = 0;
bool armed = false;

// Only async-signal-safe calls from here on.
void writeError(const char *text, std::size_t length)
{
#ifdef _WIN32
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, DWORD(length), &written, nullptr);
#else
    const ssize_t written = ::write(STDERR_FILENO, text, length);
    (void)written;  // nothing to do about a closed stderr
#endif
}

void noteInterruption(int sig)
{
    if (pending != 0) {
        // A device call that never returns would hold the run for good: the
        // second interruption ends the process now.
        writeError(kStopNotice, sizeof kStopNotice - 1);
        _exit(exitCodeFor(sig));
    }
    pending = sig;
    writeError(notice_text, notice_length);
}

#ifdef _WIN32
BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        noteInterruption(SIGINT);
        return TRUE;
    case CTRL_CLOSE_EVENT:
        // Windows ends the process a few seconds after this returns, whatever
        // it answers; keep it alive as long as Windows allows.
        noteInterruption(SIGTERM);
        Sleep(INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}
#else
extern "C" void onSignal(int sig)
{
    noteInterruption(sig);
}
#endif

}  // namespace

void prepare()
{
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#else
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

unsigned outputCodePage()
{
#ifdef _WIN32
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode))
        return GetConsoleOutputCP();
#endif
    return 0;
}

void deferInterruptions(const char *notice)
{
    if (armed)
        return;
    armed = true;
    notice_text = notice;
    notice_length = std::strlen(notice);
#ifdef _WIN32
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
#endif
}

int pendingInterruption()
{
    return pending;
}

}  // namespace console
