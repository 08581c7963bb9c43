#include "sim_platform.h"

#include <cstdlib>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace dcsim {

#if defined(_WIN32)

// ---------------------------------------------------------------- Windows

namespace {

// How long a trace's writer waits for its turn: another copy of the
// library holds it for one write.
constexpr int kTurnWaitMs = 2000;

std::wstring wide(const std::string &utf8)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(std::size_t(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &out[0], n);
    return out;
}

std::string utf8(const wchar_t *text, std::size_t size)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, int(size), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, int(size), &out[0], n, nullptr, nullptr);
    return out;
}

std::string system_words(DWORD code)
{
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string out = n && text ? utf8(text, n) : std::string();
    if (text)
        LocalFree(text);
    while (!out.empty()
           && (out.back() == '\r' || out.back() == '\n' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out.empty() ? "error " + std::to_string(code) : out;
}

// Opens `path` with `access` and `disposition` when it names a file on a
// disk: a folder, a pipe, a console or a device (NUL) is refused.
HANDLE open_regular(const std::string &path, DWORD access, DWORD disposition, std::string &why,
                    bool *missing = nullptr)
{
    const std::wstring name = wide(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        why = "a folder, not a regular file";
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE h = CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (missing)
            *missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        why = system_words(error);
        return INVALID_HANDLE_VALUE;
    }
    const DWORD type = GetFileType(h);
    if (type != FILE_TYPE_DISK) {
        CloseHandle(h);
        why = type == FILE_TYPE_PIPE ? "a pipe, not a regular file" : "a device, not a regular file";
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

bool write_all(HANDLE h, const char *bytes, std::size_t size, std::string &why)
{
    while (size > 0) {
        const DWORD chunk = DWORD(size < 0x40000000u ? size : 0x40000000u);
        DWORD written = 0;
        if (!WriteFile(h, bytes, chunk, &written, nullptr) || written == 0) {
            why = system_words(GetLastError());
            return false;
        }
        bytes += written;
        size -= written;
    }
    return true;
}

bool close_file(HANDLE h, bool ok, std::string &why)
{
    if (!CloseHandle(h) && ok) {
        why = system_words(GetLastError());
        return false;
    }
    return ok;
}

bool replace_file(const std::string &from, const std::string &to, std::string &why)
{
    // std::rename does not replace an existing file on Windows.
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    why = system_words(GetLastError());
    return false;
}

}  // namespace

std::string environment_value(const char *name)
{
    // The process's own environment, not one C runtime's copy of it: hidfw
    // replay sets the replay's variables just before it loads the library,
    // through the C runtime of Qt, which may not be this library's.
    const std::wstring key = wide(name);
    const DWORD size = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (size == 0)
        return std::string();
    std::wstring value(size, L'\0');
    const DWORD n = GetEnvironmentVariableW(key.c_str(), &value[0], size);
    return n < size ? utf8(value.data(), n) : std::string();
}

input_file::~input_file()
{
    if (handle)
        CloseHandle(handle);
}

bool input_file::open(const std::string &path, std::string &why, bool *missing)
{
    const HANDLE h = open_regular(path, GENERIC_READ, OPEN_EXISTING, why, missing);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    handle = h;
    return true;
}

std::ptrdiff_t input_file::read(char *into, std::size_t room)
{
    DWORD n = 0;
    const DWORD chunk = DWORD(room < 0x40000000u ? room : 0x40000000u);
    if (!handle || !ReadFile(handle, into, chunk, &n, nullptr))
        return -1;
    return std::ptrdiff_t(n);
}

bool append_lines(const std::string &path, const std::function<std::string(bool empty_file)> &text,
                  std::string &why)
{
    if (path.empty())
        return true;
    // Append access: every write goes to the file's end. Wine does not make
    // such a write one step against another handle's, so the writers also
    // take turns on a lock byte far past any data (readers never meet it),
    // waiting a bounded time for it.
    const HANDLE h = open_regular(path, GENERIC_READ | FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS, why);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    OVERLAPPED turn{};
    turn.OffsetHigh = 0x7FFFFFFF;
    const ULONGLONG until = GetTickCount64() + kTurnWaitMs;
    bool locked = false;
    while (!(locked = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &turn))
           && GetTickCount64() < until)
        Sleep(1);
    if (!locked) {
        CloseHandle(h);
        why = "another process holds its lock";
        return false;
    }
    LARGE_INTEGER size{};
    const bool empty_file = GetFileSizeEx(h, &size) && size.QuadPart == 0;
    const std::string lines = text(empty_file);
    const bool written = write_all(h, lines.data(), lines.size(), why);
    UnlockFileEx(h, 0, 1, 0, &turn);
    return close_file(h, written, why);
}

bool write_file(const std::string &path, const void *bytes, std::size_t size, std::string &why)
{
    const HANDLE h = open_regular(path, GENERIC_WRITE, CREATE_ALWAYS, why);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    return close_file(h, write_all(h, static_cast<const char *>(bytes), size, why), why);
}

bool write_file_replacing(const std::string &path, const std::string &text, std::string &failed,
                          std::string &why)
{
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        failed = path;
        why = "a folder, not a regular file";
        return false;
    }
    const std::string temp = path + ".tmp";
    const HANDLE h = open_regular(temp, GENERIC_WRITE, CREATE_ALWAYS, why);
    if (h == INVALID_HANDLE_VALUE) {
        failed = temp;
        return false;
    }
    if (!close_file(h, write_all(h, text.data(), text.size(), why), why) || !replace_file(temp, path, why)) {
        failed = path;
        DeleteFileW(wide(temp).c_str());
        return false;
    }
    return true;
}

#else

// ---------------------------------------------------------------- POSIX

namespace {

const char *kind_of(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO, not a regular file";
    if (S_ISDIR(mode))
        return "a folder, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device, not a regular file";
    return "not a regular file";
}

// Opens `path` with `flags` without waiting: a FIFO opens at once for
// reading and, without a reader, not at all for writing (ENXIO), and is
// then refused with anything else that is not a regular file.
int open_regular(const std::string &path, int flags, std::string &why, bool *missing = nullptr)
{
    int fd = -1;
    do
        fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    struct stat st
    {};
    if (fd < 0) {
        const int error = errno;
        if (missing)
            *missing = error == ENOENT;
        // A FIFO without a reader, a folder, a link (O_NOFOLLOW): said as
        // what they are.
        if (error == ELOOP && (flags & O_NOFOLLOW) && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            why = "a symbolic link";
        else
            why = ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) ? kind_of(st.st_mode)
                                                                         : std::strerror(error);
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = kind_of(st.st_mode);
        ::close(fd);
        return -1;
    }
    return fd;
}

// For a regular file a write is short only when the disk is full, and then
// the next one says so.
bool write_all(int fd, const char *bytes, std::size_t size, std::string &why)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            why = n < 0 ? std::strerror(errno) : "nothing written";
            return false;
        }
        bytes += n;
        size -= std::size_t(n);
    }
    return true;
}

