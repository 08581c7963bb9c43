#pragma once
// Builds the lines of a recording (docs/recording.md) from what the
// recording library sees: calls with their arguments, answers with the
// records the library filled, device events. It only makes text: the
// caller writes each line (ended by '\n') with a single append, and keeps
// one writer per file, used by one thread at a time, so the line numbers
// follow the order of the file.

#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "dc_records.h"
#include "recording_call.h"
#include "recording_text.h"

namespace recording {

// When and on which thread a line happened: microseconds since the
// recorder was loaded, and the thread's number (1 for the first one seen).
struct stamp
{
    int64_t us = 0;
    int thread = 1;
};

// The members of one JSON object, in the order they are added.
class json_object
{
public:
    // A device text up to its terminator, at most kMaxTextUnits units (all
    // that a reader takes); a null pointer gives null.
    json_object &text16(const char *key, const char16_t *text);
    json_object &text16(const char *key, const std::u16string &text);
    // 8-bit bytes, one character each.
    json_object &text8(const char *key, const std::string &bytes);
    json_object &number(const char *key, int64_t value);
    json_object &boolean(const char *key, bool value);
    json_object &null(const char *key);
    // Lower-case hex, trailing zero bytes left off.
    json_object &hex(const char *key, const unsigned char *bytes, std::size_t count);
    // A value already in JSON (an object or array made by the helpers below).
    json_object &raw(const char *key, const std::string &json);

    std::string json() const { return text + '}'; }

private:
    void key(const char *name);
    std::string text = "{";
};

// A device list as the library left it: its count, and the entries up to
// the last one that is not all zero.
std::string deviceList(const device_list &list);

// The record an export filled, into `out` under the parameter's name (null
// when the program handed none). False when the export fills none.
template <dc::export_index E, typename... P>
bool filledOf(json_object &out, const P &...values)
{
    constexpr int at = dc::filledIndex(dc::kExports[E]);
    if constexpr (at < 0) {
        return false;
    } else {
        const auto *record = std::get<std::size_t(at)>(std::tie(values...));
        const char *name = dc::kExports[E].params[at].name;
        using R = std::remove_cv_t<std::remove_pointer_t<std::remove_cv_t<decltype(record)>>>;
        if (!record)
            out.null(name);
        else if constexpr (std::is_same<R, device_list>::value)
            out.raw(name, deviceList(*record));
        else
            out.hex(name, reinterpret_cast<const unsigned char *>(record), sizeof(R));
        return true;
    }
}

// The time now in UTC, by strftime's `format`; by default as a header's
// `started` holds it (2026-12-16T13:41:38Z).
std::string utcNow(const char *format = "%Y-%m-%dT%H:%M:%SZ");

struct header_info
{
    std::string os;        // linux or windows
    int bits = 64;         // 32 or 64
    std::string recorder;  // the recorder's version
    std::string library;   // the real library's file name, without its folder
    std::string started;   // UTC, 2026-12-16T13:41:38Z
    bool bytes = false;    // written blocks carry their bytes
};

class line_writer
{
public:
    // Line 1.
    std::string header(const header_info &info);
    // The real library loaded, with the names of the exports it has.
    std::string loaded(const stamp &at, const std::vector<std::string> &exports);
    // It did not load: the system's words, as 8-bit bytes or UTF-16 units,
    // cut to kMaxErrorUnits.
    std::string loadFailed(const stamp &at, const std::string &error);
    std::string loadFailed(const stamp &at, const std::u16string &error);
    // A call about to go on to the library; `id` from nextCallId().
    std::string call(const stamp &at, int id, const call_args &call);
    // Its answer; `out` (nullptr for none) holds the filled record under
    // the export's member (list, reply, block); `convention` (nullptr for
    // none) the calling convention the call showed, by its name in
    // library_call.h.
    std::string ret(const stamp &at, int id, int32_t result, const json_object *out = nullptr,
                    const char *convention = nullptr);
    // A device event; `result` is what the program's callback answered
    // (nullptr: no callback was registered).
    std::string event(const stamp &at, uint16_t code, const bool *result);
    std::string unload(const stamp &at);

    // Calls are numbered from 1 in the order they began.
    int nextCallId() { return ++last_call_id; }
    int lastCallId() const { return last_call_id; }
    // The number the next line gets.
    int64_t nextLine() const { return last_line + 1; }

private:
    std::string begin(const stamp &at, const char *kind);
    int64_t last_line = 0;
    int last_call_id = 0;
};

}  // namespace recording
