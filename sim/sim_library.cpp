#include "sim_library.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "sim_files.h"
#include "sim_scenario.h"
#include "sim_state_file.h"
#include "sim_text.h"

namespace dcsim {

namespace {

std::string env(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

}  // namespace

simulator &sim()
{
    static simulator instance;
    return instance;
}

int64_t simulator::tick_locked()
{
    model.advance();
    save_locked();
    return model.next_due_ns();
}

simulator::~simulator() = default;

void simulator::init_locked()
{
    if (initialised)
        return;
    initialised = true;
    trace_path = env("LIBDC_SIM_TRACE");
    state_path = env("LIBDC_SIM_STATE");
    flash_path = env("LIBDC_SIM_FLASH");
    scenario scen;
    const std::string scenario_path = env("LIBDC_SIM_SCENARIO");
    if (scenario_path.empty()) {
        scen = default_scenario();
    } else {
        std::string errors;
        std::string text;
        if (!read_file(scenario_path, text))
            errors = "cannot read the file\n";
        else
            scen = parse_scenario(text, errors);
        // A typo must not look like "no device attached": nothing answers.
        if (!errors.empty()) {
            broken = true;
            scen = scenario();
            std::fprintf(stderr, "libdc-sim: scenario %s is unusable, every call answers 2:\n%s",
                         scenario_path.c_str(), errors.c_str());
        }
    }
    latency_ms = scen.latency_ms;
    model = device_model(scen);
    model.on_event = [this](uint16_t code) { events.post(code); };
    model.on_finish = [this](const std::vector<unsigned char> &flash) {
        write_file(flash_path, flash.data(), flash.size());
    };
    if (!broken && !state_path.empty())
        load_state(state_path, model.states());
}

void simulator::save_locked()
{
    if (!model.dirty)
        return;
    model.dirty = false;
    if (!state_path.empty())
        save_state(state_path, model.states());
}

// ---------------------------------------------------------------- call

simulator::call::call(simulator &sim, const char *name) : owner(sim)
{
    int latency = 0;
    {
        std::lock_guard<std::mutex> guard(owner.mu);
        owner.init_locked();
        latency = owner.latency_ms;
    }
    if (latency > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(latency));
    lock = std::unique_lock<std::mutex>(owner.mu);
    owner.model.advance();
    line = name;
}

simulator::call::~call() = default;

simulator::call &simulator::call::text(const char *key, const char16_t *value)
{
    return str(key, trace_text(value));
}

simulator::call &simulator::call::num(const char *key, int64_t value)
{
    return str(key, std::to_string(value));
}

simulator::call &simulator::call::str(const char *key, const std::string &value)
{
    line += ' ';
    line += key;
    line += '=';
    line += value;
    return *this;
}

void simulator::call::hang()
{
    append_line(owner.trace_path, line + " ret=never");
    lock.unlock();
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

int32_t simulator::call::finish(int32_t ret)
{
    num("ret", ret);
    append_line(owner.trace_path, line);
    owner.save_locked();
    owner.events.after_call(lock, owner.model.any_pending());
    return ret;
}

}  // namespace dcsim
