#include "run_guard.h"

bool host_run_guard::begin()
{
    if (!locked) {
        if (!lock.acquire())
            return false;
        locked = true;
    }
    if (!awake_held) {
        awake.hold(QString());
        awake_held = true;
    }
    return true;
}

void host_run_guard::stage(const QString &text)
{
    if (awake_held)
        awake.setReason(text);
}

void host_run_guard::end()
{
    if (awake_held) {
        awake.release();
        awake_held = false;
    }
    if (locked && !keep_lock_after_end) {
        lock.release();
        locked = false;
    }
    keep_lock_after_end = false;
}
