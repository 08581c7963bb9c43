// The simulated device library's exports, made from the table of exports
// (dc_exports.h): the same names and types as the real device library, so
// the tool binds it exactly as it would the real one. Each export reads its
// arguments (texts, records), traces the call as a recording does, answers
// from the device model or the recording being replayed, and writes the
// answer into the caller's records. A test build can leave one export out
// (a definition <name>=dcsim_left_out_<name> gives it another name).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <tuple>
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

void fill(data_block *block, int32_t, const recording::line *ret)
{
    if (block)
        put_bytes(block->bytes, sizeof block->bytes,
                  ret && ret->has_block ? ret->detail().returned : std::vector<unsigned char>());
}

// ---------------------------------------------------------------- the device model

// What each export does to the modelled device; `A(name)` is the call's
// argument of that name.
template <dc::export_index E>
int32_t modelled(simulator::call &c, const dc::params_t<E> &args);

#define A(name) std::get<std::size_t(dc::paramIndex(E, #name))>(args)
#define DCSIM_MODEL(name)                                                                                    \
    template <>                                                                                              \
    int32_t modelled<dc::name##_index>([[maybe_unused]] simulator::call & c,                                 \
                                       [[maybe_unused]] const dc::params_t<dc::name##_index> &args)

template <dc::export_index E>
int32_t command(simulator::call &c, const dc::params_t<E> &args, bool is_reset)
{
    return c.model().command(name_of(A(device)), A(code), is_reset, A(command), A(data), A(length));
}

template <dc::export_index E>
int32_t read_area(simulator::call &c, const dc::params_t<E> &args, bool prop)
{
    return c.model().read_area(name_of(A(device)), A(code), prop, A(block) ? A(block)->bytes : nullptr, A(a),
                               A(b));
}

template <dc::export_index E>
int32_t write_area(simulator::call &c, const dc::params_t<E> &args, bool prop)
{
    return c.model().write_area(name_of(A(device)), A(code), prop, bytes_of(A(block)), A(a), A(b));
}

template <dc::export_index E>
int32_t nothing(simulator::call &, const dc::params_t<E> &)
{
    return Ok;
}

DCSIM_MODEL(dcDeviceExist)
{
    constexpr dc::export_index E = dc::dcDeviceExist_index;
    return c.model().exists(name_of(A(device)));
}

DCSIM_MODEL(dcDevices)
{
    constexpr dc::export_index E = dc::dcDevices_index;
    device_list *list = A(list);
    if (!list || A(size) < int32_t(sizeof(device_list)))
        return BadArgument;
    int count = 0;
    for (const listed_device &d : c.model().listing()) {
        if (count == device_list::kMaxEntries)
            break;
        if (!filter_matches(A(filter), d.usage, d.usage_page))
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

DCSIM_MODEL(dcOnDeviceEvent)
{
    constexpr dc::export_index E = dc::dcOnDeviceEvent_index;
    return A(callback) ? Ok : BadArgument;
}

DCSIM_MODEL(dconDeviceData)
{
    return nothing<dc::dconDeviceData_index>(c, args);
}

DCSIM_MODEL(dcAsk)
{
    constexpr dc::export_index E = dc::dcAsk_index;
    std::array<unsigned char, kAskReplySize> answer{};
    const int32_t r = c.model().ask(name_of(A(device)), A(code), answer);
    if (r != Ok)
        return r;
    if (!A(reply) || A(size) < 0)
        return BadArgument;
    std::memcpy(A(reply), answer.data(), std::min<std::size_t>(std::size_t(A(size)), sizeof(ask_reply)));
    return Ok;
}

DCSIM_MODEL(dcReset)
{
    return command<dc::dcReset_index>(c, args, true);
}

DCSIM_MODEL(dcNotify)
{
    return command<dc::dcNotify_index>(c, args, false);
}

DCSIM_MODEL(dcRead)
{
    return read_area<dc::dcRead_index>(c, args, false);
}

DCSIM_MODEL(dcWrite)
{
    return write_area<dc::dcWrite_index>(c, args, false);
}

DCSIM_MODEL(dcReadProp)
{
    return read_area<dc::dcReadProp_index>(c, args, true);
}

DCSIM_MODEL(dcWriteProp)
{
    return write_area<dc::dcWriteProp_index>(c, args, true);
}

DCSIM_MODEL(dcScriptOut)
{
    return nothing<dc::dcScriptOut_index>(c, args);
}

DCSIM_MODEL(dcIDWrite)
{
    constexpr dc::export_index E = dc::dcIDWrite_index;
    return c.model().id_write(name_of(A(device)), A(code), A(part), A(data), A(length));
}

DCSIM_MODEL(dcRebootRom)
{
    return nothing<dc::dcRebootRom_index>(c, args);
}

DCSIM_MODEL(dcFinishUpdateRom)
{
    constexpr dc::export_index E = dc::dcFinishUpdateRom_index;
    return c.model().finish(name_of(A(device)), says_something(A(second)), A(code));
}

DCSIM_MODEL(dcCheckRom)
{
    constexpr dc::export_index E = dc::dcCheckRom_index;
    return c.model().check(name_of(A(device)), says_something(A(second)), A(code), A(size), A(check));
}

DCSIM_MODEL(dcBornRom)
{
    constexpr dc::export_index E = dc::dcBornRom_index;
    return c.model().write_block(name_of(A(device)), says_something(A(second)), A(code), bytes_of(A(block)),
                                 A(length), A(offset));
}

DCSIM_MODEL(dcEraseRom)
{
    constexpr dc::export_index E = dc::dcEraseRom_index;
    return c.model().erase(name_of(A(device)), says_something(A(second)), A(code));
}

#undef DCSIM_MODEL
#undef A

// ---------------------------------------------------------------- every export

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

// One export: the call traced, then answered from the recording being
// replayed or from the device model, its filled record traced with the ret.
template <dc::export_index E, typename... P>
int32_t served(const P &...values)
{
    const recording::call_args args = recording::callOf<E>(true, values...);
    simulator::call c(sim(), args);
    if (c.refused())
        return c.finish(BadArgument);
    take_callback(c, values...);
    const auto all = std::tie(values...);
    constexpr int filled_at = dc::filledIndex(dc::kExports[E]);
    int32_t result;
    if (c.replaying()) {
        const replay::answer a = c.replay_call();
        if constexpr (filled_at >= 0) {
            // The size beside the record, where there is one, bounds what is written.
            int32_t size = INT32_MAX;
            if constexpr (dc::paramIndex(E, "size") >= 0)
                size = std::get<std::size_t(dc::paramIndex(E, "size"))>(all);
            fill(std::get<std::size_t(filled_at)>(all), size, a.ret);
        }
        result = a.result;
    } else {
        result = modelled<E>(c, all);
        if (result == NeverReturns)
            c.hang();
    }
    recording::json_object out;
    return c.finish(result, recording::filledOf<E>(out, values...) ? &out : nullptr);
}

}  // namespace

#define DCSIM_DEFINE(name, params)                                                                           \
    DCSIM_EXPORT int32_t DC_CALL name(DC_DECLS(params))                                                      \
    {                                                                                                        \
        return served<dc::name##_index>(DC_NAMES(params));                                                   \
    }
DC_EXPORTS(DCSIM_DEFINE)
#undef DCSIM_DEFINE

// Not a device library export: the replay's state, for hidfw replay, which
// also tells by it that the library it loaded is this one.
DCSIM_EXPORT int32_t DC_CALLBACK_CALL dcsimReplayStatus(char *text, int32_t size, int32_t *calls_left)
{
    return sim().replay_status(text, size, calls_left);
}
