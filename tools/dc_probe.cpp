// dc_probe: loads a device library the way the tool does and checks it
// without Qt.
//
//   dc_probe LIBRARY [--no-reset] [--unload-timeout SECONDS]
//
// 1. binds the 18 exports by name (dc_exports.h) and names each one that is missing;
// 2. registers an event callback and lists the devices of usage 1 on page
//    0xFFA0 (the tool's application-mode pair);
// 3. unless --no-reset, resets the first device into its bootloader, which
//    leaves an arrival pending in the library's event thread;
// 4. unloads the library, with a watchdog: an unload that does not return in
//    time (a library joining its thread while the loader lock is held) ends
//    the process with exit code 3.
//
// Exit codes: 0 all well, 1 the library did not load, 2 usage, 3 the unload
// hung, 4 exports missing, 5 a call failed or listed no device.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "dc_api.h"
#include "dc_protocol.h"
#include "dc_text.h"
#include "terminal_text.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)
using handle = HMODULE;
handle open_library(const char *file)
{
    return LoadLibraryExA(file, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}
void *symbol(handle h, const char *name)
{
    return reinterpret_cast<void *>(GetProcAddress(h, name));
}
bool close_library(handle h)
{
    return FreeLibrary(h) != 0;
}
[[noreturn]] void end_now(int code)
{
    // ExitProcess would wait for the loader lock that the hung unload holds.
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), UINT(code));
    std::abort();
}
#else
using handle = void *;
handle open_library(const char *file)
{
    return dlopen(file, RTLD_NOW | RTLD_LOCAL);
}
void *symbol(handle h, const char *name)
{
    return dlsym(h, name);
}
bool close_library(handle h)
{
    return dlclose(h) == 0;
}
[[noreturn]] void end_now(int code)
{
    std::fflush(stdout);
    _exit(code);
}
#endif

std::atomic<int> events{0};

bool DC_CALLBACK_CALL on_event(uint16_t code)
{
    std::printf("event %u\n", unsigned(code));
    std::fflush(stdout);
    ++events;
    return true;
}

struct options
{
    const char *file = nullptr;
    bool reset = true;
    int unload_timeout = 10;
};

// False on a usage error.
bool parse(int argc, char **argv, options &o)
{
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--no-reset"))
            o.reset = false;
        else if (!std::strcmp(argv[i], "--unload-timeout") && i + 1 < argc)
            o.unload_timeout = std::atoi(argv[++i]);
        else if (!o.file && argv[i][0] != '-')
            o.file = argv[i];
        else
            return false;
    }
    return o.file && o.unload_timeout > 0;
}

// Step 1: how many of the 18 exports are missing, each named.
int missingExports(handle lib)
{
    int missing = 0;
    for (const dc::export_entry &e : dc::kExports) {
        if (!symbol(lib, e.name)) {
            std::printf("missing export: %s\n", e.name);
            ++missing;
        }
    }
    std::printf("exports: %d of %d bound\n", dc::kExportCount - missing, int(dc::kExportCount));
    return missing;
}

// Steps 2 and 3: false when a call failed or no device is listed.
bool listAndReset(handle lib, bool reset)
{
    auto onEvent = reinterpret_cast<dcOnDeviceEvent_t>(symbol(lib, "dcOnDeviceEvent"));
    auto devices = reinterpret_cast<dcDevices_t>(symbol(lib, "dcDevices"));
    auto doReset = reinterpret_cast<dcReset_t>(symbol(lib, "dcReset"));

    dc_event_callback cb = &on_event;
    if (onEvent(&cb) != 0) {
        std::printf("dcOnDeviceEvent failed\n");
        return false;
    }
    usage_filter filter{};
    filter.pairs[0] = {1, 0xFFA0};
    static device_list list;
    const int32_t r = devices(filter, &list, int32_t(sizeof list));
    std::printf("dcDevices: ret=%d count=%u\n", int(r), unsigned(list.count));
    if (r != 0 || list.count == 0)
        return false;
    if (!reset)
        return true;
    const std::u16string path = dc::fieldText(list.entries[0].path);
    const int32_t rr = doReset(path.c_str(), u"", kDeviceCode, 1, nullptr, 0);
    std::printf("dcReset: ret=%d (the bootloader's arrival is now pending)\n", int(rr));
    if (rr != 0)
        return false;
    // The removal is reported at once; give the event thread a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return true;
}

// Step 4: unloads the library under a watchdog that ends the process (exit
// 3) when the unload does not return in time.
bool unloadWatched(handle lib, int timeout)
{
    std::atomic<bool> unloaded{false};
    std::thread([&unloaded, timeout] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
        while (!unloaded && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!unloaded) {
            std::printf("unload: hung (did not return within %d s)\n", timeout);
            end_now(3);
        }
    }).detach();
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = close_library(lib);
    unloaded = true;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    std::printf("unload: returned in %lld ms (%s), %d events seen\n", static_cast<long long>(ms),
                ok ? "ok" : "failed", events.load());
    return ok;
}

}  // namespace

int main(int argc, char **argv)
{
    options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: dc_probe LIBRARY [--no-reset] [--unload-timeout SECONDS]\n");
        return 2;
    }
    handle lib = open_library(o.file);
    if (!lib) {
        std::printf("load: failed for %s\n", dc::terminalText(o.file).c_str());
        return 1;
    }
    if (missingExports(lib))
        return 4;
    if (!listAndReset(lib, o.reset))
        return 5;
    return unloadWatched(lib, o.unload_timeout) ? 0 : 5;
}
