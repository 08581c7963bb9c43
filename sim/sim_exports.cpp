// The simulated device library's exports: the same names and types as the
// real device library, so the tool binds it exactly as it would the real
// one. Each is an ordinary function, declared from the table of exports
// (dc_functions.h): it says what it does to the modelled device, and
// served() traces the call as a recording does, answers it from the device
// model or from the recording being replayed, and traces the record it
// filled. A test build can leave one export out (a definition
// <name>=dcsim_left_out_<name> gives it another name).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "dc_functions.h"
#include "recording/recording_reader.h"
#include "sim_library.h"
#include "sim_text.h"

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

unsigned char *bytes_of(data_block *block)
{
    return block ? block->bytes : nullptr;
}

void put_u16(unsigned char *at, uint16_t v)
{
    at[0] = static_cast<unsigned char>(v & 0xFF);
    at[1] = static_cast<unsigned char>(v >> 8);
}

void put_text16(unsigned char *at, std::size_t field_bytes, const std::u16string &text)
{
    const std::size_t units = std::min(text.size(), field_bytes / 2 - 1);
    for (std::size_t i = 0; i < units; ++i)
        put_u16(at + 2 * i, text[i]);
    put_u16(at + 2 * units, 0);
}

bool filter_matches(const usage_filter &filter, uint16_t usage, uint16_t page)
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

// Recorded bytes into a record of `size` bytes, zeros after them.
void put_bytes(void *to, std::size_t size, const std::vector<unsigned char> &bytes)
{
    unsigned char *out = static_cast<unsigned char *>(to);
    std::memset(out, 0, size);
    if (!bytes.empty())  // an empty vector's data() may be null
        std::memcpy(out, bytes.data(), std::min(size, bytes.size()));
}

// The record a replayed call filled, as the recording's ret holds it.
void fill(device_list *list, int32_t size, const recording::line *ret)
{
    if (!list || size < int32_t(sizeof(device_list)))
        return;
    // The record as the library left it: the recorded entries, zeros after
    // each text and in every entry not recorded.
    std::memset(list, 0, sizeof(device_list));
    if (!ret || !ret->has_list)
        return;
    put_u16(reinterpret_cast<unsigned char *>(list) + offsetof(device_list, count),
            uint16_t(ret->detail().list.count));
    int filled = 0;
    for (const recording::list_entry &e : ret->detail().list.entries) {
        device_entry &entry = list->entries[filled++];
        put_bytes(entry.reserved, sizeof entry.reserved, e.reserved());
        const std::string id_text = e.id_text();
        std::memcpy(entry.id_text, id_text.data(), std::min(id_text.size(), sizeof entry.id_text));
        const std::u16string aux = e.aux(), path = e.path();
        for (std::size_t i = 0; i < aux.size() && 2 * i + 1 < sizeof entry.aux; ++i)
            put_u16(entry.aux + 2 * i, aux[i]);
        for (std::size_t i = 0; i < path.size() && 2 * i + 1 < sizeof entry.path; ++i)
            put_u16(entry.path + 2 * i, path[i]);
    }
}

void fill(ask_reply *reply, int32_t size, const recording::line *ret)
{
    if (reply && size > 0)
        put_bytes(reply, std::min<std::size_t>(std::size_t(size), sizeof(ask_reply)),
                  ret && ret->has_reply ? ret->detail().returned : std::vector<unsigned char>());
}

void fill(data_block *block, const recording::line *ret)
{
    if (block)
        put_bytes(block->bytes, sizeof block->bytes,
                  ret && ret->has_block ? ret->detail().returned : std::vector<unsigned char>());
}

