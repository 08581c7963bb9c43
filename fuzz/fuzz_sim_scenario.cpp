// The simulated device's scenario parser over arbitrary text.

#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "sim_scenario.h"

// Hands the input to parse_scenario as one string, then checks the returned scenario and the error
// text separately. Nothing returns early when errors is filled, so the limits must hold for a
// faulty scenario too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The explicit length keeps zero bytes inside the text instead of ending it there.
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::string errors;
    const dcsim::scenario s = dcsim::parse_scenario(text, errors);
    FUZZ_EXPECT(s.devices.size() <= 20);
    FUZZ_EXPECT(s.latency_ms >= 0 && s.latency_ms <= 600000);
    for (const dcsim::device_config &d : s.devices) {
        FUZZ_EXPECT(d.path.size() <= 254 && d.aux.size() <= 254);
        FUZZ_EXPECT(d.id_text.size() <= 1044 && d.new_id_text.size() <= 1044 && d.id_after.size() <= 1044);
        FUZZ_EXPECT(d.boot_delay_ms >= 0 && d.return_delay_ms >= 0 && d.boot_linger_ms >= 0);
        // Numbers out of range are errors, never cut into range.
        for (int block : d.fail_blocks)
            FUZZ_EXPECT(block >= 0 && block <= dcsim::kLastBlock);
        for (int part : d.id_fail_parts)
            FUZZ_EXPECT(part >= 1 && part <= 3);
        // Unlike fail_blocks, this field may also be -1.
        FUZZ_EXPECT(d.vanish_after_block >= -1 && d.vanish_after_block <= dcsim::kLastBlock);
    }
    // Every error names its line.
    size_t at = 0;
    while (at < errors.size()) {
        FUZZ_EXPECT(errors.compare(at, 5, "line ") == 0);
        const size_t end = errors.find('\n', at);
        // Must precede the step below: npos + 1 wraps to 0, which would restart the loop at the
        // first line.
        FUZZ_EXPECT(end != std::string::npos);
        at = end + 1;
    }
    return 0;
}
