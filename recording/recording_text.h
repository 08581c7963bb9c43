#pragma once
// What the writer and the reader of a recording share (docs/recording.md):
// the format's name and version, the line kinds, the members of each
// export's arguments, and the text encodings: device texts as their UTF-16
// units, 8-bit fields one byte per character, byte strings as hex.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "dc_protocol.h"

namespace recording {

inline constexpr const char *kFormatName = "orvanta-dc-recording";
inline constexpr int kFormatVersion = 1;

// The member `e` of every line but the header.
inline constexpr const char *kLineLoad = "load";
inline constexpr const char *kLineCall = "call";
inline constexpr const char *kLineRet = "ret";
inline constexpr const char *kLineEvent = "event";
inline constexpr const char *kLineUnload = "unload";

// The most bytes a written area hands on: dcBornRom's block (its length
// clamped to 0..2000), dcWrite's whole block, dcIDWrite's part (0..40).
constexpr int32_t kBlockBytes = 2000;
constexpr int32_t kIdPartBytes = 40;

// The longest device text argument and load error a recording holds, in
// units: the writer cuts longer ones, so that the reader, which refuses
// them, reads whatever the writer wrote. The simulated library reads a
// device text argument up to the same length.
constexpr std::size_t kMaxTextUnits = 4096;
constexpr std::size_t kMaxErrorUnits = 4096;

// What an argument holds, as the reader checks it: a device text, a number
// in the range of its C type, a flag, dcDevices's usage filter, or a
// written area with its longest length (dcBornRom's block 0..2000,
// dcWrite's whole 2000, dcIDWrite's part 0..40).
enum class arg_type { text, i32, u16, u32, boolean, filter, area_born, area_write, area_id };
// The record a call fills, under the member of the same name in the `out`
// of its `ret`.
enum class out_type { none, list, reply, block };

struct arg_shape
{
    const char *name;  // nullptr ends the list
    arg_type type;
};

// One export's members: its arguments in the order the writer puts them in
// `args`, and what its `ret` carries in `out`.
struct export_shape
{
    const char *name;
    arg_shape args[6];
    out_type out;
};

// In the order of DC_EXPORT_NAMES.
// clang-format off
inline constexpr export_shape kExportShapes[] = {
    {"dcDeviceExist",     {{"device", arg_type::text}}, out_type::none},
    {"dcDevices",         {{"filter", arg_type::filter}, {"size", arg_type::i32}}, out_type::list},
    {"dcOnDeviceEvent",   {{"callback", arg_type::boolean}}, out_type::none},
    {"dconDeviceData",    {}, out_type::none},
    {"dcAsk",             {{"device", arg_type::text}, {"second", arg_type::text}, {"code", arg_type::i32},
                           {"size", arg_type::i32}}, out_type::reply},
    {"dcReset",           {{"device", arg_type::text}, {"second", arg_type::text}, {"code", arg_type::i32},
                           {"command", arg_type::u16}, {"length", arg_type::i32}}, out_type::none},
    {"dcNotify",          {{"device", arg_type::text}, {"second", arg_type::text}, {"code", arg_type::i32},
                           {"command", arg_type::u16}, {"length", arg_type::i32}}, out_type::none},
    {"dcRead",            {{"device", arg_type::text}, {"second", arg_type::text}, {"code", arg_type::i32},
                           {"a", arg_type::i32}, {"b", arg_type::i32}}, out_type::block},
    {"dcWrite",           {{"device", arg_type::text}, {"second", arg_type::text}, {"code", arg_type::i32},
                           {"a", arg_type::i32}, {"b", arg_type::i32}, {"block", arg_type::area_write}}, out_type::none},
    {"dcReadProp",        {{"device", arg_type::text}, {"second", arg_type::text}, {"code", arg_type::i32},
                           {"a", arg_type::i32}, {"b", arg_type::i32}}, out_type::block},
    {"dcWriteProp",       {{"device", arg_type::text}, {"second", arg_type::text}, {"code", arg_type::i32},
                           {"a", arg_type::i32}, {"b", arg_type::i32}, {"block", arg_type::area_write}}, out_type::none},
    {"dcScriptOut",       {}, out_type::none},
    {"dcIDWrite",         {{"device", arg_type::text}, {"second", arg_type::text}, {"code", arg_type::i32},
                           {"part", arg_type::i32}, {"length", arg_type::i32}, {"data", arg_type::area_id}}, out_type::none},
    {"dcRebootRom",       {}, out_type::none},
    {"dcFinishUpdateRom", {{"device", arg_type::text}, {"second", arg_type::text}, {"code", arg_type::i32}}, out_type::none},
    {"dcCheckRom",        {{"device", arg_type::text}, {"second", arg_type::text}, {"code", arg_type::i32},
                           {"size", arg_type::u32}, {"check", arg_type::u32}}, out_type::none},
    {"dcBornRom",         {{"device", arg_type::text}, {"second", arg_type::text}, {"code", arg_type::i32},
                           {"length", arg_type::i32}, {"offset", arg_type::i32}, {"block", arg_type::area_born}}, out_type::none},
    {"dcEraseRom",        {{"device", arg_type::text}, {"second", arg_type::text}, {"code", arg_type::i32}}, out_type::none},
};
// clang-format on

constexpr bool sameName(const char *a, const char *b)
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

constexpr bool shapesFollowExportNames()
{
    for (std::size_t i = 0; i < sizeof kExportShapes / sizeof kExportShapes[0]; ++i)
        if (!sameName(kExportShapes[i].name, dc::kExportNames[i]))
            return false;
    return sizeof kExportShapes / sizeof kExportShapes[0]
           == sizeof dc::kExportNames / sizeof dc::kExportNames[0];
}
static_assert(shapesFollowExportNames(), "one shape per export, in the order of DC_EXPORT_NAMES");

// The shape of the export `name`, or nullptr.
inline const export_shape *exportShape(const std::string &name)
{
    for (const export_shape &s : kExportShapes)
        if (name == s.name)
            return &s;
    return nullptr;
}

// Printable ASCII stands in a text as itself; every other unit is \uXXXX.
constexpr bool printableAscii(unsigned unit)
{
    return unit >= 0x20 && unit <= 0x7E;
}

inline void appendUnit(std::string &out, unsigned unit)
{
    static const char kHex[] = "0123456789abcdef";
    if (unit == '"' || unit == '\\') {
        out += '\\';
        out += char(unit);
    } else if (printableAscii(unit)) {
        out += char(unit);
    } else {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            out += kHex[(unit >> shift) & 0xF];
    }
}

// A JSON string of UTF-16 units, each unit on its own (a lone surrogate
// survives).
inline void appendText16(std::string &out, const char16_t *units, std::size_t count)
{
    out += '"';
    for (std::size_t i = 0; i < count; ++i)
        appendUnit(out, units[i]);
    out += '"';
}

inline void appendText16(std::string &out, const std::u16string &text)
{
    appendText16(out, text.data(), text.size());
}

// A JSON string of 8-bit bytes, each byte the character of its value.
inline void appendText8(std::string &out, const unsigned char *bytes, std::size_t count)
{
    out += '"';
    for (std::size_t i = 0; i < count; ++i)
        appendUnit(out, bytes[i]);
    out += '"';
}

inline void appendText8(std::string &out, const std::string &bytes)
{
    appendText8(out, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
}

// Lower-case hex, trailing zero bytes left off.
inline void appendHexDigits(std::string &out, const unsigned char *bytes, std::size_t count)
{
    static const char kHex[] = "0123456789abcdef";
    while (count > 0 && bytes[count - 1] == 0)
        --count;
    for (std::size_t i = 0; i < count; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0xF];
    }
}

// The same as a JSON string.
inline void appendHex(std::string &out, const unsigned char *bytes, std::size_t count)
{
    out += '"';
    appendHexDigits(out, bytes, count);
    out += '"';
}

// UTF-16 units as UTF-8 for display and traces; a lone surrogate becomes
// U+FFFD.
inline std::string utf8(const std::u16string &text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00
            && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// The value of one hex digit, or -1.
constexpr int hexDigit(char c)
{
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

// Decodes hex into `out` (at most `capacity` bytes, the rest left zero):
// false for an odd length, a bad digit or more bytes than fit.
inline bool decodeHex(const std::string &hex, unsigned char *out, std::size_t capacity)
{
    if (hex.size() % 2 != 0 || hex.size() / 2 > capacity)
        return false;
    std::memset(out, 0, capacity);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hexDigit(hex[i]);
        const int lo = hexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out[i / 2] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

}  // namespace recording
