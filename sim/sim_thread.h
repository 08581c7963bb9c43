#pragma once
// The simulated device's event thread, behind a layer with a Windows branch
// and a portable one.
//
// Windows runs a library's static destructors from the unload under the
// loader lock, where waiting for a thread of the library deadlocks (the
// thread cannot end without that lock). So there the thread holds a
// reference to the library's own module while it runs and drops it as it
// leaves (FreeLibraryAndExitThread): an unload never finds it running, and
// its code stays mapped until it is gone. Elsewhere the unload may wait for
// the thread.

namespace dcsim {

class worker_thread
{
public:
    // True when a running thread keeps the library loaded, so the library's
    // destructors never need to wait for it.
    static const bool keeps_library_loaded;

    worker_thread() = default;
    ~worker_thread();
    worker_thread(const worker_thread &) = delete;
    worker_thread &operator=(const worker_thread &) = delete;

    // Runs fn(arg) on a new thread. False when no thread could be made.
    bool start(void (*fn)(void *), void *arg);
    // A thread was started and is neither joined nor abandoned.
    bool joinable() const;
    // Whether the caller is that thread.
    bool current() const;
    void join();
    // Forgets the thread without waiting for it.
    void abandon();

private:
    void *handle = nullptr;
    unsigned long id = 0;
};

}  // namespace dcsim
