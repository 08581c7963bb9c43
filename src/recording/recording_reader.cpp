/*
 * Reads a recording, one JSON object per line, into checked line records, and writes such a record
 * back as text. line_source cuts the input into lines; parse_lines() parses each, reads the first
 * as the header and the rest through read_line(), and has lines_read join each ret to its call by
 * id before the line is stored. A refused line ends the reading with an error that names it, while
 * a last line without a line end is dropped and noted. serialise() goes the other way.
 */
#include "recording_reader.h"

#include "library_call.h"
#include "packing.h"
#include "recording_fields.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace recording {

const line_detail line::kNoDetail;
const header_detail line_detail::kNoHeader;

void name_list::push_back(const std::string &name)
{
    // The length goes before the name, so names need no separator and may hold any byte. names()
    // relies on this order and on `count`, which has to grow with each name added.
    packing::putNumber(bytes, name.size());
    bytes += name;
    ++count;
}

std::vector<std::string> name_list::names() const
{
    std::vector<std::string> out;
    packing::unpacker in(bytes);
    for (uint32_t i = 0; i < count; ++i) {
        // The string gets its full length first, then each byte is overwritten in turn. This
        // leaves the unpacker at the next name's length.
        std::string name(in.number(), '\0');
        for (char &c : name)
            c = char(in.byte());
        out.push_back(std::move(name));
    }
    return out;
}

namespace {

// list_entry's fields, in their order.
enum entry_field { IdText, Aux, Path, Reserved };

template <typename Units>
void putUnits(std::string &out, const Units &t)
{
    // The count comes first, so that a reader knows where the field ends. Units go as unsigned
    // values: a char of 0xE9 is written as 233 and not sign-extended from a negative number.
    packing::putNumber(out, t.size());
    for (const auto unit : t)
        packing::putNumber(out, std::make_unsigned_t<typename Units::value_type>(unit));
}

// The units of field `which`, the ones before it passed over.
template <typename Units>
Units entryField(const std::string &bytes, entry_field which)
{
    packing::unpacker in(bytes);
    Units t;
    // There is no table of offsets, so the units of earlier fields are read and discarded to reach
    // the wanted one. Path, for instance, is found after reading all of IdText and Aux. Each call
    // decodes from the start and returns a new container, so a caller in a loop does better to
    // keep the result.
    for (int f = IdText; f <= which; ++f) {
        const uint64_t n = in.number();
        for (uint64_t i = 0; i < n; ++i) {
            const uint64_t unit = in.number();
            if (f == which)
                t.push_back(typename Units::value_type(unit));
        }
    }
    return t;
}

}  // namespace

list_entry::list_entry(const std::string &id_text, const std::u16string &aux, const std::u16string &path,
                       const std::vector<unsigned char> &reserved)
{
    // The order of these four has to match entry_field, since a field is found by its position
    // alone.
    putUnits(bytes, id_text);
    putUnits(bytes, aux);
    putUnits(bytes, path);
    putUnits(bytes, reserved);
    bytes.shrink_to_fit();
}

std::string list_entry::id_text() const
{
    return entryField<std::string>(bytes, IdText);
}
std::u16string list_entry::aux() const
{
    return entryField<std::u16string>(bytes, Aux);
}
std::u16string list_entry::path() const
{
    return entryField<std::u16string>(bytes, Path);
}
std::vector<unsigned char> list_entry::reserved() const
{
    return entryField<std::vector<unsigned char>>(bytes, Reserved);
}

