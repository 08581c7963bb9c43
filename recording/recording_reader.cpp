/*
 * Turns a recording, one JSON object per line, into checked lines, compares and describes calls,
 * and writes a line back as text. Both forms of parse_recording put a line_source over their input
 * and hand it to parse_lines, which parses a line into a jvalue tree and takes the fields out with
 * helpers that throw line_error at the first bad one. Order matters: the header comes first, line
 * numbers run without a gap, and a ret follows its call, since the call's export decides how the
 * ret's record is read. Calls and rets are linked by their places in the list of lines.
 */
#include "recording_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "library_call.h"

namespace dcrec {

const line_detail line::kNoDetail;

namespace {

using ::recording::arg_shape;
using ::recording::arg_type;
using ::recording::export_shape;
using ::recording::exportShape;
using ::recording::out_type;

// ---------------------------------------------------------------- JSON

// A parsed JSON value. Numbers keep their text, so that an integer is read
// exactly and a number's form can be checked; strings are UTF-16 code units,
// a lone surrogate written as \uXXXX included.
struct jvalue
{
    // The kind decides which field below holds the value: b, num, str, items or members. The
    // others keep their defaults, so check k before reading one.
    enum class kind { null, boolean, number, string, array, object };
    kind k = kind::null;
    bool b = false;
    std::string num;
    std::u16string str;
    std::vector<jvalue> items;
    std::vector<std::pair<std::string, jvalue>> members;

    // A linear search for the first match; the parser refuses a name given twice, so there is no
    // second one. An absent member gives a null pointer, while a JSON null gives a jvalue of kind
    // null, and callers have to tell the two apart.
    const jvalue *member(const char *name) const
    {
        for (const auto &m : members)
            if (m.first == name)
                return &m.second;
        return nullptr;
    }
};

// A strict parser over [p, end): RFC 8259 JSON, UTF-8 checked, no duplicate
// member names, nesting at most kMaxDepth deep. It never reads at or past
// `end`.
class json_parser
{
public:
    json_parser(const char *begin, const char *end) : p(begin), end(end) {}

    // Reads exactly one value with space around it, so "{} {}" is refused. A carriage return
    // before the line end passes as space, which makes lines ending in CR LF readable too. After a
    // failure "out" may be half filled.
    bool document(jvalue &out)
    {
        skip_space();
        if (!value(out, 0))
            return false;
        skip_space();
        if (p != end)
            return fail("text after the object");
        return true;
    }
    std::string error;

private:
    const char *p;
    const char *end;

    // Keeps the first reason given, the one nearest to the bad character, and returns false so
    // that a caller can fail in one statement.
    bool fail(const char *why)
    {
        if (error.empty())
            error = why;
        return false;
    }
    void skip_space()
    {
        while (p != end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
            ++p;
    }
    // The length is compared first, so a line cut inside a word, such as "tru", is refused without
    // reading past the end. What follows the word is left to the caller: in "trues" it meets the
    // "s" where it expects a comma, a closing bracket or the end.
    bool literal(const char *word)
    {
        const std::size_t n = std::strlen(word);
        if (std::size_t(end - p) < n || std::memcmp(p, word, n) != 0)
            return fail("not JSON");
        p += n;
        return true;
    }

    // Chooses the reader by the first character. The depth counts the containers already open:
    // document() starts with 0, and object() and array() pass their own depth on to what they
    // hold, so "[[1]]" reaches depth 2. Their check against kMaxDepth bounds the recursion, and
    // with it the stack that a line can use.
    bool value(jvalue &out, int depth)
    {
        if (p == end)
            return fail("the line ends inside a value");
        switch (*p) {
        case '{':
            return object(out, depth + 1);
        case '[':
            return array(out, depth + 1);
        case '"':
            out.k = jvalue::kind::string;
            return string(out.str);
        case 't':
            out.k = jvalue::kind::boolean;
            out.b = true;
            return literal("true");
        case 'f':
            out.k = jvalue::kind::boolean;
            out.b = false;
            return literal("false");
        case 'n':
            out.k = jvalue::kind::null;
            return literal("null");
        default:
            out.k = jvalue::kind::number;
            // Whatever starts no other value is tried as a number, so a stray letter ends as "not
            // JSON" there.
            return number(out.num);
        }
    }

    bool object(jvalue &out, int depth)
    {
        if (depth > kMaxDepth)
            return fail("nested too deep");
        out.k = jvalue::kind::object;
        ++p;  // '{'
        skip_space();
        if (p != end && *p == '}') {
            ++p;
            return true;
        }
        for (;;) {
            skip_space();
            if (p == end || *p != '"')
                return fail("a member name expected");
            std::u16string name16;
            if (!string(name16))
                return false;
            const std::string name = utf8(name16);
            for (const auto &m : out.members)
                if (m.first == name)
                    return fail("a member given twice");
            skip_space();
            if (p == end || *p != ':')
                return fail("':' expected");
            ++p;
            skip_space();
            jvalue v;
            if (!value(v, depth))
                return false;
            out.members.emplace_back(name, std::move(v));
            skip_space();
            if (p == end)
                return fail("the line ends inside an object");
            if (*p == '}') {
                ++p;
                return true;
            }
            if (*p != ',')
                return fail("',' or '}' expected");
            // The loop now asks for a quote again, which refuses a comma with no member after it,
            // as in {"a":1,}.
            ++p;
        }
    }

    bool array(jvalue &out, int depth)
    {
        if (depth > kMaxDepth)
            return fail("nested too deep");
        out.k = jvalue::kind::array;
        ++p;  // '['
        skip_space();
        if (p != end && *p == ']') {
            ++p;
            return true;
        }
        for (;;) {
            skip_space();
            jvalue v;
            if (!value(v, depth))
                return false;
            out.items.push_back(std::move(v));
            skip_space();
            if (p == end)
                return fail("the line ends inside an array");
            if (*p == ']') {
                ++p;
                return true;
            }
            if (*p != ',')
                return fail("',' or ']' expected");
            // A value has to follow the comma: in "[1,]" the closing bracket is tried as a number
            // and refused.
            ++p;
        }
    }

    bool number(std::string &out)
    {
        // Checks the form and keeps the text; integer() and milliseconds() do the converting, each
        // with its own limits.
        const char *start = p;
        auto digit = [this] { return p != end && *p >= '0' && *p <= '9'; };
        if (p != end && *p == '-')
            ++p;
        if (!digit())
            return fail("not JSON");
        // A leading zero stands alone. "012" stops after the 0, and the caller refuses the 1,
        // since it is neither a comma, a closing bracket nor the end.
        if (*p == '0') {
            ++p;
        } else {
            while (digit())
                ++p;
        }
        if (p != end && *p == '.') {
            ++p;
            if (!digit())
                return fail("a bad number");
            while (digit())
                ++p;
        }
        if (p != end && (*p == 'e' || *p == 'E')) {
            ++p;
            if (p != end && (*p == '+' || *p == '-'))
                ++p;
            if (!digit())
                return fail("a bad number");
            while (digit())
                ++p;
        }
        // The limit covers the whole text with its sign, point and exponent: 64 characters pass,
        // 65 do not.
        if (p - start > 64)
            return fail("a number too long");
        out.assign(start, p);
        return true;
    }

    bool hex4(uint32_t &out)
    {
        // Four characters have to be left before the first is read. Each digit then shifts in four
        // bits: "20aC" gives 0x2, 0x20, 0x20a and 0x20ac. Both letter cases are taken here, unlike
        // in hex_digit.
        if (end - p < 4)
            return fail("a bad \\u escape");
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *p++;
            out <<= 4;
            if (c >= '0' && c <= '9')
                out |= uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                out |= uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                out |= uint32_t(c - 'A' + 10);
            else
                return fail("a bad \\u escape");
        }
        return true;
    }

