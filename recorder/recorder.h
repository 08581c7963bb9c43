#pragma once
// The recorder's one instance: the real library, found beside the recorder
// and loaded at the first call, and the recording file with its writer.
// Every line is built and written under one mutex, never held across a
// call into the real library, so the device event thread never waits
// behind a long call such as an erase.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "dc_api.h"
#include "library_call.h"
#include "recorder_platform.h"
#include "recording/recording_writer.h"

namespace recorder {

using dc::export_index;
using dc::kExportCount;

class instance
{
public:
    // The recorder, started at its first use (the real library loaded, the
    // recording opened).
    static instance &get();

    // The real library's export, or nullptr when it lacks it (or did not load).
    template <typename F>
    F real(export_index index) const
    {
        return reinterpret_cast<F>(exports[index]);
    }

    // Why no real library serves (UTF-8, naming its file): it did not
    // load, it has none of the 18 exports, or it is a recorder itself.
    // Empty when one serves.
    const std::string &whyNoRealLibrary() const { return no_real_library; }

    // Whether lines are written at all (calls go through either way).
    bool recording() const { return writing.load(std::memory_order_relaxed); }
    bool keepsBytes() const { return keep_bytes; }

    // The call line; returns its id (0 when nothing is recorded).
    int call(const recording::call_args &args);
    // The ret line; the first one after a call that showed the real
    // library's calling convention, or another than the one said last,
    // says it.
    void ret(int id, int32_t result, const recording::json_object *out = nullptr);

    // The convention a call into the real library showed (library_call.h;
    // Unknown for a call without arguments), noted on the calling thread
    // for its ret line.
    void noteConvention(library_call::convention seen);
    void event(uint16_t code, const bool *result);

    // The program's callback, handed each event by the recorder's own.
    std::atomic<dc_event_callback> program_callback{nullptr};
    // The variable whose address the real library gets at dcOnDeviceEvent.
    dc_event_callback forwarded_callback = nullptr;

    // At the recorder's unload or the process's end.
    void finish();

private:
    instance();
    void openRecording();
    void loadReal();
    template <typename Build>
    void write(Build build);
    recording::stamp stampLocked();
    void stopLocked(const std::string &why);

    recorder_platform::library library;
    void *exports[kExportCount] = {};
    // The convention said last in the recording, or seen when nothing was
    // recorded.
    std::atomic<library_call::convention> convention{library_call::convention::Unknown};
    std::string no_real_library;
    bool keep_bytes = false;

    std::mutex mu;  // the writer, the file, the thread numbers
    recording::line_writer writer;
    recorder_platform::append_file file;
    std::atomic<bool> writing{false};
    int threads_seen = 0;
};

}  // namespace recorder
