/*
 * Rewrites outside text so that hidden and malformed characters show up as backslash escapes. Both
 * forms of terminalText walk the input one character at a time, ask hiddenCharacter about it, and
 * then either copy its units unchanged or hand the value to appendEscape. A backslash already in
 * the input is copied as it is, so the result can't be converted back without doubt. Nothing is
 * kept between calls.
 */
#include "terminal_text.h"

namespace dc {

namespace {

struct range
{
    char32_t first, last;
};

// Unicode's format characters (category Cf, Unicode 15), with the line and
// paragraph separators between them.
constexpr range kHidden[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
    {0x2060, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

// The character of the well-formed UTF-8 sequence at `at` and its length;
// length 0 when the byte there begins none (a stray continuation byte, a
// sequence cut short, an overlong form, a surrogate, past U+10FFFF).
std::size_t decodeUtf8(std::string_view text, std::size_t at, char32_t &c)
{
    // Read as unsigned, because a plain char may be signed and bytes from 0x80 up would then be
    // negative.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b = byte(at);
    if (b < 0x80) {
        c = b;
        return 1;
    }
    std::size_t n = 0;
    char32_t min = 0;
    // 0xC0 and 0xC1 are left out since they could only begin overlong forms. min is the smallest
    // value that needs n bytes.
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2, min = 0x80, c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3, min = 0x800, c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4, min = 0x10000, c = b & 0x07;
    } else {
        return 0;
    }
    if (text.size() - at < n)
        return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 80 AE goes 0x2, 0x80, 0x202E.
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    // E0 80 80 decodes to 0, below min 0x800, and is refused. c then holds a leftover value, so
    // callers must test the length first.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return n;
}

}  // namespace

bool hiddenCharacter(char32_t c)
{
    if (c < 0x20 || (c >= 0x7F && c < 0xA0))
        return true;
    for (const range &r : kHidden)
        if (c >= r.first && c <= r.last)
            return true;
    return false;
}

void appendEscape(std::string &out, char32_t c)
{
    static const char kHex[] = "0123456789abcdef";
    int digits = 8;
    if (c < 0x100) {
        out += "\\x";
        digits = 2;
    } else if (c < 0x10000) {
        out += "\\u";
        digits = 4;
    } else {
        out += "\\U";
    }
    // Highest digit first: four digits use the shifts 12, 8, 4 and 0.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += kHex[(c >> shift) & 0xF];
}

std::string terminalText(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        char32_t c = 0;
        const std::size_t n = decodeUtf8(utf8, at, c);
        if (n == 0) {
            // Only one byte is consumed, so decoding resumes at the next: E2 41 becomes \xe2
            // followed by A.
            appendEscape(out, static_cast<unsigned char>(utf8[at]));
            ++at;
            continue;
        }
        if (hiddenCharacter(c))
            appendEscape(out, c);
        else
            out.append(utf8.substr(at, n));
        at += n;
    }
    return out;
}

std::u16string terminalText(std::u16string_view utf16)
{
    std::u16string out;
    out.reserve(utf16.size());
    const auto escaped = [&out](char32_t c) {
        std::string e;
        appendEscape(e, c);
        out.append(e.begin(), e.end());
    };
    for (std::size_t at = 0; at < utf16.size(); ++at) {
        const char16_t u = utf16[at];
        char32_t c = u;
        std::size_t n = 1;
        if (u >= 0xD800 && u <= 0xDBFF && at + 1 < utf16.size() && utf16[at + 1] >= 0xDC00
            && utf16[at + 1] <= 0xDFFF) {
            // For example D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(utf16[at + 1]) - 0xDC00);
            n = 2;
        }
        if (hiddenCharacter(c) || (n == 1 && u >= 0xD800 && u <= 0xDFFF))
            escaped(c);
        else
            out.append(utf16.substr(at, n));
        // The loop's own ++at counts the first unit.
        at += n - 1;
    }
    return out;
}

}  // namespace dc