namespace {

// A ret's `convention`: a name library_call gives, or Unknown.
library_call::convention known_convention(const std::string &name)
{
    using library_call::convention;
    // The names are compared with those conventionName() gives, so reading and naming cannot drift
    // apart.
    for (const convention c : {convention::Single, convention::CallerPops, convention::CalleePops})
        if (name == library_call::conventionName(c))
            return c;
    return convention::Unknown;
}

// A call's or a ret's `id`. A call's is checked against the calls before it
// once the line is read.
line_index call_id(const jvalue &o)
{
    // Zero is refused because link() uses the id less one as an index. The upper bound keeps an id
    // apart from kNoLine, which marks a call without a ret.
    return line_index(member_int(o, "id", 1, kNoLine - 1));
}

// Fills `l` from any line after the header: first the members that all kinds share, then those
// that "e" asks for. `index` counts from 0. Faults leave as a thrown line_error. A ret is only
// half read here, as its record needs the call that link() finds.
void read_line(const jvalue &o, std::size_t index, line &l)
{
    l.number = line_index(index + 1);
    // The number has to match the line's place in the file: at index 4 only "n" 5 is accepted, so
    // a lost or repeated line shows at once.
    const int64_t n = member_int(o, "n", 1, INT64_MAX / 2);
    if (n != l.number)
        refuse("\"n\" is " + std::to_string(n) + " where " + std::to_string(l.number)
               + " was due: the lines between are missing");
    const std::string e = ascii_member(o, "e", true);
    l.ms_us = milliseconds(o);
    l.thread = int32_t(member_int(o, "thread", 1, INT32_MAX));
    if (e == kLineLoad) {
        l.kind = line_kind::load;
        l.ok = member_bool(o, "ok");
        if (l.ok) {
            const jvalue &list = need(o, "exports");
            // Both the number of names and the length of each are capped at 64, so one line cannot
            // make the list grow without bound.
            if (list.k != jvalue::kind::array || list.items.size() > 64)
                refuse("\"exports\" is not a list of names");
            for (const jvalue &name : list.items) {
                const std::u16string &t = text_of(name, "exports", 64);
                std::string s;
                // A unit outside ASCII does not refuse the line but becomes '?', one for each
                // unit, so a surrogate pair leaves two. serialise() then writes the '?', not the
                // original character.
                for (char16_t c : t)
                    s.push_back(c < 0x80 ? char(c) : '?');
                l.detail().exports.push_back(s);
            }
        } else if (std::u16string error = text_of(need(o, "error"), "error", kMaxErrorUnits);
                   !error.empty()) {
            l.detail().error = std::move(error);  // an empty one takes no detail
        }
    } else if (e == kLineCall) {
        l.kind = line_kind::call;
        l.id = call_id(o);
        call_args call;
        call.export_name = ascii_member(o, "export", true);
        // The export has to be known before its arguments are read, because its entry tells
        // readArgs() what to expect.
        const dc::export_entry *shape = dc::findExport(call.export_name.c_str());
        if (!shape)
            refuse("\"" + call.export_name + "\" is not an export of the device library");
        // member() gives null when the line has no "args", and that null is passed on as it is.
        readArgs(o.member("args"), *shape, call);
        l.call = packed_call(call);
    } else if (e == kLineRet) {
        l.kind = line_kind::ret;
        l.id = call_id(o);
        l.result = int32_t(member_int(o, "result", INT32_MIN, INT32_MAX));
        // The member is optional, but once given it has to be one of the known names; an absent
        // one leaves the line's convention unset.
        if (o.member("convention")) {
            const std::string name = ascii_member(o, "convention", true);
            const library_call::convention c = known_convention(name);
            if (c == library_call::convention::Unknown)
                refuse("\"convention\" is none of x64, cdecl, stdcall");
            l.setConvention(c);
        }
        // What the ret's call filled is read once the call is known.
    } else if (e == kLineEvent) {
        l.kind = line_kind::event;
        l.code = uint16_t(member_int(o, "code", 0, 65535));
        // has_result tells an absent result from a false one, and serialise() writes the member
        // only when it is set.
        if (o.member("result")) {
            l.has_result = true;
            l.event_result = member_bool(o, "result");
        }
    } else if (e == kLineUnload) {
        l.kind = line_kind::unload;
    } else {
        refuse("\"e\" is \"" + e + "\", not a kind of line");
    }
}

// Runs after header_failure() has accepted the format name and turned away newer versions, so what
// is left to refuse about the version is one that is missing, malformed or below 1.
void read_header(const jvalue &o, line &l)
{
    l.kind = line_kind::header;
    l.number = 1;
    header_detail &h = l.detail().header();
    h.version = int(member_int(o, "version", 1, kFormatVersion));
    if (member_int(o, "n", 1, 1) != 1)
        refuse("\"n\" of the header is not 1");
    h.os = ascii_member(o, "os", true);
    if (h.os != "linux" && h.os != "windows")
        refuse("\"os\" is neither linux nor windows");
    // The range alone would let 48 through, hence the second test for exactly 32 or 64.
    h.bits = int(member_int(o, "bits", 32, 64));
    if (h.bits != 32 && h.bits != 64)
        refuse("\"bits\" is neither 32 nor 64");
    h.bytes = member_bool(o, "bytes");
    // These three may be absent. An absent one and an empty one are the same from here on, and
    // serialise() leaves both out.
    h.recorder = ascii_member(o, "recorder", false);
    h.library = ascii_member(o, "library", false);
    h.started = ascii_member(o, "started", false);
}

}  // namespace

