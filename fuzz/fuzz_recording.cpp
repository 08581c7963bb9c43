// The recording reader over arbitrary bytes: it never reads outside its
// input, and a recording it takes, written back, reads the same.

#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "recording/recording_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    recording::parsed rec;
    std::string why;
    const bool ok = recording::parse_recording(text, rec, why);
    FUZZ_EXPECT(ok == why.empty());
    FUZZ_EXPECT(ok || rec.lines.empty());
    if (!ok)
        return 0;
    std::string again;
    for (const recording::line &l : rec.lines)
        again += recording::serialise(l);
    recording::parsed reread;
    FUZZ_EXPECT(recording::parse_recording(again, reread, why));
    FUZZ_EXPECT(reread.lines.size() == rec.lines.size());
    std::string third;
    for (const recording::line &l : reread.lines)
        third += recording::serialise(l);
    FUZZ_EXPECT(third == again);
    return 0;
}
