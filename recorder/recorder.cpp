#include "recorder.h"

#include <chrono>
#include <new>
#include <vector>

namespace recorder {

namespace platform = recorder_platform;

namespace {

// The recording's clock starts when the recorder is loaded.
const std::chrono::steady_clock::time_point kLoaded = std::chrono::steady_clock::now();

// 0 until the thread's first line.
thread_local int thread_number = 0;

// The convention the thread's next ret line says (noteConvention), or null.
// A stub that writes no ret (its call was not recorded) may leave it set:
// then nothing is recorded any more.
thread_local const char *convention_to_say = nullptr;

// The default name: orvanta-dc-<UTC yyyymmdd-hhmmss>-<pid>.jsonl.
platform::native_string defaultName()
{
    return platform::fromUtf8("orvanta-dc-" + recording::utcNow("%Y%m%d-%H%M%S") + '-'
                              + std::to_string(platform::processId()) + ".jsonl");
}

// `path` with -<k> before its extension (the last dot after the last separator).
platform::native_string numbered(const platform::native_string &path, int k)
{
    const auto sep = path.find_last_of(platform::fromUtf8("/\\"));
    auto dot = path.rfind(platform::native_string::value_type('.'));
    if (dot == platform::native_string::npos || (sep != platform::native_string::npos && dot < sep)
        || dot == sep + 1)
        dot = path.size();
    return path.substr(0, dot) + platform::fromUtf8('-' + std::to_string(k)) + path.substr(dot);
}

// Never destroyed: the real library's event thread may still call in while
// the process ends. Its lines end at unload_guard. Static storage rather
// than the heap: a recorder that is unloaded leaves nothing behind.
alignas(instance) unsigned char storage[sizeof(instance)];
instance *the_instance = nullptr;
std::once_flag started;

struct unload_guard
{
    ~unload_guard()
    {
        if (the_instance)
            the_instance->finish();
    }
} guard;

}  // namespace

instance &instance::get()
{
    std::call_once(started, [] { the_instance = new (storage) instance(); });
    return *the_instance;
}

instance::instance()
{
    bool set = false;
    keep_bytes = platform::toUtf8(platform::environment("ORVANTA_DC_RECORD_BYTES", set)) == "1";
    openRecording();
    loadReal();
}

void instance::openRecording()
{
    bool set = false;
    platform::native_string path = platform::environment("ORVANTA_DC_RECORDING", set);
    if (path.empty())
        path = platform::temporaryFolder() + defaultName();
    switch (platform::kindOf(path)) {
    case platform::file_kind::Folder:
        if (path.back() != '/' && path.back() != '\\')
            path += platform::separator();
        path += defaultName();
        break;
    case platform::file_kind::Other:
        platform::sayOnce("nothing is recorded: " + platform::toUtf8(path) + " is not a regular file");
        return;
    default:
        break;
    }
    // Never over an existing file: the next free -1, -2, ...
    std::string error;
    bool created = false;
    for (int k = 0; k <= 999 && !created; ++k) {
        bool taken = false;
        created = file.create(k == 0 ? path : numbered(path, k), taken, error);
        if (!created && !taken)
            break;
    }
    if (!created) {
        platform::sayOnce("nothing is recorded: cannot create " + platform::toUtf8(path) + ": " + error);
        return;
    }
    recording::header_info info;
    info.os = platform::osName();
    info.bits = platform::is64Bit() ? 64 : 32;
    info.recorder = DC_RECORDER_VERSION;
    info.library = platform::realLibraryName();
    info.started = recording::utcNow();
    info.bytes = keep_bytes;
    writing = true;
    std::lock_guard<std::mutex> lock(mu);
    if (!file.append(writer.header(info) + '\n'))
        stopLocked("cannot write the recording");
}

void instance::loadReal()
{
    const platform::native_string folder = platform::ownFolder();
    const platform::native_string real = folder + platform::fromUtf8(platform::realLibraryName());
    if (!folder.empty()) {
        library = platform::loadLibrary(real, kRecorderMarkerExport);
        if (library.refused)
            library.error = platform::toUtf8(real)
                            + ": it is the recording library (this one, or a copy of it), not the real one";
    } else {
        library.error = "the recorder's own folder is not known";
    }
    std::vector<std::string> names;
    for (int i = 0; i < kExportCount; ++i) {
        exports[i] = platform::symbol(library, dc::kExports[i].name);
        if (exports[i])
            names.push_back(dc::kExports[i].name);
    }
    // Said once, on stderr and to the program that asks: without a real
    // library every call answers 1, which looks like no device at all.
    const std::string file = platform::toUtf8(real);
    if (!library.handle)
        no_real_library = library.error.rfind(file, 0) == 0 ? library.error : file + ": " + library.error;
    else if (names.empty())
        no_real_library = file + ": it has none of the device library's exports";
    if (!no_real_library.empty())
        platform::sayOnce("no real library, every call answers 1: " + no_real_library);
    write([&](const recording::stamp &at) {
        if (library.handle)
            return writer.loaded(at, names);
        return library.error16.empty() ? writer.loadFailed(at, library.error)
                                       : writer.loadFailed(at, library.error16);
    });
}

recording::stamp instance::stampLocked()
{
    if (thread_number == 0)
        thread_number = ++threads_seen;
    const auto since = std::chrono::steady_clock::now() - kLoaded;
    return {std::chrono::duration_cast<std::chrono::microseconds>(since).count(), thread_number};
}

void instance::stopLocked(const std::string &why)
{
    writing = false;
    file.close();
    platform::sayOnce("recording stopped: " + why);
}

template <typename Build>
void instance::write(Build build)
{
    if (!writing)
        return;
    std::lock_guard<std::mutex> lock(mu);
    if (!writing)
        return;
    if (!file.append(build(stampLocked()) + '\n'))
        stopLocked("cannot write the recording");
}

int instance::call(const recording::call_args &args)
{
    int id = 0;
    write([&](const recording::stamp &at) {
        id = writer.nextCallId();
        return writer.call(at, id, args);
    });
    return id;
}

void instance::noteConvention(library_call::convention seen)
{
    if (seen != library_call::convention::Unknown && convention.exchange(seen) != seen)
        convention_to_say = library_call::conventionName(seen);
}

void instance::ret(int id, int32_t result, const recording::json_object *out)
{
    const char *said = convention_to_say;
    convention_to_say = nullptr;
    if (id == 0)
        return;
    write([&](const recording::stamp &at) { return writer.ret(at, id, result, out, said); });
}

void instance::event(uint16_t code, const bool *result)
{
    write([&](const recording::stamp &at) { return writer.event(at, code, result); });
}

void instance::finish()
{
    // The program will not hear of events any more.
    program_callback = nullptr;
    platform::unloadLibrary(library);
    write([&](const recording::stamp &at) { return writer.unload(at); });
    std::lock_guard<std::mutex> lock(mu);
    writing = false;
    file.close();
    // What the instance holds on the heap goes with it.
    std::string().swap(library.error);
    std::string().swap(no_real_library);
    std::u16string().swap(library.error16);
}

}  // namespace recorder