    // One UTF-8 character at p: shortest form, no surrogates, at most U+10FFFF.
    bool utf8_char(uint32_t &c)
    {
        // The caller has checked that p is not at the end. The lead byte gives the length, the
        // first bits of the value and the least value that needs this length. For E2 82 AC the
        // length is 3 and c goes from 0x2 to 0x82 to 0x20AC, which is above the least value 0x800.
        const unsigned char b = static_cast<unsigned char>(*p);
        std::size_t len;
        uint32_t min;
        if (b < 0x80) {
            c = b;
            ++p;
            return true;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2, min = 0x80, c = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3, min = 0x800, c = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4, min = 0x10000, c = b & 0x07;
        } else {
            return fail("not UTF-8");
        }
        // Has to come before p[k] is read: a character cut by the end of the line is refused here.
        if (std::size_t(end - p) < len)
            return fail("not UTF-8");
        for (std::size_t k = 1; k < len; ++k) {
            const unsigned char t = static_cast<unsigned char>(p[k]);
            if ((t & 0xC0) != 0x80)
                return fail("not UTF-8");
            c = (c << 6) | (t & 0x3F);
        }
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return fail("not UTF-8");
        p += len;
        return true;
    }

    bool string(std::u16string &out)
    {
        // The caller has seen the opening quote. Units are appended to "out", so it has to be
        // empty at the start.
        ++p;  // '"'
        for (;;) {
            if (p == end)
                return fail("the line ends inside a string");
            const char c = *p;
            if (c == '"') {
                ++p;
                return true;
            }
            // Without the cast, the bytes of a multi-byte character would be negative where char
            // is signed, and would be taken for control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                return fail("a control character in a string");
            if (c != '\\') {
                uint32_t u;
                if (!utf8_char(u))
                    return false;
                // Above U+FFFF a character becomes two units. For U+1F600 the rest after the
                // subtraction is 0xF600; its upper bits 0x3D give 0xD83D and its lower ten bits
                // 0x200 give 0xDE00.
                if (u >= 0x10000) {
                    u -= 0x10000;
                    out.push_back(char16_t(0xD800 + (u >> 10)));
                    out.push_back(char16_t(0xDC00 + (u & 0x3FF)));
                } else {
                    out.push_back(char16_t(u));
                }
                continue;
            }
            ++p;
            if (p == end)
                return fail("the line ends inside a string");
            const char e = *p++;
            switch (e) {
            case '"':
                out.push_back(u'"');
                break;
            case '\\':
                out.push_back(u'\\');
                break;
            case '/':
                out.push_back(u'/');
                break;
            case 'b':
                out.push_back(u'\b');
                break;
            case 'f':
                out.push_back(u'\f');
                break;
            case 'n':
                out.push_back(u'\n');
                break;
            case 'r':
                out.push_back(u'\r');
                break;
            case 't':
                out.push_back(u'\t');
                break;
            case 'u': {
                // A code unit as it is: a lone surrogate stays one.
                uint32_t u;
                if (!hex4(u))
                    return false;
                // A pair written as two escapes needs no joining: its units end up side by side,
                // the same as for the character written in UTF-8.
                out.push_back(char16_t(u));
                break;
            }
            default:
                return fail("a bad escape in a string");
            }
        }
    }
};

// ---------------------------------------------------------------- fields

// Why a line is refused; thrown inside one line's reading, caught per line.
struct line_error
{
    std::string why;
};

// Lets the field readers below return plain values. It belongs under the try block of parse_lines,
// which puts the line number in front of the reason, so "why" need not name the line.
[[noreturn]] void refuse(const std::string &why)
{
    throw line_error{why};
}

// The reference points into "o", as that of text_of points into its value: it holds while the
// parsed line lives, so copy what has to stay.
const jvalue &need(const jvalue &o, const char *name)
{
    const jvalue *v = o.member(name);
    if (!v)
        refuse(std::string("no \"") + name + "\"");
    return *v;
}

// Both limits are allowed values themselves. The name serves the messages alone; the value has
// already been looked up.
int64_t integer(const jvalue &v, const char *name, int64_t lo, int64_t hi)
{
    if (v.k != jvalue::kind::number)
        refuse(std::string("\"") + name + "\" is not a number");
    const std::string &s = v.num;
    std::size_t i = 0;
    const bool negative = !s.empty() && s[0] == '-';
    if (negative)
        ++i;
    // A whole number written with a point or an exponent, such as 1.0 or 1e3, is refused too, so
    // that the digits can be read directly.
    if (s.find_first_of(".eE") != std::string::npos)
        refuse(std::string("\"") + name + "\" is not a whole number");
    // 19 digits hold every int64 value's magnitude but its least.
    if (s.size() - i > 18)
        refuse(std::string("\"") + name + "\" out of range");
    // At most 18 digits are left, so the magnitude is at most 999999999999999999, below the int64
    // limit of about 9.22e18. Neither the products nor the change of sign can overflow.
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
    if (v.k != jvalue::kind::string)
        refuse(std::string("\"") + name + "\" is not a text");
    // The limit counts UTF-16 units, so a character above U+FFFF takes two of them.
    if (v.str.size() > max_units)
        refuse(std::string("\"") + name + "\" longer than its field (" + std::to_string(max_units) + ")");
    return v.str;
}

// An optional member that is absent gives the same empty text as one given as "". One that is
// present has to be valid ASCII even when it is optional.
std::string ascii_member(const jvalue &o, const char *name, bool required)
{
    const jvalue *v = o.member(name);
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
    // Without a point "dot" is npos, and substr takes the whole text.
    const std::string whole = v.num.substr(0, dot);
    const std::string frac = dot == std::string::npos ? std::string() : v.num.substr(dot + 1);
    if (whole.size() > 12 || frac.size() > 3)
        refuse("\"ms\" out of range (at most 12 digits and 3 decimals)");
    // Works on the digits and not through a double, so nothing is rounded and ms_text can give the
    // time back. "12.5" becomes 12, then 12000, then 5 * 100 more, so 12500. Twelve digits at most
    // keep the result below 10^15.
    int64_t us = 0;
    for (char c : whole)
        us = us * 10 + (c - '0');
    us *= 1000;
    // The first decimal is worth 100 microseconds, the second 10 and the third 1, so decimals left
    // out count as zero without any padding.
    int64_t scale = 100;
    for (char c : frac) {
        us += (c - '0') * scale;
        scale /= 10;
    }
    return us;
}

int hex_digit(char16_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    // Upper-case digits end here as well, so a byte has one accepted spelling.
    return -1;
}

// Lower-case hex of at most max_bytes bytes; trailing zero bytes dropped.
std::vector<unsigned char> hex_of(const jvalue &v, const char *name, std::size_t max_bytes)
{
    const std::u16string &t = text_of(v, name, 2 * max_bytes);
    if (t.size() % 2)
        refuse(std::string("\"") + name + "\" is not lower-case hex");
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i < t.size(); i += 2) {
        const int hi = hex_digit(t[i]), lo = hex_digit(t[i + 1]);
        if (hi < 0 || lo < 0)
            refuse(std::string("\"") + name + "\" is not lower-case hex");
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    // "0a0000" becomes the single byte 0a, and all zeros become an empty vector, so two records
    // that differ in the zeros written at their end compare equal. The written length is lost by
    // this; an area keeps it in its own field.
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
    // Here i is the length of "ascii", so a text that goes on after the same beginning is refused.
    return i == text.size();
}

// ---------------------------------------------------------------- exports

constexpr int64_t kI32Min = INT32_MIN, kI32Max = INT32_MAX;
using ::recording::kMaxErrorUnits;
using ::recording::kMaxTextUnits;

area area_of(const jvalue &v, const char *name, int64_t min_length, int64_t max_length)
{
    if (v.k != jvalue::kind::object)
        refuse(std::string("\"") + name + "\" is not a block");
    area a;
    // The length is read first because it bounds the hex: with a length of 40, at most 80 digits
    // pass. min_length must not be negative, as the length is cast to size_t below.
    a.length = member_int(v, "length", min_length, max_length);
    a.crc32 = uint32_t(member_int(v, "crc32", 0, UINT32_MAX));
    // The bytes are optional, and has_bytes tells bytes left out from bytes that are all zero, for
    // which hex_of gives an empty vector too. The crc32 is kept as given and not compared with
    // them.
    if (const jvalue *h = v.member("hex")) {
        a.has_bytes = true;
        a.bytes = hex_of(*h, "hex", std::size_t(a.length));
    }
    return a;
}

// Checks one argument against the shape of its parameter. A null for a type that takes none runs
// on into the switch and is refused there as a value of the wrong kind.
arg arg_of(const jvalue &v, const arg_shape &shape)
{
    arg a;
    // A null pointer: a text, dcOnDeviceEvent's callback variable, a written area.
    if (v.k == jvalue::kind::null
        && (shape.type == arg_type::text || shape.type == arg_type::boolean
            || shape.type == arg_type::area_born || shape.type == arg_type::area_write
            || shape.type == arg_type::area_id))
        return a;
    switch (shape.type) {
    case arg_type::text:
        a.k = arg::kind::text;
        a.text = device_text(v, shape.name, kMaxTextUnits);
        break;
    case arg_type::i32:
        a.k = arg::kind::number;
        a.number = integer(v, shape.name, kI32Min, kI32Max);
        break;
    case arg_type::u16:
        a.k = arg::kind::number;
        a.number = integer(v, shape.name, 0, 65535);
        break;
    case arg_type::u32:
        a.k = arg::kind::number;
        a.number = integer(v, shape.name, 0, UINT32_MAX);
        break;
    case arg_type::boolean:
        if (v.k != jvalue::kind::boolean)
            refuse(std::string("\"") + shape.name + "\" is not true or false");
        a.k = arg::kind::flag;
        a.flag = v.b;
        break;
    case arg_type::filter:
        if (v.k != jvalue::kind::array)
            refuse("\"filter\" is not a list of pairs");
        if (v.items.size() > 20)
            refuse("\"filter\" longer than its field (20 pairs)");
        a.k = arg::kind::filter;
        for (const jvalue &pair : v.items) {
            if (pair.k != jvalue::kind::array || pair.items.size() != 2)
                refuse("\"filter\" is not a list of pairs");
            a.filter.emplace_back(uint16_t(integer(pair.items[0], "filter", 0, 65535)),
                                  uint16_t(integer(pair.items[1], "filter", 0, 65535)));
        }
        // [[1,2],[0,0]] becomes the one pair 1, 2, so a filter compares equal however many zero
        // pairs were written at its end. A zero pair between others stays.
        while (!a.filter.empty() && a.filter.back().first == 0 && a.filter.back().second == 0)
            a.filter.pop_back();
        break;
    case arg_type::area_born:
        a.k = arg::kind::area;
        a.block = area_of(v, shape.name, 0, 2000);
        break;
    case arg_type::area_write:
        // The whole block, or nothing behind a null pointer.
        a.k = arg::kind::area;
        a.block = area_of(v, shape.name, 0, 2000);
        if (a.block.length != 0 && a.block.length != 2000)
            refuse(std::string("\"") + shape.name + "\" is neither the whole block (2000) nor none (0)");
        break;
    case arg_type::area_id:
        a.k = arg::kind::area;
        a.block = area_of(v, shape.name, 0, 40);
        break;
    }
    return a;
}

device_list_out list_of(const jvalue &v)
{
    if (v.k != jvalue::kind::object)
        refuse("\"list\" is not a device list");
    device_list_out out;
    // The count and the number of entries are not compared with each other: a count of 30 with 20
    // entries is accepted. Go by entries.size() to walk the entries.
    out.count = int(member_int(v, "count", 0, 65535));
    const jvalue &entries = need(v, "entries");
    if (entries.k != jvalue::kind::array)
        refuse("\"entries\" is not a list");
    if (entries.items.size() > 20)
        refuse("\"entries\" longer than its record (20 entries)");
    for (const jvalue &e : entries.items) {
        if (e.k != jvalue::kind::object)
            refuse("an entry is not an object");
        list_entry entry;
        const std::u16string id = device_text(need(e, "id_text"), "id_text", 1045);
        for (char16_t c : id) {
            if (c > 0xFF)
                refuse("\"id_text\" holds a character above U+00FF (it is an 8-bit field)");
            entry.id_text.push_back(char(static_cast<unsigned char>(c)));
        }
        entry.aux = device_text(need(e, "aux"), "aux", 255);
        entry.path = device_text(need(e, "path"), "path", 255);
        if (const jvalue *r = e.member("reserved"))
            entry.reserved = hex_of(*r, "reserved", 40);
        out.entries.push_back(std::move(entry));
    }
    return out;
}

// A ret's `convention`: a name library_call gives.
bool known_convention(const std::string &name)
{
    using library_call::convention;
    // The spellings come from library_call, so a name changed there is accepted here without a
    // second list to keep in step.
    for (const convention c : {convention::Single, convention::CallerPops, convention::CalleePops})
        if (name == library_call::conventionName(c))
            return true;
    return false;
}

// Reads the fields common to these lines, then those of the kind named by "e". The index counts
// from 0 with the header as 0, so the first line read here has to carry number 2. Members that are
// not asked for are ignored.
void read_line(const jvalue &o, std::size_t index, line &l)
{
    l.number = int(index + 1);
    // Compared before the other fields, so that a lost line is reported as such and not as some
    // later mismatch, for example a ret whose call is gone.
    const int64_t n = member_int(o, "n", 1, INT64_MAX / 2);
    if (n != l.number)
        refuse("\"n\" is " + std::to_string(n) + " where " + std::to_string(l.number)
               + " was due: the lines between are missing");
    const std::string e = ascii_member(o, "e", true);
    l.ms_us = milliseconds(o);
    l.thread = member_int(o, "thread", 1, INT32_MAX);
    if (e == ::recording::kLineLoad) {
        l.kind = line_kind::load;
        l.ok = member_bool(o, "ok");
        if (l.ok) {
            const jvalue &list = need(o, "exports");
            if (list.k != jvalue::kind::array || list.items.size() > 64)
                refuse("\"exports\" is not a list of names");
            for (const jvalue &name : list.items) {
                const std::u16string &t = text_of(name, "exports", 64);
                std::string s;
                // A character outside ASCII becomes a question mark here instead of refusing the
                // line, so these names may differ from the text in the file.
                for (char16_t c : t)
                    s.push_back(c < 0x80 ? char(c) : '?');
                l.detail().exports.push_back(s);
            }
        } else {
            l.detail().error = text_of(need(o, "error"), "error", kMaxErrorUnits);
        }
    } else if (e == ::recording::kLineCall) {
        l.kind = line_kind::call;
        l.id = member_int(o, "id", 1, INT64_MAX / 2);
        l.call.export_name = ascii_member(o, "export", true);
        // The shape gives the names, types and order of the arguments; its list ends at the first
        // one without a name.
        const export_shape *shape = exportShape(l.call.export_name);
        if (!shape)
            refuse("\"" + l.call.export_name + "\" is not an export of the device library");
        const jvalue *args = o.member("args");
        // An export without parameters may leave "args" out. For the others this check makes sure
        // that the pointer is not null when the loop below uses it.
        if (shape->args[0].name && !args)
            refuse("no \"args\"");
        if (args && args->k != jvalue::kind::object)
            refuse("\"args\" is not an object");
        for (const arg_shape &a : shape->args) {
            if (!a.name)
                break;
            // Kept in the order of the export's parameters, whatever the order in the file:
            // same_call compares by position and relies on it.
            l.call.args.emplace_back(a.name, arg_of(need(*args, a.name), a));
        }
    } else if (e == ::recording::kLineRet) {
        l.kind = line_kind::ret;
        l.id = member_int(o, "id", 1, INT64_MAX / 2);
        l.result = int32_t(member_int(o, "result", kI32Min, kI32Max));
        if (o.member("convention")) {
            const std::string name = ascii_member(o, "convention", true);
            if (!known_convention(name))
                refuse("\"convention\" is none of x64, cdecl, stdcall");
            l.detail().convention = name;
        }
        // What the ret's call filled is read once the call is known.
    } else if (e == ::recording::kLineEvent) {
        l.kind = line_kind::event;
        l.code = uint16_t(member_int(o, "code", 0, 65535));
        if (o.member("result")) {
            // Keeps an event without an answer apart from one answered with false.
            l.has_result = true;
            l.event_result = member_bool(o, "result");
        }
    } else if (e == ::recording::kLineUnload) {
        l.kind = line_kind::unload;
    } else {
        refuse("\"e\" is \"" + e + "\", not a kind of line");
    }
}

// The record a call filled; null, as absent, when the program handed none.
const jvalue *filled(const jvalue &out, const char *name)
{
    const jvalue *v = out.member(name);
    return v && v->k != jvalue::kind::null ? v : nullptr;
}

// The type comes from the call's export, since a ret carries just the call's id. At most one of
// has_list, has_reply and has_block gets set, and serialise writes at most one record accordingly.
// A missing "out" is accepted.
void read_out(const jvalue &o, out_type type, line &l)
{
    const jvalue *out = o.member("out");
    if (!out || type == out_type::none)
        return;
    if (out->k != jvalue::kind::object)
        refuse("\"out\" is not an object");
    if (type == out_type::list) {
        if (const jvalue *v = filled(*out, "list")) {
            l.has_list = true;
            l.detail().list = list_of(*v);
        }
    } else if (type == out_type::reply) {
        if (const jvalue *v = filled(*out, "reply")) {
            l.has_reply = true;
            l.detail().reply = hex_of(*v, "reply", 73);
        }
    } else if (const jvalue *v = filled(*out, "block")) {
        l.has_block = true;
        l.detail().block = hex_of(*v, "block", 2000);
    }
}

void read_header(const jvalue &o, line &l)
{
    l.kind = line_kind::header;
    l.number = 1;
    line_detail &h = l.detail();
    // parse_lines has already turned away a newer version with a message of its own. Left for this
    // check are a version that is absent, below 1 or not a whole number.
    h.version = int(member_int(o, "version", 1, kFormatVersion));
    if (member_int(o, "n", 1, 1) != 1)
        refuse("\"n\" of the header is not 1");
    h.os = ascii_member(o, "os", true);
    if (h.os != "linux" && h.os != "windows")
        refuse("\"os\" is neither linux nor windows");
    h.bits = int(member_int(o, "bits", 32, 64));
    // The range above lets 33 to 63 through, hence this second test.
    if (h.bits != 32 && h.bits != 64)
        refuse("\"bits\" is neither 32 nor 64");
    h.bytes = member_bool(o, "bytes");
    h.recorder = ascii_member(o, "recorder", false);
    h.library = ascii_member(o, "library", false);
    h.started = ascii_member(o, "started", false);
}

// ---------------------------------------------------------------- writing

void put_unit(std::string &out, unsigned c)
{
    static const char digits[] = "0123456789abcdef";
    if (c == '"' || c == '\\') {
        out.push_back('\\');
        out.push_back(char(c));
    } else if (c >= 0x20 && c < 0x7F) {
        out.push_back(char(c));
    } else {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            out.push_back(digits[(c >> shift) & 0xF]);
    }
}

// Goes unit by unit, so a character above U+FFFF leaves as two escapes and a lone surrogate as
// one. The parser reads both back to the same units.
std::string json_text(const std::u16string &t)
{
    std::string out = "\"";
    for (char16_t c : t)
        put_unit(out, c);
    return out + '"';
}

std::string json_bytes_text(const std::string &t)
{
    std::string out = "\"";
    for (char c : t)
        put_unit(out, static_cast<unsigned char>(c));
    return out + '"';
}

std::string json_ascii(const std::string &t)
{
    return json_bytes_text(t);
}

// The reverse of milliseconds(): 12500 gives "12.500", and 5 gives "0.005", its remainder "5"
// filled up to three digits. It expects a time that is not negative, because a minus sign in the
// remainder would upset the filling.
std::string ms_text(int64_t us)
{
    std::string frac = std::to_string(us % 1000);
    frac.insert(0, 3 - frac.size(), '0');
    return std::to_string(us / 1000) + '.' + frac;
}

std::string area_json(const area &a)
{
    std::string out = "{\"length\":" + std::to_string(a.length) + ",\"crc32\":" + std::to_string(a.crc32);
    // Written even when the bytes are an empty vector, so that an area of zeros does not come back
    // as one without bytes.
    if (a.has_bytes)
        out += ",\"hex\":\"" + hex(a.bytes) + '"';
    return out + '}';
}

std::string arg_json(const arg &a)
{
    switch (a.k) {
    case arg::kind::null:
        return "null";
    case arg::kind::text:
        return json_text(a.text);
    case arg::kind::number:
        return std::to_string(a.number);
    case arg::kind::flag:
        return a.flag ? "true" : "false";
    case arg::kind::filter: {
        std::string out = "[";
        // A comma goes before each pair but the first: the pairs 1, 2 and 3, 4 give [[1,2],[3,4]],
        // and an empty filter gives [].
        for (std::size_t i = 0; i < a.filter.size(); ++i)
            out += (i ? ",[" : "[") + std::to_string(a.filter[i].first) + ','
                   + std::to_string(a.filter[i].second) + ']';
        return out + ']';
    }
    case arg::kind::area:
        return area_json(a.block);
    }
    return "null";
}

// Trace-style text: UTF-8 with space, '%' and control characters as %XX.
std::string shown_text(const std::u16string &t)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // "A B%" becomes "A%20B%25". A space has to be escaped because describe() puts one between
    // arguments. Bytes from 0x80 up pass unchanged, so letters outside ASCII stay readable.
    for (char c : utf8(t)) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == '%' || b == 0x7F) {
            out.push_back('%');
            out.push_back(digits[b >> 4]);
            out.push_back(digits[b & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------- public

const arg *call_args::find(const char *key) const
{
    for (const auto &a : args)
        if (a.first == key)
            return &a.second;
    return nullptr;
}

std::string hex(const std::vector<unsigned char> &bytes)
{
    std::string out;
    ::recording::appendHexDigits(out, bytes.data(), bytes.size());
    return out;
}

// Gives a call as one line to read: the export, then a space and name=value for each argument. The
// parser does not read this form.
std::string describe(const call_args &call)
{
    std::string out = call.export_name;
    for (const auto &a : call.args) {
        out += ' ' + a.first + '=';
        switch (a.second.k) {
        case arg::kind::null:
            out += "<null>";
            break;
        case arg::kind::text:
            out += shown_text(a.second.text);
            break;
        case arg::kind::number:
            out += std::to_string(a.second.number);
            break;
        case arg::kind::flag:
            out += a.second.flag ? "set" : "none";
            break;
        case arg::kind::filter:
            // Pairs 1, 2 and 3, 4 appear as 1:2,3:4; an empty filter leaves nothing after the
            // equals sign.
            for (std::size_t i = 0; i < a.second.filter.size(); ++i)
                out += (i ? "," : "") + std::to_string(a.second.filter[i].first) + ':'
                       + std::to_string(a.second.filter[i].second);
            break;
        case arg::kind::area: {
            // Room for eight hex digits and the terminator. Length 40 with checksum 0xABC appears
            // as 40:00000abc; the bytes are not shown.
            char crc[9];
            std::snprintf(crc, sizeof crc, "%08x", unsigned(a.second.block.crc32));
            out += std::to_string(a.second.block.length) + ':' + crc;
            break;
        }
        }
    }
    return out;
}

// Compares the arguments by position, and their names as well. A null pointer and an empty text
// are different calls, because their kinds differ.
bool same_call(const call_args &recorded, const call_args &actual)
{
    if (recorded.export_name != actual.export_name || recorded.args.size() != actual.args.size())
        return false;
    for (std::size_t i = 0; i < recorded.args.size(); ++i) {
        const arg &r = recorded.args[i].second;
        const arg &a = actual.args[i].second;
        if (recorded.args[i].first != actual.args[i].first || r.k != a.k)
            return false;
        switch (r.k) {
        case arg::kind::null:
            break;
        case arg::kind::text:
            if (r.text != a.text)
                return false;
            break;
        case arg::kind::number:
            if (r.number != a.number)
                return false;
            break;
        case arg::kind::flag:
            if (r.flag != a.flag)
                return false;
            break;
        case arg::kind::filter:
            if (r.filter != a.filter)
                return false;
            break;
        case arg::kind::area:
            if (r.block.length != a.block.length || r.block.crc32 != a.block.crc32)
                return false;
            // Bytes count when both sides have them. Otherwise length and checksum decide alone,
            // so a recording made without bytes can still be matched.
            if (r.block.has_bytes && a.block.has_bytes && r.block.bytes != a.block.bytes)
                return false;
            break;
        }
    }
    return true;
}

namespace {

// The lines of a recording, each whole line once; a rest without a line
// end is torn. From chunks that a reader gives, or from a text in memory,
// read in place.
class line_source
{
public:
    // Keeps the address of the caller's reader, which therefore has to outlive the source.
    explicit line_source(const chunk_reader &read) : read(&read) {}
    // "done" is set from the start, so next() returns before it would use "read", which is null
    // here. The text is not copied and has to outlive the source.
    line_source(const char *text, std::size_t size) : data(text), size(size), total(size), done(true) {}

    enum class next_is { line, end, torn, too_long, too_large, unreadable };
    // The next line, without its line end, in [begin, end).
    next_is next(const char *&begin, const char *&end)
    {
        // For a text in memory the total is its full size, so one that is too large is refused
        // before its first line. With chunks the total grows, and the check after each read
        // catches it.
        if (total > kMaxFileBytes)
            return next_is::too_large;
        for (;;) {
            const void *found = pos < size ? std::memchr(data + pos, '\n', size - pos) : nullptr;
            if (found) {
                const std::size_t nl = std::size_t(static_cast<const char *>(found) - data);
                if (nl - pos > kMaxLineBytes)
                    return next_is::too_long;
                // The two pointers hold until the next call, which may move the buffer. The parser
                // copies what it keeps, so parse_lines may go on reading.
                begin = data + pos;
                end = data + nl;
                pos = nl + 1;
                return next_is::line;
            }
            // Stops input without line ends early, instead of gathering it in the buffer up to the
            // file limit.
            if (size - pos > kMaxLineBytes)
                return next_is::too_long;
            if (done)
                return pos < size ? next_is::torn : next_is::end;
            // Only the rest of a line is kept, then the next chunk after it.
            buf.erase(0, pos);
            // With 10 bytes in the buffer and a line end at offset 6, pos was 7: the last three
            // bytes are now at the front and the next chunk lands behind them, so a line split
            // between chunks comes out whole.
            pos = 0;
            const std::size_t had = buf.size();
            buf.resize(had + kChunk);
            const std::ptrdiff_t got = (*read)(&buf[had], kChunk);
            if (got < 0)
                return next_is::unreadable;
            buf.resize(had + std::size_t(got));
            // The resize may have moved the buffer, so the pointer and the size are taken anew
            // before the search goes on.
            data = buf.data();
            size = buf.size();
            total += std::size_t(got);
            if (total > kMaxFileBytes)
                return next_is::too_large;
            // A read of no bytes means the end; a short read does not. The loop then runs once
            // more to tell a torn rest from a proper end.
            done = got == 0;
        }
    }
    std::size_t bytes() const { return total; }

private:
    static constexpr std::size_t kChunk = std::size_t(1) << 20;
    const chunk_reader *read = nullptr;
    std::string buf;
    const char *data = nullptr;  // the text, or buf
    std::size_t size = 0;
    std::size_t pos = 0;
    std::size_t total = 0;
    bool done = false;
};

// The lines from `source`, read and checked.
bool parse_lines(line_source &source, recording &out, std::string &error)
{
    // The caller's recording is emptied at once and filled by a move at the end, so after a
    // failure it is empty and "error" holds the reason.
    out = recording();
    error.clear();
    recording rec;
    // Each call's line by its id: a ret finds its call at once.
    std::unordered_map<int64_t, std::size_t> call_at;
    // The place that the current line will take in rec.lines, one less than its number in the
    // file. call_at, ret_index and call_index hold such places, so each line that is read has to
    // be stored, in order.
    std::size_t index = 0;
    for (;;) {
        const char *begin = nullptr;
        const char *end = nullptr;
        const line_source::next_is next = source.next(begin, end);
        const std::string where = "line " + std::to_string(index + 1) + ": ";
        if (next == line_source::next_is::end)
            break;
        if (next == line_source::next_is::torn) {
            // Killed while writing: the last line is lost, not the run.
            rec.notice = "line " + std::to_string(index + 1) + " is torn (no line end): dropped";
            break;
        }
        if (next == line_source::next_is::too_long) {
            error = where + "longer than " + std::to_string(kMaxLineBytes) + " bytes";
            return false;
        }
        if (next == line_source::next_is::too_large) {
            error = "not a recording: larger than " + std::to_string(kMaxFileBytes) + " bytes";
            return false;
        }
        if (next == line_source::next_is::unreadable) {
            error = "cannot read the file";
            return false;
        }
        jvalue o;
        json_parser parser(begin, end);
        const bool parsed = parser.document(o) && o.k == jvalue::kind::object;
        line l;
        try {
            if (index == 0) {
                const jvalue *format = parsed ? o.member("format") : nullptr;
                if (!format || format->k != jvalue::kind::string
                    || !sameAscii(format->str, ::recording::kFormatName)) {
                    error = "not a recording: line 1 is not the header of a device library recording";
                    return false;
                }
                // Looked at before read_header, so that a newer format is called newer and not
                // just out of range. Nine digits at most are converted, and 999999999 fits even a
                // 32-bit long; a longer number counts as newer unconverted.
                const jvalue *version = o.member("version");
                if (version && version->k == jvalue::kind::number
                    && version->num.find_first_of(".eE-") == std::string::npos
                    && (version->num.size() > 9 || std::stol(version->num) > kFormatVersion)) {
                    error = where + "the recording's format version " + version->num
                            + " is newer than this reader's version " + std::to_string(kFormatVersion);
                    return false;
                }
                read_header(o, l);
            } else {
                if (!parsed)
                    refuse(parser.error.empty() ? "not a JSON object" : "not a JSON object: " + parser.error);
                if (o.member("format"))
                    refuse("a second header");
                read_line(o, index, l);
                if (l.kind == line_kind::call) {
                    // emplace keeps the first entry and reports false for an id that is already
                    // there, so a repeated id cannot redirect a ret to another call.
                    if (!call_at.emplace(l.id, index).second)
                        refuse("call id " + std::to_string(l.id) + " given twice");
                } else if (l.kind == line_kind::ret) {
                    const auto found = call_at.find(l.id);
                    if (found == call_at.end())
                        refuse("ret for call id " + std::to_string(l.id) + ", which has no call");
                    const std::size_t call = found->second;
                    // SIZE_MAX marks a call whose ret has not been read yet.
                    if (rec.lines[call].ret_index != SIZE_MAX)
                        refuse("a second ret for call id " + std::to_string(l.id));
                    // The shape cannot be null here: read_line refused any call whose export has
                    // none.
                    read_out(o, exportShape(rec.lines[call].call.export_name)->out, l);
                    // Links both ways: the call gets the place that this ret takes below, and the
                    // ret gets the place of its call.
                    rec.lines[call].ret_index = index;
                    l.call_index = call;
                }
            }
        } catch (const line_error &e) {
            // One bad line refuses the whole recording; a torn last line is the exception and just
            // leaves a notice.
            error = where + e.why;
            return false;
        }
        rec.lines.push_back(std::move(l));
        ++index;
    }
    // A whole first line either became the header or ended in an error above. What is left is an
    // empty input or a first line without a line end, and the byte count tells which.
    if (rec.lines.empty()) {
        error = "not a recording: "
                + std::string(source.bytes() == 0 ? "the file is empty" : "the header line is torn");
        return false;
    }
    // Settled before the search for calls without a ret, so a recording can be complete and still
    // have a cut_call; the notice then tells of the call.
    rec.complete = rec.notice.empty() && rec.lines.back().kind == line_kind::unload;
    for (std::size_t i = 0; i < rec.lines.size(); ++i)
        if (rec.lines[i].kind == line_kind::call && rec.lines[i].ret_index == SIZE_MAX) {
            rec.cut_call = i;
            rec.notice += (rec.notice.empty() ? "" : "; ")
                          + std::string("the recording ends inside the call to ")
                          + rec.lines[i].call.export_name + " on line " + std::to_string(rec.lines[i].number)
                          + ", which has no ret";
            // The first such call is enough. Others, for example calls under way on other threads,
            // are not named.
            break;
        }
    if (rec.notice.empty() && !rec.complete)
        rec.notice = "the recording has no unload at its end: it may have been cut short";
    out = std::move(rec);
    return true;
}

}  // namespace

bool parse_recording(const std::string &text, recording &out, std::string &error)
{
    line_source source(text.data(), text.size());
    return parse_lines(source, out, error);
}

bool parse_recording(const chunk_reader &read, recording &out, std::string &error)
{
    line_source source(read);
    return parse_lines(source, out, error);
}

// Writes a line in one fixed form, whatever spelling was read: members in this order, no spaces
// between them, escapes as put_unit makes them, byte fields without the zeros dropped in reading.
// A parsed line comes back with its values, but not necessarily with the same bytes, and without
// members that the reader ignored.
std::string serialise(const line &l)
{
    const line_detail &d = l.detail();
    if (l.kind == line_kind::header) {
        std::string out = "{\"format\":\"" + std::string(::recording::kFormatName)
                          + "\",\"version\":" + std::to_string(d.version)
                          + ",\"n\":1,\"os\":" + json_ascii(d.os) + ",\"bits\":" + std::to_string(d.bits);
        if (!d.recorder.empty())
            out += ",\"recorder\":" + json_ascii(d.recorder);
        if (!d.library.empty())
            out += ",\"library\":" + json_ascii(d.library);
        if (!d.started.empty())
            out += ",\"started\":" + json_ascii(d.started);
        return out + ",\"bytes\":" + (d.bytes ? "true" : "false") + "}\n";
    }
    // Indexed by the value of line_kind, so the names have to stay in the order of its
    // enumerators; a new kind needs its name at the matching place.
    static const char *const kinds[] = {"header",
                                        ::recording::kLineLoad,
                                        ::recording::kLineCall,
                                        ::recording::kLineRet,
                                        ::recording::kLineEvent,
                                        ::recording::kLineUnload};
    std::string out = "{\"n\":" + std::to_string(l.number) + ",\"ms\":" + ms_text(l.ms_us)
                      + ",\"thread\":" + std::to_string(l.thread) + ",\"e\":\"" + kinds[int(l.kind)] + '"';
    switch (l.kind) {
    case line_kind::header:
    case line_kind::unload:
        break;
    case line_kind::load:
        if (l.ok) {
            out += ",\"ok\":true,\"exports\":[";
            for (std::size_t i = 0; i < d.exports.size(); ++i)
                out += (i ? "," : "") + json_ascii(d.exports[i]);
            out += ']';
        } else {
            out += ",\"ok\":false,\"error\":" + json_text(d.error);
        }
        break;
    case line_kind::call:
        out += ",\"id\":" + std::to_string(l.id) + ",\"export\":" + json_ascii(l.call.export_name)
               + ",\"args\":{";
        for (std::size_t i = 0; i < l.call.args.size(); ++i)
            out += (i ? ",\"" : "\"") + l.call.args[i].first + "\":" + arg_json(l.call.args[i].second);
        out += '}';
        break;
    case line_kind::ret:
        out += ",\"id\":" + std::to_string(l.id) + ",\"result\":" + std::to_string(l.result);
        if (!d.convention.empty())
            out += ",\"convention\":" + json_ascii(d.convention);
        if (l.has_list) {
            out += ",\"out\":{\"list\":{\"count\":" + std::to_string(d.list.count) + ",\"entries\":[";
            for (std::size_t i = 0; i < d.list.entries.size(); ++i) {
                const list_entry &e = d.list.entries[i];
                out += (i ? ",{" : "{") + std::string("\"id_text\":") + json_bytes_text(e.id_text)
                       + ",\"aux\":" + json_text(e.aux) + ",\"path\":" + json_text(e.path);
                // Left out when empty, which is also how list_of leaves the field when the member
                // is absent.
                if (!hex(e.reserved).empty())
                    out += ",\"reserved\":\"" + hex(e.reserved) + '"';
                out += '}';
            }
            out += "]}}";
        } else if (l.has_reply) {
            out += ",\"out\":{\"reply\":\"" + hex(d.reply) + "\"}";
        } else if (l.has_block) {
            out += ",\"out\":{\"block\":\"" + hex(d.block) + "\"}";
        }
        break;
    case line_kind::event:
        out += ",\"code\":" + std::to_string(l.code);
        if (l.has_result)
            out += std::string(",\"result\":") + (l.event_result ? "true" : "false");
        break;
    }
    return out + "}\n";
}

}  // namespace dcrec