// ---------------------------------------------------------------- public

std::string hex(const std::vector<unsigned char> &bytes)
{
    // No bytes give an empty string, which serialise() takes as the sign to leave "reserved" out.
    std::string out;
    appendHexDigits(out, bytes.data(), bytes.size());
    return out;
}

namespace {

// The lines of a recording, each whole line once; a rest without a line
// end is torn. From chunks that a reader gives, or from a text in memory,
// read in place.
class line_source
{
public:
    // Only the reader's address is kept, so it has to outlive the source.
    explicit line_source(const chunk_reader &read) : read(&read) {}
    // The text is not copied and has to outlive the source. `done` starts as true, so next() never
    // reaches the call through `read`, which is null here.
    line_source(const char *text, std::size_t size) : data(text), size(size), total(size), done(true) {}

    enum class next_is { line, end, torn, too_long, too_large, unreadable };
    // The next line, without its line end, in [begin, end).
    next_is next(const char *&begin, const char *&end)
    {
        // A text in memory has its full size in `total` from the start, so one that is too large
        // is refused before its first line.
        if (total > kMaxFileBytes)
            return next_is::too_large;
        for (;;) {
            // The guard also keeps memchr from being called on the null `data` of a source that
            // has read no chunk yet.
            const void *found = pos < size ? std::memchr(data + pos, '\n', size - pos) : nullptr;
            if (found) {
                const std::size_t nl = std::size_t(static_cast<const char *>(found) - data);
                // The line end itself is not counted, so a line of exactly kMaxLineBytes bytes is
                // accepted.
                if (nl - pos > kMaxLineBytes)
                    return next_is::too_long;
                // With chunks these pointers lead into `buf`, which the next call may shift or
                // reallocate, so a line has to be used up before the next is asked for.
                begin = data + pos;
                end = data + nl;
                pos = nl + 1;
                return next_is::line;
            }
            // An unfinished line is stopped here before more is read, so `buf` never grows beyond
            // kMaxLineBytes plus one chunk.
            if (size - pos > kMaxLineBytes)
                return next_is::too_long;
            // With no more input, bytes left over are a line without its end; none left over is a
            // proper finish.
            if (done)
                return pos < size ? next_is::torn : next_is::end;
            // Only the rest of a line is kept, then the next chunk after it.
            buf.erase(0, pos);
            pos = 0;
            // The new chunk lands right behind the kept rest: with 10 bytes left and 100
            // delivered, the reader writes from offset 10 and the buffer is cut back to 110.
            const std::size_t had = buf.size();
            buf.resize(had + kChunk);
            const std::ptrdiff_t got = (*read)(&buf[had], kChunk);
            if (got < 0)
                return next_is::unreadable;
            buf.resize(had + std::size_t(got));
            // The resize may have moved the buffer, so the pointer is taken anew.
            data = buf.data();
            size = buf.size();
            total += std::size_t(got);
            if (total > kMaxFileBytes)
                return next_is::too_large;
            // Only a read of zero bytes means the end. A chunk shorter than asked for is normal
            // and the loop reads on.
            done = got == 0;
        }
    }
    std::size_t bytes() const { return total; }

private:
    static constexpr std::size_t kChunk = std::size_t(1) << 20;
    const chunk_reader *read = nullptr;
    std::string buf;
    const char *data = nullptr;  // the text, or buf
    std::size_t size = 0;
    // Where the next line starts in `data`; never beyond `size`, so the subtractions in next()
    // cannot wrap.
    std::size_t pos = 0;
    // The bytes of the whole input so far. `size` cannot serve for this, since lines already given
    // are erased from `buf`.
    std::size_t total = 0;
    bool done = false;
};

// Why the source gave no line (`where` names the line), for what ends the
// reading: a line too long, a file too large or unreadable.
std::string source_failure(line_source::next_is next, const std::string &where)
{
    // parse_lines() deals with line, end and torn itself, so the default stands for an unreadable
    // source.
    switch (next) {
    case line_source::next_is::too_long:
        return where + "longer than " + std::to_string(kMaxLineBytes) + " bytes";
    case line_source::next_is::too_large:
        return "not a recording: larger than " + std::to_string(kMaxFileBytes) + " bytes";
    default:
        return "cannot read the file";
    }
}

// Line 1: the header of a recording, of a format version this reader
// knows. Empty, or why not.
std::string header_failure(const jvalue &o, bool is_object, const std::string &where)
{
    // A line that failed to parse may have left a partly filled value, so its members are looked
    // at only when it is a whole object.
    const jvalue *format = is_object ? o.member("format") : nullptr;
    if (!format || format->k != jvalue::kind::string || !sameAscii(format->str, kFormatName))
        return "not a recording: line 1 is not the header of a device library recording";
    // A newer version gets its own message, ahead of read_header(), whose range check would only
    // call it out of range. A version that is missing or not a plain whole number passes here and
    // is refused there.
    const jvalue *version = o.member("version");
    // The length is tested first so that stol cannot overflow: nine digits fit even a 32-bit long,
    // and ten or more count as newer without being converted.
    if (version && version->k == jvalue::kind::number
        && version->num.find_first_of(".eE-") == std::string::npos
        && (version->num.size() > 9 || std::stol(version->num) > kFormatVersion))
        return where + "the recording's format version " + version->num
               + " is newer than this reader's version " + std::to_string(kFormatVersion);
    return std::string();
}

// The lines read so far, and each call's line by its id less one: calls
// are numbered from 1 in the file's order, so a ret finds its call at once.
struct lines_read
{
    parsed rec;
    // Holds indices into rec.lines, not the numbers written in the file, which are one higher.
    std::vector<line_index> call_at;

