// The simulated device library's exports: the same names and types as the
// real device library, so the tool binds it exactly as it would the real one.
// Each export only reads its arguments (texts, records), hands them to the
// device model, writes the answer back into the caller's records and traces
// the call. A test build can leave one export out (DCSIM_OMIT_<name>).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "dc_api.h"
#include "recording/recording_reader.h"
#include "sim_library.h"
#include "sim_text.h"

#if defined(_WIN32)
#define DCSIM_EXPORT extern "C" __declspec(dllexport)
#else
#define DCSIM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Every export of the list, declared with exactly the type the tool binds it
// with: a definition below of any other type conflicts with its declaration
// and does not compile. An export left out of a trimmed copy stays declared,
// never defined.
#define DCSIM_DECLARE(name) DCSIM_EXPORT std::remove_pointer_t<name##_t> name;
DC_EXPORT_NAMES(DCSIM_DECLARE)
#undef DCSIM_DECLARE

using namespace dcsim;

#ifdef DCSIM_NEEDS_DEPENDENCY
// The test copy that needs a DLL of its own: the loader must find it for
// this library to load at all.
extern "C" __declspec(dllimport) int orvanta_path_dependency();
static const int dcsim_dependency = orvanta_path_dependency();
#endif

namespace {

name_arg name_of(const char16_t *text)
{
    name_arg out;
    out.given = text != nullptr;
    out.text = read_text(text);
    return out;
}

// A second text that says anything: its first unit is not 0.
bool says_something(const char16_t *text)
{
    return text && !read_text(text, 1).empty();
}

const unsigned char *bytes_of(const data_block *block)
{
    return block ? block->bytes : nullptr;
}

void put_u16(unsigned char *at, uint16_t v)
{
    at[0] = static_cast<unsigned char>(v & 0xFF);
    at[1] = static_cast<unsigned char>(v >> 8);
}

// The helpers of dcDevices go unused in a copy built without it.
[[maybe_unused]] void put_text16(unsigned char *at, std::size_t field_bytes, const std::u16string &text)
{
    const std::size_t units = std::min(text.size(), field_bytes / 2 - 1);
    for (std::size_t i = 0; i < units; ++i)
        put_u16(at + 2 * i, text[i]);
    put_u16(at + 2 * units, 0);
}

[[maybe_unused]] std::string filter_text(const usage_filter &filter)
{
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&filter);
    std::string out;
    for (int k = 0; k < 20; ++k) {
        const unsigned usage = bytes[4 * k] | (bytes[4 * k + 1] << 8);
        const unsigned page = bytes[4 * k + 2] | (bytes[4 * k + 3] << 8);
        if (usage == 0 && page == 0)
            continue;
        if (!out.empty())
            out += ',';
        out += std::to_string(usage) + ':' + std::to_string(page);
    }
    return out;
}

