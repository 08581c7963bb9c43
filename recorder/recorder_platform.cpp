/*
 * Gives the recorder its few services from the system, once for Windows and once, through dlfcn
 * and POSIX calls, for other systems; the preprocessor picks one branch, so a change to one
 * usually needs its counterpart in the other. Failures come back as values: an empty string, a
 * null pointer, or false with a reason. loadLibrary hands out the handle that symbol and
 * unloadLibrary work on, and it is for the caller to look at "refused" as well as at the handle.
 * An append_file owns its system handle from a successful create until close or its destructor.
 */
#include "recorder_platform.h"

#include <cstdio>
#include <cstring>

#include "terminal_text.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#endif

namespace recorder_platform {

const char *realLibraryName()
{
#if defined(_WIN32)
    return "libdc.real.dll";
#else
    return "libdc.real.so";
#endif
}

// Tells the pointer size of this build, not of the system: a 32-bit recorder on 64-bit Windows
// answers false.
bool is64Bit()
{
    return sizeof(void *) == 8;
}

// Any build that is not for Windows says "linux". These two words are also the ones that the
// reader's read_header accepts for "os".
const char *osName()
{
#if defined(_WIN32)
    return "windows";
#else
    return "linux";
#endif
}

void sayOnce(const std::string &line)
{
    // Paths come from the environment, the reasons from the system: written
    // out where they could drive a terminal, at once.
    const std::string text = "libdc recorder: " + dc::terminalText(line) + '\n';
    // Prefix, text and line end go in one call, so that another thread's output through stderr
    // does not land in the middle of the line. A failed write is ignored.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

#if defined(_WIN32)

// ---------------------------------------------------------------- Windows

namespace {

std::u16string systemWords(DWORD code)
{
    wchar_t *text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the fifth
    // argument, hence the cast of a pointer to a pointer, and LocalFree below. IGNORE_INSERTS
    // leaves placeholders such as %1 alone, as there are no arguments to fill them.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::u16string out;
    if (n && text) {
        out.assign(reinterpret_cast<const char16_t *>(text), n);
        LocalFree(text);
    }
    // System messages end in a line break, which would split the one line they are put into.
    while (!out.empty() && (out.back() == u'\r' || out.back() == u'\n' || out.back() == u' '))
        out.pop_back();
    if (out.empty())
        out = u"error " + std::u16string(reinterpret_cast<const char16_t *>(std::to_wstring(code).c_str()));
    return out;
}

std::string narrow(const std::u16string &text)
{
    return toUtf8(native_string(text.begin(), text.end()));
}

}  // namespace

native_string ownFolder()
{
    HMODULE self = nullptr;
    // Looked up by an address inside this module, since a null module would name the program's own
    // file. The reference count stays as it was, so there is nothing to release.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS
                                | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ownFolder), &self))
        return {};
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(self, &path[0], DWORD(path.size()));
        if (n == 0)
            return {};
        // The returned length leaves out the terminator, so a result equal to the buffer size
        // means a cut path. The buffer then doubles, 260 to 520 to 1040, until the path fits.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

library loadLibrary(const native_string &path, const char *refuse_with)
{
    library lib;
    // By full path; the library's own dependencies are looked for in its
    // folder first, as the tool's load of the real library would.
    lib.handle = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!lib.handle) {
        // The error code is fetched first, before another system call can replace it.
        lib.error16 = systemWords(GetLastError());
        lib.error = narrow(lib.error16);
        return lib;
    }
    // Not under the loader lock (the first call, never DllMain): it may go.
    if (GetProcAddress(static_cast<HMODULE>(lib.handle), refuse_with)) {
        FreeLibrary(static_cast<HMODULE>(lib.handle));
        lib.handle = nullptr;
        lib.refused = true;
        return lib;
    }
    // Kept loaded until the process ends, and the recorder with it: the
    // real library's event thread calls into the recorder, and neither
    // may be let go under the loader lock (DllMain).
    HMODULE self = nullptr;
    // PIN keeps this module loaded until the process ends. It comes after the refusal test, so a
    // refused library leaves the recorder free to be unloaded.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&loadLibrary), &self);
    return lib;
}

void *symbol(const library &lib, const char *name)
{
    return lib.handle ? reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(lib.handle), name))
                      : nullptr;
}

// The handle stays set here, so symbol() goes on working after this call; the other branch clears
// it.
void unloadLibrary(library &)
{
    // Never: see loadLibrary.
}

native_string environment(const char *name, bool &set)
{
    const std::wstring wname(name, name + std::strlen(name));
    const DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    // The size asked for counts the terminator, so a variable that exists but is empty gives 1 and
    // counts as set.
    set = n > 0;
    if (!set)
        return {};
    std::wstring value(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(wname.c_str(), &value[0], n);
    // The second call leaves the terminator out: for "abc" n is 4 and got is 3. If the value grew
    // between the two calls, got is a needed size of n or more, and the result is empty with "set"
    // still true.
    value.resize(got < n ? got : 0);
    return value;
}

append_file::~append_file()
{
    close();
}

bool append_file::create(const native_string &path, bool &taken, std::string &error)
{
    taken = false;
    // Append access without general write access makes the system put the data at the end of the
    // file. The sharing flags let others read, rename or delete the file while it is open.
    HANDLE h =
        CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        taken = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
        error = narrow(systemWords(code));
        return false;
    }
    // A device name (NUL, CON, a pipe) opens as something else.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        error = "not a regular file";
        return false;
    }
    handle = h;
    return true;
}

