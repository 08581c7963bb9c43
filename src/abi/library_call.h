#pragma once
// Calls into the device library.
//
// On 32-bit x86 Windows a library may export its functions as __cdecl (the
// caller pops the arguments) or as __stdcall (the function pops them), under
// the same undecorated names, and nothing in the file says which. Calling a
// __stdcall export as __cdecl would pop the arguments twice. So on 32-bit
// x86 every call goes through one small trampoline (call_i386.S) that
// restores the stack pointer either way and reports how far the callee moved
// it. Both conventions keep the same registers and return in %eax. On other
// processors there is one convention and the call is plain.

#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__i386__) || defined(_M_IX86)
#define DC_CALL_TRAMPOLINE 1
extern "C" int32_t dc_call_i386(const void *fn, const uint32_t *args, uint32_t count, uint32_t *popped);
#else
#define DC_CALL_TRAMPOLINE 0
#endif

namespace library_call {

// The convention the library's exports were seen to use.
enum class convention {
    Unknown,     // no call seen yet
    Single,      // a processor with one calling convention (x86-64)
    CallerPops,  // __cdecl
    CalleePops,  // __stdcall
};

const char *conventionName(convention c);

// Calls `fn` with `args`; records in `seen` the convention the call showed
// (a call without arguments shows none).
template <typename... P, typename... A>
int32_t call(int32_t (*fn)(P...), convention &seen, A... args)
{
    static_assert(sizeof...(P) == sizeof...(A), "one value per parameter");
#if DC_CALL_TRAMPOLINE
    // Each argument as the stack holds it: rounded up to whole 32-bit words.
    constexpr uint32_t kWords = (0 + ... + ((sizeof(P) + 3) / 4));
    uint32_t words[kWords > 0 ? kWords : 1] = {};
    unsigned char *at = reinterpret_cast<unsigned char *>(words);
    (void)at;  // unused when there are no arguments
    (
        [&](auto value) {
            static_assert(std::is_trivially_copyable<decltype(value)>::value, "passed by value on the stack");
            std::memcpy(at, &value, sizeof value);
            at += (sizeof value + 3) / 4 * 4;
        }(static_cast<P>(args)),
        ...);
    uint32_t popped = 0;
    const int32_t result = dc_call_i386(reinterpret_cast<const void *>(fn), words, kWords, &popped);
    if (kWords > 0)
        seen = popped == 0 ? convention::CallerPops : convention::CalleePops;
    return result;
#else
    seen = convention::Single;
    return fn(static_cast<P>(args)...);
#endif
}

}  // namespace library_call
