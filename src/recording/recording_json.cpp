/*
 * Parses one JSON text into a jvalue tree by recursive descent. parseJson() builds a parser whose
 * document() calls value(), which picks a method by the first byte; object() and array() call
 * value() again for what they hold. The methods share one cursor, and each that succeeds leaves it
 * just past what it read. The first failure sets the error text, and false then passes up through
 * each caller without further parsing.
 */
#include "recording_json.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "recording_text.h"

namespace recording {

namespace {

// A strict parser over [p, end): RFC 8259 JSON, UTF-8 checked, no duplicate
// member names, nesting at most kMaxDepth deep. It never reads at or past
// `end`.
class json_parser
{
public:
    json_parser(const char *begin, const char *end) : p(begin), end(end) {}

    // Space may stand before and after the value, but anything else after it fails. On failure
    // `out` keeps whatever was read up to then, so its content means nothing unless this returns
    // true.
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
    // The next byte to read, never past `end`. It may equal `end`, so it is compared with `end`
    // before it is dereferenced.
    const char *p;
    const char *end;

    bool fail(const char *why)
    {
        // The first reason stays, as it is the one nearest the fault. The false returned lets a
        // caller report and leave in one statement.
        if (error.empty())
            error = why;
        return false;
    }
    void skip_space()
    {
        while (p != end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
            ++p;
    }
    bool literal(const char *word)
    {
        const std::size_t n = std::strlen(word);
        // The length is compared first, so that memcmp stays within the text. What follows the
        // word is left to the caller: "truex" passes here and fails on the x.
        if (std::size_t(end - p) < n || std::memcmp(p, word, n) != 0)
            return fail("not JSON");
        p += n;
        return true;
    }

    bool value(jvalue &out, int depth)
    {
        if (p == end)
            return fail("the line ends inside a value");
        // The first byte decides the kind and is not consumed here; each method takes its own
        // opening byte. Only containers add to the depth: the outermost is at 1, so with kMaxDepth
        // at 16 a sixteenth nested container is read and a seventeenth refused. This also bounds
        // the recursion and with it the stack used.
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
            // After a comma the loop comes back here, so a trailing comma as in {"a":1,} fails for
            // want of a name.
            if (p == end || *p != '"')
                return fail("a member name expected");
            std::u16string name16;
            if (!string(name16))
                return false;
            std::string name = utf8(name16);
            skip_space();
            if (p == end || *p != ':')
                return fail("':' expected");
            ++p;
            skip_space();
            jvalue v;
            if (!value(v, depth))
                return false;
            out.members.emplace_back(std::move(name), std::move(v));
            skip_space();
            if (p == end)
                return fail("the line ends inside an object");
            if (*p == '}') {
                ++p;
                return unique_names(out.members);
            }
            if (*p != ',')
                return fail("',' or '}' expected");
            ++p;
        }
    }

    // Sorted, so that an object of many members costs n log n, not n².
    bool unique_names(const std::vector<std::pair<std::string, jvalue>> &members)
    {
        if (members.size() < 2)
            return true;
        // The views point into the members' own strings, so `members` must not change while they
        // are in use. Sorting puts equal names side by side, where adjacent_find sees them. Only
        // the names of this one object are compared; nested objects were checked when they closed.
        std::vector<std::string_view> names;
        names.reserve(members.size());
        for (const auto &m : members)
            names.emplace_back(m.first);
        std::sort(names.begin(), names.end());
        if (std::adjacent_find(names.begin(), names.end()) != names.end())
            return fail("a member given twice");
        return true;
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
            // After a comma a value is due, so the ']' of "[1,]" goes to number() and fails there.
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
            ++p;
        }
    }

    bool number(std::string &out)
    {
        const char *start = p;
        auto digit = [this] { return p != end && *p >= '0' && *p <= '9'; };
        if (p != end && *p == '-')
            ++p;
        if (!digit())
            return fail("not JSON");
        // digit() has just shown that a byte is there to read. A leading zero stands alone: of
        // "01" only the 0 is taken, and the 1 left over makes the caller fail, as it expects a
        // separator or the end.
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
        // The cap covers the whole text, with sign, point and exponent.
        if (p - start > 64)
            return fail("a number too long");
        out.assign(start, p);
        return true;
    }

    bool hex4(uint32_t &out)
    {
        if (end - p < 4)
            return fail("a bad \\u escape");
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *p++;
            // Each digit moves the earlier ones up four bits, so "00e9" ends as 0xE9. Both letter
            // cases are taken here, unlike in hex_of().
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
        // A character cut off by the end of the text is refused before its later bytes are
        // touched.
        if (std::size_t(end - p) < len)
            return fail("not UTF-8");
        // Each continuation byte adds six bits: C3 A9 starts with 3 and gives 3 * 64 + 0x29 =
        // 0xE9. The cursor moves only once the whole character has passed.
        for (std::size_t k = 1; k < len; ++k) {
            const unsigned char t = static_cast<unsigned char>(p[k]);
            if ((t & 0xC0) != 0x80)
                return fail("not UTF-8");
            c = (c << 6) | (t & 0x3F);
        }
        // `min` is the least value that needs this length, which refuses longer forms: C0 80 would
        // decode to 0, below 0x80.
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return fail("not UTF-8");
        p += len;
        return true;
    }

    bool string(std::u16string &out)
    {
        ++p;  // '"'
        for (;;) {
            if (p == end)
                return fail("the line ends inside a string");
            const char c = *p;
            if (c == '"') {
                ++p;
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20)
                return fail("a control character in a string");
            if (c != '\\') {
                uint32_t u;
                if (!utf8_char(u))
                    return false;
                // A character beyond 16 bits is split into a surrogate pair: U+1F600 less 0x10000
                // is 0xF600, whose top ten bits are 0x3D and low ten 0x200, giving D83D DE00.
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
                // A pair written as two escapes comes out as the same two units as the character
                // written directly, since each escape adds its own unit.
                out.push_back(char16_t(u));
                break;
            }
            default:
                return fail("a bad escape in a string");
            }
        }
    }
};

}  // namespace

bool parseJson(const char *begin, const char *end, jvalue &out, std::string &error)
{
    // `out` should be a fresh value, because members, items and string units are appended to what
    // it holds. `error` is overwritten in either case and is empty after a success.
    json_parser parser(begin, end);
    const bool ok = parser.document(out);
    error = parser.error;
    return ok;
}

}  // namespace recording
