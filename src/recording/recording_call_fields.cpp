// A call line's arguments and a ret line's filled record, read by the
// export's entry in the table of exports: each argument's member, type and
// range come from its kind.

#include <cstdint>

#include "recording_fields.h"
#include "recording_reader.h"

namespace recording {

namespace {

// Held in 64 bits, like the `number` of an arg that they bound.
constexpr int64_t kI32Min = INT32_MIN, kI32Max = INT32_MAX;

// The length is read first because it is also the limit handed to hex_of for the bytes. "hex" is
// optional, and its presence alone sets has_bytes. The checks here and below count on refuse not
// returning, since the code after them uses the value as if it had passed.
area area_of(const jvalue &v, const char *name, int64_t max_length)
{
    if (v.k != jvalue::kind::object)
        refuse(std::string("\"") + name + "\" is not a block");
    area a;
    a.length = member_int(v, "length", 0, max_length);
    a.crc32 = uint32_t(member_int(v, "crc32", 0, UINT32_MAX));
    if (const jvalue *h = v.member("hex")) {
        a.has_bytes = true;
        a.bytes = hex_of(*h, "hex", std::size_t(a.length));
    }
    return a;
}

// The parameter's kind in the table decides how the value is read; the JSON type is only checked
// against it. The result has to equal what argOf makes of the same C value, or same_call would
// report a divergence between equal calls.
arg arg_of(const jvalue &v, const dc::param_entry &param)
{
    arg a;
    const char *name = param.name;
    // A null pointer: a text, dcOnDeviceEvent's callback variable, a read
    // area (as none of its bytes).
    if (v.k == jvalue::kind::null) {
        if (param.type == dc::kind::text || param.type == dc::kind::callback)
            return a;
        // This matches what areaArg makes of a null pointer: kind area with length 0 and CRC 0,
        // not kind null. A null for any other kind goes on to the switch and is judged there like
        // any wrong value.
        if (dc::isArea(param.type)) {
            a.k = arg::kind::area;
            return a;
        }
    }
    switch (param.type) {
    case dc::kind::text:
        a.k = arg::kind::text;
        a.text = device_text(v, name, kMaxTextUnits);
        break;
    case dc::kind::i32:
        a.k = arg::kind::number;
        a.number = integer(v, name, kI32Min, kI32Max);
        break;
    case dc::kind::u16:
        a.k = arg::kind::number;
        a.number = integer(v, name, 0, 65535);
        break;
    case dc::kind::u32:
        a.k = arg::kind::number;
        // The signed 64-bit `number` holds the whole range, so 4294967295 stays positive.
        a.number = integer(v, name, 0, UINT32_MAX);
        break;
    case dc::kind::callback:
        // False means that the callback variable held no callback; null, dealt with above, means
        // that there was no variable.
        if (v.k != jvalue::kind::boolean)
            refuse(std::string("\"") + name + "\" is not true or false");
        a.k = arg::kind::flag;
        a.flag = v.b;
        break;
    case dc::kind::filter:
        if (v.k != jvalue::kind::array)
            refuse("\"filter\" is not a list of pairs");
        // Counted before the zero pairs are trimmed, so a list of 21 pairs is refused even when
        // its last one is zero.
        if (v.items.size() > 20)
            refuse("\"filter\" longer than its field (20 pairs)");
        a.k = arg::kind::filter;
        for (const jvalue &pair : v.items) {
            if (pair.k != jvalue::kind::array || pair.items.size() != 2)
                refuse("\"filter\" is not a list of pairs");
            a.filter.emplace_back(uint16_t(integer(pair.items[0], "filter", 0, 65535)),
                                  uint16_t(integer(pair.items[1], "filter", 0, 65535)));
        }
        // The same trimming as in filterArg: [[6,1],[0,0]] becomes one pair and so equals the
        // filter of an actual call, which never ends in a zero pair.
        while (!a.filter.empty() && a.filter.back().first == 0 && a.filter.back().second == 0)
            a.filter.pop_back();
        break;
    case dc::kind::whole_block:
        // The whole block, or nothing behind a null pointer.
        a.k = arg::kind::area;
        a.block = area_of(v, name, dc::areaBytes(param.type));
        // area_of has only bounded the length from above, so a length in between, such as 1, has
        // to be turned away here.
        if (a.block.length != 0 && a.block.length != dc::areaBytes(param.type))
            refuse(std::string("\"") + name + "\" is neither the whole block ("
                   + std::to_string(dc::areaBytes(param.type)) + ") nor none (0)");
        break;
    case dc::kind::born_block:
    // Unlike a whole block, these may have any length from 0 up to the kind's size.
    case dc::kind::id_part:
        a.k = arg::kind::area;
        a.block = area_of(v, name, dc::areaBytes(param.type));
        break;
    case dc::kind::list:
    case dc::kind::reply:
    case dc::kind::block_out:
    case dc::kind::command_data:
        break;  // not an argument of the call line
    }
    return a;
}

// A text field of a device entry: zero units inside are the field's bytes
// after its terminator; trailing ones are left off, as the writer does.
std::u16string field_text(const jvalue &v, const char *name, std::size_t max_units)
{
    // Only zeros at the end go: a, 0, b, 0, 0 becomes a, 0, b, and the zero inside stays.
    std::u16string t = text_of(v, name, max_units);
    while (!t.empty() && t.back() == 0)
        t.pop_back();
    return t;
}

// `count` is kept as the line gives it and is not compared with the number of entries, so the two
// may differ. The entries are capped at 20 before any of them is read.
device_list_out list_of(const jvalue &v)
{
    if (v.k != jvalue::kind::object)
        refuse("\"list\" is not a device list");
    device_list_out out;
    out.count = int(member_int(v, "count", 0, 65535));
    const jvalue &entries = need(v, "entries");
    if (entries.k != jvalue::kind::array)
        refuse("\"entries\" is not a list");
    if (entries.items.size() > 20)
        refuse("\"entries\" longer than its record (20 entries)");
    out.entries.reserve(entries.items.size());
    for (const jvalue &e : entries.items) {
        if (e.k != jvalue::kind::object)
            refuse("an entry is not an object");
        std::string id_text;
        for (char16_t c : field_text(need(e, "id_text"), "id_text", 1045)) {
            // Checked before the narrowing, which would otherwise drop the high byte and turn
            // U+0141 into 0x41. U+00E9 passes and becomes the single byte E9.
            if (c > 0xFF)
                refuse("\"id_text\" holds a character above U+00FF (it is an 8-bit field)");
            id_text.push_back(char(static_cast<unsigned char>(c)));
        }
        const std::u16string aux = field_text(need(e, "aux"), "aux", 255);
        const std::u16string path = field_text(need(e, "path"), "path", 255);
        // Stays empty when the entry has no "reserved".
        std::vector<unsigned char> reserved;
        if (const jvalue *r = e.member("reserved"))
            reserved = hex_of(*r, "reserved", 40);
        out.entries.emplace_back(id_text, aux, path, reserved);
    }
    return out;
}

}  // namespace

// Appends the arguments in recordedArgs order, whatever their order in the JSON, as packed_call
// and same_call need. Only members named by the table are looked up. The export's name is not set
// here.
void readArgs(const jvalue *args, const dc::export_entry &e, call_args &out)
{
    int places[dc::kMaxParams];
    const int n = recordedArgs(e, places);
    // An export without recorded arguments may leave "args" out; for the others this check must
    // come before the loop, which dereferences `args`.
    if (n > 0 && !args)
        refuse("no \"args\"");
    if (args && args->k != jvalue::kind::object)
        refuse("\"args\" is not an object");
    for (int i = 0; i < n; ++i) {
        const dc::param_entry &param = e.params[places[i]];
        out.args.emplace_back(param.name, arg_of(need(*args, param.name), param));
    }
}

// Leaves the line untouched when there is no "out" or the export fills no record, which a negative
// index means. Otherwise one of the has_ flags is set, and it alone tells an empty record from
// none.
void readFilled(const jvalue &ret, const dc::export_entry &e, line &l)
{
    const jvalue *out = ret.member("out");
    const int at = dc::filledIndex(e);
    if (!out || at < 0)
        return;
    if (out->k != jvalue::kind::object)
        refuse("\"out\" is not an object");
    // Null, as absent, when the program handed no record.
    const dc::param_entry &param = e.params[at];
    const jvalue *v = out->member(param.name);
    if (!v || v->k == jvalue::kind::null)
        return;
    switch (param.type) {
    case dc::kind::list:
        l.has_list = true;
        l.detail().list = list_of(*v);
        break;
    case dc::kind::reply:
        l.has_reply = true;
        // An empty one takes no detail: most rets carry none.
        if (std::vector<unsigned char> bytes = hex_of(*v, param.name, sizeof(ask_reply)); !bytes.empty())
            l.detail().returned = std::move(bytes);
        break;
    // Every filled kind besides a list and a reply ends up here, limited to the size of a
    // data_block. As with a reply, empty bytes set only the flag.
    default:
        l.has_block = true;
        if (std::vector<unsigned char> bytes = hex_of(*v, param.name, sizeof(data_block)); !bytes.empty())
            l.detail().returned = std::move(bytes);
        break;
    }
}

}  // namespace recording