[[maybe_unused]] bool filter_matches(const usage_filter &filter, uint16_t usage, uint16_t page)
{
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&filter);
    for (int k = 0; k < 20; ++k) {
        const unsigned u = bytes[4 * k] | (bytes[4 * k + 1] << 8);
        const unsigned p = bytes[4 * k + 2] | (bytes[4 * k + 3] << 8);
        if ((u || p) && u == usage && p == page)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------- replay

// The call as a recording writes it, to be compared with the recorded one.
struct actual_call
{
    dcrec::call_args call;
    explicit actual_call(const char *name) { call.export_name = name; }
    actual_call &text(const char *key, const char16_t *value)
    {
        dcrec::arg a;
        if (value) {
            a.k = dcrec::arg::kind::text;
            a.text = read_text(value);
        }
        call.args.emplace_back(key, a);
        return *this;
    }
    actual_call &num(const char *key, int64_t value)
    {
        dcrec::arg a;
        a.k = dcrec::arg::kind::number;
        a.number = value;
        call.args.emplace_back(key, a);
        return *this;
    }
    // A null pointer, as the recorder writes it.
    actual_call &none(const char *key)
    {
        call.args.emplace_back(key, dcrec::arg());
        return *this;
    }
    actual_call &flag(const char *key, bool value)
    {
        dcrec::arg a;
        a.k = dcrec::arg::kind::flag;
        a.flag = value;
        call.args.emplace_back(key, a);
        return *this;
    }
    // `length` bytes handed on, already clamped to what the call hands on;
    // none behind a null pointer, as the recorder writes it.
    actual_call &area(const char *key, const void *data, int64_t length)
    {
        dcrec::arg a;
        a.k = dcrec::arg::kind::area;
        a.block.has_bytes = true;
        if (data) {
            a.block.length = length;
            const unsigned char *bytes = static_cast<const unsigned char *>(data);
            a.block.crc32 = crc32_of(bytes, std::size_t(length));
            a.block.bytes.assign(bytes, bytes + length);
            while (!a.block.bytes.empty() && a.block.bytes.back() == 0)
                a.block.bytes.pop_back();
        }
        call.args.emplace_back(key, a);
        return *this;
    }
};

constexpr int64_t kBlockBytes = int64_t(sizeof(data_block));

[[maybe_unused]] int64_t clamp(int64_t v, int64_t lo, int64_t hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// Recorded bytes into a record of `size` bytes, zeros after them.
[[maybe_unused]] void put_bytes(void *to, std::size_t size, const std::vector<unsigned char> &bytes)
{
    unsigned char *out = static_cast<unsigned char *>(to);
    std::memset(out, 0, size);
    if (!bytes.empty())  // an empty vector's data() may be null
        std::memcpy(out, bytes.data(), std::min(size, bytes.size()));
}

// Answers a call from the recording: its result, nothing filled.
int32_t replayed(simulator::call &c, const actual_call &actual)
{
    return c.finish(c.replay_call(actual.call).result);
}
}  // namespace

#ifndef DCSIM_OMIT_dcDeviceExist
DCSIM_EXPORT int32_t DC_CALL dcDeviceExist(const char16_t *device)
{
    simulator::call c(sim(), "dcDeviceExist");
    c.text("device", device);
    if (c.refused())
        return c.finish(BadArgument);
    if (c.replaying())
        return replayed(c, actual_call("dcDeviceExist").text("device", device));
    return c.finish(c.model().exists(name_of(device)));
}
#endif

#ifndef DCSIM_OMIT_dcDevices
DCSIM_EXPORT int32_t DC_CALL dcDevices(usage_filter filter, device_list *list, int32_t size)
{
    simulator::call c(sim(), "dcDevices");
    c.str("filter", filter_text(filter)).num("size", size);
    if (c.refused())
        return c.finish(BadArgument);
    if (c.replaying()) {
        actual_call actual("dcDevices");
        dcrec::arg pairs;
        pairs.k = dcrec::arg::kind::filter;
        const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&filter);
        for (int k = 0; k < 20; ++k)
            pairs.filter.emplace_back(uint16_t(bytes[4 * k] | (bytes[4 * k + 1] << 8)),
                                      uint16_t(bytes[4 * k + 2] | (bytes[4 * k + 3] << 8)));
        while (!pairs.filter.empty() && pairs.filter.back().first == 0 && pairs.filter.back().second == 0)
            pairs.filter.pop_back();
        actual.call.args.emplace_back("filter", pairs);
        actual.num("size", size);
        const replay::answer a = c.replay_call(actual.call);
        // The record as the library left it: the recorded entries, zeros
        // after each text and in every entry not recorded.
        if (list && size >= int32_t(sizeof(device_list))) {
            std::memset(list, 0, sizeof(device_list));
            int filled = 0;
            if (a.ret && a.ret->has_list) {
                put_u16(reinterpret_cast<unsigned char *>(list) + offsetof(device_list, count),
                        uint16_t(a.ret->detail().list.count));
                for (const dcrec::list_entry &e : a.ret->detail().list.entries) {
                    device_entry &entry = list->entries[filled++];
                    put_bytes(entry.reserved, sizeof entry.reserved, e.reserved);
                    std::memcpy(entry.id_text, e.id_text.data(),
                                std::min(e.id_text.size(), sizeof entry.id_text));
                    for (std::size_t i = 0; i < e.aux.size() && 2 * i + 1 < sizeof entry.aux; ++i)
                        put_u16(entry.aux + 2 * i, e.aux[i]);
                    for (std::size_t i = 0; i < e.path.size() && 2 * i + 1 < sizeof entry.path; ++i)
                        put_u16(entry.path + 2 * i, e.path[i]);
                }
            }
            c.num("count", filled);
        }
        return c.finish(a.result);
    }
    if (!list || size < int32_t(sizeof(device_list)))
        return c.finish(BadArgument);
    int count = 0;
    for (const listed_device &d : c.model().listing()) {
        if (count == device_list::kMaxEntries)
            break;
        if (!filter_matches(filter, d.usage, d.usage_page))
            continue;
        device_entry &entry = list->entries[count];
        std::memset(&entry, 0, sizeof entry);
        // The library's own header: vendor, product, usage page and usage.
        put_u16(entry.reserved + 0, 0x258A);
        put_u16(entry.reserved + 2, d.product);
        put_u16(entry.reserved + 4, d.usage_page);
        put_u16(entry.reserved + 6, d.usage);
        std::memcpy(entry.id_text, d.id_text.data(),
                    std::min<std::size_t>(d.id_text.size(), sizeof entry.id_text - 1));
        put_text16(entry.aux, sizeof entry.aux, d.aux);
        put_text16(entry.path, sizeof entry.path, d.path);
        ++count;
    }
    put_u16(reinterpret_cast<unsigned char *>(list) + offsetof(device_list, count), uint16_t(count));
    c.num("count", count);
    return c.finish(Ok);
}
#endif

