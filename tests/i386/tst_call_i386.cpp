// The 32-bit x86 call trampoline, run where plain i386 code can run (built
// with g++ -m32, run under qemu-i386): exports of 0 to 6 arguments in both
// conventions give their results, keep the caller's registers and stack,
// and are told apart by how far they moved the stack. No Qt: this is the
// trampoline and the argument packing alone.

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "library_call.h"

// Calls `fn` with `count` words from `args`; the test takes a result of 0 to mean that registers
// and stack were kept. `popped` may be null, as it is in the call below.
extern "C" uint32_t registers_kept(const void *fn, const uint32_t *args, uint32_t count, uint32_t *popped);

namespace {

int failures = 0;
int passes = 0;

// A failed check is counted and printed but does not stop the run, so one run shows every failure.
// `n` serves only the message.
void expect(bool ok, const char *what, int n)
{
    if (ok) {
        ++passes;
    } else {
        ++failures;
        std::printf("FAIL: %s (%d arguments)\n", what, n);
    }
}

// Each result weighs every argument by its place, so a lost, doubled or
// swapped argument shows.
#define WEIGH(...) (0x100 + __VA_ARGS__)
// A stdcall function removes its own arguments when it returns and a cdecl one leaves them to the
// caller, so the pair tag##N differs only in how far the stack pointer has moved. noinline keeps
// them as real functions with a real return.
#define DEFINE(conv, tag)                                                                                    \
    extern "C" __attribute__((noinline, conv)) int32_t tag##0()                                              \
    {                                                                                                        \
        return 0x100;                                                                                        \
    }                                                                                                        \
    extern "C" __attribute__((noinline, conv)) int32_t tag##1(int32_t a)                                     \
    {                                                                                                        \
        return WEIGH(a);                                                                                     \
    }                                                                                                        \
    extern "C" __attribute__((noinline, conv)) int32_t tag##2(int32_t a, int32_t b)                          \
    {                                                                                                        \
        return WEIGH(a + 3 * b);                                                                             \
    }                                                                                                        \
    extern "C" __attribute__((noinline, conv)) int32_t tag##3(int32_t a, int32_t b, int32_t c)               \
    {                                                                                                        \
        return WEIGH(a + 3 * b + 5 * c);                                                                     \
    }                                                                                                        \
    extern "C" __attribute__((noinline, conv)) int32_t tag##4(int32_t a, int32_t b, int32_t c, int32_t d)    \
    {                                                                                                        \
        return WEIGH(a + 3 * b + 5 * c + 7 * d);                                                             \
    }                                                                                                        \
    extern "C" __attribute__((noinline, conv))                                                               \
    int32_t tag##5(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e)                                    \
    {                                                                                                        \
        return WEIGH(a + 3 * b + 5 * c + 7 * d + 11 * e);                                                    \
    }                                                                                                        \
    extern "C" __attribute__((noinline, conv))                                                               \
    int32_t tag##6(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f)                         \
    {                                                                                                        \
        return WEIGH(a + 3 * b + 5 * c + 7 * d + 11 * e + 13 * f);                                           \
    }

DEFINE(cdecl, cd)
DEFINE(stdcall, sc)

const void *const kCdecl[] = {(void *)cd0, (void *)cd1, (void *)cd2, (void *)cd3,
                              (void *)cd4, (void *)cd5, (void *)cd6};
// In both tables the position is the number of arguments, so element n must be the function that
// takes n of them.
const void *const kStdcall[] = {(void *)sc0, (void *)sc1, (void *)sc2, (void *)sc3,
                                (void *)sc4, (void *)sc5, (void *)sc6};
// The values differ from each other, so exchanging two changes the weighted sum: 1000 + 3 * 200 is
// 1600, but 200 + 3 * 1000 is 3200. The -5 shows that a negative value survives the trip through
// unsigned words.
const int32_t kArgs[] = {1000, 200, 30, 4, -5, 60000};
const int32_t kWeights[] = {1, 3, 5, 7, 11, 13};

// Works out in a loop what the functions above compute in one expression, so kWeights must match
// their factors. For n = 3 it gives 256 + 1000 + 600 + 150 = 2006.
int32_t expected(int n)
{
    int32_t sum = 0x100;
    for (int i = 0; i < n; ++i)
        sum += kWeights[i] * kArgs[i];
    return sum;
}

// A record passed by value, as the device list filter is: 80 bytes.
struct filter
{
    // 80 bytes take 20 stack words, so byValue, with its pointer and its number, is handed 22
    // words and pops 88 bytes.
    uint16_t pairs[40];
};

extern "C" __attribute__((noinline, stdcall)) int32_t byValue(filter f, const int32_t *out, int32_t n)
{
    // Each element is weighted by its position, so a record that arrives shifted or with its
    // halves swapped gives another sum. A null `out` adds nothing.
    int32_t sum = n;
    for (int i = 0; i < 40; ++i)
        sum += f.pairs[i] * (i + 1);
    return out ? sum + *out : sum;
}

// On the i386 stack a 16-bit argument still takes a whole 4-byte slot. If it were packed into two
// bytes, `code` would be read from the wrong place.
extern "C" __attribute__((noinline, cdecl)) int32_t narrow(uint16_t word, int32_t code)
{
    return int32_t(word) * 10 + code;
}

// The handler binds every export as __cdecl, whatever the library made it:
// an address resolved by name, cast to the declared type.
template <typename T, typename F>
T bound(F fn)
{
    // T carries no convention attribute and so means cdecl, even when `fn` is stdcall. A direct
    // call through such a pointer would leave the stack pointer wrong, so the result is only for
    // library_call::call, which has to find out the convention itself.
    return reinterpret_cast<T>(reinterpret_cast<void *>(fn));
}

}  // namespace

