/*
 * Turns members of a parsed JSON line into checked C++ values. The member readers look a value up
 * through need() or member(), test its kind, then its form and range, and call refuse() at the
 * first breach, so a caller gets either a value within bounds or a thrown line_error. The text
 * readers share text_of() for kind and length and add their own rule on top. No state is kept
 * between calls.
 */
#include "recording_fields.h"

#include <cstdint>

namespace recording {

namespace {

int lowerHexDigit(char16_t c)
{
    // The unit stays a char16_t, so one above 0xFF is not cut down to something that looks like a
    // digit. Upper-case A to F gives -1 as well.
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

[[noreturn]] void refuse(const std::string &why)
{
    throw line_error{why};
}

const jvalue &need(const jvalue &o, const char *name)
{
    const jvalue *v = o.member(name);
    if (!v)
        refuse(std::string("no \"") + name + "\"");
    return *v;
}

int64_t integer(const jvalue &v, const char *name, int64_t lo, int64_t hi)
{
    if (v.k != jvalue::kind::number)
        refuse(std::string("\"") + name + "\" is not a number");
    const std::string &s = v.num;
    std::size_t i = 0;
    const bool negative = !s.empty() && s[0] == '-';
    if (negative)
        ++i;
    if (s.find_first_of(".eE") != std::string::npos)
        refuse(std::string("\"") + name + "\" is not a whole number");
    // 19 digits hold every int64 value's magnitude but its least.
    if (s.size() - i > 18)
        refuse(std::string("\"") + name + "\" out of range");
    // At most 18 digits get here, so the magnitude stays below 10^18 and neither the sum nor its
    // negation can overflow. The JSON parser lets only digits follow the sign: "-42" gives 4, then
    // 42, then -42.
    int64_t magnitude = 0;
    for (; i < s.size(); ++i)
        magnitude = magnitude * 10 + (s[i] - '0');
    const int64_t n = negative ? -magnitude : magnitude;
    if (n < lo || n > hi)
        refuse(std::string("\"") + name + "\" out of range (" + std::to_string(lo) + " to "
               + std::to_string(hi) + ")");
    return n;
}

int64_t member_int(const jvalue &o, const char *name, int64_t lo, int64_t hi)
{
    return integer(need(o, name), name, lo, hi);
}

bool member_bool(const jvalue &o, const char *name)
{
    const jvalue &v = need(o, name);
    if (v.k != jvalue::kind::boolean)
        refuse(std::string("\"") + name + "\" is not true or false");
    return v.b;
}

const std::u16string &text_of(const jvalue &v, const char *name, std::size_t max_units)
{
    // The limit counts UTF-16 units, so a character above U+FFFF takes two. The reference returned
    // points into `v` and lives no longer than it does.
    if (v.k != jvalue::kind::string)
        refuse(std::string("\"") + name + "\" is not a text");
    if (v.str.size() > max_units)
        refuse(std::string("\"") + name + "\" longer than its field (" + std::to_string(max_units) + ")");
    return v.str;
}

std::string ascii_member(const jvalue &o, const char *name, bool required)
{
    const jvalue *v = o.member(name);
    // An optional member that is absent reads the same as an empty one. One that is present is
    // checked in full, required or not.
    if (!v) {
        if (required)
            refuse(std::string("no \"") + name + "\"");
        return std::string();
    }
    const std::u16string &t = text_of(*v, name, 256);
    std::string out;
    for (char16_t c : t) {
        if (c < 0x20 || c > 0x7E)
            refuse(std::string("\"") + name + "\" is not plain ASCII");
        out.push_back(char(c));
    }
    return out;
}

// `ms`: not negative, at most three decimals; kept in microseconds.
int64_t milliseconds(const jvalue &o)
{
    const jvalue &v = need(o, "ms");
    if (v.k != jvalue::kind::number || v.num.empty() || v.num[0] == '-'
        || v.num.find_first_of("eE") != std::string::npos)
        refuse("\"ms\" is not a time in milliseconds");
    const std::size_t dot = v.num.find('.');
    const std::string whole = v.num.substr(0, dot);
    const std::string frac = dot == std::string::npos ? std::string() : v.num.substr(dot + 1);
    if (whole.size() > 12 || frac.size() > 3)
        refuse("\"ms\" out of range (at most 12 digits and 3 decimals)");
    // "12.5" gives 12, then 12000; the first decimal counts hundreds of microseconds, so the 5
    // adds 500 and the result is 12500. Twelve whole digits keep the sum below 10^15, well inside
    // int64_t.
    int64_t us = 0;
    for (char c : whole)
        us = us * 10 + (c - '0');
    us *= 1000;
    int64_t scale = 100;
    for (char c : frac) {
        us += (c - '0') * scale;
        scale /= 10;
    }
    return us;
}

// Lower-case hex of at most max_bytes bytes; trailing zero bytes dropped.
std::vector<unsigned char> hex_of(const jvalue &v, const char *name, std::size_t max_bytes)
{
    const std::u16string &t = text_of(v, name, 2 * max_bytes);
    if (t.size() % 2)
        refuse(std::string("\"") + name + "\" is not lower-case hex");
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i < t.size(); i += 2) {
        const int hi = lowerHexDigit(t[i]), lo = lowerHexDigit(t[i + 1]);
        if (hi < 0 || lo < 0)
            refuse(std::string("\"") + name + "\" is not lower-case hex");
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    // "0a00" becomes the single byte 0x0A and "0000" becomes an empty vector, so the result does
    // not tell how many digits were written.
    while (!out.empty() && out.back() == 0)
        out.pop_back();
    return out;
}

// A text that the library sees up to its terminator: no zero unit inside.
std::u16string device_text(const jvalue &v, const char *name, std::size_t max_units)
{
    const std::u16string &t = text_of(v, name, max_units);
    if (t.find(char16_t(0)) != std::u16string::npos)
        refuse(std::string("\"") + name + "\" holds a zero unit");
    return t;
}

// A text that is exactly the ASCII `ascii`.
bool sameAscii(const std::u16string &text, const char *ascii)
{
    std::size_t i = 0;
    for (; ascii[i]; ++i)
        if (i >= text.size() || text[i] != char16_t(static_cast<unsigned char>(ascii[i])))
            return false;
    // The loop has matched all of `ascii` here; a longer text still has units left and so differs.
    return i == text.size();
}

}  // namespace recording
