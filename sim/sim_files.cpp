/*
 * Gives the simulator its UTC time stamps, environment settings and whole-file reads and writes.
 * Files are opened in binary mode, so bytes pass through unchanged. Appending and plain writing
 * skip an empty path and report no failure, while reading and replacing return whether they
 * worked. Replacing writes a temporary file beside the target, then renames it over the target.
 */
#include "sim_files.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace dcsim {

std::string utc_now()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
#if defined(_WIN32)
    gmtime_s(&tm, &now);
#else
    gmtime_r(&now, &tm);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

std::string environment_value(const char *name)
{
#if defined(_WIN32)
    // The process's own environment, not one C runtime's copy of it: hidfw
    // replay sets the replay's variables just before it loads the library,
    // through the C runtime of Qt, which may not be this library's.
    const DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
    // Unset gives zero; otherwise the size counts the terminating null, so "abc" gives 4.
    if (size == 0)
        return std::string();
    std::string value(size, '\0');
    const DWORD n = GetEnvironmentVariableA(name, &value[0], size);
    // On success n leaves out the null (3 for "abc"), which trims it. A value that grew between
    // the calls gives n >= size and is returned as empty.
    value.resize(n < size ? n : 0);
    return value;
#else
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
#endif
}

bool read_file(const std::string &path, std::string &out)
{
    out.clear();
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char buf[65536];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    // fread returns 0 at the end and on an error alike; after an error, out keeps the bytes read
    // so far.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

void append_lines(const std::string &path, const std::function<std::string(bool empty_file)> &text)
{
    if (path.empty())
        return;
    if (FILE *f = std::fopen(path.c_str(), "ab")) {
        // The position after opening for append is not guaranteed to be the end, hence the seek
        // before ftell.
        const bool empty_file = std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) == 0;
        const std::string lines = text(empty_file);
        std::fwrite(lines.data(), 1, lines.size(), f);
        std::fclose(f);
    }
}

void write_file(const std::string &path, const void *bytes, std::size_t size)
{
    if (path.empty())
        return;
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes, 1, size, f);
        std::fclose(f);
    }
}

bool write_file_replacing(const std::string &path, const std::string &text, std::string &failed)
{
    const std::string temp = path + ".tmp";
    FILE *f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        failed = temp;
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first: it flushes buffered bytes, so a full disk may show only here, and the
    // rename needs a closed file.
    if (std::fclose(f) != 0 || !written || !replace_file(temp, path)) {
        failed = path;
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

bool replace_file(const std::string &from, const std::string &to)
{
#if defined(_WIN32)
    // The names come from the environment in the ANSI code page, as fopen takes them.
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

}  // namespace dcsim
