#pragma once
// What the simulated library asks of the system: its environment, and its
// files (the scenario, the state and a recording read, the trace appended
// a call at a time, the flash dump and the state written whole). Each file
// is opened only as a regular file (or a new one), without ever waiting: a
// FIFO, a folder or a device is refused with why, as is a file that cannot
// be opened or written. A symbolic link to a regular file is followed: the
// variables name files of the user's own choosing. Names are UTF-8 on
// every platform (the Windows branch opens their UTF-16 form).

#include <cstddef>
#include <functional>
#include <string>

namespace dcsim {

// An environment variable's value (UTF-8); empty when it is not set.
std::string environment_value(const char *name);

// A regular file opened for reading, read a chunk at a time.
class input_file
{
public:
    input_file() = default;
    ~input_file();
    input_file(const input_file &) = delete;
    input_file &operator=(const input_file &) = delete;

    // False with why; `missing` tells a file that is not there at all.
    bool open(const std::string &path, std::string &why, bool *missing = nullptr);
    // Up to `room` bytes into `into`: how many, 0 at the end, -1 on an error.
    std::ptrdiff_t read(char *into, std::size_t room);

private:
#if defined(_WIN32)
    void *handle = nullptr;
#else
    int fd = -1;
#endif
};

// The whole file; false with why (`missing`: it is not there at all).
bool read_file(const std::string &path, std::string &out, std::string &why, bool *missing = nullptr);

// Appends what `text` gives, told whether the file was empty (or new), in
// one write (O_APPEND; FILE_APPEND_DATA on Windows), so that copies of the
// library appending to one file at once never splice their lines. False
// with why when the file cannot be opened or written; `text` is not asked
// for then.
bool append_lines(const std::string &path, const std::function<std::string(bool empty_file)> &text,
                  std::string &why);

// Writes `bytes` as the whole file; false with why.
bool write_file(const std::string &path, const void *bytes, std::size_t size, std::string &why);

// Writes `text` beside `path` (`<path>.tmp`, never through a link) and
// renames it over `path`, so a reader never sees half a file. On failure
// `failed` names the file that could not be written, `why` says why, and no
// temporary is left.
bool write_file_replacing(const std::string &path, const std::string &text, std::string &failed,
                          std::string &why);

}  // namespace dcsim
