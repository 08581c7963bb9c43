#pragma once
// A failed expectation in a fuzzer: say which, then abort so libFuzzer keeps the input.

#include <cstdio>
#include <cstdlib>

#define FUZZ_EXPECT(cond)                                                                                    \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            std::fprintf(stderr, "%s:%d: expectation failed: %s\n", __FILE__, __LINE__, #cond);              \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)
