// The udev helper's reading of a HID report descriptor
// (packaging/linux/udev/hid_usage.cpp) over any bytes: never a read past
// them, no facts from a descriptor it refuses, and after any descriptor it
// takes it stands at the top level again, where a collection the upgrade
// asks for is found.

#include <cstdint>
#include <vector>

#include "dc_protocol.h"
#include "fuzz_check.h"
#include "hid_usage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const hid_usage::descriptor_facts facts = hid_usage::readReportDescriptor(data, size);
    if (facts.error)
        FUZZ_EXPECT(!facts.upgrade_collection && !facts.reports_keys);
    if (size > hid_usage::kMaxDescriptor || size == 0)
        FUZZ_EXPECT(facts.error);
    if (facts.error)
        return 0;

    // A Feature item ends the local items; then a 0xFFA0 collection, usage 1.
    const uint8_t page_lo = dc::kAppUsagePage & 0xFF, page_hi = dc::kAppUsagePage >> 8;
    const uint8_t tail[] = {0xB0, 0x06, page_lo, page_hi, 0x0A, dc::kUsage & 0xFF, dc::kUsage >> 8,
                            0xA1, 0x01, 0xC0};
    if (size + sizeof tail > hid_usage::kMaxDescriptor)
        return 0;
    std::vector<uint8_t> longer(data, data + size);
    longer.insert(longer.end(), tail, tail + sizeof tail);
    const hid_usage::descriptor_facts after = hid_usage::readReportDescriptor(longer.data(), longer.size());
    FUZZ_EXPECT(!after.error && after.upgrade_collection && after.reports_keys == facts.reports_keys);
    return 0;
}
