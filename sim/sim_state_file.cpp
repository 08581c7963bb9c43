/*
 * Turns the simulated devices' states into one text and back, and moves that text between memory
 * and a file. format_state() writes what the read_ functions take back line by line, so a change
 * to the layout has to be made on both sides. parse_state() runs header, then devices in order,
 * through one shared state_text cursor, and stops at the first part that does not fit.
 * load_state() and save_state() add the file access and the messages around them.
 */
#include "sim_state_file.h"

#include <cstring>
#include <sstream>

#include "sim_platform.h"
#include "sim_text.h"

namespace dcsim {

namespace {

// The layout's own mark: read_header() refuses a text that does not begin with it.
constexpr const char *kStateMagic = "libdc-sim-state 2";

// These words go into the file and mode_from() compares against them, so changing one makes files
// already written unreadable.
const char *mode_name(mode m)
{
    switch (m) {
    case mode::app:
        return "app";
    case mode::boot:
        return "boot";
    case mode::away:
        return "away";
    case mode::gone:
        return "gone";
    }
    return "gone";
}

// Searches by mode_name(), so the words are spelled in one place. `m` is left alone when nothing
// matches; a new mode must be added to this list as well.
bool mode_from(const std::string &s, mode &m)
{
    for (mode candidate : {mode::app, mode::boot, mode::away, mode::gone}) {
        if (s == mode_name(candidate)) {
            m = candidate;
            return true;
        }
    }
    return false;
}

// Two digits a byte, high half first: 0x4f gives "4f".
std::string hex(const unsigned char *data, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

// Returns -1 for anything else, capitals included.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Exactly 2N lower-case hex digits, as hex() writes them.
template <std::size_t N>
bool unhex(const std::string &s, std::array<unsigned char, N> &out)
{
    // The exact length is checked first, so the indexing below stays inside `s`, and a part that
    // is too short or too long is refused.
    if (s.size() != 2 * N)
        return false;
    for (std::size_t i = 0; i < N; ++i) {
        const int hi = hex_digit(s[2 * i]), lo = hex_digit(s[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        // A bad digit further on leaves the earlier bytes of `out` already written, so the caller
        // has to drop `out` on false.
        out[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    return true;
}

}  // namespace

std::string format_state(const std::vector<device_state> &states)
{
    std::ostringstream out;
    out << kStateMagic << ' ' << states.size() << '\n';
    for (std::size_t i = 0; i < states.size(); ++i) {
        const device_state &s = states[i];
        // The fields are separated by single spaces and read back by position in
        // read_device_line(); the flags go out as 0 or 1.
        out << "device " << i << ' ' << mode_name(s.current) << ' ' << (s.erased ? 1 : 0) << ' '
            << (s.pending ? 1 : 0) << ' ' << mode_name(s.due_mode) << ' ' << s.due_ns << ' ' << s.written_end
            << ' ' << (s.check_passed ? 1 : 0) << ' ' << s.linger_ns << '\n';
        out << "id " << hex(reinterpret_cast<const unsigned char *>(s.id_text.data()), s.id_text.size())
            << '\n';
        out << "part1 " << hex(s.part1.data(), s.part1.size()) << '\n';
        out << "part2 " << hex(s.part2.data(), s.part2.size()) << '\n';
        out << "part3 " << hex(s.part3.data(), s.part3.size()) << '\n';
        out << "flash " << s.flash.size() << '\n';
        // Raw bytes, which may include zeros and line ends; the size line before them tells the
        // reader how far they go.
        out.write(reinterpret_cast<const char *>(s.flash.data()), std::streamsize(s.flash.size()));
        out << '\n';
    }
    return out.str();
}

namespace {

// The state file's text, taken a line at a time.
struct state_text
{
    // A reference, not a copy: the text must outlive this object.
    const std::string &all;
    std::size_t pos = 0;

    // The next line without its line end; false when none is whole.
    bool next_line(std::string &line)
    {
        // A last line without its line end counts as missing, which is how a file cut off in the
        // middle of a line is noticed. `pos` then stays where it was.
        const auto end = all.find('\n', pos);
        if (end == std::string::npos)
            return false;
        line = all.substr(pos, end - pos);
        pos = end + 1;
        return true;
    }
};

// The header: the magic, then the number of devices, the scenario's.
bool read_header(state_text &text, std::size_t count, std::string &why)
{
    std::string line;
    std::size_t stored = 0;
    if (!text.next_line(line) || line.rfind(kStateMagic, 0) != 0) {
        why = "no \"" + std::string(kStateMagic) + "\" header";
        return false;
    }
    // What follows the magic is the count: "libdc-sim-state 2 3" leaves " 3", so `stored` becomes
    // 3.
    std::istringstream header(line.substr(std::strlen(kStateMagic)));
    if (!(header >> stored) || stored > 20) {
        why = "bad device count in the header";
        return false;
    }
    // States are matched to devices by index alone, so a file for another number of devices cannot
    // be used.
    if (stored != count) {
        why = "written for " + std::to_string(stored) + " devices, the scenario has " + std::to_string(count);
        return false;
    }
    return true;
}

// `device <i> <mode> <erased> <pending> <due mode> <due> <written end>
// <check passed> <linger>`.
bool read_device_line(const std::string &line, std::size_t i, device_state &s)
{
    std::string word, cur, due_mode;
    std::size_t index = 0;
    int erased = 0, pending = 0, passed = 0;
    // Read wide and narrowed after the range check, so that a large written end is refused instead
    // of wrapping in int32_t.
    long long due = 0, end = 0, linger = 0;
    std::istringstream fields(line);
    // The order of tests matters: the words are looked at once all ten fields have been read. The
    // index must match, so device lines that are swapped or repeated are refused. The written end
    // may be -1 up to kFlashSize.
    if (!(fields >> word >> index >> cur >> erased >> pending >> due_mode >> due >> end >> passed >> linger)
        || word != "device" || index != i || !mode_from(cur, s.current) || !mode_from(due_mode, s.due_mode)
        || end < -1 || end > kFlashSize)
        return false;
    s.erased = erased != 0;
    s.pending = pending != 0;
    s.due_ns = due;
    s.written_end = int32_t(end);
    s.check_passed = passed != 0;
    s.linger_ns = linger;
    return true;
}

// `id <the id text in hex>`, at most 1044 bytes.
bool read_id_line(const std::string &line, std::string &id_text)
{
    // "id " is 3 characters and each byte adds two, so a good line has an odd length: "id 4142"
    // has 7 and gives two bytes. "id " alone is an empty text.
    if (line.rfind("id ", 0) != 0 || line.size() % 2 != 1 || line.size() > 3 + 2 * 1044)
        return false;
    for (std::size_t k = 3; k + 1 < line.size(); k += 2) {
        std::array<unsigned char, 1> byte{};
        if (!unhex(line.substr(k, 2), byte))
            return false;
        // Bytes are appended, so `id_text` has to come in empty.
        id_text.push_back(char(byte[0]));
    }
    return true;
}

// `part1 <hex>`, `part2 <hex>`, `part3 <hex>`.
bool read_parts(state_text &text, device_state &s)
{
    std::string p1, p2, p3;
    // The && chain fixes the order of the three lines and stops at the first bad one. unhex()
    // takes each part's length from its array, so the file cannot choose it.
    return text.next_line(p1) && p1.rfind("part1 ", 0) == 0 && unhex(p1.substr(6), s.part1)
           && text.next_line(p2) && p2.rfind("part2 ", 0) == 0 && unhex(p2.substr(6), s.part2)
           && text.next_line(p3) && p3.rfind("part3 ", 0) == 0 && unhex(p3.substr(6), s.part3);
}

// `flash <size>`, then the flash's bytes as they are and a line end.
bool read_flash(state_text &text, device_state &s)
{
    std::string line;
    const std::string &all = text.all;
    // The room left is compared before the byte after the flash is looked at, which keeps that
    // index inside the text. next_line() has left `pos` at most at the end, so the subtraction
    // cannot wrap.
    if (!text.next_line(line) || line != "flash " + std::to_string(kFlashSize)
        || all.size() - text.pos < std::size_t(kFlashSize) + 1 || all[text.pos + kFlashSize] != '\n')
        return false;
    // Copied by count, not by next_line(), because the flash may hold line ends of its own.
    std::copy(all.begin() + std::ptrdiff_t(text.pos), all.begin() + std::ptrdiff_t(text.pos + kFlashSize),
              s.flash.begin());
    // One more than the flash, to step over the line end that closes it.
    text.pos += kFlashSize + 1;
    return true;
}

// Device `i`'s lines; false with why, which names the device.
bool read_device(state_text &text, std::size_t i, device_state &s, std::string &why)
{
    // Put before each reason, for example "device 1: bad id line".
    const std::string at = "device " + std::to_string(i) + ": ";
    std::string line;
    if (!text.next_line(line)) {
        why = at + "cut short";
        return false;
    }
    if (!read_device_line(line, i, s)) {
        why = at + "bad device line";
        return false;
    }
    if (!text.next_line(line) || !read_id_line(line, s.id_text)) {
        why = at + "bad id line";
        return false;
    }
    if (!read_parts(text, s)) {
        why = at + "bad identification parts";
        return false;
    }
    if (!read_flash(text, s)) {
        why = at + "flash cut short";
        return false;
    }
    return true;
}

}  // namespace

bool parse_state(const std::string &all, std::size_t count, std::vector<device_state> &out, std::string &why)
{
    state_text text{all};
    if (!read_header(text, count, why))
        return false;
    // Filled apart from `out`, so a failure at a late device does not leave the caller with a mix
    // of old and loaded states.
    std::vector<device_state> loaded(count);
    for (std::size_t i = 0; i < count; ++i)
        if (!read_device(text, i, loaded[i], why))
            return false;
    if (text.pos != all.size()) {
        why = "bytes after the last device";
        return false;
    }
    out = std::move(loaded);
    return true;
}

// `states` comes in holding the fresh states, one per device; its size is the count the file must
// match. A file that is missing or has bad contents leaves them as they are and still gives true,
// while one that cannot be read gives false.
bool load_state(const std::string &path, std::vector<device_state> &states)
{
    std::string all, why;
    bool missing = false;
    if (!read_file(path, all, why, &missing)) {
        // None yet: the scenario's fresh state.
        if (missing)
            return true;
        say("state file " + path + " not used (" + why
            + "); starting afresh, and the state lasts as long as the process");
        return false;
    }
    // The size is passed by value before parse_state() replaces the vector, so the same object can
    // serve as count and target.
    if (!parse_state(all, states.size(), states, why))
        say("state file " + path + " not used (" + why + "); starting afresh");
    return true;
}

bool save_state(const std::string &path, const std::vector<device_state> &states, std::string &why)
{
    std::string failed;
    if (write_file_replacing(path, format_state(states), failed, why))
        return true;
    // `why` comes back holding the reason alone; the name of the file that failed is put before
    // it.
    why = failed + ": " + why;
    return false;
}

}  // namespace dcsim
