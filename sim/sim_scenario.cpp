/*
 * Turns a scenario's text, `key = value` lines grouped under [device] headings, into a latency and
 * a list of device configurations. Each line is trimmed, split and applied on its own, and the
 * helpers report by returning the reason as text, empty for success, or false where the caller
 * words the message. parse_scenario puts the line number before each reason and goes on, so one
 * pass reports all refused lines and still yields what could be read.
 */
#include "sim_scenario.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "recording/recording_text.h"
#include "sim_text.h"

namespace dcsim {

namespace {

// Also drops the \r that getline leaves at the end of a CRLF line, so both line endings parse
// alike.
std::string trim(const std::string &s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// A numeric key's value, decimal or 0x hex, and the range it must lie in.
// A number outside the range is refused by name, never cut to fit.
struct number_key
{
    const char *key;
    // Both limits are themselves allowed values.
    long long min;
    long long max;
};

constexpr number_key kLatency{"latency_ms", 0, 600000};
constexpr number_key kUsage{"usage", 0, 0xFFFF};
constexpr number_key kUsagePage{"usage_page", 0, 0xFFFF};
constexpr number_key kBootDelay{"boot_delay_ms", 0, 3600000};
constexpr number_key kReturnDelay{"return_delay_ms", 0, 3600000};
constexpr number_key kBootLinger{"boot_linger_ms", 0, 3600000};
constexpr number_key kFailBlock{"fail_blocks", 0, kLastBlock};
constexpr number_key kIdFailPart{"id_fail_parts", 1, 3};
constexpr number_key kVanishBlock{"vanish_after_block", -1, kLastBlock};

std::string range_error(const number_key &k)
{
    return std::string(k.key) + " out of range (" + std::to_string(k.min) + " to " + std::to_string(k.max)
           + ")";
}

// Reads one number of key `k`; answers why it cannot, or "".
std::string parse_number(const number_key &k, const std::string &s, long long &out)
{
    // The base is picked here rather than left to strtoll, whose base 0 would read 010 as octal 8;
    // here it is 10. A bare "0x" is too short for hex, so it is read as decimal, stops at the x
    // and is refused.
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it, so an old ERANGE would refuse a good
    // number.
    errno = 0;
    out = s.empty() ? 0 : std::strtoll(s.c_str(), &end, hex ? 16 : 10);
    // Comes before the range test so that text such as "12 ms", where parsing stops at the space,
    // is called a bad value and not a range error.
    if (s.empty() || !end || *end != '\0')
        return "bad value for " + std::string(k.key);
    // Too large even for strtoll is out of range too.
    if (errno == ERANGE || out < k.min || out > k.max)
        return range_error(k);
    return std::string();
}

// Narrows to T only after the range check, so the limits of `k` must fit in T. On a refusal `out`
// keeps its old value.
template <typename T>
std::string parse_into(const number_key &k, const std::string &s, T &out)
{
    long long n = 0;
    std::string why = parse_number(k, s, n);
    if (why.empty())
        out = T(n);
    return why;
}

// A comma-separated set of numbers of key `k`.
std::string parse_set(const number_key &k, const std::string &s, std::set<int> &out)
{
    // The list replaces the set copied from the defaults instead of adding to it, so an empty
    // value clears it. Empty items are skipped and duplicates merge: "1,,3,3" gives {1, 3}.
    out.clear();
    std::string item;
    std::istringstream in(s);
    while (std::getline(in, item, ',')) {
        item = trim(item);
        if (item.empty())
            continue;
        int v = 0;
        const std::string why = parse_into(k, item, v);
        if (!why.empty())
            return why;
        out.insert(v);
    }
    return std::string();
}

// The words are case-sensitive, and `out` is left alone when none matches.
bool parse_bool(const std::string &s, bool &out)
{
    if (s == "1" || s == "yes" || s == "true" || s == "on") {
        out = true;
        return true;
    }
    if (s == "0" || s == "no" || s == "false" || s == "off") {
        out = false;
        return true;
    }
    return false;
}

// The limit counts UTF-16 units, not characters: one outside the basic plane takes two.
std::u16string clip16(const std::u16string &s)
{
    return s.size() > 254 ? s.substr(0, 254) : s;
}

bool parse_lenient(const std::string &s, device_config &d)
{
    // Each list starts from nothing, so a device can turn off what the defaults turned on. "none"
    // sets nothing itself: alone it leaves all five off, and beside other names it has no effect.
    d.lenient_flash = d.lenient_order = d.lenient_tail = d.lenient_second = d.lenient_finish = false;
    std::string item;
    std::istringstream in(s);
    while (std::getline(in, item, ',')) {
        item = trim(item);
        if (item == "flash")
            d.lenient_flash = true;
        else if (item == "order")
            d.lenient_order = true;
        else if (item == "tail")
            d.lenient_tail = true;
        else if (item == "second")
            d.lenient_second = true;
        else if (item == "finish")
            d.lenient_finish = true;
        else if (!item.empty() && item != "none")
            return false;
    }
    return true;
}

// Applies one `key = value` to a device; answers why it cannot, or "".
std::string apply_key(device_config &d, const std::string &key, const std::string &value)
{
    bool ok = true;
    if (key == "id_text") {
        // Longer texts are cut to 1044 bytes without an error, unlike numbers, which are refused
        // when out of range.
        d.id_text = value.substr(0, 1044);
    } else if (key == "id_after") {
        unsigned char bytes[1044];
        ok = !value.empty() && recording::decodeHex(value, bytes, sizeof bytes);
        // Two hex digits make one byte, and the length is passed explicitly because a decoded byte
        // may be zero: "410042" gives three bytes, the middle one 0.
        if (ok)
            d.id_after.assign(reinterpret_cast<const char *>(bytes), value.size() / 2);
    } else if (key == "new_id_text") {
        d.new_id_text = value.substr(0, 1044);
    } else if (key == "path") {
        d.path = clip16(from_utf8(value));
    } else if (key == "aux") {
        d.aux = clip16(from_utf8(value));
    } else if (key == "usage") {
        // Numeric keys return at once, to keep the reason that names the range; the keys that only
        // set `ok` share the plain "bad value" text at the end.
        return parse_into(kUsage, value, d.usage);
    } else if (key == "usage_page") {
        return parse_into(kUsagePage, value, d.usage_page);
    } else if (key == "mode") {
        ok = value == "app" || value == "boot";
        d.start_mode = value == "boot" ? mode::boot : mode::app;
    } else if (key == "bootloader") {
        ok = value == "ff12" || value == "ff13" || value == "never";
        d.bootloader = value == "ff13"    ? boot_kind::ff13
                       : value == "never" ? boot_kind::never
                                          : boot_kind::ff12;
    } else if (key == "boot_delay_ms") {
        return parse_into(kBootDelay, value, d.boot_delay_ms);
    } else if (key == "return_delay_ms") {
        return parse_into(kReturnDelay, value, d.return_delay_ms);
    } else if (key == "boot_linger_ms") {
        return parse_into(kBootLinger, value, d.boot_linger_ms);
    } else if (key == "erase_fails") {
        ok = parse_bool(value, d.erase_fails);
    } else if (key == "erase_hangs") {
        ok = parse_bool(value, d.erase_hangs);
    } else if (key == "check_fails") {
        ok = parse_bool(value, d.check_fails);
    } else if (key == "finish_fails") {
        ok = parse_bool(value, d.finish_fails);
    } else if (key == "finish_hangs") {
        ok = parse_bool(value, d.finish_hangs);
    } else if (key == "fail_blocks") {
        return parse_set(kFailBlock, value, d.fail_blocks);
    } else if (key == "id_fail_parts") {
        return parse_set(kIdFailPart, value, d.id_fail_parts);
    } else if (key == "vanish_after_block") {
        return parse_into(kVanishBlock, value, d.vanish_after_block);
    } else if (key == "lenient") {
        if (!parse_lenient(value, d))
            return "lenient takes flash, order, tail, second, finish or none, comma-separated";
    } else {
        return "unknown key \"" + key + "\"";
    }
    return ok ? std::string() : "bad value for " + key;
}

// Serves both as the one device of the default scenario and as the starting defaults of a parsed
// one, so a [device] with no keys under it still has an identification text.
device_config base_device()
{
    device_config d;
    d.id_text = "TRV-KOB-V1.1.0.0";
    return d;
}

}  // namespace

scenario default_scenario()
{
    scenario s;
    s.devices.push_back(base_device());
    return s;
}

// Reasons are appended to `errors`, which is not cleared here. A text without any [device] gives
// an empty device list, whatever defaults it sets.
scenario parse_scenario(const std::string &text, std::string &errors)
{
    scenario s;
    device_config defaults = base_device();
    std::istringstream in(text);
    std::string raw;
    int line_no = 0;
    while (std::getline(in, raw)) {
        ++line_no;
        const std::string line = trim(raw);
        if (line.empty() || line[0] == '#')
            continue;
        std::string why;
        const auto eq = line.find('=');
        // Each device starts as a copy of the defaults, which can no longer change once the first
        // one exists, because later keys go to the newest device. All devices therefore start out
        // equal.
        if (line == "[device]") {
            if (s.devices.size() >= 20)
                why = "more than 20 devices";
            else
                s.devices.push_back(defaults);
        } else if (eq == std::string::npos) {
            why = "not a key = value line";
        } else {
            // Split at the first '=', so a value may hold more of them: "path = a=b" gives the key
            // path and the value a=b. A '#' inside a value is kept too, since it starts a comment
            // only at the front of a line.
            const std::string key = trim(line.substr(0, eq));
            const std::string value = trim(line.substr(eq + 1));
            // The latency belongs to the whole scenario and not to a device, so it is handled
            // before apply_key, which would call it unknown.
            if (key == "latency_ms") {
                if (!s.devices.empty())
                    why = "latency_ms only before the first [device]";
                else
                    why = parse_into(kLatency, value, s.latency_ms);
            } else {
                // Keys before the first [device] are defaults for every device.
                why = apply_key(s.devices.empty() ? defaults : s.devices.back(), key, value);
            }
        }
        if (!why.empty())
            errors += "line " + std::to_string(line_no) + ": " + why + ": \"" + line + "\"\n";
    }
    return s;
}

}  // namespace dcsim
