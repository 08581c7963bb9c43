// Asks the tool's window whether the session may end, as Windows does at
// log-off or shutdown (WM_QUERYENDSESSION), then tells it that the session
// goes on after all (WM_ENDSESSION, FALSE), as Windows does when any
// program refused. Prints the answer; exit 0 when the window allowed the
// end, 1 when it refused it, 2 when there is no window titled "tools".
// Built in a Windows build and run under Wine by the window's checks (tests/windows/checks.sh).

#include <windows.h>

#include <cstdio>

namespace {

HWND window = nullptr;

BOOL CALLBACK findTools(HWND w, LPARAM)
{
    wchar_t title[16] = {};
    if (IsWindowVisible(w) && GetWindowTextW(w, title, 16) > 0 && lstrcmpW(title, L"tools") == 0) {
        window = w;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

int main()
{
    EnumWindows(findTools, 0);
    if (!window) {
        std::printf("no window titled tools\n");
        return 2;
    }
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 20000, &answer)) {
        std::printf("no answer\n");
        return 2;
    }
    SendMessageTimeoutW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF, SMTO_NORMAL, 20000, nullptr);
    std::printf("WM_QUERYENDSESSION answered %lu\n", static_cast<unsigned long>(answer));
    return answer ? 0 : 1;
}
