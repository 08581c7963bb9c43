#pragma once
// The library's event thread: hands arrivals and removals to the callback
// registered with dcOnDeviceEvent, and wakes at the next timed arrival. It
// runs only while there is a callback and something to report or wait for,
// and takes the library's lock (the owner's mutex) between callbacks.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "dc_api.h"
#include "sim_thread.h"

namespace dcsim {

class event_thread
{
public:
    // `tick` runs under `mu` on the thread: it brings the devices up to now
    // (posting what happened) and answers the steady-clock time of the next
    // arrival in ns, INT64_MAX for none.
    // `delivered` runs under `mu` after the callback answered an event.
    event_thread(std::mutex &mu, std::function<int64_t()> tick,
                 std::function<void(uint16_t code, bool answer)> delivered);
    ~event_thread();
    event_thread(const event_thread &) = delete;
    event_thread &operator=(const event_thread &) = delete;

    // The rest is called with `mu` held.
    void set_callback(dc_event_callback cb);
    // An event for the callback; dropped while there is none.
    void post(uint16_t code);
    // After an export call: starts or wakes the thread when there is work,
    // ends it when there is no callback. `pending`: an arrival is due.
    void after_call(std::unique_lock<std::mutex> &lock, bool pending);

private:
    // How far ahead a thread that keeps the library loaded waits.
    static constexpr int64_t kNearNs = 250'000'000;
    static void entry(void *self);
    void run();
    void stop(std::unique_lock<std::mutex> &lock);

    std::mutex &mu;
    std::function<int64_t()> tick;
    std::function<void(uint16_t, bool)> delivered;
    std::condition_variable wake;
    dc_event_callback callback = nullptr;
    std::deque<uint16_t> events;
    worker_thread worker;
    bool running = false;
    bool stopping = false;
};

}  // namespace dcsim
