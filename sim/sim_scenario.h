#pragma once
// The scenario: which devices are attached, how they behave and which faults
// they show, read from the text file named by LIBDC_SIM_SCENARIO.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "dc_protocol.h"

namespace dcsim {

// The last block index the flash has room for (offset / 2000).
constexpr int kLastBlock = (dc::kMaxPayload - 1) / dc::kBlockSize;

enum class mode { app, boot, away, gone };
enum class boot_kind { ff12, ff13, never };

struct device_config
{
    std::string id_text;   // 8-bit identification string as it goes into the list
    std::string id_after;  // bytes the list entry holds after the string's zero
    std::u16string path;   // empty: a path is made up from the device's index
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
    bool finish_hangs = false;    // dcFinishUpdateRom never returns, the device untouched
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

// One device in application mode with the demo update's identification.
scenario default_scenario();
// Parses a scenario text; problems are appended to `errors`, one per line
// ("line N: why: "text""). Any error makes the whole scenario unusable.
scenario parse_scenario(const std::string &text, std::string &errors);

}  // namespace dcsim
