// The simulated device's state-file parser over arbitrary bytes: byte 0 is
// the scenario's number of devices (0..3), the rest the file. A state it
// takes must write back to the same text.

#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "sim_state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t count = data[0] % 4;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::vector<dcsim::device_state> states(count);
    std::string why;
    const bool ok = dcsim::parse_state(text, count, states, why);
    FUZZ_EXPECT(ok == why.empty());
    FUZZ_EXPECT(states.size() == count);
    if (!ok)
        return 0;
    const std::string again = dcsim::format_state(states);
    std::vector<dcsim::device_state> reread(count);
    FUZZ_EXPECT(dcsim::parse_state(again, count, reread, why));
    FUZZ_EXPECT(dcsim::format_state(reread) == again);
    return 0;
}
