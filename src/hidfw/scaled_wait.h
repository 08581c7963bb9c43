#pragma once
// A wait whose pauses pass `divisor` times faster: the test build of hidfw
// (hidfw_fast) runs a whole upgrade in about a second this way.

#include "upgrade/upgrade_ports.h"

namespace hidfw {

// How many times shorter this program's pauses are: 1 for hidfw, more for
// the test build (time_divisor.cpp, compiled once for each program).
extern const int kTimeDivisor;

class scaled_wait : public upgrade_waiter
{
public:
    scaled_wait(upgrade_waiter &inner, int divisor) : inner(inner), divisor(divisor > 0 ? divisor : 1) {}
    void waitMs(int ms) override { inner.waitMs(ms / divisor); }

private:
    upgrade_waiter &inner;
    int divisor;
};

}  // namespace hidfw