    // A call takes the next id; a ret answers a call that has none yet, and
    // takes the record it filled by that call's export.
    void link(const jvalue &o, line &l, std::size_t index)
    {
        if (l.kind == line_kind::call) {
            // After two calls, 3 is due: an id of 2 was used before, and an id of 4 means that a
            // call is missing or out of order.
            const std::size_t due = call_at.size() + 1;
            if (l.id < due)
                refuse("call id " + std::to_string(l.id) + " given twice");
            if (l.id > due)
                refuse("call id " + std::to_string(l.id) + " where " + std::to_string(due)
                       + " was due: calls are numbered from 1 in their order");
            // The line is not in rec.lines yet. `index` is the place parse_lines() gives it right
            // after this.
            call_at.push_back(line_index(index));
        } else if (l.kind == line_kind::ret) {
            if (l.id > call_at.size())
                refuse("ret for call id " + std::to_string(l.id) + ", which has no call");
            // The id is at least 1 by call_id() and no more than the number of calls by the test
            // above, so the index is in range.
            const line_index call = call_at[l.id - 1];
            if (rec.lines[call].ret_index != kNoLine)
                refuse("a second ret for call id " + std::to_string(l.id));
            // A ret does not name its export, so the call's is used to read the record. This is
            // why the ret has to be matched first.
            readFilled(o, dc::kExports[rec.lines[call].call.exportIndex()], l);
            // The two lines now point at each other. The call's ret_index is also what exposes a
            // second ret and, in end(), a call with none.
            rec.lines[call].ret_index = line_index(index);
            l.call_index = call;
        }
    }

