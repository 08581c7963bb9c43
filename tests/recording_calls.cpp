// recording_calls: a recording or the simulated library's trace
// (docs/recording.md), read by the project's recording reader and written
// out one line a record, for the test scripts to compare and search:
//
//   recording_calls FILE           each call: `EXPORT RESULT`, `none` for
//                                  a call without its ret (`dcCheckRom 0`)
//   recording_calls --lines FILE   every record: `header OS BITS LIBRARY`,
//                                  `load ok|failed`, `call EXPORT RESULT
//                                  CONVENTION` (`-` where its ret names
//                                  none), `event CODE`, `unload`
//
// A trace holds one recording for each library instance that wrote to it,
// each from its header. A file that is not there gives nothing (a trace not
// yet written). Exit 0; 2 with the reader's reason on standard error when
// the reader refuses a recording or the file cannot be read. Texts from the
// file are written as dc::terminalText shows them.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "recording/recording_reader.h"
#include "terminal_text.h"

namespace {

// Plain text of a file's recordings: a header begins each one, and can only
// begin a line (inside a text its quotes are escaped).
std::vector<std::string> recordingsOf(const std::string &text)
{
    static const std::string kHeader = std::string("{\"format\":\"") + recording::kFormatName + '"';
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        if (next < text.size() && text.compare(next, kHeader.size(), kHeader) == 0) {
            out.push_back(text.substr(start, next - start));
            start = next;
        }
        at = next;
    }
    if (start < text.size())
        out.push_back(text.substr(start));
    return out;
}

std::string resultOf(const recording::parsed &rec, const recording::line &call)
{
    return call.ret_index == recording::kNoLine ? "none" : std::to_string(rec.lines[call.ret_index].result);
}

void print(const recording::parsed &rec, bool every_line)
{
    for (const recording::line &l : rec.lines) {
        switch (l.kind) {
        case recording::line_kind::call:
            if (!every_line) {
                std::cout << l.call.exportName() << ' ' << resultOf(rec, l) << '\n';
            } else {
                const std::string convention =
                    l.ret_index == recording::kNoLine ? "" : rec.lines[l.ret_index].convention();
                std::cout << "call " << l.call.exportName() << ' ' << resultOf(rec, l) << ' '
                          << (convention.empty() ? "-" : convention) << '\n';
            }
            break;
        case recording::line_kind::header:
            if (every_line) {
                const recording::header_detail &h = l.detail().header();
                std::cout << "header " << dc::terminalText(h.os) << ' ' << h.bits << ' '
                          << dc::terminalText(h.library) << '\n';
            }
            break;
        case recording::line_kind::load:
            if (every_line)
                std::cout << "load " << (l.ok ? "ok" : "failed") << '\n';
            break;
        case recording::line_kind::event:
            if (every_line)
                std::cout << "event " << l.code << '\n';
            break;
        case recording::line_kind::unload:
            if (every_line)
                std::cout << "unload\n";
            break;
        case recording::line_kind::ret:
            break;
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    bool every_line = false;
    if (argc == 3 && std::strcmp(argv[1], "--lines") == 0) {
        every_line = true;
        ++argv;
        --argc;
    }
    if (argc != 2) {
        std::cerr << "usage: recording_calls [--lines] FILE\n";
        return 2;
    }
    const std::string path = dc::terminalText(argv[1]);
    // Opened without waiting (a FIFO would block a check's every wait), and
    // read only as a regular file.
    const int fd = ::open(argv[1], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        return 0;
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::cerr << "recording_calls: cannot read " << path
                  << (fd < 0 ? ": " + std::string(std::strerror(errno)) : std::string(": not a regular file"))
                  << '\n';
        if (fd >= 0)
            ::close(fd);
        return 2;
    }
    // Sized first: a file past the reader's bound is refused unread.
    if (std::uint64_t(st.st_size) > recording::kMaxFileBytes) {
        std::cerr << "recording_calls: " << path << " is larger than a recording may be\n";
        ::close(fd);
        return 2;
    }
    std::string text(std::size_t(st.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, &text[got], text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    ::close(fd);
    // A file that shrank while read is taken as far as it was.
    text.resize(got);
    const std::vector<std::string> runs = recordingsOf(text);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        recording::parsed rec;
        std::string why;
        if (!recording::parse_recording(runs[i], rec, why)) {
            std::cerr << "recording_calls: " << path << ", recording " << i + 1 << ": "
                      << dc::terminalText(why) << '\n';
            return 2;
        }
        print(rec, every_line);
    }
    return 0;
}
