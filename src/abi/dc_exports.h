#pragma once
// The device library's 18 exports, written once. Each has its name and its
// parameters in order; a parameter's kind gives its C type, the record it
// is (a text, a number and its range, a record the library fills, an area
// the library reads) and how a recording holds it. The function types
// (dc_api.h), the declarations the simulated library and the recorder
// define their exports against (dc_functions.h), the tool's binding, a
// call's recorded form and the recording reader's checks all come from
// here: a new export or a new parameter is one line below.

#include <cstddef>
#include <cstdint>

#include "dc_records.h"

extern "C" {
// The callback the library calls on device arrival and removal: always the
// program's own __cdecl function.
#if defined(_WIN32)
#define DC_CALLBACK_CALL __cdecl
#else
#define DC_CALLBACK_CALL
#endif
typedef bool(DC_CALLBACK_CALL *dc_event_callback)(uint16_t event_code);
}

// DC_EXPORTS(X): X(name, params) for each export in binding order; params
// is a sequence (kind, name)(kind, name)... of the kinds below.
// clang-format off
#define DC_EXPORTS(X) \
    X(dcDeviceExist,     (text, device)) \
    X(dcDevices,         (filter, filter)(list, list)(i32, size)) \
    X(dcOnDeviceEvent,   (callback, callback)) \
    X(dconDeviceData,    ) \
    X(dcAsk,             (text, device)(text, second)(i32, code)(reply, reply)(i32, size)) \
    X(dcReset,           (text, device)(text, second)(i32, code)(u16, command)(command_data, data)(i32, length)) \
    X(dcNotify,          (text, device)(text, second)(i32, code)(u16, command)(command_data, data)(i32, length)) \
    X(dcRead,            (text, device)(text, second)(i32, code)(block_out, block)(i32, a)(i32, b)) \
    X(dcWrite,           (text, device)(text, second)(i32, code)(whole_block, block)(i32, a)(i32, b)) \
    X(dcReadProp,        (text, device)(text, second)(i32, code)(block_out, block)(i32, a)(i32, b)) \
    X(dcWriteProp,       (text, device)(text, second)(i32, code)(whole_block, block)(i32, a)(i32, b)) \
    X(dcScriptOut,       ) \
    X(dcIDWrite,         (text, device)(text, second)(i32, code)(i32, part)(id_part, data)(i32, length)) \
    X(dcRebootRom,       ) \
    X(dcFinishUpdateRom, (text, device)(text, second)(i32, code)) \
    X(dcCheckRom,        (text, device)(text, second)(i32, code)(u32, size)(u32, check)) \
    X(dcBornRom,         (text, device)(text, second)(i32, code)(born_block, block)(i32, length)(i32, offset)) \
    X(dcEraseRom,        (text, device)(text, second)(i32, code))
// clang-format on

// The C type of each kind.
#define DC_CTYPE_text const char16_t *
#define DC_CTYPE_i32 int32_t
#define DC_CTYPE_u16 uint16_t
#define DC_CTYPE_u32 uint32_t
#define DC_CTYPE_filter usage_filter
#define DC_CTYPE_callback dc_event_callback *
#define DC_CTYPE_list device_list *
#define DC_CTYPE_reply ask_reply *
#define DC_CTYPE_block_out data_block *
#define DC_CTYPE_whole_block const data_block *
#define DC_CTYPE_born_block const data_block *
#define DC_CTYPE_id_part const void *
#define DC_CTYPE_command_data const void *

// A parameter sequence as a C parameter list (DC_DECLS) and as the table's
// entries (DC_ENTRIES). Each walks the sequence by two macros calling each
// other, so that a sequence of any length expands (DC_SEQ_END ends the
// walk); DC_DROP_FIRST takes off the comma before the first item.
#define DC_SEQ_END(...) DC_SEQ_END_(__VA_ARGS__)
#define DC_SEQ_END_(...) __VA_ARGS__##_END
#define DC_DROP_FIRST(...) DC_DROP_FIRST_(~__VA_ARGS__)
#define DC_DROP_FIRST_(first, ...) __VA_ARGS__

#define DC_DECLS(seq) DC_DROP_FIRST(DC_SEQ_END(DC_DECL_A seq))
#define DC_DECL_A(k, name) , DC_CTYPE_##k name DC_DECL_B
#define DC_DECL_B(k, name) , DC_CTYPE_##k name DC_DECL_A
#define DC_DECL_A_END
#define DC_DECL_B_END

#define DC_ENTRIES(seq) DC_SEQ_END(DC_ENTRY_A seq)
#define DC_ENTRY_A(k, name) {#name, ::dc::kind::k}, DC_ENTRY_B
#define DC_ENTRY_B(k, name) {#name, ::dc::kind::k}, DC_ENTRY_A
#define DC_ENTRY_A_END
#define DC_ENTRY_B_END