    // After the last line: whether the recording is whole, and if not, the
    // notice that says where it ends.
    void end()
    {
        // Needs at least one line, which parse_lines() makes sure of before it calls this. A
        // notice already present means a torn last line, and such a recording is not complete even
        // if an unload comes before the tear.
        rec.complete = rec.notice.empty() && rec.lines.back().kind == line_kind::unload;
        for (const line_index i : call_at)
            if (rec.lines[i].ret_index == kNoLine) {
                // Only the earliest call without a ret is recorded and named. Its text is joined
                // by "; " to a notice about a torn line, if there is one.
                rec.cut_call = i;
                rec.notice += (rec.notice.empty() ? "" : "; ")
                              + std::string("the recording ends inside the call to ")
                              + rec.lines[i].call.exportName() + " on line "
                              + std::to_string(rec.lines[i].number) + ", which has no ret";
                break;
            }
        // The general notice is used only when neither a torn line nor an open call has given a
        // more exact one.
        if (rec.notice.empty() && !rec.complete)
            rec.notice = "the recording has no unload at its end: it may have been cut short";
    }
};

// The lines from `source`, read and checked.
bool parse_lines(line_source &source, parsed &out, std::string &error)
{
    // The result is cleared at once and set again only at the very end, so after a failure `out`
    // is empty and not half a recording.
    out = parsed();
    error.clear();
    lines_read read;
    for (std::size_t index = 0;; ++index) {
        const char *begin = nullptr;
        const char *end = nullptr;
        const line_source::next_is next = source.next(begin, end);
        const std::string where = "line " + std::to_string(index + 1) + ": ";
        if (next == line_source::next_is::end)
            break;
        if (next == line_source::next_is::torn) {
            // Killed while writing: the last line is lost, not the run.
            read.rec.notice = "line " + std::to_string(index + 1) + " is torn (no line end): dropped";
            break;
        }
        if (next != line_source::next_is::line) {
            error = source_failure(next, where);
            return false;
        }
        // A new value for each line, because the parser appends to the one it is given.
        jvalue o;
        std::string json_error;
        // A text that is not JSON leaves its reason in json_error. Valid JSON of another kind,
        // such as a list, leaves it empty, and the refusal below tells the two apart by that.
        const bool is_object = parseJson(begin, end, o, json_error) && o.k == jvalue::kind::object;
        line l;
        try {
            if (index == 0) {
                error = header_failure(o, is_object, where);
                if (!error.empty())
                    return false;
                read_header(o, l);
            } else {
                if (!is_object)
                    refuse(json_error.empty() ? "not a JSON object" : "not a JSON object: " + json_error);
                // Catches a header past the first line, as when two recordings are joined end to
                // end.
                if (o.member("format"))
                    refuse("a second header");
                read_line(o, index, l);
                // Has to come after read_line(), which sets the kind and id it works on, and
                // before the line is moved into the list.
                read.link(o, l, index);
            }
        } catch (const line_error &e) {
            // refuse() knows only the reason, so the line it belongs to is added here.
            error = where + e.why;
            return false;
        }
        // Each round that gets here adds exactly one line, so a line's place in the list equals
        // its `index`. The indices that link() has stored depend on this.
        read.rec.lines.push_back(std::move(l));
    }
    // No lines and no failure means either an input of no bytes or a first line that has no line
    // end; the byte count tells which.
    if (read.rec.lines.empty()) {
        error = "not a recording: "
                + std::string(source.bytes() == 0 ? "the file is empty" : "the header line is torn");
        return false;
    }
    read.end();
    // The move comes after end(), which still reads the lines and sets the notice.
    out = std::move(read.rec);
    return true;
}

}  // namespace

bool parse_recording(const std::string &text, parsed &out, std::string &error)
{
    // The text is read in place, so it only has to last for this call.
    line_source source(text.data(), text.size());
    return parse_lines(source, out, error);
}

bool parse_recording(const chunk_reader &read, parsed &out, std::string &error)
{
    line_source source(read);
    return parse_lines(source, out, error);
}