#ifndef DCSIM_OMIT_dcOnDeviceEvent
DCSIM_EXPORT int32_t DC_CALL dcOnDeviceEvent(dc_event_callback *callback)
{
    simulator::call c(sim(), "dcOnDeviceEvent");
    if (c.refused()) {
        c.str("callback", callback ? (*callback ? "set" : "none") : "<null>");
        return c.finish(BadArgument);
    }
    if (!callback) {
        c.str("callback", "<null>");
        if (c.replaying())
            return replayed(c, actual_call("dcOnDeviceEvent").none("callback"));
        return c.finish(BadArgument);
    }
    // Taken now: the caller's variable may be gone after the call.
    c.set_callback(*callback);
    c.str("callback", *callback ? "set" : "none");
    if (c.replaying())
        return replayed(c, actual_call("dcOnDeviceEvent").flag("callback", *callback != nullptr));
    return c.finish(Ok);
}
#endif

#ifndef DCSIM_OMIT_dconDeviceData
DCSIM_EXPORT int32_t DC_CALL dconDeviceData()
{
    simulator::call c(sim(), "dconDeviceData");
    if (!c.refused() && c.replaying())
        return replayed(c, actual_call("dconDeviceData"));
    return c.finish(c.refused() ? BadArgument : Ok);
}
#endif

#ifndef DCSIM_OMIT_dcAsk
DCSIM_EXPORT int32_t DC_CALL dcAsk(const char16_t *device, const char16_t *second, int32_t code,
                                   ask_reply *reply, int32_t size)
{
    simulator::call c(sim(), "dcAsk");
    c.text("device", device).text("second", second).num("code", code).num("size", size);
    if (c.refused())
        return c.finish(BadArgument);
    if (c.replaying()) {
        const replay::answer a = c.replay_call(actual_call("dcAsk")
                                                   .text("device", device)
                                                   .text("second", second)
                                                   .num("code", code)
                                                   .num("size", size)
                                                   .call);
        if (reply && size > 0) {
            const std::size_t n = std::min<std::size_t>(std::size_t(size), sizeof(ask_reply));
            put_bytes(reply, n,
                      a.ret && a.ret->has_reply ? a.ret->detail().reply : std::vector<unsigned char>());
            c.str("reply", trace_area(reply, int32_t(n)));
        }
        return c.finish(a.result);
    }
    std::array<unsigned char, kAskReplySize> answer{};
    int32_t r = c.model().ask(name_of(device), code, answer);
    if (r == Ok && (!reply || size < 0))
        r = BadArgument;
    if (r == Ok) {
        const std::size_t n = std::min<std::size_t>(std::size_t(size), sizeof(ask_reply));
        std::memcpy(reply, answer.data(), n);
        c.str("reply", trace_area(reply, int32_t(n)));
    }
    return c.finish(r);
}
#endif

