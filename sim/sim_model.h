#pragma once
// The simulated device: attached devices from a scenario, their modes,
// flash and identification parts, the timed arrivals and removals, and the
// event thread that reports them to the registered callback.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dc_api.h"
#include "sim_thread.h"

namespace dcsim {

constexpr int kFlashSize = dc::kMaxPayload;
constexpr int kBlockSize = dc::kBlockSize;
constexpr int kAreaSize = 4096;  // data and property areas of dcWrite / dcWriteProp

// Results of the exports.
enum result : int32_t {
    Ok = 0,
    NotPresent = 1,    // no attached device answers to that name
    BadArgument = 2,   // wrong code, command, length, range or a null area
    WrongState = 3,    // e.g. a block before the erase, flash work in application mode
    Fault = 4,         // a failure the scenario asked for
    CheckMismatch = 5  // the flash does not match the check value
};

// Event codes handed to the callback.
constexpr uint16_t kEventArrival = 0x8000;
constexpr uint16_t kEventRemoval = 0x8004;

enum class mode { app, boot, away, gone };
enum class boot_kind { ff12, ff13, never };

struct device_config
{
    std::string id_text;  // 8-bit identification string as it goes into the list
    std::u16string path;  // empty: a path is made up from the device's index
    std::u16string aux;
    uint16_t usage = 1;
    uint16_t usage_page = dc::kAppUsagePage;
    mode start_mode = mode::app;
    boot_kind bootloader = boot_kind::ff12;
    int boot_delay_ms = 1000;
    int return_delay_ms = 1000;
    bool erase_fails = false;
    bool erase_hangs = false;  // dcEraseRom never returns
    bool check_fails = false;
    bool finish_fails = false;
    std::set<int> fail_blocks;    // block indices (offset / 2000) whose write fails
    std::set<int> id_fail_parts;  // dcIDWrite parts that fail
    int vanish_after_block = -1;  // the device disappears after the write of this block
    std::string new_id_text;      // carried after a good upgrade; empty: id_text unchanged
    int boot_linger_ms = 0;       // the bootloader id still answers this long after a finish
    // Relaxed device rules (scenario key `lenient`), each off by default.
    bool lenient_flash = false;   // a write copies its bytes instead of clearing bits
    bool lenient_order = false;   // blocks in any order, overlaps included
    bool lenient_tail = false;    // the check ignores the flash past its size
    bool lenient_second = false;  // flash commands take a non-empty second text
    bool lenient_finish = false;  // a finish brings the application back whatever the check said
};

struct scenario
{
    int latency_ms = 0;
    std::vector<device_config> devices;
};

scenario default_scenario();
// Parses a scenario text; problems are appended to `errors`, one per line
// ("line N: why"). Any error makes the whole scenario unusable.
scenario parse_scenario(const std::string &text, std::string &errors);

using clock = std::chrono::steady_clock;

struct device_state
{
    mode current = mode::app;
    bool erased = false;        // erased since the bootloader came up
    int32_t written_end = -1;   // end of the last block since the erase; -1: none yet
    bool check_passed = false;  // the last check since the erase passed
    int64_t linger_ns = 0;      // the bootloader id answers until then after a finish
    std::string id_text;        // identification string as listed in application mode
    bool pending = false;       // a timed arrival is due
    mode due_mode = mode::app;  // the mode it arrives in
    int64_t due_ns = 0;         // steady-clock time of the arrival
    std::vector<unsigned char> flash = std::vector<unsigned char>(kFlashSize, 0xFF);
    std::array<unsigned char, 40> part1{};
    std::array<unsigned char, 17> part2{};
    std::array<unsigned char, 14> part3{};
    std::vector<unsigned char> data = std::vector<unsigned char>(kAreaSize, 0);
    std::vector<unsigned char> prop = std::vector<unsigned char>(kAreaSize, 0);
};

// The state file's text for `states`, and back. parse_state() fills `out`
// only when the whole text is good, else says why.
std::string format_state(const std::vector<device_state> &states);
bool parse_state(const std::string &text, std::size_t count, std::vector<device_state> &out,
                 std::string &why);

int64_t now_ns();

class simulator
{
public:
    simulator() = default;
    ~simulator();
    simulator(const simulator &) = delete;
    simulator &operator=(const simulator &) = delete;

    // One export call: waits the scenario's latency, then holds the lock
    // until finish(), which writes the trace line and saves the state.
    class call
    {
    public:
        call(simulator &sim, const char *name);
        ~call();
        call(const call &) = delete;
        call &operator=(const call &) = delete;

        // True when the scenario could not be used: every export answers 2.
        bool refused() const { return sim.broken; }
        call &text(const char *key, const char16_t *value);
        call &num(const char *key, int64_t value);
        call &str(const char *key, const std::string &value);
        int32_t finish(int32_t ret);
        // The call never returns: the trace line says so and the lock is let
        // go, so that the other exports and the event thread go on.
        [[noreturn]] void hang();

        simulator &sim;

    private:
        std::unique_lock<std::mutex> lock;
        std::string line;
    };

    // Index of the present device that answers to `name`, or -1. With
    // `lingering`, a bootloader id that still answers after its finish counts.
    int find(const char16_t *name, bool lingering = false) const;
    bool in_boot(int index) const { return states[index].current == mode::boot; }
    device_state &state(int index) { return states[index]; }
    const device_config &config(int index) const { return scen.devices[index]; }
    int device_count() const { return int(scen.devices.size()); }

    std::u16string list_path(int index) const;
    std::u16string boot_id(int index) const;
    std::u16string boot_aux(int index) const;
    std::u16string app_aux(int index) const;

    // The device leaves now and, unless `then` is gone, arrives in mode
    // `then` after `delay_ms`.
    void leave(int index, mode then, int delay_ms);
    void vanish(int index);
    void set_callback(dc_event_callback cb);
    void write_flash_dump(int index);
    void changed() { dirty = true; }

private:
    void init_locked();
    void advance_locked();
    void notify_locked(uint16_t code);
    void ensure_worker_locked(std::unique_lock<std::mutex> &lock);
    void worker_main();
    static void worker_entry(void *self);
    void stop_worker_locked(std::unique_lock<std::mutex> &lock);
    void load_state_locked();
    void save_state_locked();
    void trace_locked(const std::string &line);

    mutable std::mutex mu;
    std::condition_variable wake;
    bool initialised = false;
    bool broken = false;  // the scenario file could not be read or parsed
    bool dirty = false;
    scenario scen;
    std::vector<device_state> states;
    std::string trace_path, state_path, flash_path;

    dc_event_callback callback = nullptr;
    std::deque<uint16_t> events;
    worker_thread worker;
    bool worker_running = false;
    bool stopping = false;
};

simulator &sim();

}  // namespace dcsim
