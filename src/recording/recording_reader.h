#pragma once
// Reading a device library recording (docs/recording.md): the whole file
// into its lines, each checked against the format, with the first fault
// named by its line. Plain C++ without Qt: the simulated library reads
// recordings too. Nothing here reads outside the text it is given.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "library_call.h"
#include "recording_call.h"
#include "recording_text.h"

namespace recording {

// Bounds on what a recording may hold: a line far longer than any record
// can need, and a whole file of many runs.
constexpr std::size_t kMaxLineBytes = 1 << 20;
constexpr std::size_t kMaxFileBytes = std::size_t(256) << 20;

enum class line_kind : uint8_t { header, load, call, ret, event, unload };

// A device entry as its ret's line keeps it: the fields packed into one
// string, each its length and then its units, so that a short entry takes
// no more than the string itself.
class list_entry
{
public:
    list_entry() = default;
    list_entry(const std::string &id_text, const std::u16string &aux, const std::u16string &path,
               const std::vector<unsigned char> &reserved);

    std::string id_text() const;  // 8-bit, one byte per character
    std::u16string aux() const;
    std::u16string path() const;
    std::vector<unsigned char> reserved() const;  // trailing zero bytes left off

private:
    std::string bytes;
};

struct device_list_out
{
    int count = 0;
    std::vector<list_entry> entries;
};

// The header's members: one line a file.
struct header_detail
{
    int version = 0;
    std::string os, library, recorder, started;
    int bits = 0;
    bool bytes = false;
};

// A load's export names, packed into one string (each its length, then its
// bytes): a short name takes about as much memory as its text.
class name_list
{
public:
    void push_back(const std::string &name);
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    std::vector<std::string> names() const;

private:
    std::string bytes;
    uint32_t count = 0;
};

// What only a few lines carry: the header's members, a load's, and the
// records a ret filled. Kept apart from `line`, so that the many lines
// without them (events, calls, most rets) stay small, and small itself, so
// that a file of such lines does too.
struct line_detail
{
    line_detail() = default;
    line_detail(const line_detail &o)
        : exports(o.exports), error(o.error), list(o.list), returned(o.returned),
          head(o.head ? std::make_unique<header_detail>(*o.head) : nullptr)
    {
    }

    const header_detail &header() const { return head ? *head : kNoHeader; }
    header_detail &header()
    {
        if (!head)
            head = std::make_unique<header_detail>();
        return *head;
    }

    // load
    name_list exports;
    std::u16string error;
    // ret
    device_list_out list;
    std::vector<unsigned char>
        returned;  // its reply (has_reply) or block (has_block), trailing zero bytes left off

private:
    static const header_detail kNoHeader;
    std::unique_ptr<header_detail> head;
};

// A line's place in its recording (from 0), or none.
using line_index = uint32_t;
constexpr line_index kNoLine = UINT32_MAX;
static_assert(kMaxFileBytes < kNoLine, "every line of a file the reader takes has an index");

// What every line may carry, copied as it is: small, since a recording of
// many lines is held whole.
struct line_fields
{
    int64_t ms_us = 0;  // `ms` in microseconds
    // call: its export and arguments
    packed_call call;
    line_index number = 0;  // the file's line number, from 1
    int32_t thread = 0;
    line_index id = 0;                // call and ret: the call's id, from 1
    line_index ret_index = kNoLine;   // call: its ret line, if any
    line_index call_index = kNoLine;  // ret: its call line
    int32_t result = 0;               // ret
    uint16_t code = 0;                // event
    line_kind kind = line_kind::header;
    bool ok : 1;  // load
    bool has_list : 1, has_reply : 1, has_block : 1;
    bool has_result : 1;  // event
    bool event_result : 1;

    line_fields()
        : ok(false), has_list(false), has_reply(false), has_block(false), has_result(false),
          event_result(false), convention_said(0)
    {
    }

    // ret: the calling convention its call showed (x64, cdecl, stdcall), or
    // none (empty).
    std::string convention() const
    {
        const auto c = library_call::convention(convention_said);
        return c == library_call::convention::Unknown ? std::string() : library_call::conventionName(c);
    }
    void setConvention(library_call::convention c) { convention_said = uint8_t(c) & 3; }

private:
    uint8_t convention_said : 2;  // a library_call::convention
};
static_assert(int(library_call::convention::CalleePops) < 4, "a convention fits its two bits");

struct line : line_fields
{
    // The header's, a load's or a ret's records (empty ones when none).
    const line_detail &detail() const { return more ? *more : kNoDetail; }
    line_detail &detail()
    {
        if (!more)
            more = std::make_unique<line_detail>();
        return *more;
    }

    line() = default;
    line(line &&) = default;
    line &operator=(line &&) = default;
    line(const line &o) : line_fields(o), more(o.more ? std::make_unique<line_detail>(*o.more) : nullptr) {}
    line &operator=(const line &o) { return *this = line(o); }

private:
    static const line_detail kNoDetail;
    std::unique_ptr<line_detail> more;
};

// A whole recording, read and checked.
struct parsed
{
    // A deque: growing never copies the lines held so far.
    std::deque<line> lines;
    // Said, not refused: a torn last line was dropped, or a call has no ret.
    std::string notice;
    // The first call without a ret: the run was cut inside it (killed, a
    // crash, a full disk) or it never returned. kNoLine when none.
    line_index cut_call = kNoLine;
    // Whether the recording ends as a whole run does: with the library's
    // unload and no torn line.
    bool complete = false;
};

// Gives the next bytes of a recording: how many it put into `into` (at most
// `room`), 0 at its end, -1 when it cannot read.
using chunk_reader = std::function<std::ptrdiff_t(char *into, std::size_t room)>;

// Parses a whole recording, read a chunk at a time (no copy of the file is
// kept). On failure `error` says why, with the line number ("line 7: ..."),
// and `out` is left empty.
bool parse_recording(const chunk_reader &read, parsed &out, std::string &error);
bool parse_recording(const std::string &text, parsed &out, std::string &error);

// Lower-case hex, trailing zero bytes left off.
std::string hex(const std::vector<unsigned char> &bytes);

// Writes one line back as the format does (the members this reader keeps),
// so that parse(serialise(x)) gives x again.
std::string serialise(const line &l);

}  // namespace recording
