#pragma once
// What the udev rule needs to know of a HID interface's report descriptor,
// which udev cannot read itself: does it carry a top-level collection the
// upgrade asks the device library for, and does it report keys.
// Plain C++ without Qt: orvanta-tools-hid-usage runs for every hidraw node.

#include <cstddef>
#include <cstdint>

namespace hid_usage {

// The kernel's bound on a report descriptor (HID_MAX_DESCRIPTOR_SIZE).
constexpr size_t kMaxDescriptor = 4096;

struct descriptor_facts
{
    // A top-level application collection of a usage page and usage that the
    // tool asks the device library for (dc_protocol.h: kAppUsagePage,
    // kBootUsagePage with kUsage).
    bool upgrade_collection = false;
    // An Input item on the Keyboard/Keypad usage page: the interface reports keys.
    bool reports_keys = false;
    // Set when the descriptor is not well formed; the facts are then unset.
    const char *error = nullptr;
};

// Reads size bytes (at most kMaxDescriptor) and never past them.
descriptor_facts readReportDescriptor(const uint8_t *data, size_t size);

}  // namespace hid_usage
