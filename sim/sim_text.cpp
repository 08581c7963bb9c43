/*
 * Converts and compares device texts, computes checksums and prints the library's messages. Text
 * from outside is treated as possibly malformed: from_utf8() puts a replacement character where
 * bytes do not decode, and say() passes what it prints through dc::terminalText(). The functions
 * share no state.
 */
#include "sim_text.h"

#include <cstdio>
#include <cstring>

#include <zlib.h>

#include "dc_text.h"
#include "terminal_text.h"

namespace dcsim {

std::u16string read_text(const char16_t *text, std::size_t max_units)
{
    // The limit is in UTF-16 units and fieldText() gets bytes, hence the doubling.
    return dc::fieldText(reinterpret_cast<const unsigned char *>(text), 2 * max_units);
}

std::u16string from_utf8(const std::string &text)
{
    std::u16string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        // `c` gathers the code point: E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
        uint32_t c = 0xFFFD;
        std::size_t len = 1;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2;
            c = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
            c = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
            c = b & 0x07;
        } else {
            // A continuation byte with no lead byte, or F8 and above.
            len = 0;
        }
        if (len == 0 || i + len > text.size()) {
            out.push_back(u'\uFFFD');
            // Only one byte is skipped, so a good character right after a broken sequence is still
            // decoded.
            ++i;
            continue;
        }
        bool ok = true;
        for (std::size_t k = 1; k < len; ++k) {
            const unsigned char t = static_cast<unsigned char>(text[i + k]);
            if ((t & 0xC0) != 0x80)
                ok = false;
            c = (c << 6) | (t & 0x3F);
        }
        if (!ok || c > 0x10FFFF) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        // Beyond 16 bits a surrogate pair is needed: 0x1F600 less 0x10000 is 0xF600, giving D83D
        // and DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(char16_t(0xD800 + (c >> 10)));
            out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(char16_t(c));
        }
        i += len;
    }
    return out;
}

static char16_t fold(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? char16_t(c - u'a' + u'A') : c;
}

bool same_name(const std::u16string &a, const std::u16string &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

uint32_t crc32_of(const void *data, std::size_t size)
{
    // zlib's starting value, which is also the result for null or empty data.
    uLong crc = crc32(0L, Z_NULL, 0);
    if (data && size > 0)
        crc = crc32(crc, static_cast<const Bytef *>(data), static_cast<uInt>(size));
    return static_cast<uint32_t>(crc);
}

void say(const std::string &line, const std::string &more)
{
    std::string text = "libdc-sim: " + dc::terminalText(line) + '\n';
    // A line end closing `more` adds no blank line: "a\nb\n" prints two lines.
    for (std::size_t at = 0; at < more.size();) {
        std::size_t end = more.find('\n', at);
        if (end == std::string::npos)
            end = more.size();
        text += dc::terminalText(std::string_view(more).substr(at, end - at)) + '\n';
        at = end + 1;
    }
    // The whole report goes out in one call, so its lines are not written piecemeal.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace dcsim
