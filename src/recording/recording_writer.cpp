#include "recording_writer.h"

#include <algorithm>
#include <ctime>

#include "dc_text.h"

namespace recording {

namespace {

bool allZero(const unsigned char *bytes, std::size_t count)
{
    return std::all_of(bytes, bytes + count, [](unsigned char b) { return b == 0; });
}

// A text field of a device entry, as far as anything in it is not zero: a
// text up to its terminator, or, where bytes follow the terminator, the field
// up to the last of them (the program may compare them: the first units of
// the identification are compared whole).
std::string field8(const unsigned char *field, std::size_t count)
{
    while (count > 0 && field[count - 1] == 0)
        --count;
    return std::string(reinterpret_cast<const char *>(field), count);
}

std::u16string field16(const unsigned char *field, std::size_t bytes)
{
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes; i += 2)
        units.push_back(char16_t(field[i] | (field[i + 1] << 8)));
    while (!units.empty() && units.back() == 0)
        units.pop_back();
    return units;
}

// The system's words may name a long path: cut, with "..." at the cut.
template <typename Text>
Text cutError(const Text &error)
{
    if (error.size() <= kMaxErrorUnits)
        return error;
    Text cut = error.substr(0, kMaxErrorUnits - 3);
    cut.append(3, typename Text::value_type('.'));
    return cut;
}

}  // namespace

// ---------------------------------------------------------------- json_object

void json_object::key(const char *name)
{
    if (text.size() > 1)
        text += ',';
    text += '"';
    text += name;
    text += "\":";
}

json_object &json_object::text16(const char *name, const char16_t *value)
{
    key(name);
    if (!value) {
        text += "null";
        return *this;
    }
    std::size_t n = 0;
    while (n < kMaxTextUnits && value[n] != 0)
        ++n;
    appendText16(text, value, n);
    return *this;
}

json_object &json_object::text16(const char *name, const std::u16string &value)
{
    key(name);
    appendText16(text, value.data(), std::min(value.size(), kMaxTextUnits));
    return *this;
}

json_object &json_object::text8(const char *name, const std::string &bytes)
{
    key(name);
    appendText8(text, bytes);
    return *this;
}

json_object &json_object::number(const char *name, int64_t value)
{
    key(name);
    text += std::to_string(value);
    return *this;
}

json_object &json_object::boolean(const char *name, bool value)
{
    key(name);
    text += value ? "true" : "false";
    return *this;
}

json_object &json_object::null(const char *name)
{
    key(name);
    text += "null";
    return *this;
}

json_object &json_object::hex(const char *name, const unsigned char *bytes, std::size_t count)
{
    key(name);
    appendHex(text, bytes, count);
    return *this;
}

json_object &json_object::raw(const char *name, const std::string &json)
{
    key(name);
    text += json;
    return *this;
}

// ---------------------------------------------------------------- records

std::string utcNow(const char *format)
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
#if defined(_WIN32)
    gmtime_s(&tm, &now);
#else
    gmtime_r(&now, &tm);
#endif
    char text[64];
    return std::strftime(text, sizeof text, format, &tm) ? text : "";
}

std::string deviceList(const device_list &list)
{
    int used = device_list::kMaxEntries;
    while (used > 0
           && allZero(reinterpret_cast<const unsigned char *>(&list.entries[used - 1]), sizeof(device_entry)))
        --used;
    std::string out = "{\"count\":" + std::to_string(list.count) + ",\"entries\":[";
    for (int i = 0; i < used; ++i) {
        const device_entry &e = list.entries[i];
        json_object o;
        o.text8("id_text", field8(e.id_text, sizeof e.id_text))
            .text16("aux", field16(e.aux, sizeof e.aux))
            .text16("path", field16(e.path, sizeof e.path));
        if (!allZero(e.reserved, sizeof e.reserved))
            o.hex("reserved", e.reserved, sizeof e.reserved);
        if (i > 0)
            out += ',';
        out += o.json();
    }
    return out + "]}";
}

// ---------------------------------------------------------------- lines

std::string line_writer::header(const header_info &info)
{
    last_line = 1;
    json_object o;
    o.text8("format", kFormatName)
        .number("version", kFormatVersion)
        .number("n", 1)
        .text8("os", info.os)
        .number("bits", info.bits)
        .text8("recorder", info.recorder)
        .text8("library", info.library)
        .text8("started", info.started)
        .boolean("bytes", info.bytes);
    return o.json();
}

std::string line_writer::begin(const stamp &at, const char *kind)
{
    std::string s = "{\"n\":" + std::to_string(++last_line) + ",\"ms\":";
    appendMilliseconds(s, at.us);
    return s + ",\"thread\":" + std::to_string(at.thread) + ",\"e\":\"" + kind + '"';
}

std::string line_writer::loaded(const stamp &at, const std::vector<std::string> &exports)
{
    std::string s = begin(at, kLineLoad) + ",\"ok\":true,\"exports\":[";
    for (std::size_t i = 0; i < exports.size(); ++i) {
        if (i > 0)
            s += ',';
        appendText8(s, exports[i]);
    }
    return s + "]}";
}

std::string line_writer::loadFailed(const stamp &at, const std::string &error)
{
    std::string s = begin(at, kLineLoad) + ",\"ok\":false,\"error\":";
    appendText8(s, cutError(error));
    return s + '}';
}

std::string line_writer::loadFailed(const stamp &at, const std::u16string &error)
{
    std::string s = begin(at, kLineLoad) + ",\"ok\":false,\"error\":";
    appendText16(s, cutError(error));
    return s + '}';
}

std::string line_writer::call(const stamp &at, int id, const call_args &call)
{
    std::string s = begin(at, kLineCall) + ",\"id\":" + std::to_string(id) + ",\"export\":";
    appendText8(s, call.export_name);
    return s + ",\"args\":" + argsJson(call) + '}';
}

std::string line_writer::ret(const stamp &at, int id, int32_t result, const json_object *out,
                             const char *convention)
{
    std::string s =
        begin(at, kLineRet) + ",\"id\":" + std::to_string(id) + ",\"result\":" + std::to_string(result);
    if (convention) {
        s += ",\"convention\":";
        appendText8(s, convention);
    }
    if (out)
        s += ",\"out\":" + out->json();
    return s + '}';
}

std::string line_writer::event(const stamp &at, uint16_t code, const bool *result)
{
    std::string s = begin(at, kLineEvent) + ",\"code\":" + std::to_string(code);
    if (result)
        s += std::string(",\"result\":") + (*result ? "true" : "false");
    return s + '}';
}

std::string line_writer::unload(const stamp &at)
{
    return begin(at, kLineUnload) + '}';
}

}  // namespace recording