bool close_file(int fd, bool ok, std::string &why)
{
    if (::close(fd) != 0 && ok) {
        why = std::strerror(errno);
        return false;
    }
    return ok;
}

}  // namespace

std::string environment_value(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

input_file::~input_file()
{
    if (fd >= 0)
        ::close(fd);
}

bool input_file::open(const std::string &path, std::string &why, bool *missing)
{
    fd = open_regular(path, O_RDONLY, why, missing);
    return fd >= 0;
}

std::ptrdiff_t input_file::read(char *into, std::size_t room)
{
    for (;;) {
        const ssize_t n = fd >= 0 ? ::read(fd, into, room) : -1;
        if (n < 0 && errno == EINTR)
            continue;
        return std::ptrdiff_t(n);
    }
}

bool append_lines(const std::string &path, const std::function<std::string(bool empty_file)> &text,
                  std::string &why)
{
    if (path.empty())
        return true;
    // Opened at every write: a link put in the file's place in the meantime
    // (in a folder another user may write) is never written through.
    const int fd = open_regular(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, why);
    if (fd < 0)
        return false;
    struct stat st
    {};
    const bool empty_file = ::fstat(fd, &st) == 0 && st.st_size == 0;
    const std::string lines = text(empty_file);
    return close_file(fd, write_all(fd, lines.data(), lines.size(), why), why);
}

bool write_file(const std::string &path, const void *bytes, std::size_t size, std::string &why)
{
    const int fd = open_regular(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, why);
    if (fd < 0)
        return false;
    return close_file(fd, write_all(fd, static_cast<const char *>(bytes), size, why), why);
}

bool write_file_replacing(const std::string &path, const std::string &text, std::string &failed,
                          std::string &why)
{
    // What is there must be a regular file: a FIFO or a folder is not replaced.
    struct stat st
    {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        failed = path;
        why = kind_of(st.st_mode);
        return false;
    }
    const std::string temp = path + ".tmp";
    const int fd = open_regular(temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, why);
    if (fd < 0) {
        failed = temp;
        return false;
    }
    if (!close_file(fd, write_all(fd, text.data(), text.size(), why), why)) {
        failed = path;
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        why = std::strerror(errno);
        failed = path;
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

#endif

bool read_file(const std::string &path, std::string &out, std::string &why, bool *missing)
{
    out.clear();
    input_file f;
    if (!f.open(path, why, missing))
        return false;
    char buf[65536];
    std::ptrdiff_t n = 0;
    while ((n = f.read(buf, sizeof buf)) > 0)
        out.append(buf, std::size_t(n));
    if (n < 0) {
        why = "cannot read it";
        return false;
    }
    return true;
}

}  // namespace dcsim
