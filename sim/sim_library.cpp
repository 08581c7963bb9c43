/*
 * Runs the simulator's export calls one at a time against a device model or a recording, and
 * writes the trace, state and flash files that go with them. The first call or status query reads
 * the environment under the lock. A call then sleeps its latency unlocked, takes the lock again,
 * writes its call line, and is ended by finish(), which writes the ret line, saves the state and
 * hands over to the events. The event thread shares the same lock and comes in through
 * tick_locked(). Functions ending in _locked expect the mutex to be held.
 */
#include "sim_library.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "sim_platform.h"
#include "sim_scenario.h"
#include "sim_state_file.h"
#include "sim_text.h"

namespace dcsim {

namespace {

std::string env(const char *name)
{
    return environment_value(name);
}

}  // namespace

simulator &sim()
{
    // Built at the first use and destroyed when the process ends or the library is unloaded, which
    // is when the trace gets its unload line.
    static simulator instance;
    return instance;
}

int64_t simulator::tick_locked()
{
    // A replay takes its arrivals from the recording and leaves the model alone. INT64_MAX means
    // that nothing is due, as it does from next_due_ns().
    if (replaying)
        return broken ? INT64_MAX : rep.tick(now_ns(), [this](uint16_t code) { events.post(code); });
    // Advancing comes first: it may mark the model dirty for the save, and the due time returned
    // must not count arrivals just made.
    model.advance();
    save_locked();
    return model.next_due_ns();
}

simulator::~simulator()
{
    // At a process's end on Windows the event thread may have been ended
    // while it held the lock: waited for a little only, and without it the
    // trace is left without its unload.
    std::unique_lock<std::mutex> guard(mu, std::defer_lock);
    for (int waited_ms = 0; !guard.try_lock(); ++waited_ms) {
        if (waited_ms == 200)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Without this test a process that never made a traced call would get a trace of nothing but a
    // header and an unload. The guard is released at the end of this body, before the members go,
    // so the event thread's own destructor runs with the lock free.
    if (trace_begun)
        trace_locked([&](const recording::stamp &at) { return tracer.unload(at); });
    // The unload is the trace's last line: an event the thread is handing
    // over while it stops is not traced after it.
    trace_ended = true;
}

recording::stamp simulator::stamp_locked()
{
    recording::stamp at;
    // Whole microseconds since the header was written: 1999 ns after it gives 1.
    at.us = (now_ns() - trace_start_ns) / 1000;
    const std::thread::id me = std::this_thread::get_id();
    std::size_t i = 0;
    while (i < trace_threads.size() && trace_threads[i] != me)
        ++i;
    // Threads are numbered from 1 in the order they first reach the trace. The list outlives a
    // removed trace file, so a thread keeps its number in the next one.
    if (i == trace_threads.size())
        trace_threads.push_back(me);
    at.thread = int(i + 1);
    return at;
}

template <typename Build>
void simulator::trace_locked(Build build)
{
    // An empty path means that no trace was asked for or that writing it failed earlier.
    if (trace_path.empty() || trace_ended)
        return;
    // A trace file begins with its header: also one that was removed or
    // emptied while the library stayed loaded (a test between two runs).
    const auto lines = [&](bool empty_file) {
        std::string text;
        // The first line of this process brings a header even when the file already holds an older
        // trace.
        if (!trace_begun || empty_file) {
            trace_begun = true;
            // Set before build() below takes a new id. If the last call was 7 and the file was
            // removed, this becomes 8: the call that starts the new file gets id 8, and finish()
            // leaves out a later ret of call 7.
            trace_first_id = tracer.lastCallId() + 1;
            trace_start_ns = now_ns();
            recording::header_info info;
#if defined(_WIN32)
            info.os = "windows";
#else
            info.os = "linux";
#endif
            info.bits = int(sizeof(void *) * 8);
            info.recorder = "libdc-sim";
            info.library = "simulated";
            info.started = recording::utcNow();
            info.bytes = true;
            std::vector<std::string> names;
            for (const dc::export_entry &e : dc::kExports)
                names.emplace_back(e.name);
            text = tracer.header(info) + '\n';
            text += tracer.loaded(stamp_locked(), names) + '\n';
        }
        text += build(stamp_locked());
        return text + '\n';
    };
    std::string why;
    if (!append_lines(trace_path, lines, why))
        give_up_locked(trace_path, "trace", why, "the library goes on without a trace");
}

void simulator::give_up_locked(std::string &path, const char *what, const std::string &why,
                               const char *without)
{
    // The message needs the path, so it is built before the path is cleared. The empty path is
    // what switches the file off at its next use.
    say(std::string(what) + " " + path + " not written (" + why + "); " + without);
    path.clear();
}

void simulator::dump_flash_locked(const std::vector<unsigned char> &flash)
{
    if (flash_path.empty())
        return;
    std::string why;
    if (!write_file(flash_path, flash.data(), flash.size(), why))
        give_up_locked(flash_path, "flash dump", why, "the library goes on without one");
}

void simulator::init_locked()
{
    if (initialised)
        return;
    // Set before anything is read, so a scenario or recording that fails is not tried again in
    // this process.
    initialised = true;
    trace_path = env("LIBDC_SIM_TRACE");
    state_path = env("LIBDC_SIM_STATE");
    flash_path = env("LIBDC_SIM_FLASH");
    scenario scen;
    const std::string replay_path = env("LIBDC_SIM_REPLAY");
    if (!replay_path.empty()) {
        // A recording stands for the devices: no scenario, no state.
        replaying = true;
        state_path.clear();
        model = device_model(scenario());
        if (!rep.load(replay_path, env("LIBDC_SIM_REPLAY_PACE"), broken_why)) {
            broken = true;
            say("recording " + replay_path + " cannot be replayed, every call answers 2: " + broken_why);
        } else if (!rep.notice().empty()) {
            say("recording " + replay_path + ": " + rep.notice());
        }
        // Returning here leaves latency_ms at 0 and the model without its event and finish
        // handlers: arrivals come from the recording, and replay_call() makes the flash dump.
        return;
    }
    const std::string scenario_path = env("LIBDC_SIM_SCENARIO");
    if (scenario_path.empty()) {
        scen = default_scenario();
    } else {
        std::string errors;
        std::string text;
        std::string why;
        if (!read_file(scenario_path, text, why))
            errors = "cannot read the file (" + why + ")\n";
        else
            scen = parse_scenario(text, errors);
        // A typo must not look like "no device attached": nothing answers.
        if (!errors.empty()) {
            broken = true;
            scen = scenario();
            say("scenario " + scenario_path + " is unusable, every call answers 2:", errors);
        }
    }
    latency_ms = scen.latency_ms;
    model = device_model(scen);
    // The handlers go in after the assignment above, which replaces the whole model and would drop
    // them.
    model.on_event = [this](uint16_t code) { events.post(code); };
    model.on_finish = [this](const std::vector<unsigned char> &flash) { dump_flash_locked(flash); };
    // When the state cannot be loaded the path is cleared, so save_locked() does not write over
    // that file.
    if (!broken && !state_path.empty() && !load_state(state_path, model.states()))
        state_path.clear();
}

void simulator::save_locked()
{
    if (!model.dirty)
        return;
    // Cleared before the write, so a failed save is not repeated at the next call.
    model.dirty = false;
    std::string why;
    if (!state_path.empty() && !save_state(state_path, model.states(), why)) {
        say("state file " + state_path + " not written (" + why
            + "); the state lasts as long as the process");
        state_path.clear();
    }
}

void simulator::trace_event_locked(uint16_t code, bool answer)
{
    trace_locked([&](const recording::stamp &at) { return tracer.event(at, code, &answer); });
}

// ---------------------------------------------------------------- call

simulator::call::call(simulator &sim, const recording::call_args &call_args) : owner(sim), args(call_args)
{
    int latency = 0;
    {
        // Locked only to initialise and copy the latency. The sleep is done without the lock, so
        // other calls and the event thread are not held up by it.
        std::lock_guard<std::mutex> guard(owner.mu);
        owner.init_locked();
        latency = owner.latency_ms;
    }
    if (latency > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(latency));
    lock = std::unique_lock<std::mutex>(owner.mu);
    // Devices that came due during the sleep must have arrived before this call looks for its
    // device.
    owner.model.advance();
    owner.trace_locked([&](const recording::stamp &at) {
        // The id is taken only when a line is really built. With the trace off it stays 0, and
        // finish() writes no ret.
        id = owner.tracer.nextCallId();
        return owner.tracer.call(at, id, args);
    });
}

simulator::call::~call() = default;

void simulator::call::hang()
{
    // Without this the endless sleep would keep the lock, and the next call would wait for ever.
    lock.unlock();
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

int32_t simulator::call::finish(int32_t ret, const recording::json_object *filled)
{
    // Not the ret of a call whose line went with a removed trace file.
    if (id && id >= owner.trace_first_id)
        owner.trace_locked([&](const recording::stamp &at) { return owner.tracer.ret(at, id, ret, filled); });
    // Saved while the lock is surely still held, since after_call() is handed the lock itself.
    owner.save_locked();
    owner.events.after_call(lock, owner.replaying ? owner.rep.pending() : owner.model.any_pending());
    return ret;
}

replay::answer simulator::call::replay_call()
{
    const recording::call_args &actual = args;
    std::string said;
    const replay::answer a = owner.rep.on_call(
        actual, now_ns(), [this](uint16_t code) { owner.events.post(code); }, said);
    if (!said.empty())
        say(said);
    if (a.kind != replay::verdict::answer)
        return a;
    // The flash as the device would hold it, for LIBDC_SIM_FLASH: changed by
    // a good erase or block; written at a finish, as the device model does,
    // whatever the finish answers.
    std::vector<unsigned char> &flash = owner.rep.flash;
    // A failed erase or block leaves the flash as it was; only a finish goes on with a result
    // other than 0.
    if (a.result != 0 && actual.export_name != "dcFinishUpdateRom")
        return a;
    if (actual.export_name == "dcEraseRom") {
        flash.assign(kFlashSize, 0xFF);
    } else if (actual.export_name == "dcBornRom" && !flash.empty()) {
        const recording::arg *block = actual.find("block");
        const recording::arg *offset = actual.find("offset");
        if (block && offset && block->k == recording::arg::kind::area) {
            for (int64_t i = 0; i < block->block.length; ++i) {
                const int64_t at = offset->number + i;
                // A block that runs past the end is cut there, and a negative offset writes
                // nothing.
                if (at < 0 || at >= int64_t(flash.size()))
                    break;
                const std::size_t k = std::size_t(i);
                // Bits can only be cleared: 0x5A followed by 0x0F leaves 0x0A. Where the recording
                // holds fewer bytes than the block's length, the rest count as 0 and clear their
                // cells.
                flash[std::size_t(at)] &= k < block->block.bytes.size() ? block->block.bytes[k] : 0;
            }
        }
    } else if (actual.export_name == "dcFinishUpdateRom" && !flash.empty()) {
        owner.dump_flash_locked(flash);
    }
    return a;
}

int32_t simulator::replay_status(char *text, int32_t size, int32_t *calls_left)
{
    std::lock_guard<std::mutex> guard(mu);
    // This query may come before any export call, so it initialises too, but it waits no latency
    // and writes no trace line.
    init_locked();
    int32_t state = ReplayOff;
    std::string said;
    // The order decides what is reported: a divergence hides the end of the recording. A broken
    // scenario is not a replay and stays ReplayOff.
    if (replaying && broken) {
        state = ReplayUnusable;
        said = broken_why;
    } else if (replaying && rep.diverged()) {
        state = ReplayDiverged;
        said = rep.first_divergence();
    } else if (replaying && rep.ended()) {
        state = ReplayEnded;
        said = rep.where_it_ended();
    } else if (replaying) {
        // Before the run, what the recording's reading noticed.
        state = ReplayInStep;
        said = rep.notice();
    }
    if (calls_left)
        *calls_left = replaying && !broken ? rep.calls_left() : 0;
    if (text && size > 0) {
        // One byte is kept for the zero: with a size of 8, a text of 20 bytes is cut to 7. A size
        // of 1 gives an empty text.
        const std::size_t n = std::min<std::size_t>(said.size(), std::size_t(size) - 1);
        said.copy(text, n);
        text[n] = '\0';
    }
    return state;
}

}  // namespace dcsim