// Writes one line in the form parse_recording() reads, members in a fixed order and optional ones
// left out when unset. It checks nothing, so the fields are expected to be within the ranges the
// reader enforces.
std::string serialise(const line &l)
{
    const line_detail &d = l.detail();
    // Starts with a comma, so it can only follow a member already written.
    auto text8 = [](std::string &out, const char *key, const std::string &value) {
        out += ",\"";
        out += key;
        out += "\":";
        appendText8(out, value);
    };
    std::string out;
    // The header has its own shape, without "ms", "thread" or "e", and returns early.
    if (l.kind == line_kind::header) {
        const header_detail &h = d.header();
        out = "{\"format\":\"" + std::string(kFormatName) + "\",\"version\":" + std::to_string(h.version)
              + ",\"n\":1";
        text8(out, "os", h.os);
        out += ",\"bits\":" + std::to_string(h.bits);
        if (!h.recorder.empty())
            text8(out, "recorder", h.recorder);
        if (!h.library.empty())
            text8(out, "library", h.library);
        if (!h.started.empty())
            text8(out, "started", h.started);
        return out + ",\"bytes\":" + (h.bytes ? "true" : "false") + "}\n";
    }
    // Indexed by the number of the line's kind, so the order has to follow line_kind. The first
    // entry only keeps the places right, as headers have already returned.
    static const char *const kinds[] = {"header", kLineLoad, kLineCall, kLineRet, kLineEvent, kLineUnload};
    out = "{\"n\":" + std::to_string(l.number) + ",\"ms\":";
    appendMilliseconds(out, l.ms_us);
    out += ",\"thread\":" + std::to_string(l.thread) + ",\"e\":\"" + kinds[int(l.kind)] + '"';
    switch (l.kind) {
    case line_kind::header:
    case line_kind::unload:
        break;
    case line_kind::load:
        if (l.ok) {
            out += ",\"ok\":true,\"exports\":[";
            // Unpacked once before the loop, since names() decodes the whole list on each call.
            const std::vector<std::string> names = d.exports.names();
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (i)
                    out += ',';
                appendText8(out, names[i]);
            }
            out += ']';
        } else {
            out += ",\"ok\":false,\"error\":";
            appendText16(out, d.error);
        }
        break;
    case line_kind::call: {
        const call_args call = l.call.unpack();
        out += ",\"id\":" + std::to_string(l.id);
        text8(out, "export", call.export_name);
        out += ",\"args\":" + argsJson(call);
        break;
    }
    case line_kind::ret:
        out += ",\"id\":" + std::to_string(l.id) + ",\"result\":" + std::to_string(l.result);
        if (!l.convention().empty())
            text8(out, "convention", l.convention());
        // At most one "out" is written, with a list ahead of a reply and a reply ahead of a block.
        // The last two share `returned`, and the flag alone decides under which name its bytes go
        // out.
        if (l.has_list) {
            out += ",\"out\":{\"list\":{\"count\":" + std::to_string(d.list.count) + ",\"entries\":[";
            for (std::size_t i = 0; i < d.list.entries.size(); ++i) {
                const list_entry &e = d.list.entries[i];
                out += i ? ",{\"id_text\":" : "{\"id_text\":";
                appendText8(out, e.id_text());
                out += ",\"aux\":";
                appendText16(out, e.aux());
                out += ",\"path\":";
                appendText16(out, e.path());
                if (const std::string reserved = hex(e.reserved()); !reserved.empty())
                    out += ",\"reserved\":\"" + reserved + '"';
                out += '}';
            }
            out += "]}}";
        } else if (l.has_reply) {
            out += ",\"out\":{\"reply\":\"" + hex(d.returned) + "\"}";
        } else if (l.has_block) {
            out += ",\"out\":{\"block\":\"" + hex(d.returned) + "\"}";
        }
        break;
    case line_kind::event:
        out += ",\"code\":" + std::to_string(l.code);
        if (l.has_result)
            out += std::string(",\"result\":") + (l.event_result ? "true" : "false");
        break;
    }
    // The line end belongs to the line: without it next() would report the line as torn.
    return out + "}\n";
}

}  // namespace recording
