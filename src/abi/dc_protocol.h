#pragma once
// What the tool and the device library agree on besides the records and the
// exports: the code every command carries, the block and payload sizes,
// the HID usage pages and the names of the bootloader device. The tool, the
// simulated library and the checks of a built library all take them from here.

#include <cstdint>

namespace dc {

// The code every device command carries; update.bin's image code too.
constexpr int32_t kDeviceCode = 4118;
// One firmware block of dcBornRom, and the largest payload (the flash).
constexpr int32_t kBlockSize = 2000;
constexpr int32_t kMaxPayload = 65819;

// The vendor-defined HID collections (usage 1): the device in application
// mode, and its bootloader.
constexpr uint16_t kUsage = 1;
constexpr uint16_t kAppUsagePage = 0xFFA0;
constexpr uint16_t kBootUsagePage = 0xFFAA;

// The bootloader device answers to one of these HID instance ids, and its
// device path shows the matching marker (upper-cased). The ff12 mark is the
// product id alone, as it always was; ff13 is taken from this vendor only,
// so that another maker's ff13 device is never flashed as a bootloader.
inline constexpr const char16_t *kBootloaderIds[2] = {u"HID\\Vid_258a&Pid_ff12", u"HID\\Vid_258a&Pid_ff13"};
inline constexpr const char *kBootloaderPathMarks[2] = {"PID_FF12", "VID_258A&PID_FF13"};

// dcReset's command word: restart into the bootloader (bytes 01 00).
constexpr uint16_t kResetToBootloader = 0x0001;

}  // namespace dc