namespace {

int32_t command_call(const char *name, const char16_t *device, const char16_t *second, int32_t code,
                     uint16_t command, const void *data, int32_t length, bool is_reset)
{
    simulator::call c(sim(), name);
    c.text("device", device).text("second", second).num("code", code).num("command", command);
    c.str("data", trace_area(data, length)).num("length", length);
    if (c.refused())
        return c.finish(BadArgument);
    if (c.replaying())
        return replayed(c, actual_call(name)
                               .text("device", device)
                               .text("second", second)
                               .num("code", code)
                               .num("command", command)
                               .num("length", length));
    return c.finish(c.model().command(name_of(device), code, is_reset, command, data, length));
}

int32_t read_call(const char *name, const char16_t *device, const char16_t *second, int32_t code,
                  data_block *block, int32_t offset, int32_t length, bool prop)
{
    simulator::call c(sim(), name);
    c.text("device", device).text("second", second).num("code", code);
    if (!c.refused() && c.replaying()) {
        const replay::answer a = c.replay_call(actual_call(name)
                                                   .text("device", device)
                                                   .text("second", second)
                                                   .num("code", code)
                                                   .num("a", offset)
                                                   .num("b", length)
                                                   .call);
        if (block)
            put_bytes(block->bytes, sizeof block->bytes,
                      a.ret && a.ret->has_block ? a.ret->detail().block : std::vector<unsigned char>());
        c.str("block", trace_area(block, block ? int32_t(sizeof(data_block)) : 0));
        c.num("offset", offset).num("length", length);
        return c.finish(a.result);
    }
    const int32_t r = c.refused() ? BadArgument
                                  : c.model().read_area(name_of(device), code, prop,
                                                        block ? block->bytes : nullptr, offset, length);
    c.str("block", trace_area(block, block ? int32_t(sizeof(data_block)) : 0));
    c.num("offset", offset).num("length", length);
    return c.finish(r);
}

int32_t write_call(const char *name, const char16_t *device, const char16_t *second, int32_t code,
                   const data_block *block, int32_t offset, int32_t length, bool prop)
{
    simulator::call c(sim(), name);
    c.text("device", device).text("second", second).num("code", code);
    c.str("block", trace_area(block, block ? int32_t(sizeof(data_block)) : 0));
    c.num("offset", offset).num("length", length);
    if (c.refused())
        return c.finish(BadArgument);
    if (c.replaying())
        return replayed(c, actual_call(name)
                               .text("device", device)
                               .text("second", second)
                               .num("code", code)
                               .num("a", offset)
                               .num("b", length)
                               .area("block", bytes_of(block), kBlockBytes));
    return c.finish(c.model().write_area(name_of(device), code, prop, bytes_of(block), offset, length));
}

}  // namespace

#ifndef DCSIM_OMIT_dcReset
DCSIM_EXPORT int32_t DC_CALL dcReset(const char16_t *device, const char16_t *second, int32_t code,
                                     uint16_t command, const void *data, int32_t length)
{
    return command_call("dcReset", device, second, code, command, data, length, true);
}
#endif

#ifndef DCSIM_OMIT_dcNotify
DCSIM_EXPORT int32_t DC_CALL dcNotify(const char16_t *device, const char16_t *second, int32_t code,
                                      uint16_t command, const void *data, int32_t length)
{
    return command_call("dcNotify", device, second, code, command, data, length, false);
}
#endif

#ifndef DCSIM_OMIT_dcRead
DCSIM_EXPORT int32_t DC_CALL dcRead(const char16_t *device, const char16_t *second, int32_t code,
                                    data_block *block, int32_t offset, int32_t length)
{
    return read_call("dcRead", device, second, code, block, offset, length, false);
}
#endif

#ifndef DCSIM_OMIT_dcWrite
DCSIM_EXPORT int32_t DC_CALL dcWrite(const char16_t *device, const char16_t *second, int32_t code,
                                     const data_block *block, int32_t offset, int32_t length)
{
    return write_call("dcWrite", device, second, code, block, offset, length, false);
}
#endif

#ifndef DCSIM_OMIT_dcReadProp
DCSIM_EXPORT int32_t DC_CALL dcReadProp(const char16_t *device, const char16_t *second, int32_t code,
                                        data_block *block, int32_t offset, int32_t length)
{
    return read_call("dcReadProp", device, second, code, block, offset, length, true);
}
#endif

#ifndef DCSIM_OMIT_dcWriteProp
DCSIM_EXPORT int32_t DC_CALL dcWriteProp(const char16_t *device, const char16_t *second, int32_t code,
                                         const data_block *block, int32_t offset, int32_t length)
{
    return write_call("dcWriteProp", device, second, code, block, offset, length, true);
}
#endif

#ifndef DCSIM_OMIT_dcScriptOut
DCSIM_EXPORT int32_t DC_CALL dcScriptOut()
{
    simulator::call c(sim(), "dcScriptOut");
    if (!c.refused() && c.replaying())
        return replayed(c, actual_call("dcScriptOut"));
    return c.finish(c.refused() ? BadArgument : Ok);
}
#endif

