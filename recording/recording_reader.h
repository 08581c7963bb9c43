#pragma once
// Reading a device library recording (docs/recording.md): the whole file
// into its lines, each checked against the format, with the first fault
// named by its line. Plain C++ without Qt: the simulated library reads
// recordings too. Nothing here reads outside the text it is given.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "recording_text.h"

namespace dcrec {

// The format version this reader knows: the one the writer writes.
using ::recording::kFormatVersion;
// Bounds on what a recording may hold: a line far longer than any record
// can need, and a whole file of many runs.
constexpr std::size_t kMaxLineBytes = 1 << 20;
constexpr std::size_t kMaxFileBytes = std::size_t(256) << 20;
constexpr int kMaxDepth = 16;

enum class line_kind { header, load, call, ret, event, unload };

// A written block or identification part: its length and CRC-32, and its
// bytes when the recording kept them (trailing zero bytes left off).
struct area
{
    int64_t length = 0;
    uint32_t crc32 = 0;
    bool has_bytes = false;
    std::vector<unsigned char> bytes;
};

// One argument of a call, as the format writes it.
struct arg
{
    enum class kind { null, text, number, flag, filter, area };
    kind k = kind::null;
    std::u16string text;
    int64_t number = 0;
    bool flag = false;
    std::vector<std::pair<uint16_t, uint16_t>> filter;  // [usage, usage_page]
    struct area block;
};

// The export and its arguments, in the format's order for that export.
struct call_args
{
    std::string export_name;
    std::vector<std::pair<std::string, arg>> args;

    const arg *find(const char *key) const;
};

struct list_entry
{
    std::string id_text;  // 8-bit, one byte per character
    std::u16string aux, path;
    std::vector<unsigned char> reserved;  // trailing zero bytes left off
};

struct device_list_out
{
    int count = 0;
    std::vector<list_entry> entries;
};

struct line
{
    line_kind kind = line_kind::header;
    int number = 0;     // the file's line number, from 1
    int64_t ms_us = 0;  // `ms` in microseconds
    int64_t thread = 0;
    // header
    int version = 0;
    std::string os, library, recorder, started;
    int bits = 0;
    bool bytes = false;
    // load
    bool ok = false;
    std::vector<std::string> exports;
    std::u16string error;
    // call and ret
    int64_t id = 0;
    call_args call;
    std::size_t ret_index = SIZE_MAX;   // call: its ret line, if any
    std::size_t call_index = SIZE_MAX;  // ret: its call line
    int32_t result = 0;
    bool has_list = false, has_reply = false, has_block = false;
    device_list_out list;
    std::vector<unsigned char> reply, block;  // trailing zero bytes left off
    // event
    uint16_t code = 0;
    bool has_result = false;
    bool event_result = false;
};

struct recording
{
    std::vector<line> lines;
    // Said, not refused: a torn last line was dropped.
    std::string notice;
};

// Parses the whole text. On failure `error` says why, with the line number
// ("line 7: ..."), and `out` is left empty.
bool parse_recording(const std::string &text, recording &out, std::string &error);

// A call as one line of text, the way a divergence shows it:
// `dcReset device=... second=... code=4118 command=1 length=0`.
std::string describe(const call_args &call);

// Whether an actual call is the recorded one: the same export and
// arguments; a block's bytes count only when the recording kept them.
bool same_call(const call_args &recorded, const call_args &actual);

// Texts of the format: UTF-8 (lone surrogates as U+FFFD) for display, and
// lower-case hex.
using ::recording::utf8;
std::string hex(const std::vector<unsigned char> &bytes);

// Writes one line back as the format does (the members this reader keeps),
// so that parse(serialise(x)) gives x again.
std::string serialise(const line &l);

}  // namespace dcrec
