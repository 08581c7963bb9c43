#include "console.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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

#include "exit_codes.h"

namespace console {

namespace {

volatile std::sig_atomic_t pending = 0;
// Set after the notice: the handler reads it once it sees it.
std::atomic<bool> deferring{false};
// The two notices, copied before the handler is armed; the handler only
// writes them, to a Windows console as UTF-16.
notice first_notice, again_notice;
bool stderr_console = false;

#ifdef _WIN32
HANDLE handleOf(int fd)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// The console whose mode takeEscapes() changed, and its mode before.
HANDLE changed_console = nullptr;
DWORD mode_before = 0;

void restoreMode()
{
    if (changed_console)
        SetConsoleMode(changed_console, mode_before);
}
#endif

// Only async-signal-safe calls from here on (on Windows the handler runs on
// a thread of its own, where these calls are safe too).
void writeTo(int fd, const char *text, std::size_t length)
{
#ifdef _WIN32
    DWORD written = 0;
    WriteFile(handleOf(fd), text, DWORD(length), &written, nullptr);
#else
    const ssize_t written = ::write(fd, text, length);
    (void)written;  // nothing to do about a closed stream
#endif
}

void say(const notice &n)
{
    if (stderr_console)
        writeWide(2, n.wide.data(), n.wide.size());
    else
        writeTo(2, n.bytes.data(), n.bytes.size());
}

void noteInterruption(int sig)
{
    if (pending != 0) {
        // A device call that never returns would hold the run for good: the
        // second interruption ends the process now.
        say(again_notice);
#ifdef _WIN32
        restoreMode();
#endif
        _exit(hidfw::interruptedExit(sig));
    }
    pending = sig;
    say(first_notice);
}

#ifdef _WIN32
BOOL WINAPI onConsoleEvent(DWORD event)
{
    if (!deferring) {
        // Not deferred yet: Windows' own handler ends the process, with the
        // console as it was.
        restoreMode();
        return FALSE;
    }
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

void watchConsoleEvents()
{
    static bool installed = false;
    if (!installed)
        installed = SetConsoleCtrlHandler(onConsoleEvent, TRUE) != FALSE;
}

// Whether the console acts on escape sequences: a sequence that clears to
// the line's end leaves the cursor where it is; one shown as characters
// moves it, and is then blanked out again.
bool actsOnEscapes(HANDLE console)
{
    CONSOLE_SCREEN_BUFFER_INFO before, after;
    if (!GetConsoleScreenBufferInfo(console, &before))
        return false;
    static const wchar_t probe[] = L"\x1b[K";
    DWORD written = 0;
    if (!WriteConsoleW(console, probe, DWORD(sizeof probe / sizeof probe[0] - 1), &written, nullptr)
        || !GetConsoleScreenBufferInfo(console, &after))
        return false;
    const long moved = (long(after.dwCursorPosition.Y) - before.dwCursorPosition.Y) * before.dwSize.X
                       + after.dwCursorPosition.X - before.dwCursorPosition.X;
    if (moved == 0)
        return true;
    if (moved > 0)
        FillConsoleOutputCharacterW(console, L' ', DWORD(moved), before.dwCursorPosition, &written);
    SetConsoleCursorPosition(console, before.dwCursorPosition);
    return false;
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

sink sinkOf(int fd)
{
#ifdef _WIN32
    DWORD mode = 0;
    return GetConsoleMode(handleOf(fd), &mode) ? sink::Console : sink::Stream;
#else
    return ::isatty(fd) ? sink::Terminal : sink::Stream;
#endif
}

bool takeEscapes(int fd)
{
#ifdef _WIN32
    // Asked once, for the console of the live line.
    static int answer = -1;
    if (answer >= 0)
        return answer == 1;
    answer = 0;
    const HANDLE console = handleOf(fd);
    DWORD mode = 0;
    if (!GetConsoleMode(console, &mode))
        return false;
    if (!(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
        // Windows before 10 refuses the mode.
        if (!SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
            return false;
        changed_console = console;
        mode_before = mode;
        std::atexit(restoreMode);
        watchConsoleEvents();
    }
    if (!actsOnEscapes(console)) {
        restoreMode();
        changed_console = nullptr;
        return false;
    }
    answer = 1;
    return true;
#else
    (void)fd;
    return false;
#endif
}

bool writeWide(int fd, const char16_t *text, std::size_t length)
{
#ifdef _WIN32
    const HANDLE console = handleOf(fd);
    // In parts, as older consoles take a write of a few ten thousand
    // characters at most; never between the halves of a surrogate pair.
    constexpr std::size_t kPart = 8192;
    while (length > 0) {
        std::size_t n = length < kPart ? length : kPart;
        if (n < length && text[n - 1] >= 0xd800 && text[n - 1] < 0xdc00)
            --n;
        DWORD written = 0;
        if (!WriteConsoleW(console, reinterpret_cast<const wchar_t *>(text), DWORD(n), &written, nullptr))
            return false;
        text += n;
        length -= n;
    }
    return true;
#else
    (void)fd;
    (void)text;
    return length == 0;
#endif
}

void clearToLineEnd(int fd)
{
#ifdef _WIN32
    const HANDLE console = handleOf(fd);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(console, &info) || info.dwCursorPosition.X >= info.dwSize.X)
        return;
    DWORD written = 0;
    FillConsoleOutputCharacterW(console, L' ', DWORD(info.dwSize.X - info.dwCursorPosition.X),
                                info.dwCursorPosition, &written);
#else
    (void)fd;
#endif
}

void deferInterruptions(const notice &first, const notice &again)
{
    if (deferring)
        return;
    first_notice = first;
    again_notice = again;
    stderr_console = sinkOf(2) == sink::Console;
    deferring = true;
#ifdef _WIN32
    watchConsoleEvents();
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
