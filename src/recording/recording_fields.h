#pragma once
// Reading the members of a recording's line: each is checked against its
// type and range, and a line that breaks one is refused with why. The
// field readers below, and an export's arguments and filled record read by
// the table of exports (recording_call_fields.cpp).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dc_exports.h"
#include "recording_call.h"
#include "recording_json.h"

namespace recording {

struct line;

// Why a line is refused; thrown inside one line's reading, caught per line.
struct line_error
{
    std::string why;
};

[[noreturn]] void refuse(const std::string &why);

const jvalue &need(const jvalue &o, const char *name);
// A whole number in [lo, hi].
int64_t integer(const jvalue &v, const char *name, int64_t lo, int64_t hi);
int64_t member_int(const jvalue &o, const char *name, int64_t lo, int64_t hi);
bool member_bool(const jvalue &o, const char *name);
// A text of at most max_units UTF-16 units.
const std::u16string &text_of(const jvalue &v, const char *name, std::size_t max_units);
// Printable ASCII; empty when absent and not required.
std::string ascii_member(const jvalue &o, const char *name, bool required);
// `ms`: not negative, at most three decimals; kept in microseconds.
int64_t milliseconds(const jvalue &o);
// Lower-case hex of at most max_bytes bytes; trailing zero bytes dropped.
std::vector<unsigned char> hex_of(const jvalue &v, const char *name, std::size_t max_bytes);
// A text that the library sees up to its terminator: no zero unit inside.
std::u16string device_text(const jvalue &v, const char *name, std::size_t max_units);
// A text that is exactly the ASCII `ascii`.
bool sameAscii(const std::u16string &text, const char *ascii);

// A call line's `args` for the export `e`, in the format's order.
void readArgs(const jvalue *args, const dc::export_entry &e, call_args &out);
// A ret line's `out`: the record the export `e` filled, if it fills one.
void readFilled(const jvalue &ret, const dc::export_entry &e, line &l);

}  // namespace recording
