#pragma once
// The simulated device's state machine: each attached device's mode, flash,
// identification parts and data areas, and the rules by which the commands
// move them. Plain data in, a result out; the caller holds the library's lock,
// reads the texts out of the arguments and writes the trace.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dc_protocol.h"
#include "sim_scenario.h"

namespace dcsim {

constexpr int kFlashSize = dc::kMaxPayload;
constexpr int kBlockSize = dc::kBlockSize;
constexpr int kAreaSize = 4096;  // data and property areas of dcWrite / dcWriteProp
constexpr int kAskReplySize = 73;

// Results of the exports.
enum result : int32_t {
    Ok = 0,
    NotPresent = 1,     // no attached device answers to that name
    BadArgument = 2,    // wrong code, command, length, range or a null area
    WrongState = 3,     // e.g. a block before the erase, flash work in application mode
    Fault = 4,          // a failure the scenario asked for
    CheckMismatch = 5,  // the flash does not match the check value
    // Not an answer: the call never returns (the scenario's erase_hangs, finish_hangs).
    NeverReturns = INT32_MIN
};

// Event codes handed to the callback.
constexpr uint16_t kEventArrival = 0x8000;
constexpr uint16_t kEventRemoval = 0x8004;

using clock = std::chrono::steady_clock;
int64_t now_ns();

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

// A device text as the caller passed it; `given` is false for a null pointer.
struct name_arg
{
    bool given = false;
    std::u16string text;
};

// One present device as dcDevices lists it.
struct listed_device
{
    uint16_t product = 0;
    uint16_t usage = 0;
    uint16_t usage_page = 0;
    std::string id_text;
    std::u16string aux;
    std::u16string path;
};

class device_model
{
public:
    device_model() = default;
    explicit device_model(const scenario &scen);

    // Told of every arrival and removal, as it happens.
    std::function<void(uint16_t)> on_event;
    // Handed a bootloader's whole flash at every finish it takes.
    std::function<void(const std::vector<unsigned char> &)> on_finish;

    int device_count() const { return int(configs.size()); }
    const device_config &config(int index) const { return configs[std::size_t(index)]; }
    std::vector<device_state> &states() { return device_states; }
    const std::vector<device_state> &states() const { return device_states; }

    // Set by every change worth keeping across processes; cleared by the caller.
    bool dirty = false;

    // Timed arrivals whose time has come take place.
    void advance();
    bool any_pending() const;
    // The steady-clock time of the next arrival; INT64_MAX for none.
    int64_t next_due_ns() const;

    // The present devices in list order.
    std::vector<listed_device> listing() const;

    int32_t exists(const name_arg &device) const;
    int32_t ask(const name_arg &device, int32_t code, std::array<unsigned char, kAskReplySize> &reply) const;
    // dcReset and dcNotify: a command word and a data area.
    int32_t command(const name_arg &device, int32_t code, bool is_reset, uint16_t word, const void *data,
                    int32_t length);
    // dcRead / dcWrite on the data area, or on the property area with `prop`.
    int32_t read_area(const name_arg &device, int32_t code, bool prop, unsigned char *out, int32_t offset,
                      int32_t length) const;
    int32_t write_area(const name_arg &device, int32_t code, bool prop, const unsigned char *in,
                       int32_t offset, int32_t length);
    int32_t id_write(const name_arg &device, int32_t code, int32_t part, const void *data, int32_t length);

    // The bootloader's flash commands; `second_given`: a non-empty second text.
    int32_t erase(const name_arg &device, bool second_given, int32_t code);
    int32_t write_block(const name_arg &device, bool second_given, int32_t code, const unsigned char *block,
                        int32_t length, int32_t offset);
    int32_t check(const name_arg &device, bool second_given, int32_t code, uint32_t size, uint32_t value);
    int32_t finish(const name_arg &device, bool second_given, int32_t code);

private:
    // Index of the present device that answers to `name`, or -1. With
    // `lingering`, a bootloader id that still answers after its finish counts.
    int find(const name_arg &name, bool lingering) const;
    int32_t address(const name_arg &device, int32_t code, int &index, bool lingering = false) const;
    int32_t address_boot(const name_arg &device, bool second_given, int32_t code, int &index) const;
    bool in_boot(int index) const { return device_states[std::size_t(index)].current == mode::boot; }

    std::u16string list_path(int index) const;
    std::u16string boot_id(int index) const;
    std::u16string boot_aux(int index) const;
    std::u16string app_aux(int index) const;

    // The device leaves now and, unless `then` is gone, arrives in mode
    // `then` after `delay_ms`.
    void leave(int index, mode then, int delay_ms);
    void notify(uint16_t code);

    std::vector<device_config> configs;
    std::vector<device_state> device_states;
};

}  // namespace dcsim