int main()
{
    // Two conventions, seven argument counts and three checks give 42 checks; the five after the
    // loop bring a full run to 47.
    for (int conv = 0; conv < 2; ++conv) {
        const char *name = conv == 0 ? "__cdecl" : "__stdcall";
        for (int n = 0; n <= 6; ++n) {
            const void *fn = (conv == 0 ? kCdecl : kStdcall)[n];
            uint32_t words[6];
            // memcpy carries the bits over unchanged: -5 becomes the word 0xFFFFFFFB.
            std::memcpy(words, kArgs, sizeof words);
            // No export here pops 0xdead bytes, so the check below also fails if the trampoline
            // never writes the count.
            uint32_t popped = 0xdead;
            const int32_t result = dc_call_i386(fn, words, uint32_t(n), &popped);
            std::printf("%s, %d arguments: result %d, popped %u\n", name, n, result, popped);
            expect(result == expected(n), "result", n);
            // With three arguments stdcall must report 12 bytes and cdecl 0. With none, both
            // report 0.
            expect(popped == (conv == 0 ? 0u : 4u * uint32_t(n)), "popped bytes", n);
            // This runs the export a second time with the same words, now with marked registers
            // around the call.
            expect(registers_kept(fn, words, uint32_t(n), nullptr) == 0, "callee-saved registers and stack",
                   n);
        }
    }

    // Through the typed wrapper, as the device handler calls: the convention
    // it reports, a record by value, a 16-bit argument.
    using library_call::convention;
    // The wrapper changes this variable. It goes from Unknown to CallerPops in the first call and
    // must turn to CalleePops in the second. Each condition reads it after &&, so only once the
    // call has returned.
    convention seen = convention::Unknown;
    expect(library_call::call(&cd3, seen, 1000, 200, 30) == expected(3) && seen == convention::CallerPops,
           "wrapper, __cdecl", 3);
    expect(library_call::call(bound<int32_t (*)(int32_t, int32_t, int32_t)>(&sc3), seen, 1000, 200, 30)
                   == expected(3)
               && seen == convention::CalleePops,
           "wrapper, __stdcall", 3);
    filter f{};
    // Starts with the two plain arguments, n = 3 and *out = 9. The loop then adds the same
    // weighted sum that byValue forms, for a total of 363272.
    int32_t want = 3 + 9;
    for (int i = 0; i < 40; ++i) {
        f.pairs[i] = uint16_t(i * 17 + 1);
        want += (i * 17 + 1) * (i + 1);
    }
    const int32_t nine = 9;
    expect(library_call::call(bound<int32_t (*)(filter, const int32_t *, int32_t)>(&byValue), seen, f, &nine,
                              3)
                   == want
               && seen == convention::CalleePops,
           "wrapper, an 80-byte record by value", 3);
    // The word must arrive unsigned: 65535 * 10 + 4118 is 659468, while a sign-extended one would
    // count as -1 and give 4108.
    expect(library_call::call(&narrow, seen, uint16_t(0xFFFF), 4118) == 0xFFFF * 10 + 4118,
           "wrapper, 16-bit word", 2);
    // A fresh variable, because `seen` already holds a convention. A stdcall function without
    // arguments pops nothing and so looks just like a cdecl one; the wrapper must leave the
    // question open.
    convention none = convention::Unknown;
    library_call::call(bound<int32_t (*)()>(&sc0), none);
    expect(none == convention::Unknown, "no arguments tell no convention", 0);

    std::printf("%d passed, %d failed\n", passes, failures);
    return failures == 0 ? 0 : 1;
}
