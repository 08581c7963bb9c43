// What the Windows console this program runs in shows, for the console
// check (wine_console, tests/windows/checks.sh): run after another program
// in the same console (`cmd /c "hidfw.exe ... & console_screen.exe FILE"`), it writes to FILE
// the console's output mode and code page (`mode 3 codepage 437`), then
// each line of its screen buffer up to the cursor, as UTF-8, with the
// blanks at its end cut: what a person sees, cell by cell, whatever the
// code page. Built in a Windows build only (tests/windows/windows_checks.cmake).

#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: console_screen FILE\n");
        return 2;
    }
    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info;
    DWORD mode = 0;
    if (console == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(console, &info)
        || !GetConsoleMode(console, &mode)) {
        std::fprintf(stderr, "console_screen: no console\n");
        return 1;
    }
    FILE *out = std::fopen(argv[1], "wb");
    if (!out)
        return 1;
    std::fprintf(out, "mode %lu codepage %u\n", static_cast<unsigned long>(mode), GetConsoleOutputCP());
    std::wstring cells(std::size_t(info.dwSize.X), L' ');
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
        DWORD read = 0;
        if (!ReadConsoleOutputCharacterW(console, &cells[0], DWORD(cells.size()), COORD{0, y}, &read))
            read = 0;
        std::wstring line = cells.substr(0, read);
        while (!line.empty() && line.back() == L' ')
            line.pop_back();
        const int n =
            WideCharToMultiByte(CP_UTF8, 0, line.data(), int(line.size()), nullptr, 0, nullptr, nullptr);
        std::string utf8(std::size_t(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, line.data(), int(line.size()), &utf8[0], n, nullptr, nullptr);
        std::fprintf(out, "%s\n", utf8.c_str());
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
