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

// One export's members: the names in `args` in the order the writer puts
// them, and the member of `out` in its `ret` (nullptr: it fills no record).
struct export_shape
{
    const char *name;
    const char *args[6];
    const char *out;
};

// In the order of DC_EXPORT_NAMES.
// clang-format off
inline constexpr export_shape kExportShapes[] = {
    {"dcDeviceExist",     {"device"}, nullptr},
    {"dcDevices",         {"filter", "size"}, "list"},
    {"dcOnDeviceEvent",   {"callback"}, nullptr},
    {"dconDeviceData",    {}, nullptr},
    {"dcAsk",             {"device", "second", "code", "size"}, "reply"},
    {"dcReset",           {"device", "second", "code", "command", "length"}, nullptr},
    {"dcNotify",          {"device", "second", "code", "command", "length"}, nullptr},
    {"dcRead",            {"device", "second", "code", "a", "b"}, "block"},
    {"dcWrite",           {"device", "second", "code", "a", "b", "block"}, nullptr},
    {"dcReadProp",        {"device", "second", "code", "a", "b"}, "block"},
    {"dcWriteProp",       {"device", "second", "code", "a", "b", "block"}, nullptr},
    {"dcScriptOut",       {}, nullptr},
    {"dcIDWrite",         {"device", "second", "code", "part", "length", "data"}, nullptr},
    {"dcRebootRom",       {}, nullptr},
    {"dcFinishUpdateRom", {"device", "second", "code"}, nullptr},
    {"dcCheckRom",        {"device", "second", "code", "size", "check"}, nullptr},
    {"dcBornRom",         {"device", "second", "code", "length", "offset", "block"}, nullptr},
    {"dcEraseRom",        {"device", "second", "code"}, nullptr},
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
inline const export_shape *exportShape(const char *name)
{
    for (const export_shape &s : kExportShapes)
        if (std::strcmp(s.name, name) == 0)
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

// A JSON string of lower-case hex, trailing zero bytes left off.
inline void appendHex(std::string &out, const unsigned char *bytes, std::size_t count)
{
    static const char kHex[] = "0123456789abcdef";
    while (count > 0 && bytes[count - 1] == 0)
        --count;
    out += '"';
    for (std::size_t i = 0; i < count; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0xF];
    }
    out += '"';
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
