/*
 * Builds a call's arguments from C values, packs them into a few bytes and unpacks them, and
 * renders or compares them. Everything rests on the argument order that recordedArgs derives from
 * the table of exports: callOf and readArgs produce a call_args in that order, the packed_call
 * constructor writes it without names or a count, and unpack walks the table again to put the
 * names back. A change to that order or to one side of the packing therefore has to be made on the
 * other side too. describe serves people reading a divergence, appendArg and argsJson the call
 * line.
 */
#include "recording_call.h"

#include "packing.h"

#include <cstdio>
#include <cstring>

#include <zlib.h>

namespace recording {

// Two passes over the parameters give the order: for a text, an area and a number, in that order,
// `places` becomes 0, 2, 1. Entries from the returned count on are left unset, so callers must
// stop there.
int recordedArgs(const dc::export_entry &e, int (&places)[dc::kMaxParams])
{
    int n = 0;
    for (int i = 0; i < e.count(); ++i)
        if (dc::isRecordedArg(e.params[i].type) && !dc::isArea(e.params[i].type))
            places[n++] = i;
    for (int i = 0; i < e.count(); ++i)
        if (dc::isArea(e.params[i].type))
            places[n++] = i;
    return n;
}

// A null pointer or a length of 0 or less still gives an area, with length 0 and CRC 0, so the two
// cases look the same in a recording.
arg areaArg(const void *data, int64_t length, bool keep_bytes)
{
    arg a;
    a.k = arg::kind::area;
    a.block.has_bytes = keep_bytes;
    if (!data || length <= 0)
        return a;
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    a.block.length = length;
    // The CRC covers the full length, trailing zeros included, so it can't be checked against the
    // shortened bytes alone; they have to be padded back to `length` first.
    a.block.crc32 = uint32_t(crc32(0L, bytes, uInt(length)));
    if (keep_bytes) {
        std::size_t n = std::size_t(length);
        // The bytes 01 00 02 00 00 are kept as 01 00 02 while `length` stays 5. A block of zeros
        // keeps no bytes at all, yet has_bytes still says they were recorded.
        while (n > 0 && bytes[n - 1] == 0)
            --n;
        a.block.bytes.assign(bytes, bytes + n);
    }
    return a;
}

// A null pointer stays kind null while an empty text is kind text, and same_call tells them apart.
// Without a terminator the copy ends after kMaxTextUnits units.
arg textArg(const char16_t *text)
{
    arg a;
    if (!text)
        return a;
    a.k = arg::kind::text;
    // Unit by unit through memcpy: a text may sit at an odd address inside
    // a packed record.
    for (std::size_t n = 0; n < kMaxTextUnits; ++n) {
        char16_t unit;
        std::memcpy(&unit, text + n, sizeof unit);
        if (unit == 0)
            break;
        a.text.push_back(unit);
    }
    return a;
}

arg filterArg(const usage_filter &filter)
{
    arg a;
    a.k = arg::kind::filter;
    // Only pairs of two zeros at the end are dropped: (6,1), (0,0), (2,1), (0,0) keeps three
    // pairs, the zero pair in the middle included, so positions hold.
    int used = 20;
    while (used > 0 && filter.pairs[used - 1].usage == 0 && filter.pairs[used - 1].usage_page == 0)
        --used;
    for (int i = 0; i < used; ++i)
        a.filter.emplace_back(filter.pairs[i].usage, filter.pairs[i].usage_page);
    return a;
}

// The pointer leads into `args` and lasts only until that vector changes or goes away.
const arg *call_args::find(const char *key) const
{
    for (const auto &a : args)
        if (a.first == key)
            return &a.second;
    return nullptr;
}

using packing::putNumber;
using packing::putSigned;
using packing::unpacker;

// An export the table doesn't know leaves `bytes` empty, which exportIndex reports as
// kExportCount. The arguments must already stand in recordedArgs order and be complete, because
// nothing written here would let unpack notice a missing or swapped one.
packed_call::packed_call(const call_args &call)
{
    const dc::export_entry *shape = dc::findExport(call.export_name.c_str());
    if (!shape)
        return;
    // The index gets a single byte, so this form holds only for table positions up to 255.
    bytes.push_back(char(shape - dc::kExports));
    for (const auto &named : call.args) {
        const arg &a = named.second;
        bytes.push_back(char(a.k));
        switch (a.k) {
        case arg::kind::null:
            break;
        case arg::kind::text:
            putNumber(bytes, a.text.size());
            // Units are packed as numbers too: an ASCII unit takes one byte, U+00E9 takes two (E9
            // 01), and units from U+4000 up take three.
            for (char16_t unit : a.text)
                putNumber(bytes, unit);
            break;
        case arg::kind::number:
            // Values from -64 to 63 fit in one byte: -3 is stored as 5, while 64 becomes 128 and
            // needs two bytes.
            putSigned(bytes, a.number);
            break;
        case arg::kind::flag:
            bytes.push_back(char(a.flag));
            break;
        case arg::kind::filter:
            putNumber(bytes, a.filter.size());
            for (const auto &pair : a.filter) {
                putNumber(bytes, pair.first);
                putNumber(bytes, pair.second);
            }
            break;
        case arg::kind::area:
            putSigned(bytes, a.block.length);
            putNumber(bytes, a.block.crc32);
            bytes.push_back(char(a.block.has_bytes));
            if (a.block.has_bytes) {
                // The kept bytes carry their own count, since areaArg may have cut them shorter
                // than the block's length.
                putNumber(bytes, a.block.bytes.size());
                bytes.append(a.block.bytes.begin(), a.block.bytes.end());
            }
            break;
        }
    }
}

std::string packed_call::exportName() const
{
    const dc::export_index e = exportIndex();
    return e < dc::kExportCount ? dc::kExports[e].name : "";
}

// Mirrors the constructor field by field; a read of another width or in another order would shift
// everything after it. An empty packed_call gives an empty call_args.
call_args packed_call::unpack() const
{
    call_args out;
    const dc::export_index e = exportIndex();
    if (e >= dc::kExportCount)
        return out;
    const dc::export_entry &shape = dc::kExports[e];
    out.export_name = shape.name;
    int places[dc::kMaxParams];
    const int n = recordedArgs(shape, places);
    unpacker in(bytes);
    in.byte();  // the export
    for (int i = 0; i < n; ++i) {
        arg a;
        // The kind is read from the bytes and not taken from the table, because a text or callback
        // parameter may have been stored as null.
        a.k = arg::kind(in.byte());
        switch (a.k) {
        case arg::kind::null:
            break;
        case arg::kind::text:
            a.text.resize(in.number());
            for (char16_t &unit : a.text)
                unit = char16_t(in.number());
            break;
        case arg::kind::number:
            a.number = in.signedNumber();
            break;
        case arg::kind::flag:
            a.flag = in.byte() != 0;
            break;
        case arg::kind::filter:
            a.filter.resize(in.number());
            for (auto &pair : a.filter) {
                pair.first = uint16_t(in.number());
                pair.second = uint16_t(in.number());
            }
            break;
        case arg::kind::area:
            a.block.length = in.signedNumber();
            a.block.crc32 = uint32_t(in.number());
            a.block.has_bytes = in.byte() != 0;
            if (a.block.has_bytes) {
                a.block.bytes.resize(in.number());
                for (unsigned char &b : a.block.bytes)
                    b = in.byte();
            }
            break;
        }
        out.args.emplace_back(shape.params[places[i]].name, std::move(a));
    }
    return out;
}

namespace {

// Text for a divergence line: UTF-8 with space, '%' and control characters
// as %XX, so that a line splits at its spaces.
std::string shown_text(const std::u16string &t)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : utf8(t)) {
        // Where char is signed, a byte of a multi-byte UTF-8 character would be negative and pass
        // the test for control characters. As unsigned it is copied unchanged, and only the listed
        // characters are escaped, a space as %20.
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
            for (std::size_t i = 0; i < a.second.filter.size(); ++i)
                out += (i ? "," : "") + std::to_string(a.second.filter[i].first) + ':'
                       + std::to_string(a.second.filter[i].second);
            break;
        case arg::kind::area: {
            char crc[9];
            // Eight hex digits and the NUL fill `crc` exactly. The block's bytes are not shown,
            // only its length and CRC.
            std::snprintf(crc, sizeof crc, "%08x", unsigned(a.second.block.crc32));
            out += std::to_string(a.second.block.length) + ':' + crc;
            break;
        }
        }
    }
    return out;
}