bool append_file::isOpen() const
{
    return handle != nullptr;
}

bool append_file::append(const std::string &text)
{
    if (!handle)
        return false;
    DWORD written = 0;
    // A partial write counts as a failure, though a part of the text may be in the file by then.
    return WriteFile(static_cast<HANDLE>(handle), text.data(), DWORD(text.size()), &written, nullptr)
           && written == text.size();
}

void append_file::close()
{
    if (handle)
        CloseHandle(static_cast<HANDLE>(handle));
    handle = nullptr;
}

file_kind kindOf(const native_string &path)
{
    const DWORD a = GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        // Just these two codes mean that nothing is there. Another failure, such as denied access,
        // gives Other, so that a caller does not take the name for free.
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? file_kind::Missing
                                                                            : file_kind::Other;
    }
    if (a & FILE_ATTRIBUTE_DIRECTORY)
        return file_kind::Folder;
    if (a & FILE_ATTRIBUTE_DEVICE)
        return file_kind::Other;
    return file_kind::Regular;
}

native_string temporaryFolder()
{
    wchar_t buf[MAX_PATH + 2];
    const DWORD n = GetTempPathW(MAX_PATH + 2, buf);
    // A result above the buffer size is the size needed, not a length, and buf is not filled then;
    // the current folder serves instead.
    if (n == 0 || n > MAX_PATH + 1)
        return L".\\";
    return std::wstring(buf, n);
}

native_string separator()
{
    return L"\\";
}

native_string fromUtf8(const std::string &text)
{
    if (text.empty())
        return {};
    // The first call measures, the second fills. The length is passed explicitly, so no terminator
    // is counted or written; an empty text left above, because the system call fails on a length
    // of 0.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(n > 0 ? n : 0, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &out[0], n);
    return out;
}

std::string toUtf8(const native_string &text)
{
    if (text.empty())
        return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

unsigned long processId()
{
    return GetCurrentProcessId();
}

#else

// ---------------------------------------------------------------- portable

native_string ownFolder()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&ownFolder), &info) || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    if (path.empty())
        return {};
    // The loader may report the path as it was given, relative to the folder of that time. It is
    // completed with the current folder, so call this before the program changes folder.
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd))
            return {};
        path = std::string(cwd) + '/' + path;
    }
    // The path holds a slash by now, so rfind finds one: "/opt/x/a.so" gives "/opt/x/".
    const std::size_t slash = path.rfind('/');
    return path.substr(0, slash + 1);
}

library loadLibrary(const native_string &path, const char *refuse_with)
{
    library lib;
    // RTLD_NOW makes a missing symbol fail here instead of in a later call. RTLD_LOCAL keeps the
    // library's exports, named like the recorder's own, out of the lookup for other modules.
    lib.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib.handle) {
        const char *why = dlerror();
        lib.error = why ? why : "dlopen failed";
    } else if (dlsym(lib.handle, refuse_with)) {
        // A link to this very file gives this library's own handle, and
        // letting it go only takes back the count the dlopen added.
        dlclose(lib.handle);
        lib.handle = nullptr;
        lib.refused = true;
    }
    return lib;
}

void *symbol(const library &lib, const char *name)
{
    return lib.handle ? dlsym(lib.handle, name) : nullptr;
}

void unloadLibrary(library &lib)
{
    // Stops the real library's event thread before the recorder's code goes.
    if (lib.handle)
        dlclose(lib.handle);
    lib.handle = nullptr;
}

native_string environment(const char *name, bool &set)
{
    const char *value = std::getenv(name);
    set = value != nullptr;
    return value ? value : "";
}

append_file::~append_file()
{
    close();
}

bool append_file::create(const native_string &path, bool &taken, std::string &error)
{
    taken = false;
    // O_EXCL: a name already taken (a file, a FIFO, a link) is never opened.
    const int f = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (f < 0) {
        // errno is read before a further call can change it.
        taken = errno == EEXIST;
        error = std::strerror(errno);
        return false;
    }
    struct stat st
    {};
    if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(f);
        error = "not a regular file";
        return false;
    }
    fd = f;
    return true;
}

bool append_file::isOpen() const
{
    return fd >= 0;
}

bool append_file::append(const std::string &text)
{
    if (fd < 0)
        return false;
    // One write without a retry: an interrupted or short write returns false, and the caller
    // decides what that means for the file.
    const ssize_t n = ::write(fd, text.data(), text.size());
    return n >= 0 && std::size_t(n) == text.size();
}

void append_file::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

file_kind kindOf(const native_string &path)
{
    struct stat st
    {};
    // stat follows links, so a link to a missing target counts as Missing.
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? file_kind::Missing : file_kind::Other;
    if (S_ISDIR(st.st_mode))
        return file_kind::Folder;
    return S_ISREG(st.st_mode) ? file_kind::Regular : file_kind::Other;
}

native_string temporaryFolder()
{
    const char *tmp = std::getenv("TMPDIR");
    // A relative TMPDIR is ignored, as its meaning would change with the current folder. The text
    // is not empty in either case, so back() is valid.
    std::string dir = tmp && tmp[0] == '/' ? tmp : "/tmp";
    if (dir.back() != '/')
        dir += '/';
    return dir;
}

native_string separator()
{
    return "/";
}

native_string fromUtf8(const std::string &text)
{
    return text;
}

std::string toUtf8(const native_string &text)
{
    return text;
}

unsigned long processId()
{
    return static_cast<unsigned long>(getpid());
}

#endif

}  // namespace recorder_platform
