#pragma once
// What the recorder needs of the system, with a Windows branch and a
// portable one: its own folder, loading the real library by full path, an
// append-only file created new, the user's temporary folder, the clock and
// the process id.

#include <cstdint>
#include <string>

namespace recorder_platform {

// A path in the system's own form: UTF-16 on Windows, bytes elsewhere.
#if defined(_WIN32)
using native_string = std::wstring;
#else
using native_string = std::string;
#endif

// The folder of the module that holds this code, with its separator at
// the end; empty when the system does not say.
native_string ownFolder();

// The real library's file name: libdc.real.dll / libdc.real.so.
const char *realLibraryName();

struct library
{
    void *handle = nullptr;
    // Why it did not load, in the system's words: 8-bit text, or UTF-16
    // units on Windows.
    std::string error;
    std::u16string error16;
    // It loaded, had the export it was refused for, and was let go again.
    bool refused = false;
};

// Loads the library at this full path, never by a search. A library that
// has the export `refuse_with` is let go again at once (`refused`): a
// recorder never stands in front of itself.
library loadLibrary(const native_string &path, const char *refuse_with);
void *symbol(const library &lib, const char *name);
void unloadLibrary(library &lib);

// The value of an environment variable; `set` tells whether it exists.
native_string environment(const char *name, bool &set);

// An append-only file, created new: every write goes to its end.
class append_file
{
public:
    append_file() = default;
    ~append_file();
    append_file(const append_file &) = delete;
    append_file &operator=(const append_file &) = delete;

    // Creates `path`, which must not exist yet (a name taken, even by a
    // FIFO or a link, fails with `taken` set, and is never opened).
    bool create(const native_string &path, bool &taken, std::string &error);
    bool isOpen() const;
    // One write of the whole text; false when it did not all go.
    bool append(const std::string &text);
    void close();

private:
#if defined(_WIN32)
    void *handle = nullptr;
#else
    int fd = -1;
#endif
};

enum class file_kind { Missing, Regular, Folder, Other };
file_kind kindOf(const native_string &path);

// The user's temporary folder, separator at the end.
native_string temporaryFolder();
native_string separator();
native_string fromUtf8(const std::string &text);
// For messages on stderr.
std::string toUtf8(const native_string &text);

unsigned long processId();
bool is64Bit();
const char *osName();

// Says one line on stderr (the recorder's only word to the user).
void sayOnce(const std::string &line);

}  // namespace recorder_platform