// Arguments are compared by position, name and kind before their values, so both calls must be in
// recordedArgs order.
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
            // With bytes on one side only, equal length and CRC are enough for a match.
            if (r.block.has_bytes && a.block.has_bytes && r.block.bytes != a.block.bytes)
                return false;
            break;
        }
    }
    return true;
}

void appendArg(std::string &out, const arg &a)
{
    switch (a.k) {
    case arg::kind::null:
        out += "null";
        return;
    case arg::kind::text:
        appendText16(out, a.text);
        return;
    case arg::kind::number:
        out += std::to_string(a.number);
        return;
    case arg::kind::flag:
        out += a.flag ? "true" : "false";
        return;
    case arg::kind::filter:
        out += '[';
        // Two pairs come out as [[6,1],[2,1]], usage first, the order arg_of reads them in.
        for (std::size_t i = 0; i < a.filter.size(); ++i)
            out += (i ? ",[" : "[") + std::to_string(a.filter[i].first) + ','
                   + std::to_string(a.filter[i].second) + ']';
        out += ']';
        return;
    case arg::kind::area:
        out +=
            "{\"length\":" + std::to_string(a.block.length) + ",\"crc32\":" + std::to_string(a.block.crc32);
        // Leaving out "hex" is what tells area_of that no bytes were kept; an empty "hex" means
        // they were kept and all were zero.
        if (a.block.has_bytes) {
            out += ",\"hex\":";
            appendHex(out, a.block.bytes.data(), a.block.bytes.size());
        }
        out += '}';
        return;
    }
}

// The members follow the order of `args`, and a call without arguments gives {}.
std::string argsJson(const call_args &call)
{
    std::string out = "{";
    for (std::size_t i = 0; i < call.args.size(); ++i) {
        if (i)
            out += ',';
        appendText8(out, call.args[i].first);
        out += ':';
        appendArg(out, call.args[i].second);
    }
    return out + '}';
}

}  // namespace recording