// dcDevices over the modelled device: the devices the filter asks for.
int32_t list_devices(const device_model &model, const usage_filter &filter, device_list *list, int32_t size)
{
    if (!list || size < int32_t(sizeof(device_list)))
        return BadArgument;
    int count = 0;
    for (const listed_device &d : model.listing()) {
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
    return Ok;
}

// dcAsk over the modelled device: its 73-byte reply, cut to `size`.
int32_t ask(device_model &model, const char16_t *device, int32_t code, ask_reply *reply, int32_t size)
{
    std::array<unsigned char, kAskReplySize> answer{};
    const int32_t r = model.ask(name_of(device), code, answer);
    if (r != Ok)
        return r;
    if (!reply || size < 0)
        return BadArgument;
    std::memcpy(reply, answer.data(), std::min<std::size_t>(std::size_t(size), sizeof(ask_reply)));
    return Ok;
}

// The callback is taken during the call (the caller's variable may be gone
// after it), whether the answer is modelled or replayed.
template <typename... P>
void take_callback(simulator::call &c, dc_event_callback *const &callback, const P &...)
{
    if (callback)
        c.set_callback(*callback);
}
template <typename... P>
void take_callback(simulator::call &, const P &...)
{
}

// One export called with `values`: the call traced, then answered from the
// recording being replayed (`replayed` fills the caller's record from the
// recorded ret) or by `modelled` (the device model), its filled record
// traced with the ret.
template <dc::export_index E, typename Modelled, typename Replayed, typename... P>
int32_t served_filling(Modelled modelled, Replayed replayed, const P &...values)
{
    const recording::call_args args = recording::callOf<E>(true, values...);
    simulator::call c(sim(), args);
    if (c.refused())
        return c.finish(BadArgument);
    take_callback(c, values...);
    int32_t result;
    if (c.replaying()) {
        const replay::answer a = c.replay_call();
        replayed(a.ret);
        result = a.result;
    } else {
        result = modelled(c.model());
        if (result == NeverReturns)
            c.hang();
    }
    recording::json_object out;
    return c.finish(result, recording::filledOf<E>(out, values...) ? &out : nullptr);
}

// An export that fills no record.
template <dc::export_index E, typename Modelled, typename... P>
int32_t served(Modelled modelled, const P &...values)
{
    return served_filling<E>(
        modelled, [](const recording::line *) {}, values...);
}

int32_t nothing(device_model &)
{
    return Ok;
}

}  // namespace

// ---------------------------------------------------------------- the exports

DC_LIBRARY_EXPORT int32_t DC_CALL dcDeviceExist(const char16_t *device)
{
    return served<dc::dcDeviceExist_index>([&](device_model &m) { return m.exists(name_of(device)); },
                                           device);
}

DC_LIBRARY_EXPORT int32_t DC_CALL dcDevices(usage_filter filter, device_list *list, int32_t size)
{
    return served_filling<dc::dcDevices_index>(
        [&](device_model &m) { return list_devices(m, filter, list, size); },
        [&](const recording::line *ret) { fill(list, size, ret); }, filter, list, size);
}

DC_LIBRARY_EXPORT int32_t DC_CALL dcOnDeviceEvent(dc_event_callback *callback)
{
    // served() takes the callback.
    return served<dc::dcOnDeviceEvent_index>([&](device_model &) { return callback ? Ok : BadArgument; },
                                             callback);
}

DC_LIBRARY_EXPORT int32_t DC_CALL dconDeviceData()
{
    return served<dc::dconDeviceData_index>(nothing);
}

DC_LIBRARY_EXPORT int32_t DC_CALL dcAsk(const char16_t *device, const char16_t *second, int32_t code,
                                        ask_reply *reply, int32_t size)
{
    return served_filling<dc::dcAsk_index>([&](device_model &m) { return ask(m, device, code, reply, size); },
                                           [&](const recording::line *ret) { fill(reply, size, ret); },
                                           device, second, code, reply, size);
}

DC_LIBRARY_EXPORT int32_t DC_CALL dcReset(const char16_t *device, const char16_t *second, int32_t code,
                                          uint16_t command, const void *data, int32_t length)
{
    return served<dc::dcReset_index>(
        [&](device_model &m) { return m.command(name_of(device), code, true, command, data, length); },
        device, second, code, command, data, length);
}

DC_LIBRARY_EXPORT int32_t DC_CALL dcNotify(const char16_t *device, const char16_t *second, int32_t code,
                                           uint16_t command, const void *data, int32_t length)
{
    return served<dc::dcNotify_index>(
        [&](device_model &m) { return m.command(name_of(device), code, false, command, data, length); },
        device, second, code, command, data, length);
}

