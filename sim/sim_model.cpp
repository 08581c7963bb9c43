#include "sim_model.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "sim_files.h"
#include "sim_text.h"

namespace dcsim {

namespace {

constexpr const char *kStateMagic = "libdc-sim-state 2";

std::string env(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// The whole file; false when it cannot be opened or read (a folder opens
// but does not read). Plain stdio: the stream library throws on such errors.
bool read_file(const std::string &path, std::string &out)
{
    out.clear();
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char buf[65536];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

std::u16string ascii16(const std::string &s)
{
    return std::u16string(s.begin(), s.end());
}

std::string index_tag(int index)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d", index % 10000);
    return buf;
}

std::string trim(const std::string &s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

bool parse_int(const std::string &s, long long &out)
{
    if (s.empty())
        return false;
    char *end = nullptr;
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    out = std::strtoll(s.c_str(), &end, hex ? 16 : 10);
    return end && *end == '\0';
}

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

bool parse_set(const std::string &s, std::set<int> &out)
{
    out.clear();
    std::string item;
    std::istringstream in(s);
    while (std::getline(in, item, ',')) {
        item = trim(item);
        if (item.empty())
            continue;
        long long v = 0;
        if (!parse_int(item, v))
            return false;
        out.insert(int(v));
    }
    return true;
}

std::u16string clip16(const std::u16string &s)
{
    return s.size() > 254 ? s.substr(0, 254) : s;
}

bool parse_lenient(const std::string &s, device_config &d)
{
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

bool parse_ms(const std::string &value, int &out)
{
    long long n = 0;
    if (!parse_int(value, n) || n < 0 || n > 3600000)
        return false;
    out = int(n);
    return true;
}

// Applies one `key = value` to a device; answers why it cannot, or "".
std::string apply_key(device_config &d, const std::string &key, const std::string &value)
{
    long long n = 0;
    bool ok = true;
    if (key == "id_text") {
        d.id_text = value.substr(0, 1044);
    } else if (key == "new_id_text") {
        d.new_id_text = value.substr(0, 1044);
    } else if (key == "path") {
        d.path = clip16(from_utf8(value));
    } else if (key == "aux") {
        d.aux = clip16(from_utf8(value));
    } else if (key == "usage" || key == "usage_page") {
        ok = parse_int(value, n) && n >= 0 && n <= 0xFFFF;
        if (ok)
            (key == "usage" ? d.usage : d.usage_page) = uint16_t(n);
    } else if (key == "mode") {
        ok = value == "app" || value == "boot";
        d.start_mode = value == "boot" ? mode::boot : mode::app;
    } else if (key == "bootloader") {
        ok = value == "ff12" || value == "ff13" || value == "never";
        d.bootloader = value == "ff13"    ? boot_kind::ff13
                       : value == "never" ? boot_kind::never
                                          : boot_kind::ff12;
    } else if (key == "boot_delay_ms") {
        ok = parse_ms(value, d.boot_delay_ms);
    } else if (key == "return_delay_ms") {
        ok = parse_ms(value, d.return_delay_ms);
    } else if (key == "boot_linger_ms") {
        ok = parse_ms(value, d.boot_linger_ms);
    } else if (key == "erase_fails") {
        ok = parse_bool(value, d.erase_fails);
    } else if (key == "erase_hangs") {
        ok = parse_bool(value, d.erase_hangs);
    } else if (key == "check_fails") {
        ok = parse_bool(value, d.check_fails);
    } else if (key == "finish_fails") {
        ok = parse_bool(value, d.finish_fails);
    } else if (key == "fail_blocks") {
        ok = parse_set(value, d.fail_blocks);
    } else if (key == "id_fail_parts") {
        ok = parse_set(value, d.id_fail_parts);
    } else if (key == "vanish_after_block") {
        ok = parse_int(value, n) && n >= -1 && n < 1000;
        if (ok)
            d.vanish_after_block = int(n);
    } else if (key == "lenient") {
        if (!parse_lenient(value, d))
            return "lenient takes flash, order, tail, second, finish or none, comma-separated";
    } else {
        return "unknown key \"" + key + "\"";
    }
    return ok ? std::string() : "bad value for " + key;
}

device_config base_device()
{
    device_config d;
    d.id_text = "TRV-KOB-V1.1.0.0";
    return d;
}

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
    if (s.size() != 2 * N)
        return false;
    for (std::size_t i = 0; i < N; ++i) {
        const int hi = hex_digit(s[2 * i]), lo = hex_digit(s[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    return true;
}

}  // namespace

scenario default_scenario()
{
    scenario s;
    s.devices.push_back(base_device());
    return s;
}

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
        if (line == "[device]") {
            if (s.devices.size() >= 20)
                why = "more than 20 devices";
            else
                s.devices.push_back(defaults);
        } else if (eq == std::string::npos) {
            why = "not a key = value line";
        } else {
            const std::string key = trim(line.substr(0, eq));
            const std::string value = trim(line.substr(eq + 1));
            long long n = 0;
            if (key == "latency_ms") {
                if (!s.devices.empty())
                    why = "latency_ms only before the first [device]";
                else if (!parse_int(value, n) || n < 0 || n > 600000)
                    why = "bad value for latency_ms";
                else
                    s.latency_ms = int(n);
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

int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now().time_since_epoch()).count();
}

// State file: a header line, then per device a line with its mode, flash
// progress and timing, its identification string and three identification
// parts in hex, and "flash N" followed by N raw bytes.
std::string format_state(const std::vector<device_state> &states)
{
    std::ostringstream out;
    out << kStateMagic << ' ' << states.size() << '\n';
    for (std::size_t i = 0; i < states.size(); ++i) {
        const device_state &s = states[i];
        out << "device " << i << ' ' << mode_name(s.current) << ' ' << (s.erased ? 1 : 0) << ' '
            << (s.pending ? 1 : 0) << ' ' << mode_name(s.due_mode) << ' ' << s.due_ns << ' ' << s.written_end
            << ' ' << (s.check_passed ? 1 : 0) << ' ' << s.linger_ns << '\n';
        out << "id " << hex(reinterpret_cast<const unsigned char *>(s.id_text.data()), s.id_text.size())
            << '\n';
        out << "part1 " << hex(s.part1.data(), s.part1.size()) << '\n';
        out << "part2 " << hex(s.part2.data(), s.part2.size()) << '\n';
        out << "part3 " << hex(s.part3.data(), s.part3.size()) << '\n';
        out << "flash " << s.flash.size() << '\n';
        out.write(reinterpret_cast<const char *>(s.flash.data()), std::streamsize(s.flash.size()));
        out << '\n';
    }
    return out.str();
}

bool parse_state(const std::string &all, std::size_t count, std::vector<device_state> &out, std::string &why)
{
    std::size_t pos = 0;
    auto next_line = [&](std::string &line) {
        const auto end = all.find('\n', pos);
        if (end == std::string::npos)
            return false;
        line = all.substr(pos, end - pos);
        pos = end + 1;
        return true;
    };
    std::string line;
    std::size_t stored = 0;
    if (!next_line(line) || line.rfind(kStateMagic, 0) != 0) {
        why = "no \"" + std::string(kStateMagic) + "\" header";
        return false;
    }
    std::istringstream header(line.substr(std::strlen(kStateMagic)));
    if (!(header >> stored) || stored > 20) {
        why = "bad device count in the header";
        return false;
    }
    if (stored != count) {
        why = "written for " + std::to_string(stored) + " devices, the scenario has " + std::to_string(count);
        return false;
    }
    std::vector<device_state> loaded(count);
    for (std::size_t i = 0; i < count; ++i) {
        device_state &s = loaded[i];
        const std::string at = "device " + std::to_string(i) + ": ";
        std::string word, cur, due_mode;
        std::size_t index = 0;
        int erased = 0, pending = 0, passed = 0;
        long long due = 0, end = 0, linger = 0;
        if (!next_line(line)) {
            why = at + "cut short";
            return false;
        }
        std::istringstream fields(line);
        if (!(fields >> word >> index >> cur >> erased >> pending >> due_mode >> due >> end >> passed
              >> linger)
            || word != "device" || index != i || !mode_from(cur, s.current)
            || !mode_from(due_mode, s.due_mode) || end < -1 || end > kFlashSize) {
            why = at + "bad device line";
            return false;
        }
        s.erased = erased != 0;
        s.pending = pending != 0;
        s.due_ns = due;
        s.written_end = int32_t(end);
        s.check_passed = passed != 0;
        s.linger_ns = linger;
        std::string id;
        if (!next_line(id) || id.rfind("id ", 0) != 0 || id.size() % 2 != 1 || id.size() > 3 + 2 * 1044) {
            why = at + "bad id line";
            return false;
        }
        for (std::size_t k = 3; k + 1 < id.size(); k += 2) {
            std::array<unsigned char, 1> byte{};
            if (!unhex(id.substr(k, 2), byte)) {
                why = at + "bad id line";
                return false;
            }
            s.id_text.push_back(char(byte[0]));
        }
        std::string p1, p2, p3;
        if (!next_line(p1) || p1.rfind("part1 ", 0) != 0 || !unhex(p1.substr(6), s.part1) || !next_line(p2)
            || p2.rfind("part2 ", 0) != 0 || !unhex(p2.substr(6), s.part2) || !next_line(p3)
            || p3.rfind("part3 ", 0) != 0 || !unhex(p3.substr(6), s.part3)) {
            why = at + "bad identification parts";
            return false;
        }
        if (!next_line(line) || line != "flash " + std::to_string(kFlashSize)
            || all.size() - pos < std::size_t(kFlashSize) + 1 || all[pos + kFlashSize] != '\n') {
            why = at + "flash cut short";
            return false;
        }
        std::copy(all.begin() + std::ptrdiff_t(pos), all.begin() + std::ptrdiff_t(pos + kFlashSize),
                  s.flash.begin());
        pos += kFlashSize + 1;
    }
    if (pos != all.size()) {
        why = "bytes after the last device";
        return false;
    }
    out = std::move(loaded);
    return true;
}

// ---------------------------------------------------------------- simulator

simulator &sim()
{
    static simulator instance;
    return instance;
}

simulator::~simulator()
{
    // A thread that keeps the library loaded is gone by now, or the process
    // is ending and took it: nothing to wait for (and on Windows this runs
    // under the loader lock, where waiting would deadlock).
    if (worker_thread::keeps_library_loaded) {
        worker.abandon();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mu);
        stopping = true;
    }
    wake.notify_all();
    worker.join();
}

void simulator::init_locked()
{
    if (initialised)
        return;
    initialised = true;
    trace_path = env("LIBDC_SIM_TRACE");
    state_path = env("LIBDC_SIM_STATE");
    flash_path = env("LIBDC_SIM_FLASH");
    const std::string scenario_path = env("LIBDC_SIM_SCENARIO");
    if (scenario_path.empty()) {
        scen = default_scenario();
    } else {
        std::string errors;
        std::string text;
        if (!read_file(scenario_path, text))
            errors = "cannot read the file\n";
        else
            scen = parse_scenario(text, errors);
        // A typo must not look like "no device attached": nothing answers.
        if (!errors.empty()) {
            broken = true;
            scen = scenario();
            std::fprintf(stderr, "libdc-sim: scenario %s is unusable, every call answers 2:\n%s",
                         scenario_path.c_str(), errors.c_str());
        }
    }
    states.assign(scen.devices.size(), device_state());
    for (std::size_t i = 0; i < states.size(); ++i) {
        states[i].current = scen.devices[i].start_mode;
        states[i].id_text = scen.devices[i].id_text;
    }
    if (!broken)
        load_state_locked();
}

std::u16string simulator::list_path(int index) const
{
    if (states[index].current == mode::boot) {
        const char *pid = config(index).bootloader == boot_kind::ff13 ? "ff13" : "ff12";
        return ascii16(std::string("\\\\?\\hid#vid_258a&pid_") + pid + "#9&2a3b4c5d&0&" + index_tag(index)
                       + "#{4d1e55b2-f16f-11cf-88cb-001111000030}");
    }
    if (!config(index).path.empty())
        return config(index).path;
    return ascii16("\\\\?\\hid#vid_258a&pid_0049&mi_01#8&1f2e3d4c&0&" + index_tag(index)
                   + "#{4d1e55b2-f16f-11cf-88cb-001111000030}");
}

std::u16string simulator::boot_id(int index) const
{
    return dc::kBootloaderIds[config(index).bootloader == boot_kind::ff13 ? 1 : 0];
}

std::u16string simulator::boot_aux(int index) const
{
    const char *pid = config(index).bootloader == boot_kind::ff13 ? "FF13" : "FF12";
    return ascii16(std::string("HID\\VID_258A&PID_") + pid + "\\9&2A3B4C5D&0&" + index_tag(index));
}

std::u16string simulator::app_aux(int index) const
{
    if (!config(index).aux.empty())
        return config(index).aux;
    return ascii16("HID\\VID_258A&PID_0049&MI_01\\8&1F2E3D4C&0&" + index_tag(index));
}

int simulator::find(const char16_t *name, bool lingering) const
{
    if (!name)
        return -1;
    const std::u16string text = read_text(name);
    const int64_t now = lingering ? now_ns() : 0;
    for (int i = 0; i < device_count(); ++i) {
        const mode m = states[i].current;
        if (lingering && m != mode::boot && states[i].linger_ns > now && same_name(text, boot_id(i)))
            return i;
        if (m != mode::app && m != mode::boot)
            continue;
        if (same_name(text, list_path(i)))
            return i;
        if (m == mode::boot && same_name(text, boot_id(i)))
            return i;
    }
    return -1;
}

void simulator::notify_locked(uint16_t code)
{
    if (callback)
        events.push_back(code);
}

void simulator::leave(int index, mode then, int delay_ms)
{
    device_state &s = states[index];
    s.erased = false;
    s.written_end = -1;
    s.check_passed = false;
    s.pending = then != mode::gone;
    s.current = s.pending ? mode::away : mode::gone;
    s.due_mode = then;
    s.due_ns = now_ns() + int64_t(delay_ms) * 1000000;
    notify_locked(kEventRemoval);
    dirty = true;
}

void simulator::vanish(int index)
{
    leave(index, mode::gone, 0);
}

void simulator::advance_locked()
{
    const int64_t now = now_ns();
    for (device_state &s : states) {
        // A due time from another boot of the machine is not waited for.
        if (s.pending && (s.due_ns <= now || s.due_ns - now > int64_t(3600) * 1000000000)) {
            s.current = s.due_mode;
            s.pending = false;
            s.erased = false;
            s.written_end = -1;
            s.check_passed = false;
            notify_locked(kEventArrival);
            dirty = true;
        }
    }
}

void simulator::set_callback(dc_event_callback cb)
{
    callback = cb;
    if (!cb)
        events.clear();
}

void simulator::ensure_worker_locked(std::unique_lock<std::mutex> &lock)
{
    if (!callback) {
        events.clear();
        // No one to tell: the thread ends now, while the library is still
        // loaded, so the unload that usually follows never waits for it.
        stop_worker_locked(lock);
        return;
    }
    const bool any_pending =
        std::any_of(states.begin(), states.end(), [](const device_state &s) { return s.pending; });
    if (events.empty() && !any_pending)
        return;
    if (worker_running) {
        wake.notify_all();
        return;
    }
    // A worker that ran out of work has already left its loop.
    if (worker.joinable() && !worker.current())
        worker.join();
    else
        worker.abandon();
    stopping = false;
    worker_running = worker.start(&simulator::worker_entry, this);
}

void simulator::stop_worker_locked(std::unique_lock<std::mutex> &lock)
{
    if (!worker.joinable())
        return;
    stopping = true;
    wake.notify_all();
    // Called from the callback on the thread itself: it leaves its loop on
    // its own.
    if (worker.current())
        return;
    lock.unlock();
    worker.join();
    lock.lock();
    stopping = false;
}

void simulator::worker_entry(void *self)
{
    static_cast<simulator *>(self)->worker_main();
}

void simulator::worker_main()
{
    std::unique_lock<std::mutex> lock(mu);
    while (!stopping) {
        advance_locked();
        if (dirty)
            save_state_locked();
        if (!events.empty()) {
            const uint16_t code = events.front();
            events.pop_front();
            const dc_event_callback cb = callback;
            lock.unlock();
            if (cb)
                cb(code);
            lock.lock();
            continue;
        }
        int64_t next = INT64_MAX;
        for (const device_state &s : states) {
            if (s.pending)
                next = std::min(next, s.due_ns);
        }
        if (next == INT64_MAX)
            break;
        wake.wait_until(lock, clock::time_point(std::chrono::duration_cast<clock::duration>(
                                  std::chrono::nanoseconds(next))));
    }
    worker_running = false;
}

void simulator::trace_locked(const std::string &line)
{
    if (trace_path.empty())
        return;
    if (FILE *f = std::fopen(trace_path.c_str(), "ab")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fputc('\n', f);
        std::fclose(f);
    }
}

void simulator::write_flash_dump(int index)
{
    if (flash_path.empty())
        return;
    if (FILE *f = std::fopen(flash_path.c_str(), "wb")) {
        std::fwrite(states[index].flash.data(), 1, states[index].flash.size(), f);
        std::fclose(f);
    }
}

// Written beside the target and renamed over it, so a reader never sees
// half a file.
void simulator::save_state_locked()
{
    dirty = false;
    if (state_path.empty())
        return;
    const std::string text = format_state(states);
    const std::string temp = state_path + ".tmp";
    FILE *f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "libdc-sim: cannot write the state file %s\n", temp.c_str());
        return;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !written || !replace_file(temp, state_path)) {
        std::fprintf(stderr, "libdc-sim: cannot write the state file %s\n", state_path.c_str());
        std::remove(temp.c_str());
    }
}

void simulator::load_state_locked()
{
    if (state_path.empty())
        return;
    std::string all, why;
    if (!read_file(state_path, all)) {
        // None yet: the scenario's fresh state.
        if (errno != ENOENT)
            std::fprintf(stderr, "libdc-sim: state file %s not used (cannot read it); starting afresh\n",
                         state_path.c_str());
        return;
    }
    if (!parse_state(all, states.size(), states, why))
        std::fprintf(stderr, "libdc-sim: state file %s not used (%s); starting afresh\n", state_path.c_str(),
                     why.c_str());
}

// ---------------------------------------------------------------- call

simulator::call::call(simulator &owner, const char *name) : sim(owner)
{
    int latency = 0;
    {
        std::lock_guard<std::mutex> guard(sim.mu);
        sim.init_locked();
        latency = sim.scen.latency_ms;
    }
    if (latency > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(latency));
    lock = std::unique_lock<std::mutex>(sim.mu);
    sim.advance_locked();
    line = name;
}

simulator::call::~call() = default;

void simulator::call::hang()
{
    sim.trace_locked(line + " ret=never");
    lock.unlock();
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

simulator::call &simulator::call::text(const char *key, const char16_t *value)
{
    return str(key, trace_text(value));
}

simulator::call &simulator::call::num(const char *key, int64_t value)
{
    return str(key, std::to_string(value));
}

simulator::call &simulator::call::str(const char *key, const std::string &value)
{
    line += ' ';
    line += key;
    line += '=';
    line += value;
    return *this;
}

int32_t simulator::call::finish(int32_t ret)
{
    num("ret", ret);
    sim.trace_locked(line);
    if (sim.dirty)
        sim.save_state_locked();
    sim.ensure_worker_locked(lock);
    return ret;
}

}  // namespace dcsim
