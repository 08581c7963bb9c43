#pragma once
// The simulator's files: the scenario and state read whole, the trace
// appended a call at a time, the flash dump and the state written whole. Plain
// stdio (the stream library throws on such errors), with a Windows branch
// where the platforms differ.

#include <cstddef>
#include <functional>
#include <string>

namespace dcsim {

// The time now in UTC, as 2026-12-16T13:41:38Z.
std::string utc_now();

// An environment variable's value; empty when it is not set.
std::string environment_value(const char *name);

// The whole file; false when it cannot be opened or read (a folder opens
// but does not read), with errno telling why.
bool read_file(const std::string &path, std::string &out);

// Appends what `text` gives, told whether the file was empty (or new),
// flushed at once; nothing for an empty path.
void append_lines(const std::string &path, const std::function<std::string(bool empty_file)> &text);

// Writes `bytes` as the whole file; nothing for an empty path.
void write_file(const std::string &path, const void *bytes, std::size_t size);

// Writes `text` beside `path` (`<path>.tmp`) and renames it over `path`, so
// a reader never sees half a file. On failure `failed` names the file that
// could not be written and no temporary is left.
bool write_file_replacing(const std::string &path, const std::string &text, std::string &failed);

// Puts `from` in the place of `to`, replacing it in one step (std::rename
// does not replace an existing file on Windows).
bool replace_file(const std::string &from, const std::string &to);

}  // namespace dcsim
