#pragma once
// A call as a recording holds it: the export and its arguments, made from
// the C values the export was called with (the recorder writes them, the
// simulated library traces them and compares them with a recording), or
// read from a call line. Both sides take each argument's name, kind and
// place from the table of exports (dc_exports.h).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "dc_api.h"
#include "recording_text.h"

namespace recording {

// A written block or identification part: its length and CRC-32, and its
// bytes when the recording kept them (trailing zero bytes left off).
struct area
{
    int64_t length = 0;
    uint32_t crc32 = 0;
    bool has_bytes = false;
    std::vector<unsigned char> bytes;
};

// One argument of a call, as the format writes it.
struct arg
{
    enum class kind { null, text, number, flag, filter, area };
    kind k = kind::null;
    std::u16string text;
    int64_t number = 0;
    bool flag = false;
    std::vector<std::pair<uint16_t, uint16_t>> filter;  // [usage, usage_page]
    struct area block;
};

// The export and its arguments, in the format's order for that export.
struct call_args
{
    std::string export_name;
    std::vector<std::pair<std::string, arg>> args;

    const arg *find(const char *key) const;
};

// The places of an export's recorded arguments in the format's order: the
// texts, numbers, the filter and the callback flag in the order of the
// parameters, then the areas the library reads (whose lengths come from
// arguments before them). Returns how many.
int recordedArgs(const dc::export_entry &e, int (&places)[dc::kMaxParams]);

// The bytes an area hands on: clamped to what the library reads.
inline int64_t areaLength(dc::kind::value k, int64_t length)
{
    if (!dc::areaByLength(k))
        return dc::areaBytes(k);
    return std::clamp<int64_t>(length, 0, dc::areaBytes(k));
}

// An area's argument from its bytes (none behind a null pointer).
arg areaArg(const void *data, int64_t length, bool keep_bytes);
// A device text up to its terminator, at most kMaxTextUnits units.
arg textArg(const char16_t *text);
arg filterArg(const usage_filter &filter);

// The argument of the value at place I of export E, by its kind in the
// table; `length` is the value of the export's `length`, which bounds an
// area. A filled record and command data are not arguments (null).
template <dc::export_index E, std::size_t I, typename V>
arg argOf(const V &value, int64_t length, bool keep_bytes)
{
    constexpr dc::kind::value k = dc::kExports[E].params[I].type;
    if constexpr (k == dc::kind::text) {
        static_assert(std::is_same<V, const char16_t *>::value, "a text is a const char16_t *");
        return textArg(value);
    } else if constexpr (dc::isNumber(k)) {
        static_assert(std::is_integral<V>::value, "a number is an integer");
        arg a;
        a.k = arg::kind::number;
        a.number = int64_t(value);
        return a;
    } else if constexpr (k == dc::kind::filter) {
        static_assert(std::is_same<V, usage_filter>::value, "the filter is a usage_filter");
        return filterArg(value);
    } else if constexpr (k == dc::kind::callback) {
        static_assert(std::is_same<V, dc_event_callback *>::value, "the callback's variable");
        arg a;
        if (value) {
            a.k = arg::kind::flag;
            a.flag = *value != nullptr;
        }
        return a;
    } else if constexpr (dc::isArea(k)) {
        static_assert(std::is_pointer<V>::value, "an area is a pointer");
        return areaArg(value, areaLength(k, length), keep_bytes);
    } else {
        static_assert(std::is_pointer<V>::value, "a filled record or command data is a pointer");
        return arg();
    }
}

template <dc::export_index E, std::size_t... I, typename... P>
call_args callOfPlaces(bool keep_bytes, std::index_sequence<I...>, const P &...values)
{
    const dc::export_entry &shape = dc::kExports[E];
    int64_t length = 0;
    if constexpr (dc::paramIndex(E, "length") >= 0)
        length = std::get<std::size_t(dc::paramIndex(E, "length"))>(std::tie(values...));
    arg made[sizeof...(P) > 0 ? sizeof...(P) : 1] = {argOf<E, I>(values, length, keep_bytes)...};
    (void)keep_bytes;  // unused for an export without parameters
    (void)length;
    call_args out;
    out.export_name = shape.name;
    int places[dc::kMaxParams];
    const int n = recordedArgs(shape, places);
    out.args.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i)
        out.args.emplace_back(shape.params[places[i]].name, std::move(made[places[i]]));
    return out;
}

// A call's arguments from the C values export E was called with, in the
// order of its parameters; an area's bytes kept when `keep_bytes`.
template <dc::export_index E, typename... P>
call_args callOf(bool keep_bytes, const P &...values)
{
    static_assert(sizeof...(P) == std::size_t(dc::kExports[E].count()), "one value per parameter");
    return callOfPlaces<E>(keep_bytes, std::index_sequence_for<P...>(), values...);
}

// A call as a recording's line keeps it: the export, and the arguments
// packed into a few bytes each (a number or a short text takes about as
// many bytes as in the file), so that a long recording read whole takes
// about as much memory as its file. The names and order of the arguments
// come from the table of exports, as in call_args.
class packed_call
{
public:
    packed_call() = default;
    explicit packed_call(const call_args &call);

    // The export, or dc::kExportCount for none.
    dc::export_index exportIndex() const
    {
        return bytes.empty() ? dc::kExportCount : dc::export_index(static_cast<unsigned char>(bytes[0]));
    }
    std::string exportName() const;
    call_args unpack() const;

private:
    std::string bytes;  // the export's index, then the arguments
};

// A call as one line of text, the way a divergence shows it:
// `dcReset device=... second=... code=4118 command=1 length=0`.
std::string describe(const call_args &call);

// Whether an actual call is the recorded one: the same export and
// arguments; a block's bytes count only when the recording kept them.
bool same_call(const call_args &recorded, const call_args &actual);

// An argument as JSON, and a call's arguments as the JSON object of its
// call line.
void appendArg(std::string &out, const arg &a);
std::string argsJson(const call_args &call);

}  // namespace recording
