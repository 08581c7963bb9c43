#pragma once
// Waiting while the window stays responsive.
//
// The wait sleeps in the thread's event dispatcher, which wakes for every
// event and at the deadline, so repaints, the progress animation, dragging
// and the language menu go on at no cost in CPU. The time is taken on a
// monotonic clock, which no change of the wall clock moves, and counted
// plainly as what has passed since the start.

#include <QtGlobal>

#include "upgrade/upgrade_ports.h"

class monotonic_clock
{
public:
    virtual ~monotonic_clock() = default;
    virtual qint64 nowMs() = 0;
};

class event_wait : public upgrade_waiter
{
public:
    // With no clock, the process's steady clock.
    explicit event_wait(monotonic_clock *clock = nullptr);
    // Returns after `ms` milliseconds (at once for 0 or less, without
    // processing any event). A modal loop opened meanwhile (a menu) holds
    // the return until it closes.
    void waitMs(int ms) override;

    // How often the wait has woken so far: a wait with nothing to do wakes
    // once or twice, never in a busy loop.
    qint64 passes() const { return pass_count; }

private:
    qint64 nowNs();
    monotonic_clock *clock;
    qint64 pass_count = 0;
};
