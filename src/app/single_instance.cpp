#include "single_instance.h"

single_instance::single_instance(const QString &key)
{
    guard.setKey(key);
}

bool single_instance::acquire()
{
    // On Unix a segment outlives a copy that was killed. Attaching and
    // detaching once removes such an orphan (the last detach deletes it);
    // a segment that a running copy holds survives this.
    {
        QSharedMemory probe(guard.key());
        if (probe.attach())
            probe.detach();
    }
    if (guard.attach())
        return false;
    return guard.create(1);
}
