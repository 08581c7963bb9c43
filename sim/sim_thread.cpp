/*
 * Runs one function on a thread of its own, through the Windows API or std::thread. start() fills
 * `handle`; join() waits and then releases it through abandon(), which the destructor also uses,
 * so destroying the object does not wait for the thread. The object itself has no lock. `arg` is
 * handed on as a bare pointer and must stay valid for as long as the thread uses it.
 */
#include "sim_thread.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <thread>
#endif

namespace dcsim {

#if defined(_WIN32)

namespace {

// Made by start() and deleted by the new thread, or by start() itself if no thread came up.
struct start_args
{
    void (*fn)(void *);
    void *arg;
    HMODULE self;
};

DWORD WINAPI thread_entry(LPVOID p)
{
    // Copied so that the heap block can go before `fn` runs; FreeLibraryAndExitThread() does not
    // return, so nothing could be cleaned up after it.
    const start_args a = *static_cast<start_args *>(p);
    delete static_cast<start_args *>(p);
    a.fn(a.arg);
    // May be the library's last reference: the unload then runs here, after
    // the thread has left the library's code for good.
    FreeLibraryAndExitThread(a.self, 0);
    return 0;
}

}  // namespace

const bool worker_thread::keeps_library_loaded = true;

bool worker_thread::start(void (*fn)(void *), void *arg)
{
    HMODULE self = nullptr;
    // Looks the module up by an address inside it and adds a reference. This must come before
    // CreateThread(), or the library could be unloaded under the new thread.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&thread_entry),
                            &self))
        return false;
    auto *args = new start_args{fn, arg, self};
    DWORD tid = 0;
    HANDLE h = CreateThread(nullptr, 0, &thread_entry, args, 0, &tid);
    if (!h) {
        delete args;
        // No thread will drop the reference, so it is given back here.
        FreeLibrary(self);
        return false;
    }
    handle = h;
    id = tid;
    return true;
}

bool worker_thread::joinable() const
{
    return handle != nullptr;
}

bool worker_thread::current() const
{
    return handle && id == GetCurrentThreadId();
}

void worker_thread::join()
{
    if (!handle)
        return;
    // Waits without limit, so the thread must not call this on itself; current() tells.
    WaitForSingleObject(static_cast<HANDLE>(handle), INFINITE);
    abandon();
}

void worker_thread::abandon()
{
    // Closing the handle does not stop the thread; it runs on with its own module reference.
    if (handle)
        CloseHandle(static_cast<HANDLE>(handle));
    handle = nullptr;
    id = 0;
}

worker_thread::~worker_thread()
{
    abandon();
}

#else

namespace {
std::thread &thread_of(void *handle)
{
    return *static_cast<std::thread *>(handle);
}
}  // namespace

const bool worker_thread::keeps_library_loaded = false;

bool worker_thread::start(void (*fn)(void *), void *arg)
{
    try {
        // `handle` is assigned only once the thread exists, so after an exception it keeps its old
        // value.
        handle = new std::thread(fn, arg);
    } catch (...) {
        return false;
    }
    return true;
}

bool worker_thread::joinable() const
{
    return handle && thread_of(handle).joinable();
}

bool worker_thread::current() const
{
    return handle && thread_of(handle).get_id() == std::this_thread::get_id();
}

void worker_thread::join()
{
    if (!handle)
        return;
    if (thread_of(handle).joinable())
        thread_of(handle).join();
    abandon();
}

void worker_thread::abandon()
{
    if (!handle)
        return;
    // Destroying a std::thread that is still joinable ends the program, so it is detached before
    // the delete. After join() there is nothing left to detach.
    if (thread_of(handle).joinable())
        thread_of(handle).detach();
    delete static_cast<std::thread *>(handle);
    handle = nullptr;
    id = 0;
}

worker_thread::~worker_thread()
{
    abandon();
}

#endif

}  // namespace dcsim
