// Calls one cheap export of a device library many times and prints the
// calls per second: dcDeviceExist, or dcBornRom with a 2000-byte block.
//   recorder_calls LIBRARY dcDeviceExist|dcBornRom COUNT
// Used by bench/recorder_bench.sh, with the simulated library straight and
// behind the recorder.

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dc_api.h"

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: recorder_calls LIBRARY dcDeviceExist|dcBornRom COUNT\n");
        return 2;
    }
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    const long count = std::atol(argv[3]);
    const bool born = std::strcmp(argv[2], "dcBornRom") == 0;
    auto exist = reinterpret_cast<dcDeviceExist_t>(dlsym(lib, "dcDeviceExist"));
    auto write = reinterpret_cast<dcBornRom_t>(dlsym(lib, "dcBornRom"));
    auto erase = reinterpret_cast<dcEraseRom_t>(dlsym(lib, "dcEraseRom"));
    if (!exist || !write || !erase)
        return 1;
    const char16_t *boot = u"HID\\Vid_258a&Pid_ff12";
    data_block block;
    for (int i = 0; i < 2000; ++i)
        block.bytes[i] = static_cast<unsigned char>(i * 7);
    // The first call starts the library (and the recorder): not measured.
    exist(boot);
    if (born)
        erase(boot, u"", dc::kDeviceCode);
    const auto t0 = std::chrono::steady_clock::now();
    long failed = 0;
    for (long i = 0; i < count; ++i) {
        // Blocks at rising offsets, wrapping over the flash after an erase.
        const int32_t r =
            born ? write(boot, u"", dc::kDeviceCode, &block, 2000, int32_t(i % 32) * 2000) : exist(boot);
        failed += r != 0;
        if (born && i % 32 == 31)
            erase(boot, u"", dc::kDeviceCode);
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.0f %.3f %ld\n", count / s, s / count * 1e6, failed);
    return 0;
}
