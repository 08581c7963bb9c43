#pragma once
// The library instance: reads its environment at the first call, owns the
// device model, the event thread and the files, and runs each export call
// under one lock, ending it with a trace line and, after a change, the state
// file.

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dc_api.h"
#include "recording/recording_writer.h"
#include "sim_events.h"
#include "sim_model.h"
#include "sim_replay.h"

namespace dcsim {

class simulator
{
public:
    simulator() = default;
    ~simulator();
    simulator(const simulator &) = delete;
    simulator &operator=(const simulator &) = delete;

    // One export call: waits the scenario's latency, then holds the lock
    // until finish(). Its call line goes into the trace at once, its ret
    // line at finish(), with the record it filled.
    class call
    {
    public:
        call(simulator &sim, const recording::call_args &args);
        ~call();
        call(const call &) = delete;
        call &operator=(const call &) = delete;

        // True when the scenario could not be used: every export answers 2.
        bool refused() const { return owner.broken; }
        device_model &model() { return owner.model; }
        void set_callback(dc_event_callback cb) { owner.events.set_callback(cb); }

        // Replaying a recording (LIBDC_SIM_REPLAY): the answer comes from it.
        bool replaying() const { return owner.replaying; }
        // The recorded answer to this call. A divergence is said on stderr;
        // a call the recording never saw return hangs.
        replay::answer replay_call();

        // `filled`: the record the call filled, as the trace's ret shows it.
        int32_t finish(int32_t ret, const recording::json_object *filled = nullptr);
        // The call never returns: its call line stays without a ret, and the
        // lock is let go, so that the other exports and the event thread go on.
        [[noreturn]] void hang();

    private:
        simulator &owner;
        std::unique_lock<std::mutex> lock;
        const recording::call_args &args;
        int id = 0;
    };

    // dcsimReplayStatus (dc_replay_state): `text` gets what the reading
    // noticed, the first divergence, where the recording ended or why it
    // cannot be replayed; `calls_left` the recorded calls not replayed.
    int32_t replay_status(char *text, int32_t size, int32_t *calls_left);

private:
    void init_locked();
    // The trace (LIBDC_SIM_TRACE) is a recording: a header and a load line
    // before its first line, an unload line when the library goes.
    template <typename Build>
    void trace_locked(Build build);
    // A file that cannot be written is said once, on stderr, and left out
    // from then on: `path` is cleared.
    void give_up_locked(std::string &path, const char *what, const std::string &why, const char *without);
    // The flash at a finish (LIBDC_SIM_FLASH).
    void dump_flash_locked(const std::vector<unsigned char> &flash);
    recording::stamp stamp_locked();
    void trace_event_locked(uint16_t code, bool answer);
    // Saves the state when the model changed.
    void save_locked();
    // The event thread's turn: arrivals that are due, then the state.
    int64_t tick_locked();

    std::mutex mu;
    bool initialised = false;
    bool broken = false;  // the scenario file or the recording could not be read or parsed
    bool replaying = false;
    std::string broken_why;
    replay rep;
    int latency_ms = 0;
    std::string trace_path, state_path, flash_path;
    recording::line_writer tracer;
    bool trace_begun = false;
    bool trace_ended = false;
    int trace_first_id = 0;  // the first call id of the trace file
    int64_t trace_start_ns = 0;
    std::vector<std::thread::id> trace_threads;
    device_model model;
    // Last: it stops before the model it reads goes away.
    event_thread events{mu, [this] { return tick_locked(); },
                        [this](uint16_t code, bool answer) { trace_event_locked(code, answer); }};
};

simulator &sim();

}  // namespace dcsim
