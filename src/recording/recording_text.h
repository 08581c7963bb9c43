#pragma once
// What the writer and the reader of a recording share (docs/recording.md):
// the format's name and version, the line kinds, and the text encodings: device texts as their UTF-16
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

// The longest device text argument and load error a recording holds, in
// units: the writer cuts longer ones, so that the reader, which refuses
// them, reads whatever the writer wrote. The simulated library reads a
// device text argument up to the same length.
constexpr std::size_t kMaxTextUnits = 4096;
constexpr std::size_t kMaxErrorUnits = 4096;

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

// Milliseconds with three decimals, built from integers: the process's
// locale may well use a decimal comma. A negative time is written as 0.
inline void appendMilliseconds(std::string &out, int64_t us)
{
    if (us < 0)
        us = 0;
    std::string frac = std::to_string(us % 1000);
    frac.insert(0, 3 - frac.size(), '0');
    out += std::to_string(us / 1000);
    out += '.';
    out += frac;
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