DC_LIBRARY_EXPORT int32_t DC_CALL dcRead(const char16_t *device, const char16_t *second, int32_t code,
                                         data_block *block, int32_t a, int32_t b)
{
    return served_filling<dc::dcRead_index>(
        [&](device_model &m) { return m.read_area(name_of(device), code, false, bytes_of(block), a, b); },
        [&](const recording::line *ret) { fill(block, ret); }, device, second, code, block, a, b);
}

DC_LIBRARY_EXPORT int32_t DC_CALL dcWrite(const char16_t *device, const char16_t *second, int32_t code,
                                          const data_block *block, int32_t a, int32_t b)
{
    return served<dc::dcWrite_index>(
        [&](device_model &m) { return m.write_area(name_of(device), code, false, bytes_of(block), a, b); },
        device, second, code, block, a, b);
}

DC_LIBRARY_EXPORT int32_t DC_CALL dcReadProp(const char16_t *device, const char16_t *second, int32_t code,
                                             data_block *block, int32_t a, int32_t b)
{
    return served_filling<dc::dcReadProp_index>(
        [&](device_model &m) { return m.read_area(name_of(device), code, true, bytes_of(block), a, b); },
        [&](const recording::line *ret) { fill(block, ret); }, device, second, code, block, a, b);
}

DC_LIBRARY_EXPORT int32_t DC_CALL dcWriteProp(const char16_t *device, const char16_t *second, int32_t code,
                                              const data_block *block, int32_t a, int32_t b)
{
    return served<dc::dcWriteProp_index>(
        [&](device_model &m) { return m.write_area(name_of(device), code, true, bytes_of(block), a, b); },
        device, second, code, block, a, b);
}

DC_LIBRARY_EXPORT int32_t DC_CALL dcScriptOut()
{
    return served<dc::dcScriptOut_index>(nothing);
}

DC_LIBRARY_EXPORT int32_t DC_CALL dcIDWrite(const char16_t *device, const char16_t *second, int32_t code,
                                            int32_t part, const void *data, int32_t length)
{
    return served<dc::dcIDWrite_index>(
        [&](device_model &m) { return m.id_write(name_of(device), code, part, data, length); }, device,
        second, code, part, data, length);
}

DC_LIBRARY_EXPORT int32_t DC_CALL dcRebootRom()
{
    return served<dc::dcRebootRom_index>(nothing);
}

DC_LIBRARY_EXPORT int32_t DC_CALL dcFinishUpdateRom(const char16_t *device, const char16_t *second,
                                                    int32_t code)
{
    return served<dc::dcFinishUpdateRom_index>(
        [&](device_model &m) { return m.finish(name_of(device), says_something(second), code); }, device,
        second, code);
}

DC_LIBRARY_EXPORT int32_t DC_CALL dcCheckRom(const char16_t *device, const char16_t *second, int32_t code,
                                             uint32_t size, uint32_t check)
{
    return served<dc::dcCheckRom_index>(
        [&](device_model &m) { return m.check(name_of(device), says_something(second), code, size, check); },
        device, second, code, size, check);
}

DC_LIBRARY_EXPORT int32_t DC_CALL dcBornRom(const char16_t *device, const char16_t *second, int32_t code,
                                            const data_block *block, int32_t length, int32_t offset)
{
    return served<dc::dcBornRom_index>(
        [&](device_model &m) {
            return m.write_block(name_of(device), says_something(second), code, bytes_of(block), length,
                                 offset);
        },
        device, second, code, block, length, offset);
}

DC_LIBRARY_EXPORT int32_t DC_CALL dcEraseRom(const char16_t *device, const char16_t *second, int32_t code)
{
    return served<dc::dcEraseRom_index>(
        [&](device_model &m) { return m.erase(name_of(device), says_something(second), code); }, device,
        second, code);
}

// Not a device library export: the replay's state, for hidfw replay, which
// also tells by it that the library it loaded is this one.
DC_LIBRARY_EXPORT int32_t DC_CALLBACK_CALL dcsimReplayStatus(char *text, int32_t size, int32_t *calls_left)
{
    return sim().replay_status(text, size, calls_left);
}