#ifndef DCSIM_OMIT_dcIDWrite
DCSIM_EXPORT int32_t DC_CALL dcIDWrite(const char16_t *device, const char16_t *second, int32_t code,
                                       int32_t part, const void *data, int32_t length)
{
    simulator::call c(sim(), "dcIDWrite");
    c.text("device", device).text("second", second).num("code", code).num("part", part);
    c.str("data", trace_area(data, length)).num("length", length);
    if (c.refused())
        return c.finish(BadArgument);
    if (c.replaying())
        return replayed(c, actual_call("dcIDWrite")
                               .text("device", device)
                               .text("second", second)
                               .num("code", code)
                               .num("part", part)
                               .num("length", length)
                               .area("data", data, clamp(length, 0, 40)));
    return c.finish(c.model().id_write(name_of(device), code, part, data, length));
}
#endif

#ifndef DCSIM_OMIT_dcRebootRom
DCSIM_EXPORT int32_t DC_CALL dcRebootRom()
{
    simulator::call c(sim(), "dcRebootRom");
    if (!c.refused() && c.replaying())
        return replayed(c, actual_call("dcRebootRom"));
    return c.finish(c.refused() ? BadArgument : Ok);
}
#endif

#ifndef DCSIM_OMIT_dcFinishUpdateRom
DCSIM_EXPORT int32_t DC_CALL dcFinishUpdateRom(const char16_t *device, const char16_t *second, int32_t code)
{
    simulator::call c(sim(), "dcFinishUpdateRom");
    c.text("device", device).text("second", second).num("code", code);
    if (c.refused())
        return c.finish(BadArgument);
    if (c.replaying())
        return replayed(
            c,
            actual_call("dcFinishUpdateRom").text("device", device).text("second", second).num("code", code));
    const int32_t r = c.model().finish(name_of(device), says_something(second), code);
    if (r == NeverReturns)
        c.hang();
    return c.finish(r);
}
#endif

#ifndef DCSIM_OMIT_dcCheckRom
DCSIM_EXPORT int32_t DC_CALL dcCheckRom(const char16_t *device, const char16_t *second, int32_t code,
                                        uint32_t size, uint32_t check)
{
    simulator::call c(sim(), "dcCheckRom");
    c.text("device", device).text("second", second).num("code", code);
    c.num("size", size).num("check", check);
    if (c.refused())
        return c.finish(BadArgument);
    if (c.replaying())
        return replayed(c, actual_call("dcCheckRom")
                               .text("device", device)
                               .text("second", second)
                               .num("code", code)
                               .num("size", size)
                               .num("check", check));
    return c.finish(c.model().check(name_of(device), says_something(second), code, size, check));
}
#endif

#ifndef DCSIM_OMIT_dcBornRom
DCSIM_EXPORT int32_t DC_CALL dcBornRom(const char16_t *device, const char16_t *second, int32_t code,
                                       const data_block *block, int32_t length, int32_t offset)
{
    simulator::call c(sim(), "dcBornRom");
    c.text("device", device).text("second", second).num("code", code);
    c.str("block", trace_area(block, block ? int32_t(sizeof(data_block)) : 0));
    c.num("length", length).num("offset", offset);
    if (c.refused())
        return c.finish(BadArgument);
    if (c.replaying())
        return replayed(c, actual_call("dcBornRom")
                               .text("device", device)
                               .text("second", second)
                               .num("code", code)
                               .num("length", length)
                               .num("offset", offset)
                               .area("block", bytes_of(block), clamp(length, 0, kBlockBytes)));
    return c.finish(c.model().write_block(name_of(device), says_something(second), code, bytes_of(block),
                                          length, offset));
}
#endif

#ifndef DCSIM_OMIT_dcEraseRom
DCSIM_EXPORT int32_t DC_CALL dcEraseRom(const char16_t *device, const char16_t *second, int32_t code)
{
    simulator::call c(sim(), "dcEraseRom");
    c.text("device", device).text("second", second).num("code", code);
    if (c.refused())
        return c.finish(BadArgument);
    if (c.replaying())
        return replayed(
            c, actual_call("dcEraseRom").text("device", device).text("second", second).num("code", code));
    const int32_t r = c.model().erase(name_of(device), says_something(second), code);
    if (r == NeverReturns)
        c.hang();
    return c.finish(r);
}
#endif

// Not a device library export: the replay's state, for hidfw replay, which
// also tells by it that the library it loaded is this one.
DCSIM_EXPORT int32_t DC_CALLBACK_CALL dcsimReplayStatus(char *text, int32_t size, int32_t *calls_left)
{
    return sim().replay_status(text, size, calls_left);
}
