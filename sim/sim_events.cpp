#include "sim_events.h"

#include <chrono>

namespace dcsim {

event_thread::event_thread(std::mutex &owner_mu, std::function<int64_t()> owner_tick,
                           std::function<void(uint16_t, bool)> owner_delivered)
    : mu(owner_mu), tick(std::move(owner_tick)), delivered(std::move(owner_delivered))
{
}

event_thread::~event_thread()
{
    // A thread that keeps the library loaded is gone by now, or the process
    // is ending and took it: nothing to wait for (and on Windows this runs
    // under the loader lock, where waiting would deadlock).
    if (worker_thread::keeps_library_loaded) {
        worker.abandon();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mu);
        stopping = true;
    }
    wake.notify_all();
    worker.join();
}

void event_thread::set_callback(dc_event_callback cb)
{
    callback = cb;
    if (!cb)
        events.clear();
}

void event_thread::post(uint16_t code)
{
    if (callback)
        events.push_back(code);
}

void event_thread::after_call(std::unique_lock<std::mutex> &lock, bool pending)
{
    if (!callback) {
        events.clear();
        // No one to tell: the thread ends now, while the library is still
        // loaded, so the unload that usually follows never waits for it.
        stop(lock);
        return;
    }
    if (events.empty() && !pending)
        return;
    if (running) {
        wake.notify_all();
        return;
    }
    // A thread that ran out of work has already left its loop.
    if (worker.joinable() && !worker.current())
        worker.join();
    else
        worker.abandon();
    stopping = false;
    running = worker.start(&event_thread::entry, this);
}

void event_thread::stop(std::unique_lock<std::mutex> &lock)
{
    if (!worker.joinable())
        return;
    stopping = true;
    wake.notify_all();
    // Called from the callback on the thread itself: it leaves its loop on
    // its own.
    if (worker.current())
        return;
    lock.unlock();
    worker.join();
    lock.lock();
    stopping = false;
}

void event_thread::entry(void *self)
{
    static_cast<event_thread *>(self)->run();
}

void event_thread::run()
{
    using clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(mu);
    while (!stopping) {
        const int64_t next = tick();
        if (!events.empty()) {
            const uint16_t code = events.front();
            events.pop_front();
            const dc_event_callback cb = callback;
            if (!cb)
                continue;
            lock.unlock();
            const bool answer = cb(code);
            lock.lock();
            delivered(code, answer);
            continue;
        }
        if (next == INT64_MAX)
            break;
        // A thread that keeps the library loaded (Windows) waits only for
        // what is near, so that an unload is never held up by an arrival far
        // ahead; that arrival is then reported by the first call after it.
        if (worker_thread::keeps_library_loaded
            && next
                       - std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now().time_since_epoch())
                             .count()
                   > kNearNs)
            break;
        wake.wait_until(lock, clock::time_point(std::chrono::duration_cast<clock::duration>(
                                  std::chrono::nanoseconds(next))));
    }
    running = false;
}

}  // namespace dcsim