namespace dc {

// What a parameter is. The recording holds a text, a number, the filter
// and the callback flag as arguments; an area the library reads as its
// length, CRC-32 and (if kept) bytes, after the other arguments; a record
// the library fills in its answer's `out`; dcReset's command data not at
// all (its length is an argument of its own).
// clang-format off
namespace kind {
enum value {
    text,          // a device text, UTF-16, zero-terminated; null allowed
    i32, u16, u32, // a number in the range of its C type
    filter,        // dcDevices's usage pairs, by value
    callback,      // dcOnDeviceEvent's variable holding the callback; null allowed
    list,          // filled: dcDevices's device list
    reply,         // filled: dcAsk's 73-byte reply
    block_out,     // filled: a 2000-byte block
    whole_block,   // read: a whole 2000-byte block, or none behind null
    born_block,    // read: the first `length` bytes (0..2000) of a block
    id_part,       // read: the first `length` bytes (0..40)
    command_data,  // read: `length` bytes, not recorded
};
}  // namespace kind
// clang-format on

constexpr bool isNumber(kind::value k)
{
    return k == kind::i32 || k == kind::u16 || k == kind::u32;
}
constexpr bool isFilled(kind::value k)
{
    return k == kind::list || k == kind::reply || k == kind::block_out;
}
constexpr bool isArea(kind::value k)
{
    return k == kind::whole_block || k == kind::born_block || k == kind::id_part;
}
// An argument of a recording's call line.
constexpr bool isRecordedArg(kind::value k)
{
    return !isFilled(k) && k != kind::command_data;
}
// The most bytes an area hands on; a born block and an ID part hand on the
// first `length` of them, the export's parameter of that name.
constexpr int32_t areaBytes(kind::value k)
{
    return k == kind::id_part ? 40 : 2000;
}
constexpr bool areaByLength(kind::value k)
{
    return k == kind::born_block || k == kind::id_part;
}

struct param_entry
{
    const char *name;
    kind::value type;
};

constexpr int kMaxParams = 6;

struct export_entry
{
    const char *name;
    param_entry params[kMaxParams];

    constexpr int count() const
    {
        int n = 0;
        while (n < kMaxParams && params[n].name)
            ++n;
        return n;
    }
};

// The exports' places in kExports: dc::dcAsk_index, ...
enum export_index : int {
#define DC_INDEX(name, params) name##_index,
    DC_EXPORTS(DC_INDEX)
#undef DC_INDEX
        kExportCount
};

// clang-format off
inline constexpr export_entry kExports[] = {
#define DC_ENTRY(name, params) {#name, {DC_ENTRIES(params)}},
    DC_EXPORTS(DC_ENTRY)
#undef DC_ENTRY
};
// clang-format on
static_assert(sizeof kExports / sizeof kExports[0] == kExportCount, "one entry per export");
static_assert(kExportCount == 18, "the device library has 18 exports");

constexpr bool sameName(const char *a, const char *b)
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// The place of the parameter `name` of the export `e`, or -1.
constexpr int paramIndex(export_index e, const char *name)
{
    for (int i = 0; i < kExports[e].count(); ++i)
        if (sameName(kExports[e].params[i].name, name))
            return i;
    return -1;
}

// The place of the record the export fills (its answer's `out` member of
// the parameter's name), or -1.
constexpr int filledIndex(const export_entry &e)
{
    for (int i = 0; i < e.count(); ++i)
        if (isFilled(e.params[i].type))
            return i;
    return -1;
}

// The export `name`, or nullptr.
inline const export_entry *findExport(const char *name)
{
    for (const export_entry &s : kExports)
        if (sameName(s.name, name))
            return &s;
    return nullptr;
}

constexpr bool wellFormed()
{
    for (int e = 0; e < kExportCount; ++e) {
        const export_entry &s = kExports[e];
        int filled = 0;
        for (int i = 0; i < s.count(); ++i) {
            const kind::value k = s.params[i].type;
            filled += isFilled(k);
            // An area read by length, and command data, go with an i32 `length`.
            if (areaByLength(k) || k == kind::command_data) {
                const int at = paramIndex(export_index(e), "length");
                if (at < 0 || s.params[at].type != kind::i32)
                    return false;
            }
            for (int j = 0; j < i; ++j)
                if (sameName(s.params[i].name, s.params[j].name))
                    return false;
        }
        if (filled > 1)
            return false;
    }
    return true;
}
static_assert(wellFormed(), "unique parameter names, at most one filled record, a length beside each area");

}  // namespace dc
